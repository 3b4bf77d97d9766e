// The server program's X options as users give them: what they change on the wire, and how
// the program ends for the ones it refuses.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

constexpr char UsageFirstLine[] = "use: X [:<display>] [option]";

std::string WholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream whole;
    whole << file.rdbuf();
    return whole.str();
}

ServerProcessOptions WithArguments(std::vector<std::string> arguments,
                                   std::vector<std::pair<std::string, std::string>> environment = {})
{
    ServerProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    return options;
}

// Runs a server that must end by itself; its exit status and trace.
struct Ending {
    ovx::test::ExitStatus status;
    std::string trace;
    std::string errors;
};

Ending RunToItsEnd(ServerProcessOptions options)
{
    ServerProcess server(std::move(options));
    // It may end before it accepts, or soon after.
    if (server.Start()) {
        for (int wait = 0; wait < 200 && server.Running(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(server.Running()) << "the server went on serving";
    }
    Ending ending;
    ending.status = server.Stop();
    EXPECT_FALSE(ending.status.killed);
    ending.trace = WholeFile(server.TraceFile());
    ending.errors = server.StandardError();
    return ending;
}

int Deskctl(const ServerProcess& server, const std::string& arguments)
{
    const std::string command = ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server.ControlSocket() + " " +
                                arguments + " >/dev/null";
    return std::system(command.c_str());
}

TEST(OptionsWire, HelpAndRefusedOptionsEndTheProgram)
{
    const Ending help = RunToItsEnd(WithArguments({"-help"}));
    EXPECT_TRUE(help.status.exited);
    EXPECT_EQ(help.status.code, 0);
    EXPECT_NE(help.trace.find(UsageFirstLine), std::string::npos);
    EXPECT_NE(help.trace.find("-to #                  connection time out"), std::string::npos);

    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-bogus"}, {":1"}, {"-ac"}, {"-to", "abc"}}) {
        SCOPED_TRACE(arguments[0]);
        const Ending refused = RunToItsEnd(WithArguments(arguments));
        EXPECT_TRUE(refused.status.exited);
        EXPECT_EQ(refused.status.code, 1);
        EXPECT_NE(refused.trace.find(UsageFirstLine), std::string::npos);
    }
}

TEST(OptionsWire, MissingDefaultFontIsFatalAndCoreAborts)
{
    const Ending fatal = RunToItsEnd(WithArguments({"-fn", "nosuch"}));
    EXPECT_TRUE(fatal.status.exited);
    EXPECT_EQ(fatal.status.code, 1);
    EXPECT_NE(fatal.errors.find("Could not open default font 'nosuch'"), std::string::npos) << fatal.errors;

    const Ending aborted = RunToItsEnd(WithArguments({"-fn", "nosuch", "-core"}));
    EXPECT_FALSE(aborted.status.exited);
    EXPECT_EQ(aborted.status.signal, SIGABRT);
}

TEST(OptionsWire, LastValueMissingOnlyPrintsTheUsage)
{
    ServerProcess server(WithArguments({"-s"}));
    ASSERT_TRUE(server.Start()) << server.Failure();
    EXPECT_NE(WholeFile(server.TraceFile()).find(UsageFirstLine), std::string::npos);
    const ovx::test::ExitStatus status = server.Stop();
    EXPECT_TRUE(status.exited && status.code == 0);
}

TEST(OptionsWire, SetupTimeOutInSeconds)
{
    ServerProcess server(WithArguments({"-to", "2"}, {{"XSERVER_CLOCK", "manual"}}));
    ASSERT_TRUE(server.Start()) << server.Failure();
    RawClient idle;
    ASSERT_TRUE(idle.Connect(server.Port()));
    // Once a later connection is set up, the idle one has been accepted: its time runs.
    RawClient later;
    SetupAnswer answer;
    ASSERT_TRUE(later.Connect(server.Port()));
    ASSERT_TRUE(later.Setup(&answer));
    ASSERT_EQ(Deskctl(server, "clock advance 1900"), 0);
    Bytes nothing;
    EXPECT_FALSE(idle.Read(1, &nothing, 300));
    // The check runs at the wait's one-second timer: past the time-out by up to a second.
    ASSERT_EQ(Deskctl(server, "clock advance 1200"), 0);
    EXPECT_TRUE(idle.WaitForClose());
}

// "-fn" names the font of every new GC; "-wm" is undone by the configured backing-store mode
// (0 here) at the start of the first generation.
TEST(OptionsWire, NewGCFontAndNewWindowBackingStore)
{
    ServerProcess server(WithArguments({"-fn", "9x15", "-wm"}));
    ASSERT_TRUE(server.Start()) << server.Failure();
    RawClient client;
    SetupAnswer answer;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.Setup(&answer));
    ASSERT_EQ(answer.status, 1) << answer.reason;
    ASSERT_FALSE(answer.screens.empty());
    const std::uint32_t gc = answer.idBase | 1;
    const std::uint32_t window = answer.idBase | 2;
    Bytes createGC = client.Request(55, 4);
    client.Put32(createGC, 4, gc);
    client.Put32(createGC, 8, answer.screens[0].root);
    Bytes queryFont = client.Request(47, 2);
    client.Put32(queryFont, 4, gc);
    Bytes createWindow = client.Request(1, 8);
    client.Put32(createWindow, 4, window);
    client.Put32(createWindow, 8, answer.screens[0].root);
    client.Put16(createWindow, 16, 10);
    client.Put16(createWindow, 18, 10);
    client.Put16(createWindow, 22, 1);  // InputOutput
    Bytes attributes = client.Request(3, 2);
    client.Put32(attributes, 4, window);
    for (const Bytes* request : {&createGC, &queryFont, &createWindow, &attributes})
        ASSERT_TRUE(client.Write(*request));
    Bytes reply;
    ASSERT_TRUE(client.ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1) << "error " << int(reply[1]);
    // The maximum bounds' character width.
    EXPECT_EQ(client.Get16(reply, 28), 9);
    ASSERT_TRUE(client.ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1) << "error " << int(reply[1]);
    EXPECT_EQ(reply[1], 0) << "backing-store";
}

}  // namespace
}  // namespace wire
