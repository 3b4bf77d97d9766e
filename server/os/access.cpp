/*
 * Decides which hosts may connect and which clients may change that decision. Two linked lists
 * carry the state: accessHostList holds the admitted hosts and selfHostList this machine's own
 * addresses, which can be copied into the first or withdrawn from it as a group. Socket addresses
 * are reduced by AddressFamilyOf to a family and raw address bytes, the form in which entries are
 * compared. Reading the access file empties the admitted list, so hosts added earlier, the
 * machine's own included, must be added again afterwards. The state is in plain globals without
 * locking.
 */
#include "server/os/access.h"

#include <cctype>
#include <cstring>

#include "server/client.h"
#include "server/os/client_io.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/os/xdmcp.h"
#include "server/os/transport.h"
#include "server/protocol/errors.h"
#include "shell/config.h"
#include "win32/kernel32/paths.h"
#include "win32/winsock/winsock.h"

// Both lists own their entries and hold no duplicates, since AddToList searches before it inserts.
AccessHostEntry* accessHostList = nullptr;
AccessHostEntry* selfHostList = nullptr;
bool accessControlEnabled = true;
// When set, access control is off after the next read of the access file, and IsLocalClient
// accepts any client.
bool accessControlDefeated = false;
// Admits local connections directly, without a look at the host list.
bool localHostEnabled = false;
// Once set, AllowLocalHost does nothing; no function here clears it again.
bool xdmcpAccessRules = false;

namespace {

constexpr int SocketAddressFamilyUnspecified = 0;
constexpr int SocketAddressHeader = 4;  // family and port before an Internet address
constexpr std::uint8_t Loopback[4] = {127, 0, 0, 1};
constexpr int HostNameSize = 100;

AccessHostEntry* NewEntry(int family, const void* address, int length)
{
    // The entry and its address share one block, with the address right behind the struct, so a
    // single xfree releases both. The address is copied, and the caller's buffer may go away
    // afterwards.
    auto* entry = static_cast<AccessHostEntry*>(xalloc(std::int64_t{sizeof(AccessHostEntry)} + length));
    if (entry == nullptr)
        return nullptr;
    entry->family = static_cast<std::int16_t>(family);
    entry->length = static_cast<std::int16_t>(length);
    entry->address = reinterpret_cast<std::uint8_t*>(entry + 1);
    if (length > 0)
        std::memcpy(entry->address, address, static_cast<std::size_t>(length));
    entry->next = nullptr;
    return entry;
}

bool SameHost(const AccessHostEntry* entry, int family, const void* address, int length)
{
    // Length is compared before the bytes. Entries without an address, such as FamilyLocalHost,
    // match on family alone, which also keeps their null pointer away from memcmp.
    return entry->family == family && entry->length == length &&
           (length == 0 || std::memcmp(entry->address, address, static_cast<std::size_t>(length)) == 0);
}

AccessHostEntry* FindHost(AccessHostEntry* list, int family, const void* address, int length)
{
    for (AccessHostEntry* entry = list; entry != nullptr; entry = entry->next) {
        if (SameHost(entry, family, address, length))
            return entry;
    }
    return nullptr;
}

void FreeList(AccessHostEntry** list)
{
    while (*list != nullptr) {
        // The next pointer is saved first because it lies in the block being freed. The list head
        // ends as null, ready for new entries.
        AccessHostEntry* next = (*list)->next;
        xfree(*list);
        *list = next;
    }
}

// Unlinks and frees the first entry equal to the host; false when none was.
bool RemoveHostEntry(int family, const void* address, int length)
{
    // The link is the pointer that leads to the entry, either the list head or a next field, so
    // the first entry needs no special case.
    for (AccessHostEntry** link = &accessHostList; *link != nullptr; link = &(*link)->next) {
        if (SameHost(*link, family, address, length)) {
            AccessHostEntry* gone = *link;
            *link = gone->next;
            xfree(gone);
            return true;
        }
    }
    return false;
}

enum class Addition { AlreadyListed, Added, OutOfMemory };

// New entries go to the head of the list.
Addition AddToList(AccessHostEntry** list, int family, const void* address, int length)
{
    if (FindHost(*list, family, address, length) != nullptr)
        return Addition::AlreadyListed;
    AccessHostEntry* entry = NewEntry(family, address, length);
    if (entry == nullptr)
        return Addition::OutOfMemory;
    entry->next = *list;
    *list = entry;
    return Addition::Added;
}

// True when the address is new to the host's own.
bool AddSelfEntry(int family, const void* address, int length)
{
    // A failed allocation also gives false, as only Addition::Added counts.
    return AddToList(&selfHostList, family, address, length) == Addition::Added;
}

int Refuse(ClientRecord* client, int error, int value)
{
    // Changes made by the server itself come with no client, so there is nowhere to store the
    // value.
    if (client != nullptr)
        client->errorValue = static_cast<std::uint32_t>(value);
    return error;
}

void AddResolvedHost(const char* name)
{
    if (name[0] == '\0')
        return;
    const win32::hostent* host = win32::gethostbyname(name);
    if (host == nullptr || host->h_addrtype != win32::AF_INET || host->h_length != 4)
        return;
    // A name can resolve to several addresses, and each one is admitted. A name that can't be
    // resolved is skipped without an error.
    for (char** address = host->h_addr_list; *address != nullptr; ++address)
        static_cast<void>(AddHostEntry(FamilyInternetHost, *address, 4));
}

bool StartsWithIgnoringCase(const char* text, const char* prefix)
{
    // Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
    // prefix fails at its terminator, and nothing beyond it is read.
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix)
            return false;
    }
    return true;
}

void AddAccessFileLine(const char* line)
{
    if (line[0] == '#')
        return;
    // A "local:" line adds an entry without an address and ignores the rest of the line. A line
    // with neither prefix is taken as a host name as a whole.
    if (StartsWithIgnoringCase(line, "local:"))
        static_cast<void>(AddHostEntry(FamilyLocalHost, nullptr, 0));
    else if (StartsWithIgnoringCase(line, "inet:"))
        AddResolvedHost(line + 5);
    else
        AddResolvedHost(line);
}

// The host entry the configured IPAddress stands for, when the host's own name gave none:
// `made` holds a made-up entry when the address has no name.
const win32::hostent* HostFromConfiguredAddress(win32::hostent* made, char** addressList, std::uint32_t* address)
{
    const char* configured = ServerConfig.IPAddress;
    if (configured == nullptr || configured[0] == '\0')
        return nullptr;
    TraceLogF(TraceGeneral, "Trying ipAddress <%s>\n", configured);
    *address = win32::inet_addr(configured);
    if (*address == 0 || *address == win32::INADDR_NONE)
        return nullptr;
    const win32::hostent* named = win32::gethostbyaddr(reinterpret_cast<const char*>(address), 4, win32::AF_INET);
    if (named != nullptr)
        return named;
    TraceLogF(TraceErrors, "Gethostnamebyaddr(%x) failed\n", static_cast<unsigned>(*address));
    static char emptyName[] = "";
    static char* noAliases[] = {nullptr};
    // The made-up entry points at the caller's address and list, so those must live as long as the
    // entry is used. The name and alias list are static for the same reason.
    addressList[0] = reinterpret_cast<char*>(address);
    addressList[1] = nullptr;
    made->h_name = emptyName;
    made->h_aliases = noAliases;
    made->h_addrtype = win32::AF_INET;
    made->h_length = 4;
    made->h_addr_list = addressList;
    return made;
}

void RegisterWithXdmcp(const std::uint8_t* address)
{
    XdmcpAddConnectionAddress(FamilyInternetHost, address, 4);
    win32::sockaddr_in broadcast{};
    broadcast.sin_family = win32::AF_INET;
    const char* configured = ServerConfig.TCPBroadcastAddr;
    // A missing or unreadable broadcast setting falls back to the general broadcast address,
    // 255.255.255.255.
    win32::u_long value = configured != nullptr ? win32::inet_addr(configured) : win32::INADDR_NONE;
    broadcast.sin_addr.s_addr = value == win32::INADDR_NONE ? win32::INADDR_BROADCAST : value;
    XdmcpAddBroadcastAddress(&broadcast, sizeof broadcast);
}

}  // namespace

void ReadAccessControlFile(const char*)
{
    // The flags and the list are reset before the file is opened. An unset path or a file that
    // can't be opened therefore leaves an empty list, not the old one.
    accessControlEnabled = !accessControlDefeated;
    localHostEnabled = false;
    FreeList(&accessHostList);
    const char* path = ServerConfig.AccessControlFile;
    if (path == nullptr || path[0] == '\0')
        return;
    std::FILE* file = win32::fopen(path, "r");
    if (file == nullptr)
        return;
    ReadAccessControlLines(file);
    std::fclose(file);
}

void ReadAccessControlLines(std::FILE* file)
{
    // Room for one character beyond the limit, so that a line of exactly the limit still fits with
    // its '\r', which is removed before the length is judged. The terminator then has a place too.
    char line[AccessFileLineLimit + 1];
    int length = 0;
    int number = 1;
    bool tooLong = false;
    // The loop has no condition of its own: the end of the file must first finish the last line,
    // which may lack a newline, and only then break.
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c != '\n' && c != EOF) {
            if (length < AccessFileLineLimit + 1)
                line[length++] = static_cast<char>(c);
            else
                tooLong = true;
            continue;
        }
        if (length > 0 && line[length - 1] == '\r')
            --length;
        // A line cut at the limit would have its tail read as a host name: the end of a
        // long comment could then admit a host.
        if (tooLong || length > AccessFileLineLimit) {
            TraceLogF(TraceErrors, "Access control file line %d is longer than %d characters: skipped\n", number,
                      AccessFileLineLimit);
        } else if (length > 0) {
            line[length] = '\0';
            AddAccessFileLine(line);
        }
        if (c == EOF)
            break;
        length = 0;
        tooLong = false;
        ++number;
    }
}

void FindSelfAddresses()
{
    char name[HostNameSize + 1] = {};
    const win32::hostent* host = nullptr;
    if (win32::gethostname(name, HostNameSize) == 0 && name[0] != '\0')
        host = win32::gethostbyname(name);
    // These must outlive the use of host below, as it may point at them when the configured
    // address had to stand in for the host name.
    win32::hostent made{};
    char* addressList[2] = {};
    std::uint32_t configured = 0;
    if (host == nullptr) {
        TraceLogF(TraceErrors, "Gethostname or gethostbyname of name failed\n");
        host = HostFromConfiguredAddress(&made, addressList, &configured);
    }
    TraceLogF(TraceGeneral, "gethostbyname(name) = %s\n", host != nullptr ? "SUCCESS" : "FAILURE");
    if (host != nullptr && host->h_addrtype == win32::AF_INET && host->h_length == 4 &&
        host->h_addr_list[0] != nullptr) {
        const auto* address = reinterpret_cast<const std::uint8_t*>(host->h_addr_list[0]);
        // Only the first address of the host is used. One already listed is not registered again,
        // so a repeated call does not offer it to XDMCP twice.
        if (AddSelfEntry(FamilyInternetHost, address, 4) && std::memcmp(address, Loopback, 4) != 0)
            RegisterWithXdmcp(address);
    }
    // The loopback address is always this host's, and is never offered to XDMCP.
    static_cast<void>(AddSelfEntry(FamilyInternetHost, Loopback, 4));
    static_cast<void>(AddSelfEntry(FamilyLocalHost, nullptr, 0));
}

void AddSelfAddress(const void* socketAddress, int length)
{
    const void* address = nullptr;
    // Local connections carry no address to list; their entry comes from FindSelfAddresses.
    const int family = AddressFamilyOf(socketAddress, &length, &address);
    if (family == -1 || family == FamilyLocalConnection)
        return;
    static_cast<void>(AddSelfEntry(family, address, length));
}

void AddSelfHosts()
{
    for (const AccessHostEntry* self = selfHostList; self != nullptr; self = self->next)
        static_cast<void>(AddHostEntry(self->family, self->address, self->length));
}

void AllowLocalHost()
{
    // Under XDMCP rules the local host gets no automatic admission.
    if (xdmcpAccessRules)
        return;
    localHostEnabled = true;
    AddSelfHosts();
}

void DenyLocalHost()
{
    localHostEnabled = false;
    // Walks this machine's own list while entries leave the other one, so the iteration isn't
    // disturbed. The null client passes the permission check as the server itself.
    for (const AccessHostEntry* self = selfHostList; self != nullptr; self = self->next)
        static_cast<void>(RemoveAccessHost(nullptr, self->family, self->length, self->address));
}

void UseXdmcpAccessControl()
{
    xdmcpAccessRules = true;
    localHostEnabled = false;
}

bool IsHostDenied(const void* socketAddress, int length)
{
    // With access control off everyone is admitted, before the address is even looked at.
    if (!accessControlEnabled)
        return false;
    const void* address = nullptr;
    const int family = AddressFamilyOf(socketAddress, &length, &address);
    // An address of unknown form can't be matched to the list and is refused.
    if (family == -1)
        return true;
    if (family == FamilyLocalConnection) {
        if (localHostEnabled)
            return false;
        // A local connection has no address to look up, so it is admitted if any one of this
        // machine's own addresses is on the host list.
        for (const AccessHostEntry* self = selfHostList; self != nullptr; self = self->next) {
            if (FindHost(accessHostList, self->family, self->address, self->length) != nullptr)
                return false;
        }
        return true;
    }
    return FindHost(accessHostList, family, address, length) == nullptr;
}

bool IsLocalClient(ClientRecord* client)
{
    // The server itself, shown by a null client, and the two settings pass without a look at the
    // connection.
    if (client == nullptr || accessControlDefeated || ServerConfig.AllowAccessControlChanges)
        return true;
    // A client without a connection counts as local; one whose connection has no transport has no
    // peer to check and does not.
    if (client->connection == nullptr || client->connection->transport == nullptr)
        return client->connection == nullptr;
    int length = 0;
    const void* peer = TransportPeerAddress(static_cast<TransportConnection*>(client->connection->transport), &length);
    if (peer == nullptr)
        return false;
    const void* address = nullptr;
    const int family = AddressFamilyOf(peer, &length, &address);
    if (family == -1)
        return false;
    // Besides local connections, a client on the network counts as local if its address is one of
    // this machine's own.
    if (family == FamilyLocalConnection)
        return true;
    return FindHost(selfHostList, family, address, length) != nullptr;
}

bool AddHostEntry(int family, const void* address, int length)
{
    // A host already listed counts as success; false means only that memory ran out.
    return AddToList(&accessHostList, family, address, length) != Addition::OutOfMemory;
}

int CheckHostAddressLength(int family, const void*, int length)
{
    return family == FamilyInternetHost && length == 4 ? length : -1;
}

int AddressFamilyOf(const void* socketAddress, int* length, const void** address)
{
    // The length is both input and output. For an Internet address it goes in as the size of the
    // socket address and comes back as 4, with the address pointing into the caller's buffer. For
    // a local connection both are left as given, and -1 means that the form is not known.
    if (*length == 0)
        return FamilyLocalConnection;
    if (socketAddress == nullptr || *length < 2)
        return -1;
    win32::u_short family = 0;
    std::memcpy(&family, socketAddress, sizeof family);
    if (family == SocketAddressFamilyUnspecified)
        return FamilyLocalConnection;
    // Needs 8 bytes: 2 for the family, 2 for the port and 4 for the address.
    if (family == win32::AF_INET && *length >= SocketAddressHeader + 4) {
        *length = 4;
        *address = static_cast<const std::uint8_t*>(socketAddress) + SocketAddressHeader;
        return FamilyInternetHost;
    }
    return -1;
}

namespace {

// The permission and family checks before either change of the host list: Success when they
// pass.
int CheckHostChange(ClientRecord* client, int family, int length, const void* address)
{
    if (!IsLocalClient(client))
        return BadAccess;
    switch (family) {
    case FamilyInternetHost:
    case FamilyDECnetHost:
    case FamilyChaosHost:
        // CheckHostAddressLength accepts Internet addresses of 4 bytes only, so the DECnet and
        // Chaos families are known by name but always refused, with the length as the error value.
        return CheckHostAddressLength(family, address, length) < 0 ? Refuse(client, BadValue, length) : Success;
    case FamilyLocalHost:
        return Success;
    default:
        return Refuse(client, BadValue, family);
    }
}

}  // namespace

int AddAccessHost(ClientRecord* client, int family, int length, const void* address)
{
    if (const int error = CheckHostChange(client, family, length, address); error != Success)
        return error;
    // Naming the local host sets the flag as well as adding an entry; IsHostDenied looks at the
    // flag first.
    if (family == FamilyLocalHost)
        localHostEnabled = true;
    return AddHostEntry(family, address, length) ? Success : BadAlloc;
}

int RemoveAccessHost(ClientRecord* client, int family, int length, const void* address)
{
    if (const int error = CheckHostChange(client, family, length, address); error != Success)
        return error;
    if (family == FamilyLocalHost)
        localHostEnabled = false;
    // Removing a host that isn't listed is also a success.
    static_cast<void>(RemoveHostEntry(family, address, length));
    return Success;
}

int SetAccessControl(ClientRecord* client, int mode)
{
    if (!IsLocalClient(client))
        return BadAccess;
    accessControlEnabled = mode != 0;
    return Success;
}

int ListAccessHosts(std::uint8_t** data, int* count, int* length, bool* enabled)
{
    *enabled = accessControlEnabled;
    *data = nullptr;
    *count = 0;
    std::int64_t total = 0;
    for (const AccessHostEntry* entry = accessHostList; entry != nullptr; entry = entry->next) {
        // Each record is a 4-byte header plus the address padded to a multiple of 4: an Internet
        // host takes 8 bytes and a local host entry 4, together 12.
        total += 4 + ((entry->length + 3) & ~3);
        ++*count;
    }
    *length = static_cast<int>(total);
    // No entry counts for less than 4 bytes, so 0 means an empty list; the data pointer stays
    // null.
    if (total == 0)
        return Success;
    // Zeroed so that the unused second header byte and the padding don't carry old memory to the
    // reader.
    auto* block = static_cast<std::uint8_t*>(xallocZeroed(total));
    if (block == nullptr)
        return BadAlloc;
    std::uint8_t* at = block;
    for (const AccessHostEntry* entry = accessHostList; entry != nullptr; entry = entry->next) {
        at[0] = static_cast<std::uint8_t>(entry->family);
        // The length is stored in the machine's own byte order.
        const auto addressLength = static_cast<std::uint16_t>(entry->length);
        std::memcpy(at + 2, &addressLength, sizeof addressLength);
        if (entry->length > 0)
            std::memcpy(at + 4, entry->address, static_cast<std::size_t>(entry->length));
        // Must advance by the same sum as the sizing loop above, or the records would overrun the
        // block.
        at += 4 + ((entry->length + 3) & ~3);
    }
    *data = block;
    return Success;
}

void FreeAccessLists()
{
    // Both heads end as null, so the lists can be filled again afterwards.
    FreeList(&accessHostList);
    FreeList(&selfHostList);
}
