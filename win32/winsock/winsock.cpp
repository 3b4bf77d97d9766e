/*
 * Carries the Winsock 1.1 calls over to the system's sockets, with the descriptor number itself
 * serving as the SOCKET value. A typical call turns the handle into a descriptor, checks that
 * WSAStartup has run, checks its arguments, calls into winsock::host and translates errno on
 * failure. Errors are kept per thread by StoreError, which also clears errno, because
 * WSAGetLastError lets a non-zero errno win over the stored value. Host look-ups fill a HostEntry,
 * which is then laid out as a hostent in a buffer of the calling thread. Calls that may affect
 * event notification settle the socket's arming before the system call.
 */
#include "win32/winsock/winsock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win32/winsock/host_lookup.h"
#include "win32/winsock/host_sockets.h"
#include "win32/winsock/winsock_internal.h"

namespace win32 {

namespace {

// Shared by all threads: each successful WSAStartup adds one and each WSACleanup takes one away,
// and the calls guarded by Started() work while it is above 0.
int startupCount = 0;

// Each thread has its own last error, so a failure on one does not overwrite what another is about
// to read.
thread_local int storedError = 0;

}  // namespace

namespace winsock {

// errno is cleared with it, so that a later failure of a system call made outside Winsock (the
// transport's own writes) is told apart from this one.
void StoreError(int error)
{
    // Storing 0 is valid too, and makes WSAGetLastError answer 0 until something sets errno again.
    storedError = error;
    errno = 0;
}

// One errno value and the Winsock error it is reported as.
struct ErrnoMapping {
    int errnoValue;
    int error;
};

// Several errno values may share one Winsock error: EACCES and EPERM both become WSAEACCES,
// ECONNRESET and EPIPE both WSAECONNRESET. The way back is therefore not unique. The first row
// with the value wins.
constexpr ErrnoMapping ErrnoMappings[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    // A connection still being made on a non-blocking socket is "would block" in Winsock.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

int ErrorFromErrno(int errnoValue)
{
    for (const ErrnoMapping& mapping : ErrnoMappings)
        if (mapping.errnoValue == errnoValue)
            return mapping.error;
    // An errno without a row still has to become some Winsock error; this one is the catch-all.
    return WSAEINVAL;
}

// Has to run before anything else can change errno. The value is translated first and cleared
// afterwards by StoreError, so a second call would find 0 and store the catch-all error.
int FailFromErrno()
{
    StoreError(ErrorFromErrno(errno));
    return SOCKET_ERROR;
}

int Fail(int error)
{
    StoreError(error);
    return SOCKET_ERROR;
}

// Stores the error itself when it answers false, so callers only return their own failure value.
bool Started()
{
    if (startupCount > 0)
        return true;
    StoreError(WSANOTINITIALISED);
    return false;
}

// The descriptor of a socket handle, -1 (with WSAENOTSOCK stored) for a value no descriptor
// can have.
int DescriptorOf(SOCKET s)
{
    // INVALID_SOCKET, the largest SOCKET value, is caught here too; without the test the cast to
    // int could turn such a value into a negative or a wrong descriptor.
    if (s > static_cast<SOCKET>(INT_MAX)) {
        StoreError(WSAENOTSOCK);
        return -1;
    }
    return static_cast<int>(s);
}

}  // namespace winsock

namespace {

using winsock::DescriptorOf;
using winsock::Fail;
using winsock::FailFromErrno;
using winsock::Started;
using winsock::StoreError;

// A negative length fails as well, which is what makes the later casts to unsigned sound.
bool ValidLength(int length, int minimum)
{
    return length >= minimum;
}

}  // namespace

namespace winsock {

// Writes the record and all it points to into one block: padding, hostent, alias pointers, address
// pointers, the addresses, then the texts. needed is set in any case, so a call with a null buffer
// measures and a second one fills. The pointers lead into the buffer, which must neither move nor
// go away while the record is used.
hostent* LayOutHostent(const HostEntry& entry, char* buffer, std::size_t size, std::size_t& needed)
{
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer);
    // Bytes up to the next aligned address: with an alignment of 8, a start ending in 3 gives (8 -
    // 3) % 8 = 5. The outer remainder turns 8 into 0 for a start already aligned.
    const std::size_t padding = (alignof(hostent) - start % alignof(hostent)) % alignof(hostent);
    std::size_t texts = entry.name.size() + 1;
    for (const std::string& alias : entry.aliases)
        texts += alias.size() + 1;
    // Each list ends with a null pointer, hence the two extra ones: one alias and two addresses
    // take 2 + 3 = 5 pointers.
    const std::size_t pointers = (entry.aliases.size() + 1 + entry.addresses.size() + 1) * sizeof(char*);
    needed = padding + sizeof(hostent) + pointers + entry.addresses.size() * 4 + texts;
    if (buffer == nullptr || size < needed)
        return nullptr;

    // The order of the parts keeps them aligned: pointers directly after the record, then the
    // 4-byte addresses, and last the texts, which may start anywhere.
    char* at = buffer + padding;
    auto* record = reinterpret_cast<hostent*>(at);
    at += sizeof(hostent);
    auto** aliases = reinterpret_cast<char**>(at);
    at += (entry.aliases.size() + 1) * sizeof(char*);
    auto** addresses = reinterpret_cast<char**>(at);
    at += (entry.addresses.size() + 1) * sizeof(char*);
    for (std::size_t index = 0; index < entry.addresses.size(); ++index) {
        // The value is already in network order, so its bytes are copied as they are.
        std::memcpy(at, &entry.addresses[index], 4);
        addresses[index] = at;
        at += 4;
    }
    addresses[entry.addresses.size()] = nullptr;
    // Copies the text with its null, moves the shared position past it and answers where the copy
    // begins.
    auto copyText = [&at](const std::string& text) {
        char* copy = at;
        std::memcpy(copy, text.c_str(), text.size() + 1);
        at += text.size() + 1;
        return copy;
    };
    record->h_name = copyText(entry.name);
    for (std::size_t index = 0; index < entry.aliases.size(); ++index)
        aliases[index] = copyText(entry.aliases[index]);
    aliases[entry.aliases.size()] = nullptr;
    record->h_aliases = aliases;
    record->h_addrtype = AF_INET;
    record->h_length = 4;
    record->h_addr_list = addresses;
    return record;
}

}  // namespace winsock

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    // The major version is in the low byte: 0x0101 asks for 1.1 and 0x0002 for 2.0.
    const BYTE major = LOBYTE(wVersionRequested);
    const BYTE minor = HIBYTE(wVersionRequested);
    // Failures are returned directly and not stored, since WSAGetLastError is not meant to be used
    // for a startup that failed.
    if (lpWSAData == nullptr)
        return WSAEFAULT;
    // Only versions below 1.1 are refused. A request for 2.0 succeeds, and the caller learns from
    // wVersion that it got 1.1.
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = 0x0101;
    lpWSAData->wHighVersion = 0x0101;
    lpWSAData->iMaxSockets = WINSOCK_FD_SETSIZE;
    lpWSAData->iMaxUdpDg = 65467;
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "Winsock 1.1 on this machine's sockets");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
    ++startupCount;
    return 0;
}

int WSACleanup()
{
    if (!Started())
        return SOCKET_ERROR;
    --startupCount;
    return 0;
}

int WSAGetLastError()
{
    // A non-zero errno is newer than the stored error, as StoreError leaves it at 0. So the
    // failure of a system call made outside Winsock is reported in Winsock's terms as well.
    if (errno != 0)
        return winsock::ErrorFromErrno(errno);
    return storedError;
}

void WSASetLastError(int iError)
{
    StoreError(iError);
}

int __WSAFDIsSet(SOCKET fd, fd_set* set)
{
    if (set == nullptr)
        return 0;
    // The second bound keeps a count larger than the array from leading past its end.
    for (u_int index = 0; index < set->fd_count && index < WINSOCK_FD_SETSIZE; ++index)
        if (set->fd_array[index] == fd)
            return 1;
    return 0;
}

// Runs in three steps: merge the three sets into one entry per descriptor, wait, then cut each set
// down to its ready sockets. The sets are rewritten only in the last step, so a failing call
// leaves them as they were.
int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout)
{
    if (!Started())
        return SOCKET_ERROR;
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    std::vector<winsock::host::WaitEntry> entries;
    for (int which = 0; which < 3; ++which) {
        if (sets[which] == nullptr)
            continue;
        // Checked before the array is read, and relied on again when the sets are rewritten below.
        if (sets[which]->fd_count > WINSOCK_FD_SETSIZE)
            return Fail(WSAEINVAL);
        for (u_int index = 0; index < sets[which]->fd_count; ++index) {
            const int fd = DescriptorOf(sets[which]->fd_array[index]);
            if (fd < 0)
                return SOCKET_ERROR;
            winsock::host::WaitEntry* entry = nullptr;
            // A socket in several sets gets one entry with several wants, so the system is asked
            // about it once.
            for (auto& existing : entries)
                if (existing.fd == fd)
                    entry = &existing;
            if (entry == nullptr) {
                entries.push_back({fd, false, false, false, false, false, false, false});
                // The pointer is used before the next push_back, which may move the entries.
                entry = &entries.back();
            }
            (which == 0 ? entry->wantRead : which == 1 ? entry->wantWrite : entry->wantExcept) = true;
        }
    }
    if (entries.empty() && timeout == nullptr)
        return Fail(WSAEINVAL);  // Winsock refuses a wait on nothing for ever
    int milliseconds = -1;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return Fail(WSAEINVAL);
        // Microseconds are rounded up, so a short wait does not become a poll: 1 s and 1500 us
        // give 1000 + 2499 / 1000 = 1002 ms, and 1 us gives 1 ms. The sum is 64 bits wide so that
        // many seconds do not overflow before the cap below.
        const long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        // A longer time is capped at INT_MAX milliseconds, about 24.8 days.
        milliseconds = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    }
    if (winsock::host::Wait(entries.data(), entries.size(), milliseconds) < 0)
        return FailFromErrno();
    // Wait marks a descriptor that is not open instead of failing, so the marks are looked at
    // before the sets are changed.
    for (const auto& entry : entries)
        if (entry.invalid)
            return Fail(WSAENOTSOCK);

    int ready = 0;
    for (int which = 0; which < 3; ++which) {
        fd_set* set = sets[which];
        if (set == nullptr)
            continue;
        // Ready sockets move to the front in place. kept never passes index, so no element is
        // overwritten before it has been read.
        u_int kept = 0;
        for (u_int index = 0; index < set->fd_count; ++index) {
            const int fd = static_cast<int>(set->fd_array[index]);
            for (const auto& entry : entries) {
                const bool isReady = which == 0 ? entry.readReady : which == 1 ? entry.writeReady : entry.exceptReady;
                if (entry.fd == fd && isReady) {
                    set->fd_array[kept++] = set->fd_array[index];
                    break;
                }
            }
        }
        set->fd_count = kept;
        // Sums over the sets, so a socket ready for both reading and writing counts twice here,
        // although Wait counts its entry once.
        ready += static_cast<int>(kept);
    }
    return ready;
}

int gethostname(char* name, int namelen)
{
    if (!Started())
        return SOCKET_ERROR;
    char own[256] = {};
    if (name == nullptr)
        return Fail(WSAEFAULT);
    // XSERVER_HOSTNAME stands in for the machine's name.
    if (const char* named = std::getenv("XSERVER_HOSTNAME"); named != nullptr && named[0] != '\0')
        std::snprintf(own, sizeof own, "%s", named);
    else if (winsock::host::HostName(own, sizeof own - 1) != 0)
        return Fail(WSAEFAULT);
    // The null has to fit as well: a name of 5 characters needs a namelen of at least 6. Nothing
    // is written to the caller's buffer until that is settled.
    const std::size_t length = std::strlen(own);
    if (namelen <= 0 || length >= static_cast<std::size_t>(namelen))
        return Fail(WSAEFAULT);
    std::memcpy(name, own, length + 1);
    return 0;
}

namespace {

// Holds the last hostent of this thread with all it points to. The next successful look-up on the
// same thread overwrites it, so callers must copy what they want to keep.
thread_local std::vector<char> hostentBuffer;

// Both look-ups end here. A non-zero status is already a Winsock error number and is stored as it
// stands; the buffer then keeps its earlier contents.
hostent* KeepHostent(int status, const winsock::HostEntry& entry)
{
    if (status != 0) {
        StoreError(status);
        return nullptr;
    }
    std::size_t needed = 0;
    (void)winsock::LayOutHostent(entry, nullptr, 0, needed);
    // Measuring with a null buffer finds no padding, as address 0 is aligned. The extra bytes
    // cover whatever padding the real address needs, so the second call fits.
    hostentBuffer.resize(needed + alignof(hostent));
    return winsock::LayOutHostent(entry, hostentBuffer.data(), hostentBuffer.size(), needed);
}

}  // namespace

hostent* gethostbyname(const char* name)
{
    if (!Started())
        return nullptr;
    if (name == nullptr) {
        StoreError(WSAEFAULT);
        return nullptr;
    }
    winsock::HostEntry entry;
    const int status = winsock::LookUpHostName(name, entry);
    return KeepHostent(status, entry);
}

hostent* gethostbyaddr(const char* addr, int len, int type)
{
    if (!Started())
        return nullptr;
    // Only the first 4 bytes are read, so a longer len is accepted.
    if (addr == nullptr || len < 4) {
        StoreError(WSAEFAULT);
        return nullptr;
    }
    if (type != AF_INET) {
        StoreError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    std::uint32_t address = 0;
    // Copied bytewise because addr need not be aligned. The value stays in network order, as
    // LookUpHostAddress expects.
    std::memcpy(&address, addr, 4);
    winsock::HostEntry entry;
    const int status = winsock::LookUpHostAddress(address, entry);
    return KeepHostent(status, entry);
}

u_long inet_addr(const char* cp)
{
    // The BSD forms: a.b.c.d, a.b.c (c 16 bits), a.b (b 24 bits), a (32 bits); each part
    // decimal, octal with a leading 0 or hexadecimal with 0x.
    if (cp == nullptr)
        return INADDR_NONE;
    std::uint64_t parts[4] = {};
    int count = 0;
    const char* at = cp;
    while (true) {
        // Reached with four parts only after another dot, so both "1.2.3.4.5" and "1.2.3.4." are
        // refused.
        if (count == 4)
            return INADDR_NONE;
        int base = 10;
        if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
            base = 16;
            at += 2;
        } else if (at[0] == '0' && at[1] >= '0' && at[1] <= '9') {
            // The leading 0 is not skipped, so it counts as a digit. A plain "0" stays decimal, as
            // no digit follows it.
            base = 8;
        }
        std::uint64_t value = 0;
        int digits = 0;
        for (;; ++at, ++digits) {
            int digit;
            const char c = *at;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            // Catches 8 and 9 in an octal part: "08" is refused, while "010" gives 8.
            if (digit >= base)
                return INADDR_NONE;
            value = value * base + static_cast<unsigned>(digit);
            // Tested after each digit, so the value before a step fits 32 bits and the 64-bit
            // product cannot overflow however long the text is.
            if (value > 0xFFFFFFFFull)
                return INADDR_NONE;
        }
        // An empty part is refused, which covers an empty text, "1..2" and a trailing dot. A bare
        // "0x" passes as 0.
        if (digits == 0 && base != 16)
            return INADDR_NONE;
        parts[count++] = value;
        if (*at == '.') {
            ++at;
            continue;
        }
        // A space ends the address and whatever follows it is ignored; any other character makes
        // the text invalid.
        if (*at != '\0' && *at != ' ')
            return INADDR_NONE;
        break;
    }
    std::uint64_t host = 0;
    switch (count) {
    case 1:
        host = parts[0];
        break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF)
            return INADDR_NONE;
        // The last part fills all the bytes left over: "127.1" gives 127 << 24 | 1 = 0x7F000001,
        // that is 127.0.0.1.
        host = parts[0] << 24 | parts[1];
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF)
            return INADDR_NONE;
        host = parts[0] << 24 | parts[1] << 16 | parts[2];
        break;
    default:
        for (int index = 0; index < 4; ++index)
            if (parts[index] > 0xFF)
                return INADDR_NONE;
        host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        break;
    }
    // The parentheses around the name keep a function-like macro called htonl from expanding, so
    // the function defined below is called.
    return (htonl)(static_cast<u_long>(host));
}

char* inet_ntoa(in_addr in)
{
    thread_local char text[16];
    const u_long host = (ntohl)(in.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF);
    return text;
}

u_long(htonl)(u_long hostlong)
{
    // Reversing the bytes undoes itself, so ntohl has the same body: 0x7F000001 becomes 0x0100007F
    // and back again.
    return __builtin_bswap32(hostlong);
}
u_short(htons)(u_short hostshort)
{
    return __builtin_bswap16(hostshort);
}
u_long(ntohl)(u_long netlong)
{
    return __builtin_bswap32(netlong);
}
u_short(ntohs)(u_short netshort)
{
    return __builtin_bswap16(netshort);
}

SOCKET socket(int af, int type, int protocol)
{
    if (!Started())
        return INVALID_SOCKET;
    if (af != AF_INET) {
        StoreError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Past these checks family and type go to the system unchanged. The protocol is not checked
    // here; the system refuses an unfit one and errno is translated.
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        StoreError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    const int fd = winsock::host::OpenSocket(af, type, protocol);
    if (fd < 0) {
        FailFromErrno();
        return INVALID_SOCKET;
    }
    // Whatever was known of the number belonged to a descriptor closed behind Winsock's back.
    winsock::ForgetDescriptor(static_cast<SOCKET>(fd));
    return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s)
{
    const int fd = DescriptorOf(s);
    // With both faults present WSANOTINITIALISED is what remains, because Started() runs after
    // DescriptorOf and stores its error last.
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    // Descriptors of files and pipes share the same number range, so without this test a wrong
    // handle would close one of them.
    if (!winsock::host::IsSocket(fd))
        return Fail(WSAENOTSOCK);
    // Both steps come before the close, while the number still names this socket; afterwards the
    // system may give it to a new one at once.
    winsock::SettleArming(s);
    winsock::ForgetDescriptor(s);
    return winsock::host::CloseSocket(fd) == 0 ? 0 : FailFromErrno();
}

int bind(SOCKET s, const sockaddr* name, int namelen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    // A length above that of sockaddr_in is let through and judged by the system.
    if (name == nullptr || !ValidLength(namelen, static_cast<int>(sizeof(sockaddr_in))))
        return Fail(WSAEFAULT);
    return winsock::host::Bind(fd, name, static_cast<unsigned>(namelen)) == 0 ? 0 : FailFromErrno();
}

int listen(SOCKET s, int backlog)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    winsock::SettleArming(s);
    winsock::ForgetSocketFacts(s);
    return winsock::host::Listen(fd, backlog) == 0 ? 0 : FailFromErrno();
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return INVALID_SOCKET;
    // addrlen is checked only along with addr; without an address it is neither used nor written.
    if (addr != nullptr && (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
        StoreError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    unsigned length = addrlen ? static_cast<unsigned>(*addrlen) : 0;
    winsock::SettleArming(s);
    const int accepted = winsock::host::Accept(fd, addr, addr ? &length : nullptr);
    winsock::ReenableSocketEvent(s, FD_ACCEPT);
    if (accepted < 0) {
        FailFromErrno();
        return INVALID_SOCKET;
    }
    if (addr != nullptr)
        *addrlen = static_cast<int>(length);
    // As in socket(), the system may hand out a number used before, so anything recorded under it
    // is dropped before the caller sees the new handle.
    winsock::ForgetDescriptor(static_cast<SOCKET>(accepted));
    return static_cast<SOCKET>(accepted);
}

int connect(SOCKET s, const sockaddr* name, int namelen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    if (name == nullptr || !ValidLength(namelen, static_cast<int>(sizeof(sockaddr_in))))
        return Fail(WSAEFAULT);
    // On a non-blocking socket the usual outcome is EINPROGRESS, reported as WSAEWOULDBLOCK; the
    // connection is then still being made and has not failed.
    return winsock::host::Connect(fd, name, static_cast<unsigned>(namelen)) == 0 ? 0 : FailFromErrno();
}

namespace {

using NameQuery = int (*)(int fd, void* address, unsigned* length);

// Common body of getsockname and getpeername, which differ only in the system call passed as
// query. The length goes through a local variable, so the caller's value stays as it was when the
// query fails.
int QueryName(NameQuery query, SOCKET s, sockaddr* name, int* namelen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    unsigned length = static_cast<unsigned>(*namelen);
    if (query(fd, name, &length) != 0)
        return FailFromErrno();
    *namelen = static_cast<int>(length);
    return 0;
}

}  // namespace

int getsockname(SOCKET s, sockaddr* name, int* namelen)
{
    return QueryName(winsock::host::LocalName, s, name, namelen);
}

int getpeername(SOCKET s, sockaddr* name, int* namelen)
{
    return QueryName(winsock::host::PeerName, s, name, namelen);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    if (optval == nullptr || optlen < 1)
        return Fail(WSAEFAULT);
    // A one-byte BOOL is accepted as Winsock accepts it; the system takes an int.
    int value = 0;
    // Starting from 0, a single byte 1 becomes the int 1 on a little-endian machine. From a longer
    // value only the first 4 bytes are taken, and the system is given 4 bytes in every case.
    std::memcpy(&value, optval, optlen < 4 ? static_cast<std::size_t>(optlen) : 4);
    return winsock::host::SetOption(fd, level, optname, &value, sizeof value) == 0 ? 0 : FailFromErrno();
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    if (argp == nullptr)
        return Fail(WSAEFAULT);
    // Any non-zero argument switches to non-blocking mode, 0 back to blocking.
    if (cmd == FIONBIO) {
        winsock::ForgetSocketFacts(s);
        return winsock::host::SetNonBlocking(fd, *argp != 0) == 0 ? 0 : FailFromErrno();
    }
    if (cmd == FIONREAD) {
        unsigned count = 0;
        if (winsock::host::PendingBytes(fd, &count) != 0)
            return FailFromErrno();
        *argp = count;
        return 0;
    }
    return Fail(WSAEINVAL);
}

int recv(SOCKET s, char* buf, int len, int flags)
{
    return recvfrom(s, buf, len, flags, nullptr, nullptr);
}

int send(SOCKET s, const char* buf, int len, int flags)
{
    return sendto(s, buf, len, flags, nullptr, 0);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    // A null buffer is accepted with length 0. As in accept, the address length matters only when
    // an address is asked for.
    if (len < 0 || (buf == nullptr && len > 0) ||
        (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(sockaddr_in)))))
        return Fail(WSAEFAULT);
    // Refused here because the host layer would drop the unknown bits without a word.
    if ((flags & ~(MSG_OOB | MSG_PEEK)) != 0)
        return Fail(WSAEOPNOTSUPP);
    unsigned length = fromlen ? static_cast<unsigned>(*fromlen) : 0;
    winsock::SettleArming(s);
    const long count =
        winsock::host::Receive(fd, buf, static_cast<std::size_t>(len), flags, from, from ? &length : nullptr);
    // The call that follows may change errno, while FailFromErrno has to see the value the receive
    // left. The event is re-enabled after a failed receive too.
    const int savedErrno = errno;
    winsock::ReenableSocketEvent(s, FD_READ);
    errno = savedErrno;
    if (count < 0)
        return FailFromErrno();
    if (from != nullptr)
        *fromlen = static_cast<int>(length);
    return static_cast<int>(count);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen)
{
    const int fd = DescriptorOf(s);
    if (!Started() || fd < 0)
        return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0) || (to != nullptr && tolen < static_cast<int>(sizeof(sockaddr_in))))
        return Fail(WSAEFAULT);
    // MSG_PEEK has no meaning for a send, so fewer flags pass than in recvfrom.
    if ((flags & ~MSG_OOB) != 0)
        return Fail(WSAEOPNOTSUPP);
    winsock::SettleArming(s);
    const long count =
        winsock::host::Send(fd, buf, static_cast<std::size_t>(len), flags, to, to ? static_cast<unsigned>(tolen) : 0);
    // The count may be smaller than len on a non-blocking stream; sending the rest is up to the
    // caller.
    if (count >= 0)
        return static_cast<int>(count);
    const int result = FailFromErrno();
    // FailFromErrno has cleared errno, so this reads the error just stored. Only a send that would
    // have blocked re-enables FD_WRITE; success and other errors leave it alone.
    if (WSAGetLastError() == WSAEWOULDBLOCK)
        winsock::ReenableSocketEvent(s, FD_WRITE);
    return result;
}

}  // namespace win32
