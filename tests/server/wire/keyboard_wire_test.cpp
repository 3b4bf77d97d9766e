// The desktop's keyboard as xev sees it (its window under the pointer, the focus PointerRoot):
// key codes of the built-in map, AltGr, the lock keys and their lights, keys outside the map,
// pass keys, locks toggled while another application is active, a keymap file's dead keys,
// and xmodmap's view of the map in force.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/server/wire/desktop_input_fixture.h"
#include "tests/server/wire/xev_records.h"
#include "tests/shell/event/keymap_writer.h"
#include "tests/support/background_client.h"

namespace wire {
namespace {

using ovx::test::BackgroundClient;

// Runs xev against the test server and turns its printed key events into lines that can be
// compared. Tests start it with StartWithXev, play keys through Deskctl and collect the result
// with KeysUntilEscape.
class XevKeys : public DesktopInputTest {
protected:
    // The ASSERT macros only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void StartWithXev(ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24"),
                      const std::string& geometry = "200x200+20+20")
    {
        ASSERT_NO_FATAL_FAILURE(StartTestServer(std::move(options)));
        // xev's output does not go to a terminal, where stdio would hold it back in blocks; stdbuf
        // -oL makes it come line by line, so polling sees events soon after they happen.
        xev_ = std::make_unique<BackgroundClient>(server->Display(), "stdbuf -oL xev -geometry " + geometry);
        ASSERT_TRUE(xev_->Started());
        // The Expose event tells that the window is on the screen; keys sent earlier could miss
        // it.
        const auto mapped = [&] { return xev_->Output().find("Expose event") != std::string::npos; };
        // At most 500 waits of 10 ms, about five seconds.
        for (int tries = 0; tries < 500 && !mapped(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(mapped()) << xev_->Output();
        // With the default geometry the window covers 20 to 220 both ways, so 60,60 is inside it.
        // Under PointerRoot focus the keys go to the window below the pointer.
        MoveMouse(60, 60);
    }

    // Each key event xev printed as "KeyPress state 0x0, keycode 37 (keysym 0x61, a)", up to
    // the release of Escape, which the test taps last.
    std::vector<std::string> KeysUntilEscape()
    {
        (void)Deskctl("key tap Esc");
        // Captures from the state to the closing parenthesis of the keysym and so leaves out
        // fields that vary between runs.
        const std::regex keyLine("(state 0x[0-9a-f]+, keycode [0-9]+ \\(keysym 0x[0-9a-f]+, [^)]*\\))");
        std::vector<std::string> keys;
        for (int tries = 0; tries < 500; ++tries) {
            // Every pass parses the whole output again, so the lines of the previous pass must go
            // or they would appear twice.
            keys.clear();
            bool ended = false;
            for (const XevRecord& record : Only(XevRecords(xev_->Output()), {"KeyPress", "KeyRelease"})) {
                std::smatch match;
                // Records without the complete key text, such as one still being printed, are
                // skipped and picked up on a later pass.
                if (!std::regex_search(record.text, match, keyLine))
                    continue;
                // Key code 8 is Escape, the end marker. The space after the 8 keeps codes such as
                // 80 from matching. Its press and release are both left out of the result, and
                // only the release ends the wait.
                if (match[1].str().find("keycode 8 ") != std::string::npos) {
                    ended = ended || record.name == "KeyRelease";
                    continue;
                }
                keys.push_back(record.name + " " + match[1].str());
            }
            if (ended)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After a time-out this returns what has been seen so far, and the caller's comparison
        // then shows the difference.
        return keys;
    }

    // A member of the derived fixture, so it is destroyed before the members of the base class.
    std::unique_ptr<BackgroundClient> xev_;
};

// Joins the lines into one text, so that a failed comparison prints as a line by line difference.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST_F(XevKeys, TheBuiltInMapGivesTheKeyCodesAndLocksOfThePCKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(StartWithXev());
    (void)Deskctl("key tap A");
    (void)Deskctl("key down LShift");
    (void)Deskctl("key tap A");
    (void)Deskctl("key up LShift");
    (void)Deskctl("altgr tap");
    (void)Deskctl("key tap Caps");
    (void)Deskctl("idle");
    // Read between the two Caps Lock taps, after the desktop has gone idle, to catch the lock
    // while it is on.
    const std::string capsOn = Deskctl("locks");
    (void)Deskctl("key tap A");
    (void)Deskctl("key tap Caps");
    (void)Deskctl("idle");
    const std::string capsOff = Deskctl("locks");
    (void)Deskctl("key tap Scroll");
    (void)Deskctl("key tap LWin");
    const std::vector<std::string> keys = KeysUntilEscape();
    // The state is the one just before the event: the press of Shift shows 0x0 and its release
    // 0x1. In the same way Meta_R is released with 0x8, its own Mod1 bit.
    const std::vector<std::string> expected = {
        "KeyPress state 0x0, keycode 37 (keysym 0x61, a)",
        "KeyRelease state 0x0, keycode 37 (keysym 0x61, a)",
        "KeyPress state 0x0, keycode 49 (keysym 0xffe1, Shift_L)",
        "KeyPress state 0x1, keycode 37 (keysym 0x41, A)",
        "KeyRelease state 0x1, keycode 37 (keysym 0x41, A)",
        "KeyRelease state 0x1, keycode 49 (keysym 0xffe1, Shift_L)",
        // AltGr: its Control half goes only to Windows.
        "KeyPress state 0x0, keycode 191 (keysym 0xffe8, Meta_R)",
        "KeyRelease state 0x8, keycode 191 (keysym 0xffe8, Meta_R)",
        // Caps Lock: its press at the first tap, its release at the second.
        "KeyPress state 0x0, keycode 65 (keysym 0xffe5, Caps_Lock)",
        "KeyPress state 0x2, keycode 37 (keysym 0x41, A)",
        "KeyRelease state 0x2, keycode 37 (keysym 0x41, A)",
        "KeyRelease state 0x2, keycode 65 (keysym 0xffe5, Caps_Lock)",
        // Scroll Lock has no keysym here: an ordinary key. The Windows keys lie outside the map.
        "KeyPress state 0x0, keycode 77 (keysym 0x0, NoSymbol)",
        "KeyRelease state 0x0, keycode 77 (keysym 0x0, NoSymbol)",
    };
    EXPECT_EQ(Lines(keys), Lines(expected)) << xev_->Output();
    EXPECT_NE(capsOn.find("caps=1"), std::string::npos) << capsOn;
    EXPECT_NE(capsOff.find("caps=0"), std::string::npos) << capsOff;
    (void)Deskctl("idle");
    const std::string scroll = Deskctl("locks");
    // Scroll Lock was tapped once, an odd number of times, yet its lock must read as off, since
    // the map treats it as an ordinary key.
    EXPECT_NE(scroll.find("scroll=0"), std::string::npos) << scroll;
}

// The server program itself, whose X pointer does not follow the desktop's mouse yet: xev's
// window covers the whole screen, so the keys reach it wherever the pointer is.
TEST_F(XevKeys, TheServerProgramTakesKeysFromTheDesktop)
{
    // Default server options instead of those of the test server, and a window larger than the
    // screen, so the result does not depend on where the X pointer is.
    ASSERT_NO_FATAL_FAILURE(StartWithXev(ovx::test::ServerProcessOptions{}, "4000x4000+0+0"));
    (void)Deskctl("key tap A");
    (void)Deskctl("key down LShift");
    (void)Deskctl("key tap A");
    (void)Deskctl("key up LShift");
    const std::vector<std::string> keys = KeysUntilEscape();
    // The same six events that open the built-in map test, now from the server program.
    const std::vector<std::string> expected = {
        "KeyPress state 0x0, keycode 37 (keysym 0x61, a)",
        "KeyRelease state 0x0, keycode 37 (keysym 0x61, a)",
        "KeyPress state 0x0, keycode 49 (keysym 0xffe1, Shift_L)",
        "KeyPress state 0x1, keycode 37 (keysym 0x41, A)",
        "KeyRelease state 0x1, keycode 37 (keysym 0x41, A)",
        "KeyRelease state 0x1, keycode 49 (keysym 0xffe1, Shift_L)",
    };
    EXPECT_EQ(Lines(keys), Lines(expected)) << xev_->Output();
}

TEST_F(XevKeys, NumLockIsMod2WhenTheConfigurationSaysSo)
{
    ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24");
    // Makes Num Lock behave as a lock that X sees as a modifier, with the press at the first tap
    // and the release at the second.
    options.configuration = {{"NumLockIsModifier", "1"}};
    ASSERT_NO_FATAL_FAILURE(StartWithXev(std::move(options)));
    (void)Deskctl("key tap NumLock");
    (void)Deskctl("idle");
    const std::string numOn = Deskctl("locks");
    (void)Deskctl("key tap A");
    (void)Deskctl("key tap NumLock");
    const std::vector<std::string> keys = KeysUntilEscape();
    // State 0x10 is Mod2. It is set for the letter between the taps and still set when the second
    // tap releases the key.
    const std::vector<std::string> expected = {
        "KeyPress state 0x0, keycode 204 (keysym 0xff7f, Num_Lock)",
        "KeyPress state 0x10, keycode 37 (keysym 0x61, a)",
        "KeyRelease state 0x10, keycode 37 (keysym 0x61, a)",
        "KeyRelease state 0x10, keycode 204 (keysym 0xff7f, Num_Lock)",
    };
    EXPECT_EQ(Lines(keys), Lines(expected)) << xev_->Output();
    EXPECT_NE(numOn.find("num=1"), std::string::npos) << numOn;
    const std::string modifiers = RunClientTool(server->Display(), "xmodmap -pm").text;
    // 0xcc is key code 204, the one in the events above.
    EXPECT_NE(modifiers.find("Num_Lock (0xcc)"), std::string::npos) << modifiers;
}

TEST_F(XevKeys, ACapsLockTurnedOnInAnotherApplicationIsSeenOnceTheServerIsActiveAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartWithXev());
    // Stands for another application's window. The click at 950,750 falls inside it and well away
    // from xev, so Caps Lock is tapped while the server is inactive.
    const std::string added = Deskctl("foreign add rect=900,700,1000,800");
    ASSERT_EQ(added.find("error"), std::string::npos) << added;
    (void)Deskctl("mouse move 950 750");
    (void)Deskctl("mouse click left");
    (void)Deskctl("key tap Caps");
    (void)Deskctl("idle");
    // Back over xev's window; the click that follows makes the server active again.
    MoveMouse(60, 60);
    (void)Deskctl("mouse click left");
    (void)Deskctl("key tap A");
    const std::vector<std::string> keys = KeysUntilEscape();
    // Guards the access to keys[0] below.
    ASSERT_FALSE(keys.empty()) << xev_->Output();
    // The first key event is the letter itself, already with Lock (0x2) and the capital keysym.
    // The lock state has been taken over without xev seeing a Caps_Lock press first.
    EXPECT_EQ(keys[0], "KeyPress state 0x2, keycode 37 (keysym 0x41, A)") << Lines(keys);
}

// The built-in map as the list of the US PC layout has it; every other key code up to 218
// has no keysym.
TEST_F(XevKeys, XmodmapShowsTheBuiltInMapAndItsModifiers)
{
    ASSERT_NO_FATAL_FAILURE(StartTestServer());
    // Keys that give the same keysym in all four columns, and below those that list it twice.
    const auto all = [](const std::string& name) { return name + " " + name + " " + name + " " + name; };
    const auto twice = [](const std::string& name) { return name + " " + name; };
    // Expected keysyms by key code. Letters, F1 to F10 and the second keypad block follow in
    // loops, because their codes are consecutive.
    std::map<int, std::string> rows = {
        {8, all("Escape")},
        {9, "1 exclam"},
        {10, "2 at"},
        {11, "3 numbersign"},
        {12, "4 dollar"},
        {13, "5 percent"},
        {14, "6 asciicircum"},
        {15, "7 ampersand"},
        {16, "8 asterisk"},
        {17, "9 parenleft"},
        {18, "0 parenright"},
        {19, "minus underscore"},
        {20, "equal plus"},
        {21, "BackSpace Delete"},
        {22, "Tab KP_Tab"},
        {33, "bracketleft braceleft"},
        {34, "bracketright braceright"},
        {35, "Return"},
        {36, all("Control_L")},
        {46, "semicolon colon"},
        {47, "apostrophe quotedbl"},
        {48, "grave asciitilde"},
        {49, all("Shift_L")},
        {50, "backslash bar"},
        {58, "comma less"},
        {59, "period greater"},
        {60, "slash question"},
        {61, all("Shift_R")},
        {62, twice("KP_Multiply")},
        {63, all("Meta_L")},
        {64, twice("space")},
        {65, all("Caps_Lock")},
        {76, twice("Pause")},
        {78, "Home KP_7"},
        {79, "Up KP_8"},
        {80, "Prior KP_9"},
        {81, twice("KP_Subtract")},
        {82, "Left KP_4"},
        {83, "KP_Space KP_5"},
        {84, "Right KP_6"},
        {85, twice("KP_Add")},
        {86, "End KP_1"},
        {87, "Down KP_2"},
        {88, "Next KP_3"},
        {89, "Insert KP_0"},
        {90, "Delete KP_Decimal"},
        {94, twice("F11")},
        {95, twice("F12")},
        {163, all("KP_Enter")},
        {164, all("Control_R")},
        {188, twice("KP_Divide")},
        {191, all("Meta_R")},
        {204, all("Num_Lock")},
        {206, all("Home")},
        {207, all("Up")},
        {208, all("Prior")},
        {210, all("Left")},
        {212, all("Right")},
        {214, all("End")},
        {215, all("Down")},
        {216, all("Next")},
        {217, all("Insert")},
        {218, all("Delete")},
    };
    const std::string letters[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // Key codes of q, a and z, the first letter of each row. The code is first plus position: b is
    // the fifth letter of the bottom row, so 51 + 4 = 55.
    const int firsts[] = {23, 37, 51};
    for (int row = 0; row < 3; ++row) {
        for (std::size_t i = 0; i < letters[row].size(); ++i) {
            const char lower = letters[row][i];
            rows[firsts[row] + static_cast<int>(i)] =
                std::string(1, lower) + " " + static_cast<char>(lower - 'a' + 'A');
        }
    }
    // F1 is 66 and F10 is 75. F11 and F12 do not continue the run and stand in the table at 94 and
    // 95.
    for (int f = 1; f <= 10; ++f)
        rows[65 + f] = twice("F" + std::to_string(f));
    const char* keypad[] = {"KP_7",   "KP_8", "KP_9", "KP_Divide", "KP_4", "KP_5",      "KP_6",
                            "KP_Add", "KP_1", "KP_2", "KP_3",      "KP_0", "KP_Decimal"};
    // Fills key codes 110 to 122.
    for (int i = 0; i < 13; ++i)
        rows[110 + i] = twice(keypad[i]);
    std::string expected;
    // Builds the complete listing, including the codes without keysyms, so an extra entry in the
    // server's map fails the test just as a missing one does.
    for (int key = 8; key <= 218; ++key) {
        char head[32];
        std::snprintf(head, sizeof head, "keycode %3d =", key);
        // The count check keeps operator[] from adding empty rows and leaves no space after the
        // equals sign of an unmapped key, as xmodmap prints it.
        expected += head + (rows.count(key) != 0 ? " " + rows[key] : std::string()) + "\n";
    }
    EXPECT_EQ(RunClientTool(server->Display(), "xmodmap -pke").text, expected);
    const std::string modifiers = RunClientTool(server->Display(), "xmodmap -pm").text;
    // The codes are in hex: 0x31 and 0x3d are 49 and 61, the two Shift keys of the table above.
    for (const char* row :
         {"shift       Shift_L (0x31),  Shift_R (0x3d)", "lock        Caps_Lock (0x41)",
          "control     Control_L (0x24),  Control_R (0xa4)", "mod1        Meta_L (0x3f),  Meta_R (0xbf)"})
        EXPECT_NE(modifiers.find(row), std::string::npos) << row << "\n" << modifiers;
}

// Adds nothing to the fixture; it groups the tests of keys that are left to Windows under a name
// of their own.
class PassKeys : public XevKeys {};

TEST_F(PassKeys, AltF4GoesToWindowsAndClosesTheServer)
{
    ASSERT_NO_FATAL_FAILURE(StartWithXev());
    (void)Deskctl("key down Alt");
    (void)Deskctl("key tap F4");
    (void)Deskctl("key up Alt");
    bool ended = false;
    // The server ends on its own some time after the keys, so its state is polled for about five
    // seconds.
    for (int tries = 0; tries < 500 && !ended; ++tries) {
        ended = !server->Running();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    // 69 is F4 and 63 is Alt. Neither may reach xev, not even the Alt press that came before it
    // was known which key would follow.
    EXPECT_EQ(xev_->Output().find("keycode 69 "), std::string::npos) << xev_->Output();
    EXPECT_EQ(xev_->Output().find("keycode 63 "), std::string::npos) << xev_->Output();
}

TEST_F(PassKeys, WithTheCloseWarningAnsweredNoTheServerStaysAndTakesKeys)
{
    ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24");
    options.configuration = {{"EnableCloseWarning", "1"}};
    // Supplies the answer to the warning box, so that no user is needed.
    options.environment.push_back({"XSERVER_MESSAGEBOX_ANSWERS", "no"});
    ASSERT_NO_FATAL_FAILURE(StartWithXev(std::move(options)));
    (void)Deskctl("key down Alt");
    (void)Deskctl("key tap F4");
    (void)Deskctl("key up Alt");
    (void)Deskctl("key tap A");
    // The letter arrives with state 0x0, which shows that the Alt+F4 before it left no Mod1 behind
    // in X.
    const std::vector<std::string> keys = KeysUntilEscape();
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(Lines(keys), Lines({"KeyPress state 0x0, keycode 37 (keysym 0x61, a)",
                                  "KeyRelease state 0x0, keycode 37 (keysym 0x61, a)"}))
        << xev_->Output();
    // Proves that the warning was really shown, rather than the key combination being ignored.
    EXPECT_NE(Deskctl("boxes").find("Exit now?"), std::string::npos);
}

TEST_F(PassKeys, WithoutPassKeysAltIsAnXKey)
{
    ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24");
    // With no pass keys configured, Alt has nothing to be held back for and is delivered like
    // other keys, setting Mod1 (0x8) for its own release.
    options.configuration = {{"PassKeyCount", "0"}};
    ASSERT_NO_FATAL_FAILURE(StartWithXev(std::move(options)));
    (void)Deskctl("key tap Alt");
    const std::vector<std::string> keys = KeysUntilEscape();
    EXPECT_EQ(Lines(keys), Lines({"KeyPress state 0x0, keycode 63 (keysym 0xffe7, Meta_L)",
                                  "KeyRelease state 0x8, keycode 63 (keysym 0xffe7, Meta_L)"}))
        << xev_->Output();
}

// A keymap file of key codes 8 to 255 where grave (48) is a dead key: with a (37) it gives
// 220, agrave. It has no Num_Lock.
class KeymapFileKeys : public XevKeys {
protected:
    // Unlisted codes between 8 and 255 have no keysym. That leaves Num Lock (204) unmapped, and
    // with no Caps_Lock the computed Lock modifier is empty; tests below depend on both.
    static keymap_test::KeymapWriter DeadGraveFile()
    {
        keymap_test::KeymapWriter file;
        file.Map(8, 255, 2,
                 {{8, 0xff1b}, {37, 'a'}, {48, '`'}, {49, 0xffe1}, {55, 'b'}, {56, 'n'}, {64, ' '}, {220, 0xe0}})
            .Texts()
            .Compose(48 * 4, 37, 220);
        return file;
    }

    // Writes the keymap to a fresh directory before the server starts, since the server is told
    // its path through the configuration.
    void StartWithFile(std::vector<std::pair<std::string, std::string>> environment = {},
                       const keymap_test::KeymapWriter& file = DeadGraveFile())
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/keymap-wire-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/layout.kmp";
        ASSERT_TRUE(file.WriteTo(path_));
        ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24");
        options.configuration = {{"KeymapFileName", path_}};
        // The list was passed by value, so its strings can be moved out.
        for (auto& variable : environment)
            options.environment.push_back(std::move(variable));
        ASSERT_NO_FATAL_FAILURE(StartWithXev(std::move(options)));
    }
    void TearDown() override
    {
        // The file goes first, because rmdir removes only an empty directory.
        std::remove(path_.c_str());
        rmdir(directory_.c_str());
    }
    std::string directory_;
    std::string path_;
};

class DeadKeysWire : public KeymapFileKeys {
protected:
    // Each test of this suite begins with the server and xev running on the default file; a fatal
    // failure here keeps the test body from running.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartWithFile()); }
};

TEST_F(DeadKeysWire, AComposedKeyASpaceAndAnUnrelatedKeyAfterTheDeadKey)
{
    (void)Deskctl("key tap Grave");
    (void)Deskctl("key tap A");
    (void)Deskctl("key tap Grave");
    (void)Deskctl("key tap Space");
    (void)Deskctl("key tap Grave");
    (void)Deskctl("key tap B");
    const std::vector<std::string> keys = KeysUntilEscape();
    // Grave then a gives only key 220, for the press and the release of a alike. Grave then space
    // gives the accent key itself. Grave then b, for which the file has no composition, gives the
    // accent and then b, of which only the press is expected.
    const std::vector<std::string> expected = {
        "KeyPress state 0x0, keycode 220 (keysym 0xe0, agrave)",
        "KeyRelease state 0x0, keycode 220 (keysym 0xe0, agrave)",
        "KeyPress state 0x0, keycode 48 (keysym 0x60, grave)",
        "KeyRelease state 0x0, keycode 48 (keysym 0x60, grave)",
        "KeyPress state 0x0, keycode 48 (keysym 0x60, grave)",
        "KeyRelease state 0x0, keycode 48 (keysym 0x60, grave)",
        "KeyPress state 0x0, keycode 55 (keysym 0x62, b)",
    };
    EXPECT_EQ(Lines(keys), Lines(expected)) << xev_->Output();
}

TEST_F(DeadKeysWire, XmodmapShowsTheFilesMapAndItsComputedModifiers)
{
    const std::string keys = RunClientTool(server->Display(), "xmodmap -pke").text;
    // The file has two columns, but the second is empty for this key, so a single keysym is
    // listed.
    EXPECT_NE(keys.find("keycode  48 = grave\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("keycode 220 = agrave\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("keycode 255 =\n"), std::string::npos) << keys;
    const std::string modifiers = RunClientTool(server->Display(), "xmodmap -pm").text;
    // The modifiers come from the keysyms: Shift_L at 49 (0x31) makes the shift row. The file has
    // no Caps_Lock, so lock is only its name padded to ten columns.
    EXPECT_NE(modifiers.find("shift       Shift_L (0x31)\n"), std::string::npos) << modifiers;
    EXPECT_NE(modifiers.find("lock      \n"), std::string::npos) << modifiers;
}

}  // namespace
}  // namespace wire

namespace wire {
namespace {

// As Windows 95 a Num Lock the map does not treat as a lock is dropped within 200 ms of the
// focus (the clock stands still until advanced), and later given to X as an ordinary key.
TEST_F(KeymapFileKeys, AsWindows95ANumLockJustAfterTheFocusIsDropped)
{
    // The manual clock makes the 200 ms window exact: the first tap falls at 0 ms after the focus,
    // and the second comes after an advance of 300 ms.
    ASSERT_NO_FATAL_FAILURE(StartWithFile({{"XSERVER_PLATFORM", "95"}, {"XSERVER_CLOCK", "manual"}}));
    (void)Deskctl("key tap NumLock");
    (void)Deskctl("idle");
    (void)Deskctl("clock advance 300");
    (void)Deskctl("key tap NumLock");
    const std::vector<std::string> keys = KeysUntilEscape();
    // Only the second tap appears. Key 204 has no keysym in this file, hence NoSymbol.
    EXPECT_EQ(Lines(keys), Lines({"KeyPress state 0x0, keycode 204 (keysym 0x0, NoSymbol)",
                                  "KeyRelease state 0x0, keycode 204 (keysym 0x0, NoSymbol)"}))
        << xev_->Output();
}

TEST_F(KeymapFileKeys, XmodmapShowsTheFilesOwnModifierMap)
{
    keymap_test::KeymapWriter file;
    // The first key code is written as -8 here, and a table of 256 bytes follows the map, one
    // modifier byte per key code.
    file.Map(-8, 100, 2, {{8, 0xff1b}, {49, 0xffe1}, {50, 'x'}, {65, 0xffe5}}).Fill(256, 0);
    // The table is the last thing written at this point, so it starts 256 bytes before the end.
    // This has to be taken before the next Fill moves the end.
    const std::size_t modifiers = file.bytes.size() - 256;
    // Bits run from Shift (0x01) and Lock (0x02) up to Mod5 (0x80), so 0x40 is Mod4.
    file.bytes[modifiers + 50] = 0x40;  // Mod4: x
    file.bytes[modifiers + 65] = 0x01;  // Shift: Caps_Lock
    file.Fill(32, 0).Texts();
    ASSERT_NO_FATAL_FAILURE(StartWithFile({}, file));
    const std::string map = RunClientTool(server->Display(), "xmodmap -pm").text;
    // The file's table wins over the keysyms: Caps_Lock counts as Shift because its byte says so,
    // and Shift_L, whose byte is 0, is missing from the row.
    EXPECT_NE(map.find("shift       Caps_Lock (0x41)\n"), std::string::npos) << map;
    EXPECT_NE(map.find("mod4        x (0x32)\n"), std::string::npos) << map;
    // Lock stays empty although the map has a Caps_Lock key, which it would not if the modifiers
    // were computed from the keysyms.
    EXPECT_NE(map.find("lock      \n"), std::string::npos) << map;
}

}  // namespace
}  // namespace wire
