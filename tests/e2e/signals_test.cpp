// Signals to the server while Debian's clients use it.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

// Waits up to seconds for the server to end by itself; the status then.
ovx::test::ExitStatus WaitForEnd(ovx::test::ServerProcess& server)
{
    // At most 500 naps of 20 ms, about ten seconds in all; a server that ends sooner is noticed
    // within one nap.
    for (int attempt = 0; attempt < 500 && server.Running(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reached on both ways out of the loop, so running out of time is not reported here: callers
    // have to judge by the status.
    return server.Stop();
}

// A file that cannot be opened gives an empty string, so a search in the result fails instead of
// the read.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(EndToEnd, HangUpDisconnectsTheClientsAndServesNewOnesOnThePort)
{
    StartServer();
    BackgroundClient logo(server->Display(), "xlogo");
    ASSERT_TRUE(logo.Started());
    // The window proves that xlogo is connected; a signal sent earlier could miss the client it is
    // meant to cut off.
    ASSERT_NE(WaitForTopLevel("xlogo"), 0u) << logo.Output();

    ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
    int status = 0;
    ASSERT_TRUE(logo.WaitForExit(10000, &status)) << "xlogo still runs after the reset";
    // Xlib ends a program whose connection breaks with a failure status, after printing the
    // message looked for next.
    EXPECT_NE(status, 0);
    EXPECT_NE(logo.Output().find("X connection to " + DisplayName() + " broken"), std::string::npos) << logo.Output();

    EXPECT_TRUE(server->Running());
    const ToolOutput atoms = Tool("xlsatoms");
    EXPECT_EQ(atoms.status, 0) << atoms.text;
    // rfind from position 0 matches only at the start of the text. PRIMARY is the protocol's
    // predefined atom 1, so it heads the list.
    EXPECT_EQ(atoms.text.rfind("1\tPRIMARY\n", 0), 0u) << atoms.text;
}

TEST_F(EndToEnd, InterruptEndsTheServerWithStatusZero)
{
    StartServer();
    BackgroundClient logo(server->Display(), "xlogo");
    ASSERT_NE(WaitForTopLevel("xlogo"), 0u) << logo.Output();
    ASSERT_EQ(kill(server->Pid(), SIGINT), 0);
    const ovx::test::ExitStatus status = WaitForEnd(*server);
    EXPECT_FALSE(status.killed);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << server->StandardError();
    int clientStatus = 0;
    EXPECT_TRUE(logo.WaitForExit(5000, &clientStatus));
}

TEST_F(EndToEnd, InterruptLogsTheEndOfTheRun)
{
    StartServer();
    ASSERT_EQ(kill(server->Pid(), SIGINT), 0);
    EXPECT_EQ(WaitForEnd(*server).code, 0);
    // Read only after the server has ended, so that its last line is in the file.
    EXPECT_NE(ReadWhole(server->TraceFile()).find("X Server Done(0)"), std::string::npos) << server->TraceTail();
}

}  // namespace
}  // namespace e2e
