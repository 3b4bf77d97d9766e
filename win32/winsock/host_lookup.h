#pragma once

// Host look-ups behind gethostbyname and gethostbyaddr: the system resolver, or with
// XSERVER_RESOLVE=files only the hosts file (XSERVER_HOSTS_FILE, /etc/hosts unless set) and
// the machine's own name and addresses.

#include <cstdint>
#include <string>
#include <vector>

namespace win32::winsock {

struct HostEntry {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::uint32_t> addresses;  // IPv4, network byte order
};

// Each answers 0, or Winsock's WSAHOST_NOT_FOUND (or WSATRY_AGAIN for a resolver that could
// not answer now).
[[nodiscard]] int LookUpHostName(const char* name, HostEntry& entry);
[[nodiscard]] int LookUpHostAddress(std::uint32_t address, HostEntry& entry);

}  // namespace win32::winsock
