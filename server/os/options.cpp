/*
 * Turns the command line into server defaults in two passes. ExpandConfigOptions replaces each
 * "-config" pair by the words of the named file, and ParseServerOptions then walks the finished
 * list and stores what it finds in globals. Expansion has to come first, since the parser's own
 * chain of names has no branch for "-config". Text buffers and the rebuilt vector are handed to
 * Keep, because the argument list holds pointers into them and not copies.
 */
#include "server/os/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdi/screen_setup.h"
#include "render/screen/visuals.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/os/server_settings.h"
#include "server/os/string_ids.h"
#include "server/server_main.h"
#include "win32/kernel32/paths.h"
#include "windowing/font_path.h"
#include "windowing/input_device.h"
#include "windowing/window.h"

int monitorResolution = 0;
const char* ttyName = nullptr;

namespace {

// The option files' word buffers and the vectors built from them, kept for the life of the
// process (never destroyed): the arguments point into them.
void Keep(void* block)
{
    static auto* kept = new std::vector<void*>();
    kept->push_back(block);
}

// The first two messages are given the file's path as an argument, the third takes none.
constexpr int StringCannotOpenOptionFile = 296;
constexpr int StringCannotReadOptionFile = 298;
constexpr int StringCannotShrinkOptionBuffer = 299;
constexpr std::int32_t MillisPerMinute = 60000;

// Ranges of the numeric values.
struct Range {
    // Both bounds are allowed values.
    long lowest;
    long highest;
};
constexpr Range Percent = {0, 100};
constexpr Range VisualClass = {0, 5};
// The upper bound keeps the milliseconds within a signed 32-bit value: 2147483 * 1000 is
// 2147483000, while one second more would pass 2147483647. Zero is refused.
constexpr Range Seconds = {1, 2147483};
// The same limit in minutes: 35791 * 60000 is 2147460000, and 35792 would overflow the 32-bit
// product.
constexpr Range Minutes = {0, 35791};
constexpr Range Ordinary = {0, 32767};

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The words of one file, with the nesting depth each came from; the texts stay for the life
// of the process.
void Splice(std::vector<char*>& arguments, std::vector<int>& depths, std::size_t position, const char* path)
{
    // Words of the command line have depth 0, so a file named there gives depth 1. With a limit of
    // 16, a file at depth 16 is still read and one at 17 is fatal.
    const int depth = depths[position] + 1;
    // A file that names itself, directly or through others, would expand until memory ran out.
    if (depth > OptionFileNestingLimit)
        FatalErrorById(StringCannotReadOptionFile, path);
    // Binary mode leaves line ends as they are; IsSpace counts the carriage return as white space.
    std::FILE* file = win32::fopen(path, "rb");
    if (file == nullptr)
        FatalErrorById(StringCannotOpenOptionFile, path);
    std::vector<char> text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.insert(text.end(), chunk, chunk + got);
    // A read of 0 bytes means either the end or an error, and the stream can only be asked which
    // before it is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        FatalErrorById(StringCannotReadOptionFile, path);
    // The extra byte takes the NUL of a last word that runs to the end of the file: "ab" fills
    // indexes 0 and 1 and its NUL goes to 2.
    auto* buffer = static_cast<char*>(xalloc(static_cast<std::int64_t>(text.size()) + 1));
    if (buffer == nullptr)
        FatalErrorById(StringOutOfMemory);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty())
        std::memcpy(buffer, text.data(), text.size());
    const int count = SplitOptionWords(buffer, static_cast<std::int64_t>(text.size()));
    // The splitter answers only a count, so the packed length is found by stepping over the words:
    // "-a" and "5" take 3 + 2 = 5 bytes.
    std::int64_t used = 0;
    for (int word = 0; word < count; ++word)
        used += static_cast<std::int64_t>(std::strlen(buffer + used)) + 1;
    if (used > 0) {
        char* shrunk = static_cast<char*>(xreallocate(buffer, used));
        if (shrunk == nullptr)
            FatalErrorById(StringCannotShrinkOptionBuffer);
        buffer = shrunk;
    } else {
        // A file of nothing but blanks and comments leaves no words; its "-config" pair then
        // simply disappears from the list.
        xfree(buffer);
        buffer = nullptr;
    }
    if (buffer != nullptr)
        Keep(buffer);
    // Word pointers are taken only now, because the reallocation above may have moved the text.
    std::vector<char*> words;
    for (std::int64_t at = 0; at < used; at += static_cast<std::int64_t>(std::strlen(buffer + at)) + 1)
        words.push_back(buffer + at);
    // Removes the option and its file name; the caller has checked that both exist. Every edit is
    // made to both vectors alike, so that depths[n] stays the depth of arguments[n].
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(position),
                    arguments.begin() + static_cast<std::ptrdiff_t>(position) + 2);
    depths.erase(depths.begin() + static_cast<std::ptrdiff_t>(position),
                 depths.begin() + static_cast<std::ptrdiff_t>(position) + 2);
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(position), words.begin(), words.end());
    depths.insert(depths.begin() + static_cast<std::ptrdiff_t>(position), words.size(), depth);
}

[[noreturn]] void UsageAndExit()
{
    PrintServerUsage();
    EndProcessEarly(1);
}

// The value after option i, or null (with the usage printed) when the option is last.
const char* ValueAfter(int argc, char** argv, int* i)
{
    // The index stays on the option here, so the caller's loop ends by itself and parsing finishes
    // normally.
    if (*i + 1 >= argc) {
        PrintServerUsage();
        return nullptr;
    }
    // Moving the caller's index past the value keeps the loop from reading it as an option. A
    // value that begins with '-' is taken like any other.
    return argv[++*i];
}

// A whole decimal number in the range: anything else ends the process after the usage.
bool NumberAfter(int argc, char** argv, int* i, Range range, long* value)
{
    // A missing value answers false and leaves the caller's default alone, whereas a malformed one
    // does not return.
    const char* text = ValueAfter(argc, argv, i);
    if (text == nullptr)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // The first-character test refuses what strtol would let through: an empty text, leading
    // blanks and a sign, as in "+5". The end test refuses "12x".
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || number < range.lowest ||
        number > range.highest)
        UsageAndExit();
    *value = number;
    return true;
}

}  // namespace

// Packs the words to the front of the same buffer with separate read and write positions: "ab cd
// #x" becomes "ab", NUL, "cd", NUL and the answer is 2. The buffer must have room for size + 1
// bytes.
int SplitOptionWords(char* text, std::int64_t size)
{
    std::int64_t read = 0;
    std::int64_t write = 0;
    int count = 0;
    while (read < size) {
        // NUL has to count as a separator, since the one ending a word can land on the read
        // position: after "a" in "a b" both positions are 1, and the NUL replaces the blank about
        // to be read.
        if (IsSpace(text[read]) || text[read] == '\0') {
            ++read;
            continue;
        }
        // Tested only where a word could start, so "a#b" remains one word.
        if (text[read] == '#') {
            while (read < size && text[read] != '\n')
                ++read;
            continue;
        }
        while (read < size && !IsSpace(text[read]) && text[read] != '\0')
            text[write++] = text[read++];
        text[write++] = '\0';
        ++count;
    }
    return count;
}

// The caller's count and vector are replaced only if a file was spliced in. With "-a 5" in file f,
// "X -config f -v" becomes "X -a 5 -v".
void ExpandConfigOptions(int* argc, char*** argv)
{
    std::vector<char*> arguments(*argv, *argv + *argc);
    std::vector<int> depths(arguments.size(), 0);
    bool spliced = false;
    for (std::size_t i = 1; i < arguments.size();) {
        // A "-config" in last place has no file name and stays in the list as it is.
        if (std::strcmp(arguments[i], "-config") == 0 && i + 1 < arguments.size()) {
            Splice(arguments, depths, i, arguments[i + 1]);
            spliced = true;
            // The index is not advanced, so the file's first word is looked at next and may itself
            // be "-config".
            continue;
        }
        ++i;
    }
    if (!spliced)
        return;
    // One slot more than the words, for the null pointer that ends an argument vector.
    auto** vector = static_cast<char**>(
        xalloc(static_cast<std::int64_t>(arguments.size() + 1) * static_cast<std::int64_t>(sizeof(char*))));
    if (vector == nullptr)
        FatalErrorById(StringOutOfMemory);
    Keep(vector);
    std::memcpy(vector, arguments.data(), arguments.size() * sizeof(char*));
    vector[arguments.size()] = nullptr;
    *argc = static_cast<int>(arguments.size());
    *argv = vector;
}

// Options apply from left to right and the last one wins: "c 50 -c" leaves the key click at 0.
void ParseServerOptions(int argc, char** argv)
{
    DefaultKeyboardControl.autoRepeat = 1;
    long number = 0;
    for (int i = 1; i < argc; ++i) {
        // This parser is asked first, so a word it claims never reaches the names below. Its count
        // includes the option itself: for 3, the index moves by 2 here and by 1 in the loop.
        const int consumed = ntfbSetDefaultScreens(argc, argv, i);
        if (consumed > 0) {
            i += consumed - 1;
            continue;
        }
        const char* option = argv[i];
        const auto is = [option](const char* name) { return std::strcmp(option, name) == 0; };
        if (is("-a")) {
            if (NumberAfter(argc, argv, &i, Ordinary, &number))
                DefaultPointerControl.num = static_cast<std::int32_t>(number);
        } else if (is("c")) {
            if (NumberAfter(argc, argv, &i, Percent, &number))
                DefaultKeyboardControl.click = static_cast<std::int32_t>(number);
        } else if (is("-c")) {
            DefaultKeyboardControl.click = 0;
        } else if (is("-cc")) {
            if (NumberAfter(argc, argv, &i, VisualClass, &number))
                DefaultColorVisualClass = static_cast<int>(number);
        } else if (is("-core")) {
            CoreDumpOnFatal = true;
        } else if (is("-dpi")) {
            if (NumberAfter(argc, argv, &i, Ordinary, &number))
                monitorResolution = static_cast<int>(number);
        } else if (is("-deferglyphs")) {
            const char* value = ValueAfter(argc, argv, &i);
            // A value that does not parse prints the usage but lets the server go on, unlike a bad
            // number. A missing value has already printed it.
            if (value != nullptr && !ParseDeferGlyphs(value))
                PrintServerUsage();
        } else if (is("-f")) {
            if (NumberAfter(argc, argv, &i, Percent, &number))
                DefaultKeyboardControl.bell = static_cast<std::int32_t>(number);
        } else if (is("-fc")) {
            if (const char* value = ValueAfter(argc, argv, &i))
                CursorFontName = value;
        } else if (is("-fn")) {
            if (const char* value = ValueAfter(argc, argv, &i))
                DefaultFontName = value;
        } else if (is("-help")) {
            PrintServerUsage();
            EndProcessEarly(0);
        } else if (is("-kb")) {
        } else if (is("-logo")) {
            SaverLogoEnabled = true;
        } else if (is("nologo")) {
            SaverLogoEnabled = false;
        } else if (is("-p")) {
            if (NumberAfter(argc, argv, &i, Minutes, &number))
                defaultScreenSaverInterval = static_cast<std::int32_t>(number) * MillisPerMinute;
        } else if (is("-pn")) {
            PartialNetworkAllowed = true;
        } else if (is("r")) {
            DefaultKeyboardControl.autoRepeat = 1;
        } else if (is("-r")) {
            DefaultKeyboardControl.autoRepeat = 0;
        } else if (is("-s")) {
            if (NumberAfter(argc, argv, &i, Minutes, &number))
                defaultScreenSaverTime = static_cast<std::int32_t>(number) * MillisPerMinute;
        } else if (is("-t")) {
            if (NumberAfter(argc, argv, &i, Ordinary, &number))
                DefaultPointerControl.threshold = static_cast<std::int32_t>(number);
        } else if (is("-to")) {
            if (NumberAfter(argc, argv, &i, Seconds, &number))
                ConnectionSetupTimeout = static_cast<std::uint32_t>(number) * 1000u;
        } else if (is("-tst")) {
            XTestDisabled = true;
        } else if (is("v")) {
            defaultScreenSaverBlanking = 1;
        } else if (is("-v")) {
            defaultScreenSaverBlanking = 0;
        } else if (is("-wm")) {
            NewWindowBackingStore = BackingStoreWhenMapped;
        } else if (is("-x")) {
            // The name is stepped over and dropped; left in place, it would be parsed as an
            // option.
            static_cast<void>(ValueAfter(argc, argv, &i));
        } else if (is("-I")) {
            // Leaves the loop, so the words after it are not examined.
            break;
        } else if (std::strncmp(option, "tty", 3) == 0) {
            // Matches by prefix and keeps the whole word, "tty" included. Only the pointer is
            // stored, so the argument's text must outlive it.
            ttyName = option;
        } else {
            UsageAndExit();
        }
    }
}

void PrintServerUsage()
{
    static const char* const lines[] = {
        "use: X [:<display>] [option]\n",
        "-a #                   mouse acceleration (pixels)\n",
        "-ac                    disable access control restrictions\n",
        "-audit int             set audit trail level\n",
        "-auth string           select authorization file\n",
        "bc                     enable bug compatibility\n",
        "-bs                    disable any backing store support\n",
        "-c                     turns off key-click\n",
        "c #                    key-click volume (0-100)\n",
        "-cc int                default color visual class\n",
        "-co string             color database file\n",
        "-config string         read options from file\n",
        "-core                  generate core dump on fatal error\n",
        "-dpi int               screen resolution in dots per inch\n",
        "-deferglyphs [none|all|16] defer loading of [no|all|16-bit] glyphs\n",
        "-f #                   bell base (0-100)\n",
        "-fc string             cursor font\n",
        "-fn string             default font name\n",
        "-fp string             default font path\n",
        "-help                  prints message with these options\n",
        "-I                     ignore all remaining arguments\n",
        "-kb                    disable XKB extension\n",
        "-logo                  enable logo in screen saver\n",
        "nologo                 disable logo in screen saver\n",
        "-p #                   screen-saver pattern duration (minutes)\n",
        "-pn                    accept failure to listen on all ports\n",
        "-r                     turns off auto-repeat\n",
        "r                      turns on auto-repeat \n",
        "-s #                   screen-saver timeout (minutes)\n",
        "-su                    disable any save under support\n",
        "-t #                   mouse threshold (pixels)\n",
        "-terminate             terminate at server reset\n",
        "-to #                  connection time out\n",
        "-tst                   disable testing extensions\n",
        "ttyxx                  server started from init on /dev/ttyxx\n",
        "v                      video blanking for screen-saver\n",
        "-v                     screen-saver without video blanking\n",
        "-wm                    WhenMapped default backing-store\n",
        "-x string              loads named extension at init time \n",
    };
    // The line is passed as an argument and not as the format, so a percent sign in it would print
    // as it stands.
    for (const char* line : lines)
        ServerLogF("%s", line);
    PrintXdmcpUsage();
}

void PrintXdmcpUsage()
{
    static const char* const lines[] = {
        "-query host-name       contact named host for XDMCP\n",
        "-broadcast             broadcast for XDMCP\n",
        "-indirect host-name    contact named host for indirect XDMCP\n",
        "-port port-num         UDP port number to send messages to\n",
        "-once                  Terminate server after one session\n",
        "-class display-class   specify display class to send in manage\n",
        "-displayID display-id  manufacturer display ID for request\n",
    };
    for (const char* line : lines)
        ServerLogF("%s", line);
}
