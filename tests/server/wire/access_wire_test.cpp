// Host access control on the wire: ChangeHosts, ListHosts and ChangeAccessControl from raw
// clients of both byte orders and from xhost, and who gets in. Other 127.x.y.z addresses play
// remote hosts.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

struct HostRecord {
    int family;
    Bytes address;
};

// `answered` separates an empty host list from a request that got no reply; the other members mean
// something only when it is true.
struct HostListing {
    bool answered = false;
    bool enabled = false;
    std::vector<HostRecord> hosts;
};

Bytes Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return {a, b, c, d};
}

// ChangeHosts with the address; `units` other than 0 overrides the request length.
Bytes ChangeHosts(const RawClient& client, int mode, int family, const Bytes& address, std::uint16_t units = 0)
{
    // Eight header bytes plus the address, rounded up to whole units: an address of 4 bytes gives
    // 15 / 4 = 3, one of 3 bytes also 3, and an empty one 2.
    const auto whole = static_cast<std::uint16_t>((address.size() + 11) / 4);
    Bytes request = client.Request(109, units != 0 ? units : whole, static_cast<std::uint8_t>(mode));
    request[4] = static_cast<std::uint8_t>(family);
    // The size field states the address's true size even when `units` shortens the request, which
    // is how a test makes the two disagree.
    client.Put16(request, 6, static_cast<std::uint16_t>(address.size()));
    // The second bound stops the copy at the end of a request that `units` has made too short for
    // the address.
    for (std::size_t i = 0; i < address.size() && 8 + i < request.size(); ++i)
        request[8 + i] = address[i];
    return request;
}

HostListing ListHosts(RawClient& client)
{
    HostListing listing;
    Bytes reply;
    // A first byte of 1 marks a reply; an error starts with 0 and leaves the listing unanswered.
    if (!client.Write(client.Request(110, 1)) || !client.ReadAnswer(&reply) || reply[0] != 1)
        return listing;
    listing.answered = true;
    listing.enabled = reply[1] != 0;
    const int count = client.Get16(reply, 8);
    std::size_t at = 32;
    // Both the entry's 4-byte head and its address are checked against the reply's end, so a wrong
    // count or length ends the loop instead of reading past the buffer.
    for (int i = 0; i < count && at + 4 <= reply.size(); ++i) {
        const std::size_t length = client.Get16(reply, at + 2);
        if (at + 4 + length > reply.size())
            break;
        listing.hosts.push_back({reply[at], Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                  reply.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
        // Addresses are padded to four bytes: one of 4 bytes advances by 8, one of 14 by 20, and
        // an empty one by 4.
        at += 4 + ((length + 3) & ~std::size_t{3});
    }
    // Catches a loop that stopped early as well as bytes left over after the last entry.
    EXPECT_EQ(at, reply.size()) << "the reply's length disagrees with its entries";
    return listing;
}

// Counts the matches instead of stopping at the first, so that a host entered twice shows up as 2.
int Listed(const HostListing& listing, int family, const Bytes& address)
{
    int count = 0;
    for (const HostRecord& host : listing.hosts)
        count += host.family == family && host.address == address ? 1 : 0;
    return count;
}

// Runs a server of its own for each test. A test calls Start with the options it needs, and
// TearDown requires the server to have left with status 0.
class AccessWire : public ::testing::Test {
protected:
    void Start(ServerProcessOptions options = {})
    {
        server = std::make_unique<ServerProcess>(std::move(options));
        ASSERT_TRUE(server->Start()) << server->Failure();
    }
    void TearDown() override
    {
        // The check for a running server lets a test call TearDown itself: the call gtest makes
        // afterwards finds nothing to stop.
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }
    // The set-up answer of a client from that address: status 1, or 0 with the reason.
    SetupAnswer SetupFrom(const std::string& from, char order = 'l', const std::string& authName = {},
                          const std::string& authData = {})
    {
        // The client lives only for this call, so when no other client is connected its leaving
        // can reset the server.
        RawClient client;
        client.SetByteOrder(order);
        SetupAnswer answer;
        EXPECT_TRUE(client.Connect(server->Port(), from));
        EXPECT_TRUE(client.Setup(&answer, 11, 0, authName, authData));
        return answer;
    }
    // Unlike SetupFrom, this hands the connected client to the caller, who keeps the connection
    // open, and it expects the server to admit it.
    std::unique_ptr<RawClient> ConnectedFrom(const std::string& from, char order = 'l')
    {
        auto client = std::make_unique<RawClient>();
        client->SetByteOrder(order);
        SetupAnswer answer;
        EXPECT_TRUE(client->Connect(server->Port(), from));
        EXPECT_TRUE(client->Setup(&answer));
        EXPECT_EQ(answer.status, 1) << answer.reason;
        return client;
    }
    ToolOutput Xhost(const std::string& arguments) { return RunClientTool(server->Display(), "xhost " + arguments); }
    void XhostOk(const std::string& arguments)
    {
        const ToolOutput output = Xhost(arguments);
        ASSERT_EQ(output.status, 0) << output.text;
    }

    std::unique_ptr<ServerProcess> server;
};

constexpr char Refused[] = "Client is not authorized to connect to Server";

TEST_F(AccessWire, XhostChangesWhoGetsIn)
{
    Start();
    // A client stays, as a desktop's window manager would: the last one leaving resets the
    // server, which reads the host list anew.
    auto stays = ConnectedFrom("127.0.0.1");
    const ToolOutput listing = Xhost("");
    ASSERT_EQ(listing.status, 0) << listing.text;
    EXPECT_NE(listing.text.find("access control enabled"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("INET:localhost"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("LOCAL:"), std::string::npos) << listing.text;
    EXPECT_EQ(SetupFrom("127.0.0.2").reason, Refused);

    XhostOk("+127.0.0.2");
    EXPECT_EQ(SetupFrom("127.0.0.2").status, 1);
    EXPECT_EQ(SetupFrom("127.0.0.3").reason, Refused);
    // Removing the host must take effect for the next connection, just as adding it did.
    XhostOk("-127.0.0.2");
    const SetupAnswer removed = SetupFrom("127.0.0.2");
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.reason, Refused);

    XhostOk("+");
    EXPECT_EQ(SetupFrom("127.0.0.3").status, 1);
    EXPECT_NE(Xhost("").text.find("access control disabled"), std::string::npos);
    XhostOk("-");
    EXPECT_EQ(SetupFrom("127.0.0.3").reason, Refused);

    // A reset reads the host list anew: what ChangeHosts added is gone.
    XhostOk("+127.0.0.2");
    // The address has to be seen in the list before the signal, or its absence afterwards would
    // prove nothing about the reset.
    ASSERT_NE(Xhost("").text.find("127.0.0.2"), std::string::npos);
    ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
    std::string after;
    // The signal returns before the server has acted on it, so the list is polled, with up to 100
    // pauses of 50 ms, about five seconds plus the time xhost takes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        after = Xhost("").text;
        if (after.find("127.0.0.2") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(after.find("127.0.0.2"), std::string::npos) << after;
    // An xhost that failed to connect would not print the address either. Finding the local entry
    // shows that the text is a real listing.
    EXPECT_NE(after.find("LOCAL:"), std::string::npos) << after;
    EXPECT_EQ(SetupFrom("127.0.0.2").reason, Refused);
}

TEST_F(AccessWire, RequestsInBothByteOrders)
{
    Start();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto client = ConnectedFrom("127.0.0.1", order);
        RawClient& c = *client;
        // Two units are just the 8 header bytes, while the size field still announces a 4-byte
        // address.
        Bytes shortLength = ChangeHosts(c, 0, 0, Address(127, 0, 0, 9), 2);
        // The numbers after each request are the expected error code, 0 for none, and the value
        // the error carries: 2 is BadValue and 16 is BadLength. An address of the wrong size is
        // reported by its size, 3 for the first step, and an unknown family by the family, 7.
        RunSteps(c, {
                        {"family 0 with 3 bytes", ChangeHosts(c, 0, 0, {127, 0, 9}), 2, 3, true},
                        {"family 7", ChangeHosts(c, 0, 7, Address(127, 0, 0, 9)), 2, 7, true},
                        {"DECnet is no Internet address", ChangeHosts(c, 0, 1, {1, 2}), 2, 2, true},
                        {"mode 2", ChangeHosts(c, 2, 0, Address(127, 0, 0, 9)), 2, 2, true},
                        {"length disagrees with n", shortLength, 16, 0, false},
                        {"insert", ChangeHosts(c, 0, 0, Address(127, 0, 0, 9)), 0, 0, false},
                        {"insert again", ChangeHosts(c, 0, 0, Address(127, 0, 0, 9)), 0, 0, false},
                        {"delete an unlisted host", ChangeHosts(c, 1, 0, Address(127, 0, 0, 10)), 0, 0, false},
                        {"access control mode 2", c.Request(111, 1, 2), 2, 2, true},
                        {"ListHosts of 2 units", c.Request(110, 2), 16, 0, false},
                        {"ChangeAccessControl of 2 units", c.Request(111, 2, 1), 16, 0, false},
                    });
        HostListing listing = ListHosts(c);
        ASSERT_TRUE(listing.answered);
        EXPECT_TRUE(listing.enabled);
        // Inserting the host twice was accepted both times but must leave a single entry.
        EXPECT_EQ(Listed(listing, 0, Address(127, 0, 0, 9)), 1);
        EXPECT_EQ(Listed(listing, 0, Address(127, 0, 0, 1)), 1);
        // Deleting an unlisted host is no error, and it must not leave an entry behind.
        EXPECT_EQ(Listed(listing, 0, Address(127, 0, 0, 10)), 0);

        // The local host entry goes with a Delete of family 252 and comes back with an Insert.
        RunSteps(c, {{"delete local", ChangeHosts(c, 1, 252, {}), 0, 0, false}});
        // The local entry has an empty address, so it is matched by family alone.
        EXPECT_EQ(Listed(ListHosts(c), 252, {}), 0);
        RunSteps(c, {{"insert local", ChangeHosts(c, 0, 252, {}), 0, 0, false}});
        EXPECT_EQ(Listed(ListHosts(c), 252, {}), 1);

        RunSteps(c, {{"disable", c.Request(111, 1, 0), 0, 0, false}});
        EXPECT_FALSE(ListHosts(c).enabled);
        RunSteps(c, {{"enable", c.Request(111, 1, 1), 0, 0, false},
                     {"delete", ChangeHosts(c, 1, 0, Address(127, 0, 0, 9)), 0, 0, false}});
        listing = ListHosts(c);
        EXPECT_TRUE(listing.enabled);
        EXPECT_EQ(Listed(listing, 0, Address(127, 0, 0, 9)), 0);
    }
}

TEST_F(AccessWire, ListedRemoteHostMayChangeTheListOnlyWhenAllowed)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        ServerProcessOptions options;
        // The list admits the remote client in both passes, so only the configuration value
        // decides whether its changes are accepted.
        options.hostList = "127.0.0.2\n";
        options.configuration = {{"AllowAccessControlChanges", allowed ? "1" : "0"}};
        Start(std::move(options));
        auto remote = ConnectedFrom("127.0.0.2");
        // 10 is BadAccess. All three requests are well formed, so a refusal can come only from who
        // is asking.
        const int error = allowed ? 0 : 10;
        // The second step removes the client's own address. With changes allowed, the third is
        // still expected to succeed on the connection already open.
        RunSteps(*remote, {
                              {"insert", ChangeHosts(*remote, 0, 0, Address(127, 0, 0, 8)), error, 0, false},
                              {"delete", ChangeHosts(*remote, 1, 0, Address(127, 0, 0, 2)), error, 0, false},
                              {"enable", remote->Request(111, 1, 1), error, 0, false},
                          });
        // Listing is open to every client.
        EXPECT_TRUE(ListHosts(*remote).answered);
        // Checks the effect and not just the answer: the inserted host gets in only if the change
        // was really made.
        EXPECT_EQ(SetupFrom("127.0.0.8").status, allowed ? 1 : 0);
        remote.reset();
        // Stops this pass's server here, so that the next Start brings up a fresh one with the
        // other setting and the exit status is checked for both.
        TearDown();
    }
}

TEST_F(AccessWire, DisabledAccessControlAdmitsEveryPeer)
{
    ServerProcessOptions options;
    options.configuration = {{"EnableAccessControl", "0"}};
    Start(std::move(options));
    auto stranger = ConnectedFrom("127.0.0.4", 'B');
    const HostListing listing = ListHosts(*stranger);
    ASSERT_TRUE(listing.answered);
    EXPECT_FALSE(listing.enabled);
    // With control defeated every client may change it.
    RunSteps(*stranger, {{"insert", ChangeHosts(*stranger, 0, 0, Address(127, 0, 0, 8)), 0, 0, false}});
}

TEST_F(AccessWire, ConfiguredAddressStandsInForAnUnresolvableHostName)
{
    ServerProcessOptions options;
    // The name is meant not to resolve, which forces the server to fall back on the configured
    // address. The trace filter is opened because the last two checks read that fallback from the
    // trace.
    options.environment = {{"XSERVER_HOSTNAME", "nosuchhost"}, {"XSERVER_TRACE_FILTER", "all"}};
    options.configuration = {{"IPAddress", "127.0.0.5"}};
    Start(std::move(options));
    auto self = ConnectedFrom("127.0.0.5");
    RunSteps(*self, {{"insert", ChangeHosts(*self, 0, 0, Address(127, 0, 0, 8)), 0, 0, false}});
    EXPECT_EQ(SetupFrom("127.0.0.8").status, 1);
    self.reset();
    std::ifstream file(server->TraceFile());
    std::stringstream trace;
    trace << file.rdbuf();
    EXPECT_NE(trace.str().find("Gethostname or gethostbyname of name failed"), std::string::npos);
    EXPECT_NE(trace.str().find("Trying ipAddress <127.0.0.5>"), std::string::npos);
}

}  // namespace
}  // namespace wire
