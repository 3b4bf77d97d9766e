// One XDMCP datagram in any state of the display side. The first byte chooses the state, the
// second the sender (even: the chosen manager, odd: another host), the rest is the datagram.
// Whatever it holds, nothing crashes; a datagram from another host adds no cookie and no host
// and ends nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/os/access.h"
#include "server/os/authorization.h"
#include "server/os/fatal_error.h"
#include "server/os/xdmcp.h"
#include "shell/config.h"
#include "win32/winsock/winsock.h"

namespace {

int fatalExits = 0;

void CountFatalExit()
{
    ++fatalExits;
}

int Cookies()
{
    int count = 0;
    for (const CookieEntry* cookie = cookieList; cookie != nullptr; cookie = cookie->next)
        ++count;
    return count;
}

int Hosts()
{
    int count = 0;
    for (const AccessHostEntry* host = accessHostList; host != nullptr; host = host->next)
        ++count;
    return count;
}

win32::sockaddr_in Host(std::uint8_t last)
{
    win32::sockaddr_in address{};
    address.sin_family = win32::AF_INET;
    address.sin_port = win32::htons(177);
    address.sin_addr.s_addr = win32::htonl(0x7F000000u | last);
    return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        setenv("XSERVER_RESOLVE", "files", 1);
        win32::WSADATA wsa{};
        xdmcpFatalExit = CountFatalExit;
        // Willing answers of a broadcast go straight to the chosen host: no dialog here.
        ServerConfig.XdmFirstAvail = 1;
        return win32::WSAStartup(0x0101, &wsa) == 0;
    }();
    static_cast<void>(started);
    if (size < 2)
        return 0;
    xdmcpState = data[0] % 15;
    xdmcpInitialState = XDMCP_SEND_QUERY;
    ServerConfig.EnableKeepAlives = static_cast<std::uint8_t>(data[0] / 15 % 2);
    xdmcpManagerAddress = Host(2);
    xdmcpManagerAddressLength = sizeof xdmcpManagerAddress;
    xdmcpQueryAddress = Host(2);
    xdmcpSessionId = 7;
    const bool fromManager = data[1] % 2 == 0;
    const win32::sockaddr_in sender = fromManager ? Host(2) : Host(static_cast<std::uint8_t>(3 + data[1] % 200));

    // This host's addresses, which an Accept without a cookie puts in the host list.
    FindSelfAddresses();
    const int cookies = Cookies();
    const int hosts = Hosts();
    fatalExits = 0;
    XdmcpHandlePacket(data + 2, static_cast<int>(size - 2), reinterpret_cast<const win32::sockaddr*>(&sender),
                      sizeof sender);
    if (!fromManager && (Cookies() != cookies || Hosts() != hosts || fatalExits != 0))
        std::abort();

    dispatchFlags = 0;
    yieldNow = 0;
    CookieReset();
    FreeAccessLists();
    xdmcpConnectionTypes.clear();
    xdmcpConnectionAddresses.clear();
    xdmcpBroadcastAddresses.clear();
    return 0;
}
