/*
 * Checks what the shell does before its main window exists: cutting its own options out of the
 * command line, giving up with a message box, and finding the tools beside the program. The option
 * test passes one buffer first to ParseShellOptions, which edits it in place, and then to
 * ServerArgumentVector, which splits what is left. The failed start-ups run WinMain against a
 * registry store in memory and then look at the exit status, the last box, the trace and the
 * window list. Configuration, option flags and DisplayInUse are globals of the process, so tests
 * set them before use or put them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/os/memory.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "tests/server/trace_capture.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/temporary_directory.h"
#include "win32/kernel32/process.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/messages.h"
#include "win32/user32/scripted_answers.h"
#include "win32/user32/window_listing.h"

namespace {

bool Holds(const TraceCapture& trace, const std::string& text)
{
    return trace.Text().find(text) != std::string::npos;
}

struct OptionCase {
    const char* line;
    const char* name;  // null: none
    bool splash;
    bool session;
    std::vector<std::string> rest;  // the line split as ServerMain gets it, after the path
    bool noArgument;  // the "No argument" line is logged
};

// In the first case the parser takes -Hestara with its quoted name "lab one" and -nosplash, and
// leaves "-to 5" for the server. Without a name after -Hestara the result is null and the log says
// so. An option counts only as a whole word, so "-nosessions" and "my-nosplash" stay in the line.
TEST(ShellOptions, AreCutOutAsWholeWords)
{
    const OptionCase cases[] = {
        {"-Hestara \"lab one\" -nosplash -to 5", "lab one", false, true, {"-to", "5"}, false},
        {"-Hestara lab -ac", "lab", true, true, {"-ac"}, false},
        {"-ac -Hestara\tlab", "lab", true, true, {"-ac"}, false},
        {"-Hestara   ", nullptr, true, true, {}, true},
        {"-Hestara", nullptr, true, true, {}, true},
        {"-nosession -nosplash -ac", nullptr, false, false, {"-ac"}, false},
        // Inside another word or inside quotes an option is text of the X options.
        {"-fn my-nosplash", nullptr, true, true, {"-fn", "my-nosplash"}, false},
        {"-fn \"a -nosplash\" -Hestaras x", nullptr, true, true, {"-fn", "a -nosplash", "-Hestaras", "x"}, false},
        {"-nosessions", nullptr, true, true, {"-nosessions"}, false},
        // A quote left open ends at the end of the line.
        {"-to 5 -Hestara \"open name", "open name", true, true, {"-to", "5"}, false},
        // Neither of these is an option of the shell.
        {"-xconfig lab :1", nullptr, true, true, {"-xconfig", "lab", ":1"}, false},
    };
    for (const OptionCase& test : cases) {
        SCOPED_TRACE(test.line);
        // The options turn these flags off, so both go back on before each case. Otherwise a
        // -nosplash in one case would show up in the next.
        ShowSplash = true;
        StartSession = true;
        TraceCapture trace;
        // A copy the parser may write to, since the text of the case is a constant.
        std::string line = test.line;
        char* name = ParseShellOptions(line.data());
        if (test.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, test.name);
        // The name belongs to the caller, who releases it with xfree.
        xfree(name);
        EXPECT_EQ(ShowSplash, test.splash);
        EXPECT_EQ(StartSession, test.session);
        EXPECT_EQ(Holds(trace, "No argument to -Hestara, using default\n"), test.noArgument);
        // Passed as a C string because the parser shortens the text through a bare pointer, and
        // the std::string still has its old length.
        std::vector<std::string> arguments = ServerArgumentVector(line.c_str());
        ASSERT_FALSE(arguments.empty());
        EXPECT_NE(arguments[0].find("test_shell"), std::string::npos);  // the program's path
        arguments.erase(arguments.begin());
        EXPECT_EQ(arguments, test.rest);
    }
    EXPECT_EQ(ParseShellOptions(nullptr), nullptr);
    // Later tests in the same process expect the flags on.
    ShowSplash = true;
    StartSession = true;
}

// Start-ups that fail before the main window: the default configuration in a memory store,
// the program run through the run-time library's start-up.
class FailedStartUp : public ::testing::Test {
protected:
    // The display number and the title are what the boxes in the tests below quote.
    void SetUp() override
    {
        win32::RegistryUseStore(nullptr);
        win32::HKEY key = MakeConfiguration();
        SetNumber(key, "DisplayNumber", 1);
        SetText(key, "Title", "Lab Server");
        win32::RegCloseKey(key);
    }
    void TearDown() override
    {
        // A window left behind would still answer for its display in the next test.
        for (win32::HWND window : planted)
            win32::RemoveForeignWindow(window);
        win32::RegistryUseStore(nullptr);
        SetConfigDefaults(&ServerConfig);
        FreeConfigStrings(&ServerConfig);
    }

    // Adds a window of another program that answers the display number query with the given
    // number, as a running server would. It is noted in the planted list so that TearDown can
    // remove it.
    win32::HWND Plant(const std::string& className, win32::LRESULT displayNumber)
    {
        win32::ForeignWindowDescription description;
        description.className = className;
        description.rect = win32::RECT{0, 0, 50, 50};
        description.answers.push_back({win32::WM_COMMAND, false, QueryDisplayNumberCommand, displayNumber});
        const win32::HWND window = win32::AddForeignWindow(description);
        EXPECT_NE(window, nullptr);
        planted.push_back(window);
        return window;
    }

    // The exit status of the program with these arguments.
    int Run(std::vector<std::string> arguments)
    {
        // The program name goes in before any pointer is taken, because inserting can move the
        // strings that argv points into.
        arguments.insert(arguments.begin(), "xserver");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        return win32::RunWinMain(static_cast<int>(argv.size()), argv.data(), WinMain);
    }

    // Foreign windows are left out, so a planted window is not mistaken for the program's own.
    static bool MainWindowExists()
    {
        for (const win32::WindowSnapshot& window : win32::SnapshotWindows())
            if (!window.foreign && window.className == MainWindowClass)
                return true;
        return false;
    }

    // Null when no box has been shown, so tests check the pointer before they read the box.
    static const win32::ShownMessageBox* LastBox()
    {
        const auto& boxes = win32::ShownMessageBoxes();
        return boxes.empty() ? nullptr : &boxes.back();
    }

    std::vector<win32::HWND> planted;
};

TEST_F(FailedStartUp, MissingNamedConfigurationEndsWithItsBox)
{
    TraceCapture trace;
    // WinMain ends with -1, as the trace line shows. An exit status keeps the low eight bits,
    // which makes it 255.
    EXPECT_EQ(Run({"-Hestara", "nosuch", "-ac"}), 255);
    EXPECT_FALSE(MainWindowExists());
    const win32::ShownMessageBox* box = LastBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text, "Cannot open configuration nosuch");
    // The named configuration could not be opened, so the title comes from the default one.
    EXPECT_EQ(box->caption, "Lab Server");
    EXPECT_TRUE(Holds(trace, "X Server Done(-1)\n"));
    EXPECT_FALSE(Holds(trace, "Server starting"));
}

TEST_F(FailedStartUp, RunningServerOfTheSameDisplayEndsItsBox)
{
    // Only a window of the whole class name is asked; the case of the name does not matter.
    Plant("Pern", 1);
    Plant("PernockXserverFoo", 1);
    Plant("PERNOCKXSERVER", 4);
    {
        TraceCapture trace;
        // Cleared first, because the flag keeps its value from earlier start-ups in this process.
        // None of the three windows may set it: two class names are merely similar, and the third
        // window answers 4.
        DisplayInUse = false;
        win32::EnumWindows(FindRunningServer, 0);
        EXPECT_FALSE(DisplayInUse);
    }
    // Now a window with the right class in another case answers 1, the configured display, and the
    // start-up must give way to it.
    Plant("pernockxserver", 1);
    TraceCapture trace;
    EXPECT_EQ(Run({}), 255);
    EXPECT_TRUE(DisplayInUse);
    EXPECT_FALSE(MainWindowExists());
    const win32::ShownMessageBox* box = LastBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text, "Display #1 already in use, quitting");
    EXPECT_EQ(box->caption, "Lab Server");
    EXPECT_TRUE(Holds(trace, "X Server Done(-1)\n"));
}

}  // namespace

namespace {

// The count includes the descriptor the directory walk itself opens. That one is there in each
// count, so comparing two counts still shows a leak.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(SideTools, AreFoundBesideTheProgramAndTheirFilesClosed)
{
    TemporaryDirectory beside;
    beside.Write("Lunomi.exe", "");
    beside.Write("Zolmer.exe", "");
    ::setenv("XSERVER_PROGRAM_DIR", beside.Path().c_str(), 1);
    const int before = OpenDescriptors();
    // Each tool found sets one bit. Lunomi and Zolmer together give bits 1 and 3, and adding the
    // other two files fills bits 0 and 2. Asking twice shows that a repeated search gives the same
    // result and leaves no file open.
    EXPECT_EQ(FindSideTools(), 0b1010u);
    EXPECT_EQ(FindSideTools(), 0b1010u);
    EXPECT_EQ(OpenDescriptors(), before);
    beside.Write("Hestara.exe", "");
    beside.Write("Tarvik.exe", "");
    EXPECT_EQ(FindSideTools(), 0b1111u);
    EXPECT_EQ(OpenDescriptors(), before);
    char* help = FindHelpFile();
    ASSERT_NE(help, nullptr);
    // Copied before the buffer is released, because the check below still needs the text.
    const std::string path = help;
    xfree(help);
    EXPECT_TRUE(path.ends_with("/x.hlp") || path.ends_with("\\x.hlp")) << path;
    ::unsetenv("XSERVER_PROGRAM_DIR");
}

}  // namespace
