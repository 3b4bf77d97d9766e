// Debian's xdm as the display manager: xdm runs on a configuration of the test's own (no local
// servers, listening on the test's address only, nothing run for the session); the server
// asks it for a session, its greeter shows on the desktop, and stopping xdm resets the server,
// which queries again.

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/xdmcp_manager.h"

// POSIX leaves this declaration to the program. StartXdm hands it to posix_spawn so that xdm
// inherits the test's environment.
extern char** environ;

namespace wire {
namespace {

using namespace std::chrono_literals;
using ovx::test::XdmcpManager;
using ovx::test::XdmcpPacket;
using ovx::test::XdmcpReceived;
using ovx::test::XdmcpTestAddress;
namespace op = ovx::test::xdmcp;

// A path that cannot be opened puts the stream in a failed state, so the result is false. Empty
// text still creates or truncates the file, which the empty Xservers and Xresources below depend
// on.
bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

// xdm on the address, its files in the directory; its process id, or -1.
pid_t StartXdm(const std::string& directory, const std::string& address)
{
    const std::string config = directory + "/xdm-config";
    // The chain stops at the first file that cannot be written, and xdm is then not started at
    // all. An empty Xservers leaves no local display to manage; the "*" line in Xaccess admits any
    // host, while LISTEN keeps the socket to the one address. Port 177 appears again in the
    // probe's address and in TracedQueries, and the three must agree.
    const bool written =
        WriteFile(directory + "/Xservers", "") && WriteFile(directory + "/Xaccess", "*\nLISTEN " + address + "\n") &&
        WriteFile(directory + "/Xresources", "") &&
        WriteFile(config, "DisplayManager.servers: " + directory + "/Xservers\n" +
                              "DisplayManager.requestPort: 177\n" + "DisplayManager.accessFile: " + directory +
                              "/Xaccess\n" + "DisplayManager.errorLogFile: " + directory + "/xdm-errors\n" +
                              "DisplayManager.pidFile: " + directory + "/xdm.pid\n" + "DisplayManager.authDir: " +
                              directory + "\n" + "DisplayManager.keyFile: " + directory + "/xdm-keys\n" +
                              "DisplayManager*authorize: true\n" + "DisplayManager*authName: MIT-MAGIC-COOKIE-1\n" +
                              "DisplayManager*resources: " + directory + "/Xresources\n" +
                              "DisplayManager*setup: /bin/true\n" + "DisplayManager*startup: /bin/true\n" +
                              "DisplayManager*reset: /bin/true\n" + "DisplayManager*session: /bin/true\n" +
                              "DisplayManager*userAuthDir: " + directory + "\n");
    if (!written)
        return -1;
    std::string program = "/usr/bin/xdm";
    // Without this option xdm would fork into the background, and the process id returned here
    // would not be the one to signal and wait for.
    std::string nodaemon = "-nodaemon";
    std::string configOption = "-config";
    std::string configPath = config;
    // posix_spawn takes pointers to non-const characters, hence the local strings, which stay
    // alive until the call returns.
    char* argv[] = {program.data(), nodaemon.data(), configOption.data(), configPath.data(), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = directory + "/xdm.out";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so standard error can join the output file
    // only after descriptor 1 is open on it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than -1, and pid holds a process id only when
    // that number is 0.
    return result == 0 ? pid : -1;
}

// The share of white device pixels on the desktop: the greeter is a large white panel over the
// stippled root.
double WhiteShare(const ServerProcess& server)
{
    const std::string path = server.TemporaryDirectory() + "/desktop.raw";
    const std::string command = ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server.ControlSocket() +
                                " snapshot " + path + " --device >/dev/null 2>&1";
    // A failed snapshot counts as no white, so a caller that polls just tries again.
    if (std::system(command.c_str()) != 0)
        return 0;
    std::ifstream file(path, std::ios::binary);
    std::string header;
    // The snapshot starts with one text line holding width and height; the pixels follow it as raw
    // four-byte values.
    std::getline(file, header);
    int width = 0, height = 0;
    if (std::sscanf(header.c_str(), "%d %d", &width, &height) != 2 || width <= 0 || height <= 0)
        return 0;
    std::uint64_t white = 0, all = 0;
    std::uint32_t pixel = 0;
    while (file.read(reinterpret_cast<char*>(&pixel), 4)) {
        ++all;
        // The mask drops the top byte, so 0x00FFFFFF and 0xFFFFFFFF both count as white. On an
        // 800x600 desktop, 288000 white pixels of 480000 give 0.6.
        if ((pixel & 0xFFFFFF) == 0xFFFFFF)
            ++white;
    }
    return all == 0 ? 0 : static_cast<double>(white) / static_cast<double>(all);
}

// How many Queries to the address the trace records.
int TracedQueries(const ServerProcess& server, const std::string& to)
{
    const std::string command =
        ovx::test::BuildPath("tools/tracedump") + " -c xdmcp-traffic " + server.TraceFile() + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0;
    int count = 0;
    bool toManager = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        if (text.find("-> " + to + ":177") != std::string::npos) {
            toManager = true;
            continue;
        }
        // The first dump line of a packet holds its header: 00 01 is the XDMCP version and 00 02
        // the Query opcode. It counts only directly after a line naming the manager, because any
        // other line clears the flag. The whole trace is read on each call, so the result is a
        // running total.
        if (toManager && text.find("000000  00 01 00 02") != std::string::npos)
            ++count;
        toManager = false;
    }
    pclose(pipe);
    return count;
}

// xdm does not outlive the test, however it ends.
struct XdmProcess {
    pid_t pid = -1;
    ~XdmProcess()
    {
        // The test matters because kill with -1 would signal every process it may reach, and with
        // 0 the test's own process group.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

TEST(XdmcpWithXdm, TheGreeterShowsAndStoppingXdmResetsTheServer)
{
    ASSERT_EQ(access("/usr/bin/xdm", X_OK), 0) << "xdm (tools/debian/test-packages) is not installed";
    TemporaryDirectory xdmFiles;
    // Declared after xdmFiles and so destroyed before it: xdm has ended by the time its directory
    // object goes.
    XdmProcess xdmProcess;
    pid_t& xdm = xdmProcess.pid;
    ServerProcessOptions options;
    // With the display number filled in, this must be the address that XdmcpTestAddress(display,
    // 1) gives, since xdm listens there.
    options.configuration = {{"XdmStartupMode", "1"}, {"XdmServer", "127.20.{display}.1"}};
    options.environment = {{"XSERVER_HOSTNAME", "display-host"},
                           {"XSERVER_DESKTOP", "800x600"},
                           {"XSERVER_TRACE_FILTER", "errors,general,xdmcp-traffic"}};
    options.hostsFileLines = {"127.21.{display}.1 display-host"};
    std::string manager;
    // xdm has to answer before the server asks. A Query that got no answer would be sent again,
    // and the count of exactly one below would fail.
    options.beforeSpawn = [&](int display) {
        manager = XdmcpTestAddress(display, 1);
        xdm = StartXdm(xdmFiles.Path(), manager);
        // Up once it answers a Query of the test's own.
        XdmcpManager probe(XdmcpTestAddress(display, 9));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(177);
        inet_pton(AF_INET, manager.c_str(), &to.sin_addr);
        // Fifty waits of 100 ms give xdm about five seconds. Running out is no failure here; a
        // failed spawn is caught by the check of xdm after Start. The probe's own Queries do not
        // come from the server, so its trace does not count them.
        for (int attempt = 0; attempt < 50; ++attempt) {
            XdmcpReceived answer;
            if (probe.Send(to, XdmcpPacket(op::Query).Card8(0).Bytes()) &&
                probe.ReceiveOpcode(op::Willing, &answer, 100ms))
                break;
        }
    };
    ServerProcess server(std::move(options));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_GT(xdm, 0);

    double white = 0;
    // The greeter takes time to draw, so the desktop is sampled until white reaches 0.6, with at
    // most ten seconds of sleeping in all.
    for (int attempt = 0; attempt < 100 && white < 0.6; ++attempt) {
        std::this_thread::sleep_for(100ms);
        white = WhiteShare(server);
    }
    EXPECT_GE(white, 0.6) << "no greeter on the desktop\n" << server.TraceTail();
    EXPECT_EQ(TracedQueries(server, manager), 1);

    // xdm takes its greeter with it: the session's connection closes, the server resets in
    // the same process and asks again.
    const pid_t pid = server.Pid();
    ASSERT_EQ(kill(xdm, SIGTERM), 0);
    int status = 0;
    waitpid(xdm, &status, 0);
    // The process has been reaped and its id may be reused, so the guard must not signal it again.
    xdm = -1;
    int queries = 0;
    for (int attempt = 0; attempt < 100 && queries < 2; ++attempt) {
        std::this_thread::sleep_for(100ms);
        queries = TracedQueries(server, manager);
    }
    // The total includes the first session's Query, so 2 means one new Query after the reset.
    EXPECT_EQ(queries, 2) << server.TraceTail();
    EXPECT_TRUE(server.Running());
    // An unchanged process id tells a reset from a server that ended and was started again.
    EXPECT_EQ(server.Pid(), pid);
    const ovx::test::ExitStatus exit = server.Stop();
    EXPECT_TRUE(exit.exited && exit.code == 0) << server.StandardError();
}

}  // namespace
}  // namespace wire
