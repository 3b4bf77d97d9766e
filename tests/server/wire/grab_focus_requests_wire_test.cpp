// The event, grab, focus and pointer requests on the wire, in both byte orders: their fixed
// lengths, their errors in the order the protocol checks them, the grab statuses, SendEvent's
// destinations and propagation, and WarpPointer's source test.

#include <string>
#include <vector>

#include "tests/server/wire/round_trip.h"
#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;
using ovx::test::FieldValues;

// Drives a running server over raw connections: requests are built by field name with CoreRequest
// and sent one way or another to see what comes back. Steps given to RunSteps pair a request with
// the error it must draw, ReplyOf reads a named reply, and Exchange yields the messages a client
// receives, events among them. SetUp gives each test a started server and two clients of the same
// byte order, so one can hold a window, grab or focus while the other contends for it or sends to
// it. Steps within a test lean on earlier ones: windows, grabs, focus and pointer position carry
// over.
constexpr int BadValue = 2, BadWindow = 3, BadCursor = 6, BadMatch = 8, BadLength = 16;
// Grab statuses travel in a reply, not in an error, and number independently of the codes above: 2
// is GrabInvalidTime here but BadValue there.
constexpr int Success = 0, AlreadyGrabbed = 1, GrabInvalidTime = 2, GrabNotViewable = 3, GrabFrozen = 4;
constexpr int KeyPress = 2, EnterNotify = 7, LeaveNotify = 8, ClientMessage = 33;
// The server sets this bit in the type byte of an event that came from SendEvent, so a sent
// KeyPress arrives as 2 | 0x80 = 0x82.
constexpr std::uint8_t SentBit = 0x80;
// 0x30 joins EnterWindow, 0x10, and LeaveWindow, 0x20.
constexpr std::uint32_t KeyPressMask = 0x1, EnterLeaveMask = 0x30;
// Bits of the value mask, each announcing one 32-bit value after the fixed part of the request;
// values must follow in the order of their bits, lowest first.
constexpr std::uint32_t CWEventMask = 0x800, CWDontPropagate = 0x1000;

// The request with its length field set to `units` and its bytes cut or padded to match.
Bytes WithLength(const RawClient& c, Bytes request, std::uint16_t units)
{
    // Length and bytes have to agree. With too few bytes the server would take the start of the
    // next request as the rest of this one, and with too many it would read the surplus as a new
    // request. Growing adds zero bytes.
    request.resize(std::size_t{units} * 4);
    c.Put16(request, 2, units);
    return request;
}

// Compares the whole type byte, sent bit included: a KeyPress from SendEvent counts only when
// asked for as KeyPress | SentBit. Errors have type 0 and replies type 1, so they do not mix with
// the event types used here.
int EventsOfType(const std::vector<Bytes>& answers, int type)
{
    int n = 0;
    for (const Bytes& answer : answers)
        n += answer[0] == type ? 1 : 0;
    return n;
}

// The parameter is the byte-order byte of the connection setup: 'l' for least significant byte
// first, 'B' for most significant first.
class GrabFocusRequestsTest : public WireTest, public ::testing::WithParamInterface<char> {
protected:
    void SetUp() override
    {
        // The setting is spelled out because the strict mask and format checks depend on it; the
        // bug compatibility test restarts the server with "1" and sees some of the same requests
        // accepted.
        StartServer({{"EnableX11Bug", "0"}});
        client = Connected(GetParam(), &answer);
        other = Connected(GetParam(), &otherAnswer);
        root = answer.screens.at(0).root;
    }

    // Builds a CreateWindow of class InputOutput but does not send it. The window starts unmapped,
    // so a test that needs it viewable must also write Map. A non-zero mask needs as many values
    // as it has bits.
    Bytes Window(std::uint32_t id, std::uint32_t parent, int x, int y, int size, std::uint32_t mask = 0,
                 std::vector<std::uint32_t> values = {}) const
    {
        return CoreRequest(*client, "CreateWindow",
                           {{"wid", id},
                            {"parent", parent},
                            {"x", static_cast<std::uint32_t>(x)},
                            {"y", static_cast<std::uint32_t>(y)},
                            {"width", static_cast<std::uint32_t>(size)},
                            {"height", static_cast<std::uint32_t>(size)},
                            {"class", 1},
                            {"value_mask", mask}},
                           values);
    }
    Bytes Map(std::uint32_t id) const { return CoreRequest(*client, "MapWindow", {{"window", id}}); }

    std::unique_ptr<RawClient> client;
    std::unique_ptr<RawClient> other;
    SetupAnswer answer;
    SetupAnswer otherAnswer;
    std::uint32_t root = 0;
};

// Takes each request at its right length, then one unit longer and one unit shorter, and expects
// BadLength for both. No value is compared, as BadLength carries none.
TEST_P(GrabFocusRequestsTest, FixedLengthsAreExact)
{
    RawClient& c = *client;
    // Lengths count four-byte units and include the request header: SendEvent is 11 units, 44
    // bytes, which is 12 bytes of fields and the 32-byte event.
    const std::vector<std::pair<std::string, std::uint16_t>> requests = {
        {"SendEvent", 11},   {"GrabPointer", 6},    {"UngrabPointer", 2},
        {"GrabButton", 6},   {"UngrabButton", 3},   {"ChangeActivePointerGrab", 4},
        {"GrabKeyboard", 4}, {"UngrabKeyboard", 2}, {"GrabKey", 4},
        {"UngrabKey", 3},    {"AllowEvents", 2},    {"GetMotionEvents", 4},
        {"WarpPointer", 6},  {"SetInputFocus", 3},  {"QueryKeymap", 1},
    };
    std::vector<Step> steps;
    std::vector<std::string> names;
    // Steps are given c_str() pointers into these strings, so the vector must not reallocate while
    // it fills. Two names a request is the upper bound: 15 requests reserve 30 places and use 29,
    // as QueryKeymap has no shorter form.
    names.reserve(requests.size() * 2);
    for (const auto& [name, units] : requests) {
        const Bytes request = CoreRequest(c, name);
        // Stops the test if the built request differs from the table, since one unit more or less
        // would then be measured from the wrong length.
        ASSERT_EQ(request.size(), std::size_t{units} * 4) << name;
        names.push_back(name + " one unit longer");
        steps.push_back({names.back().c_str(), WithLength(c, request, units + 1), BadLength, 0, false});
        // A one-unit request cannot be shortened this way: length 0 is not a smaller request, and
        // the BIG-REQUESTS extension uses it to announce an extended length.
        if (units > 1) {
            names.push_back(name + " one unit shorter");
            steps.push_back({names.back().c_str(), WithLength(c, request, units - 1), BadLength, 0, false});
        }
    }
    RunSteps(c, steps);
}

// Order shows where a request has two faults and only one can be reported. GrabKey with key 7 and
// keyboard mode 2 must report 2, so the mode is checked before the key; UngrabKey with a missing
// window and key 7 must report the window. UngrabButton goes the other way: modifiers 0x100 are
// reported ahead of its missing window.
TEST_P(GrabFocusRequestsTest, ErrorsComeInTheProtocolsOrder)
{
    RawClient& c = *client;
    const std::uint32_t base = answer.idBase;
    // An id from the client's own range that is never created here, so looking it up as a window
    // or a cursor has to fail and the error must carry this id back.
    const std::uint32_t missing = base | 0x77;
    // SetInputFocus needs a window that exists, or the error would be BadWindow, but is not
    // viewable, which gives BadMatch.
    ASSERT_TRUE(c.Write(Window(base | 1, root, 0, 0, 20)));  // left unmapped
    // Byte 12 is where the embedded event begins, after the header, destination and mask of four
    // bytes each. Its first byte is the event type and its second the format of a ClientMessage.
    const auto sendEvent = [&](std::uint32_t destination, std::uint32_t mask, std::uint8_t type, std::uint8_t format,
                               std::uint32_t propagate) {
        Bytes request = CoreRequest(c, "SendEvent",
                                    {{"propagate", propagate}, {"destination", destination}, {"event_mask", mask}});
        request[12] = type;
        request[13] = format;
        return request;
    };
    // Fills in valid defaults around the fields under test. emplace leaves a key that is already
    // there alone, so a case's own pointer_mode of 2 survives while its missing keyboard_mode
    // becomes 1, asynchronous.
    const auto grabPointer = [&](FieldValues fields) {
        fields.emplace("grab_window", root);
        fields.emplace("pointer_mode", 1);
        fields.emplace("keyboard_mode", 1);
        return CoreRequest(c, "GrabPointer", fields);
    };
    // Each row ends with the error code, the value it must report and whether that value is
    // compared; code 0 means success. Bad values sit just outside what the protocol allows: core
    // event types end at 34, ClientMessage formats are 8, 16 and 32, key codes start at 8,
    // AllowEvents modes end at 7 and revert-to at 2. Mask 0x8000 is Exposure, which is no pointer
    // event, but as modifiers 0x8000 is AnyModifier and valid.
    const std::vector<Step> steps = {
        {"SendEvent of type 35", sendEvent(root, 0, 35, 0, 0), BadValue, 35, true},
        {"SendEvent of type 1", sendEvent(root, 0, 1, 0, 0), BadValue, 1, true},
        {"SendEvent of a ClientMessage of format 7", sendEvent(root, 0, ClientMessage, 7, 0), BadValue, 7, true},
        {"SendEvent with mask bit 0x2000000", sendEvent(root, 0x2000000, ClientMessage, 32, 0), BadValue, 0x2000000,
         true},
        {"SendEvent to no window", sendEvent(missing, 0, ClientMessage, 32, 0), BadWindow, missing, true},
        {"SendEvent with propagate 2", sendEvent(root, 0, ClientMessage, 32, 2), BadValue, 2, true},
        {"SendEvent to the root", sendEvent(root, 0, ClientMessage, 32, 0), 0, 0, false},
        {"GrabPointer: pointer mode before the mask", grabPointer({{"pointer_mode", 2}, {"event_mask", 0x8000}}),
         BadValue, 2, true},
        {"GrabPointer: keyboard mode", grabPointer({{"keyboard_mode", 3}}), BadValue, 3, true},
        {"GrabPointer: owner events", grabPointer({{"owner_events", 2}}), BadValue, 2, true},
        {"GrabPointer: Exposure in the mask", grabPointer({{"event_mask", 0x8000}}), BadValue, 0x8000, true},
        {"GrabPointer: no grab window", grabPointer({{"grab_window", missing}}), BadWindow, missing, true},
        {"GrabPointer: no confine window", grabPointer({{"confine_to", missing}}), BadWindow, missing, true},
        {"GrabPointer: no cursor", grabPointer({{"cursor", missing}}), BadCursor, missing, true},
        {"GrabButton with Exposure in the mask",
         CoreRequest(c, "GrabButton",
                     {{"grab_window", root}, {"event_mask", 0x8000}, {"pointer_mode", 1}, {"keyboard_mode", 1}}),
         BadValue, 0x8000, true},
        {"GrabButton with modifiers 0x100",
         CoreRequest(c, "GrabButton",
                     {{"grab_window", root}, {"modifiers", 0x100}, {"pointer_mode", 1}, {"keyboard_mode", 1}}),
         BadValue, 0x100, true},
        {"GrabButton on AnyModifier",
         CoreRequest(c, "GrabButton",
                     {{"grab_window", root},
                      {"modifiers", 0x8000},
                      {"pointer_mode", 1},
                      {"keyboard_mode", 1},
                      {"button", 3},
                      {"event_mask", 0x4}}),
         0, 0, false},
        {"UngrabButton with modifiers 0x100",
         CoreRequest(c, "UngrabButton", {{"grab_window", missing}, {"modifiers", 0x100}}), BadValue, 0x100, true},
        {"UngrabButton on AnyModifier",
         CoreRequest(c, "UngrabButton", {{"grab_window", root}, {"button", 3}, {"modifiers", 0x8000}}), 0, 0, false},
        {"GrabKey of key 7",
         CoreRequest(c, "GrabKey", {{"grab_window", root}, {"key", 7}, {"pointer_mode", 1}, {"keyboard_mode", 1}}),
         BadValue, 7, true},
        {"GrabKey with keyboard mode 2",
         CoreRequest(c, "GrabKey", {{"grab_window", root}, {"key", 7}, {"pointer_mode", 1}, {"keyboard_mode", 2}}),
         BadValue, 2, true},
        {"GrabKey of key 38",
         CoreRequest(c, "GrabKey", {{"grab_window", root}, {"key", 38}, {"pointer_mode", 1}, {"keyboard_mode", 1}}), 0,
         0, false},
        {"UngrabKey: the window before the key", CoreRequest(c, "UngrabKey", {{"grab_window", missing}, {"key", 7}}),
         BadWindow, missing, true},
        {"UngrabKey of key 7", CoreRequest(c, "UngrabKey", {{"grab_window", root}, {"key", 7}}), BadValue, 7, true},
        {"UngrabKey of key 38", CoreRequest(c, "UngrabKey", {{"grab_window", root}, {"key", 38}}), 0, 0, false},
        {"ChangeActivePointerGrab with Exposure", CoreRequest(c, "ChangeActivePointerGrab", {{"event_mask", 0x8000}}),
         BadValue, 0x8000, true},
        {"ChangeActivePointerGrab with no cursor", CoreRequest(c, "ChangeActivePointerGrab", {{"cursor", missing}}),
         BadCursor, missing, true},
        {"GrabKeyboard: keyboard mode", CoreRequest(c, "GrabKeyboard", {{"grab_window", root}, {"keyboard_mode", 2}}),
         BadValue, 2, true},
        {"GrabKeyboard: no window",
         CoreRequest(c, "GrabKeyboard", {{"grab_window", missing}, {"pointer_mode", 1}, {"keyboard_mode", 1}}),
         BadWindow, missing, true},
        {"AllowEvents of mode 8", CoreRequest(c, "AllowEvents", {{"mode", 8}}), BadValue, 8, true},
        {"AllowEvents of AsyncBoth", CoreRequest(c, "AllowEvents", {{"mode", 6}}), 0, 0, false},
        {"SetInputFocus with revert-to 3", CoreRequest(c, "SetInputFocus", {{"revert_to", 3}, {"focus", root}}),
         BadValue, 3, true},
        {"SetInputFocus to no window", CoreRequest(c, "SetInputFocus", {{"focus", missing}}), BadWindow, missing,
         true},
        {"SetInputFocus to an unmapped window", CoreRequest(c, "SetInputFocus", {{"focus", base | 1}}), BadMatch, 0,
         false},
        {"GetMotionEvents of no window", CoreRequest(c, "GetMotionEvents", {{"window", missing}}), BadWindow, missing,
         true},
        {"WarpPointer to no window", CoreRequest(c, "WarpPointer", {{"src_window", missing}, {"dst_window", missing}}),
         BadWindow, missing, true},
    };
    RunSteps(c, steps);
}

TEST_P(GrabFocusRequestsTest, BugCompatibilityAcceptsWhatTheOldServersDid)
{
    // The SetUp connections end with the first server, so client is replaced before use. other is
    // not, and must not be used in this test; root still holds the id read from the first server.
    server->Stop();
    StartServer({{"EnableX11Bug", "1"}});
    client = Connected(GetParam(), &answer);
    RawClient& c = *client;
    // Two faults in one request: bit 25 lies above the highest core event mask bit, 24, and 7 is
    // no ClientMessage format. With the setting at "0" each of them is a BadValue.
    Bytes clientMessage = CoreRequest(c, "SendEvent", {{"destination", root}, {"event_mask", 0x2000000}});
    clientMessage[12] = ClientMessage;
    clientMessage[13] = 7;
    const std::vector<Step> steps = {
        {"SendEvent of format 7 and mask bit 0x2000000", clientMessage, 0, 0, false},
        {"GrabButton with Exposure stays refused",
         CoreRequest(c, "GrabButton",
                     {{"grab_window", root}, {"event_mask", 0x8000}, {"pointer_mode", 1}, {"keyboard_mode", 1}}),
         BadValue, 0x8000, true},
    };
    RunSteps(c, steps);
    // The same Exposure mask that GrabButton has just been refused is accepted by GrabPointer
    // under this setting, so the answer is a reply with a status instead of an error.
    const FieldValues grab = ReplyOf(
        c, "GrabPointer",
        CoreRequest(c, "GrabPointer",
                    {{"grab_window", root}, {"event_mask", 0x8000}, {"pointer_mode", 1}, {"keyboard_mode", 1}}));
    EXPECT_EQ(grab.at("status"), Success);
}

// Each status needs the state left by the step before it, so the order of the grabs and releases
// is part of the test.
TEST_P(GrabFocusRequestsTest, GrabPointerAnswersItsStatuses)
{
    RawClient& c = *client;
    RawClient& o = *other;
    const std::uint32_t base = answer.idBase;
    ASSERT_TRUE(c.Write(Window(base | 1, root, 10, 10, 50)));
    ASSERT_TRUE(c.Write(Map(base | 1)));
    ASSERT_TRUE(c.Write(Window(base | 2, root, 100, 100, 50)));
    ASSERT_TRUE(c.Write(Map(base | 2)));
    ASSERT_TRUE(c.Write(Window(base | 3, root, 200, 200, 50)));  // unmapped

    // Returns the status of an asynchronous grab made by either client. Time 0 is CurrentTime,
    // which keeps GrabInvalidTime out of the cases that do not ask for it.
    const auto grab = [&](RawClient& who, std::uint32_t window, std::uint32_t time = 0, std::uint32_t mask = 0) {
        return static_cast<int>(ReplyOf(who, "GrabPointer",
                                        CoreRequest(who, "GrabPointer",
                                                    {{"grab_window", window},
                                                     {"event_mask", mask},
                                                     {"pointer_mode", 1},
                                                     {"keyboard_mode", 1},
                                                     {"time", time}}))
                                    .at("status"));
    };
    EXPECT_EQ(grab(c, base | 3), GrabNotViewable);
    // From here c holds the pointer, which is what makes the other client's attempt below fail. A
    // holder may grab again, so the refusal has to come from the second client.
    EXPECT_EQ(grab(c, base | 1, 0, EnterLeaveMask), Success);
    EXPECT_EQ(grab(o, root), AlreadyGrabbed);

    // The holder moves its grab: the pointer's crossing to the new grab window is reported.
    const std::vector<Bytes> moved = Exchange(c, CoreRequest(c, "GrabPointer",
                                                             {{"grab_window", base | 2},
                                                              {"event_mask", EnterLeaveMask},
                                                              {"pointer_mode", 1},
                                                              {"keyboard_mode", 1}}));
    // Either crossing event is enough. The grab's own reply has type 1 and is not counted.
    EXPECT_GE(EventsOfType(moved, EnterNotify) + EventsOfType(moved, LeaveNotify), 1);

    // Without this release the other client could be refused because of the existing grab, and the
    // next check would not be about the time.
    RunSteps(c, {{"UngrabPointer", CoreRequest(c, "UngrabPointer"), 0, 0, false}});
    // A grab time later than the server's current time is invalid; the value is the largest signed
    // 32-bit number of milliseconds.
    EXPECT_EQ(grab(o, root, 0x7FFFFFFF), GrabInvalidTime);

    // Another client's synchronous keyboard grab freezes the pointer.
    const FieldValues keyboard =
        ReplyOf(c, "GrabKeyboard",
                CoreRequest(c, "GrabKeyboard", {{"grab_window", root}, {"pointer_mode", 0}, {"keyboard_mode", 1}}));
    // Pointer mode 0 is synchronous: grabbing the keyboard holds back pointer events too. No
    // client has the pointer grabbed now, so the next refusal comes from the freeze alone.
    EXPECT_EQ(keyboard.at("status"), Success);
    EXPECT_EQ(grab(o, root), GrabFrozen);
    // Ending the keyboard grab thaws the pointer, and the very request that was just refused
    // succeeds.
    RunSteps(c, {{"UngrabKeyboard", CoreRequest(c, "UngrabKeyboard"), 0, 0, false}});
    EXPECT_EQ(grab(o, root), Success);
}

TEST_P(GrabFocusRequestsTest, SendEventFindsItsDestinationAndStopsWhereThePropagationDoes)
{
    RawClient& c = *client;
    RawClient& o = *other;
    const std::uint32_t base = answer.idBase;
    const std::uint32_t otherBase = otherAnswer.idBase;
    ASSERT_TRUE(c.Write(Window(base | 1, root, 300, 300, 100)));
    ASSERT_TRUE(c.Write(Map(base | 1)));
    // Always built for and sent by the other client, so whatever c receives came through the
    // server's delivery rules. Bytes 12 and 13 are the event's type and key code; destination 1
    // stands for InputFocus.
    const auto keyEvent = [&](std::uint32_t destination, std::uint32_t mask, std::uint32_t propagate) {
        Bytes request = CoreRequest(o, "SendEvent",
                                    {{"propagate", propagate}, {"destination", destination}, {"event_mask", mask}});
        request[12] = KeyPress;
        request[13] = 38;
        return request;
    };

    // The owner of the window takes a mask-less event; focus None sends nothing anywhere.
    RunSteps(c, {{"SetInputFocus None", CoreRequest(c, "SetInputFocus", {{"focus", 0}}), 0, 0, false}});
    RunSteps(o, {{"SendEvent to InputFocus", keyEvent(1, 0, 0), 0, 0, false}});
    // NoOperation has no reply, so anything Exchange returns here would be an event or an error
    // that c should not have got.
    EXPECT_EQ(Exchange(c, CoreRequest(c, "NoOperation")).size(), 0u);

    // The window was mapped above; focusing an unmapped one would end in BadMatch.
    RunSteps(c,
             {{"SetInputFocus to the window", CoreRequest(c, "SetInputFocus", {{"focus", base | 1}}), 0, 0, false}});
    RunSteps(o, {{"SendEvent to InputFocus", keyEvent(1, 0, 0), 0, 0, false}});
    // c has not selected KeyPress yet. With an event mask of 0 the event goes to the client that
    // created the destination window, so it arrives regardless of selection.
    std::vector<Bytes> seen = Exchange(c, CoreRequest(c, "NoOperation"));
    EXPECT_EQ(EventsOfType(seen, KeyPress | SentBit), 1) << "with the sent bit";
    const FieldValues focus = ReplyOf(c, "GetInputFocus", CoreRequest(c, "GetInputFocus"));
    EXPECT_EQ(focus.at("focus"), base | 1);

    // The other client's children of the window: one stops key events with its
    // do-not-propagate mask, the other lets them rise to the window, which selects them.
    RunSteps(c, {{"select KeyPress",
                  CoreRequest(c, "ChangeWindowAttributes", {{"window", base | 1}, {"value_mask", CWEventMask}},
                              {KeyPressMask}),
                  0, 0, false}});
    // Neither child selects KeyPress, so with propagate set the server looks to the parent. On the
    // way the first child's do-not-propagate mask takes KeyPress out of the event mask, nothing
    // remains to match, and the event is dropped.
    RunSteps(
        o, {{"blocking child",
             CoreRequest(o, "CreateWindow",
                         {{"wid", otherBase | 1},
                          {"parent", base | 1},
                          {"width", 10},
                          {"height", 10},
                          {"class", 1},
                          {"value_mask", CWDontPropagate}},
                         {KeyPressMask}),
             0, 0, false},
            {"open child",
             CoreRequest(o, "CreateWindow",
                         {{"wid", otherBase | 2}, {"parent", base | 1}, {"width", 10}, {"height", 10}, {"class", 1}}),
             0, 0, false},
            {"SendEvent from the blocking child", keyEvent(otherBase | 1, KeyPressMask, 1), 0, 0, false}});
    EXPECT_EQ(Exchange(c, CoreRequest(c, "NoOperation")).size(), 0u);
    // Same request from the child without that mask: KeyPress stays in the event mask, and c's
    // selection on the parent receives it once.
    RunSteps(o, {{"SendEvent from the open child", keyEvent(otherBase | 2, KeyPressMask, 1), 0, 0, false}});
    EXPECT_EQ(EventsOfType(Exchange(c, CoreRequest(c, "NoOperation")), KeyPress | SentBit), 1);
}

TEST_P(GrabFocusRequestsTest, WarpPointerTestsItsSourceRectangleInclusively)
{
    RawClient& c = *client;
    const std::uint32_t base = answer.idBase;
    ASSERT_TRUE(c.Write(Window(base | 1, root, 90, 90, 60)));
    ASSERT_TRUE(c.Write(Map(base | 1)));
    const auto pointerAt = [&] {
        const FieldValues reply = ReplyOf(c, "QueryPointer", CoreRequest(c, "QueryPointer", {{"window", root}}));
        return std::make_pair(static_cast<int>(reply.at("root_x")), static_cast<int>(reply.at("root_y")));
    };
    // With no source window there is no rectangle test, and with a destination window the
    // coordinates are absolute in it.
    RunSteps(c,
             {{"warp to the root's 100,100",
               CoreRequest(c, "WarpPointer", {{"dst_window", root}, {"dst_x", 100}, {"dst_y", 100}}), 0, 0, false}});
    EXPECT_EQ(pointerAt(), std::make_pair(100, 100));
    // The pointer lies at src-x + 10 of the window: outside a 9-wide source, inside a 10-wide one.
    const auto relative = [&](std::uint32_t width) {
        return CoreRequest(
            c, "WarpPointer",
            {{"src_window", base | 1}, {"src_width", width}, {"src_height", width}, {"dst_x", 7}, {"dst_y", 3}});
    };
    RunSteps(c, {{"a 9-wide source", relative(9), 0, 0, false}});
    // A pointer outside the source is no error; the request is accepted and moves nothing.
    EXPECT_EQ(pointerAt(), std::make_pair(100, 100));
    RunSteps(c, {{"a 10-wide source", relative(10), 0, 0, false}});
    // 100 + 7 and 100 + 3. The pointer is at 100 - 90 = 10 in the window, so the far edge, 0 + 10,
    // still counts as inside.
    EXPECT_EQ(pointerAt(), std::make_pair(107, 103));
    RunSteps(c, {{"warp past the screen's corner",
                  CoreRequest(c, "WarpPointer", {{"dst_window", root}, {"dst_x", 30000}, {"dst_y", 30000}}), 0, 0,
                  false}});
    // Positions beyond the screen are clamped to its last pixel, so a 1024-wide screen would give
    // x 1023.
    EXPECT_EQ(pointerAt(), std::make_pair(answer.screens.at(0).width - 1, answer.screens.at(0).height - 1));

    const FieldValues motion = ReplyOf(c, "GetMotionEvents", CoreRequest(c, "GetMotionEvents", {{"window", root}}));
    EXPECT_EQ(motion.at("events_len"), 0u) << "CurrentTime to CurrentTime holds no record";
    const FieldValues keymap = ReplyOf(c, "QueryKeymap", CoreRequest(c, "QueryKeymap"));
    // The key bitmap takes 32 bytes, one bit for each of 256 key codes. 24 of them fit in the
    // fixed 32-byte part of the reply, and the other 8 make two units of extra length.
    EXPECT_EQ(keymap.at("length"), 2u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, GrabFocusRequestsTest, ::testing::Values('l', 'B'));

}  // namespace
}  // namespace wire
