/*
 * Decides whether a connecting client may go on, first by its cookie and then by the host list.
 * AuthorizeClient asks CheckAuthorizationData, which rereads the authority file when needed and
 * passes the client's data to the scheme of the same name. Cookies from the file and from
 * AddAuthorizationData share one list and one id counter; the id range of the last file read tells
 * them apart, so a reread replaces the file's cookies alone. The file's result also switches the
 * local-host entry that the host list fallback depends on.
 */
#include "server/os/authorization.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <strings.h>

#include "server/client.h"
#include "server/os/access.h"
#include "server/os/authority_file.h"
#include "server/os/client_io.h"
#include "server/os/memory.h"
#include "server/os/xdmcp.h"
#include "server/os/transport.h"
#include "server/server_main.h"
#include "win32/kernel32/paths.h"
#include "win32/winsock/winsock.h"

CookieEntry* cookieList = nullptr;
std::uint32_t authNextId = 0;
bool authFileReloadPending = true;

namespace {

constexpr char NotAuthorized[] = "Client is not authorized to connect to Server";
constexpr char InvalidCookie[] = "Invalid MIT-MAGIC-COOKIE-1 key";
constexpr char CookieSchemeName[] = "MIT-MAGIC-COOKIE-1";
constexpr int HostNameSize = 256;

// The table drives lookup, reset and range removal alike. The name length leaves out the
// terminator, as names on the wire carry none: 18 here.
AuthSchemeEntry authSchemes[] = {
    {sizeof CookieSchemeName - 1, CookieSchemeName, CookieAdd, CookieCheck, CookieReset, CookieRemoveRange},
};

std::string authorizationFilePath;
bool authorizationFileSet = false;
// The file's modification time at the last read, to the nanosecond; zero after a failed
// status query.
timespec authFileModTime = {};
// The ids the last read of the file gave; none while first > last.
std::uint32_t fileFirstId = 1;
// The range 1 to 0 is empty: no id is both at least 1 and at most 0, so removing it drops nothing.
std::uint32_t fileLastId = 0;

bool SameName(const AuthSchemeEntry& scheme, int length, const char* name)
{
    // The length is compared first, which keeps memcmp within both names; neither needs a
    // terminator.
    return length == scheme.nameLength && std::memcmp(scheme.name, name, static_cast<std::size_t>(length)) == 0;
}

// Equal bytes, compared in time that depends on the length alone.
bool SameSecret(const std::uint8_t* stored, const char* presented, int length)
{
    unsigned difference = 0;
    // Differences are gathered with OR and the loop has no early exit, so the time taken does not
    // tell how many leading bytes matched.
    for (int i = 0; i < length; ++i)
        difference |= stored[i] ^ static_cast<std::uint8_t>(presented[i]);
    return difference == 0;
}

bool Later(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether the record is for this display and names this host.
bool RecordIsOurs(const AuthorityRecord& record)
{
    // The record's number is counted text, so its length must match before the bytes are compared.
    if (record.numberLength != static_cast<int>(std::strlen(displayName)) ||
        std::memcmp(record.number, displayName, static_cast<std::size_t>(record.numberLength)) != 0)
        return false;
    switch (record.family) {
    case AuthorityFamilyWild:
        return true;
    case AuthorityFamilyLocal: {
        char name[HostNameSize + 1] = {};
        if (win32::gethostname(name, HostNameSize) != 0 || name[0] == '\0')
            return false;
        return record.addressLength == static_cast<int>(std::strlen(name)) &&
               ::strncasecmp(record.address, name, static_cast<std::size_t>(record.addressLength)) == 0;
    }
    case AuthorityFamilyInternet:
        // Relies on selfHostList having been filled; with an empty list no Internet record is
        // taken.
        for (const AccessHostEntry* self = selfHostList; self != nullptr; self = self->next) {
            if (self->family == FamilyInternetHost && self->length == record.addressLength &&
                std::memcmp(self->address, record.address, static_cast<std::size_t>(self->length)) == 0)
                return true;
        }
        return false;
    default:
        return false;
    }
}

struct ReadCount {
    int added;
};

void TakeRecord(const AuthorityRecord& record, void* closure)
{
    if (!RecordIsOurs(record))
        return;
    for (const AuthSchemeEntry& scheme : authSchemes) {
        if (!SameName(scheme, record.nameLength, record.name))
            continue;
        // Count and id advance even if the add below fails. The gap this leaves in the ids does no
        // harm to range removal.
        ++static_cast<ReadCount*>(closure)->added;
        ++authNextId;
        // A cookie that cannot be stored for lack of memory is skipped.
        static_cast<void>(scheme.add(record.dataLength, record.data, authNextId));
    }
}

// Whether the file must be read again before a check.
bool AuthorityFileChanged()
{
    struct ::stat status {};
    // Without a readable status each check asks for a reread. The zeroed time makes a file that
    // appears later count as newer.
    if (!authorizationFileSet || win32::stat(authorizationFilePath.c_str(), &status) != 0) {
        authFileModTime = {};
        return true;
    }
    if (Later(status.st_mtim, authFileModTime)) {
        authFileModTime = status.st_mtim;
        return true;
    }
    return authFileReloadPending;
}

}  // namespace

const char* AuthorizeClient(ClientRecord* client, int nameLength, const char* name, int dataLength, const char* data)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr || connection->transport == nullptr)
        return NotAuthorized;
    auto* transport = static_cast<TransportConnection*>(connection->transport);
    const char* reason = nullptr;
    // Signed 64 bits hold every 32-bit cookie id beside the -1 for no match.
    std::int64_t id = CheckAuthorizationData(nameLength, name, dataLength, data, client, &reason);
    if (id == -1) {
        int length = 0;
        const void* peer = TransportPeerAddress(transport, &length);
        // A peer without an address cannot be looked up in the host list, so only a cookie admits
        // it.
        if (peer != nullptr) {
            if (IsHostDenied(peer, length)) {
                AuditConnection(client->index, false, peer, length, nameLength, name);
            } else {
                // Zero marks admission by host list; cookie ids are incremented before use and so
                // start at 1 after a reset.
                id = 0;
                AuditConnection(client->index, true, peer, length, nameLength, name);
            }
        }
        // The reason is set when a cookie was presented and failed; a missing or unknown scheme
        // name gets the general text.
        if (id == -1)
            return reason != nullptr ? reason : NotAuthorized;
    } else {
        int length = 0;
        if (const void* peer = TransportPeerAddress(transport, &length); peer != nullptr)
            AuditConnection(client->index, true, peer, length, nameLength, name);
    }
    connection->authorizationId = static_cast<std::uint32_t>(id);
    connection->connectTime = 0;
    XdmcpClientOpened(connection->socket, static_cast<std::uint32_t>(id));
    return nullptr;
}

std::int64_t CheckAuthorizationData(int nameLength, const char* name, int dataLength, const char* data,
                                    ClientRecord* client, const char** reason)
{
    // Done before the name is looked at, because a client without a cookie also depends on the
    // local-host entry set here. Any matching record in the file turns that entry off.
    if (AuthorityFileChanged()) {
        if (ReadAuthorityFile() > 0)
            DenyLocalHost();
        else
            AllowLocalHost();
    }
    if (nameLength <= 0)
        return -1;
    for (const AuthSchemeEntry& scheme : authSchemes) {
        if (SameName(scheme, nameLength, name))
            return scheme.check(dataLength, data, client, reason);
    }
    return -1;
}

int ReadAuthorityFile()
{
    authFileReloadPending = false;
    if (!authorizationFileSet)
        return 0;
    std::FILE* file = win32::fopen(authorizationFilePath.c_str(), "rb");
    if (file == nullptr) {
        // A file taken away takes its cookies with it.
        for (const AuthSchemeEntry& scheme : authSchemes)
            scheme.removeRange(fileFirstId, fileLastId);
        // Emptied so that the next failed open does not remove the same ids again.
        fileFirstId = 1;
        fileLastId = 0;
        return 0;
    }
    const int added = ReadAuthorityRecords(file);
    std::fclose(file);
    return added;
}

int ReadAuthorityRecords(std::FILE* file)
{
    for (const AuthSchemeEntry& scheme : authSchemes)
        scheme.removeRange(fileFirstId, fileLastId);
    ReadCount count{0};
    // With authNextId at 3 and two matching records, the range becomes 4 to 5. With none it
    // becomes 4 to 3, which is empty.
    const std::uint32_t first = authNextId + 1;
    ForEachAuthorityRecord(file, TakeRecord, &count);
    fileFirstId = first;
    fileLastId = authNextId;
    return count.added;
}

bool AddAuthorizationData(int nameLength, const char* name, int dataLength, const char* data)
{
    for (const AuthSchemeEntry& scheme : authSchemes) {
        // The new id lies outside the file's range, so a later reread keeps this cookie; a reset
        // drops it.
        if (SameName(scheme, nameLength, name))
            return scheme.add(dataLength, data, ++authNextId);
    }
    return false;
}

void ResetAuthorizationSchemes()
{
    for (const AuthSchemeEntry& scheme : authSchemes)
        scheme.reset();
    authNextId = 0;
    // The range must be emptied along with the counter, or a stale 1 to 2 would catch the first
    // cookies added under the restarted ids.
    fileFirstId = 1;
    fileLastId = 0;
    authFileReloadPending = true;
}

void RegisterAuthorizationNames()
{
    for (const AuthSchemeEntry& scheme : authSchemes)
        XdmcpAddAuthorizationName(scheme.name, scheme.nameLength);
}

void SetAuthorityFile(const char* path)
{
    // The flag tells a null path from an empty one; the path itself is copied.
    authorizationFileSet = path != nullptr;
    authorizationFilePath = path != nullptr ? path : "";
}

const char* AuthorityFilePath()
{
    return authorizationFileSet ? authorizationFilePath.c_str() : nullptr;
}

bool CookieAdd(int length, const char* data, std::uint32_t id)
{
    // The entry keeps its length in 16 bits, so a longer cookie is refused rather than cut.
    if (length < 0 || length > 0xFFFF)
        return false;
    auto* entry = static_cast<CookieEntry*>(xalloc(sizeof(CookieEntry)));
    auto* copy = static_cast<std::uint8_t*>(length > 0 ? xalloc(length) : nullptr);
    if (entry == nullptr || (length > 0 && copy == nullptr)) {
        xfree(entry);
        xfree(copy);
        return false;
    }
    if (length > 0)
        std::memcpy(copy, data, static_cast<std::size_t>(length));
    // The entry is linked only once complete, at the head, so newer cookies are found first.
    entry->next = cookieList;
    entry->length = static_cast<std::uint16_t>(length);
    entry->data = copy;
    entry->id = id;
    cookieList = entry;
    return true;
}

std::int64_t CookieCheck(int length, const char* data, ClientRecord*, const char** reason)
{
    for (const CookieEntry* cookie = cookieList; cookie != nullptr; cookie = cookie->next) {
        // Lengths must agree before the bytes are compared. For an empty cookie the loop does not
        // run, and its null data is never read.
        if (cookie->length == length && SameSecret(cookie->data, data, length))
            return cookie->id;
    }
    *reason = InvalidCookie;
    return -1;
}

namespace {

void FreeCookie(CookieEntry* cookie)
{
    if (cookie->data != nullptr)
        explicit_bzero(cookie->data, cookie->length);
    xfree(cookie->data);
    xfree(cookie);
}

}  // namespace

void CookieReset()
{
    while (cookieList != nullptr) {
        // Read before the entry is freed.
        CookieEntry* next = cookieList->next;
        FreeCookie(cookieList);
        cookieList = next;
    }
}

void CookieRemoveRange(std::uint32_t first, std::uint32_t last)
{
    // `link` points at the pointer that leads to the current entry, so the head is unlinked like
    // any other. After a removal it stays put, as it already leads to the next entry.
    for (CookieEntry** link = &cookieList; *link != nullptr;) {
        if ((*link)->id >= first && (*link)->id <= last) {
            CookieEntry* gone = *link;
            *link = gone->next;
            FreeCookie(gone);
        } else {
            link = &(*link)->next;
        }
    }
}
