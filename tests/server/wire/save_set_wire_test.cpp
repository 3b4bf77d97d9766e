// Save sets on the wire: ChangeSaveSet's checks, and what happens to a client's windows that
// a window manager reparented into its frames when the manager goes away: a raw manager in
// both byte orders, and twm killed outright.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/background_client.h"
#include "tests/support/core_protocol.h"
#include "tests/support/temporary_directory.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;
using ovx::test::FieldValues;

// Checks how the server validates ChangeSaveSet and what it does with saved windows once the
// client that saved them is gone. One client plays the application and owns the windows; a second
// raw client, or a real twm, puts them into frames and then disappears. PlacementOf, built on Ask,
// records a window's parent, screen position and map state before and after, and the two records
// are compared. The server notices a closed connection in its own time, so the tests poll with a
// limit rather than look once.
constexpr int BadValue = 2, BadWindow = 3, BadMatch = 8, BadLength = 16;
constexpr std::uint32_t Viewable = 2;

// The reply to the request; an error instead leaves `fields` empty and answers false.
bool Ask(RawClient& c, const std::string& name, const Bytes& request, FieldValues* fields)
{
    // Cleared first so that values of an earlier reply cannot be taken for this one's when the
    // request fails.
    fields->clear();
    if (!c.Write(request))
        return false;
    // Events are passed over until a reply or an error comes. Any error ends the wait, even one
    // belonging to an earlier request, so the requests sent before should already have been
    // checked.
    for (;;) {
        Bytes answer;
        if (!c.ReadAnswer(&answer))
            return false;
        if (answer[0] == 0)
            return false;
        if (answer[0] == 1)
            return ovx::test::DecodeReply(c, name, answer, fields);
    }
}

// The defaults double as the state of a window that is gone, and as a start value that makes the
// polling loops ask at least once.
struct Placement {
    std::uint32_t parent = 0;
    int x = 0;
    int y = 0;
    std::uint32_t mapState = 0;
};

// Where the window lies on the screen, its parent and its map state; parent 0 when it is gone.
Placement PlacementOf(RawClient& c, std::uint32_t window, std::uint32_t root)
{
    Placement placement;
    FieldValues tree;
    // An error here means the window no longer exists, which is an expected outcome, so it is
    // returned as parent 0 rather than reported as a failure.
    if (!Ask(c, "QueryTree", CoreRequest(c, "QueryTree", {{"window", window}}), &tree))
        return placement;
    placement.parent = tree.at("parent");
    FieldValues translated;
    // Positions are taken relative to the root because they then stay comparable when the parent
    // changes between a frame and the root.
    EXPECT_TRUE(Ask(c, "TranslateCoordinates",
                    CoreRequest(c, "TranslateCoordinates", {{"src_window", window}, {"dst_window", root}}),
                    &translated));
    // The protocol's coordinates are signed 16-bit numbers: without the cast 0xFFFB would read as
    // 65531 instead of -5.
    placement.x = static_cast<std::int16_t>(translated.at("dst_x"));
    placement.y = static_cast<std::int16_t>(translated.at("dst_y"));
    FieldValues attributes;
    EXPECT_TRUE(
        Ask(c, "GetWindowAttributes", CoreRequest(c, "GetWindowAttributes", {{"window", window}}), &attributes));
    placement.mapState = attributes.at("map_state");
    return placement;
}

// Builds the request for a square window and leaves the sending to the caller. It sets no
// attributes, so the window starts unmapped and selects no events.
Bytes Window(const RawClient& c, std::uint32_t id, std::uint32_t parent, int x, int y, int size, int border = 0)
{
    return CoreRequest(c, "CreateWindow",
                       {{"wid", id},
                        {"parent", parent},
                        {"x", static_cast<std::uint32_t>(x)},
                        {"y", static_cast<std::uint32_t>(y)},
                        {"width", static_cast<std::uint32_t>(size)},
                        {"height", static_cast<std::uint32_t>(size)},
                        {"border_width", static_cast<std::uint32_t>(border)},
                        {"class", 1}});
}

class SaveSetTest : public WireTest, public ::testing::WithParamInterface<char> {};

TEST_P(SaveSetTest, ChangeSaveSetChecksLengthWindowOwnerAndMode)
{
    StartServer();
    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    SetupAnswer otherAnswer;
    auto other = Connected(GetParam(), &otherAnswer);
    RawClient& c = *client;
    const std::uint32_t root = answer.screens.at(0).root;
    const std::uint32_t mine = answer.idBase | 1;
    const std::uint32_t theirs = otherAnswer.idBase | 1;
    ASSERT_TRUE(c.Write(Window(c, mine, root, 0, 0, 10)));
    // Requests of two connections have no fixed order between them, so this window is made and
    // checked before the first client names it.
    RunSteps(*other, {{"the other client's window", Window(*other, theirs, root, 0, 0, 10), 0, 0, false}});
    const auto change = [&](std::uint32_t window, std::uint32_t mode) {
        return CoreRequest(c, "ChangeSaveSet", {{"window", window}, {"mode", mode}});
    };
    // The plain request is 8 bytes, or 2 units. It grows to 12 bytes and its length field, at byte
    // 2, is set to 3 to match; otherwise the extra bytes would be read as the start of the next
    // request.
    Bytes longer = change(theirs, 0);
    longer.resize(12);
    c.Put16(longer, 2, 3);
    // The two steps with mode 2 fix the order of the checks: on one's own window the owner check
    // wins with BadMatch, and only on another's window is the mode reached and refused with
    // BadValue. Repeated inserts and deletes are accepted without an error.
    const std::vector<Step> steps = {
        {"one unit longer", longer, BadLength, 0, false},
        {"no window", change(answer.idBase | 9, 0), BadWindow, answer.idBase | 9, true},
        {"one's own window, with mode 2", change(mine, 2), BadMatch, 0, false},
        {"another's window with mode 2", change(theirs, 2), BadValue, 2, true},
        {"insert", change(theirs, 0), 0, 0, false},
        {"insert again", change(theirs, 0), 0, 0, false},
        {"delete", change(theirs, 1), 0, 0, false},
        {"delete what is not there", change(theirs, 1), 0, 0, false},
        {"the root", change(root, 0), 0, 0, false},
    };
    RunSteps(c, steps);
}

TEST_P(SaveSetTest, AManagersFramedWindowsGoBackToTheirPlaceWhenItGoes)
{
    StartServer();
    SetupAnswer answer;
    auto application = Connected(GetParam(), &answer);
    SetupAnswer managerAnswer;
    auto manager = Connected(GetParam(), &managerAnswer);
    RawClient& a = *application;
    RawClient& m = *manager;
    const std::uint32_t root = answer.screens.at(0).root;
    const std::uint32_t kept = answer.idBase | 1;
    const std::uint32_t twice = answer.idBase | 2;
    const std::uint32_t unframed = answer.idBase | 3;
    const std::uint32_t frame = managerAnswer.idBase | 1;
    // The application's windows must exist before the manager's connection names them. Only kept
    // is mapped here; twice and unframed stay unmapped.
    RunSteps(a, {{"kept", Window(a, kept, root, 10, 10, 40, 2), 0, 0, false},
                 {"map kept", CoreRequest(a, "MapWindow", {{"window", kept}}), 0, 0, false},
                 {"twice", Window(a, twice, root, 10, 10, 40), 0, 0, false},
                 {"unframed", Window(a, unframed, root, 300, 300, 40), 0, 0, false}});
    const auto change = [&](std::uint32_t window, std::uint32_t mode) {
        return CoreRequest(m, "ChangeSaveSet", {{"window", window}, {"mode", mode}});
    };
    // twice is inserted two times and deleted once, which tells a set from a counter. unframed is
    // saved but never reparented, so its parent remains the root.
    RunSteps(m, {{"frame", Window(m, frame, root, 100, 100, 200, 3), 0, 0, false},
                 {"save kept", change(kept, 0), 0, 0, false},
                 {"save twice", change(twice, 0), 0, 0, false},
                 {"save twice again", change(twice, 0), 0, 0, false},
                 {"forget twice", change(twice, 1), 0, 0, false},
                 {"save unframed", change(unframed, 0), 0, 0, false},
                 {"frame kept",
                  CoreRequest(m, "ReparentWindow", {{"window", kept}, {"parent", frame}, {"x", 5}, {"y", 20}}), 0, 0,
                  false},
                 {"frame twice",
                  CoreRequest(m, "ReparentWindow", {{"window", twice}, {"parent", frame}, {"x", 50}, {"y", 50}}), 0, 0,
                  false},
                 {"map kept", CoreRequest(m, "MapWindow", {{"window", kept}}), 0, 0, false},
                 {"map frame", CoreRequest(m, "MapWindow", {{"window", frame}}), 0, 0, false}});
    // With the frame at 100, 100 and border 3, kept at 5, 20 and border 2, the window's origin is
    // at 100 + 3 + 5 + 2 = 110 across and 100 + 3 + 20 + 2 = 125 down. That is the place it must
    // keep, not its first position.
    const Placement framed = PlacementOf(a, kept, root);
    EXPECT_EQ(framed.parent, frame);
    // Destroys the manager's client object, so m refers to nothing from here on and must not be
    // used again.
    manager.reset();

    // The application's next answer comes after the server handled the manager's close.
    Placement restored;
    // Gives the server up to 50 waits of 20 ms, about a second.
    for (int attempt = 0; attempt < 50 && restored.parent != root; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        restored = PlacementOf(a, kept, root);
    }
    EXPECT_EQ(restored.parent, root);
    EXPECT_EQ(restored.x, framed.x);
    EXPECT_EQ(restored.y, framed.y);
    EXPECT_EQ(restored.mapState, Viewable);
    EXPECT_EQ(PlacementOf(a, twice, root).parent, 0u)
        << "deleted once after two inserts: not kept, gone with the frame";
    // None of the steps maps this window, so being viewable can only come from the handling of the
    // save set.
    const Placement mapped = PlacementOf(a, unframed, root);
    EXPECT_EQ(mapped.parent, root);
    EXPECT_EQ(mapped.mapState, Viewable) << "a window under a parent the manager does not own is only mapped";
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SaveSetTest, ::testing::Values('l', 'B'));

class TwmSaveSetTest : public WireTest {};

TEST_F(TwmSaveSetTest, AWindowTwmFramedIsBackOnTheRootAfterTwmIsKilled)
{
    if (std::system("command -v twm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "twm is not installed";
    StartServer();
    SetupAnswer answer;
    auto application = Connected('l', &answer);
    RawClient& a = *application;
    const std::uint32_t root = answer.screens.at(0).root;
    const std::uint32_t window = answer.idBase | 1;

    TemporaryDirectory directory;
    // RandomPlacement makes twm place a new window by itself; without it twm could wait for a user
    // to position the window with the pointer.
    directory.Write("twmrc", "NoTitle\nRandomPlacement\nBorderWidth 4\n");
    // The shell runs twm in the background and stores its process id, so the signal later reaches
    // twm itself and not the shell. The shell's wait returns when twm dies, which ends the client.
    ovx::test::BackgroundClient twm(server->Display(), "sh -c 'twm -f " + directory.File("twmrc") + " & echo $! >" +
                                                           directory.File("pid") + "; wait'");
    ASSERT_TRUE(twm.Started());
    // twm has selected the root's substructure redirect once another client's selection of it fails.
    bool managing = false;
    for (int attempt = 0; attempt < 200 && !managing; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        FieldValues attributes;
        ASSERT_TRUE(
            Ask(a, "GetWindowAttributes", CoreRequest(a, "GetWindowAttributes", {{"window", root}}), &attributes));
        // 0x100000 is SubstructureRedirect. The window is mapped only once this is selected, so
        // that the map request goes to twm to be framed.
        managing = (attributes.at("all_event_masks") & 0x100000) != 0;
    }
    ASSERT_TRUE(managing) << twm.Output();
    RunSteps(a, {{"window", Window(a, window, root, 120, 80, 60), 0, 0, false},
                 {"map", CoreRequest(a, "MapWindow", {{"window", window}}), 0, 0, false}});
    Placement framed;
    // Parent 0 covers the start value and a failed query, and the map state is awaited as well
    // because reparenting and mapping are separate steps of twm's.
    for (int attempt = 0;
         attempt < 200 && (framed.parent == root || framed.parent == 0 || framed.mapState != Viewable); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        framed = PlacementOf(a, window, root);
    }
    ASSERT_NE(framed.parent, root) << twm.Output();
    EXPECT_EQ(framed.mapState, Viewable);

    const std::string pid = directory.Read("pid");
    // An empty text would convert to 0, and kill with process id 0 signals the test's whole
    // process group.
    ASSERT_FALSE(pid.empty());
    // SIGKILL cannot be caught, so twm has no chance to put the windows back itself and the
    // server's save set must do it.
    ASSERT_EQ(kill(std::atoi(pid.c_str()), SIGKILL), 0);
    int status = 0;
    EXPECT_TRUE(twm.WaitForExit(5000, &status));
    Placement restored;
    // The end of the shell does not mean that the server has handled twm's closed connection yet,
    // hence another wait.
    for (int attempt = 0; attempt < 200 && restored.parent != root; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        restored = PlacementOf(a, window, root);
    }
    EXPECT_EQ(restored.parent, root);
    EXPECT_EQ(restored.x, framed.x);
    EXPECT_EQ(restored.y, framed.y);
    EXPECT_EQ(restored.mapState, Viewable);
}

}  // namespace
}  // namespace wire
