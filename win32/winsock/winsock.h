#pragma once

// Winsock 1.1 on this machine's sockets: a SOCKET is the descriptor (xtrans hands the server
// the same descriptors), the option and error values are Winsock's own. Host look-ups use the
// system resolver; XSERVER_RESOLVE=files keeps them to the hosts file and the host's own name,
// so that nothing leaves the machine.
//
// This header and the system's socket headers cannot share a translation unit: those define
// SOL_SOCKET, AF_INET and their kin as macros with other values. Only the layer's adapter
// files include the system's.

#if defined(SOL_SOCKET) || defined(AF_INET) || defined(INADDR_ANY) || defined(h_addr)
#error "win32/winsock/winsock.h cannot share a translation unit with the system's socket headers"
#endif

#include <cstddef>
#include <cstdint>

#include "win32/base/types.h"

namespace win32 {

using SOCKET = UINT_PTR;
using u_char = unsigned char;
using u_short = unsigned short;
using u_int = unsigned int;
// 32 bits, as on Windows. The system's headers put their own u_long, fd_set, timeval, socket...
// in the global namespace: code that calls Winsock says win32:: or is itself inside namespace
// win32, rather than "using namespace win32".
using u_long = std::uint32_t;

constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

// Winsock's FD_SETSIZE (the system headers take the name for a macro): a count and at most
// this many sockets.
constexpr u_int WINSOCK_FD_SETSIZE = 64;
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[WINSOCK_FD_SETSIZE];
};

struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};

struct in_addr {
    u_long s_addr;  // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_IP = 0;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_LOOPBACK = 0x7F000001;  // host byte order
constexpr u_long INADDR_BROADCAST = 0xFFFFFFFF;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;

constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_BROADCAST = 0x0020;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int TCP_NODELAY = 0x0001;

constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;

constexpr long FIONBIO = static_cast<long>(0x8004667EUL);
constexpr long FIONREAD = 0x4004667F;

constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// Version 1.1 is offered; a request below it fails with WSAVERNOTSUPPORTED. Every other call
// needs a started Winsock (WSANOTINITIALISED otherwise). Startups are counted.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();

// The error of the last failed Winsock call; when a system call failed since (the transport
// writes to the descriptors directly), that call's errno mapped to Winsock's value, so a write
// that would block reads WSAEWOULDBLOCK.
int WSAGetLastError();
void WSASetLastError(int iError);

// Waits on Winsock's sets; answers the number of ready sockets counted over the three sets.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
int __WSAFDIsSet(SOCKET fd, fd_set* set);

int gethostname(char* name, int namelen);
// Each answers a record valid until the next look-up of this thread; null with
// WSAHOST_NOT_FOUND when the name or address is unknown.
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const char* addr, int len, int type);

u_long inet_addr(const char* cp);
// A text valid until the next call of this thread.
char* inet_ntoa(in_addr in);

// In parentheses: the system header may define them as macros in the same program.
u_long(htonl)(u_long hostlong);
u_short(htons)(u_short hostshort);
u_long(ntohl)(u_long netlong);
u_short(ntohs)(u_short netshort);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
int recv(SOCKET s, char* buf, int len, int flags);
int send(SOCKET s, const char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);

// Asynchronous notices as window messages.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error)
{
    return MAKELPARAM(event, error);
}
constexpr LPARAM WSAMAKEASYNCREPLY(WORD buflen, WORD error)
{
    return MAKELPARAM(buflen, error);
}
constexpr WORD WSAGETSELECTEVENT(LPARAM lParam)
{
    return LOWORD(static_cast<DWORD_PTR>(lParam));
}
constexpr WORD WSAGETSELECTERROR(LPARAM lParam)
{
    return HIWORD(static_cast<DWORD_PTR>(lParam));
}
constexpr WORD WSAGETASYNCBUFLEN(LPARAM lParam)
{
    return LOWORD(static_cast<DWORD_PTR>(lParam));
}
constexpr WORD WSAGETASYNCERROR(LPARAM lParam)
{
    return HIWORD(static_cast<DWORD_PTR>(lParam));
}

// Arms the socket: it becomes non-blocking and joins the message wait, and a notice (wParam
// the socket, lParam WSAMAKESELECTREPLY(event, error)) is posted to the window when a
// condition of lEvent holds at arming or becomes true: FD_ACCEPT on a listener with a
// connection waiting, FD_READ with data, FD_CLOSE once the peer closed or the connection
// failed, FD_WRITE when sending can go on. Each event is noticed once per arming until the
// call that consumes it, and never while the same notice still waits in the queue. Arming
// again replaces the previous arming; an lEvent of 0 disarms, and notices already posted stay.
int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, long lEvent);

// Looks the IPv4 address up apart and answers the request's handle (0 on failure). When it
// is done, the hostent is laid out in the caller's buffer, on the thread of the message wait,
// and then message wMsg is posted with wParam the handle and lParam
// WSAMAKEASYNCREPLY(length, error): the length used, or needed with WSAENOBUFS;
// WSAHOST_NOT_FOUND for an unknown address.
HANDLE WSAAsyncGetHostByAddr(HWND hWnd, u_int wMsg, const char* addr, int len, int type, char* buf, int buflen);

// After a cancel nothing is written to the request's buffer and no message is posted.
// WSAEINVAL for an unknown handle, WSAEALREADY for a request already answered.
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

namespace winsock {

// While held (the control channel's "lookups hold"), finished look-ups wait: nothing is
// written to their buffers and no notice is posted until they are released; a look-up
// cancelled meanwhile is never delivered.
void HoldLookups(bool hold);

// A host entry before it is laid out as a hostent.
struct HostEntry;

// Lays out the entry as a hostent inside the buffer (the record first, then the lists and
// texts, all pointers into the buffer). Answers the record, or null when the buffer is too
// small; `needed` is the size the entry takes either way.
hostent* LayOutHostent(const HostEntry& entry, char* buffer, std::size_t size, std::size_t& needed);

}  // namespace winsock

}  // namespace win32
