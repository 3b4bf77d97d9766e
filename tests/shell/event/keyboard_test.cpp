// Key messages to X key codes, the keymap file and its faults, pass keys, and dead keys as
// the events they queue.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "render/input/input_queue.h"
#include "shell/compose/compose_table.h"
#include "shell/config.h"
#include "shell/event/compose_keys.h"
#include "shell/event/keyboard.h"
#include "shell/event/keymap_file.h"
#include "shell/main_window.h"
#include "tests/server/trace_capture.h"
#include "tests/shell/event/keymap_writer.h"
#include "tests/windowing/device_fixture.h"
#include "win32/kernel32/sound.h"
#include "win32/user32/scripted_answers.h"

namespace {

using keymap_test::KeymapWriter;

// Builds the lParam of a Windows key message: a repeat count of 1 in the low word, the scan code
// from bit 16 and the extended flag in bit 24. For a release, bits 30 and 31 are both set, meaning
// the key was down and is now going up. Right Alt pressed, scan code 0x38 and extended, gives
// 0x01380001. The work is done unsigned because the shifts reach the top bit.
std::int32_t KeyLParam(int scanCode, bool extended, bool up = false)
{
    return static_cast<std::int32_t>(1u | static_cast<std::uint32_t>(scanCode) << 16 | (extended ? 1u << 24 : 0u) |
                                     (up ? 3u << 30 : 0u));
}

// Left and right Alt share scan code 0x38, which is 56. The left one gives 56 + 7 = 63, and the
// extended bit adds 128 for the right one, giving 191.
TEST(KeyCodes, AreTheScanCodePlusSevenAndTheExtendedBitAbove)
{
    const struct {
        const char* key;
        int scan;
        bool extended;
        int keycode;
    } cases[] = {
        {"Escape", 0x01, false, 8},         {"A", 0x1E, false, 37},
        {"Alt", 0x38, false, 63},           {"right Alt", 0x38, true, 191},
        {"Caps Lock", 0x3A, false, 65},     {"Scroll Lock", 0x46, false, 77},
        {"Num Lock", 0x45, true, 204},      {"keypad Enter", 0x1C, true, 163},
        {"right Control", 0x1D, true, 164}, {"Home", 0x47, true, 206},
        {"Delete", 0x53, true, 218},        {"scan code 0", 0x00, false, 7},
        {"left Windows", 0x5B, true, 226},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeycodeFromKeyMessage(KeyLParam(c.scan, c.extended)), c.keycode) << c.key;
    // Walks the extended block from Home to Delete, key codes 206 to 218.
    for (int scan = 0x47; scan <= 0x53; ++scan)
        EXPECT_EQ(KeycodeFromKeyMessage(KeyLParam(scan, true)), scan + 7 + 0x80) << scan;
}

// A file starts with three 32-bit numbers: first key code, last key code and keysyms per key code.
// The keysyms follow at four bytes each. A negative first number means that a modifier map of 256
// bytes and an auto-repeat set of 32 bytes come next, before the texts.
TEST(KeymapFileHeader, OnlyASoundHeaderWithItsWholeBlocksIsTaken)
{
    // Writes the header alone, so a case can add a body of exactly the length it needs.
    const auto plain = [](std::int64_t first, std::int64_t maximum, std::int64_t width) {
        KeymapWriter w;
        w.Int32(first).Int32(maximum).Int32(width);
        return w;
    };
    // Most bodies have their full length, so that the field in question is what gets refused: 8 to
    // 256 is 249 key codes, times two keysyms of four bytes. The cut cases stop one byte short of
    // a block, as with 13 * 8 - 1 for key codes 8 to 20. Minus 2^31 is here because its positive
    // value does not fit 32 bits.
    const struct {
        const char* what;
        KeymapWriter file;
        const char* reason;
    } refused[] = {
        {"first field 7", KeymapWriter().Map(7, 20, 2, {}).Texts(), "key code range not within 8..255"},
        {"maximum 256", plain(8, 256, 2).Fill(249 * 8, 0).Texts(), "key code range not within 8..255"},
        {"minimum above maximum", plain(30, 20, 2).Texts(), "key code range not within 8..255"},
        {"minus 2^31", plain(-2147483648LL, 20, 2).Texts(), "key code range not within 8..255"},
        {"1 keysym per key code", plain(8, 20, 1).Fill(13 * 4, 0).Texts(), "keysyms per key code not within 2..255"},
        {"256 keysyms per key code", plain(8, 8, 256).Fill(256 * 4, 0).Texts(),
         "keysyms per key code not within 2..255"},
        {"header cut short", plain(8, 20, 2).Fill(0, 0), nullptr},
        {"keysyms cut short", plain(8, 20, 2).Fill(13 * 8 - 1, 0), "keysyms cut short"},
        {"modifier map cut short", KeymapWriter().Map(-8, 20, 2, {}).Fill(255, 0), "modifier map cut short"},
        {"auto-repeat set cut short", KeymapWriter().Map(-8, 20, 2, {}).Fill(256 + 31, 0),
         "auto-repeat set cut short"},
        {"texts cut short", KeymapWriter().Map(8, 20, 2, {}).Text("layout").Byte(5).Byte('a'), "texts cut short"},
        {"empty", KeymapWriter(), "header cut short"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = c.file.bytes;
        // A null reason marks the one case whose twelve header bytes are cut to eleven here. The
        // empty file names its reason and is left as it is.
        if (bytes.size() == 12 && c.reason == nullptr)
            bytes.resize(11);  // the header itself one byte short
        Keymap keymap;
        KeymapFileFault fault{};
        EXPECT_FALSE(ParseKeymapFile(bytes.data(), bytes.size(), "k.kmp", &keymap, nullptr, &fault));
        EXPECT_STREQ(fault.reason, c.reason != nullptr ? c.reason : "header cut short");
        // A refused file must leave no keysyms behind in the caller's keymap.
        EXPECT_TRUE(keymap.keySyms.empty());
    }
    const struct {
        const char* what;
        KeymapWriter file;
        int minimum, maximum, width;
        bool ownMap;
    } taken[] = {
        {"2 keysyms, computed maps", KeymapWriter().Map(8, 255, 2, {{37, 'a'}}).Texts(), 8, 255, 2, false},
        {"255 keysyms", KeymapWriter().Map(9, 9, 255, {{9, 'a'}}).Texts(), 9, 9, 255, false},
        {"own modifier map", KeymapWriter().Map(-10, 12, 2, {}).Fill(256, 4).Fill(32, 0xff).Texts(), 10, 12, 2, true},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.what);
        Keymap keymap;
        KeymapFileFault fault{};
        ASSERT_TRUE(ParseKeymapFile(c.file.bytes.data(), c.file.bytes.size(), "k.kmp", &keymap, nullptr, &fault))
            << fault.reason;
        EXPECT_EQ(keymap.minKeyCode, c.minimum);
        EXPECT_EQ(keymap.maxKeyCode, c.maximum);
        EXPECT_EQ(keymap.keySymsPerKeyCode, c.width);
        // Both ends of the range count: 8 to 255 with two keysyms each is 248 * 2 = 496.
        EXPECT_EQ(keymap.keySyms.size(), static_cast<std::size_t>((c.maximum - c.minimum + 1) * c.width));
        // The first keysym is 'a' just in the case that starts at key code 9. The other two have
        // no symbol on their first key code, so they expect 0.
        EXPECT_EQ(keymap.keySyms[0], c.minimum == 8 ? 0u : 'a' * (c.minimum == 9 ? 1u : 0u));
        EXPECT_EQ(keymap.ownModifierMap, c.ownMap);
        if (c.ownMap) {
            // The two blocks are filled with different bytes, so a wrong offset between them would
            // show. Index 31 is the last byte of the auto-repeat set.
            EXPECT_EQ(keymap.modifierMap[11], 4);
            EXPECT_EQ(keymap.autoRepeats[31], 0xff);
        }
    }
    const std::vector<std::uint8_t> huge(MaximumKeymapFileBytes + 1, 0);
    Keymap keymap;
    KeymapFileFault fault{};
    EXPECT_FALSE(ParseKeymapFile(huge.data(), huge.size(), "k.kmp", &keymap, nullptr, &fault));
}

// A compose record names a first key index, a second key code and a result. The index is the key
// code times four plus a column, so 192 is key code 48 in its first column, and key codes 8 to 255
// give indexes 32 to 1023. Results must lie within 219 to 255. A bad record costs only itself, and
// the parse still succeeds.
TEST(KeymapFileCompose, BadRecordsAreTracedAndSkippedAndACutRecordEndsTheReading)
{
    KeymapWriter file;
    file.Map(8, 255, 2, {}).Texts();
    // The trace names a record by the offset of its first byte, so the offset is noted before the
    // record is written.
    const std::size_t badResult = file.bytes.size();
    file.Compose(192, 37, 218);  // result below 219
    file.Compose(192, 7, 220);  // second key below 8
    file.Compose(31, 37, 220);  // index below 32
    file.Compose(1024, 37, 220);
    file.Compose(192, 37, 256);
    file.Compose(192, 37, 220);  // taken
    const std::size_t cut = file.bytes.size();
    // A valid record apart from its last two bytes, so the cut alone keeps it out of the table.
    file.Compose(196, 38, 221);
    file.bytes.resize(file.bytes.size() - 2);
    ComposeTableRecord* table = NewComposeTable();
    ASSERT_NE(table, nullptr);
    TraceCapture trace;
    Keymap keymap;
    KeymapFileFault fault{};
    ASSERT_TRUE(ParseKeymapFile(file.bytes.data(), file.bytes.size(), "k.kmp", &keymap, table, &fault));
    EXPECT_EQ(LookupComposeResult(table, 192, 37), 220);
    EXPECT_EQ(LookupComposeResult(table, 196, 38), 0);
    // One entry with one second key: the skipped records must not leave empty entries behind.
    ASSERT_EQ(table->entries.size(), 1u);
    EXPECT_EQ(table->entries[0].secondKeys.size(), 1u);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Keymap file k.kmp: offset " + std::to_string(badResult) +
                        ": compose record's result out of range"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("second key out of range"), std::string::npos) << text;
    EXPECT_NE(text.find("first key index out of range"), std::string::npos) << text;
    EXPECT_NE(text.find("offset " + std::to_string(cut) + ": compose record cut short"), std::string::npos) << text;
    FreeComposeTable(table);
}

// The return value is 1 when the table holds the pair afterwards, and 0 when the result is out of
// range. A refused pair must not be stored, so key 38 does not show up in the count below.
TEST(ComposeTable, AddingAPairAgainKeepsOnePairWithTheLaterResult)
{
    ComposeTableRecord* table = NewComposeTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(AddComposeSequence(table, 192, "grave", 37, "a", 220), 1);
    EXPECT_EQ(AddComposeSequence(table, 192, "grave", 37, "a", 230), 1);
    EXPECT_EQ(AddComposeSequence(table, 192, "grave", 38, "s", 218), 0);  // below 219
    for (int key = 40; key < 65; ++key)  // past the first growth of the arrays
        EXPECT_EQ(AddComposeSequence(table, 192, "grave", key, "k", 240), 1);
    ASSERT_EQ(table->entries.size(), 1u);
    // Key 37 once, although it was added twice, and the 25 keys from 40 to 64.
    EXPECT_EQ(table->entries[0].secondKeys.size(), 26u);
    EXPECT_EQ(LookupComposeResult(table, 192, 37), 230);
    EXPECT_EQ(LookupComposeResult(table, 192, 64), 240);
    EXPECT_TRUE(IsComposeKey(table, 192));
    EXPECT_FALSE(IsComposeKey(table, 193));
    FreeComposeTable(table);
}

// The devices of a generation whose configuration names a keymap file.
class KeymapDevices : public DeviceFixture {
protected:
    // Writes the keymap file, names it in the configuration and only then brings up the devices,
    // which read it. With a null file the name still goes into the configuration, but nothing
    // exists under it.
    void StartWith(const KeymapWriter* file)
    {
        // mkdtemp writes the final name into this array, so it cannot be a constant.
        char pattern[] = "/tmp/keymap-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/layout.kmp";
        if (file != nullptr) {
            ASSERT_TRUE(file->WriteTo(path_));
        }
        // Points into path_, which must not change until TearDown clears the name.
        ServerConfig.KeymapFileName = path_.data();
        DeviceFixture::SetUp();
    }
    // Left empty on purpose: each test prepares its own file first, and StartWith then runs the
    // real set-up.
    void SetUp() override {}
    // The devices go down first, while the file name is still valid. The pointer is then cleared
    // because path_ ends with the fixture. The file goes before its directory, since rmdir takes
    // only an empty one, and the global compose table is reset so that the next test does not
    // inherit it.
    void TearDown() override
    {
        DeviceFixture::TearDown();
        ServerConfig.KeymapFileName = nullptr;
        std::remove(path_.c_str());
        rmdir(directory_.c_str());
        FreeComposeTable(ComposeTable);
        ComposeTable = nullptr;
    }

    // The type and key code of each event queued since the last call.
    static std::vector<std::pair<int, int>> Queued()
    {
        // Walks the ring from head to tail, wrapping at its size. In an X event byte 0 is the
        // type, 2 for a press and 3 for a release, and byte 1 is the key code.
        std::vector<std::pair<int, int>> queued;
        for (int at = inputQueue.head; at != inputQueue.tail; at = (at + 1) % InputQueueSize)
            queued.emplace_back(inputQueue.ring[at].event[0], inputQueue.ring[at].event[1]);
        // Empties the queue, so the next call returns only what came after this one.
        inputQueue.head = inputQueue.tail;
        return queued;
    }
    static std::uint32_t LastQueuedTime()
    {
        // The tail is one past the last event. Adding the size first keeps the index from going
        // negative when the tail is 0. The time sits in bytes 4 to 7 of the event and is copied
        // out because the bytes need not be aligned.
        const int last = (inputQueue.tail + InputQueueSize - 1) % InputQueueSize;
        std::uint32_t time = 0;
        std::memcpy(&time, inputQueue.ring[last].event + 4, sizeof time);
        return time;
    }
    static void Tap(int scan)
    {
        OnKeyDown(0, KeyLParam(scan, false));
        OnKeyUp(0, KeyLParam(scan, false, true));
    }

    std::string directory_;
    std::string path_;
};

TEST_F(KeymapDevices, ABadFileGivesTheBuiltInMapAndOneTraceLineWithoutABox)
{
    // The fault is placed at 12 header bytes plus 13 key codes * 2 keysyms * 4 bytes = 116, the
    // offset the trace must name.
    KeymapWriter file;
    file.Map(8, 20, 2, {}).Byte(5);  // a text of 5 bytes with none
    TraceCapture trace;
    // The list of boxes runs on through the whole process, so only the difference counts.
    const std::size_t boxes = win32::ShownMessageBoxes().size();
    StartWith(&file);
    std::uint8_t minimum = 0, maximum = 0;
    KeyboardKeyCodeRange(&minimum, &maximum);
    // Key codes 8 to 218 with four keysyms each belong to the built-in map. The file had 8 to 20
    // with two, so nothing of it may have been kept.
    EXPECT_EQ(minimum, 8);
    EXPECT_EQ(maximum, 218);
    EXPECT_EQ(keyboard_->keys->curKeySyms.mapWidth, 4);
    EXPECT_EQ(win32::ShownMessageBoxes().size(), boxes);
    EXPECT_NE(trace.Text().find("Keymap file " + path_ + ": offset 116: texts cut short; using the built-in keymap\n"),
              std::string::npos)
        << trace.Text();
}

TEST_F(KeymapDevices, ANamedFileThatCannotBeOpenedShowsItsBox)
{
    const std::size_t boxes = win32::ShownMessageBoxes().size();
    StartWith(nullptr);
    ASSERT_EQ(win32::ShownMessageBoxes().size(), boxes + 1);
    EXPECT_EQ(win32::ShownMessageBoxes().back().text, "Cannot open keymap file\n" + path_ + "\nusing default keymap");
    std::uint8_t minimum = 0, maximum = 0;
    KeyboardKeyCodeRange(&minimum, &maximum);
    EXPECT_EQ(maximum, 218);
}

// The file gives Shift_L and Caps_Lock a key code but leaves both out of its modifier map. The map
// must not be completed from the keysyms, while the key codes the shell remembers for Shift and
// Caps Lock are still found through them.
TEST_F(KeymapDevices, AFilesOwnModifierMapIsTakenAsItIs)
{
    KeymapWriter file;
    file.Map(-8, 100, 2, {{49, 0xffe1}, {65, 0xffe5}}).Fill(256, 0);
    // Has to come right after the map's 256 bytes are added, because the place is counted back
    // from the end of the file.
    file.bytes[file.bytes.size() - 256 + 50] = 0x40;  // Mod4 on key code 50
    file.Fill(32, 0).Texts();
    StartWith(&file);
    EXPECT_EQ(keyboard_->keys->modifierMap[50], 0x40);
    EXPECT_EQ(keyboard_->keys->modifierMap[49], 0);  // Shift_L, not in the file's map
    EXPECT_EQ(ModifierMask, 0xff);
    EXPECT_EQ(CapsLockKeycode, 65);
    EXPECT_EQ(ShiftKeycode, 49);
}

// grave (48) is a dead key: with a (37) it gives 220.
class DeadKeys : public KeymapDevices {
protected:
    // The range goes up to 255 so that the result, key code 220, has a keysym of its own. Events
    // queued while the devices start are thrown away, so that each test sees just its own keys.
    void SetUp() override
    {
        KeymapWriter file;
        file.Map(8, 255, 2, {{37, 'a'}, {48, '`'}, {49, 0xffe1}, {55, 'b'}, {64, ' '}, {220, 0xe0}}).Texts();
        file.Compose(48 * 4, 37, 220);
        StartWith(&file);
        (void)Queued();
    }
};

TEST_F(DeadKeys, ADeadKeyAndItsSecondKeyGiveOnlyTheResult)
{
    // Scan code 0x29 is 41, so this is key code 48, the dead key. Nothing is queued until the
    // second key decides: 0x1E is 30 and gives 37, which completes the pair.
    Tap(0x29);
    EXPECT_TRUE(Queued().empty());
    Tap(0x1E);
    EXPECT_EQ(Queued(), (std::vector<std::pair<int, int>>{{2, 220}, {3, 220}}));
}

TEST_F(DeadKeys, ADeadKeyAndSpaceGiveTheDeadKeyAlone)
{
    Tap(0x29);
    const std::uint32_t before = CurrentTimeMillis();
    // Scan code 0x39 is 57, so key code 64, the space bar. The space itself is used up and does
    // not reach the queue.
    Tap(0x39);
    EXPECT_EQ(Queued(), (std::vector<std::pair<int, int>>{{2, 48}, {3, 48}}));
    // Synthetic events a millisecond apart: the clock is not run seconds ahead.
    EXPECT_LT(LastQueuedTime(), before + 100);
}

TEST_F(DeadKeys, AFailedSequenceSendsTheDeadKeyThenTheKeyWhoseReleaseIsDropped)
{
    Tap(0x29);
    // Scan code 0x30 is 48, so key code 55, which has no pair with the dead key. The dead key is
    // sent as a press and a release, followed by the press of 55 alone.
    Tap(0x30);
    EXPECT_EQ(Queued(), (std::vector<std::pair<int, int>>{{2, 48}, {3, 48}, {2, 55}}));
    // The dead key went out whole: a later a is a plain a.
    Tap(0x1E);
    EXPECT_EQ(Queued(), (std::vector<std::pair<int, int>>{{2, 37}, {3, 37}}));
}

TEST_F(DeadKeys, WithoutAShiftKeyAShiftedDeadKeySentAloneHasNoShift)
{
    // Column 1 is the shifted one, so the index becomes 193.
    ComposeTable->entries[0].firstIndex = 48 * 4 + 1;  // Shift+grave starts the sequence
    ShiftKeycode = 0;
    CurrentModifiers = ShiftMask;
    // The waiting dead key is set directly instead of being typed. With no Shift key code known,
    // it must go out without a Shift press around it.
    PendingComposeDown = 48 * 4 + 1;
    CurrentModifiers = 0;
    Tap(0x30);
    EXPECT_EQ(Queued(), (std::vector<std::pair<int, int>>{{2, 48}, {3, 48}, {2, 55}}));
}

class PassKeys : public DeviceFixture {
protected:
    // Set after the base set-up, with the array of this fixture as the list.
    void SetUp() override
    {
        DeviceFixture::SetUp();
        ServerConfig.PassKeyCount = 1;
        ServerConfig.PassKey = passKey_;
    }
    // The list points into this fixture and must be taken out of the configuration before the
    // object ends. The flag is cleared as well, because a test may finish with Alt still down.
    void TearDown() override
    {
        ServerConfig.PassKey = nullptr;
        ServerConfig.PassKeyCount = 0;
        processSys = false;
        DeviceFixture::TearDown();
    }
    // Left Alt: scan code 0x38 is 56, plus 7.
    std::uint8_t passKey_[1] = {63};
};

// A return value of 1 leaves the key to Windows, and 0 keeps it with the server. While Alt is
// held, F4 is passed on although it is not in the list itself. Its release still goes the server's
// way, which is the single event counted below.
TEST_F(PassKeys, AltAndWhatItHoldsGoToWindowsAndItsReleaseEndsThat)
{
    const int head = inputQueue.tail;
    EXPECT_EQ(OnKeyDown(0x12, KeyLParam(0x38, false)), 1);
    EXPECT_TRUE(processSys);
    EXPECT_EQ(OnKeyDown(0x73, KeyLParam(0x3E, false)), 1);  // F4
    EXPECT_EQ(OnKeyUp(0x73, KeyLParam(0x3E, false, true)), 0);
    EXPECT_EQ(OnKeyUp(0x12, KeyLParam(0x38, false, true)), 1);
    EXPECT_FALSE(processSys);
    // Only F4's release, which the core drops for a key not down.
    EXPECT_EQ((inputQueue.tail - head + InputQueueSize) % InputQueueSize, 1);
    EXPECT_EQ(OnKeyDown(0xA5, KeyLParam(0x38, true)), 0);  // right Alt is no pass key here
    // The array is still set, but a count of 0 turns pass keys off, and the same left Alt now
    // stays with the server.
    ServerConfig.PassKeyCount = 0;
    EXPECT_EQ(OnKeyDown(0x12, KeyLParam(0x38, false)), 0);
}

}  // namespace

namespace {

TEST_F(PassKeys, TheBellBeepsWithTheControlsPitchAndDurationWithinTheirLimits)
{
    (void)win32::TakeRecordedBeeps();
    KeyboardFeedback* feedback = keyboard_->keyboardFeedbacks;
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->control.bellPitch, 440);
    // A copy, so that the odd values do not end up in the keyboard's own settings.
    KeyboardControl control = feedback->control;
    control.bellDuration = 200;
    feedback->bellProc(50, keyboard_, &control, 0);
    control.bellPitch = 5;
    // A negative duration counts as 0. The value stays for the third call too, so the last beep
    // has duration 0 while its pitch of 40000 is brought down to 32767.
    control.bellDuration = -1;
    feedback->bellProc(50, keyboard_, &control, 0);
    control.bellPitch = 40000;
    feedback->bellProc(50, keyboard_, &control, 0);
    const std::vector<win32::RecordedBeep> beeps = win32::TakeRecordedBeeps();
    ASSERT_EQ(beeps.size(), 2u);  // 32 Hz is below what Beep takes
    EXPECT_EQ(beeps[0].frequency, 440u);
    EXPECT_EQ(beeps[0].duration, 200u);
    EXPECT_EQ(beeps[1].frequency, 32767u);
    EXPECT_EQ(beeps[1].duration, 0u);
}

}  // namespace
