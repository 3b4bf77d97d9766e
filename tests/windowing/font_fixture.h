#pragma once

// Shared set-up of the font tests: the prepared font directories of the build, a server
// client table, and the font system of one generation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/atom.h"
#include "server/os/wait.h"
#include "server/reply.h"
#include "server/server_main.h"
#include "tests/server/core/server_state.h"
#include "tests/support/prepared_fonts.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"


// The last X error the server wrote to a client, read from the client's output.
struct SentError {
    ClientRecord* client;
    int majorOpcode;
    int minorOpcode;
    std::uint32_t badValue;
    int errorCode;
    int count;
};
inline SentError lastError{};

inline int RecordErrors(ClientRecord* client, std::int32_t count, const void* bytes)
{
    const auto* packet = static_cast<const std::uint8_t*>(bytes);
    if (count == 32 && packet[0] == 0) {
        const std::uint32_t badValue = packet[4] | (packet[5] << 8) | (packet[6] << 16) |
                                       (std::uint32_t{packet[7]} << 24);
        lastError = {client, packet[10], packet[8] | (packet[9] << 8), badValue, packet[1], lastError.count + 1};
    }
    return count;
}

// Wakes a client that an operation put to sleep, as the wait does: its work runs once.
inline void WakeSleeper(ClientRecord* client)
{
    ASSERT_TRUE(SignalSleepingClient(client));
    RunWorkQueue();
}

class FontSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new atom table is a new generation to the font library too.
        ++serverGeneration;
        InitAtomTable();
        state_ = std::make_unique<ServerState>();
        lastError = {};
        clientOutputProc = RecordErrors;
        MissingAliasFilesText[0] = '\0';
        InitFontSystem();
    }
    void TearDown() override
    {
        DeleteAllResources();
        clientOutputProc = nullptr;
        state_.reset();
        ShutdownFontSystem();
        FreeAtomTable();
        DefaultFont = nullptr;
        AutoAliasing = 0;
    }
    std::unique_ptr<ServerState> state_;
};
