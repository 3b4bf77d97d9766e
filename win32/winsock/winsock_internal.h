#pragma once

// What the Winsock layer's files share: the last error, the start-up check, and the hooks by
// which the plain socket calls re-enable the notices of WSAAsyncSelect.

#include "win32/winsock/winsock.h"

namespace win32::winsock {

void StoreError(int error);
[[nodiscard]] int ErrorFromErrno(int errnoValue);
// SOCKET_ERROR, with the error stored.
int Fail(int error);
int FailFromErrno();
// False (WSANOTINITIALISED stored) before WSAStartup.
[[nodiscard]] bool Started();
// The descriptor of a socket handle, -1 (WSAENOTSOCK stored) for a value no descriptor has.
[[nodiscard]] int DescriptorOf(SOCKET s);

// Winsock's re-enabling rule: a notice of the event is posted again only after the call
// that consumes the condition (recv for FD_READ, accept for FD_ACCEPT, a send that would
// block for FD_WRITE).
void ReenableSocketEvent(SOCKET s, long event);
// A new arming's look at what already holds is made before a call that may change it (a
// recv, accept or send; closing or disarming the socket).
void SettleArming(SOCKET s);
// The socket is closed: it leaves the wait.
void ForgetArmedSocket(SOCKET s);
// What WSAAsyncSelect learnt of the socket may no longer hold (closed, listening now, its
// blocking mode set).
void ForgetSocketFacts(SOCKET s);
// Both of the above: the socket is closed, or its number was just given to a new socket.
void ForgetDescriptor(SOCKET s);

}  // namespace win32::winsock
