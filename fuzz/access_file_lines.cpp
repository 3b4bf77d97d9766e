// Access control file text, read as the server reads the file, with host look-ups kept to the
// hosts file; the host list it leaves is listed as ListHosts would and emptied.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "server/os/access.h"
#include "server/os/memory.h"
#include "win32/winsock/winsock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        setenv("XSERVER_RESOLVE", "files", 1);
        win32::WSADATA wsa{};
        return win32::WSAStartup(0x0101, &wsa) == 0;
    }();
    static_cast<void>(started);
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (file == nullptr)
        return 0;
    ReadAccessControlLines(file);
    std::fclose(file);
    std::uint8_t* hosts = nullptr;
    int count = 0;
    int length = 0;
    bool enabled = false;
    if (ListAccessHosts(&hosts, &count, &length, &enabled) == 0)
        xfree(hosts);
    FreeAccessLists();
    return 0;
}
