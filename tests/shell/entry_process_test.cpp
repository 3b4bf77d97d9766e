// The process entry and the main window as a program runs them: started by the launcher on a
// display of its own and driven through the desktop's control channel.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temporary_directory.h"

namespace {

using ovx::test::ExitStatus;
using ovx::test::ServerProcess;
using ovx::test::ServerProcessOptions;

// What deskctl answers (its data lines), and whether it said "ok".
struct ControlAnswer {
    // Holds only when the tool's exit status was 0. It stays false if the tool could not be
    // started at all.
    bool ok = false;
    std::string text;
};

// The command is put into the shell line unquoted, so the shell splits it: "close
// class:PernockXserver" reaches deskctl as two arguments. Error output is joined to the answer,
// which is why callers can print the text to explain a failure.
ControlAnswer Control(const ServerProcess& server, const std::string& command)
{
    const std::string line =
        ovx::test::BuildPath("tools/deskctl/deskctl") + " -s '" + server.ControlSocket() + "' " + command + " 2>&1";
    ControlAnswer answer;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr)
        return answer;
    char buffer[4096];
    // A line longer than the buffer arrives in several pieces. Appending them puts it together
    // again, line breaks included.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        answer.text += buffer;
    // Waits for the tool to end, so the command has had its answer when this function returns.
    answer.ok = ::pclose(pipe) == 0;
    return answer;
}

// The line of the window list that shows the main window.
std::string MainWindowLine(const ServerProcess& server)
{
    // The spaces around the class field make the match cover the whole field, and a window listed
    // as foreign is passed over even if its class is the same. The result is empty when no line
    // fits.
    std::istringstream lines(Control(server, "windows").text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" class=\"PernockXserver\" ") != std::string::npos &&
            line.find(" foreign=0") != std::string::npos)
            return line;
    return {};
}

// Cuts the value out of a "name=value" list. The space before the name keeps a short name from
// matching the end of a longer one, so a field at the very start of the line is not found. In "
// minimized=0 maximized=1" the name "minimized" is found at 0, its value starts at 0 + 9 + 2 = 11
// and ends before the space at 12, which gives "0". A missing field gives an empty string.
std::string Field(const std::string& line, const std::string& name)
{
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + name.size() + 2;
    if (line[start] == '"')
        return line.substr(start + 1, line.find('"', start + 1) - start - 1);
    // For the last field no space follows and the search gives npos. The length is then larger
    // than what is left, and substr stops at the end of the line.
    return line.substr(start, line.find(' ', start) - start);
}

// A file that cannot be opened reads as empty text, not as an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Waits for the program to end by itself; its status, or a killed one after the bound.
ExitStatus WaitForExit(ServerProcess& server)
{
    // At most 200 waits of 50 ms, about ten seconds. The loop is left as soon as the program has
    // ended.
    for (int attempt = 0; attempt < 200 && server.Running(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return server.Stop();
}

// Lets the program serve what was queued for it.
void Settle(const ServerProcess& server)
{
    EXPECT_TRUE(Control(server, "idle").ok);
}

// Asks for the window list only while the process is alive. An answer shows that the program still
// handles requests, which a running process alone would not.
bool Serves(ServerProcess& server)
{
    return server.Running() && Control(server, "windows").ok;
}

ServerProcessOptions Options(std::vector<std::pair<std::string, std::string>> configuration,
                             std::vector<std::string> arguments = {})
{
    ServerProcessOptions options;
    options.configuration = std::move(configuration);
    options.arguments = std::move(arguments);
    return options;
}

constexpr unsigned long Caption = 0x00C00000;

// The two window states are text because they are compared with what Field cuts out of the list.
struct ListCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> configuration;
    bool caption;
    const char* minimized;
    const char* maximized;
};

// The first case sets nothing but the title, so it also pins the default: maximised, with a
// caption. The other two must turn StartMaximized off before WindowState shows, where 2 gives a
// minimised window and 3 a normal one.
TEST(MainWindowProcess, TheWindowListShowsTheMainWindowAsConfigured)
{
    const ListCase cases[] = {
        {"maximised with a caption", {{"Title", "Lab Title"}}, true, "0", "1"},
        {"minimised without a caption",
         {{"Title", "Lab Title"}, {"ShowTitle", "0"}, {"StartMaximized", "0"}, {"WindowState", "2"}},
         false,
         "1",
         "0"},
        {"normal", {{"Title", "Lab Title"}, {"StartMaximized", "0"}, {"WindowState", "3"}}, true, "0", "0"},
    };
    for (const ListCase& test : cases) {
        SCOPED_TRACE(test.name);
        ServerProcess server(Options(test.configuration));
        ASSERT_TRUE(server.Start()) << server.Failure();
        const std::string line = MainWindowLine(server);
        // Has to stop the test here: without a line the style field would be empty, and std::stoul
        // throws on text without digits.
        ASSERT_FALSE(line.empty()) << Control(server, "windows").text;
        EXPECT_EQ(Field(line, "text"), "Lab Title");
        const unsigned long style = std::stoul(Field(line, "style"), nullptr, 16);
        // A window caption is two style bits together, border and dialog frame. Comparing with the
        // whole mask keeps a window that has just one of them from counting as captioned.
        EXPECT_EQ((style & Caption) == Caption, test.caption) << line;
        EXPECT_EQ(Field(line, "minimized"), test.minimized);
        EXPECT_EQ(Field(line, "maximized"), test.maximized);
        EXPECT_EQ(Field(line, "visible"), "1");
        EXPECT_EQ(Field(line, "icon"), "1");
    }
}

TEST(MainWindowProcess, TheSplashScreenShowsUnlessTurnedOff)
{
    const std::string splash = "Panterel.dll: splash screen, 32 bits per pixel";
    {
        // The inner block ends this program's object before the second one is built.
        ServerProcess server;
        ASSERT_TRUE(server.Start()) << server.Failure();
        EXPECT_EQ(Occurrences(ReadFile(server.TraceFile()), splash), 1);
    }
    ServerProcess server(Options({}, {"-nosplash"}));
    ASSERT_TRUE(server.Start()) << server.Failure();
    // Looks for the library's name alone, so with -nosplash no trace line may mention it, whatever
    // else the line says.
    EXPECT_EQ(Occurrences(ReadFile(server.TraceFile()), "Panterel.dll"), 0);
}

// The first server picks its display, and the second is configured with that same number, so the
// two must collide. The first is asked again at the end because a failed rival must not disturb
// it.
TEST(MainWindowProcess, ASecondServerForADisplayInUseEndsAndTheFirstServesOn)
{
    ServerProcess first;
    ASSERT_TRUE(first.Start()) << first.Failure();
    // Each program has a desktop of its own: only the listening socket stands in the way.
    ServerProcess second(Options({{"DisplayNumber", std::to_string(first.Display())}}));
    EXPECT_FALSE(second.Start());
    // Start has reported failure, but the exit status is still to be fetched, and Stop hands it
    // over.
    const ExitStatus status = second.Stop();
    EXPECT_TRUE(status.exited);
    EXPECT_NE(status.code, 0);
    EXPECT_NE(second.StandardError().find("Cannot establish any listening sockets"), std::string::npos)
        << second.StandardError();
    EXPECT_TRUE(Serves(first));
}

TEST(MainWindowProcess, CloseFromTheDesktopEndsTheServerOnce)
{
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(Control(server, "close class:PernockXserver").ok);
    const ExitStatus status = WaitForExit(server);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(status.killed);
    // Read after the exit, so that the lines written during shutdown are in it. The quit text is
    // searched in its escaped form, with the quotes and a backslash followed by n, and a count of
    // one shows that the shutdown path ran a single time.
    const std::string trace = ReadFile(server.TraceFile());
    EXPECT_EQ(Occurrences(trace, "\"quit:\\n\""), 1);
    EXPECT_EQ(Occurrences(trace, "X Server Done(0)"), 1);
}

TEST(MainWindowProcess, CloseWarningAnsweredNoKeepsServing)
{
    ServerProcessOptions options = Options({{"EnableCloseWarning", "1"}});
    // The answer is given before the program starts, so the warning box finds it waiting and does
    // not hold up the test.
    options.environment = {{"XSERVER_MESSAGEBOX_ANSWERS", "no"}};
    ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(Control(server, "close class:PernockXserver").ok);
    // The close has to be served before the boxes are listed, otherwise the warning might not be
    // among them yet.
    Settle(server);
    const std::string boxes = Control(server, "boxes").text;
    EXPECT_NE(boxes.find("caption=\"Warning\" text=\"This will exit the server.\\nExit now?\""), std::string::npos)
        << boxes;
    EXPECT_TRUE(Serves(server));
    EXPECT_FALSE(MainWindowLine(server).empty());

    // The new answer goes in before the second close, whose warning box will use it.
    ASSERT_TRUE(Control(server, "answer yes").ok);
    ASSERT_TRUE(Control(server, "close class:PernockXserver").ok);
    const ExitStatus status = WaitForExit(server);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

// Here the window gets the destroy message directly, without a close before it. The server must
// still end by itself with status 0, and the killed flag tells that apart from running into the
// bound of WaitForExit.
TEST(MainWindowProcess, DestroyedMainWindowEndsTheServer)
{
    ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(Control(server, "send class:PernockXserver 2 0 0").ok);  // WM_DESTROY
    const ExitStatus status = WaitForExit(server);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(status.killed);
}

TEST(MainWindowProcess, SavedGeometryBringsBackTheSameRectangle)
{
    // Both programs use one registry: the first places the window where the desktop chooses
    // and saves it at exit, the second starts where it was.
    TemporaryDirectory directory;
    const std::pair<std::string, std::string> registry{"XSERVER_REGISTRY", directory.File("registry.reg")};
    ServerProcessOptions options =
        Options({{"SaveGeomAtExit", "1"}, {"StartMaximized", "0"}, {"WindowState", "3"}, {"StartSizeWidth", "0"}});
    options.environment = {registry};
    ServerProcess first(options);
    ASSERT_TRUE(first.Start()) << first.Failure();
    const std::string rectangle = Field(MainWindowLine(first), "window");
    // Two empty strings would compare equal further down, so a missing rectangle must stop the
    // test here.
    ASSERT_FALSE(rectangle.empty());
    ASSERT_TRUE(Control(first, "close class:PernockXserver").ok);
    // The geometry is written at exit, so the first program must be gone before the second reads
    // the registry.
    ASSERT_EQ(WaitForExit(first).code, 0);

    // The second program gets neither a window state nor a size from its configuration. It shares
    // just the registry file with the first.
    ServerProcessOptions again = Options({{"StartMaximized", "0"}});
    again.environment = {registry};
    ServerProcess second(again);
    ASSERT_TRUE(second.Start()) << second.Failure();
    const std::string line = MainWindowLine(second);
    EXPECT_EQ(Field(line, "window"), rectangle) << line;
    EXPECT_EQ(Field(line, "maximized"), "0");
    EXPECT_EQ(Field(line, "minimized"), "0");
}

// Runs a different program from the other tests, sends it two setting changes and closes it. The
// trace is read after the exit so that calls made while shutting down are included.
TEST(MainWindowProcess, ThreeDControlsAreCalledInTheirOrder)
{
    ServerProcessOptions options;
    options.program = ovx::test::BuildPath("shell_test_program");
    ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(Control(server, "send class:PernockXserver 0x15 0 0").ok);  // WM_SYSCOLORCHANGE
    ASSERT_TRUE(Control(server, "send class:PernockXserver 0x1A 0 0").ok);  // WM_WININICHANGE
    ASSERT_TRUE(Control(server, "close class:PernockXserver").ok);
    ASSERT_EQ(WaitForExit(server).code, 0);
    const std::string trace = ReadFile(server.TraceFile());
    std::vector<int> ordinals;
    const std::string mark = "CTL3D32.DLL ordinal ";
    // std::stoi stops at the first character that is not a digit, so the rest of the trace after
    // the number does no harm. Comparing the whole list checks the order and also that there is no
    // extra call.
    for (std::size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1))
        ordinals.push_back(std::stoi(trace.substr(at + mark.size())));
    EXPECT_EQ(ordinals, (std::vector<int>{12, 16, 6, 22, 24, 13}));
}

}  // namespace
