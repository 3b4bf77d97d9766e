// The check of the slot contracts at the end of start-up, on the program users run: a required
// slot emptied through the test hook ends the start with the slot and its table named; an
// optional one emptied lets the server serve.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/server_process.h"

namespace {

struct EmptiedSlot {
    const char* hook;  // XSERVER_EMPTY_SLOT
    const char* message;  // the fatal box's text
};

void PrintTo(const EmptiedSlot& slot, std::ostream* out)
{
    *out << slot.hook;
}

class RequiredSlotEmptied : public ::testing::TestWithParam<EmptiedSlot> {};

TEST_P(RequiredSlotEmptied, EndsTheStartNamingIt)
{
    ovx::test::ServerProcessOptions options;
    options.environment.emplace_back("XSERVER_EMPTY_SLOT", GetParam().hook);
    ovx::test::ServerProcess server(options);
    // The listening socket may accept before the check ends the start: wait for the end.
    (void)server.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ovx::test::ExitStatus status = server.Stop();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    const std::string expected = std::string("message box \"Fatal Error\": ") + GetParam().message;
    EXPECT_NE(server.StandardError().find(expected), std::string::npos) << server.StandardError();
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RequiredSlotEmptied,
    ::testing::Values(
        EmptiedSlot{"screen:CreatePixmap",
                    "Screen 0: the required slot CreatePixmap of the screen procedures is empty"},
        EmptiedSlot{"gc-functions:Validate", "Screen 0: the required slot Validate of the GC functions is empty"},
        EmptiedSlot{"gc-operations:PolyArc", "Screen 0: the required slot PolyArc of the GC operations is empty"},
        EmptiedSlot{"sprite:SpriteShowCursor",
                    "Screen 0: the required slot SpriteShowCursor of the sprite procedures is empty"},
        EmptiedSlot{"pointer-screen:WarpPointer",
                    "Screen 0: the required slot WarpPointer of the pointer screen procedures is empty"}),
    [](const ::testing::TestParamInfo<EmptiedSlot>& info) {
        std::string name = info.param.hook;
        for (char& c : name)
            if (c == ':' || c == '-')
                c = '_';
        return name;
    });

TEST(OptionalSlotEmptied, TheServerServes)
{
    ovx::test::ServerProcessOptions options;
    options.environment.emplace_back("XSERVER_EMPTY_SLOT", "screen:BlankScreen");
    ovx::test::ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Failure();
    EXPECT_TRUE(server.Running());
}

}  // namespace
