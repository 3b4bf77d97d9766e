#pragma once

// The system's socket calls behind the Winsock functions, under names and values that do not
// collide with Winsock's (the system headers stay inside host_sockets.cpp). Each answers -1
// and leaves errno on failure, as the system calls do.

#include <cstddef>
#include <cstdint>

namespace win32::winsock::host {

[[nodiscard]] int OpenSocket(int family, int type, int protocol);
int CloseSocket(int fd);
[[nodiscard]] int Bind(int fd, const void* address, unsigned length);
[[nodiscard]] int Listen(int fd, int backlog);
[[nodiscard]] int Accept(int fd, void* address, unsigned* length);
[[nodiscard]] int Connect(int fd, const void* address, unsigned length);
[[nodiscard]] int LocalName(int fd, void* address, unsigned* length);
[[nodiscard]] int PeerName(int fd, void* address, unsigned* length);
// Winsock's level and option values; ENOPROTOOPT for one this layer does not carry.
[[nodiscard]] int SetOption(int fd, int winsockLevel, int winsockName, const void* value, unsigned length);
[[nodiscard]] int SetNonBlocking(int fd, bool nonBlocking);
[[nodiscard]] int PendingBytes(int fd, unsigned* count);
[[nodiscard]] long Receive(int fd, void* buffer, std::size_t length, int flags, void* from, unsigned* fromLength);
[[nodiscard]] long Send(int fd, const void* buffer, std::size_t length, int flags, const void* to, unsigned toLength);
[[nodiscard]] int HostName(char* name, std::size_t size);
[[nodiscard]] bool IsSocket(int fd);

// A look at the next byte that never blocks: its count (1), 0 at the end of the stream, -1
// with errno.
[[nodiscard]] long PeekNonBlocking(int fd);
[[nodiscard]] bool IsListening(int fd);
// One system call: false when the descriptor is no socket; else a value that differs between
// any two sockets alive at the same time and from that of a closed socket's successor.
[[nodiscard]] bool SocketIdentity(int fd, std::uint64_t* identity);
// Whether a stream socket has a peer (and so can never become a listener).
[[nodiscard]] bool IsConnected(int fd);
[[nodiscard]] bool IsDatagram(int fd);
// What a descriptor is, in one system call (an arming asks at every wait): false when it is
// no socket; else whether it is a datagram socket.
[[nodiscard]] bool SocketKind(int fd, bool* datagram);
// SetNonBlocking that leaves a descriptor already in the asked mode untouched.
[[nodiscard]] int EnsureNonBlocking(int fd);
// The connection's pending error as an errno value, 0 when none.
[[nodiscard]] int PendingError(int fd);

// A descriptor that becomes readable when raised, for completions the wait must notice.
[[nodiscard]] int MakeSignal();
void RaiseSignal(int fd);
void DrainSignal(int fd);

struct WaitEntry {
    int fd;
    bool wantRead, wantWrite, wantExcept;
    bool readReady, writeReady, exceptReady, invalid;
};
// Waits until an entry is ready or the time (milliseconds, -1 for ever) passes; answers the
// number of entries with something ready.
[[nodiscard]] int Wait(WaitEntry* entries, std::size_t count, int timeoutMilliseconds);

}  // namespace win32::winsock::host
