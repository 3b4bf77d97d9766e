#pragma once

// Wire tests of the server's extensions: raw clients that count their requests, so each
// answer is matched to the request it belongs to, with the extensions' requests named as
// xcb-proto describes them and their codes taken from the server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace extwire {

using Bytes = std::vector<std::uint8_t>;
using ovx::test::CoreRequest;
using ovx::test::ExtensionProtocol;
using ovx::test::FieldValues;
using ovx::test::RawClient;

// What one request brought: its error (code 0 when none) or its reply, and the events that
// came before the request behind it was answered.
struct Outcome {
    int error = 0;
    std::uint32_t badValue = 0;
    std::uint16_t minorOpcode = 0;
    std::uint8_t majorOpcode = 0;
    Bytes reply;
    std::vector<Bytes> events;
};

class Session {
public:
    explicit Session(std::unique_ptr<RawClient> client) : raw(std::move(client)) {}

    RawClient& Raw() { return *raw; }
    std::uint16_t LastSequence() const { return sequence; }
    // A request the support sent on its own (QueryExtension).
    void CountQuery() { ++sequence; }

    [[nodiscard]] bool Send(const Bytes& request)
    {
        ++sequence;
        return raw->Write(request);
    }
    // Sends the request and a GetInputFocus behind it, and reads until the latter's reply.
    // Bytes the server reads as more than one request say how many.
    Outcome Run(const Bytes& request, int requestsRead = 1)
    {
        Outcome outcome;
        EXPECT_TRUE(Send(request));
        const std::uint16_t mine = sequence;
        sequence = static_cast<std::uint16_t>(sequence + requestsRead - 1);
        EXPECT_TRUE(Send(CoreRequest(*raw, "GetInputFocus")));
        const std::uint16_t fence = sequence;
        for (;;) {
            Bytes answer;
            if (!raw->ReadAnswer(&answer)) {
                ADD_FAILURE() << "no answer to request " << mine;
                return outcome;
            }
            const std::uint16_t of = raw->Get16(answer, 2);
            if (answer[0] == 0 && of == mine) {
                outcome.error = answer[1];
                outcome.badValue = raw->Get32(answer, 4);
                outcome.minorOpcode = raw->Get16(answer, 8);
                outcome.majorOpcode = answer[10];
            } else if (answer[0] == 1 && of == mine) {
                outcome.reply = answer;
            } else if (answer[0] == 1 && of == fence) {
                return outcome;
            } else if (answer[0] > 1) {
                outcome.events.push_back(answer);
            } else {
                ADD_FAILURE() << "unexpected answer " << int(answer[0]) << " to request " << of;
            }
        }
    }

private:
    std::unique_ptr<RawClient> raw;
    std::uint16_t sequence = 0;
};

// The request made `units` long (the added bytes zero), its length field saying so.
inline Bytes WithUnits(const RawClient& client, Bytes request, std::uint16_t units)
{
    request.resize(units == 0 ? 4 : std::size_t{units} * 4, 0);
    client.Put16(request, 2, units);
    return request;
}

// The same request in the big-request form: length field 0, then the length as 32 bits.
inline Bytes AsBigRequest(const RawClient& client, const Bytes& request)
{
    Bytes big(request.begin(), request.begin() + 4);
    big.resize(8, 0);
    client.Put16(big, 2, 0);
    client.Put32(big, 4, static_cast<std::uint32_t>(request.size() / 4 + 1));
    big.insert(big.end(), request.begin() + 4, request.end());
    return big;
}

class ExtensionWireTest : public wire::WireTest {
protected:
    std::unique_ptr<Session> Open(char order = 'l', ovx::test::SetupAnswer* answer = nullptr)
    {
        return std::make_unique<Session>(Connected(order, answer));
    }
    // The extension's layouts and codes; fails the test when the server lacks it.
    ExtensionProtocol Extension(Session& session, const std::string& file)
    {
        ExtensionProtocol extension;
        EXPECT_TRUE(extension.Query(session.Raw(), file));
        session.CountQuery();
        EXPECT_TRUE(extension.Present()) << file;
        return extension;
    }
    // Moves the manual clock of a server started with XSERVER_CLOCK=manual.
    void AdvanceClock(int milliseconds)
    {
        const std::string command = ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server->ControlSocket() +
                                    " clock advance " + std::to_string(milliseconds);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    ExtensionProtocol ExtensionNamed(Session& session, const std::string& name)
    {
        ExtensionProtocol extension;
        EXPECT_TRUE(extension.QueryByName(session.Raw(), name));
        session.CountQuery();
        EXPECT_TRUE(extension.Present()) << name;
        return extension;
    }
};

}  // namespace extwire
