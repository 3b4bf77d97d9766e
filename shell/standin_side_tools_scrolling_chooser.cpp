#include "shell/standin_side_tools_scrolling_chooser.h"

#include "server/os/xdmcp.h"
#include "shell/config.h"

void HideHostChooser(int)
{
}

void ShowHostChooser(int)
{
}

int hostChooserOpenings = 0;

void CloseHostChooser()
{
}

void OfferHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                        const XdmcpArray8& hostName, const XdmcpArray8& status)
{
    if (ServerConfig.XdmFirstAvail)
        XdmcpChooseManager(address, addressLength, authenticationName);
    else
        AddHostToChooser(address, addressLength, authenticationName, hostName, status);
}

void AddHostToChooser(const win32::sockaddr*, int, const XdmcpArray8&, const XdmcpArray8&, const XdmcpArray8&)
{
    ++hostChooserOpenings;
}
