// The host list as the access control file fills it, and whom it admits: host look-ups go to a
// hosts file of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/os/access.h"
#include "server/os/memory.h"
#include "server/os/xdmcp.h"
#include "shell/config.h"
#include "tests/server/trace_capture.h"
#include "tests/support/temporary_directory.h"
#include "win32/winsock/winsock.h"

namespace {

// Turns an entry into text so that whole lists can be compared as strings. An entry of another
// family, or with an odd length, becomes "family N" instead of being dropped, so an unexpected one
// still makes the comparison fail.
std::string Describe(const AccessHostEntry* entry)
{
    if (entry->family == FamilyLocalHost)
        return "LOCAL:";
    if (entry->family == FamilyInternetHost && entry->length == 4) {
        return std::to_string(entry->address[0]) + "." + std::to_string(entry->address[1]) + "." +
               std::to_string(entry->address[2]) + "." + std::to_string(entry->address[3]);
    }
    return "family " + std::to_string(entry->family);
}

// A multiset keeps duplicates: a host entered twice in the list gives two equal strings, which the
// "twice listed once" case would miss with a plain set.
std::multiset<std::string> Listed()
{
    std::multiset<std::string> hosts;
    for (const AccessHostEntry* entry = accessHostList; entry != nullptr; entry = entry->next)
        hosts.insert(Describe(entry));
    return hosts;
}

// The socket address of a peer at a.b.c.d.
std::string Peer(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    win32::sockaddr_in address{};
    address.sin_family = win32::AF_INET;
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::memcpy(&address.sin_addr, bytes, 4);
    // The raw bytes of the socket address contain zeros, so the string is built with an explicit
    // length. Callers must pass data() together with size().
    return std::string(reinterpret_cast<const char*>(&address), sizeof address);
}

// Gives each test its own hosts file and access control file. The settings, the environment
// variable and the host lists are global to the process, so TearDown puts them back or empties
// them for the next test.
class AccessFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "alpha" has two addresses, to show that one name can add several entries. The last name,
        // 26 x's and "alpha", is exactly the tail of the over-long comment in EachKindOfLine, so a
        // tail wrongly read as a line of its own would resolve and show up in the list.
        directory_.Write("hosts", "127.0.0.20 alpha\n127.0.0.21 alpha\n127.0.0.22 beta\n"
                                  "127.0.0.23 " +
                                      std::string(26, 'x') + "alpha\n");
        setenv("XSERVER_HOSTS_FILE", directory_.File("hosts").c_str(), 1);
        win32::WSADATA data{};
        ASSERT_EQ(win32::WSAStartup(0x0101, &data), 0);
        path_ = directory_.File("hosts.txt");
        savedPath_ = ServerConfig.AccessControlFile;
        // The configuration keeps a bare pointer into path_, so path_ must stay unchanged until
        // TearDown restores the saved pointer.
        ServerConfig.AccessControlFile = path_.data();
        accessControlDefeated = false;
    }
    void TearDown() override
    {
        ServerConfig.AccessControlFile = savedPath_;
        FreeAccessLists();
        win32::WSACleanup();
        unsetenv("XSERVER_HOSTS_FILE");
    }
    // Replaces the file's text and reads it again, so one test can load several files in turn.
    void Load(const std::string& text)
    {
        directory_.Write("hosts.txt", text);
        ReadAccessControlFile("0");
    }

    TemporaryDirectory directory_;
    std::string path_;
    char* savedPath_ = nullptr;
};

TEST_F(AccessFile, EachKindOfLine)
{
    // 150 characters: a line cut at 119 would leave the tail "xx...alpha", a listed name.
    const std::string longComment = "#" + std::string(118, 'c') + std::string(26, 'x') + "alpha";
    // The length is 1 + 118 + 26 + 5. The first 119 characters are the "#" and the c's, which puts
    // the cut right before the x's.
    ASSERT_EQ(longComment.size(), 150u);
    const struct {
        const char* name;
        std::string text;
        std::multiset<std::string> hosts;
    } cases[] = {
        {"comment", "# beta\n", {}},
        {"local", "local:\n", {"LOCAL:"}},
        {"local in capitals", "LOCAL:\n", {"LOCAL:"}},
        {"inet prefix in capitals, two addresses", "INET:ALPHA\n", {"127.0.0.20", "127.0.0.21"}},
        {"bare name", "beta\n", {"127.0.0.22"}},
        {"dotted address", "127.0.0.30\n", {"127.0.0.30"}},
        {"unresolvable name skipped", "nosuchhost\nbeta\n", {"127.0.0.22"}},
        {"twice listed once", "beta\nBETA\n", {"127.0.0.22"}},
        {"CR LF", "beta\r\nlocal:\r\n", {"127.0.0.22", "LOCAL:"}},
        {"last line without its end", "beta", {"127.0.0.22"}},
        {"long comment adds nothing", longComment + "\n", {}},
        {"line after a long one", longComment + "\r\nbeta\n", {"127.0.0.22"}},
        {"empty lines", "\n\r\n\n", {}},
    };
    // The cases share one fixture, so each also checks that the entries of the case before are
    // gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.text);
        EXPECT_EQ(Listed(), c.hosts);
        // Control is on even when the file yields no host, and a "local:" line lists the entry
        // without setting localHostEnabled.
        EXPECT_TRUE(accessControlEnabled);
        EXPECT_FALSE(localHostEnabled);
    }
}

TEST_F(AccessFile, LongLineIsLoggedAsAnError)
{
    TraceCapture trace("errors");
    Load(std::string(130, 'y') + "\nbeta\n");
    EXPECT_NE(trace.Text().find("Access control file line 1 is longer than 119 characters"), std::string::npos);
    // Only the long line is lost; the line after it is still read as usual.
    EXPECT_EQ(Listed(), std::multiset<std::string>{"127.0.0.22"});
}

TEST_F(AccessFile, MissingFileLeavesTheListEmptyAndDefeatedControlAdmitsAll)
{
    Load("beta\n");
    std::remove(path_.c_str());
    // Reading a file that is gone still drops the "beta" entry loaded before, and control stays
    // on, so the stranger is refused.
    ReadAccessControlFile("0");
    EXPECT_TRUE(Listed().empty());
    const std::string stranger = Peer(127, 0, 0, 99);
    EXPECT_TRUE(IsHostDenied(stranger.data(), static_cast<int>(stranger.size())));

    accessControlDefeated = true;
    // With accessControlDefeated set, the same read switches control off, and the same stranger
    // gets in although the list is still empty.
    ReadAccessControlFile("0");
    EXPECT_FALSE(accessControlEnabled);
    EXPECT_FALSE(IsHostDenied(stranger.data(), static_cast<int>(stranger.size())));
    accessControlDefeated = false;
}

TEST_F(AccessFile, WhomTheListAdmits)
{
    FindSelfAddresses();
    Load("beta\n");
    const std::string beta = Peer(127, 0, 0, 22);
    const std::string other = Peer(127, 0, 0, 24);
    const std::string loopback = Peer(127, 0, 0, 1);
    EXPECT_FALSE(IsHostDenied(beta.data(), static_cast<int>(beta.size())));
    EXPECT_TRUE(IsHostDenied(other.data(), static_cast<int>(other.size())));
    // Being one of the host's own addresses is not enough: loopback is refused until local access
    // is enabled or the address is listed.
    EXPECT_TRUE(IsHostDenied(loopback.data(), static_cast<int>(loopback.size())));
    // A peer without an address.
    EXPECT_TRUE(IsHostDenied(nullptr, 0));

    // Adds the host's own addresses to the list, so that both the loopback peer and the peer
    // without an address are let in.
    AllowLocalHost();
    EXPECT_FALSE(IsHostDenied(loopback.data(), static_cast<int>(loopback.size())));
    EXPECT_FALSE(IsHostDenied(nullptr, 0));
    EXPECT_EQ(Listed().count("127.0.0.1"), 1u);
    EXPECT_EQ(Listed().count("LOCAL:"), 1u);

    DenyLocalHost();
    EXPECT_TRUE(IsHostDenied(loopback.data(), static_cast<int>(loopback.size())));
    EXPECT_TRUE(IsHostDenied(nullptr, 0));
    // Only the local entries are taken out again; the one from the file stays.
    EXPECT_EQ(Listed(), std::multiset<std::string>{"127.0.0.22"});
    // One of the host's own addresses in the list lets local connections in again.
    const std::uint8_t own[4] = {127, 0, 0, 1};
    ASSERT_TRUE(AddHostEntry(FamilyInternetHost, own, 4));
    EXPECT_FALSE(IsHostDenied(nullptr, 0));

    // Under XDMCP's rules the local host is never enabled implicitly.
    xdmcpAccessRules = true;
    DenyLocalHost();
    AllowLocalHost();
    EXPECT_FALSE(localHostEnabled);
    EXPECT_TRUE(IsHostDenied(loopback.data(), static_cast<int>(loopback.size())));
    // The flag is global and TearDown does not reset it, so it has to be cleared here.
    xdmcpAccessRules = false;
}

TEST_F(AccessFile, SelfAddressesHoldLoopbackAndTheLocalHost)
{
    FindSelfAddresses();
    std::set<std::string> self;
    for (const AccessHostEntry* entry = selfHostList; entry != nullptr; entry = entry->next)
        self.insert(Describe(entry));
    EXPECT_EQ(self.count("127.0.0.1"), 1u);
    EXPECT_EQ(self.count("LOCAL:"), 1u);
    // A second call adds nothing.
    const std::size_t size = self.size();
    FindSelfAddresses();
    std::size_t count = 0;
    for (const AccessHostEntry* entry = selfHostList; entry != nullptr; entry = entry->next)
        ++count;
    // The list's length is compared with the size of a set, so this also fails if the first call
    // had entered an address twice.
    EXPECT_EQ(count, size);

    const std::string manager = Peer(127, 0, 0, 40);
    AddSelfAddress(manager.data(), static_cast<int>(manager.size()));
    AddSelfAddress(manager.data(), static_cast<int>(manager.size()));
    AddSelfAddress(nullptr, 0);
    std::size_t after = 0;
    for (const AccessHostEntry* entry = selfHostList; entry != nullptr; entry = entry->next)
        ++after;
    // Of the three calls only the first adds an entry: the repeated address and the null one leave
    // the list as it is.
    EXPECT_EQ(after, count + 1);
}

TEST_F(AccessFile, ConfiguredAddressIsOfferedToXdmcpAndLoopbackNever)
{
    // The test's hosts file has no such name, so the look-up of the host's name fails and the
    // configured address is the one left to use.
    setenv("XSERVER_HOSTNAME", "nosuchhost", 1);
    char address[] = "127.0.0.50";
    char broadcast[] = "10.255.255.255";
    char* const savedAddress = ServerConfig.IPAddress;
    char* const savedBroadcast = ServerConfig.TCPBroadcastAddr;
    // The configuration now points at local arrays, so the saved pointers must be back before the
    // test returns.
    ServerConfig.IPAddress = address;
    ServerConfig.TCPBroadcastAddr = broadcast;
    // These lists are global and may hold entries from earlier tests; the exact sizes checked
    // below need them empty.
    xdmcpConnectionTypes.clear();
    xdmcpConnectionAddresses.clear();
    xdmcpBroadcastAddresses.clear();
    TraceCapture trace("all");
    FindSelfAddresses();
    ServerConfig.IPAddress = savedAddress;
    ServerConfig.TCPBroadcastAddr = savedBroadcast;
    unsetenv("XSERVER_HOSTNAME");

    std::set<std::string> self;
    for (const AccessHostEntry* entry = selfHostList; entry != nullptr; entry = entry->next)
        self.insert(Describe(entry));
    // An exact comparison: loopback is a self address here, yet the XDMCP list checked next holds
    // only 127.0.0.50.
    EXPECT_EQ(self, (std::set<std::string>{"127.0.0.50", "127.0.0.1", "LOCAL:"}));
    ASSERT_EQ(xdmcpConnectionAddresses.size(), 1u);
    EXPECT_EQ(xdmcpConnectionTypes, (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(xdmcpConnectionAddresses[0], (std::vector<std::uint8_t>{127, 0, 0, 50}));
    ASSERT_EQ(xdmcpBroadcastAddresses.size(), 1u);
    const win32::sockaddr_in recorded = xdmcpBroadcastAddresses[0];
    EXPECT_EQ(recorded.sin_family, win32::AF_INET);
    // The port is stored in network byte order, hence ntohs; 177 is the XDMCP port.
    EXPECT_EQ(win32::ntohs(recorded.sin_port), 177);
    EXPECT_EQ(std::memcmp(&recorded.sin_addr, "\x0a\xff\xff\xff", 4), 0);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Gethostname or gethostbyname of name failed"), std::string::npos);
    EXPECT_NE(text.find("Trying ipAddress <127.0.0.50>"), std::string::npos);
    EXPECT_NE(text.find("Gethostnamebyaddr("), std::string::npos);
    EXPECT_NE(text.find("gethostbyname(name) = SUCCESS"), std::string::npos);

    // The loopback address as the configured one is this host's, and is not offered.
    FreeAccessLists();
    xdmcpConnectionTypes.clear();
    xdmcpConnectionAddresses.clear();
    xdmcpBroadcastAddresses.clear();
    setenv("XSERVER_HOSTNAME", "nosuchhost", 1);
    char loopback[] = "127.0.0.1";
    ServerConfig.IPAddress = loopback;
    FindSelfAddresses();
    ServerConfig.IPAddress = savedAddress;
    unsetenv("XSERVER_HOSTNAME");
    EXPECT_TRUE(xdmcpConnectionAddresses.empty());
    EXPECT_TRUE(xdmcpBroadcastAddresses.empty());
}

TEST_F(AccessFile, AddressFamilies)
{
    const std::string internet = Peer(10, 1, 2, 3);
    // The length goes in as the size of the whole socket address and comes back as the size of the
    // host address, 4, with the pointer set to those four bytes. It therefore has to be set again
    // before each call.
    int length = static_cast<int>(internet.size());
    const void* address = nullptr;
    EXPECT_EQ(AddressFamilyOf(internet.data(), &length, &address), FamilyInternetHost);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::memcmp(address, "\x0a\x01\x02\x03", 4), 0);

    length = 0;
    EXPECT_EQ(AddressFamilyOf(nullptr, &length, &address), FamilyLocalConnection);
    // Sixteen zero bytes carry address family 0, unspecified, which counts as a local connection
    // just as an absent address does.
    std::string unspecified(16, '\0');
    length = 16;
    EXPECT_EQ(AddressFamilyOf(unspecified.data(), &length, &address), FamilyLocalConnection);
    std::string unix(16, '\0');
    // On a little-endian machine the first byte is the low half of the family, so this makes it 1,
    // AF_UNIX, which is not accepted.
    unix[0] = 1;
    length = 16;
    EXPECT_EQ(AddressFamilyOf(unix.data(), &length, &address), -1);
    length = 6;  // too short for an Internet address
    EXPECT_EQ(AddressFamilyOf(internet.data(), &length, &address), -1);
}

}  // namespace
