/*
 * Tests the extension registry without a socket: extensions are registered with a shared stub
 * handler, and the numbers they receive, the dispatch tables and the replies are checked. Requests
 * are built as raw bytes and passed straight to the handlers, whose replies land in a global
 * buffer through the output hook. Registry, tables and logs are global, so the fixture resets them
 * around each test, and the expected opcodes, events and errors count on starting from an empty
 * registry.
 */
#include "server/extension.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/protocol/errors.h"
#include "server/reply.h"

namespace {

std::vector<std::string> closed;
std::vector<std::uint8_t> output;

int Handler(ClientRecord*)
{
    return 0;
}
// Logs a copy of the name, so the close order can still be checked once CloseAllExtensions has
// returned.
void CloseDown(ExtensionRecord* extension)
{
    closed.emplace_back(extension->name);
}
// Appends rather than replaces, so a reply's header and the data after it read as one run. A test
// that sends a second request has to clear the buffer first to index from the new reply.
int CollectOutput(ClientRecord*, std::int32_t count, const void* bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    output.insert(output.end(), first, first + count);
    return count;
}

ExtensionRecord* Register(const char* name, int events, int errors)
{
    return RegisterExtension(name, events, errors, Handler, Handler, CloseDown, SecondByteMinorOpcode, nullptr);
}

class Extensions : public testing::Test {
protected:
    void SetUp() override
    {
        closed.clear();
        output.clear();
        FillRequestTables();
        InitClientRecord(&client, 1, nullptr);
        clientOutputProc = CollectOutput;
    }
    void TearDown() override
    {
        CloseAllExtensions();
        clientOutputProc = nullptr;
    }

    // The units become the request length whatever the bytes say, so a test can state a wrong
    // length. The buffer is zero-padded up to that length but never cut, and stays in a member
    // because the client record keeps a pointer to it.
    int Run(int (*handler)(ClientRecord*), std::vector<std::uint8_t> bytes, std::uint32_t units)
    {
        request = std::move(bytes);
        request.resize(std::max<std::size_t>(request.size(), units * 4), 0);
        client.request = request.data();
        client.requestLength = units;
        return handler(&client);
    }

    ClientRecord client{};
    std::vector<std::uint8_t> request;
};

TEST_F(Extensions, RegistrationHandsOutOpcodesEventsAndErrors)
{
    ExtensionRecord* first = Register("FIRST", 1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->majorOpcode, 128);
    EXPECT_EQ(first->firstEvent, 64);
    // The last event is one past the end: one event from 64 gives 65, which is where the next
    // extension starts.
    EXPECT_EQ(first->lastEvent, 65);
    EXPECT_EQ(first->firstError, 128);
    EXPECT_EQ(first->lastError, 129);
    EXPECT_EQ(requestTable[128], Handler);
    EXPECT_EQ(swappedRequestTable[128], Handler);

    ExtensionRecord* second = Register("SECOND", 2, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->majorOpcode, 129);
    EXPECT_EQ(second->firstEvent, 65);
    EXPECT_EQ(second->lastEvent, 67);
    EXPECT_EQ(second->firstError, 0);
    EXPECT_EQ(second->lastError, 0);
    EXPECT_EQ(ExtensionMinorOpcodeProc(129), SecondByteMinorOpcode);
    EXPECT_EQ(ExtensionMinorOpcodeProc(130), nullptr);

    // Refusals change nothing.
    EXPECT_EQ(RegisterExtension("X", 0, 0, nullptr, Handler, CloseDown, SecondByteMinorOpcode, nullptr), nullptr);
    EXPECT_EQ(RegisterExtension("X", 0, 0, Handler, nullptr, CloseDown, SecondByteMinorOpcode, nullptr), nullptr);
    EXPECT_EQ(RegisterExtension("X", 0, 0, Handler, Handler, nullptr, SecondByteMinorOpcode, nullptr), nullptr);
    EXPECT_EQ(RegisterExtension("X", 0, 0, Handler, Handler, CloseDown, nullptr, nullptr), nullptr);
    // 62 events from 67 would end at 129, one past the limit of 128.
    EXPECT_EQ(Register("X", 128 - 67 + 1, 0), nullptr);  // past event 127
    EXPECT_EQ(Register("X", 0, 255 - 129 + 1), nullptr);  // past error 254
    EXPECT_EQ(extensionCount, 2);
    // Exactly fills both ranges: 67 + 61 = 128 and 129 + 126 = 255. It succeeds only if the
    // refusals above used up no numbers.
    ExtensionRecord* full = Register("FULL", 128 - 67, 255 - 129);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->lastEvent, 128);
    EXPECT_EQ(full->lastError, 255);
}

TEST_F(Extensions, AGenerationWithFewerExtensionsLeavesNoStaleHandler)
{
    ASSERT_NE(Register("ONE", 1, 0), nullptr);
    ASSERT_NE(Register("TWO", 2, 1), nullptr);
    // Event 65 belonged to TWO, and ONE alone does not cover it again, so the default found there
    // later shows that the entry was reset.
    eventSwapTable[65] = nullptr;  // as an extension installs its own
    CloseAllExtensions();
    EXPECT_EQ(closed, (std::vector<std::string>{"TWO", "ONE"}));
    EXPECT_EQ(extensionCount, 0);

    ExtensionRecord* again = Register("ONE", 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->majorOpcode, 128);
    EXPECT_EQ(again->firstEvent, 64);
    EXPECT_EQ(requestTable[129], HandleBadRequest);
    EXPECT_EQ(swappedRequestTable[129], HandleBadRequest);
    EXPECT_EQ(eventSwapTable[65], static_cast<EventSwapProc>(SwapNotImplemented));
    EXPECT_EQ(ExtensionMinorOpcodeProc(129), nullptr);
}

TEST_F(Extensions, QueryAndListAnswerTheRegisteredNames)
{
    const auto query = [&](const std::string& name, std::uint32_t units) {
        std::vector<std::uint8_t> bytes = {98, 0, 0, 0, static_cast<std::uint8_t>(name.size()), 0, 0, 0};
        bytes.insert(bytes.end(), name.begin(), name.end());
        output.clear();
        return Run(HandleQueryExtension, bytes, units);
    };
    EXPECT_EQ(Run(HandleListExtensions, {99, 0, 1, 0}, 1), 0);
    ASSERT_EQ(output.size(), 32u);
    EXPECT_EQ(output[1], 0);

    ASSERT_NE(Register("SHAPE", 1, 0), nullptr);
    ASSERT_NE(Register("XC-MISC", 0, 2), nullptr);
    EXPECT_EQ(query("XC-MISC", 4), 0);
    ASSERT_EQ(output.size(), 32u);
    EXPECT_EQ(output[8], 1);
    EXPECT_EQ(output[9], 129);
    EXPECT_EQ(output[10], 0);
    EXPECT_EQ(output[11], 128);
    EXPECT_EQ(query("XC-MISC", 5), BadLength);
    EXPECT_EQ(query("", 1), BadLength);
    for (const char* name : {"shape", "SHAP", "SHAPES"}) {
        // Eight fixed bytes plus the name, rounded up to whole units: "shape" gives (5 + 11) / 4 =
        // 4, "SHAP" gives 3. An unknown name still gets a reply, with byte 8 zero.
        EXPECT_EQ(query(name, static_cast<std::uint32_t>(std::strlen(name) + 11) / 4), 0);
        EXPECT_EQ(output.at(8), 0) << name;
    }

    output.clear();
    EXPECT_EQ(Run(HandleListExtensions, {99, 0, 1, 0}, 1), 0);
    // Each name follows its length byte. A hex escape swallows any hex digits after it, so a name
    // starting with A to F would need a split literal here.
    const std::string list = "\x05SHAPE\x07XC-MISC";
    ASSERT_EQ(output.size(), 32u + list.size());  // the output layer pads
    EXPECT_EQ(output[1], 2);
    // The list is 6 + 8 = 14 bytes, padded to 16, hence 4 units.
    EXPECT_EQ(output[4], 4);  // units
    EXPECT_EQ(std::string(output.begin() + 32, output.begin() + 32 + static_cast<std::ptrdiff_t>(list.size())), list);
    EXPECT_EQ(Run(HandleListExtensions, {99, 0, 2, 0}, 2), BadLength);
}

}  // namespace
