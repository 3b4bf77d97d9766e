/*
 * Exercises a Winsock 1.1 layer as a caller sees it: startup counting, host lookup, address text,
 * stream and datagram sockets, select and error codes, plus the packing of a hostent into a
 * caller's buffer. Tests on the fixture run between one WSAStartup and its matching WSACleanup;
 * the startup and layout tests do without it. Failures are checked in two steps, the return value
 * and then WSAGetLastError, so the error is read before another call can replace it. Traffic stays
 * on loopback with ports the system picks, so no fixed port has to be free.
 */
#include "win32/winsock/winsock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win32/winsock/host_lookup.h"

// Inside the namespace, so that Winsock's names hide the system's of the same spelling.
namespace win32 {
namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XSERVER_RESOLVE", "files", 1);
        // The low byte is the major version and the high byte the minor one, so 0x0101 asks for
        // 1.1. The environment variable is set first, so the choice is in place before any lookup
        // a test makes.
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    }
    // Balances the one startup in SetUp; a test that cleaned up once too often would fail here.
    void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

    static sockaddr_in Loopback(u_short port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The parentheses keep a function-like macro of the same name from expanding, so the call
        // reaches the function.
        address.sin_port = (htons)(port);
        address.sin_addr.s_addr = (htonl)(INADDR_LOOPBACK);
        return address;
    }

    // A connected pair on loopback through a listener on a port the system chose.
    void ConnectPair(SOCKET& client, SOCKET& server)
    {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(listener, INVALID_SOCKET);
        sockaddr_in address = Loopback(0);
        // Port 0 leaves the choice to the system; getsockname then writes the chosen port into the
        // same address, which connect uses below.
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 5), 0);
        int length = sizeof address;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_NE(address.sin_port, 0);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // This completes before accept is called because the listen queue holds the connection, so
        // one thread can play both ends.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sockaddr_in peer{};
        length = sizeof peer;
        server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        ASSERT_NE(server, INVALID_SOCKET);
        EXPECT_EQ(peer.sin_addr.s_addr, (htonl)(INADDR_LOOPBACK));
        // Closing the listener leaves the accepted connection open, so the caller gets just the
        // pair to close.
        EXPECT_EQ(closesocket(listener), 0);
    }

    WSADATA data{};
};

// Startups are counted: two succeed here, so two cleanups succeed and the third has nothing left
// to undo. WSAStartup returns its error directly, here for version 1.0 (0x0001), while socket and
// WSACleanup leave theirs for WSAGetLastError.
TEST(WinsockStartup, VersionsAndOrder)
{
    WSADATA data{};
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSAStartup(0x0001, &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.iMaxSockets, 64);
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);  // answers 1.1; the caller decides
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(Winsock, LooksUpNamesFromTheHostsFile)
{
    hostent* host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr_list[0], nullptr);
    // The list holds char pointers to addresses in network order; copying the four bytes avoids
    // relying on their alignment.
    in_addr first{};
    std::memcpy(&first, host->h_addr_list[0], 4);
    EXPECT_STREQ(inet_ntoa(first), "127.0.0.1");

    EXPECT_EQ(gethostbyname("surely-unknown.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);

    const u_long loopback = (htonl)(INADDR_LOOPBACK);
    host = gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, AF_INET);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->h_name, "localhost");
    // This address belongs to a range reserved for documentation, as .invalid is a reserved
    // top-level name, so no ordinary hosts file lists them.
    const u_long unknown = inet_addr("192.0.2.77");
    EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&unknown), 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);

    char own[256];
    ASSERT_EQ(gethostname(own, sizeof own), 0);
    host = gethostbyname(own);
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host->h_addr_list[0], nullptr);
    // One byte has no room for a name and its terminator.
    EXPECT_EQ(gethostname(own, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(Winsock, AddressTexts)
{
    struct Case {
        const char* text;
        u_long hostOrder;
    };
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001},  {"10.0.0.5", 0x0A000005},   {"255.255.255.255", 0xFFFFFFFF},
        {"0x7f.1", 0x7F000001},     {"010.0.0.1", 0x08000001},  {"192.168.65535", 0xC0A8FFFF},
        {"1.2.3.256", INADDR_NONE}, {"1.2.3.4.5", INADDR_NONE}, {"a.b.c.d", INADDR_NONE},
        {"", INADDR_NONE},          {"1..2", INADDR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const u_long network = inet_addr(c.text);
        EXPECT_EQ(c.hostOrder == INADDR_NONE ? network : (ntohl)(network), c.hostOrder);
    }
    in_addr address{inet_addr("192.168.1.5")};
    EXPECT_STREQ(inet_ntoa(address), "192.168.1.5");
    // These expected values hold on a little-endian machine, where the conversion swaps the bytes.
    EXPECT_EQ((htons)(0x1234), 0x3412);
    EXPECT_EQ((ntohl)(0x01020304u), 0x04030201u);
}

TEST_F(Winsock, StreamsSelectAndWouldBlock)
{
    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    ConnectPair(client, server);

    fd_set readable{};
    // A Winsock set is a count and an array, not a bitmap. select cuts it down to the ready
    // sockets, so the count falls from 1 to 0 here and the set must be filled again before its
    // next use.
    readable.fd_count = 1;
    readable.fd_array[0] = server;
    timeval immediately{0, 0};
    EXPECT_EQ(select(0, &readable, nullptr, nullptr, &immediately), 0);
    EXPECT_EQ(readable.fd_count, 0u);

    // Without non-blocking mode the recv below would wait forever, since nothing has been sent
    // yet.
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(server, FIONBIO, &on), 0);
    char buffer[16];
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    EXPECT_EQ(send(client, "hello", 5, 0), 5);
    readable.fd_count = 1;
    readable.fd_array[0] = server;
    fd_set writable{};
    writable.fd_count = 1;
    writable.fd_array[0] = client;
    timeval second{1, 0};
    // The result adds up both sets: one readable socket and one writable one.
    EXPECT_EQ(select(0, &readable, &writable, nullptr, &second), 2);
    EXPECT_TRUE(__WSAFDIsSet(server, &readable));
    EXPECT_TRUE(__WSAFDIsSet(client, &writable));
    u_long pending = 0;
    EXPECT_EQ(ioctlsocket(server, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 5u);
    // Peeking leaves the five bytes queued, so the plain recv after it returns the same ones.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, MSG_PEEK), 5);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    EXPECT_EQ(closesocket(client), 0);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0);  // the peer's end
    EXPECT_EQ(closesocket(server), 0);
    EXPECT_EQ(closesocket(server), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Winsock, DatagramsWithBroadcastOption)
{
    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(receiver, INVALID_SOCKET);
    sockaddr_in address = Loopback(0);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const BOOL yes = TRUE;
    EXPECT_EQ(setsockopt(sender, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&yes), sizeof yes), 0);
    EXPECT_EQ(setsockopt(sender, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&yes), sizeof yes), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);

    // The sender was never bound; the system gives it a port on this first send.
    ASSERT_EQ(sendto(sender, "xdmcp", 5, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 5);
    char buffer[16];
    sockaddr_in from{};
    int fromLength = sizeof from;
    ASSERT_EQ(recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 5);
    EXPECT_EQ(std::string(buffer, 5), "xdmcp");
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(from.sin_addr.s_addr, (htonl)(INADDR_LOOPBACK));
    closesocket(sender);
    closesocket(receiver);
}

TEST_F(Winsock, RefusesOversizedSetsAndMapsErrno)
{
    fd_set tooMany{};
    // One more than the limit, so the count alone must get the set refused.
    tooMany.fd_count = WINSOCK_FD_SETSIZE + 1;
    timeval immediately{0, 0};
    EXPECT_EQ(select(0, &tooMany, nullptr, nullptr, &immediately), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // The transport writes to descriptors itself; its would-block still reads as Winsock's.
    errno = EAGAIN;
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // An explicitly set error wins over the EAGAIN left just before.
    WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(HostentLayout, FitsTheBufferOrAnswersTheSize)
{
    winsock::HostEntry entry{"server.example", {"alias"}, {0x0100007F, 0x0500000A}};
    std::size_t needed = 0;
    char small[16];
    // Too small a buffer yields null but still reports the size, which the second call then uses
    // exactly.
    EXPECT_EQ(winsock::LayOutHostent(entry, small, sizeof small, needed), nullptr);
    ASSERT_GT(needed, sizeof small);
    alignas(8) char buffer[256];
    // The fill pattern makes a write beyond the reported size visible in the last check.
    std::memset(buffer, 0x5A, sizeof buffer);
    hostent* host = winsock::LayOutHostent(entry, buffer, needed, needed);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->h_name, "server.example");
    EXPECT_STREQ(host->h_aliases[0], "alias");
    EXPECT_EQ(host->h_aliases[1], nullptr);
    EXPECT_EQ(host->h_addr_list[2], nullptr);
    for (char* pointer : {host->h_name, host->h_aliases[0], host->h_addr_list[0], host->h_addr_list[1]}) {
        EXPECT_GE(pointer, buffer);
        EXPECT_LT(pointer, buffer + needed);
    }
    EXPECT_EQ(static_cast<unsigned char>(buffer[needed]), 0x5A);  // nothing past the size
}

}  // namespace
}  // namespace win32
