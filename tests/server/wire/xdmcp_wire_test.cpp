// The display side of XDMCP against a scripted manager on the test's own loopback addresses,
// on the manual clock: the query, request and manage exchange, the session's cookie, the
// retransmissions, the answers that must be ignored or end the server, and the keep-alives.

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/xdmcp_manager.h"

namespace wire {
namespace {

using namespace std::chrono_literals;
using ovx::test::XdmcpBytes;
using ovx::test::XdmcpManager;
using ovx::test::XdmcpPacket;
using ovx::test::XdmcpReceived;
using ovx::test::XdmcpTestAddress;
namespace op = ovx::test::xdmcp;

// The display offers this name in its Request, the manager returns it in Accept, and clients
// present it with the cookie.
constexpr char CookieName[] = "MIT-MAGIC-COOKIE-1";
// The manager assigns it in Accept; the display has to repeat it in Manage and KeepAlive.
// SessionId + 1 serves as somebody else's session.
constexpr std::uint32_t SessionId = 0x51E55;

// Sixteen reproducible bytes, different for the seeds used here. Seed 1 gives 32, 39, 46 and so on
// up to 137; larger sums wrap at 256, so seed 7 ends with 311 - 256 = 55.
XdmcpBytes Cookie(std::uint8_t seed)
{
    XdmcpBytes cookie;
    for (int i = 0; i < 16; ++i)
        cookie.push_back(static_cast<std::uint8_t>(seed * 29 + i * 7 + 3));
    return cookie;
}

// Copies by length, so zero bytes in a cookie survive.
std::string Text(const XdmcpBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Runs the server in query mode against two scripted peers: `manager`, the one it is configured to
// ask, and `forger`, another host whose packets must not count. Handshake plays the manager's side
// up to Manage, and Client then connects with the cookie from Accept. Time on the server moves
// through Advance, while the waits for packets and for its exit run in real time.
class XdmcpWire : public ::testing::Test {
protected:
    // A server in query mode asking the manager at 127.20.<display>.1; the display's own host
    // name is 127.21.<display>.1, so its Request carries that address.
    void Start(std::vector<std::pair<std::string, std::string>> configuration = {}, std::string hostList = {},
               bool expectStart = true)
    {
        ServerProcessOptions options;
        options.configuration = {{"XdmStartupMode", "1"}, {"XdmServer", "127.20.{display}.1"}};
        for (auto& setting : configuration)
            options.configuration.push_back(std::move(setting));
        options.environment = {{"XSERVER_CLOCK", "manual"},
                               {"XSERVER_HOSTNAME", "display-host"},
                               {"XSERVER_TRACE_FILTER", "errors,general"}};
        options.hostsFileLines = {"127.21.{display}.1 display-host"};
        options.hostList = std::move(hostList);
        // Both addresses contain the display number, so they are made here, before the server can
        // send its first Query.
        options.beforeSpawn = [this](int display) {
            manager = std::make_unique<XdmcpManager>(XdmcpTestAddress(display, 1));
            forger = std::make_unique<XdmcpManager>(XdmcpTestAddress(display, 9));
        };
        server = std::make_unique<ServerProcess>(std::move(options));
        const bool started = server->Start();
        if (!expectStart)
            return;
        ASSERT_TRUE(started) << server->Failure();
        ASSERT_TRUE(manager->Bound()) << manager->Error();
        ASSERT_TRUE(forger->Bound()) << forger->Error();
    }
    void TearDown() override
    {
        // Tests in which the server ends by itself have already checked its status; here a server
        // still running must stop with code 0.
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }
    // Host 1 is the manager; other numbers give other hosts of its network, such as 5 in the host
    // list or 9, the forger.
    std::string ManagerHost(int host = 1) const { return XdmcpTestAddress(server->Display(), host); }
    // The result is 0 when the tool succeeded. It can fail because the server has ended, which one
    // of the keep-alive tests allows for.
    int Advance(int milliseconds) const
    {
        const std::string command = ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server->ControlSocket() +
                                    " clock advance " + std::to_string(milliseconds) + " >/dev/null";
        return std::system(command.c_str());
    }
    std::string Trace() const
    {
        // Read afresh at each call, so it holds what the server has written up to now.
        std::ifstream file(server->TraceFile());
        std::stringstream whole;
        whole << file.rdbuf();
        return whole.str();
    }
    bool WaitForExit(std::chrono::milliseconds bound = 5000ms)
    {
        // Real time, because the server's own clock stands still unless the test moves it.
        const auto end = std::chrono::steady_clock::now() + bound;
        while (server->Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return !server->Running();
    }
    // Query, Willing, Request, Accept (with the cookie), Manage; the display's socket.
    sockaddr_in Handshake(const XdmcpBytes& cookie, XdmcpReceived* manage = nullptr)
    {
        XdmcpReceived packet;
        // EXPECT instead of ASSERT throughout, as ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(manager->ReceiveOpcode(op::Query, &packet));
        const sockaddr_in display = packet.from;
        EXPECT_TRUE(manager->SendWilling(display, "manager-host", "ready"));
        EXPECT_TRUE(manager->ReceiveOpcode(op::Request, &packet));
        // With an empty cookie the name is empty too, so the Accept carries no authorization.
        EXPECT_TRUE(manager->SendAccept(display, SessionId, cookie.empty() ? "" : CookieName, cookie));
        XdmcpReceived managed;
        EXPECT_TRUE(manager->ReceiveOpcode(op::Manage, &managed));
        if (manage != nullptr)
            *manage = managed;
        return display;
    }
    // A client from a host of the test's network presenting the cookie (none when empty).
    std::unique_ptr<RawClient> Client(const std::string& from, const XdmcpBytes& cookie, int* status)
    {
        auto client = std::make_unique<RawClient>();
        SetupAnswer answer;
        EXPECT_TRUE(client->Connect(server->Port(), from));
        // The status is passed out and not checked here, because refusal is what some tests want:
        // 1 is accepted, 0 refused. The caller owns the client and closes the connection by
        // resetting it.
        EXPECT_TRUE(client->Setup(&answer, 11, 0, cookie.empty() ? "" : CookieName, Text(cookie)));
        *status = answer.status;
        return client;
    }
    // A full round trip. Atom 1 is PRIMARY on any X server, so nothing has to be set up first.
    bool Works(RawClient& client)
    {
        if (!client.Write(GetAtomName(client, 1)))
            return false;
        Bytes reply;
        return client.ReadAnswer(&reply) && AtomNameOf(client, reply) == "PRIMARY";
    }

    std::unique_ptr<XdmcpManager> manager;
    std::unique_ptr<XdmcpManager> forger;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(XdmcpWire, QueryRequestAcceptManageAndTheSessionsCookie)
{
    // Host 5 goes on the host list and can connect without a cookie.
    Start({}, "127.20.{display}.5\n");
    XdmcpReceived query;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &query));
    EXPECT_TRUE(query.wellFormed);
    // The display offers no authentication, and its Request below carries none either.
    EXPECT_TRUE(query.authenticationNames.empty());
    ASSERT_TRUE(manager->SendWilling(query.from, "manager-host", "ready"));
    XdmcpReceived request;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Request, &request));
    EXPECT_TRUE(request.wellFormed);
    EXPECT_EQ(request.displayNumber, server->Display());
    ASSERT_EQ(request.connectionAddresses.size(), 1u);
    // Type 0 is an Internet address, hence the four bytes below. They come from the hosts file's
    // entry for display-host, in 127.21, and not from the manager's network, 127.20.
    EXPECT_EQ(request.connectionTypes, (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(request.connectionAddresses[0], (XdmcpBytes{127, 21, static_cast<std::uint8_t>(server->Display()), 1}));
    EXPECT_TRUE(request.authenticationName.empty());
    EXPECT_TRUE(request.authenticationData.empty());
    ASSERT_EQ(request.authorizationNames.size(), 1u);
    EXPECT_EQ(Text(request.authorizationNames[0]), CookieName);
    EXPECT_EQ(Text(request.manufacturerDisplayId), "Pernock/VantrelX");

    const XdmcpBytes cookie = Cookie(1);
    ASSERT_TRUE(manager->SendAccept(query.from, SessionId, CookieName, cookie));
    XdmcpReceived manage;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Manage, &manage));
    EXPECT_TRUE(manage.wellFormed);
    // The id from the Accept has to come back unchanged.
    EXPECT_EQ(manage.sessionId, SessionId);
    EXPECT_EQ(manage.displayNumber, server->Display());
    EXPECT_EQ(Text(manage.displayClass), "VantrelX");

    // A host of the host list connecting first is an ordinary client; without the cookie
    // another host is refused; with it the manager's connection is the session.
    int status = -1;
    // Connects before the session does, to show that being first does not make a client the
    // session.
    auto listed = Client(ManagerHost(5), {}, &status);
    EXPECT_EQ(status, 1);
    auto stranger = Client(ManagerHost(6), {}, &status);
    EXPECT_EQ(status, 0);
    // Even the manager's own address does not help without the right cookie.
    auto wrong = Client(ManagerHost(1), Cookie(2), &status);
    EXPECT_EQ(status, 0);
    auto session = Client(ManagerHost(1), cookie, &status);
    ASSERT_EQ(status, 1);
    // Kept to show later that the reset happens within the same process.
    const pid_t pid = server->Pid();

    // The listed host's close resets nothing: the session goes on.
    listed.reset();
    std::this_thread::sleep_for(100ms);
    // A reset would have closed this connection and sent a new Query; the next line checks for the
    // latter.
    EXPECT_TRUE(Works(*session));
    EXPECT_TRUE(manager->Silent(200ms));

    // The session's close resets the server, which queries again.
    session.reset();
    XdmcpReceived again;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &again));
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(server->Pid(), pid);
}

TEST_F(XdmcpWire, OneSessionEndsTheServerWithTheSession)
{
    Start({{"XdmOneSession", "1"}});
    const XdmcpBytes cookie = Cookie(3);
    // The cookie has to match the one the client presents, or the connection would not become the
    // session.
    Handshake(cookie);
    int status = -1;
    auto session = Client(ManagerHost(1), cookie, &status);
    ASSERT_EQ(status, 1);
    session.reset();
    ASSERT_TRUE(WaitForExit());
    const ovx::test::ExitStatus exit = server->Stop();
    EXPECT_TRUE(exit.exited);
    // The end of the session is a normal exit with 0, unlike the fatal errors below, which exit
    // with 1.
    EXPECT_EQ(exit.code, 0);
}

TEST_F(XdmcpWire, AnUnknownManagerHostIsFatal)
{
    ServerProcessOptions options;
    options.configuration = {{"XdmStartupMode", "1"}, {"XdmServer", "no-such-manager"}};
    // Built here without the fixture's Start, because no manager is needed and the server is
    // expected to fail while starting.
    server = std::make_unique<ServerProcess>(std::move(options));
    EXPECT_FALSE(server->Start());
    const ovx::test::ExitStatus exit = server->Stop();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 1);
    EXPECT_NE(server->StandardError().find("Xserver: unknown host: no-such-manager"), std::string::npos)
        << server->StandardError();
}

TEST_F(XdmcpWire, UnansweredQueriesBackOffAndGiveUp)
{
    Start();
    XdmcpReceived packet;
    // The first Query comes before the clock moves and is not among the times counted below.
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &packet));
    // Second by second: each Query within the wait's one-second wake-up of its time.
    std::vector<int> seconds;
    for (int second = 1; second <= 190; ++second) {
        ASSERT_EQ(Advance(1000), 0);
        // Takes whatever this second brought, so two queries in one step would both be counted.
        while (manager->Receive(&packet, 60ms)) {
            EXPECT_EQ(packet.opcode, op::Query);
            seconds.push_back(second);
        }
    }
    // Sums of the waits 2, 4, 8, 16, 32 and 32 seconds: the wait doubles up to 32 and stays there.
    // One more such wait ends at 126, so the run to 190 leaves room for a surplus Query to show up
    // and fail the count.
    const int expected[] = {2, 6, 14, 30, 62, 94};
    ASSERT_EQ(seconds.size(), std::size(expected)) << ::testing::PrintToString(seconds);
    SCOPED_TRACE(::testing::PrintToString(seconds));
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        EXPECT_GE(seconds[i], expected[i]);
        EXPECT_LE(seconds[i], expected[i] + 2);
    }
    EXPECT_NE(Trace().find("XDM: too many retransmissions"), std::string::npos);
}

TEST_F(XdmcpWire, AnswersThatAreIgnored)
{
    Start();
    XdmcpReceived query;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &query));
    const sockaddr_in display = query.from;
    const XdmcpBytes cookie = Cookie(4);
    // An Accept while the display waits for a query reply, a Willing whose length disagrees
    // with its arrays, and a packet of another version change nothing.
    ASSERT_TRUE(manager->SendAccept(display, SessionId, CookieName, cookie));
    // The arrays take 2 + 0, 2 + 1 and 2 + 1 bytes, 8 in all, while the header claims 9.
    ASSERT_TRUE(manager->Send(display, XdmcpPacket(op::Willing).Array8("").Array8("h").Array8("s").Length(9).Bytes()));
    ASSERT_TRUE(
        manager->Send(display, XdmcpPacket(op::Willing).Array8("").Array8("h").Array8("s").Version(2).Bytes()));
    // A Willing taken as valid would have brought a Request, an Accept a Manage. The good Willing
    // that follows shows that the display is still waiting for its query's answer.
    EXPECT_TRUE(manager->Silent(300ms));
    ASSERT_TRUE(manager->SendWilling(display, "manager-host", "ready"));
    XdmcpReceived packet;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Request, &packet));

    // Forged from another host of the network, Accept plants no cookie.
    ASSERT_TRUE(forger->SendAccept(display, SessionId, CookieName, cookie));
    EXPECT_TRUE(manager->Silent(300ms));
    int status = -1;
    // Presents the very cookie of the forged Accept. Status 0 shows that the server did not take
    // it over.
    auto forged = Client(ManagerHost(9), cookie, &status);
    EXPECT_EQ(status, 0);

    // The same Accept as the forged one, now from the manager, is taken; the sender makes the
    // difference.
    ASSERT_TRUE(manager->SendAccept(display, SessionId, CookieName, cookie));
    ASSERT_TRUE(manager->ReceiveOpcode(op::Manage, &packet));
    // Another session's Refuse, and a forged Refuse and Failed for ours, are ignored; our
    // manager's Refuse for ours brings the Request again.
    ASSERT_TRUE(manager->Send(display, XdmcpPacket(op::Refuse).Card32(SessionId + 1).Bytes()));
    ASSERT_TRUE(forger->Send(display, XdmcpPacket(op::Refuse).Card32(SessionId).Bytes()));
    ASSERT_TRUE(forger->Send(display, XdmcpPacket(op::Failed).Card32(SessionId).Array8("forged").Bytes()));
    // One pause covers the three packets: had one of the Refuses counted, the manager would have
    // seen a Request.
    EXPECT_TRUE(manager->Silent(300ms));
    EXPECT_TRUE(server->Running());
    ASSERT_TRUE(manager->Send(display, XdmcpPacket(op::Refuse).Card32(SessionId).Bytes()));
    ASSERT_TRUE(manager->ReceiveOpcode(op::Request, &packet));
    EXPECT_TRUE(packet.wellFormed);
}

TEST_F(XdmcpWire, OurFailedEndsTheServer)
{
    Start();
    // The Failed below has to name the session in progress, so the exchange is carried through to
    // Manage first.
    const sockaddr_in display = Handshake(Cookie(5));
    ASSERT_TRUE(manager->Send(display, XdmcpPacket(op::Failed).Card32(SessionId).Array8("no greeter").Bytes()));
    ASSERT_TRUE(WaitForExit());
    const ovx::test::ExitStatus exit = server->Stop();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 1);
    EXPECT_NE(server->StandardError().find("XDMCP fatal error: Session failed no greeter"), std::string::npos)
        << server->StandardError();
}

TEST_F(XdmcpWire, TheQueriedManagersUnwillingEndsTheServer)
{
    Start();
    XdmcpReceived query;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &query));
    // Another host's Unwilling does not speak for the queried manager.
    ASSERT_TRUE(forger->Send(query.from, XdmcpPacket(op::Unwilling).Array8("h").Array8("busy").Bytes()));
    // An ignored packet leaves no sign to wait for, so the server gets a moment in which it could
    // have ended.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server->Running());
    ASSERT_TRUE(manager->Send(query.from, XdmcpPacket(op::Unwilling).Array8("h").Array8("busy").Bytes()));
    ASSERT_TRUE(WaitForExit());
    const ovx::test::ExitStatus exit = server->Stop();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 1);
    EXPECT_NE(server->StandardError().find("Manager unwilling"), std::string::npos) << server->StandardError();
}

TEST_F(XdmcpWire, WithoutKeepAlivesAnIdleSessionRuns)
{
    Start();
    const XdmcpBytes cookie = Cookie(6);
    Handshake(cookie);
    int status = -1;
    auto session = Client(ManagerHost(1), cookie, &status);
    ASSERT_EQ(status, 1);
    // An hour of server time in steps of a minute, during which no KeepAlive may be sent.
    for (int minute = 0; minute < 60; ++minute)
        ASSERT_EQ(Advance(60000), 0);
    EXPECT_TRUE(manager->Silent(300ms));
    EXPECT_TRUE(Works(*session));
    // Still the session: its close resets the server.
    session.reset();
    XdmcpReceived packet;
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &packet));
}

// Adds a session with keep-alives switched on. StartSession leaves the client connected in
// `session`, since its close would end the session, and the display's address in `display`, where
// SendAlive sends its answers.
class XdmcpKeepAlive : public XdmcpWire {
protected:
    void StartSession(std::vector<std::pair<std::string, std::string>> configuration = {})
    {
        configuration.emplace_back("EnableKeepAlives", "1");
        Start(std::move(configuration));
        const XdmcpBytes cookie = Cookie(7);
        display = Handshake(cookie);
        int status = -1;
        session = Client(ManagerHost(1), cookie, &status);
        ASSERT_EQ(status, 1);
    }
    // Moves the clock until the next KeepAlive; false when none came within the bound.
    bool NextKeepAlive(int boundSeconds, XdmcpReceived* packet, int* afterSeconds = nullptr)
    {
        // Moves one second at a time, so `afterSeconds` is exact to the second, and gives the
        // packet 60 ms of real time to arrive before the next step. A failed Advance ends the
        // search at once.
        for (int second = 1; second <= boundSeconds; ++second) {
            if (Advance(1000) != 0)
                return false;
            if (manager->ReceiveOpcode(op::KeepAlive, packet, 60ms)) {
                if (afterSeconds != nullptr)
                    *afterSeconds = second;
                return true;
            }
        }
        return false;
    }
    bool SendAlive(int running, std::uint32_t session = SessionId)
    {
        // A `running` of 0 tells the display that its session has ended; 1 keeps it going.
        return manager->Send(display, XdmcpPacket(op::Alive).Card8(running).Card32(session).Bytes());
    }

    sockaddr_in display{};
    std::unique_ptr<RawClient> session;
};

TEST_F(XdmcpKeepAlive, LostAlivesAreRetriedThenTheSessionIsDead)
{
    StartSession();
    XdmcpReceived packet;
    // The first KeepAlive comes within five seconds of the session's start. It is left unanswered,
    // as are the retries.
    ASSERT_TRUE(NextKeepAlive(5, &packet));
    EXPECT_TRUE(packet.wellFormed);
    EXPECT_EQ(packet.sessionId, SessionId);
    EXPECT_EQ(packet.displayNumber, server->Display());
    // Three retries, then the fourth time-out declares the session dead and resets.
    for (int retry = 0; retry < 3; ++retry)
        ASSERT_TRUE(NextKeepAlive(40, &packet)) << retry;
    const pid_t pid = server->Pid();
    // Looks for the Query before each step, so the clock is not moved further once the reset has
    // happened.
    for (int second = 0; second < 40 && !manager->ReceiveOpcode(op::Query, &packet, 60ms); ++second)
        ASSERT_EQ(Advance(1000), 0);
    EXPECT_EQ(packet.opcode, op::Query);
    // The server was reset, not restarted.
    EXPECT_EQ(server->Pid(), pid);
    EXPECT_NE(Trace().find("too many keepalive retransmissions, declaring session dead"), std::string::npos);
}

TEST_F(XdmcpKeepAlive, LostAlivesEndTheServerInOneSessionMode)
{
    StartSession({{"XdmOneSession", "1"}});
    XdmcpReceived packet;
    ASSERT_TRUE(NextKeepAlive(5, &packet));
    for (int retry = 0; retry < 3; ++retry)
        ASSERT_TRUE(NextKeepAlive(40, &packet)) << retry;
    // The clock moves until the server ends (the last move may find it gone).
    for (int second = 0; second < 40 && server->Running(); ++second) {
        if (Advance(1000) != 0)
            break;
        // Real time for the server to act on the step and exit before it is asked again.
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(WaitForExit());
    const ovx::test::ExitStatus exit = server->Stop();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
}

TEST_F(XdmcpKeepAlive, AliveWithTheSessionNotRunningEndsItAtOnce)
{
    StartSession();
    XdmcpReceived packet;
    ASSERT_TRUE(NextKeepAlive(5, &packet));
    // A forged Alive changes nothing.
    ASSERT_TRUE(forger->Send(display, XdmcpPacket(op::Alive).Card8(0).Card32(SessionId).Bytes()));
    // Had the forged Alive counted, the reset would have sent a Query by now.
    EXPECT_TRUE(manager->Silent(300ms));
    ASSERT_TRUE(SendAlive(0));
    // Arrives without a move of the clock: the session ends on the answer itself and not at a
    // time-out.
    ASSERT_TRUE(manager->ReceiveOpcode(op::Query, &packet));
    EXPECT_NE(Trace().find("Alive respose indicates session dead"), std::string::npos);
}

TEST_F(XdmcpKeepAlive, AnIdleUserDoublesTheDormancyUpToADay)
{
    StartSession();
    XdmcpReceived packet;
    ASSERT_TRUE(NextKeepAlive(5, &packet));
    ASSERT_TRUE(SendAlive(1));
    // Nobody has touched the desktop: every Alive finds the user idle longer than the
    // dormancy, until it stays at a day.
    const int dormancies[] = {180, 360, 720, 1440, 2880, 5760, 11520, 23040, 46080, 86400, 86400};
    for (const int dormancy : dormancies) {
        SCOPED_TRACE(dormancy);
        // Stops two seconds short of the dormancy, at 178 of 180 in the first round, where nothing
        // may have been sent. The KeepAlive must then come within three more, by second 181. Even
        // a day's 86398000 ms fits an int.
        ASSERT_EQ(Advance((dormancy - 2) * 1000), 0);
        EXPECT_TRUE(manager->Silent(100ms));
        int after = 0;
        ASSERT_TRUE(NextKeepAlive(4, &packet, &after));
        EXPECT_LE(after, 3);
        ASSERT_TRUE(SendAlive(1));
        // The server has to take in the Alive before the next jump of the clock, or that jump
        // would count as a missing answer.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(Works(*session));
}

}  // namespace
}  // namespace wire
