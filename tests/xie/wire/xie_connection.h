#pragma once

// The image extension's wire tests share these: a raw client that knows XIE's codes and
// collects every answer to each request, the fixture that starts the test server and connects
// in the byte order of the test's parameter, and the helpers that read a Flo error back.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/extensions/wire/extension_wire.h"
#include "tests/support/xie_wire.h"
#include "tests/testdev/test_server/test_server.h"

namespace xiewire {

namespace xie = ovx::test::xie;
using Bytes = std::vector<std::uint8_t>;
using ovx::test::RawClient;

// A raw client that knows XIE's codes and collects every answer to each request.
class XieConnection {
public:
    XieConnection(std::unique_ptr<RawClient> raw, std::uint8_t major, std::uint8_t firstError)
        : client(std::move(raw)), majorOpcode(major), errorBase(firstError)
    {
    }

    RawClient& Raw() { return *client; }
    std::uint8_t Major() const { return majorOpcode; }
    std::uint8_t ErrorBase() const { return errorBase; }
    std::uint32_t IdBase() const { return idBase; }
    void SetIdBase(std::uint32_t base) { idBase = base; }
    std::uint8_t EventBase() const { return eventBase; }
    // The first screen's root window and depth.
    std::uint32_t Root() const { return root; }
    std::uint8_t RootDepth() const { return rootDepth; }
    void SetRoot(std::uint32_t window, std::uint8_t depth)
    {
        root = window;
        rootDepth = depth;
    }
    void SetEventBase(std::uint8_t base) { eventBase = base; }
    void CountRequest() { ++sequence; }

    Bytes Request(const std::string& name, const xie::Fields& fields = {}, const Bytes& tail = {})
    {
        return xie::Request(*client, majorOpcode, name, fields, tail);
    }

    // Every answer to the request, read up to the reply of a GetInputFocus sent behind it.
    // A photoflo that goes on from the work queue may send its error behind the reply that
    // ended an earlier request's answers: `anyRequest` takes such answers too.
    std::vector<Bytes> Run(const Bytes& request, bool anyRequest = false)
    {
        std::vector<Bytes> answers;
        EXPECT_TRUE(client->Write(request));
        const std::uint16_t mine = ++sequence;
        EXPECT_TRUE(client->Write(extwire::CoreRequest(*client, "GetInputFocus")));
        const std::uint16_t fence = ++sequence;
        for (;;) {
            Bytes answer;
            if (!client->ReadAnswer(&answer)) {
                ADD_FAILURE() << "no answer to request " << mine;
                return answers;
            }
            const std::uint16_t of = client->Get16(answer, 2);
            if (answer[0] == 1 && of == fence)
                return answers;
            if (!anyRequest) {
                EXPECT_EQ(of, mine) << "an answer to another request";
            }
            answers.push_back(answer);
        }
    }

    // The one answer of a request; empty when none or more came.
    Bytes One(const Bytes& request)
    {
        std::vector<Bytes> answers = Run(request);
        EXPECT_EQ(answers.size(), 1u);
        return answers.size() == 1 ? answers[0] : Bytes{};
    }

    // The error code of the request's one answer, 0 for a reply or no answer.
    int ErrorOf(const Bytes& request)
    {
        std::vector<Bytes> answers = Run(request);
        if (answers.empty())
            return 0;
        EXPECT_EQ(answers.size(), 1u);
        return answers[0][0] == 0 ? answers[0][1] : 0;
    }

private:
    std::unique_ptr<RawClient> client;
    std::uint8_t majorOpcode;
    std::uint8_t errorBase;
    std::uint32_t idBase = 0;
    std::uint8_t eventBase = 0;
    std::uint32_t root = 0;
    std::uint8_t rootDepth = 0;
    std::uint16_t sequence = 0;
};

class XieOnTheWire : public extwire::ExtensionWireTest, public ::testing::WithParamInterface<char> {
protected:
    void SetUp() override { StartServer(); }

    std::unique_ptr<XieConnection> Connect()
    {
        ovx::test::SetupAnswer answer;
        std::unique_ptr<RawClient> raw = Connected(GetParam(), &answer);
        ovx::test::ExtensionProtocol extension;
        EXPECT_TRUE(extension.QueryByName(*raw, "XIE"));
        EXPECT_TRUE(extension.Present());
        auto connection =
            std::make_unique<XieConnection>(std::move(raw), extension.MajorOpcode(), extension.FirstError());
        connection->CountRequest();
        connection->SetIdBase(answer.idBase);
        connection->SetEventBase(extension.FirstEvent());
        if (!answer.screens.empty())
            connection->SetRoot(answer.screens[0].root, answer.screens[0].rootDepth);
        return connection;
    }
};

// The one answer of a request as a Flo error; a failure when it is anything else.
inline xie::ErrorFields FloErrorOf(XieConnection& xie, const Bytes& request)
{
    const Bytes answer = xie.One(request);
    if (answer.size() != 32 || answer[0] != 0 || answer[1] != xie.ErrorBase() + 6) {
        ADD_FAILURE() << "not a Flo error";
        return {};
    }
    return xie::ParseError(xie.Raw(), answer);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace xiewire
