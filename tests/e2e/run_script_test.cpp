// ./run.sh as a new user runs it: a fresh run directory, the printed DISPLAY and screenshot
// command, Ctrl-C.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e.h"

// Runs the script as a child process and judges it from outside: by its output file, its exit
// status, the files in its run directory and X tools sent to the display it prints. RunScript owns
// the process. Its constructor builds the environment and spawns, WaitForLine polls the output
// file, Interrupt sends the signal of Ctrl-C, and WaitForExit reaps the child and keeps its status
// for later calls. The tests wait for the DISPLAY line before they send a client, because until
// then nothing tells them that the server is up.
extern char** environ;

namespace e2e {
namespace {

// ./run.sh in a process group of its own, so that nothing it started outlives the test.
class RunScript {
public:
    // A failed spawn does not throw: pid stays -1, WaitForExit then returns false, and Interrupt
    // and the destructor do nothing. A test sees it as a line that does not come.
    RunScript(const std::string& runDirectory, int display)
    {
        const char* source = std::getenv("XSERVER_SOURCE_DIR");
        std::string script = std::string(source != nullptr ? source : ".") + "/run.sh";
        std::string option = "--display";
        std::string number = std::to_string(display);
        char* argv[] = {script.data(), option.data(), number.data(), nullptr};
        std::vector<std::string> entries;
        // The compared lengths include the equals sign (17 for XSERVER_REGISTRY=), so a variable
        // whose name only begins the same way is still passed on.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // The run directory holds everything; the test's own settings stay out.
            if (std::strncmp(*entry, "XSERVER_REGISTRY=", 17) != 0 &&
                std::strncmp(*entry, "XSERVER_DATA_DIR=", 17) != 0 &&
                std::strncmp(*entry, "XSERVER_CONTROL=", 16) != 0 && std::strncmp(*entry, "XSERVER_RUN_DIR=", 16) != 0)
                entries.emplace_back(*entry);
        }
        // Any inherited value was dropped above, so the script finds this variable once.
        entries.push_back("XSERVER_RUN_DIR=" + runDirectory);
        std::vector<char*> envp;
        // Pointers are taken only after the last push_back: growing the vector moves the strings,
        // and a short string keeps its characters inside the object, so earlier pointers would
        // dangle.
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        // The counter gives two runs on one directory separate files, such as run.1.out and
        // run.2.out. They lie beside the run directory, so the script still meets a directory that
        // the test has not created.
        static int started = 0;
        output = runDirectory + "." + std::to_string(++started) + ".out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order they were added, so descriptor 1 is already the file when
        // 2 is copied from it. Sharing one open file also shares the offset, and errors and normal
        // output do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Group 0 means a new group numbered like the child's own pid, which is what lets the
        // destructor signal the group with -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        // The set was passed empty as the signal mask; now it is filled to serve as the list of
        // signals to reset. An ignored signal stays ignored across exec, so without the reset a
        // test started with SIGINT ignored could not stop the script.
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        // The group, mask and default set above take effect only when their flags are given here.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid, script.c_str(), &actions, &attributes, argv, envp.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    ~RunScript()
    {
        // Once the child has been reaped its number may belong to another process, so the kill is
        // limited to a child not yet waited for. The waitpid after it leaves no zombie.
        if (pid > 0 && !ended) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Reads the whole file again on each call, so it can be used while the script is still
    // writing. A file that cannot be opened gives an empty string.
    std::string Output() const
    {
        std::ifstream in(output);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits for the line that starts with the text; its rest, or "" when the script ends or
    // the bound passes first.
    std::string WaitForLine(const std::string& start)
    {
        // 3000 rounds with a pause of 20 ms make a bound of about a minute.
        for (int attempt = 0; attempt < 3000; ++attempt) {
            const std::string text = Output();
            // The text counts only at the start of a line: after a newline, where the last such
            // line wins, or at offset 0. An "export DISPLAY=" would not match "DISPLAY=".
            const std::size_t at = text.rfind("\n" + start) != std::string::npos ? text.rfind("\n" + start) + 1
                                   : text.rfind(start, 0) == 0                   ? 0
                                                                                 : std::string::npos;
            if (at != std::string::npos) {
                const std::size_t end = text.find('\n', at);
                if (end != std::string::npos)
                    return text.substr(at + start.size(), end - at - start.size());
            }
            // A bound of 0 makes this one check without blocking, so a script that fails early
            // ends the wait instead of using up the minute.
            int status = 0;
            if (WaitForExit(0, &status))
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // Returns false, with the status untouched, when the time runs out or the script was not
    // started.
    bool WaitForExit(int milliseconds, int* status)
    {
        if (pid <= 0)
            return false;
        // The child can be reaped only once; a second waitpid would fail, so later calls get the
        // stored status.
        if (ended) {
            *status = exitStatus;
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int raw = 0;
            // The check comes before the deadline is looked at, so even a bound of 0 tries once.
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                ended = true;
                // Death by a signal is reported as a shell does it, 128 plus the number: SIGKILL,
                // 9, gives 137 and cannot be taken for success.
                exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                *status = exitStatus;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Signals the script's process alone, where a terminal would signal the whole foreground
    // group. What the script started gets the signal only if the script passes it on.
    void Interrupt() const
    {
        if (pid > 0 && !ended)
            kill(pid, SIGINT);
    }

private:
    pid_t pid = -1;
    bool ended = false;
    int exitStatus = -1;
    // The path of the output file, not its text.
    std::string output;
};

// A fresh run directory and a free display for the script.
class RunScriptTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no script is started
    // with a negative display.
    void SetUp() override { ASSERT_GE(display, 0) << "no free display"; }

    TemporaryDirectory directory;
    // Must stay declared before display, which is initialised from it; members are initialised in
    // the order of declaration.
    const ovx::test::DisplayReservation reservation;
    const int display = reservation.Display();
};

TEST_F(RunScriptTest, QuickStartServesThePrintedDisplayAndTakesTheScreenshot)
{
    RunScript run(directory.File("run"), display);

    const std::string printed = run.WaitForLine("DISPLAY=");
    ASSERT_EQ(printed, "127.0.0.1:" + std::to_string(display)) << run.Output();
    // Kept as text, because it is compared twice in the same form: with the dimensions xdpyinfo
    // prints and with the client area measured on the desktop.
    const std::string root = run.WaitForLine("root window: ");
    const std::string screenshot = run.WaitForLine("screenshot: ");
    ASSERT_FALSE(screenshot.empty()) << run.Output();

    const ToolOutput info = RunClientTool(display, "xdpyinfo");
    EXPECT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("vendor string:    Pernock Corporation\n"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("  dimensions:    " + root + " pixels"), std::string::npos) << root << "\n" << info.text;

    // The printed command, as a user pastes it into a shell.
    const ToolOutput shot =
        RunClientTool(display, "bash -c '" + std::regex_replace(screenshot, std::regex("'"), "'\\''") + "'");
    EXPECT_EQ(shot.status, 0) << shot.text;
    Picture picture;
    ASSERT_TRUE(ReadPicture(directory.File("run/screenshot.png"), &picture)) << screenshot;
    // The default desktop, and on it the main window whose client area is the root.
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 1024);
    Area client;
    ASSERT_TRUE(MainClientArea(directory.File("run/control"), &client));
    EXPECT_EQ(std::to_string(client.width) + "x" + std::to_string(client.height), root);
    // A second snapshot, asked for directly through the control path, must match the printed
    // command's picture pixel for pixel.
    Picture again;
    const ToolOutput device = Deskctl(directory.File("run/control"), "snapshot '" + directory.File("again.png") + "'");
    ASSERT_EQ(device.status, 0) << device.text;
    ASSERT_TRUE(ReadPicture(directory.File("again.png"), &again));
    EXPECT_TRUE(again.pixels == picture.pixels);
    // A relative path is the caller's.
    const ToolOutput relative =
        RunClientTool(display, "bash -c 'cd \"" + directory.File("") + "\" && \"" +
                                   ovx::test::BuildPath("tools/deskctl/deskctl") + "\" -s \"" +
                                   directory.File("run/control") + "\" snapshot relative.png'");
    ASSERT_EQ(relative.status, 0) << relative.text;
    Picture fromRelative;
    ASSERT_TRUE(ReadPicture(directory.File("relative.png"), &fromRelative));
    EXPECT_TRUE(fromRelative.pixels == picture.pixels);

    run.Interrupt();
    int status = -1;
    ASSERT_TRUE(run.WaitForExit(20000, &status)) << run.Output();
    // A script killed by the signal itself would give 130 here, so 0 shows that it handled the
    // interrupt and ended in its own way.
    EXPECT_EQ(status, 0) << run.Output();
    // --display held for that run only: the configuration serves display 1 again.
    const std::string registry = directory.Read("run/registry");
    EXPECT_NE(registry.find("\"DisplayNumber\"=dword:00000001"), std::string::npos) << registry;
}

TEST_F(RunScriptTest, ASecondRunForTheSameDisplayIsRefusedWhileTheFirstServes)
{
    RunScript first(directory.File("run"), display);
    ASSERT_EQ(first.WaitForLine("DISPLAY="), "127.0.0.1:" + std::to_string(display)) << first.Output();

    RunScript second(directory.File("run"), display);
    int status = 0;
    ASSERT_TRUE(second.WaitForExit(60000, &status)) << second.Output();
    EXPECT_NE(status, 0);
    const std::string said = second.Output();
    // Either wording passes, since the second run shares both the run directory and the display
    // with the first.
    EXPECT_TRUE(said.find("already running") != std::string::npos || said.find("already in use") != std::string::npos)
        << said;
    EXPECT_EQ(said.find("DISPLAY="), std::string::npos) << said;

    // The refused run must not have disturbed the first: a client is still served, and the first
    // still ends with status 0.
    const ToolOutput atoms = RunClientTool(display, "xlsatoms");
    EXPECT_EQ(atoms.status, 0) << atoms.text;
    first.Interrupt();
    ASSERT_TRUE(first.WaitForExit(20000, &status)) << first.Output();
    EXPECT_EQ(status, 0) << first.Output();
}

}  // namespace
}  // namespace e2e
