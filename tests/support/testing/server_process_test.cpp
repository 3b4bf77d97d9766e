#include "tests/support/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using ovx::test::ServerProcess;
using ovx::test::ServerProcessOptions;

// The code is what the program returns: after SIGTERM in the listening and silent modes, at once
// in "crash". In "stubborn" it is never returned, as SIGTERM is ignored.
ServerProcessOptions FakeListener(const std::string& mode, int code = 0)
{
    ServerProcessOptions options;
    options.program = ovx::test::BuildPath("tests/support/testing/fake_listener/fake_listener");
    // The launcher replaces "{display}", so on display 12 the first argument arrives as ":12".
    options.arguments = {":{display}", mode, std::to_string(code)};
    return options;
}

TEST(ServerProcess, ParallelLaunchesGetDistinctDisplays)
{
    constexpr int launches = 15;
    // A ServerProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < launches; ++i)
        servers.push_back(std::make_unique<ServerProcess>(FakeListener("listen")));
    std::vector<std::thread> threads;
    // int, not bool: the threads write neighbouring elements at the same time, and a vector<bool>
    // would pack those into shared bytes and make that a data race.
    std::vector<int> started(launches, 0);
    // i is captured by value because the loop changes it while earlier threads may still be
    // reading it.
    for (int i = 0; i < launches; ++i)
        threads.emplace_back([&, i] { started[i] = servers[i]->Start(); });
    for (std::thread& thread : threads)
        thread.join();

    std::set<int> displays;
    for (int i = 0; i < launches; ++i) {
        ASSERT_TRUE(started[i]) << servers[i]->Failure();
        EXPECT_GE(servers[i]->Display(), 10);
        EXPECT_LE(servers[i]->Display(), 99);
        EXPECT_EQ(servers[i]->Port(), 6000 + servers[i]->Display());
        displays.insert(servers[i]->Display());
    }
    // The set drops duplicates, so its size is 15 only when no two displays are equal. The servers
    // are stopped after this check, so a number given back early cannot hide a clash.
    EXPECT_EQ(displays.size(), static_cast<std::size_t>(launches));
    for (auto& server : servers) {
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 0);
        EXPECT_FALSE(status.killed);
    }
}

TEST(ServerProcess, AProgramThatNeverListensFailsWithinTheBound)
{
    ServerProcessOptions options = FakeListener("silent");
    // Shortened from the default 20 seconds to keep the test quick.
    options.startTimeout = std::chrono::milliseconds(500);
    ServerProcess server(options);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.Start());
    const auto spent = std::chrono::steady_clock::now() - begin;
    // The bound is half a second; stopping the program adds at most its own bound.
    EXPECT_LT(spent, options.startTimeout + options.stopTimeout);
    EXPECT_NE(server.Failure().find("did not accept"), std::string::npos) << server.Failure();
    // The program writes this record to its trace file before it pauses, so finding it here shows
    // that the failure text includes the trace.
    EXPECT_NE(server.Failure().find("fake listener mode silent"), std::string::npos) << server.Failure();
    // A failed Start must leave no program behind, even one that was still running when the time
    // ran out.
    EXPECT_FALSE(server.Running());
}

TEST(ServerProcess, EarlyExitIsReportedWithItsStatus)
{
    ServerProcess server(FakeListener("crash", 7));
    EXPECT_FALSE(server.Start());
    EXPECT_NE(server.Failure().find("ended before accepting"), std::string::npos) << server.Failure();
    EXPECT_NE(server.Failure().find("exit status 7"), std::string::npos) << server.Failure();
    // This line goes to standard error, so it shows that the program's output reaches the failure
    // text as well.
    EXPECT_NE(server.Failure().find("fake listener on display"), std::string::npos) << server.Failure();
}

TEST(ServerProcess, StopEscalatesToKillAndReportsTheStatus)
{
    ServerProcessOptions options = FakeListener("stubborn");
    options.stopTimeout = std::chrono::milliseconds(200);
    ServerProcess server(options);
    // "stubborn" still listens and accepts, so the start succeeds and the trouble begins at Stop.
    ASSERT_TRUE(server.Start()) << server.Failure();
    EXPECT_TRUE(server.Running());
    const ovx::test::ExitStatus status = server.Stop();
    EXPECT_TRUE(status.killed);
    // A process ended by a signal has no exit code, so the signal is checked instead.
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    // Stopping again answers the same status without touching another process.
    EXPECT_EQ(server.Stop().signal, SIGKILL);
}

// Providers run once the temporary directory is chosen, so its path can be used here.
void AddMarker(const ServerProcess& server, std::vector<std::pair<std::string, std::string>>& environment)
{
    environment.emplace_back("OVX_TEST_MARKER", server.TemporaryDirectory() + "/marker");
}

TEST(ServerProcess, EnvironmentNamesTheTemporaryFilesAndCanBeExtended)
{
    // Must come before Start, which collects the variables. The registration is not tied to one
    // server: those started later in this process get the marker too.
    ovx::test::AddEnvironmentProvider(AddMarker);
    ServerProcessOptions options = FakeListener("listen", 3);
    options.environment.emplace_back("XSERVER_TRACE_FILTER", "all");
    ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Failure();
    EXPECT_EQ(server.EnvironmentValue("XSERVER_TRACE_FILE"), server.TraceFile());
    EXPECT_EQ(server.EnvironmentValue("XSERVER_DATA_DIR"), server.DataDirectory());
    EXPECT_EQ(server.EnvironmentValue("XSERVER_REGISTRY"), server.RegistryFile());
    EXPECT_EQ(server.EnvironmentValue("XSERVER_RESOLVE"), "files");
    EXPECT_EQ(server.EnvironmentValue("XSERVER_CONTROL"), server.ControlSocket());
    EXPECT_EQ(server.EnvironmentValue("XSERVER_TRACE_FILTER"), "all");
    EXPECT_EQ(server.EnvironmentValue("OVX_TEST_MARKER"), server.TemporaryDirectory() + "/marker");
    EXPECT_NE(server.TraceTail().find("%trace 1 pid="), std::string::npos);
    // The listener's own exit code, not 0, shows that Stop passes on the real status.
    EXPECT_EQ(server.Stop().code, 3);
}

TEST(ServerProcess, TheConfigurationIsWrittenIntoTheRegistryFile)
{
    ServerProcessOptions options = FakeListener("listen");
    // The values are given as text, but the type in the file differs: "0" is expected as a dword
    // below and the session command as a quoted string.
    options.configuration = {{"EnableServerReset", "0"}, {"Session", "xterm -ls"}};
    ServerProcess server(options);
    ASSERT_TRUE(server.Start()) << server.Failure();
    std::ifstream in(server.RegistryFile());
    std::stringstream text;
    text << in.rdbuf();
    const std::string registry = text.str();
    EXPECT_NE(registry.find("\\Pernock\\Ovela X\\3.0\\X\\xserver]"), std::string::npos) << registry;
    char display[32];
    // A dword is written as eight hexadecimal digits, so display 10 reads 0000000a.
    std::snprintf(display, sizeof display, "\"DisplayNumber\"=dword:%08x", server.Display());
    EXPECT_NE(registry.find(display), std::string::npos) << registry;
    // The test sets neither this value nor RGBFile, so both show that the run configuration was
    // written as well.
    EXPECT_NE(registry.find("\"XdmStartupMode\"=dword:00000000"), std::string::npos) << registry;
    EXPECT_NE(registry.find("\"RGBFile\"=\"/usr/share/X11/rgb\""), std::string::npos) << registry;
    EXPECT_NE(registry.find("\"EnableServerReset\"=dword:00000000"), std::string::npos) << registry;
    EXPECT_NE(registry.find("\"Session\"=\"xterm -ls\""), std::string::npos) << registry;
    // The registry file doubles backslashes inside values and the C++ literal doubles them again:
    // four here are two in the file and one in the path.
    EXPECT_NE(registry.find("\"FontPath\"=\"%XINSTALLDIR%\\\\fonts\\\\misc,"), std::string::npos) << registry;
    // The install directory of that configuration, inside the data directory.
    for (const char* file :
         {"/ovx/fonts/misc/fonts.dir", "/ovx/fonts/75dpi/fonts.dir", "/ovx/fonts/Type1/fonts.dir", "/ovx/hosts.txt"})
        EXPECT_TRUE(std::ifstream(server.DataDirectory() + file).good()) << file;
}

}  // namespace
