// The screen saver driven by xset: "s noblank" then "s activate" covers the screen with the
// saver window, which QueryTree does not show and which obscures the clients' windows until
// "s reset"; with blanking preferred the device blanks and no window appears.

#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;
using ovx::test::FieldValues;

// Watches the screen saver from the outside through the visibility of one mapped client window.
// SetUp creates that window and consumes its first event, the tests then drive the saver with
// xset, and VisibilityStates collects what each command caused. Every call takes the pending
// events off the connection, so a later call shows only what has happened since.
constexpr int VisibilityNotify = 15;
constexpr std::uint32_t Unobscured = 0, FullyObscured = 2;
constexpr std::uint32_t CWEventMask = 0x800, VisibilityChangeMask = 0x10000;

// The states of the VisibilityNotify events that arrived before a round trip.
std::vector<std::uint32_t> VisibilityStates(RawClient& c)
{
    std::vector<std::uint32_t> states;
    // The server answers in order, so the reply to this request marks the end of the events sent
    // before it, and an empty result needs no timeout. Any reply ends the loop, so no other may be
    // outstanding.
    EXPECT_TRUE(c.Write(GetAtomName(c, 1)));
    for (;;) {
        Bytes answer;
        if (!c.ReadAnswer(&answer)) {
            ADD_FAILURE() << "no answer";
            return states;
        }
        if (answer[0] == 1)
            return states;
        // The state is a single byte at offset 8, after the code, the sequence number and the
        // window, so the client's byte order does not matter.
        if (answer[0] == VisibilityNotify)
            states.push_back(answer[8]);
    }
}

// Reads on past events and errors until the QueryTree reply arrives; -1 means that the connection
// gave no reply, which no real count can equal.
int RootChildren(RawClient& c, std::uint32_t root)
{
    EXPECT_TRUE(c.Write(CoreRequest(c, "QueryTree", {{"window", root}})));
    Bytes answer;
    while (c.ReadAnswer(&answer)) {
        FieldValues fields;
        if (answer[0] == 1 && ovx::test::DecodeReply(c, "QueryTree", answer, &fields))
            return static_cast<int>(fields.at("children_len"));
    }
    ADD_FAILURE() << "no reply";
    return -1;
}

class ScreenSaverToolsTest : public WireTest {
protected:
    void SetUp() override
    {
        StartServer();
        holder = Connected('l', &answer);
        root = answer.screens.at(0).root;
        const std::uint32_t window = answer.idBase | 1;
        // The event mask is set at creation, before the window is mapped, so that the first
        // visibility event is not missed.
        ASSERT_TRUE(holder->Write(CoreRequest(*holder, "CreateWindow",
                                              {{"wid", window},
                                               {"parent", root},
                                               {"width", 50},
                                               {"height", 50},
                                               {"class", 1},
                                               {"value_mask", CWEventMask}},
                                              {VisibilityChangeMask})));
        ASSERT_TRUE(holder->Write(CoreRequest(*holder, "MapWindow", {{"window", window}})));
        EXPECT_EQ(VisibilityStates(*holder), std::vector<std::uint32_t>{Unobscured});
    }

    void Xset(const std::string& arguments)
    {
        EXPECT_EQ(RunClientTool(server->Display(), "xset " + arguments).status, 0) << arguments;
    }

    std::unique_ptr<RawClient> holder;
    SetupAnswer answer;
    std::uint32_t root = 0;
};

TEST_F(ScreenSaverToolsTest, ActivateCoversTheScreenAndResetUncoversIt)
{
    Xset("s noblank");
    Xset("s activate");
    EXPECT_EQ(VisibilityStates(*holder), std::vector<std::uint32_t>{FullyObscured});
    // The one child is the holder's own window.
    EXPECT_EQ(RootChildren(*holder, root), 1) << "the saver window is not listed";
    Xset("s reset");
    EXPECT_EQ(VisibilityStates(*holder), std::vector<std::uint32_t>{Unobscured});
    EXPECT_EQ(RootChildren(*holder, root), 1);
}

TEST_F(ScreenSaverToolsTest, WithBlankingPreferredTheDeviceBlanksAndNoWindowShows)
{
    Xset("s blank");
    Xset("s activate");
    // The holder's window is never covered, so neither activating nor resetting the saver changes
    // its visibility.
    EXPECT_TRUE(VisibilityStates(*holder).empty());
    Xset("s reset");
    EXPECT_TRUE(VisibilityStates(*holder).empty());
}

}  // namespace
}  // namespace wire
