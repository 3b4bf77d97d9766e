// The keyboard, pointer and screen-saver requests on the wire: their checks in order, with
// nothing applied on a refusal, the mapping requests' Busy while a changed button is held and
// their MappingNotify to every client, and what xset and xmodmap show of them.

#include <string>
#include <vector>

#include "tests/server/wire/round_trip.h"
#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;
using ovx::test::FieldValues;

// Error codes of the core X protocol. In the step tables a 0 in their place means that the request
// is accepted.
constexpr int BadValue = 2, BadMatch = 8, BadLength = 16;
// Status values in the replies to SetPointerMapping and SetModifierMapping. Busy arrives as an
// ordinary reply, not as a protocol error.
constexpr int MappingSuccess = 0, MappingBusy = 1;
// Event codes, as found in byte 0 of an event. The two button codes also serve as the type field
// of XTEST's FakeInput.
constexpr int ButtonPress = 4, ButtonRelease = 5, MappingNotify = 34;
// Bits of the ChangeKeyboardControl mask. The protocol expects one 32-bit value for each set bit,
// lowest bit first.
constexpr std::uint32_t KBBellPercent = 0x2, KBLed = 0x10, KBLedMode = 0x20;

// NoOperation has no reply, so what the exchange returns is whatever else was on its way to this
// client; byte 0 picks out the MappingNotify events.
int MappingNotifies(RawClient& c)
{
    int n = 0;
    for (const Bytes& answer : Exchange(c, CoreRequest(c, "NoOperation")))
        n += answer[0] == MappingNotify ? 1 : 0;
    return n;
}

// The parameter is the byte order letter handed to Connected, so each test body runs once per
// order.
class ControlRequestsTest : public WireTest, public ::testing::WithParamInterface<char> {};

TEST_P(ControlRequestsTest, RefusalsComeInOrderAndApplyNothing)
{
    StartServer();
    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    RawClient& c = *client;
    // Mask and values are passed separately so that a request can contradict itself, for example
    // two mask bits with a single value.
    const auto keyboardControl = [&](std::uint32_t mask, std::vector<std::uint32_t> values) {
        return CoreRequest(c, "ChangeKeyboardControl", {{"value_mask", mask}}, values);
    };
    // Mask 0x12 calls for two values but only the 80 is sent. The length must be refused before
    // that 80 becomes the bell percent.
    Bytes shortControl = keyboardControl(KBBellPercent | KBLed, {80});
    Bytes bell = CoreRequest(c, "Bell");
    // The percent is a signed byte in byte 1 of the request: 101 is sent as 0x65, and -100, the
    // lowest value accepted, as 0x9C.
    const auto bellOf = [&](int percent) {
        Bytes request = bell;
        request[1] = static_cast<std::uint8_t>(percent);
        return request;
    };
    Bytes pointerMapping = CoreRequest(c, "SetPointerMapping", {{"map_len", 2}}, {1, 2});
    // A step holds a label, the request, the expected error, the value in that error and whether
    // the value counts. The flag is true on exactly the BadValue rows; it has to be separate
    // because a zero denominator is itself reported as value 0. An unknown mask bit reports the
    // whole mask, 0x2 | 0x100 = 0x102. The timeout 0xFFFE is -2 in 16 bits and comes back
    // sign-extended as 0xFFFFFFFE.
    const std::vector<Step> steps = {
        {"ChangeKeyboardControl with a value missing", shortControl, BadLength, 0, false},
        {"ChangeKeyboardControl of an LED without its mode", keyboardControl(KBLed, {3}), BadMatch, 0, false},
        {"ChangeKeyboardControl of LED 33", keyboardControl(KBLed | KBLedMode, {33, 1}), BadValue, 33, true},
        {"ChangeKeyboardControl of bell percent -2", keyboardControl(KBBellPercent, {0xFFFFFFFE}), BadValue,
         0xFFFFFFFE, true},
        {"ChangeKeyboardControl with bit 0x100", keyboardControl(KBBellPercent | 0x100, {80, 1}), BadValue, 0x102,
         true},
        {"ChangeKeyboardControl of the key without its mode", keyboardControl(0x40, {38}), BadMatch, 0, false},
        {"Bell of 101", bellOf(101), BadValue, 101, true},
        {"Bell of -100", bellOf(-100), 0, 0, false},
        {"ChangePointerControl with denominator 0",
         CoreRequest(c, "ChangePointerControl",
                     {{"acceleration_numerator", 3}, {"acceleration_denominator", 0}, {"do_acceleration", 1}}),
         BadValue, 0, true},
        {"ChangePointerControl with do-threshold 2", CoreRequest(c, "ChangePointerControl", {{"do_threshold", 2}}),
         BadValue, 2, true},
        {"SetPointerMapping of two buttons", pointerMapping, BadValue, 2, true},
        {"SetModifierMapping of key 7",
         CoreRequest(c, "SetModifierMapping", {{"keycodes_per_modifier", 1}}, {7, 0, 0, 0, 0, 0, 0, 0}), BadValue, 7,
         true},
        {"SetScreenSaver with blanking 3", CoreRequest(c, "SetScreenSaver", {{"prefer_blanking", 3}}), BadValue, 3,
         true},
        {"SetScreenSaver with timeout -2", CoreRequest(c, "SetScreenSaver", {{"timeout", 0xFFFE}}), BadValue,
         0xFFFFFFFE, true},
        {"ForceScreenSaver of mode 2", CoreRequest(c, "ForceScreenSaver", {{"mode", 2}}), BadValue, 2, true},
        {"GetKeyboardControl one unit longer",
         [&] {
             // GetKeyboardControl is one 4-byte unit. Size and length field both grow to two
             // units, so the stream stays in step and only the request's own length check can
             // refuse it.
             Bytes request = CoreRequest(c, "GetKeyboardControl");
             request.resize(8);
             c.Put16(request, 2, 2);
             return request;
         }(),
         BadLength, 0, false},
    };
    RunSteps(c, steps);
    const FieldValues control = ReplyOf(c, "GetKeyboardControl", CoreRequest(c, "GetKeyboardControl"));
    // Two refused requests carried a valid bell percent of 80, one with a value missing and one
    // with the bad mask bit. Still reading the default 50 shows that values are not stored before
    // the whole request is checked.
    EXPECT_EQ(control.at("bell_percent"), 50u) << "no value of a refused request is applied";
    const FieldValues pointer = ReplyOf(c, "GetPointerControl", CoreRequest(c, "GetPointerControl"));
    // The refused acceleration was 3/0, so a denominator of 1 shows that it was not taken over.
    EXPECT_EQ(pointer.at("acceleration_denominator"), 1u);

    // A timeout of 0 is a legal value that turns the saver off, unlike the -2 refused above.
    RunSteps(c, {{"SetScreenSaver timeout 0",
                  CoreRequest(c, "SetScreenSaver",
                              {{"timeout", 0}, {"interval", 5}, {"prefer_blanking", 2}, {"allow_exposures", 0}}),
                  0, 0, false}});
    const FieldValues saver = ReplyOf(c, "GetScreenSaver", CoreRequest(c, "GetScreenSaver"));
    EXPECT_EQ(saver.at("timeout"), 0u);
    EXPECT_EQ(saver.at("interval"), 5u);
    // Blanking was sent as 2, which means the server's default, and reads back as the resolved
    // value 1 (yes).
    EXPECT_EQ(saver.at("prefer_blanking"), 1u);
    EXPECT_EQ(saver.at("allow_exposures"), 0u);
}

TEST_P(ControlRequestsTest, PointerMappingIsBusyWhileAChangedButtonIsHeld)
{
    StartServer();
    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    // The watcher selects no events: MappingNotify goes to clients whether or not they asked for
    // it.
    auto watcher = Connected(GetParam());
    RawClient& c = *client;
    ovx::test::ExtensionProtocol xtest;
    ASSERT_TRUE(xtest.Query(c, "xtest"));
    ASSERT_TRUE(xtest.Present());
    const FieldValues mapping = ReplyOf(c, "GetPointerMapping", CoreRequest(c, "GetPointerMapping"));
    const int buttons = static_cast<int>(mapping.at("map_len"));
    // The swap below exchanges buttons 1 and 3, so both must exist.
    ASSERT_GE(buttons, 3);
    std::vector<std::uint32_t> swapped;
    // With five buttons this gives 3 2 1 4 5. The list needs one entry per button, since a length
    // other than the server's count is a BadValue.
    for (int i = 1; i <= buttons; ++i)
        swapped.push_back(i == 1 ? 3 : i == 3 ? 1 : static_cast<std::uint32_t>(i));
    const auto setMapping = [&] {
        return static_cast<int>(
            ReplyOf(c, "SetPointerMapping", CoreRequest(c, "SetPointerMapping", {{"map_len", buttons}}, swapped))
                .at("status"));
    };
    // Detail 1 is the physical button, one of the two whose mapping the swap changes; that is what
    // makes the request Busy.
    const auto button = [&](int type) {
        return xtest.Request(c, "FakeInput", {{"type", static_cast<std::uint32_t>(type)}, {"detail", 1}});
    };
    // FakeInput has no reply to wait for. The mapping request follows on the same connection, so
    // the server handles the press first.
    ASSERT_TRUE(c.Write(button(ButtonPress)));
    EXPECT_EQ(setMapping(), MappingBusy);
    // A Busy answer leaves the mapping as it was, so nobody is notified.
    EXPECT_EQ(MappingNotifies(*watcher), 0);
    ASSERT_TRUE(c.Write(button(ButtonRelease)));
    EXPECT_EQ(setMapping(), MappingSuccess);
    EXPECT_EQ(MappingNotifies(*watcher), 1);
    const FieldValues after = ReplyOf(c, "GetPointerMapping", CoreRequest(c, "GetPointerMapping"));
    EXPECT_EQ(after.at("map_len"), static_cast<std::uint32_t>(buttons));
}

TEST_P(ControlRequestsTest, AHeldShiftKeyShowsInTheKeymapAndKeepsItsModifier)
{
    StartServer();
    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    RawClient& c = *client;
    ovx::test::ExtensionProtocol xtest;
    ASSERT_TRUE(xtest.Query(c, "xtest"));
    Bytes modifiers;
    // The raw reply is kept because the table is read by offset: byte 1 is the number of keys per
    // modifier, and eight rows of that width start at byte 32.
    for (const Bytes& a : Exchange(c, CoreRequest(c, "GetModifierMapping")))
        modifiers = a;
    // 32 header bytes plus eight rows of at least one key.
    ASSERT_GE(modifiers.size(), 40u);
    const int width = modifiers[1];
    ASSERT_GT(width, 0);
    const std::uint8_t shift = modifiers[32];
    ASSERT_NE(shift, 0) << "the first Shift key";
    // The same table with the Shift key moved to Lock.
    std::vector<std::uint32_t> moved(modifiers.begin() + 32, modifiers.begin() + 32 + 8 * width);
    // Rows run Shift, Lock, Control and so on, so index width is Lock's first entry. With a width
    // of 2, entries 0 and 2 change places.
    std::swap(moved[0], moved[static_cast<std::size_t>(width)]);
    const auto setModifiers = [&] {
        return static_cast<int>(
            ReplyOf(c, "SetModifierMapping",
                    CoreRequest(c, "SetModifierMapping", {{"keycodes_per_modifier", width}}, moved))
                .at("status"));
    };
    const auto key = [&](int type) {
        return xtest.Request(c, "FakeInput", {{"type", static_cast<std::uint32_t>(type)}, {"detail", shift}});
    };
    // Types 2 and 3 are KeyPress and KeyRelease.
    ASSERT_TRUE(c.Write(key(2)));
    Bytes keymap;
    for (const Bytes& a : Exchange(c, CoreRequest(c, "QueryKeymap")))
        keymap = a;
    ASSERT_EQ(keymap.size(), 40u);
    // The 32-byte bit map starts at byte 8 of the reply. Key code 49, for example, is bit 1 of
    // byte 8 + 6 = 14.
    EXPECT_NE(keymap[8 + shift / 8] & (1 << (shift % 8)), 0) << "the held key's bit";
    // The held Shift key would lose its modifier, so the table is refused until the key is up.
    EXPECT_EQ(setModifiers(), MappingBusy);
    ASSERT_TRUE(c.Write(key(3)));
    EXPECT_EQ(setModifiers(), MappingSuccess);
}

TEST_P(ControlRequestsTest, KeymapChangesOffChangeNothingButStillNotify)
{
    StartServer({{"AllowKeymapChanges", "0"}});
    SetupAnswer answer;
    auto client = Connected(GetParam(), &answer);
    auto watcher = Connected(GetParam());
    RawClient& c = *client;
    Bytes change = CoreRequest(c, "ChangeKeyboardMapping",
                               {{"keycode_count", 1}, {"first_keycode", 38}, {"keysyms_per_keycode", 2}},
                               {0x62, 0x42});
    // One key code with two keysyms makes 16 bytes, or 4 units; the request becomes 20 bytes, or 5
    // units.
    change.resize(change.size() + 4);  // a length that fits no count
    c.Put16(change, 2, static_cast<std::uint16_t>(change.size() / 4));
    // The sender may get its own MappingNotify here. An error would have 0 in byte 0 and fail the
    // check.
    for (const Bytes& a : Exchange(c, change))
        EXPECT_EQ(a[0], MappingNotify) << "ChangeKeyboardMapping of any length succeeds";
    EXPECT_EQ(MappingNotifies(*watcher), 1);
    Bytes keysyms;
    for (const Bytes& a : Exchange(c, CoreRequest(c, "GetKeyboardMapping", {{"first_keycode", 38}, {"count", 1}})))
        keysyms = a;
    // 36 bytes hold the reply header and the first keysym, which is read at offset 32.
    ASSERT_GE(keysyms.size(), 36u);
    EXPECT_NE(c.Get32(keysyms, 32), 0x62u) << "the map is unchanged";
}

// The protocol's byte order letters: l for least and B for most significant byte first.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ControlRequestsTest, ::testing::Values('l', 'B'));

class ControlToolsTest : public WireTest {};

TEST_F(ControlToolsTest, XsetShowsTheDefaultsAndItsChanges)
{
    StartServer();
    // Held open so that the settings outlive each tool's connection.
    auto holder = Connected();
    const std::string defaults = RunClientTool(server->Display(), "xset q").text;
    for (const char* shown : {"auto repeat:  on", "bell percent:  50", "bell pitch:  440", "bell duration:  100",
                              "acceleration:  2/1", "threshold:  4", "timeout:  600", "cycle:  600",
                              "prefer blanking:  yes", "allow exposures:  yes", "Font Path:"}) {
        EXPECT_NE(defaults.find(shown), std::string::npos) << shown << " in\n" << defaults;
    }
    // The values are picked to differ from the defaults checked above, so the second listing can
    // only match if the commands took effect.
    for (const char* command : {"xset b 80 1000 100", "xset r off", "xset led 3", "xset m 3/1 2", "xset s 300 60"})
        EXPECT_EQ(RunClientTool(server->Display(), command).status, 0) << command;
    const std::string changed = RunClientTool(server->Display(), "xset q").text;
    // LED 3 is bit 2 of the mask, hence 00000004.
    for (const char* shown : {"auto repeat:  off", "bell percent:  80", "bell pitch:  1000", "acceleration:  3/1",
                              "threshold:  2", "timeout:  300", "cycle:  60", "LED mask:  00000004"}) {
        EXPECT_NE(changed.find(shown), std::string::npos) << shown << " in\n" << changed;
    }
    EXPECT_EQ(RunClientTool(server->Display(), "xset s 0").status, 0);
    EXPECT_NE(RunClientTool(server->Display(), "xset q").text.find("timeout:  0"), std::string::npos);
}

TEST_F(ControlToolsTest, XmodmapChangesShowInItsListings)
{
    StartServer();
    // Keeps one client connected between the xmodmap runs, so the changes are still there for the
    // listings.
    auto holder = Connected();
    const int display = server->Display();
    for (const char* expression : {"keycode 38 = b B", "pointer = 3 2 1", "clear lock"})
        EXPECT_EQ(RunClientTool(display, std::string("xmodmap -e '") + expression + "'").status, 0) << expression;
    const std::string keys = RunClientTool(display, "xmodmap -pke").text;
    EXPECT_NE(keys.find("keycode  38 = b B"), std::string::npos) << keys;
    // Its rows are the physical button and its code, in columns of spaces.
    std::string pointer;
    // Runs of spaces shrink to one and spaces at the very start are dropped. A newline is not a
    // space, so each indented row keeps a single leading one, as in the text searched for below.
    for (const char ch : RunClientTool(display, "xmodmap -pp").text) {
        if (ch != ' ' || (!pointer.empty() && pointer.back() != ' '))
            pointer += ch;
    }
    EXPECT_NE(pointer.find("\n 1 3\n 2 2\n 3 1"), std::string::npos) << pointer;
    const std::string modifiers = RunClientTool(display, "xmodmap -pm").text;
    const std::size_t lock = modifiers.find("lock");
    ASSERT_NE(lock, std::string::npos) << modifiers;
    // Cuts out the lock row alone, because the other rows do list key codes.
    const std::string lockLine = modifiers.substr(lock, modifiers.find('\n', lock) - lock);
    // xmodmap prints each key's code in hex after its name, so a row without 0x has no keys.
    EXPECT_EQ(lockLine.find("0x"), std::string::npos) << lockLine;
}

}  // namespace
}  // namespace wire
