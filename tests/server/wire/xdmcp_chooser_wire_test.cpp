// The XDMCP host chooser against scripted managers: indirect mode on the manual clock, Willing
// from three hosts of the test's loopback network, the dialog driven through the control
// channel as a user would click it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/xdmcp_manager.h"

namespace wire {
namespace {

using namespace std::chrono_literals;
using ovx::test::ControlLines;
using ovx::test::XdmcpManager;
using ovx::test::XdmcpPacket;
using ovx::test::XdmcpReceived;
using ovx::test::XdmcpTestAddress;
namespace op = ovx::test::xdmcp;

// The class Windows gives its standard dialogs; the control commands below find the chooser by it.
constexpr char Chooser[] = "class:#32770";
constexpr int HostList = 100;

// Runs the server in indirect mode against three scripted managers. Start waits for the
// IndirectQuery at the first manager and keeps its sender in `display`, the address the Willing
// answers go to. The tests then work the dialog through Deskctl and tell the outcome from the
// Requests that reach the managers and from the window list, so Start has to come before the other
// helpers.
class XdmcpChooser : public ::testing::Test {
protected:
    void Start(std::vector<std::pair<std::string, std::string>> configuration = {},
               std::vector<std::pair<std::string, std::string>> environment = {})
    {
        ServerProcessOptions options;
        options.configuration = {{"XdmStartupMode", "3"}, {"XdmServer", "127.20.{display}.1"}};
        for (auto& setting : configuration)
            options.configuration.push_back(std::move(setting));
        options.environment = {{"XSERVER_CLOCK", "manual"}, {"XSERVER_TRACE_FILTER", "errors,general"}};
        for (auto& setting : environment)
            options.environment.push_back(std::move(setting));
        // Host 2 alone gets a name here. AllWilling leaves its name empty, so the chooser has to
        // look it up.
        options.hostsFileLines = {"127.20.{display}.2 beta-from-hosts"};
        // Host 7 may connect without a cookie, which the test with a raw client relies on.
        options.hostList = "127.20.{display}.7\n";
        // The managers are bound before the server runs, so its first query finds them. Host n is
        // at index n - 1.
        options.beforeSpawn = [this](int display) {
            for (int host = 1; host <= 3; ++host)
                managers[host - 1] = std::make_unique<XdmcpManager>(XdmcpTestAddress(display, host));
        };
        server = std::make_unique<ServerProcess>(std::move(options));
        ASSERT_TRUE(server->Start()) << server->Failure();
        for (const auto& manager : managers)
            ASSERT_TRUE(manager->Bound()) << manager->Error();
        XdmcpReceived query;
        ASSERT_TRUE(managers[0]->ReceiveOpcode(op::IndirectQuery, &query));
        display = query.from;
    }
    void TearDown() override
    {
        // A server that has already ended is left to the test that ended it, which checks the exit
        // status itself.
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }
    // Willing from the three hosts; the second names no host.
    void AllWilling()
    {
        ASSERT_TRUE(managers[0]->SendWilling(display, "alpha", "one"));
        ASSERT_TRUE(managers[1]->SendWilling(display, "", "status-two"));
        ASSERT_TRUE(managers[2]->SendWilling(display, "gamma", "three"));
    }
    std::vector<std::string> Lines(const std::string& command) const { return ControlLines(*server, command); }
    // Error lines are dropped, so an empty list can also mean that there is no dialog. Tests that
    // care about the difference look at ChooserWindowLine.
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (const std::string& line : Lines(std::string("dialog ") + Chooser)) {
            if (line.rfind("item ", 0) == 0)
                items.push_back(line);
        }
        return items;
    }
    // Waits until the dialog lists `count` items.
    std::vector<std::string> ItemsOnceThere(std::size_t count) const
    {
        std::vector<std::string> items;
        // Gives up after about two seconds (100 times 20 ms) and returns what is there, be it
        // fewer or more than `count`, so the callers check the size themselves.
        for (int attempt = 0; attempt < 100; ++attempt) {
            items = Items();
            if (items.size() >= count)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return items;
    }
    // The index of the first item containing the text, or -1, which is why the tests compare with
    // 0.
    static int IndexOf(const std::vector<std::string>& items, const std::string& text)
    {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        }
        return -1;
    }
    // The chooser's line of the window list, empty when there is none.
    std::string ChooserWindowLine() const
    {
        // A hidden chooser still has a line, with visible=0; an empty result means that the window
        // is gone.
        for (const std::string& line : Lines("windows")) {
            if (line.find("class=\"#32770\"") != std::string::npos)
                return line;
        }
        return {};
    }
    int Deskctl(const std::string& command) const
    {
        // The command goes through the shell, which splits it into the tool's arguments. The
        // result is 0 on success.
        return std::system((ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server->ControlSocket() + " " +
                            command + " >/dev/null")
                               .c_str());
    }
    bool AllSilent(std::chrono::milliseconds bound)
    {
        bool silent = true;
        // Silent stands before `&& silent` so that the remaining managers are still listened to
        // after one has received something.
        for (const auto& manager : managers)
            silent = manager->Silent(bound) && silent;
        return silent;
    }
    bool WaitForExit()
    {
        // Up to 250 waits of 20 ms, five seconds of real time.
        for (int attempt = 0; attempt < 250 && server->Running(); ++attempt)
            std::this_thread::sleep_for(20ms);
        return !server->Running();
    }

    std::unique_ptr<XdmcpManager> managers[3];
    std::unique_ptr<ServerProcess> server;
    sockaddr_in display{};
};

TEST_F(XdmcpChooser, EachHostIsListedOnceAndConnectRequestsTheChosenOne)
{
    Start();
    AllWilling();
    ASSERT_EQ(ItemsOnceThere(3).size(), 3u);
    // The retransmitted query's answers are not listed again.
    ASSERT_EQ(Deskctl("clock advance 2000"), 0);
    XdmcpReceived packet;
    // Proves that the query was sent again, so the second round of answers is the reply to a
    // retransmission.
    ASSERT_TRUE(managers[0]->ReceiveOpcode(op::IndirectQuery, &packet));
    AllWilling();
    // Ignored duplicates leave nothing to wait for, hence the fixed pause. ItemsOnceThere would
    // return at once here, as three items are already listed.
    std::this_thread::sleep_for(200ms);
    const std::vector<std::string> items = Items();
    ASSERT_EQ(items.size(), 3u) << ::testing::PrintToString(items);
    EXPECT_GE(IndexOf(items, "alpha   one   " + XdmcpTestAddress(server->Display(), 1)), 0);
    // The nameless one under its hosts-file name.
    const int second = IndexOf(items, "beta-from-hosts   status-two   " + XdmcpTestAddress(server->Display(), 2));
    ASSERT_GE(second, 0) << ::testing::PrintToString(items);
    EXPECT_GE(IndexOf(items, "gamma   three"), 0);

    // The position is looked up rather than assumed, so the test does not depend on the order of
    // the list.
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " select 100 " + std::to_string(second)), 0);
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " press 1"), 0);
    ASSERT_TRUE(managers[1]->ReceiveOpcode(op::Request, &packet));
    EXPECT_TRUE(packet.wellFormed);
    EXPECT_EQ(packet.displayNumber, server->Display());
    // The checks of the chosen host's packet come first, because `packet` is handed out again
    // here.
    EXPECT_FALSE(managers[0]->ReceiveOpcode(op::Request, &packet, 200ms));
    EXPECT_FALSE(managers[2]->ReceiveOpcode(op::Request, &packet, 200ms));
    EXPECT_EQ(ChooserWindowLine(), "");
}

TEST_F(XdmcpChooser, DoubleClickConnects)
{
    Start();
    AllWilling();
    const std::vector<std::string> items = ItemsOnceThere(3);
    const int third = IndexOf(items, "gamma");
    ASSERT_GE(third, 0);
    // The double click alone has to connect; no button is pressed afterwards.
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " double 100 " + std::to_string(third)), 0);
    XdmcpReceived packet;
    ASSERT_TRUE(managers[2]->ReceiveOpcode(op::Request, &packet));
}

TEST_F(XdmcpChooser, CancelStopsAllTraffic)
{
    Start();
    AllWilling();
    ASSERT_EQ(ItemsOnceThere(3).size(), 3u);
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " press 2"), 0);
    // A minute of server time in steps of one second, so a retransmission still pending after the
    // cancel would come due on the way and reach a manager.
    for (int second = 0; second < 60; ++second)
        ASSERT_EQ(Deskctl("clock advance 1000"), 0);
    EXPECT_TRUE(AllSilent(200ms));
    EXPECT_EQ(ChooserWindowLine(), "");
    EXPECT_TRUE(server->Running());
}

TEST_F(XdmcpChooser, QuitEndsTheServer)
{
    Start();
    AllWilling();
    ASSERT_EQ(ItemsOnceThere(3).size(), 3u);
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " press 4"), 0);
    // The server has to end by itself; Stop comes afterwards to supply the exit status.
    ASSERT_TRUE(WaitForExit());
    const ovx::test::ExitStatus status = server->Stop();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

TEST_F(XdmcpChooser, QuitAnsweredNoAtTheCloseWarningKeepsTheServer)
{
    // The environment answers the message box with "no", since nobody is there to click it.
    Start({{"EnableCloseWarning", "1"}}, {{"XSERVER_MESSAGEBOX_ANSWERS", "no"}});
    AllWilling();
    ASSERT_EQ(ItemsOnceThere(3).size(), 3u);
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " press 4"), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server->Running());
    // Without this the test would also pass if the press had never reached the dialog.
    EXPECT_NE(server->StandardError().find("message box"), std::string::npos) << server->StandardError();
}

TEST_F(XdmcpChooser, OnWindows95ANamelessHostIsListedUnderItsStatusAtOnce)
{
    Start({}, {{"XSERVER_PLATFORM", "95"}});
    ASSERT_TRUE(managers[1]->SendWilling(display, "", "status-two"));
    const std::vector<std::string> items = ItemsOnceThere(1);
    ASSERT_EQ(items.size(), 1u);
    // The status stands in the name's place as well as its own, although the hosts file has a name
    // for this host.
    EXPECT_NE(items[0].find("status-two   status-two   "), std::string::npos) << items[0];
}

TEST_F(XdmcpChooser, AClientsSetupHidesTheDialogAndItsCloseShowsIt)
{
    // Without reset at the last client's close, which would take the dialog with it.
    Start({{"EnableServerReset", "0"}});
    AllWilling();
    ASSERT_EQ(ItemsOnceThere(3).size(), 3u);
    EXPECT_NE(ChooserWindowLine().find("visible=1"), std::string::npos) << ChooserWindowLine();
    {
        RawClient client;
        SetupAnswer answer;
        // Connects from host 7, which the host list admits without a cookie.
        ASSERT_TRUE(client.Connect(server->Port(), XdmcpTestAddress(server->Display(), 7)));
        ASSERT_TRUE(client.Setup(&answer));
        ASSERT_EQ(answer.status, 1) << answer.reason;
        Bytes reply;
        ASSERT_TRUE(client.Write(GetAtomName(client, 1)));
        // The answer shows that the server has got past the setup, so the dialog can be checked
        // without polling. At the end of the block the client is destroyed, which closes its
        // connection.
        ASSERT_TRUE(client.ReadAnswer(&reply));
        EXPECT_NE(ChooserWindowLine().find("visible=0"), std::string::npos) << ChooserWindowLine();
    }
    std::string line;
    // The server notices the close in its own time, so the dialog's return is polled for up to two
    // seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        line = ChooserWindowLine();
        if (line.find("visible=1") != std::string::npos)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(line.find("visible=1"), std::string::npos) << line;
}

TEST_F(XdmcpChooser, ALookUpHeldOverCancelIsNeverDelivered)
{
    Start();
    // The hold precedes the nameless Willing, so the look-up that answer starts is still pending
    // when the dialog is cancelled. The pauses let the server take in one step before the next.
    ASSERT_EQ(Deskctl("lookups hold"), 0);
    ASSERT_TRUE(managers[1]->SendWilling(display, "", "status-two"));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(Deskctl(std::string("dialog ") + Chooser + " press 2"), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(Deskctl("lookups release"), 0);
    ASSERT_EQ(Deskctl("idle"), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(ChooserWindowLine(), "");
    std::ifstream trace(server->TraceFile());
    std::stringstream text;
    text << trace.rdbuf();
    // The trace is searched as well, since a late result could go wrong without ending the server
    // or bringing back a window.
    EXPECT_EQ(text.str().find("Cannot find Save element"), std::string::npos);
}

TEST_F(XdmcpChooser, ALookUpHeldOverAResetIsNeverDelivered)
{
    Start();
    ASSERT_EQ(Deskctl("lookups hold"), 0);
    ASSERT_TRUE(managers[1]->SendWilling(display, "", "status-two"));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
    XdmcpReceived packet;
    // Shows that the server is querying again after the reset. The later Willing goes to this
    // packet's sender, as the new generation may use another port than the one in `display`.
    ASSERT_TRUE(managers[0]->ReceiveOpcode(op::IndirectQuery, &packet));
    ASSERT_EQ(Deskctl("lookups release"), 0);
    ASSERT_EQ(Deskctl("idle"), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server->Running());
    // The new generation's dialog takes new answers.
    ASSERT_TRUE(managers[2]->SendWilling(packet.from, "gamma", "three"));
    const std::vector<std::string> items = ItemsOnceThere(1);
    // Exactly one item: host 2's held answer belongs to the old dialog and must not appear beside
    // gamma.
    ASSERT_EQ(items.size(), 1u) << ::testing::PrintToString(items);
    EXPECT_NE(items[0].find("gamma"), std::string::npos);
}

TEST_F(XdmcpChooser, FirstAvailableChoosesWithoutADialog)
{
    Start({{"XdmFirstAvail", "1"}});
    // One host answers alone, so the first available one is certain. Alpha's later Willing must
    // not bring a second Request.
    ASSERT_TRUE(managers[2]->SendWilling(display, "gamma", "three"));
    XdmcpReceived packet;
    ASSERT_TRUE(managers[2]->ReceiveOpcode(op::Request, &packet));
    ASSERT_TRUE(managers[0]->SendWilling(display, "alpha", "one"));
    EXPECT_FALSE(managers[0]->ReceiveOpcode(op::Request, &packet, 300ms));
    EXPECT_EQ(ChooserWindowLine(), "");
}

}  // namespace
}  // namespace wire
