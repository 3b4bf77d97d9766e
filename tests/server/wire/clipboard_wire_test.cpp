// The clipboard bridge against a real server: the desktop's control channel plays another
// Windows program on the clipboard, xclip and xprop the X side, and a raw client on the root
// counts the PropertyNotify events each exchange makes.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/temporary_directory.h"

namespace wire {
namespace {

using ovx::test::ControlLines;

constexpr std::uint32_t PropertyChangeMask = 1u << 22;
constexpr std::uint8_t PropertyNotifyCode = 28;

// Tests call Start with the settings they need, then act as a Windows program through Desk and as
// an X program through Tool or StoreCutBuffer. A test that starts its own server has a null
// watcher and must not call PropertyNotifies.
class ClipboardBridge : public WireTest {
protected:
    void Start(std::vector<std::pair<std::string, std::string>> configuration = {})
    {
        // A fatal assertion in a helper returns from that helper alone, so the failure has to be
        // passed on here, and again by each test that calls Start.
        ASSERT_NO_FATAL_FAILURE(StartServer(std::move(configuration)));
        SetupAnswer answer;
        watcher = Connected('l', &answer);
        ASSERT_FALSE(answer.screens.empty());
        root = answer.screens[0].root;
        Bytes select = watcher->Request(2, 4);  // ChangeWindowAttributes, event-mask
        watcher->Put32(select, 4, root);
        watcher->Put32(select, 8, 0x800);
        watcher->Put32(select, 12, PropertyChangeMask);
        ASSERT_TRUE(watcher->Write(select));
        // ChangeWindowAttributes has no reply. This round trip shows the server has handled it
        // before a test changes a property, and that counting starts from zero.
        ASSERT_EQ(PropertyNotifies(), 0);
    }

    // The PropertyNotify events the watcher has had, read up to the reply of a round trip.
    int PropertyNotifies()
    {
        // The server sends events already due to this client ahead of the reply, so the reply
        // marks where counting can stop. Events read here are used up: each call counts those
        // since the call before. A failed write or read gives -1, which no expected count matches.
        if (!watcher->Write(watcher->Request(43, 1)))  // GetInputFocus
            return -1;
        int count = 0;
        for (Bytes answer; watcher->ReadAnswer(&answer);) {
            if (answer[0] == 1)
                return count;
            // X sets the top bit of the code on events made by SendEvent; masking it off counts
            // both kinds. Errors, with code 0, are passed over.
            count += (answer[0] & 0x7F) == PropertyNotifyCode ? 1 : 0;
        }
        return -1;
    }

    std::string Tool(const std::string& line) { return RunClientTool(server->Display(), line).text; }
    // xclip storing these bytes into CUT_BUFFER0.
    void StoreCutBuffer(const std::string& bytes)
    {
        const std::string path = directory.File("input");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before xclip opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        (void)Tool("xclip -selection buffer-cut -i " + path);
    }
    std::vector<std::string> Desk(const std::string& command) { return ControlLines(*server, command); }

    TemporaryDirectory directory;
    std::unique_ptr<RawClient> watcher;
    std::uint32_t root = 0;
};

TEST_F(ClipboardBridge, TextCrossesBothWaysThroughCutBuffer0OnceEach)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Desk("clipboard set text 'a\\r\\nb'").empty());
    // The X side uses bare line feeds, so the carriage return is dropped on the way in and put
    // back on the way out, as the quoted reply below shows.
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "a\nb");
    EXPECT_EQ(PropertyNotifies(), 1);

    StoreCutBuffer("c\nd");
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"\"c\\r\\nd\""});
    // The X store, then the clipboard's change stored back once; nothing more follows.
    EXPECT_EQ(PropertyNotifies(), 2);
    EXPECT_EQ(PropertyNotifies(), 0);
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "c\nd");

    // Ctrl-Z ends the pasted text; the clipboard's text is read within its block.
    EXPECT_TRUE(Desk("clipboard set text 'e\\x1Af'").empty());
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "e");
}

TEST_F(ClipboardBridge, EachDirectionCanBeTurnedOff)
{
    ASSERT_NO_FATAL_FAILURE(Start({{"EnableAutoCopy", "0"}}));
    StoreCutBuffer("x");
    // The clipboard is still empty, so the error line shows that the X store did not reach it. The
    // second half shows that the other direction still works.
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"error no text on the clipboard"});
    EXPECT_TRUE(Desk("clipboard set text y").empty());
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "y");
}

TEST_F(ClipboardBridge, AutoPasteOffLeavesTheXSideAlone)
{
    ASSERT_NO_FATAL_FAILURE(Start({{"EnableAutoPaste", "0"}}));
    StoreCutBuffer("x");
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"\"x\""});
    // With automatic copying and pasting both on, the same store makes two events, the second
    // being the clipboard's text stored back.
    EXPECT_EQ(PropertyNotifies(), 1);  // no echo
    EXPECT_TRUE(Desk("clipboard set text y").empty());
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "x");
    // From Clipboard on demand.
    EXPECT_EQ(Desk("send class:PernockXserver 0x111 30009 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "y");
}

TEST_F(ClipboardBridge, SelectionModeChoosesTheBridgeProperty)
{
    ASSERT_NO_FATAL_FAILURE(Start({{"SelectionMode", "3"}}));
    EXPECT_TRUE(Desk("clipboard set text one").empty());
    EXPECT_EQ(Tool("xprop -root CUT_BUFFER1"), "CUT_BUFFER1(STRING) = \"one\"\n");
    // The wording tells a property that was never created from one that exists but is empty, which
    // xprop prints as a pair of quotes.
    EXPECT_EQ(Tool("xprop -root CUT_BUFFER0"), "CUT_BUFFER0:  not found.\n");
}

TEST_F(ClipboardBridge, SecondaryReachesTheClipboardAndPrimaryDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(Start({{"SelectionMode", "1"}}));
    (void)Tool("xprop -root -f PRIMARY 8s -set PRIMARY p");
    // PRIMARY has to be tried first, while the clipboard is empty; after the SECONDARY store there
    // would be text to find either way.
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"error no text on the clipboard"});
    (void)Tool("xprop -root -f SECONDARY 8s -set SECONDARY x");
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"\"x\""});
}

TEST_F(ClipboardBridge, TheEditCommandsCopyAndClearEachSide)
{
    // With automatic copying on, StoreCutBuffer would fill the clipboard by itself and the command
    // below would prove nothing.
    ASSERT_NO_FATAL_FAILURE(Start({{"EnableAutoCopy", "0"}}));
    // To Clipboard with no bridge property changes nothing.
    EXPECT_EQ(Desk("send class:PernockXserver 0x111 30007 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(Desk("clipboard").at(0), "formats=");
    StoreCutBuffer("l1\nl2");
    EXPECT_EQ(Desk("send class:PernockXserver 0x111 30007 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"\"l1\\r\\nl2\""});
    EXPECT_EQ(Desk("send class:PernockXserver 0x111 30013 0"), std::vector<std::string>{"0"});
    // Clearing the X side leaves the property in place with no bytes, instead of deleting it.
    EXPECT_EQ(Tool("xprop -root CUT_BUFFER0"), "CUT_BUFFER0(STRING) = \"\"\n");
    EXPECT_EQ(Desk("send class:PernockXserver 0x111 30014 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(Desk("clipboard get text"), std::vector<std::string>{"error no text on the clipboard"});
}

TEST_F(ClipboardBridge, TextsAboveTheCapAreNotMovedAndTheServerServesOn)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Desk("clipboard set text small").empty());
    const std::string large = directory.File("large");
    std::ofstream(large, std::ios::binary) << std::string((17u << 20), 'x');
    EXPECT_TRUE(Desk("clipboard set text-file " + large).empty());
    // The 17 MB text is on the Windows clipboard by now, but the cut buffer keeps the last text
    // that fitted.
    EXPECT_EQ(Tool("xclip -selection buffer-cut -o"), "small");

    // A bridge property appended past the cap: each store up to it reaches the clipboard, the
    // ones above it leave the clipboard with the last text that fitted.
    EXPECT_TRUE(Desk("clipboard set text kept").empty());
    EXPECT_EQ(PropertyNotifies(), 2);  // "small" and "kept"
    // A request's length field has 16 bits and counts 4-byte units. One chunk needs 6 + 204800 / 4
    // = 51206 units, which fits below 65535, so going past the cap takes many appends.
    constexpr std::uint32_t ChunkBytes = 200 * 1024;
    constexpr int Appends = 105;  // to 21 MB
    for (int i = 0; i < Appends; ++i) {
        Bytes append =
            watcher->Request(18, static_cast<std::uint16_t>(6 + ChunkBytes / 4), 2);  // ChangeProperty, Append
        watcher->Put32(append, 4, root);
        watcher->Put32(append, 8, 9);  // CUT_BUFFER0
        watcher->Put32(append, 12, 31);  // STRING
        append[16] = 8;
        watcher->Put32(append, 20, ChunkBytes);
        std::fill(append.begin() + 24, append.end(), 'y');
        ASSERT_TRUE(watcher->Write(append));
    }
    // The 4 bytes are "kept", which the appends extend. (16777216 - 4) / 204800 rounds down to 81,
    // so append 81 brings the property to 16588804 bytes and append 82 would pass the cap.
    constexpr int Moved = static_cast<int>(((16u << 20) - 4) / ChunkBytes);
    // For 81 moved and 24 unmoved appends this is 2 * 81 + 24 = 186 events. The store back writes
    // the same text, so the next append still extends the full length.
    EXPECT_EQ(PropertyNotifies(), 2 * Moved + (Appends - Moved));  // moved ones come back once
    const std::string copy = directory.File("copy");
    EXPECT_EQ(Desk("clipboard get text-file " + copy),
              std::vector<std::string>{std::to_string(4 + Moved * ChunkBytes)});
    EXPECT_NE(TraceText().find("PutTextOnClipboard: text of"), std::string::npos);
}

TEST_F(ClipboardBridge, CheckConfigurationComparesTheClipboardText)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto check = [&] { return Desk("send class:PernockXserver 0x111 1482 0"); };
    EXPECT_EQ(check(), std::vector<std::string>{"0"});  // no text
    EXPECT_TRUE(Desk("clipboard set text XSERVER").empty());
    EXPECT_EQ(check(), std::vector<std::string>{"1"});
    EXPECT_TRUE(Desk("clipboard set text lab").empty());
    EXPECT_EQ(check(), std::vector<std::string>{"0"});
    // The text fills 65536 bytes with no terminator among them; the comparison has to end and
    // answer 0.
    const std::string unterminated = directory.File("unterminated");
    std::ofstream(unterminated, std::ios::binary) << std::string(65536, 'x');
    EXPECT_TRUE(Desk("clipboard set text-file " + unterminated).empty());
    EXPECT_EQ(check(), std::vector<std::string>{"0"});
}

TEST_F(ClipboardBridge, CheckConfigurationKnowsANamedConfigurationInUse)
{
    ServerProcessOptions options;
    options.configurationCopies = {"lab"};
    options.arguments = {"-Hestara", "lab"};
    // This replaces the fixture's server directly, because the named configuration and its
    // arguments have to be in the options before the process starts.
    server = std::make_unique<ServerProcess>(options);
    ASSERT_TRUE(server->Start()) << server->Failure();
    const auto check = [&] { return Desk("send class:PernockXserver 0x111 1482 0"); };
    const struct {
        const char* text;
        const char* answer;
    } cases[] = {{"lab", "1"}, {"LAB", "1"}, {"xserver", "0"}, {"", "0"}, {"lab2", "0"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(Desk(std::string("clipboard set text '") + c.text + "'").empty());
        EXPECT_EQ(check(), std::vector<std::string>{c.answer}) << c.text;
    }
    // The trace keeps the clipboard's own spelling, although the comparison ignored case.
    EXPECT_NE(TraceText().find("  local config = lab, clipboard config = LAB"), std::string::npos);
}

}  // namespace
}  // namespace wire
