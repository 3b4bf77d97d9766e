// What other clients see when a client with mapped windows leaves: each window is unmapped,
// then destroyed, and what they covered is exposed, however the closing client's windows are
// unmapped inside.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;
using ovx::test::DecodeEvent;
using ovx::test::FieldValues;

// Closes a client that owns several windows and follows the consequences through a second client
// that selected events on the root. The watcher selects first, the owner then builds its windows,
// and a round trip on each connection puts the creation events behind them before the close. From
// there the test sorts incoming events into unmapped, destroyed and exposed sets, and finally
// compares those with the table of windows. A last round trip marks the end of the exposures.
constexpr std::uint32_t ExposureMask = 0x8000;
constexpr std::uint32_t SubstructureNotifyMask = 0x80000;
constexpr std::uint32_t CWEventMask = 0x800;

// One top-level window as it is created, in root coordinates; mapped also decides what the test
// expects after the close, an UnmapNotify and an exposed area or neither.
struct Placed {
    std::int16_t x, y;
    std::uint16_t width, height;
    bool mapped;
};

class ClientCloseTest : public WireTest, public ::testing::WithParamInterface<char> {};

TEST_P(ClientCloseTest, OthersSeeEveryWindowUnmappedDestroyedAndItsAreaExposed)
{
    StartServer();
    SetupAnswer watcherAnswer;
    auto watcher = Connected(GetParam(), &watcherAnswer);
    const std::uint32_t root = watcherAnswer.screens.at(0).root;
    // SubstructureNotify on the root reports changes to its direct children, and Exposure reports
    // root areas that become visible. Both must be selected before the owner acts.
    ASSERT_TRUE(
        watcher->Write(CoreRequest(*watcher, "ChangeWindowAttributes", {{"window", root}, {"value_mask", CWEventMask}},
                                   {ExposureMask | SubstructureNotifyMask})));
    SetupAnswer ownerAnswer;
    // The owner uses the opposite byte order, so the closing client's order cannot leak into the
    // watcher's events unnoticed.
    auto owner = Connected(GetParam() == 'l' ? 'B' : 'l', &ownerAnswer);
    // Overlapping windows, a child of one of them, and one left unmapped.
    const std::vector<Placed> placed = {{10, 10, 60, 40, true},
                                        {40, 20, 60, 60, true},
                                        {200, 100, 30, 30, true},
                                        {300, 300, 20, 20, false}};
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const std::uint32_t id = ownerAnswer.idBase | static_cast<std::uint32_t>(i + 1);
        ids.push_back(id);
        const Placed& p = placed[i];
        ASSERT_TRUE(owner->Write(CoreRequest(*owner, "CreateWindow",
                                             {{"wid", id},
                                              {"parent", root},
                                              {"x", static_cast<std::uint16_t>(p.x)},
                                              {"y", static_cast<std::uint16_t>(p.y)},
                                              {"width", p.width},
                                              {"height", p.height},
                                              {"class", 1}})));
        if (p.mapped) {
            ASSERT_TRUE(owner->Write(CoreRequest(*owner, "MapWindow", {{"window", id}})));
        }
    }
    // The bit 0x100 keeps the id clear of the top-level ids, which are 1 to 4. The child's parent
    // is not the root, so its end is not reported to the watcher, and an event naming it as a root
    // child would be one too many.
    const std::uint32_t child = ownerAnswer.idBase | 0x100;
    ASSERT_TRUE(
        owner->Write(CoreRequest(*owner, "CreateWindow",
                                 {{"wid", child}, {"parent", ids[0]}, {"width", 5}, {"height", 5}, {"class", 1}})));
    ASSERT_TRUE(owner->Write(CoreRequest(*owner, "MapWindow", {{"window", child}})));
    Bytes reply;
    // Opcode 43 is GetInputFocus, used for its reply. The owner goes first: its reply proves the
    // windows exist, so the watcher's own round trip then comes after the events about them.
    ASSERT_TRUE(owner->Write(owner->Request(43, 1)));
    ASSERT_TRUE(owner->ReadAnswer(&reply));
    // What the watcher has seen so far (creations, maps) is read and set aside.
    ASSERT_TRUE(watcher->Write(watcher->Request(43, 1)));
    // Events start with their own code and a reply with 1, so the loop discards events until the
    // reply.
    for (;;) {
        ASSERT_TRUE(watcher->ReadAnswer(&reply));
        if (reply[0] == 1)
            break;
    }

    owner->Close();
    std::map<std::uint32_t, std::string> lastSeen;
    std::set<std::uint32_t> unmapped;
    std::vector<FieldValues> exposures;
    std::set<std::uint32_t> destroyed;
    // Ends once as many windows are destroyed as were created at top level. A missing
    // DestroyNotify makes ReadAnswer fail, and the message gives the number reached.
    while (destroyed.size() < ids.size()) {
        ASSERT_TRUE(watcher->ReadAnswer(&reply)) << destroyed.size() << " destroyed";
        std::string name;
        FieldValues fields;
        ASSERT_TRUE(DecodeEvent(*watcher, reply, &name, &fields)) << int(reply[0]);
        if (name == "UnmapNotify") {
            EXPECT_EQ(fields["event"], root);
            // Checks the order for each window, unmapped before destroyed; different windows may
            // interleave freely.
            EXPECT_FALSE(destroyed.count(fields["window"])) << "unmapped after its destruction";
            unmapped.insert(fields["window"]);
        } else if (name == "Expose") {
            EXPECT_EQ(fields["window"], root);
            exposures.push_back(fields);
        } else if (name == "DestroyNotify") {
            destroyed.insert(fields["window"]);
        } else {
            ADD_FAILURE() << "unexpected " << name;
        }
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(destroyed.count(ids[i]));
        // The fourth window was not mapped, so an UnmapNotify for it would be as wrong as a
        // missing one for the others.
        EXPECT_EQ(unmapped.count(ids[i]) == 1, placed[i].mapped);
    }
    // The exposures reach the watcher before the round trip that follows the destructions.
    ASSERT_TRUE(watcher->Write(watcher->Request(43, 1)));
    for (;;) {
        ASSERT_TRUE(watcher->ReadAnswer(&reply));
        if (reply[0] == 1)
            break;
        std::string name;
        FieldValues fields;
        ASSERT_TRUE(DecodeEvent(*watcher, reply, &name, &fields));
        // By now the destructions are over, so just the remaining exposures may precede the reply.
        ASSERT_EQ(name, "Expose");
        exposures.push_back(fields);
    }
    // Every point the mapped windows covered is inside an exposed rectangle; the unmapped one's
    // is not.
    const auto exposed = [&](int x, int y) {
        // The rectangles are half-open: x 10 with width 60 holds 10 to 69. A window's area may be
        // split over several Expose events, so one rectangle holding the point is enough.
        for (FieldValues& e : exposures) {
            if (x >= int(e["x"]) && x < int(e["x"] + e["width"]) && y >= int(e["y"]) && y < int(e["y"] + e["height"]))
                return true;
        }
        return false;
    };
    for (const Placed& p : placed) {
        // Samples every third pixel, for the first window x 10, 13 and so on to 67. The unmapped
        // window at 300,300 overlaps none of the others, so no exposure may touch it.
        for (int y = p.y; y < p.y + p.height; y += 3) {
            for (int x = p.x; x < p.x + p.width; x += 3)
                ASSERT_EQ(exposed(x, y), p.mapped) << x << "," << y;
        }
    }
}

// The parameter is the watcher's order, so the two runs cover an MSB-first owner seen by an
// LSB-first watcher and the reverse.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ClientCloseTest, ::testing::Values('l', 'B'));

}  // namespace
}  // namespace wire
