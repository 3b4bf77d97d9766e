// Host look-ups on the system's resolver: an adapter file, the only one of the Winsock layer
// besides host_sockets.cpp that sees the system's network headers.
#include "win32/winsock/host_lookup.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace win32::winsock {

namespace {

// Winsock's values.
constexpr int HostNotFound = 11001;
constexpr int TryAgain = 11002;

constexpr const char* DefaultHostsFile = "/etc/hosts";
// The terminating null is counted in, so fgets takes at most 4095 characters of a line at once.
constexpr std::size_t MaximumHostsLine = 4096;

// The environment is read at each look-up, so a change counts from the next one. Only the exact
// lower-case "files" selects the hosts file; unset or any other value leaves the system resolver
// in use.
bool FilesOnly()
{
    const char* setting = std::getenv("XSERVER_RESOLVE");
    return setting != nullptr && std::strcmp(setting, "files") == 0;
}

// Calls visit(address, names) for each IPv4 line of the hosts file until it answers false.
template <typename Visit>
void ForEachHostsLine(Visit visit)
{
    const char* named = std::getenv("XSERVER_HOSTS_FILE");
    // An empty XSERVER_HOSTS_FILE counts as unset.
    std::FILE* file = std::fopen(named != nullptr && named[0] != '\0' ? named : DefaultHostsFile, "r");
    // A file that does not open is treated like one without lines, so the callers go on to the
    // machine's own name and addresses.
    if (file == nullptr)
        return;
    char line[MaximumHostsLine];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // A buffer without a newline means the line goes on beyond it, except at the end of the
        // file, where the last line may simply lack one and is still used.
        if (std::strchr(line, '\n') == nullptr && !std::feof(file)) {
            // Too long for a hosts line: skip the rest of it.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            continue;
        }
        // Cutting before the split lets a comment follow the names; a line that is all comment
        // yields no words and is dropped below.
        if (char* comment = std::strchr(line, '#'))
            *comment = '\0';
        std::vector<std::string> words;
        char* save = nullptr;
        for (char* word = ::strtok_r(line, " \t\r\n", &save); word != nullptr;
             word = ::strtok_r(nullptr, " \t\r\n", &save))
            words.emplace_back(word);
        in_addr address{};
        // Requiring two words lets the visitors call names.front() unchecked once the address is
        // removed. inet_pton with AF_INET refuses IPv6 text, which drops those lines.
        if (words.size() < 2 || ::inet_pton(AF_INET, words[0].c_str(), &address) != 1)
            continue;
        words.erase(words.begin());
        if (!visit(address.s_addr, words))
            break;
    }
    std::fclose(file);
}

// The host's own IPv4 addresses, those of its interfaces other than loopback first, then
// loopback.
std::vector<std::uint32_t> OwnAddresses()
{
    std::vector<std::uint32_t> addresses, loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // An interface can come without an address, so the null test has to precede the look
            // at the family.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const std::uint32_t value = address->sin_addr.s_addr;
            ((ntohl(value) >> 24) == 127 ? loopback : addresses).push_back(value);
        }
        ::freeifaddrs(list);
    }
    addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    if (addresses.empty())
        addresses.push_back(htonl(INADDR_LOOPBACK));
    return addresses;
}

bool IsOwnName(const char* name)
{
    // gethostname need not terminate a name it cuts short; the byte held back from it stays zero
    // and does.
    char own[256] = {};
    return ::gethostname(own, sizeof own - 1) == 0 && ::strcasecmp(own, name) == 0;
}

int FromFilesByName(const char* name, HostEntry& entry)
{
    ForEachHostsLine([&](std::uint32_t address, const std::vector<std::string>& names) {
        for (const std::string& candidate : names) {
            if (::strcasecmp(candidate.c_str(), name) != 0)
                continue;
            if (entry.addresses.empty()) {
                entry.name = names.front();
                entry.aliases.assign(names.begin() + 1, names.end());
            }
            entry.addresses.push_back(address);
            // One match settles the line, so a name written twice on it does not add its address
            // twice.
            break;
        }
        return true;
    });
    if (!entry.addresses.empty())
        return 0;
    // The machine's own name is tried only after the file, so a hosts line for it wins over the
    // interface addresses.
    if (IsOwnName(name)) {
        entry.name = name;
        entry.addresses = OwnAddresses();
        return 0;
    }
    return HostNotFound;
}

int FromFilesByAddress(std::uint32_t address, HostEntry& entry)
{
    ForEachHostsLine([&](std::uint32_t lineAddress, const std::vector<std::string>& names) {
        if (lineAddress != address)
            return true;
        entry.name = names.front();
        entry.aliases.assign(names.begin() + 1, names.end());
        entry.addresses.push_back(address);
        // Answering false ends the reading: the first line with the address decides, unlike the
        // search by name.
        return false;
    });
    if (!entry.addresses.empty())
        return 0;
    for (std::uint32_t own : OwnAddresses()) {
        // A loopback address never gets the machine's name here; it is found only through a hosts
        // line.
        if (own == address && (ntohl(address) >> 24) != 127) {
            char name[256] = {};
            if (::gethostname(name, sizeof name - 1) != 0)
                break;
            entry.name = name;
            entry.addresses.push_back(address);
            return 0;
        }
    }
    return HostNotFound;
}

}  // namespace

int LookUpHostName(const char* name, HostEntry& entry)
{
    // Clearing comes first because FromFilesByName takes an empty address list as the sign that no
    // line has matched yet.
    entry = HostEntry{};
    if (name == nullptr || name[0] == '\0')
        return HostNotFound;
    in_addr dotted{};
    // A dotted address is its own answer: neither file nor resolver is asked, and the text given
    // becomes the name.
    if (::inet_pton(AF_INET, name, &dotted) == 1) {
        entry.name = name;
        entry.addresses.push_back(dotted.s_addr);
        return 0;
    }
    if (FilesOnly())
        return FromFilesByName(name, entry);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo would list each address once for every type it supports.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(name, nullptr, &hints, &results);
    // Nothing has been allocated on failure, so there is no list to free on this path.
    if (status != 0)
        return status == EAI_AGAIN ? TryAgain : HostNotFound;
    entry.name = results->ai_canonname ? results->ai_canonname : name;
    for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
        if (result->ai_family != AF_INET)
            continue;
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        for (std::uint32_t known : entry.addresses)
            seen = seen || known == address;
        if (!seen)
            entry.addresses.push_back(address);
    }
    ::freeaddrinfo(results);
    return entry.addresses.empty() ? HostNotFound : 0;
}

int LookUpHostAddress(std::uint32_t address, HostEntry& entry)
{
    entry = HostEntry{};
    if (FilesOnly())
        return FromFilesByAddress(address, entry);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would succeed with
    // the numeric text as the name.
    const int status = ::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name,
                                     sizeof name, nullptr, 0, NI_NAMEREQD);
    if (status != 0)
        return status == EAI_AGAIN ? TryAgain : HostNotFound;
    entry.name = name;
    entry.addresses.push_back(address);
    return 0;
}

}  // namespace win32::winsock
