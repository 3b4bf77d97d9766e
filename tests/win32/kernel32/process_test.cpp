/*
 * Tests how command lines are split and joined, how main's arguments reach WinMain, and how
 * CreateProcess starts, reaps and records children. To see what a child really receives, the test
 * program launches itself: a variable in the inherited environment makes the copy write a report
 * and exit, and the parent reads it once the child is gone. The list of recorded processes and the
 * environment are shared by the whole process, so the fixture resets them before each process
 * test.
 */
#include "win32/kernel32/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win32/kernel32/scratch_directory.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"

using namespace win32;

namespace {

// Started as the child of a process test, this program writes its arguments and its open
// descriptors to the file the variable names, and ends before any test runs.
const bool startedAsChild = [] {
    // In an ordinary run the variable is unset, and this initializer returns at once and lets the
    // tests go ahead.
    const char* report = std::getenv("OVX_TEST_CHILD_REPORT");
    if (report == nullptr)
        return false;
    std::string text;
    // The kernel ends each argument with a null byte; turning these into newlines gives the report
    // one argument per line.
    if (std::FILE* in = std::fopen("/proc/self/cmdline", "rb")) {
        int c;
        while ((c = std::fgetc(in)) != EOF)
            text.push_back(c == '\0' ? '\n' : static_cast<char>(c));
        std::fclose(in);
    }
    // Divides the arguments from the descriptors; the parent switches lists when it reads this
    // line.
    text += "--\n";
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // Listing the directory takes a descriptor of its own, which shows up in the list and is
        // left out here.
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
                text += std::string(entry->d_name) + "\n";
        ::closedir(dir);
    }
    // The text goes to a side file that is then renamed, so the report's name never shows a
    // half-written file. The temporary stream closes at the end of its statement, before the
    // rename.
    const std::string partial = std::string(report) + ".part";
    std::ofstream(partial) << text;
    std::rename(partial.c_str(), report);
    ::_exit(0);
}();

std::string ThisProgram()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(CommandLines, SplitByTheRuntimeRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Backslashes are special only before a quote: each pair gives one, and an odd one left over
    // makes the quote literal. Three and a quote give one backslash and a quote character; four
    // and a quote give two backslashes, and the quote opens a quoted part. Inside quotes a doubled
    // quote is a literal one and quoting goes on, so a"b"" c d is the single word ab" c d. An
    // empty pair on its own is an empty argument.
    const Case cases[] = {
        {"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
        {"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
        {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        {"p a\"b\"\" c d", {"p", "ab\" c d"}},
        {"\"C:\\Program Files\\x.exe\" -a\t\"\"  ", {"C:\\Program Files\\x.exe", "-a", ""}},
        {"C:\\ovx\\Lunomi \"xterm\" ; rm -rf x\"\" -noxserver",
         {"C:\\ovx\\Lunomi", "xterm", ";", "rm", "-rf", "x", "-noxserver"}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(kernel::CommandLineToArguments(c.line), c.arguments);
    }
}

// Compares the words after joining and splitting, not the exact text of the line. The samples need
// care: spaces, inner quotes, backslashes at the end and an empty word.
TEST(CommandLines, JoiningRoundTrips)
{
    const std::vector<std::vector<std::string>> vectors = {
        {"/usr/bin/xserver", "-xconfig", "my config", "a\"b", "tail\\", "\\\\\"", "", "x y\\"},
        {"C:\\Program Files\\p.exe", "\t", "\" ; rm -rf x\"", "-nosplash"},
        {"p"},
    };
    for (const auto& arguments : vectors) {
        const std::string line = kernel::ArgumentsToCommandLine(arguments);
        SCOPED_TRACE(line);
        EXPECT_EQ(kernel::CommandLineToArguments(line), arguments);
    }
}

// WinMain's signature has no room for a context pointer, so the recorder keeps what it saw in
// static members. The previous instance starts as 1 so that finding null proves the call stored
// it.
struct WinMainCall {
    static inline HINSTANCE instance = nullptr;
    static inline HINSTANCE previous = reinterpret_cast<HINSTANCE>(1);
    static inline std::string line;
    static inline int show = 0;
};

int RecordingWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show)
{
    WinMainCall::instance = instance;
    WinMainCall::previous = previous;
    WinMainCall::line = line;
    WinMainCall::show = show;
    return -1;
}

TEST(ProgramEntry, MainCallsWinMainWithTheJoinedLine)
{
    const char* argv[] = {"/opt/ovx bin/xserver", "-xconfig", "my config", "a\"b", "tail\\", ":1"};
    // The array has no closing null pointer, so the count of 6 is its only end mark.
    const int status = RunWinMain(6, const_cast<char**>(argv), RecordingWinMain);
    // The recorder returned -1, and an exit status keeps the low eight bits: 255.
    EXPECT_EQ(status, 255);
    EXPECT_EQ(WinMainCall::instance, GetModuleHandle(nullptr));
    EXPECT_EQ(WinMainCall::previous, nullptr);
    EXPECT_EQ(WinMainCall::show, 10);  // SW_SHOWDEFAULT
    // WinMain's line leaves out the program name, so an "x" is put in front to fill that place
    // before splitting. GetCommandLine below keeps the name.
    EXPECT_EQ(kernel::CommandLineToArguments("x " + WinMainCall::line),
              (std::vector<std::string>{"x", "-xconfig", "my config", "a\"b", "tail\\", ":1"}));
    EXPECT_EQ(kernel::CommandLineToArguments(GetCommandLine()),
              (std::vector<std::string>{argv[0], argv[1], argv[2], argv[3], argv[4], argv[5]}));
}

TEST(ProgramEntry, ModuleFileNameMovesWithTheSetting)
{
    char path[4096];
    ASSERT_GT(GetModuleFileName(nullptr, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), ThisProgram());
    ::setenv("XSERVER_PROGRAM_DIR", "/beside/here", 1);
    ASSERT_GT(GetModuleFileName(nullptr, path, sizeof path), 0u);
    // The setting replaces the directory only; the file name is still that of the running program.
    EXPECT_EQ(std::string(path), "/beside/here/" + std::filesystem::path(ThisProgram()).filename().string());
    char small[5];
    // Five bytes hold "/bes" and the terminator. The name is cut and the result equals the
    // buffer's size, which is how a caller notices.
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 5u);
    EXPECT_STREQ(small, "/bes");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ::unsetenv("XSERVER_PROGRAM_DIR");
}

class Processes : public DataDirectoryTest {
protected:
    // The records outlive a test, and the checks below expect exactly one entry. XSERVER_SPAWN is
    // removed because a value left by another test could keep children from starting.
    void SetUp() override
    {
        DataDirectoryTest::SetUp();
        kernel::ClearRecordedProcesses();
        ::unsetenv("XSERVER_SPAWN");
    }
};

TEST_F(Processes, ChildGetsWordsAndOnlyStandardDescriptors)
{
    // The child will run in work, where x lies. If a shell ever saw the line, its "rm -rf x" would
    // delete this, so the file's survival is checked at the end.
    scratch.Write("work/x/keep", "");
    const std::string report = scratch.Path("report");
    ::setenv("OVX_TEST_CHILD_REPORT", report.c_str(), 1);
    const int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    // A number below 3 would look like a standard descriptor, and the check on the child's list
    // would then prove nothing.
    ASSERT_GE(leaked, 3);

    std::string line = "Lunomi \"xterm\" ; rm -rf x\"\" -noxserver";
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The first argument picks the file to run, while the words of the line, from "Lunomi" on,
    // become the child's arguments.
    ASSERT_TRUE(CreateProcess(ThisProgram().c_str(), line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                              nullptr, "C:\\work", &startup, &info));
    ::unsetenv("OVX_TEST_CHILD_REPORT");
    ::close(leaked);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    const pid_t pid = static_cast<pid_t>(info.dwProcessId);
    ASSERT_GT(pid, 0);

    // The layer reaps the child: once it has ended, not even a zombie is left.
    for (int tries = 0; tries < 3000 && ::kill(pid, 0) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Signal 0 only asks whether the process exists. A zombie still counts, so ESRCH means the
    // child has ended and been reaped; the loop above allows about 30 seconds for it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    std::ifstream in(report);
    std::vector<std::string> arguments;
    std::vector<int> descriptors;
    std::string entry;
    bool inDescriptors = false;
    while (std::getline(in, entry)) {
        if (entry == "--")
            inDescriptors = true;
        else if (inDescriptors)
            descriptors.push_back(std::stoi(entry));
        else
            arguments.push_back(entry);
    }
    EXPECT_EQ(arguments, (std::vector<std::string>{"Lunomi", "xterm", ";", "rm", "-rf", "x", "-noxserver"}));
    for (int fd : descriptors)
        EXPECT_LE(fd, 2);
    EXPECT_TRUE(std::filesystem::exists(scratch.Path("work/x/keep")));

    ASSERT_EQ(kernel::RecordedProcesses().size(), 1u);
    EXPECT_EQ(kernel::RecordedProcesses()[0].commandLine, line);
    EXPECT_EQ(kernel::RecordedProcesses()[0].pid, pid);
}

// A failed start still leaves a record, with the mapped host path and the error the caller saw.
TEST_F(Processes, MissingProgramFailsAndIsRecorded)
{
    std::string line = "Hestara -default";
    PROCESS_INFORMATION info{};
    STARTUPINFO startup{};
    EXPECT_FALSE(CreateProcess("C:\\ovx\\Hestara.exe", line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                               nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(kernel::RecordedProcesses().size(), 1u);
    EXPECT_EQ(kernel::RecordedProcesses()[0].program, scratch.Path("ovx/Hestara.exe"));
    EXPECT_EQ(kernel::RecordedProcesses()[0].error, ERROR_FILE_NOT_FOUND);
}

// With XSERVER_SPAWN at 0 the call succeeds and hands out two handles that can be closed, but the
// recorded pid is 0 and no report appears, since no child ran.
TEST_F(Processes, SpawnOffOnlyRecords)
{
    ::setenv("XSERVER_SPAWN", "0", 1);
    const std::string report = scratch.Path("report");
    ::setenv("OVX_TEST_CHILD_REPORT", report.c_str(), 1);
    std::string line = "Zolmer";
    PROCESS_INFORMATION info{};
    STARTUPINFO startup{};
    ASSERT_TRUE(CreateProcess(ThisProgram().c_str(), line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                              nullptr, nullptr, &startup, &info));
    ::unsetenv("OVX_TEST_CHILD_REPORT");
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
    ASSERT_EQ(kernel::RecordedProcesses().size(), 1u);
    EXPECT_EQ(kernel::RecordedProcesses()[0].pid, 0);
    EXPECT_EQ(kernel::RecordedProcesses()[0].arguments, std::vector<std::string>{"Zolmer"});
    EXPECT_FALSE(std::filesystem::exists(report));
}

}  // namespace
