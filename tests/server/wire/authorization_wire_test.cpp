// MIT-MAGIC-COOKIE-1 on the wire: an authority file written by xauth, read by the server at
// the connections after it changed, and clients with and without its cookies.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/temporary_directory.h"

namespace wire {
namespace {

constexpr char Refused[] = "Client is not authorized to connect to Server";
constexpr char Invalid[] = "Invalid MIT-MAGIC-COOKIE-1 key";
constexpr char CookieScheme[] = "MIT-MAGIC-COOKIE-1";

// A cookie as xauth takes it (hex) and as a client presents it (bytes).
struct Cookie {
    std::string hex;
    std::string bytes;
};

// Builds a fixed 16-byte cookie from the seed, each byte taken modulo 256. Seed 1 starts with 37 +
// 90 = 127, then 138, so the hex text begins "7f8a". Since 37 is odd, different seeds differ in
// every byte, and no two cookies in a test can be confused.
Cookie MakeCookie(std::uint8_t seed)
{
    Cookie cookie;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<std::uint8_t>(seed * 37 + i * 11 + 0x5A);
        cookie.bytes.push_back(static_cast<char>(byte));
        cookie.hex.push_back(digits[byte >> 4]);
        cookie.hex.push_back(digits[byte & 15]);
    }
    return cookie;
}

class AuthorizationWire : public ::testing::Test {
protected:
    // Nothing has been written to the authority file when the server starts; the tests add records
    // while it runs. An empty hostList leaves the list without extra hosts.
    void Start(std::string hostList = {})
    {
        ServerProcessOptions options;
        options.hostList = std::move(hostList);
        options.configuration = {{"EnableUserControl", "1"},
                                 {"UserControlFile", authority_},
                                 {"LoggingMode", "0x80000002"}};
        options.environment = {{"XSERVER_TRACE_FILTER", "all"}};
        server = std::make_unique<ServerProcess>(std::move(options));
        ASSERT_TRUE(server->Start()) << server->Failure();
    }
    void TearDown() override
    {
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }
    // xauth on the authority file; its exit status.
    int Xauth(const std::string& arguments) const
    {
        // The result is only fit for comparing with 0: std::system returns the shell's status in
        // the platform's encoding, not the plain exit code.
        return std::system(("xauth -q -f " + authority_ + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    int AddCookie(const std::string& display, const Cookie& cookie) const
    {
        return Xauth("add " + display + " " + CookieScheme + " " + cookie.hex);
    }
    SetupAnswer SetupFrom(const std::string& from, const std::string& name, const std::string& data, char order = 'l')
    {
        RawClient client;
        client.SetByteOrder(order);
        SetupAnswer answer;
        EXPECT_TRUE(client.Connect(server->Port(), from));
        EXPECT_TRUE(client.Setup(&answer, 11, 0, name, data));
        return answer;
    }
    std::string Here(int display) const { return "127.0.0.1:" + std::to_string(display); }
    std::string Trace() const
    {
        // Read as binary, so that a search for a cookie's raw bytes sees the file exactly as
        // written.
        std::ifstream file(server->TraceFile(), std::ios::binary);
        std::stringstream whole;
        whole << file.rdbuf();
        return whole.str();
    }

    TemporaryDirectory directory_;
    // Members are initialised in the order of declaration, so directory_ has to stand before this
    // line. In the reverse order of destruction the server goes before the directory that holds
    // its authority file.
    const std::string authority_ = directory_.File("authority");
    std::unique_ptr<ServerProcess> server;
};

TEST_F(AuthorizationWire, CookiesOfThisDisplayAndHostAdmit)
{
    Start();
    // A client stays throughout, so that no reset rereads the file: its changes alone do.
    RawClient stays;
    SetupAnswer first;
    ASSERT_TRUE(stays.Connect(server->Port()));
    ASSERT_TRUE(stays.Setup(&first));
    // Admitted without any cookie, because none is on file yet. The same host is refused without
    // one once this display has a record.
    ASSERT_EQ(first.status, 1) << first.reason;
    const int display = server->Display();
    const Cookie ours = MakeCookie(1), otherDisplay = MakeCookie(2), otherHost = MakeCookie(3), wrong = MakeCookie(4),
                 replacement = MakeCookie(5);
    ASSERT_EQ(AddCookie(Here(display), ours), 0);
    // Any display but this one will do; 99 steps down to 98 instead of going on to 100.
    ASSERT_EQ(AddCookie(Here(display == 99 ? 98 : display + 1), otherDisplay), 0);
    ASSERT_EQ(AddCookie("127.0.0.9:" + std::to_string(display), otherHost), 0);

    const ToolOutput holder = RunClientTool(display, "XAUTHORITY=" + authority_ + " xdpyinfo -queryExtensions");
    EXPECT_EQ(holder.status, 0) << holder.text;
    directory_.Write("empty", "");
    // The empty file leaves the tool without a cookie, so the connection must fail although the
    // host itself was admitted before.
    EXPECT_EQ(RunClientTool(display, "XAUTHORITY=" + directory_.File("empty") + " xdpyinfo").status, 1);

    // The reason tells two kinds of refusal apart. A cookie of the right scheme that does not
    // match gives Invalid, while no authorization at all, or a scheme other than
    // MIT-MAGIC-COOKIE-1, gives Refused. The cookie cut to 15 of its 16 bytes shows that a
    // matching beginning is not enough.
    const struct {
        const char* what;
        std::string name;
        std::string data;
        const char* reason;  // null: admitted
    } cases[] = {
        {"this display's cookie", CookieScheme, ours.bytes, nullptr},
        {"a wrong cookie", CookieScheme, wrong.bytes, Invalid},
        {"a cookie cut short", CookieScheme, ours.bytes.substr(0, 15), Invalid},
        {"no cookie", "", "", Refused},
        {"another scheme", "XDM-AUTHORIZATION-1", ours.bytes, Refused},
        {"another display's cookie", CookieScheme, otherDisplay.bytes, Invalid},
        {"another host's cookie", CookieScheme, otherHost.bytes, Invalid},
    };
    // The set-up request carries the lengths of the name and the data in the client's byte order,
    // so both orders are tried on every case.
    for (const char order : {'l', 'B'}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + order);
            const SetupAnswer answer = SetupFrom("127.0.0.1", c.name, c.data, order);
            if (c.reason == nullptr) {
                EXPECT_EQ(answer.status, 1) << answer.reason;
            } else {
                EXPECT_EQ(answer.status, 0);
                EXPECT_EQ(answer.reason, c.reason);
            }
        }
    }

    // xauth replaces the record: the next connection reads the file again.
    ASSERT_EQ(AddCookie(Here(display), replacement), 0);
    EXPECT_EQ(SetupFrom("127.0.0.1", CookieScheme, replacement.bytes).status, 1);
    // The old cookie must stop working as soon as the new one is on file; a server still using
    // what it read earlier would admit it.
    EXPECT_EQ(SetupFrom("127.0.0.1", CookieScheme, ours.bytes).reason, Invalid);
    // The record removed: no cookie is left, and this host is let in by the host list again.
    ASSERT_EQ(Xauth("remove " + Here(display)), 0);
    // The cookie is stale now, yet the client gets in: with no record for this display the host
    // list decides. The records for the other display and the other host were not removed, and
    // they must not count here.
    EXPECT_EQ(SetupFrom("127.0.0.1", CookieScheme, replacement.bytes).status, 1);
    EXPECT_EQ(SetupFrom("127.0.0.1", "", "").status, 1);
    EXPECT_EQ(SetupFrom("127.0.0.2", "", "").reason, Refused);

    const std::string trace = Trace();
    // Shows that the trace did record connections, without which the searches below would succeed
    // on an empty file.
    EXPECT_NE(trace.find("connected from IP 127.0.0.1"), std::string::npos);
    // No cookie may appear in the trace, whether it was presented, only stored, or wrong. Each is
    // looked for as lower case hex, upper case hex and raw bytes.
    for (const Cookie& cookie : {ours, otherDisplay, otherHost, wrong, replacement}) {
        std::string upper = cookie.hex;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(trace.find(cookie.hex), std::string::npos);
        EXPECT_EQ(trace.find(upper), std::string::npos);
        EXPECT_EQ(trace.find(cookie.bytes), std::string::npos);
    }
}

TEST_F(AuthorizationWire, WrongCookieFromAListedHostIsAdmittedAndAudited)
{
    Start("127.0.0.2\n");
    RawClient stays;
    SetupAnswer first;
    ASSERT_TRUE(stays.Connect(server->Port()));
    ASSERT_TRUE(stays.Setup(&first));
    ASSERT_EQ(AddCookie(Here(server->Display()), MakeCookie(1)), 0);
    // Seed 9 was never given to xauth, so the cookie matches no record and only the host list can
    // admit this client.
    const SetupAnswer listed = SetupFrom("127.0.0.2", CookieScheme, MakeCookie(9).bytes);
    EXPECT_EQ(listed.status, 1) << listed.reason;
    // The same wrong cookie from an unlisted host is refused, and with the cookie's reason, not
    // the host list's.
    const SetupAnswer stranger = SetupFrom("127.0.0.3", CookieScheme, MakeCookie(9).bytes);
    EXPECT_EQ(stranger.reason, Invalid);
    // A valid cookie admits a host the list does not name.
    EXPECT_EQ(SetupFrom("127.0.0.3", CookieScheme, MakeCookie(1).bytes).status, 1);
    const std::string trace = Trace();
    EXPECT_NE(trace.find("connected from IP 127.0.0.2"), std::string::npos);
    EXPECT_NE(trace.find("rejected from IP 127.0.0.3"), std::string::npos);
    EXPECT_NE(trace.find("connected from IP 127.0.0.3"), std::string::npos);
    EXPECT_NE(trace.find("Auth name: MIT-MAGIC-COOKIE-1"), std::string::npos);
}

}  // namespace
}  // namespace wire
