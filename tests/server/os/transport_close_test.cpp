// The transport closes its sockets through Winsock: what Winsock learnt of a socket while
// arming it must not vouch for the file the system gives its number to next.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "server/os/client_io.h"
#include "server/os/transport.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "win32/winsock/winsock.h"

namespace {

constexpr win32::UINT SocketNotifyMessage = 1491;
constexpr long ReadEvents = win32::FD_READ | win32::FD_CLOSE;

// The two ends of a loopback TCP connection.
void LoopbackPair(int ends[2])
{
    using namespace win32;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = (htonl)(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);
    closesocket(listener);
    ends[0] = static_cast<int>(client);
    ends[1] = static_cast<int>(server);
}

TEST(TransportClose, WinsockForgetsTheSocketsTheTransportCloses)
{
    ASSERT_TRUE(StartWinsock(SocketTransport));
    ASSERT_TRUE(CreateMainWindow());
    int ends[2] = {-1, -1};
    LoopbackPair(ends);
    TransportConnection* connection = TransportAdoptSocket(ends[1]);
    ASSERT_NE(connection, nullptr);
    const auto socket = static_cast<win32::SOCKET>(ends[1]);
    // Armed and disarmed as the wait does at every pass: Winsock now knows the socket.
    const win32::HWND window = DisplayInfo.mainWindow;
    ASSERT_EQ(win32::WSAAsyncSelect(socket, window, SocketNotifyMessage, ReadEvents), 0);
    ASSERT_EQ(win32::WSAAsyncSelect(socket, window, 0, 0), 0);

    TransportClose(connection);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    if (file != ends[1]) {
        ASSERT_EQ(::dup2(file, ends[1]), ends[1]);
        ::close(file);
    }
    EXPECT_EQ(win32::WSAAsyncSelect(socket, window, SocketNotifyMessage, ReadEvents), win32::SOCKET_ERROR);
    EXPECT_EQ(win32::WSAGetLastError(), win32::WSAENOTSOCK);

    ::close(ends[1]);
    ::close(ends[0]);
    DestroyMainWindow();
}

// The transport's close ends the connection.
TEST(TransportClose, AnAdoptedSocketIsClosed)
{
    int ends[2];
    ASSERT_TRUE(StartWinsock(SocketTransport));
    LoopbackPair(ends);
    TransportClose(TransportAdoptSocket(ends[1]));
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
    char byte;
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);  // the peer sees the end
    ::close(ends[0]);
}

}  // namespace
