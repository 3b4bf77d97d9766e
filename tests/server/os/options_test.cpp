// The server options: each one's setting, the values refused, and option files spliced into
// the command line.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "render/screen/visuals.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/options.h"
#include "server/os/server_settings.h"
#include "server/server_main.h"
#include "tests/server/trace_capture.h"
#include "tests/support/temporary_directory.h"
#include "windowing/font_path.h"
#include "windowing/input_device.h"
#include "windowing/window.h"

namespace {

// An argument vector that lives as long as the test.
class Arguments {
public:
    // The pointers are taken only after the program's name is inserted, because the insertion
    // moves the strings. They point into this object's own texts, so a copy would still point into
    // the object it was copied from.
    explicit Arguments(std::vector<std::string> words) : texts_(std::move(words))
    {
        texts_.insert(texts_.begin(), "xserver");
        for (std::string& text : texts_)
            pointers_.push_back(text.data());
        // The vector ends with a null pointer as a process's argument vector does; Count leaves it
        // out.
        pointers_.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(texts_.size()); }
    char** Vector() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// The settings may point into the arguments, which stay as a process's do.
void Parse(std::vector<std::string> words)
{
    // A deque does not move its elements when one is added at the end, and nothing is taken out,
    // so pointers into earlier arguments stay valid through all the tests.
    static std::deque<Arguments> kept;
    Arguments& arguments = kept.emplace_back(std::move(words));
    ParseServerOptions(arguments.Count(), arguments.Vector());
}

// The words ExpandConfigOptions leaves, the program's name taken off.
std::vector<std::string> Expanded(std::vector<std::string> words)
{
    Arguments arguments(std::move(words));
    int count = arguments.Count();
    char** vector = arguments.Vector();
    // Both variables are replaced by the expanded count and vector. The words are copied into
    // strings before the arguments go out of scope.
    ExpandConfigOptions(&count, &vector);
    EXPECT_EQ(vector[count], nullptr);
    return std::vector<std::string>(vector + 1, vector + count);
}

// Each row is parsed in this process and its condition then reads the global settings. Nothing is
// reset between rows, so a setting made by one row is still there in the next, and a row that
// tests switching something off first switches it on, as "c 40 -c" does.
TEST(ServerOptions, EachOptionSetsItsDefault)
{
    // Screen saver times are given in minutes and kept in milliseconds, so 5 becomes 300000; the
    // connection timeout is given in seconds, so 30 becomes 30000. In the row with "-kb" the first
    // "-t" is not read as the threshold option, or the word after it would be refused as its
    // number. In the last row "-I" ends the parsing: the words after it, which would otherwise be
    // fatal, are passed over and the threshold stays 6.
    const struct {
        std::vector<std::string> words;
        std::function<bool()> holds;
    } cases[] = {
        {{"-a", "7"}, [] { return DefaultPointerControl.num == 7; }},
        {{"-t", "9"}, [] { return DefaultPointerControl.threshold == 9; }},
        {{"c", "40"}, [] { return DefaultKeyboardControl.click == 40; }},
        {{"c", "100"}, [] { return DefaultKeyboardControl.click == 100; }},
        {{"c", "40", "-c"}, [] { return DefaultKeyboardControl.click == 0; }},
        {{"-f", "70"}, [] { return DefaultKeyboardControl.bell == 70; }},
        {{"-cc", "5"}, [] { return DefaultColorVisualClass == 5; }},
        {{"-core"}, [] { return CoreDumpOnFatal; }},
        {{"-dpi", "96"}, [] { return monitorResolution == 96; }},
        {{"-deferglyphs", "all"}, [] { return GlyphCachingModeDefault == 2; }},
        {{"-deferglyphs", "16"}, [] { return GlyphCachingModeDefault == 1; }},
        {{"-fc", "mycursor"}, [] { return std::string(CursorFontName) == "mycursor"; }},
        {{"-fn", "9x15"}, [] { return std::string(DefaultFontName) == "9x15"; }},
        {{"-logo"}, [] { return SaverLogoEnabled; }},
        {{"nologo"}, [] { return !SaverLogoEnabled; }},
        {{"-p", "3"}, [] { return defaultScreenSaverInterval == 180000; }},
        {{"-s", "5"}, [] { return defaultScreenSaverTime == 300000; }},
        {{"-s", "35791"}, [] { return defaultScreenSaverTime == 35791 * 60000; }},
        {{"-s", "0"}, [] { return defaultScreenSaverTime == 0; }},
        {{"-pn"}, [] { return PartialNetworkAllowed; }},
        {{"-r"}, [] { return DefaultKeyboardControl.autoRepeat == 0; }},
        {{"-r", "r"}, [] { return DefaultKeyboardControl.autoRepeat == 1; }},
        {{"-to", "30"}, [] { return ConnectionSetupTimeout == 30000; }},
        {{"-to", "2147483"}, [] { return ConnectionSetupTimeout == 2147483000u; }},
        {{"-tst"}, [] { return XTestDisabled; }},
        {{"-v"}, [] { return defaultScreenSaverBlanking == 0; }},
        {{"-v", "v"}, [] { return defaultScreenSaverBlanking == 1; }},
        {{"-wm"}, [] { return NewWindowBackingStore == 1; }},
        {{"-kb", "-x", "-t", "-t", "4"}, [] { return DefaultPointerControl.threshold == 4; }},
        {{"ttyS0"}, [] { return ttyName != nullptr && std::string(ttyName) == "ttyS0"; }},
        {{"-t", "6", "-I", "-bogus", ":1", "-t", "8"}, [] { return DefaultPointerControl.threshold == 6; }},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += word + " ";
        SCOPED_TRACE(line);
        Parse(c.words);
        EXPECT_TRUE(c.holds());
    }
}

TEST(ServerOptions, MissingValueOnlyPrintsTheUsage)
{
    TraceCapture trace("general");
    // A value set by hand beforehand shows that an option without its value leaves the setting
    // alone.
    defaultScreenSaverTime = 600000;
    Parse({"-s"});
    EXPECT_EQ(defaultScreenSaverTime, 600000);
    // An unknown word for this option does not end the process either. The text is read after both
    // calls, so it does not tell which of them printed the usage.
    Parse({"-deferglyphs", "some"});
    const std::string text = trace.Text();
    EXPECT_NE(text.find("use: X [:<display>] [option]\n"), std::string::npos);
    EXPECT_NE(text.find("-displayID display-id  manufacturer display ID for request\n"), std::string::npos);
}

TEST(ServerOptionsDeathTest, RefusedOptionsAndValuesEndWithStatusOne)
{
    // The upper limits come from keeping milliseconds in a signed 32-bit range: 35791 minutes are
    // 2147460000 and fit, 35792 are 2147520000 and do not. For the timeout, 2147483 seconds still
    // fit and 2147484 do not. Numbers must be plain digits, so a sign, a leading blank, trailing
    // letters or an empty word is refused. Other rows go just past a limit, such as 101 for the
    // key click, where 100 is accepted above.
    const std::vector<std::vector<std::string>> refused = {
        {"-bogus"},         {":1"},          {"-ac"},         {"-auth", "x"},
        {"-query", "host"}, {"-to", "abc"},  {"-to", "0"},    {"-to", "2147484"},
        {"-to", "-5"},      {"c", "101"},    {"-f", "x"},     {"-cc", "6"},
        {"-a", "-1"},       {"-a", "+5"},    {"-a", "5x"},    {"-a", ""},
        {"-a", " 5"},       {"-t", "32768"}, {"-s", "35792"}, {"-p", "99999999999999999999"},
    };
    for (const auto& words : refused) {
        SCOPED_TRACE(words[0] + (words.size() > 1 ? " " + words[1] : ""));
        // Parsing happens in the child, so a refused row leaves the settings of this process as
        // they were.
        EXPECT_EXIT(Parse(words), ::testing::ExitedWithCode(1), "");
    }
    // Asking for help also ends the process, but with status 0.
    EXPECT_EXIT(Parse({"-help"}), ::testing::ExitedWithCode(0), "");
}

// Writes option files into a temporary directory of the test's own. Write answers the full path,
// ready to be put after "-config" on a command line or inside another file.
class OptionFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        directory_.Write(name, text);
        return directory_.File(name);
    }
    TemporaryDirectory directory_;
};

TEST_F(OptionFiles, WordsTakeThePlaceOfTheOption)
{
    // A # opens a comment only at the start of a word, and the comment runs to the end of its
    // line. In "30#not a comment" it stands inside a word, so the whole rest is kept as three
    // words.
    const std::string plain = Write("plain", "-s 5\n# -bogus words of a comment\n\t-to   30#not a comment\n");
    EXPECT_EQ(Expanded({"-a", "3", "-config", plain, "-v"}),
              (std::vector<std::string>{"-a", "3", "-s", "5", "-to", "30#not", "a", "comment", "-v"}));

    const std::string inner = Write("inner", "-t 2");
    // The inner file's words land where its "-config" stood, between the outer file's "-s 5" and
    // "-v"; the command line goes on after them with "-r".
    const std::string outer = Write("outer", "-s 5 -config " + inner + " -v\n");
    EXPECT_EQ(Expanded({"-config", outer, "-r"}), (std::vector<std::string>{"-s", "5", "-t", "2", "-v", "-r"}));

    const std::string empty = Write("empty", "  \n# nothing\n");
    // A file without words leaves nothing behind. The last "-config" has no file name after it and
    // is kept as an ordinary word.
    EXPECT_EQ(Expanded({"-c", "-config", empty, "-config"}), (std::vector<std::string>{"-c", "-config"}));
    EXPECT_EQ(Expanded({"-s", "1"}), (std::vector<std::string>{"-s", "1"}));

    // Sixteen files deep is allowed.
    std::string next = Write("file16", "-t 16");
    // Built from the deepest file outwards, because each file holds the path of the next one. At
    // the end next names file1, and expanding it passes through all sixteen files.
    for (int depth = 15; depth >= 1; --depth)
        next = Write("file" + std::to_string(depth), "-config " + next);
    EXPECT_EQ(Expanded({"-config", next}), (std::vector<std::string>{"-t", "16"}));
}

TEST_F(OptionFiles, ExpandedWordsAreParsed)
{
    // The two steps run in the order the server's options need: expansion first, then parsing of
    // the count and vector it left behind. Options from the file and from the command line both
    // take effect.
    const std::string file = Write("options", "-s 5 # screen saver\n-to 30\n");
    Arguments arguments({"-config", file, "-t", "3"});
    int count = arguments.Count();
    char** vector = arguments.Vector();
    ExpandConfigOptions(&count, &vector);
    ParseServerOptions(count, vector);
    EXPECT_EQ(defaultScreenSaverTime, 300000);
    EXPECT_EQ(ConnectionSetupTimeout, 30000u);
    EXPECT_EQ(DefaultPointerControl.threshold, 3);
}

TEST_F(OptionFiles, FileProblemsAreFatal)
{
    // The path is needed before the file exists, since the file's text names the file itself. Each
    // expansion then brings in the same "-config" again, until the limit on depth ends it.
    const std::string self = directory_.File("self");
    Write("self", "-s 1 -config " + self);
    EXPECT_EXIT(Expanded({"-config", self}), ::testing::ExitedWithCode(1), "Error reading option file");
    // One file more than the sixteen that WordsTakeThePlaceOfTheOption gets through.
    std::string next = Write("file17", "-t 17");
    for (int depth = 16; depth >= 1; --depth)
        next = Write("file" + std::to_string(depth), "-config " + next);
    EXPECT_EXIT(Expanded({"-config", next}), ::testing::ExitedWithCode(1), "Error reading option file");
    EXPECT_EXIT(Expanded({"-config", directory_.File("missing")}), ::testing::ExitedWithCode(1),
                "Can't open option file");
}

// The words are packed to the front of the buffer, each followed by a null. Carriage returns and
// null bytes separate words just as blanks, tabs and line feeds do.
TEST(OptionWords, SplitInPlace)
{
    const struct {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"  one \t two\r\nthree  ", {"one", "two", "three"}},
        {"#all comment", {}},
        {"a #b c\nd", {"a", "d"}},
        {"a#b c", {"a#b", "c"}},
        {std::string("a\0b", 3), {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One byte more than the length passed on, so that the last word has room for its null
        // even when the text ends with it.
        std::string buffer = c.text + '\0';
        const int count = SplitOptionWords(buffer.data(), static_cast<std::int64_t>(c.text.size()));
        ASSERT_EQ(count, static_cast<int>(c.words.size()));
        const char* at = buffer.data();
        for (const std::string& word : c.words) {
            EXPECT_EQ(std::string(at), word);
            // Steps over the word and its null: "one", "two" and "three" are found at offsets 0, 4
            // and 8, whatever blanks stood between them in the text.
            at += word.size() + 1;
        }
    }
}

}  // namespace
