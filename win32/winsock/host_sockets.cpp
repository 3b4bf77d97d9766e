// The system's socket calls: the only file of the Winsock layer that sees the system's socket
// headers, whose constants differ from Winsock's.
#include "win32/winsock/host_sockets.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace win32::winsock::host {

namespace {

// Winsock's values, which the caller passes.
constexpr int WinsockSolSocket = 0xFFFF;
constexpr int WinsockTcp = 6;

// One row pairs an option as Winsock numbers it with the level and name the system uses.
struct OptionMapping {
    int winsockLevel, winsockName;
    int level, name;
};

// SetOption searches these rows and refuses a pair that is not among them. For example level
// 0xFFFF with name 0x0004 becomes SOL_SOCKET with SO_REUSEADDR; a new option needs only a row,
// provided its value is also an int.
constexpr OptionMapping Options[] = {
    {WinsockSolSocket, 0x0004, SOL_SOCKET, SO_REUSEADDR}, {WinsockSolSocket, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
    {WinsockSolSocket, 0x0020, SOL_SOCKET, SO_BROADCAST}, {WinsockSolSocket, 0x1001, SOL_SOCKET, SO_SNDBUF},
    {WinsockSolSocket, 0x1002, SOL_SOCKET, SO_RCVBUF},    {WinsockTcp, 0x0001, IPPROTO_TCP, TCP_NODELAY},
};

// Winsock's MSG_OOB and MSG_PEEK have the system's values; sends never raise SIGPIPE.
int SystemFlags(int flags)
{
    // Other bits are dropped silently, so refusing unknown flags is up to the caller, as recvfrom
    // and sendto do before they get here.
    return flags & (MSG_OOB | MSG_PEEK);
}

// The C library's fstat asks the kernel through fstatat with an empty path, which costs a
// path look-up; the plain call asks the descriptor alone (the wait asks at every arming).
int StatDescriptor(int fd, struct ::stat* info)
{
#ifdef SYS_fstat
    return static_cast<int>(::syscall(SYS_fstat, fd, info));
#else
    return ::fstat(fd, info);
#endif
}

}  // namespace

int OpenSocket(int family, int type, int protocol)
{
    // Setting close-on-exec in the same call leaves no moment in which a fork and exec on another
    // thread could inherit the descriptor.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int CloseSocket(int fd)
{
    // Not repeated on EINTR: Linux has released the number by then, and a second close could hit a
    // descriptor another thread has just been given.
    return ::close(fd);
}

int Bind(int fd, const void* address, unsigned length)
{
    return ::bind(fd, static_cast<const sockaddr*>(address), length);
}

int Listen(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int Accept(int fd, void* address, unsigned* length)
{
    // The system works on a copy, so the caller's length changes only when a connection was
    // accepted. Both pointers may be null.
    socklen_t size = length ? *length : 0;
    const int result = ::accept4(fd, static_cast<sockaddr*>(address), address ? &size : nullptr, SOCK_CLOEXEC);
    if (result >= 0 && length)
        *length = size;
    return result;
}

int Connect(int fd, const void* address, unsigned length)
{
    return ::connect(fd, static_cast<const sockaddr*>(address), length);
}

int LocalName(int fd, void* address, unsigned* length)
{
    // Unlike in Accept, length must not be null here, and it is written back even when the call
    // fails; the same holds for PeerName.
    socklen_t size = *length;
    const int result = ::getsockname(fd, static_cast<sockaddr*>(address), &size);
    *length = size;
    return result;
}

int PeerName(int fd, void* address, unsigned* length)
{
    socklen_t size = *length;
    const int result = ::getpeername(fd, static_cast<sockaddr*>(address), &size);
    *length = size;
    return result;
}

int SetOption(int fd, int winsockLevel, int winsockName, const void* value, unsigned length)
{
    for (const OptionMapping& option : Options) {
        if (option.winsockLevel != winsockLevel || option.winsockName != winsockName)
            continue;
        // Winsock passes BOOL and int options as 4 bytes, as the system takes them.
        return ::setsockopt(fd, option.level, option.name, value, length);
    }
    // No system call has run that would set errno, so it is set here for callers that translate
    // it.
    errno = ENOPROTOOPT;
    return -1;
}

int SetNonBlocking(int fd, bool nonBlocking)
{
    // The present flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would clear the others, such as O_APPEND.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    return ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

int PendingBytes(int fd, unsigned* count)
{
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0)
        return -1;
    *count = static_cast<unsigned>(pending);
    return 0;
}

long Receive(int fd, void* buffer, std::size_t length, int flags, void* from, unsigned* fromLength)
{
    socklen_t size = fromLength ? *fromLength : 0;
    const ssize_t result =
        ::recvfrom(fd, buffer, length, SystemFlags(flags), static_cast<sockaddr*>(from), from ? &size : nullptr);
    // The sender's length is passed on only after a successful receive, so a failed one leaves the
    // caller's value as it was.
    if (result >= 0 && from && fromLength)
        *fromLength = size;
    return result;
}

long Send(int fd, const void* buffer, std::size_t length, int flags, const void* to, unsigned toLength)
{
    // A null address goes with length 0, which makes sendto behave as send does on a connected
    // socket.
    return ::sendto(fd, buffer, length, SystemFlags(flags) | MSG_NOSIGNAL, static_cast<const sockaddr*>(to),
                    to ? toLength : 0);
}

int HostName(char* name, std::size_t size)
{
    return ::gethostname(name, size);
}

bool IsSocket(int fd)
{
    struct ::stat info;
    return fd >= 0 && StatDescriptor(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool SocketIdentity(int fd, std::uint64_t* identity)
{
    struct ::stat info;
    // On failure the identity is left unwritten, so the caller must look at the result before
    // using it.
    if (fd < 0 || StatDescriptor(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    // A live socket's inode is its own until it closes; a descriptor number reused by a
    // later socket comes with another.
    *identity = (static_cast<std::uint64_t>(info.st_dev) << 40) ^ static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool IsConnected(int fd)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // The address is not used; what counts is that getpeername fails with ENOTCONN while there is
    // no peer, also during a connect still under way.
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

long PeekNonBlocking(int fd)
{
    char byte;
    // MSG_PEEK leaves the byte queued for the next Receive, and MSG_DONTWAIT holds for this call
    // alone, so the socket's own blocking mode is not touched.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}

bool IsListening(int fd)
{
    int listening = 0;
    socklen_t size = sizeof listening;
    // A failed query answers false as well, so false does not prove that the descriptor is a
    // socket.
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

bool IsDatagram(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
}

bool SocketKind(int fd, bool* datagram)
{
    int type = 0;
    socklen_t size = sizeof type;
    // SO_TYPE fails (ENOTSOCK, EBADF) for whatever is not an open socket.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return false;
    *datagram = type == SOCK_DGRAM;
    return true;
}

int EnsureNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // When the flag is already set, one system call does instead of two.
    return (flags & O_NONBLOCK) != 0 ? 0 : ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int PendingError(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so an error is reported once and the caller has to keep it.
    // When the query itself fails, its errno is answered instead, such as EBADF.
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
}

int MakeSignal()
{
    // The counter starts at 0, which is not readable. Non-blocking mode is what lets the loop in
    // DrainSignal end.
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void RaiseSignal(int fd)
{
    // An eventfd takes exactly eight bytes and adds them to its counter, so three raises before a
    // drain make it 3 and wake the waiter as one would.
    const std::uint64_t one = 1;
    // Only an interrupted write is repeated. EAGAIN means the counter is full, and then the
    // descriptor is readable anyway.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainSignal(int fd)
{
    std::uint64_t count;
    // The first read takes the whole count and resets it to 0; the next fails with EAGAIN and ends
    // the loop.
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

int Wait(WaitEntry* entries, std::size_t count, int timeoutMilliseconds)
{
    // Element i of this array belongs to entries[i] both before and after the poll.
    std::vector<pollfd> polled(count);
    for (std::size_t index = 0; index < count; ++index) {
        polled[index].fd = entries[index].fd;
        polled[index].events =
            static_cast<short>((entries[index].wantRead ? POLLIN : 0) | (entries[index].wantWrite ? POLLOUT : 0) |
                               (entries[index].wantExcept ? POLLPRI : 0));
    }
    // An interrupted poll is not resumed but answers -1 with EINTR. With no entries the call
    // simply sleeps for the timeout.
    const int result = ::poll(polled.data(), polled.size(), timeoutMilliseconds);
    if (result < 0)
        return -1;
    int ready = 0;
    for (std::size_t index = 0; index < count; ++index) {
        WaitEntry& entry = entries[index];
        const short events = polled[index].revents;
        entry.invalid = (events & POLLNVAL) != 0;
        // A closed or failed connection reads (and reads its end or error), as select says.
        entry.readReady = entry.wantRead && (events & (POLLIN | POLLHUP | POLLERR)) != 0;
        // A connect that failed raises POLLERR, so a caller waiting for writability wakes up
        // instead of waiting on.
        entry.writeReady = entry.wantWrite && (events & (POLLOUT | POLLERR)) != 0;
        entry.exceptReady = entry.wantExcept && (events & POLLPRI) != 0;
        // An entry ready in several ways counts once. An invalid one does not count by itself, so
        // the result can be 0 with invalid set, and callers have to check that flag too.
        if (entry.readReady || entry.writeReady || entry.exceptReady)
            ++ready;
    }
    return ready;
}

}  // namespace win32::winsock::host
