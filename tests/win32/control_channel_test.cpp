/*
 * Drives the control channel from both sides. The DeskProgram tests start a separate desk_program
 * process, run the deskctl tool once per command and compare the text it prints, or write requests
 * straight to the control socket where the tool would get in the way. Commands that leave work in
 * the program's message queue are followed by Idle() before the window listing is read again,
 * because the windows report what happened through their texts. The ControlSocketPath tests open
 * the channel inside the test process instead, to check what happens to a path that is already
 * taken.
 */
#include "tests/support/server_process.h"
#include "win32/desktop/desktop.h"
#include "win32/desktop/framebuffer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ovx::test::BuildPath;
using ovx::test::ServerProcess;
using ovx::test::ServerProcessOptions;

// A status of -1 means there is no exit code: the tool did not start or was ended by a signal. A
// check for 0 or 1 therefore fails in both cases.
struct ToolResult {
    int status = -1;
    std::string output;
    std::string error;
};

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The newline that ends the last line adds no empty element: "ok\n.\n" gives two lines, and an
// empty text gives none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The value of key="..." in a line of the windows listing (the tests' texts need no escapes).
std::string Field(const std::string& line, const std::string& key)
{
    // The leading space makes the key match as a whole word, not as the tail of a longer one. It
    // also means that the first word of a line, which has no space before it, is not found.
    const std::string marker = " " + key + "=";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + marker.size();
    // A quoted value runs to the next quote and may hold spaces, as text="Other X server" does. An
    // unquoted one ends at the next space; if it is the last on the line, find gives npos and
    // substr stops at the end of the string.
    if (line[start] == '"')
        return line.substr(start + 1, line.find('"', start + 1) - start - 1);
    return line.substr(start, line.find(' ', start) - start);
}

// The handle is the first word of a listing line. It stays a string, since the tests pass it back
// to deskctl or compare it, both as text.
std::string HandleOf(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

// gtest builds a new fixture for each test, so each one talks to its own program with two fresh
// windows, and nothing done to the windows, clock or answers in one test reaches the next.
class DeskProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcessOptions options;
        options.program = BuildPath("tests/win32/desk_program/desk_program");
        options.arguments = {":{display}"};
        // The manual clock keeps the program's 1000 ms timer from firing during a slow test; time
        // moves through "clock advance". The desktop size is what the maximised rectangle and the
        // snapshot's dimensions are checked against.
        options.environment = {{"XSERVER_CLOCK", "manual"}, {"XSERVER_DESKTOP", "1024x768"}};
        server = std::make_unique<ServerProcess>(options);
        ASSERT_TRUE(server->Start()) << server->Failure();
    }

    // gtest also calls this after a fatal failure in SetUp, so Stop() can meet a program whose
    // start failed. The checks are EXPECTs so that one failure does not hide the others.
    void TearDown() override
    {
        // SIGTERM ends the program's wait through RequestTerminate; a sanitizer report at
        // exit would show as another status.
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0) << server->StandardError();
        EXPECT_FALSE(status.killed);
    }

    // Runs the tool to its end and returns its exit code and both output streams. The streams go
    // to files, not pipes, so the tool cannot block on a full pipe while this process sits in
    // waitpid.
    ToolResult Deskctl(const std::vector<std::string>& words)
    {
        std::vector<std::string> arguments = {BuildPath("tools/deskctl/deskctl"), "-s", server->ControlSocket()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        std::vector<char*> argv;
        // The pointers lead into the strings' own buffers, so arguments must not grow or change
        // between here and the spawn.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        const std::string outputPath = server->TemporaryDirectory() + "/deskctl.out";
        const std::string errorPath = server->TemporaryDirectory() + "/deskctl.err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens the files as its descriptors 1 and 2. Each call uses the same two names,
        // so O_TRUNC is what keeps a longer earlier output from showing behind a shorter new one.
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        ToolResult result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            // WEXITSTATUS has a meaning only after a normal exit; a tool ended by a signal is
            // reported as -1.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.output = ReadAll(outputPath);
        result.error = ReadAll(errorPath);
        return result;
    }

    // The check is an EXPECT because ASSERT needs a function returning void. After a failure the
    // returned list may be short, which is why tests check its size before relying on several
    // entries.
    std::vector<std::string> Windows()
    {
        const ToolResult result = Deskctl({"windows"});
        EXPECT_EQ(result.status, 0) << result.error;
        return Lines(result.output);
    }

    // Called between a command that the program acts on through its message queue and the reading
    // of the result. The ASSERT returns from this helper, not from the test that called it.
    void Idle() { ASSERT_EQ(Deskctl({"idle"}).status, 0); }

    std::unique_ptr<ServerProcess> server;
};

// The listing runs from the top window down. Second was created last, at 50,50 with size 300x200,
// and rectangles are given by their edges, hence 50,50,350,250. The client area is 4 pixels in
// from the left, right and bottom and 23 from the top: 54,73,346,246.
TEST_F(DeskProgram, WindowsComeInZOrderAndCloseDestroys)
{
    std::vector<std::string> windows = Windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(Field(windows[0], "text"), "Second");
    EXPECT_EQ(Field(windows[0], "class"), "DeskTest");
    EXPECT_EQ(Field(windows[0], "active"), "1");
    EXPECT_EQ(Field(windows[0], "window"), "50,50,350,250");
    EXPECT_EQ(Field(windows[0], "client"), "54,73,346,246");
    EXPECT_EQ(Field(windows[1], "text"), "First");
    const std::string first = HandleOf(windows[1]);

    ASSERT_EQ(Deskctl({"close", HandleOf(windows[0])}).status, 0);
    Idle();
    windows = Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(HandleOf(windows[0]), first);
    EXPECT_EQ(Field(windows[0], "active"), "1");  // the next one took over

    const ToolResult length = Deskctl({"send", first, "0x0E", "0", "0"});  // WM_GETTEXTLENGTH
    EXPECT_EQ(length.status, 0);
    // "First" has five characters. send prints the result of the message, so the program's window
    // procedure has already run when the tool returns.
    EXPECT_EQ(length.output, "5\n");
}

// A move keeps the size and a resize keeps the corner. Moving the 300x200 window to 120,90 gives
// the edges 420 and 290; sizing it to 200x150 there gives 320 and 240, with the client area at
// 120+4, 90+23, 320-4 and 240-4.
TEST_F(DeskProgram, AHandOnTheCaptionMovesSizesAndMinimisesInOneStep)
{
    const std::string second = HandleOf(Windows()[0]);
    ASSERT_EQ(Deskctl({"move", second, "120", "90"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[0], "window"), "120,90,420,290");
    ASSERT_EQ(Deskctl({"size", second, "200", "150"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[0], "window"), "120,90,320,240");
    EXPECT_EQ(Field(Windows()[0], "client"), "124,113,316,236");
    ASSERT_EQ(Deskctl({"minimize", second}).status, 0);
    Idle();
    std::string line;
    // Minimising may change the window's place in the z-order, so it is looked up by handle. If it
    // is not listed, line stays empty and the check below fails.
    for (const std::string& candidate : Windows())
        if (HandleOf(candidate) == second)
            line = candidate;
    EXPECT_EQ(Field(line, "minimized"), "1");
    ASSERT_EQ(Deskctl({"restore", second}).status, 0);
    Idle();
    // Restoring brings the window back to the top with the rectangle it had before it was
    // minimised.
    line = Windows()[0];
    EXPECT_EQ(HandleOf(line), second);
    EXPECT_EQ(Field(line, "minimized"), "0");
    EXPECT_EQ(Field(line, "window"), "120,90,320,240");
    // A missing coordinate and a negative width both have to be refused with a failing exit
    // status.
    EXPECT_NE(Deskctl({"move", second, "1"}).status, 0);
    EXPECT_NE(Deskctl({"size", second, "-5", "10"}).status, 0);
}

// The message is posted, so the program handles it after the tool has returned and Idle() is
// needed before looking.
TEST_F(DeskProgram, SystemCommandsFromOutsideUseTheConfiguredScreen)
{
    const std::string first = HandleOf(Windows()[1]);
    ASSERT_EQ(Deskctl({"post", first, "0x112", "0xF030", "0"}).status, 0);  // SC_MAXIMIZE
    Idle();
    const std::string line = Windows()[0];
    EXPECT_EQ(HandleOf(line), first);  // activated, so on top
    EXPECT_EQ(Field(line, "maximized"), "1");
    // A maximised window reaches 4 pixels past each screen edge, so that its frame lies outside:
    // 1024+4 by 768+4. The client area then begins at -4+23 = 19, below the caption, and ends
    // exactly at the screen's edges.
    EXPECT_EQ(Field(line, "window"), "-4,-4,1028,772");
    EXPECT_EQ(Field(line, "client"), "0,19,1024,768");
}

// The timer has a period of 1000 ms. 999 ms leave First's text alone and one more brings the first
// WM_TIMER. The next 5000 ms span five periods but raise the count by just one. First stays at
// index 1 throughout, since a timer does not activate its window.
TEST_F(DeskProgram, ClockAdvanceDeliversTheTimer)
{
    ASSERT_EQ(Deskctl({"clock", "advance", "999"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[1], "text"), "First");
    ASSERT_EQ(Deskctl({"clock", "advance", "1"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[1], "text"), "timer 1484 count 1");
    ASSERT_EQ(Deskctl({"clock", "advance", "5000"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[1], "text"), "timer 1484 count 2");  // one per period, however late
}

// Message 0x8001 is the program's WM_APP + 1. The scripted answer is used up by the first box: the
// program then takes 7. For the second box it gets 0 and falls back to 6. Both boxes are recorded,
// oldest first.
TEST_F(DeskProgram, AnswerNoMakesTheNextYesNoBoxReturnNo)
{
    const std::string first = HandleOf(Windows()[1]);
    ASSERT_EQ(Deskctl({"answer", "no"}).status, 0);
    ASSERT_EQ(Deskctl({"post", first, "0x8001", "0", "0"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[1], "text"), "box answer 7");  // IDNO
    ASSERT_EQ(Deskctl({"post", first, "0x8001", "0", "0"}).status, 0);
    Idle();
    EXPECT_EQ(Field(Windows()[1], "text"), "box answer 6");  // back to the default, IDYES
    const std::vector<std::string> boxes = Lines(Deskctl({"boxes"}).output);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "caption=\"Question\" text=\"Continue?\" type=0x4 answer=7");
}

// The answer option names a message, a wParam and the result to give for them. 1480 therefore
// returns 12, while 1481 matches nothing and returns 0. The class name is found although it is
// written here in lower case.
TEST_F(DeskProgram, ForeignWindowsAnswerWhatTheyWereGiven)
{
    const ToolResult added = Deskctl({"foreign", "add", "class=PernockXserver", "rect=0,0,640,480", "topmost",
                                      "answer=0x111,1480,12", "text=Other X server"});
    ASSERT_EQ(added.status, 0) << added.error;
    // The first output line of "foreign add" is the new window's handle; at() throws if there is
    // none.
    const std::string handle = Lines(added.output).at(0);
    const std::vector<std::string> windows = Windows();
    ASSERT_EQ(windows.size(), 3u);
    // Being topmost puts the window above Second, the active one.
    EXPECT_EQ(HandleOf(windows[0]), handle);
    EXPECT_EQ(Field(windows[0], "foreign"), "1");
    EXPECT_EQ(Field(windows[0], "text"), "Other X server");
    EXPECT_EQ(Deskctl({"send", "class:pernockxserver", "0x111", "1480", "0"}).output, "12\n");
    EXPECT_EQ(Deskctl({"send", handle, "0x111", "1481", "0"}).output, "0\n");
    ASSERT_EQ(Deskctl({"foreign", "remove", handle}).status, 0);
    EXPECT_EQ(Windows().size(), 2u);
}

// A refused command ends the tool with status 1, its message on standard error and nothing on
// standard output. WM_SETTEXT is refused because its lParam is an address, and a number typed
// outside the program points to nothing in it.
TEST_F(DeskProgram, BadCommandsGetErrors)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{"bogus"}, "error unknown command bogus\n"},
        {{"post", "0x7", "1", "2", "3"}, "error no such window\n"},
        {{"send", "class:NoSuchClass", "1", "2", "3"}, "error no such window\n"},
        {{"post", "class:DeskTest", "x", "0", "0"}, "error bad number\n"},
        {{"clock", "advance", "-5"}, "error usage: clock manual|real|advance <ms>\n"},
        {{"answer", "maybe"}, "error usage: answer ok|cancel|abort|retry|ignore|yes|no\n"},
        {{"foreign", "add", "rect=1,2,3"}, "error bad rect\n"},
        {{"send", "class:DeskTest", "0x0C", "0", "1234"}, "error the message carries a pointer\n"},  // WM_SETTEXT
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const ToolResult result = Deskctl(c.words);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.output, "");
    }
    // In particular, the refused "foreign add" left no window behind.
    EXPECT_EQ(Windows().size(), 2u);  // nothing changed
}

// Returns a connected descriptor that the caller has to close, or -1 with nothing left open. A
// path longer than sun_path is cut to fit by snprintf.
int ConnectTo(const std::string& path)
{
    const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Reads one byte at a time so that nothing after the counted lines is taken from the socket. It
// blocks until the lines are there; if the peer closes first, it returns what came until then.
std::string ReadLines(int descriptor, int count)
{
    std::string text;
    char c;
    while (count > 0 && read(descriptor, &c, 1) == 1) {
        text += c;
        if (c == '\n')
            --count;
    }
    return text;
}

// A successful reply is "ok", any result lines and a line with a lone dot, while an error is a
// single line. The long line and the idle behind it thus make 1 + 2 = 3 lines. Both requests go
// out in one write, so the server has to find the start of the second after discarding the first.
TEST_F(DeskProgram, AnOverlongLineGetsAnErrorAndTheConnectionGoesOn)
{
    const int descriptor = ConnectTo(server->ControlSocket());
    ASSERT_GE(descriptor, 0);
    const std::string request = std::string(5000, 'a') + "\nidle\n";
    ASSERT_EQ(write(descriptor, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(ReadLines(descriptor, 3), "error line too long\nok\n.\n");
    close(descriptor);
}

TEST_F(DeskProgram, APeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    // Let the other user reach the socket at all, so that the server's own check is what
    // refuses it.
    ASSERT_EQ(chmod(server->TemporaryDirectory().c_str(), 0755), 0);
    ASSERT_EQ(chmod(server->ControlSocket().c_str(), 0666), 0);
    // The child shares the fixture and gtest's state as copies. It leaves through _exit, so that
    // it neither runs TearDown nor flushes buffers a second time, and it reports by exit code: 3
    // for a failed user switch, 4 for no connection, 1 for a wrong reply, 0 for the expected
    // refusal.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: after setuid the process is no longer root and could not
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const int descriptor = ConnectTo(server->ControlSocket());
        if (descriptor < 0)
            _exit(4);
        // The server may refuse and close before the request arrives: a failed send must not
        // kill the child with SIGPIPE, and the refusal is still there to read.
        const char request[] = "windows\n";
        // The minus one leaves out the string's terminating null, which is no part of the line.
        static_cast<void>(send(descriptor, request, sizeof request - 1, MSG_NOSIGNAL));
        _exit(ReadLines(descriptor, 1) == "error permission denied\n" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Windows().size(), 2u);  // the owner's own peers are still served
}

TEST_F(DeskProgram, KeysClicksAndSnapshotsDriveTheProgram)
{
    std::vector<std::string> windows = Windows();
    ASSERT_EQ(windows.size(), 2u);
    const std::string second = HandleOf(windows[0]);
    const std::string first = HandleOf(windows[1]);

    // Keys go to the focus window, the active Second.
    ASSERT_EQ(Deskctl({"key", "tap", "LShift+A"}).status, 0);
    Idle();
    windows = Windows();
    // 65 is the virtual key 'A'. The Shift press before it leaves no text, because the program
    // skips modifiers.
    EXPECT_EQ(Field(windows[0], "text"), "key 65 shift 1");
    ASSERT_EQ(Deskctl({"key", "tap", "0x3A"}).status, 0);  // Caps Lock by scan code
    EXPECT_EQ(Deskctl({"locks"}).output, "caps=1 num=0 scroll=0\n");

    // A click on First's client area activates it and arrives in client coordinates.
    ASSERT_EQ(Deskctl({"mouse", "move", "20", "40"}).status, 0);
    ASSERT_EQ(Deskctl({"mouse", "click", "left"}).status, 0);
    Idle();
    EXPECT_EQ(Deskctl({"pointer"}).output, "20,40\n");
    windows = Windows();
    EXPECT_EQ(HandleOf(windows[0]), first);
    EXPECT_EQ(Field(windows[0], "text"), "click 6,7");
    EXPECT_EQ(Field(windows[0], "active"), "1");

    // The snapshot shows what the screen holds, pixel for pixel on a grid of samples.
    const std::string path = server->TemporaryDirectory() + "/screen.png";
    ASSERT_EQ(Deskctl({"snapshot", path}).status, 0);
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(win32::desktop::ReadPng(path, &width, &height, &rgb));
    ASSERT_EQ(width, 1024);
    ASSERT_EQ(height, 768);
    const int descriptor = ConnectTo(server->ControlSocket());
    ASSERT_GE(descriptor, 0);
    std::string request;
    std::vector<std::pair<int, int>> samples;
    // The steps give 34 rows of 36 samples, 1224 in all. They go through one connection as a
    // batch, since starting the tool for each pixel would be slow.
    for (int y = 0; y < height; y += 23)
        for (int x = 0; x < width; x += 29)
            samples.emplace_back(x, y);
    for (const auto& [x, y] : samples)
        request += "pixel " + std::to_string(x) + " " + std::to_string(y) + "\n";
    ASSERT_EQ(write(descriptor, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const std::vector<std::string> answers = Lines(ReadLines(descriptor, static_cast<int>(3 * samples.size())));
    close(descriptor);
    ASSERT_EQ(answers.size(), 3 * samples.size());
    int wrong = 0;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const auto [x, y] = samples[index];
        // The pixels are stored row by row, three bytes each, without padding at the row ends.
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        char expected[16];
        std::snprintf(expected, sizeof expected, "rgb=0x%02x%02x%02x", p[0], p[1], p[2]);
        // rfind with position 0 tests for a prefix, so the answer may carry more after the colour.
        // The counter rises just for mismatches, and those after the fifth are not reported, which
        // keeps a wholly wrong picture from flooding the log.
        if (answers[3 * index + 1].rfind(expected, 0) != 0 && wrong++ < 5)
            ADD_FAILURE() << x << "," << y << ": " << answers[3 * index + 1] << " vs " << expected;
    }
    // The program painted: its client areas white, the bare desktop in its colour.
    EXPECT_EQ(Deskctl({"pixel", "20", "40"}).output.substr(0, 12), "rgb=0xffffff");
    // 1000,700 lies outside both windows, so it shows the desktop itself.
    EXPECT_EQ(Deskctl({"pixel", "1000", "700"}).output.substr(0, 12), "rgb=0x008080");

    const std::string windowPath = server->TemporaryDirectory() + "/second.png";
    ASSERT_EQ(Deskctl({"snapshot", windowPath, "window", second, "cursor"}).status, 0);
    ASSERT_TRUE(win32::desktop::ReadPng(windowPath, &width, &height, &rgb));
    // The picture has the window's own size, 300x200, not the screen's, even though First now lies
    // above part of it.
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_NE(Deskctl({"key", "tap", "NoSuchKey"}).status, 0);
    EXPECT_NE(Deskctl({"mouse", "down", "fourth"}).status, 0);
}

// Calls the channel's functions directly, with no server process. The open channel is state of the
// whole test process, so each test has to leave it closed.
class ControlSocketPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/ovx-control-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        path = directory + "/control";
    }
    void TearDown() override
    {
        // Closing comes first so that nothing still serves the path. rmdir needs an empty
        // directory, hence the unlink; it does no harm if the socket is already gone.
        win32::desktop::CloseControlChannel();
        unlink(path.c_str());
        rmdir(directory.c_str());
    }

    // bind creates the socket file. Without listen, a connect to it is refused. The caller owns
    // the descriptor; closing it leaves the file in place.
    int BindAt(bool listening)
    {
        const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(descriptor, 1), 0);
        }
        return descriptor;
    }

    std::string directory;
    std::string path;
};

TEST_F(ControlSocketPath, AFileThatIsNoSocketIsLeftAlone)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the channel looks at it.
    std::ofstream(path) << "keep me";
    EXPECT_FALSE(win32::desktop::OpenControlChannel(path));
    EXPECT_FALSE(win32::desktop::ControlChannelOpen());
    EXPECT_EQ(ReadAll(path), "keep me");
}

TEST_F(ControlSocketPath, ASocketSomeoneAcceptsOnIsLeftAlone)
{
    // Nobody calls accept here: the kernel completes connections into the listen backlog, and that
    // is enough for the path to count as in use.
    const int listener = BindAt(true);
    EXPECT_FALSE(win32::desktop::OpenControlChannel(path));
    const int probe = ConnectTo(path);
    EXPECT_GE(probe, 0);  // still the other process's socket
    close(probe);
    close(listener);
}

TEST_F(ControlSocketPath, ADeadSocketIsReplacedByAPrivateOne)
{
    // Closing the bound descriptor leaves a socket file with no one behind it, as a process that
    // died would.
    close(BindAt(false));
    ASSERT_TRUE(win32::desktop::OpenControlChannel(path));
    EXPECT_TRUE(win32::desktop::ControlChannelOpen());
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Read and write for the owner and nothing for group or others, whatever the umask of the test
    // run.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // This process has no windows, so nothing stands between "ok" and the dot. The extra word in
    // the next command makes the whole of it unknown.
    EXPECT_EQ(win32::desktop::RunControlCommand("windows"), "ok\n.\n");
    EXPECT_EQ(win32::desktop::RunControlCommand("windows now"), "error unknown command windows\n");
    EXPECT_FALSE(win32::desktop::OpenControlChannel(path));  // one channel at a time
    win32::desktop::CloseControlChannel();
    // Closing the channel also removes its socket file.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
