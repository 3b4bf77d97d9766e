// Broadcast mode, only inside a network namespace the test makes for itself (its own loopback,
// so the broadcast reaches nothing else): the chooser is up and empty at once, BroadcastQuery
// goes to 127.255.255.255 only, an Unwilling from one host leaves the others, and after a reset
// a fresh chooser is up while the broadcasting goes on.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

// A network namespace of this test process with its loopback up; false when none can be made.
bool EnterOwnNetwork(std::string* why)
{
    // CLONE_NEWNET moves the calling thread into a fresh network namespace, which the processes it
    // starts later inherit. It therefore has to come before the test opens a socket or starts the
    // server. It usually needs privileges, so the caller turns a failure into a skip.
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    // Created after unshare, so the ioctls below act on the new namespace's loopback, which starts
    // out down. Nothing is sent through this socket.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that IFF_UP is added to them rather than replacing them.
    // The comma expression makes the assignment count as true whatever the flags are, and a
    // negative socket skips both ioctls.
    const bool up = socket >= 0 && ioctl(socket, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP), true) &&
                    ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    if (socket >= 0)
        close(socket);
    if (!up)
        *why = std::string("loopback up: ") + std::strerror(errno);
    return up;
}

// Lines starting with "error" are kept beside the items, so a dialog that cannot be read fails the
// tests for an empty list instead of passing them.
std::vector<std::string> Items(const ServerProcess& server)
{
    std::vector<std::string> items;
    for (const std::string& line : ControlLines(server, "dialog class:#32770")) {
        if (line.rfind("item ", 0) == 0 || line.rfind("error", 0) == 0)
            items.push_back(line);
    }
    return items;
}

bool ChooserShown(const ServerProcess& server)
{
    for (const std::string& line : ControlLines(server, "windows")) {
        if (line.find("class=\"#32770\"") != std::string::npos && line.find("visible=1") != std::string::npos)
            return true;
    }
    return false;
}

// Every XDMCP packet the trace shows the server sending goes to the address.
bool AllSentTo(const ServerProcess& server, const std::string& to, int* sent)
{
    const std::string command =
        ovx::test::BuildPath("tools/tracedump") + " -c xdmcp-traffic " + server.TraceFile() + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    // Without a sent packet the result stays true and *sent is 0, so the caller has to check the
    // count as well.
    bool all = true;
    char line[512];
    const std::string ours = std::to_string(server.Display());
    *sent = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        const std::size_t arrow = text.find(" -> ");
        if (arrow == std::string::npos || text.find("udp ") == std::string::npos)
            continue;
        // Sent packets come from the server's own socket, not from port 177.
        const std::string from = text.substr(0, arrow);
        if (from.size() >= 4 && from.compare(from.size() - 4, 4, ":177") == 0)
            continue;
        ++*sent;
        // The arrow before the address and the space after the port force a match of the whole
        // destination: port 1770 would not pass for 177. One mismatch makes the result false for
        // good, but the counting goes on.
        all = all && text.find(" -> " + to + ":177 ") != std::string::npos;
    }
    pclose(pipe);
    return all;
}

TEST(XdmcpBroadcast, TheChooserCollectsTheWillingHostsOfTheBroadcast)
{
    std::string why;
    if (!EnterOwnNetwork(&why))
        GTEST_SKIP() << "no network namespace of the test's own, so nothing is broadcast: " << why;
    // Declared before the server, so they outlive it; the beforeSpawn callback fills them by
    // reference.
    std::unique_ptr<XdmcpManager> listener;
    std::unique_ptr<XdmcpManager> hosts[3];
    ServerProcessOptions options;
    options.configuration = {{"XdmStartupMode", "2"}, {"TCPBroadcastAddr", "127.255.255.255"}};
    options.environment = {{"XSERVER_CLOCK", "manual"},
                           {"XSERVER_HOSTNAME", "display-host"},
                           {"XSERVER_TRACE_FILTER", "errors,general,xdmcp-traffic"}};
    options.hostsFileLines = {"127.21.{display}.1 display-host"};
    // The hosts' addresses contain the display number, which this callback receives, and binding
    // before the spawn keeps the first query from being missed. The listener takes the wildcard
    // address because a socket bound to one host's address does not receive the broadcast; the
    // hosts answer from their own addresses.
    options.beforeSpawn = [&](int display) {
        listener = std::make_unique<XdmcpManager>("0.0.0.0");
        for (int host = 1; host <= 3; ++host)
            hosts[host - 1] = std::make_unique<XdmcpManager>(XdmcpTestAddress(display, host));
    };
    ServerProcess server(std::move(options));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_TRUE(listener->Bound()) << listener->Error();

    XdmcpReceived query;
    ASSERT_TRUE(listener->ReceiveOpcode(op::BroadcastQuery, &query));
    EXPECT_TRUE(query.wellFormed);
    EXPECT_TRUE(ChooserShown(server));
    EXPECT_TRUE(Items(server).empty()) << ::testing::PrintToString(Items(server));

    ASSERT_TRUE(hosts[0]->SendWilling(query.from, "alpha", "one"));
    // The refusal is sent between the two willing answers, so the list must end up with alpha and
    // gamma and without beta.
    ASSERT_TRUE(hosts[1]->Send(query.from, XdmcpPacket(op::Unwilling).Array8("beta").Array8("busy").Bytes()));
    ASSERT_TRUE(hosts[2]->SendWilling(query.from, "gamma", "three"));
    std::vector<std::string> items;
    // Up to 100 waits of 20 ms, about two seconds of real time; the server's manual clock stands
    // still meanwhile.
    for (int attempt = 0; attempt < 100 && items.size() < 2; ++attempt) {
        std::this_thread::sleep_for(20ms);
        items = Items(server);
    }
    ASSERT_EQ(items.size(), 2u) << ::testing::PrintToString(items);
    EXPECT_NE(items[0].find("alpha"), std::string::npos);
    EXPECT_NE(items[1].find("gamma"), std::string::npos);
    EXPECT_TRUE(server.Running());

    // A reset brings a fresh, empty chooser, and the broadcast goes on.
    ASSERT_EQ(kill(server.Pid(), SIGHUP), 0);
    // The clock has not been moved yet, so this query comes from the reset and not from a
    // retransmission. Receiving it first also keeps the dialog from being read before the reset
    // has begun to query again.
    ASSERT_TRUE(listener->ReceiveOpcode(op::BroadcastQuery, &query));
    items = Items(server);
    EXPECT_TRUE(items.empty()) << ::testing::PrintToString(items);
    EXPECT_TRUE(ChooserShown(server));
    const std::string advance = ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server.ControlSocket() +
                                " clock advance 2500 >/dev/null";
    // 2500 ms takes the manual clock past the first retransmission wait.
    ASSERT_EQ(std::system(advance.c_str()), 0);
    ASSERT_TRUE(listener->ReceiveOpcode(op::BroadcastQuery, &query));

    int sent = 0;
    EXPECT_TRUE(AllSentTo(server, "127.255.255.255", &sent));
    // The three are the query at the start, the one after the reset and the one after the clock's
    // advance.
    EXPECT_GE(sent, 3);
    const ovx::test::ExitStatus exit = server.Stop();
    EXPECT_TRUE(exit.exited && exit.code == 0) << server.StandardError();
}

}  // namespace
}  // namespace wire
