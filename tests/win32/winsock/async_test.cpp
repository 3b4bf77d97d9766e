// Winsock's notices through the platform's message loop, on loopback.
#include "win32/winsock/winsock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win32/window_recorder.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

// Inside the namespace, so that Winsock's names hide the system's of the same spelling.
namespace win32 {
namespace {

constexpr UINT SocketNotifyMessage = 1491;
constexpr UINT HostLookupDoneMessage = 1483;

struct Notice {
    SOCKET socket;
    WORD event;
    WORD error;
    // Lets whole vectors of notices be compared, so one EXPECT_EQ checks count, order, socket,
    // event and error together.
    bool operator==(const Notice&) const = default;
};

// Gives each test a started Winsock, a hidden window to receive notices and helpers for loopback
// sockets. Tests arm a socket with WSAAsyncSelect, cause something to happen and read the notices
// back from the message queue. TearDown runs before the members are destroyed, so the sockets are
// closed and Winsock is shut down while the window still exists.
class AsyncWinsock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XSERVER_RESOLVE", "files", 1);
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        window = recorder.Create("Winsock", WS_OVERLAPPEDWINDOW);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        for (SOCKET s : opened)
            closesocket(s);
        EXPECT_EQ(WSACleanup(), 0);
    }

    // Hands a socket to TearDown for closing. A test that closes a tracked socket itself must also
    // erase it from `opened`, or its number would be closed a second time.
    SOCKET Track(SOCKET s)
    {
        opened.push_back(s);
        return s;
    }

    SOCKET Listener(sockaddr_in& address)
    {
        SOCKET listener = Track(socket(AF_INET, SOCK_STREAM, 0));
        address = sockaddr_in{};
        address.sin_family = AF_INET;
        // The parentheses keep a function-like macro of that name from being expanded, so the
        // function in scope is called.
        address.sin_addr.s_addr = (htonl)(INADDR_LOOPBACK);
        // The port is still zero here, which lets the system choose a free one. The getsockname
        // call below writes the chosen port into the caller's address.
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 5), 0);
        int length = sizeof address;
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return listener;
    }

    // ASSERT macros need a function that returns void, so the sockets come back through
    // references. Listener returns its socket and uses EXPECT instead.
    void ConnectPair(SOCKET& client, SOCKET& server)
    {
        sockaddr_in address;
        SOCKET listener = Listener(address);
        client = Track(socket(AF_INET, SOCK_STREAM, 0));
        // Completes before accept is called, because the listener's backlog takes the connection.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = Track(accept(listener, nullptr, nullptr));
        ASSERT_NE(server, INVALID_SOCKET);
    }

    // A connected pair with one byte from the client arrived at the server's end, waited
    // for without any notice machinery.
    void ConnectPairWithAByteWaiting(SOCKET& client, SOCKET& server)
    {
        ConnectPair(client, server);
        ASSERT_EQ(send(client, "x", 1, 0), 1);
        // This is Winsock's fd_set, a count followed by an array of sockets, not the system's bit
        // mask.
        fd_set readable{1, {server}};
        timeval second{5, 0};
        // Waits up to five seconds for the byte, so that the socket is certainly readable when a
        // test arms it.
        ASSERT_EQ(select(0, &readable, nullptr, nullptr, &second), 1);
    }

    // The socket notices already queued, taken with a 1491-only filter.
    std::vector<Notice> Queued()
    {
        std::vector<Notice> notices;
        MSG message;
        while (PeekMessage(&message, nullptr, SocketNotifyMessage, SocketNotifyMessage, PM_REMOVE)) {
            EXPECT_EQ(message.hwnd, window);
            // wParam is the socket. lParam holds the event in its low word and the error in its
            // high word.
            notices.push_back({message.wParam, WSAGETSELECTEVENT(message.lParam), WSAGETSELECTERROR(message.lParam)});
        }
        return notices;
    }

    // Waits in the message loop until a notice arrives (a timer bounds each wait).
    std::vector<Notice> WaitForNotices()
    {
        // Without the timer WaitMessage could block for ever when no notice comes. Woken by the
        // timer alone, 100 passes of 100 ms give up after about ten seconds and return an empty
        // list.
        SetTimer(window, 1484, 100, nullptr);
        std::vector<Notice> notices;
        for (int passes = 0; passes < 100 && notices.empty(); ++passes) {
            WaitMessage();
            notices = Queued();
            MSG other;
            // Takes the timer's own messages out as well, so that the next WaitMessage has
            // something new to wait for.
            while (PeekMessage(&other, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&other);
        }
        KillTimer(window, 1484);
        return notices;
    }

    WSADATA data{};
    ovx::test::MessageRecorder recorder;
    HWND window = nullptr;
    std::vector<SOCKET> opened;
};

TEST_F(AsyncWinsock, ConnectionIsNoticedOnTheListener)
{
    sockaddr_in address;
    SOCKET listener = Listener(address);
    ASSERT_EQ(WSAAsyncSelect(listener, window, SocketNotifyMessage, FD_READ | FD_ACCEPT | FD_CLOSE), 0);
    // Arming an idle listener owes nothing, so the notice below must come from the connection.
    EXPECT_TRUE(Queued().empty());
    SOCKET client = Track(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(WaitForNotices(), (std::vector<Notice>{{listener, FD_ACCEPT, 0}}));
    EXPECT_NE(Track(accept(listener, nullptr, nullptr)), INVALID_SOCKET);
}

TEST_F(AsyncWinsock, BufferedDataIsNoticedAtArmingAndOnlyOnce)
{
    SOCKET client, server;
    ConnectPairWithAByteWaiting(client, server);

    ASSERT_EQ(WSAAsyncSelect(server, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    // The same byte is still waiting at this second arming, yet only one notice is expected in the
    // end.
    ASSERT_EQ(WSAAsyncSelect(server, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    // Disarmed before retrieval: the notice stays for a 1491-only look.
    ASSERT_EQ(WSAAsyncSelect(server, nullptr, 0, 0), 0);
    EXPECT_EQ(Queued(), (std::vector<Notice>{{server, FD_READ, 0}}));

    char buffer[4];
    // Takes the only byte, so the next recv has nothing to return. On a blocking socket that call
    // would hang the test.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);  // armed once: non-blocking
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// What a socket armed with data waiting owes is in the queue as if posted at the arming,
// whatever the program does next.
TEST_F(AsyncWinsock, TheNoticeOwedAtArmingComesFirstAndSurvivesTheRead)
{
    SOCKET client, server;
    ConnectPairWithAByteWaiting(client, server);

    // A message posted after the arming comes after its notice.
    ASSERT_EQ(WSAAsyncSelect(server, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    ASSERT_TRUE(PostMessage(window, WM_USER + 7, 0, 0));
    MSG message;
    // Filtered by window but not by message number, so the result shows the true order of the
    // queue.
    ASSERT_TRUE(PeekMessage(&message, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, SocketNotifyMessage);
    ASSERT_TRUE(PeekMessage(&message, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER + 7);

    // Reading the data before any look at the queue leaves the notice of the arming.
    ASSERT_EQ(WSAAsyncSelect(server, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    char buffer[4];
    // The first notice was already taken out above, but its byte was never read. The arming just
    // made therefore owes a new notice, which this read must not withdraw.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(Queued(), (std::vector<Notice>{{server, FD_READ, 0}}));
    // Nothing is left to notice: a second arming owes nothing.
    ASSERT_EQ(WSAAsyncSelect(server, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    EXPECT_TRUE(Queued().empty());
}

// A descriptor closed behind Winsock's back and given to something else is no longer the
// socket that was armed.
TEST_F(AsyncWinsock, DisarmingLooksAtTheDescriptor)
{
    SOCKET client, server;
    ConnectPairWithAByteWaiting(client, server);

    // Reused by a file: refused.
    SOCKET armed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(armed, INVALID_SOCKET);
    ASSERT_EQ(WSAAsyncSelect(armed, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    // dup2 closes the socket and puts the file at the same number in one step, without any Winsock
    // call.
    ASSERT_EQ(::dup2(file, static_cast<int>(armed)), static_cast<int>(armed));
    ::close(file);
    EXPECT_EQ(WSAAsyncSelect(armed, nullptr, 0, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Asked twice to show that a refusal is repeatable and the first one does not turn the second
    // into a success.
    EXPECT_EQ(WSAAsyncSelect(armed, nullptr, 0, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    ::close(static_cast<int>(armed));

    // Reused by another socket, one with data waiting: disarmed, and nothing is noticed of
    // the socket that was never armed.
    armed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(armed, INVALID_SOCKET);
    ASSERT_EQ(WSAAsyncSelect(armed, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    // The number now refers to the connected server socket, whose unread byte would produce
    // FD_READ if the old arming were applied to it.
    ASSERT_EQ(::dup2(static_cast<int>(server), static_cast<int>(armed)), static_cast<int>(armed));
    EXPECT_EQ(WSAAsyncSelect(armed, nullptr, 0, 0), 0);
    EXPECT_TRUE(Queued().empty());
    ::close(static_cast<int>(armed));
}

// Puts a file at a descriptor's number, as a program's open() does once the number is free.
void FileAtNumber(int number)
{
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    // open returns the lowest free number, which may already be the wanted one. In that case
    // closing `file` would free the number again, so both steps are skipped.
    if (file != number) {
        ASSERT_EQ(::dup2(file, number), number);
        ::close(file);
    }
}

// Once a socket is closed through Winsock, nothing known of it vouches for the next holder of
// its number.
TEST_F(AsyncWinsock, ASocketClosedThroughWinsockIsForgotten)
{
    SOCKET client, server;
    ConnectPair(client, server);
    sockaddr_in address;
    SOCKET listener = Listener(address);
    // Runs once for a connected socket and once for a listening one, since the two are armed for
    // different events in practice.
    for (SOCKET armed : {server, listener}) {
        ASSERT_EQ(WSAAsyncSelect(armed, window, SocketNotifyMessage, FD_READ | FD_ACCEPT | FD_CLOSE), 0);
        ASSERT_EQ(WSAAsyncSelect(armed, window, 0, 0), 0);
        // Closed while armed, too: the arming goes with the socket.
        ASSERT_EQ(WSAAsyncSelect(armed, window, SocketNotifyMessage, FD_READ | FD_ACCEPT | FD_CLOSE), 0);
        ASSERT_EQ(closesocket(armed), 0);
        // The number is about to belong to a file, so TearDown must no longer close it as a
        // socket.
        opened.erase(std::find(opened.begin(), opened.end(), armed));
        FileAtNumber(static_cast<int>(armed));
        // Arming and disarming must both be refused, although the same number was accepted for
        // both before closesocket.
        EXPECT_EQ(WSAAsyncSelect(armed, window, SocketNotifyMessage, FD_READ | FD_CLOSE), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        EXPECT_EQ(WSAAsyncSelect(armed, window, 0, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        ::close(static_cast<int>(armed));
    }
    // Covers both rounds: closing a socket while it was armed left no notice behind.
    EXPECT_TRUE(Queued().empty());
}

// A number that accept() gives out is a new socket, whatever the descriptor that had it
// before was (here a listener closed behind Winsock's back).
TEST_F(AsyncWinsock, AnAcceptedSocketIsLearntAfresh)
{
    sockaddr_in address;
    SOCKET listener = Listener(address);
    SOCKET old = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(old, INVALID_SOCKET);
    sockaddr_in oldAddress = address;
    // Same loopback address, but a port of its own, since the first listener holds the other.
    oldAddress.sin_port = 0;
    ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&oldAddress), sizeof oldAddress), 0);
    ASSERT_EQ(listen(old, 1), 0);
    ASSERT_EQ(WSAAsyncSelect(old, window, SocketNotifyMessage, FD_ACCEPT), 0);
    // Arming and disarming make the layer deal with this number as a listener before it changes
    // hands.
    ASSERT_EQ(WSAAsyncSelect(old, window, 0, 0), 0);

    // Every lower number taken, so that the one freed is the next given out.
    std::vector<int> held;
    // Each open takes the lowest free number. If `old` is 9 and only 6 and 8 are free below it,
    // the files get 6, 8 and then 10, where the loop stops.
    for (;;) {
        const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        if (file > static_cast<int>(old)) {
            ::close(file);
            break;
        }
        held.push_back(file);
    }
    // Created while `old` is still open, so the client cannot take the number meant for the
    // accepted socket.
    SOCKET client = Track(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_NE(client, INVALID_SOCKET);
    ::close(static_cast<int>(old));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SOCKET accepted = Track(accept(listener, nullptr, nullptr));
    // Released before the check below, so the files are closed even when that assertion ends the
    // test.
    for (int file : held)
        ::close(file);
    // The rest of the test means something only if the number really was reused.
    ASSERT_EQ(accepted, old);

    ASSERT_EQ(WSAAsyncSelect(accepted, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    ASSERT_EQ(send(client, "x", 1, 0), 1);
    // FD_READ must come for a number last armed for FD_ACCEPT as a listener.
    EXPECT_EQ(WaitForNotices(), (std::vector<Notice>{{accepted, FD_READ, 0}}));
}

TEST_F(AsyncWinsock, PeerClosingIsNoticed)
{
    SOCKET client, server;
    ConnectPair(client, server);
    ASSERT_EQ(WSAAsyncSelect(server, window, SocketNotifyMessage, FD_READ | FD_ACCEPT | FD_CLOSE), 0);
    EXPECT_TRUE(Queued().empty());
    ASSERT_EQ(closesocket(client), 0);
    // Already closed by the test, so TearDown must not close it again.
    opened.erase(std::find(opened.begin(), opened.end(), client));
    const std::vector<Notice> notices = WaitForNotices();
    ASSERT_FALSE(notices.empty());
    // Only the first notice is fixed. An error of 0 marks an orderly close.
    EXPECT_EQ(notices.front(), (Notice{server, FD_CLOSE, 0}));
}

TEST_F(AsyncWinsock, DrainingAFullBufferIsNoticedAsWritable)
{
    SOCKET client, server;
    ConnectPair(client, server);
    u_long on = 1;
    // The server reads nothing yet, so a blocking send would never return once the buffers are
    // full.
    ASSERT_EQ(ioctlsocket(client, FIONBIO, &on), 0);
    std::vector<char> chunk(65536, 'z');
    while (send(client, chunk.data(), static_cast<int>(chunk.size()), 0) > 0) {
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(WSAAsyncSelect(client, window, SocketNotifyMessage, FD_WRITE | FD_CLOSE), 0);
    // With the buffers full the socket is not writable, so arming owes no FD_WRITE yet.
    EXPECT_TRUE(Queued().empty());

    ASSERT_EQ(ioctlsocket(server, FIONBIO, &on), 0);
    for (;;) {
        const int count = recv(server, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (count > 0)
            continue;
        // Reached on an error or on a count of 0, which would mean a closed connection. Only an
        // empty buffer is acceptable here.
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        // The sender may still be moving bytes over: read until nothing comes for a moment.
        fd_set readable{1, {server}};
        timeval moment{0, 200000};
        // Ends the loop after 0.2 seconds without data. If something arrives sooner, reading goes
        // on.
        if (select(0, &readable, nullptr, nullptr, &moment) == 0)
            break;
    }
    EXPECT_EQ(WaitForNotices(), (std::vector<Notice>{{client, FD_WRITE, 0}}));
}

TEST_F(AsyncWinsock, EmptyDatagramReads)
{
    SOCKET receiver = Track(socket(AF_INET, SOCK_DGRAM, 0));
    SOCKET sender = Track(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = (htonl)(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(WSAAsyncSelect(receiver, window, SocketNotifyMessage, FD_READ | FD_CLOSE), 0);
    // On a stream a read of zero bytes means the peer has closed, but an empty datagram is
    // ordinary data. It must be noticed as FD_READ, not FD_CLOSE.
    ASSERT_EQ(sendto(sender, "", 0, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(WaitForNotices(), (std::vector<Notice>{{receiver, FD_READ, 0}}));
}

TEST_F(AsyncWinsock, ArmingRefusesWhatIsNoSocket)
{
    // The largest int, far above the descriptors a process normally has open.
    EXPECT_EQ(WSAAsyncSelect(0x7FFFFFFF, window, SocketNotifyMessage, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    SOCKET s = Track(socket(AF_INET, SOCK_STREAM, 0));
    // A null window is accepted when disarming with no events, as other tests do, but not together
    // with events to watch.
    EXPECT_EQ(WSAAsyncSelect(s, nullptr, SocketNotifyMessage, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// Adds a message loop for host lookups, whose answers arrive as posted messages carrying the
// request handle and a packed result.
class AsyncLookups : public AsyncWinsock {
protected:
    // The lookup answers: wParam and lParam of each 1483 message.
    std::vector<std::pair<WPARAM, LPARAM>> Answers(int passes = 3)
    {
        std::vector<std::pair<WPARAM, LPARAM>> answers;
        // Each WaitMessage lasts at most about 20 ms, so a test that expects silence finishes
        // after a few passes instead of blocking.
        SetTimer(window, 1484, 20, nullptr);
        for (int pass = 0; pass < passes; ++pass) {
            MSG message;
            while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
                // Answers are collected rather than dispatched. The rest, timer messages included,
                // goes to the window as usual.
                if (message.message == HostLookupDoneMessage)
                    answers.emplace_back(message.wParam, message.lParam);
                else
                    DispatchMessage(&message);
            }
            if (!answers.empty())
                break;
            WaitMessage();
        }
        KillTimer(window, 1484);
        return answers;
    }

    // Fills buffers before a lookup, so that a byte written where none should be shows up as a
    // changed value.
    static constexpr unsigned char Guard = 0xA5;
    // Kept in network byte order, because the lookup takes the address as four raw bytes.
    const u_long loopback = (htonl)(INADDR_LOOPBACK);
};

TEST_F(AsyncLookups, AnswerIsLaidOutInTheCallersBuffer)
{
    // The call is told of 1024 bytes, and the 16 beyond them reveal an overrun. The alignment is
    // needed because the buffer is read in place as a hostent, which holds pointers.
    alignas(8) char buffer[1024 + 16];
    std::memset(buffer, Guard, sizeof buffer);
    HANDLE request = WSAAsyncGetHostByAddr(window, HostLookupDoneMessage, reinterpret_cast<const char*>(&loopback), 4,
                                           AF_INET, buffer, 1024);
    ASSERT_NE(request, nullptr);
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, reinterpret_cast<WPARAM>(request));
    EXPECT_EQ(WSAGETASYNCERROR(answers[0].second), 0);
    // On success the low word of lParam is the number of bytes used. The high word, checked above,
    // is the error.
    const WORD used = WSAGETASYNCBUFLEN(answers[0].second);
    EXPECT_GT(used, 0);
    EXPECT_LE(used, 1024);
    const auto* host = reinterpret_cast<const hostent*>(buffer);
    EXPECT_STREQ(host->h_name, "localhost");
    // The name must lie inside the caller's buffer, not in storage the library could reuse.
    EXPECT_GE(host->h_name, buffer);
    EXPECT_LT(host->h_name, buffer + 1024);
    EXPECT_EQ(std::memcmp(host->h_addr_list[0], &loopback, 4), 0);
    EXPECT_EQ(static_cast<unsigned char>(buffer[1024]), Guard);
    // A finished request is reported as WSAEALREADY, unlike a cancelled or unknown handle, which
    // gives WSAEINVAL in the last test.
    EXPECT_EQ(WSACancelAsyncRequest(request), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
}

TEST_F(AsyncLookups, ShortBufferAndUnknownAddressAnswerErrors)
{
    char small[8];
    std::memset(small, Guard, sizeof small);
    HANDLE request = WSAAsyncGetHostByAddr(window, HostLookupDoneMessage, reinterpret_cast<const char*>(&loopback), 4,
                                           AF_INET, small, sizeof small);
    ASSERT_NE(request, nullptr);
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(WSAGETASYNCERROR(answers[0].second), WSAENOBUFS);
    // With WSAENOBUFS the length word gives the size needed, so a caller can retry with a larger
    // buffer.
    EXPECT_GT(WSAGETASYNCBUFLEN(answers[0].second), sizeof small);
    // A buffer that is too short is left untouched. The cast matters where char is signed: 0xA5
    // would read as -91 and never equal 165.
    for (char c : small)
        EXPECT_EQ(static_cast<unsigned char>(c), Guard);

    // Comes from a block reserved for documentation, so no real host should answer to it.
    const u_long unknown = inet_addr("192.0.2.77");
    char buffer[1024];
    request = WSAAsyncGetHostByAddr(window, HostLookupDoneMessage, reinterpret_cast<const char*>(&unknown), 4, AF_INET,
                                    buffer, sizeof buffer);
    answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    // A failed lookup still posts its message with the request handle, so the caller can match it.
    EXPECT_EQ(answers[0].first, reinterpret_cast<WPARAM>(request));
    EXPECT_EQ(WSAGETASYNCERROR(answers[0].second), WSAHOST_NOT_FOUND);
}

TEST_F(AsyncLookups, CancelledRequestNeverWritesNorPosts)
{
    char buffer[1024];
    std::memset(buffer, Guard, sizeof buffer);
    HANDLE request = WSAAsyncGetHostByAddr(window, HostLookupDoneMessage, reinterpret_cast<const char*>(&loopback), 4,
                                           AF_INET, buffer, sizeof buffer);
    ASSERT_NE(request, nullptr);
    // Cancelled before the test looks at its message queue, so an answer already on its way must
    // be suppressed too.
    EXPECT_EQ(WSACancelAsyncRequest(request), 0);
    // Five passes instead of three give a stray answer more time to appear.
    EXPECT_TRUE(Answers(5).empty());
    // Checked after the wait, so a late write is caught as well. ASSERT stops at the first changed
    // byte instead of reporting up to 1024 failures.
    for (char c : buffer)
        ASSERT_EQ(static_cast<unsigned char>(c), Guard);
    EXPECT_EQ(WSACancelAsyncRequest(request), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // A handle no lookup returned gets the same answer as a cancelled one.
    EXPECT_EQ(WSACancelAsyncRequest(reinterpret_cast<HANDLE>(0x1234)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

}  // namespace
}  // namespace win32
