// Requests the protocol answers with an error that once succeeded: do-not-propagate masks with
// bits other than the device events, QueryColors without pixels on a colormap that is gone,
// CopyGC with bits above GCArcMode, and the Free requests on an id of another client's range
// that names nothing.

#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;

// Runs one ordered list of requests on a first client and compares the outcome of each with an
// expected error code and value, 0 standing for no error. A second client connects only to own an
// id range in which nothing is created. The requests are all encoded while the list is built and
// sent afterwards by RunSteps. Later steps depend on what earlier ones made, freed or were
// refused, so their order matters.
constexpr int BadValue = 2, BadWindow = 3, BadPixmap = 4, BadColor = 12, BadCursor = 6, BadFont = 7, BadGC = 13;
constexpr std::uint32_t CWDontPropagate = 0x1000;
// KeyPress through ButtonMotion, less the bits between them that are no device events.
constexpr std::uint32_t DeviceEvents = 0x3F4F;

class RequestErrorsTest : public WireTest, public ::testing::WithParamInterface<char> {};

TEST_P(RequestErrorsTest, AnsweredWithTheProtocolsErrors)
{
    StartServer();
    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    SetupAnswer otherAnswer;
    auto other = Connected(GetParam(), &otherAnswer);
    RawClient& c = *client;
    const std::uint32_t base = answer.idBase;
    const std::uint32_t root = answer.screens.at(0).root;
    const std::uint32_t visual = answer.screens.at(0).rootVisual;
    // Lies in the second client's range, but that client sends no requests that create anything,
    // so the id is well-formed and names no resource.
    const std::uint32_t notYetMade = otherAnswer.idBase | 0x10;

    // Builds the request without sending it. The values must match the set bits of the mask, one
    // each; here that is a single value for CWDontPropagate.
    const auto window = [&](std::uint32_t id, std::uint32_t mask, std::vector<std::uint32_t> values) {
        return CoreRequest(
            c, "CreateWindow",
            {{"wid", id}, {"parent", root}, {"width", 10}, {"height", 10}, {"class", 1}, {"value_mask", mask}},
            values);
    };
    const auto attributes = [&](std::uint32_t id, std::uint32_t mask, std::vector<std::uint32_t> values) {
        return CoreRequest(c, "ChangeWindowAttributes", {{"window", id}, {"value_mask", mask}}, values);
    };
    // Window base | 1 has to be accepted first because the attribute steps change it, and
    // MapWindow on base | 2 shows that a refused CreateWindow leaves nothing behind. The colormap
    // is made and freed before it is queried, so its id is one that was valid once. For CopyGC,
    // 0x7FFFFF is bits 0 to 22 and must pass, while 0xFFFFFFFF adds bits above them. The expected
    // value is the offending mask for BadValue and the id for the resource errors, and the last
    // field is true on exactly the rows that expect an error.
    std::vector<Step> steps = {
        {"CreateWindow, do-not-propagate of the device events", window(base | 1, CWDontPropagate, {DeviceEvents}), 0,
         0, false},
        {"CreateWindow, do-not-propagate with Exposure", window(base | 2, CWDontPropagate, {0x8000}), BadValue, 0x8000,
         true},
        {"the refused window was not made", CoreRequest(c, "MapWindow", {{"window", base | 2}}), BadWindow, base | 2,
         true},
        {"ChangeWindowAttributes, do-not-propagate with EnterWindow", attributes(base | 1, CWDontPropagate, {0x10}),
         BadValue, 0x10, true},
        {"ChangeWindowAttributes, do-not-propagate of KeyPress", attributes(base | 1, CWDontPropagate, {0x1}), 0, 0,
         false},
        {"CreateColormap", CoreRequest(c, "CreateColormap", {{"mid", base | 3}, {"window", root}, {"visual", visual}}),
         0, 0, false},
        {"FreeColormap", CoreRequest(c, "FreeColormap", {{"cmap", base | 3}}), 0, 0, false},
        {"QueryColors of no pixels on the freed colormap", CoreRequest(c, "QueryColors", {{"cmap", base | 3}}),
         BadColor, base | 3, true},
        {"QueryColors of one pixel on the freed colormap", CoreRequest(c, "QueryColors", {{"cmap", base | 3}}, {0}),
         BadColor, base | 3, true},
        {"CreateGC", CoreRequest(c, "CreateGC", {{"cid", base | 4}, {"drawable", root}}), 0, 0, false},
        {"CreateGC", CoreRequest(c, "CreateGC", {{"cid", base | 5}, {"drawable", root}}), 0, 0, false},
        {"CopyGC of every bit GCArcMode and below",
         CoreRequest(c, "CopyGC", {{"src_gc", base | 4}, {"dst_gc", base | 5}, {"value_mask", 0x7FFFFF}}), 0, 0,
         false},
        {"CopyGC with bits above GCArcMode",
         CoreRequest(c, "CopyGC", {{"src_gc", base | 4}, {"dst_gc", base | 5}, {"value_mask", 0xFFFFFFFF}}), BadValue,
         0xFFFFFFFF, true},
        {"FreePixmap, another client's id", CoreRequest(c, "FreePixmap", {{"pixmap", notYetMade}}), BadPixmap,
         notYetMade, true},
        {"FreeGC, another client's id", CoreRequest(c, "FreeGC", {{"gc", notYetMade}}), BadGC, notYetMade, true},
        {"FreeCursor, another client's id", CoreRequest(c, "FreeCursor", {{"cursor", notYetMade}}), BadCursor,
         notYetMade, true},
        {"FreeColormap, another client's id", CoreRequest(c, "FreeColormap", {{"cmap", notYetMade}}), BadColor,
         notYetMade, true},
        {"CloseFont, another client's id", CoreRequest(c, "CloseFont", {{"font", notYetMade}}), BadFont, notYetMade,
         true},
        {"FreePixmap, an id of one's own", CoreRequest(c, "FreePixmap", {{"pixmap", base | 0x20}}), BadPixmap,
         base | 0x20, true},
    };
    // The second client is still connected here, so its id range remains assigned while the Free
    // requests name an id from it.
    RunSteps(c, steps);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RequestErrorsTest, ::testing::Values('l', 'B'));

}  // namespace
}  // namespace wire
