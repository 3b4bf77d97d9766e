#pragma once

// A server process on a display of its own, and raw clients that have completed set-up.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/server_process.h"

namespace wire {

using ovx::test::RawClient;
using ovx::test::ServerProcess;
using ovx::test::ServerProcessOptions;
using ovx::test::SetupAnswer;
using Bytes = std::vector<std::uint8_t>;

class WireTest : public ::testing::Test {
protected:
    // Starts a server with these configuration keys (after the launcher's own).
    void StartServer(std::vector<std::pair<std::string, std::string>> configuration = {},
                     std::vector<std::pair<std::string, std::string>> environment = {})
    {
        ServerProcessOptions options;
        options.configuration = std::move(configuration);
        options.environment = std::move(environment);
        server = std::make_unique<ServerProcess>(options);
        ASSERT_TRUE(server->Start()) << server->Failure();
    }

    void TearDown() override
    {
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited) << server->StandardError();
            EXPECT_EQ(status.code, 0) << server->StandardError();
        }
    }

    // A client of the given byte order that has been accepted.
    std::unique_ptr<RawClient> Connected(char order = 'l', SetupAnswer* answer = nullptr)
    {
        auto client = std::make_unique<RawClient>();
        client->SetByteOrder(order);
        SetupAnswer local;
        SetupAnswer* into = answer != nullptr ? answer : &local;
        EXPECT_TRUE(client->Connect(server->Port()));
        EXPECT_TRUE(client->Setup(into));
        EXPECT_EQ(into->status, 1) << into->reason;
        return client;
    }

    // The whole trace file of the server.
    std::string TraceText() const
    {
        std::ifstream file(server->TraceFile());
        std::stringstream whole;
        whole << file.rdbuf();
        return whole.str();
    }

    std::unique_ptr<ServerProcess> server;
};

struct ToolOutput {
    int status = -1;
    std::string text;
};

// Runs a client program (its command line) on the display; its exit status and everything it
// printed, standard error included.
inline ToolOutput RunClientTool(int display, const std::string& commandLine)
{
    const std::string command = "DISPLAY=127.0.0.1:" + std::to_string(display) + " " + commandLine + " 2>&1";
    ToolOutput output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.text.append(buffer, got);
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// GetAtomName of an atom, and the name its reply carries ("" on an error).
inline Bytes GetAtomName(const RawClient& client, std::uint32_t atom)
{
    Bytes request = client.Request(17, 2);
    client.Put32(request, 4, atom);
    return request;
}

inline std::string AtomNameOf(const RawClient& client, const Bytes& reply)
{
    if (reply.size() < 32 || reply[0] != 1)
        return {};
    const std::size_t length = client.Get16(reply, 8);
    if (reply.size() < 32 + length)
        return {};
    return std::string(reply.begin() + 32, reply.begin() + 32 + static_cast<std::ptrdiff_t>(length));
}

inline Bytes InternAtom(const RawClient& client, const std::string& name, bool onlyIfExists = false)
{
    Bytes request = client.Request(16, static_cast<std::uint16_t>(2 + (name.size() + 3) / 4), onlyIfExists ? 1 : 0);
    client.Put16(request, 4, static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), request.begin() + 8);
    return request;
}

struct Step {
    const char* what;
    Bytes request;
    int error;  // 0: no error expected
    std::uint32_t badValue;  // checked when `checkValue`
    bool checkValue;
};

// Sends each request followed by GetAtomName(PRIMARY), so that a request without an answer is
// seen to have succeeded: its error, if any, arrives before the atom's reply.
inline void RunSteps(RawClient& client, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(client.Write(step.request));
        ASSERT_TRUE(client.Write(GetAtomName(client, 1)));
        Bytes answer;
        ASSERT_TRUE(client.ReadAnswer(&answer));
        if (step.error == 0) {
            EXPECT_EQ(answer[0], 1) << "error " << int(answer[1]);
            continue;
        }
        ASSERT_EQ(answer[0], 0);
        EXPECT_EQ(answer[1], step.error);
        if (step.checkValue) {
            EXPECT_EQ(client.Get32(answer, 4), step.badValue);
        }
        Bytes reply;
        ASSERT_TRUE(client.ReadAnswer(&reply));
        EXPECT_EQ(reply[0], 1);
    }
}

}  // namespace wire
