// The transport's closing of its sockets, through Winsock: xtrans is built for this system and
// would close a socket behind Winsock's back, leaving it to trust what it knew of a number
// the system may give to a file next.
#include <unistd.h>

#include "win32/winsock/winsock.h"

extern "C" int TransportCloseSocket(int descriptor)
{
    if (win32::closesocket(static_cast<win32::SOCKET>(descriptor)) == 0)
        return 0;
    // Before Winsock's start (a test's adopted socket pair) and for a descriptor that is no
    // socket, Winsock has closed nothing and knows nothing of it.
    const int error = win32::WSAGetLastError();
    if (error == win32::WSANOTINITIALISED || error == win32::WSAENOTSOCK)
        return ::close(descriptor);
    return -1;
}
