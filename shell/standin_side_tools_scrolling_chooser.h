#pragma once

// Stand-ins for shell services: FIXME(#39) there is no host chooser.

#include "server/os/xdmcp_packets.h"
#include "win32/base/types.h"
#include "win32/winsock/winsock.h"

void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);

// FIXME(#39) the host chooser.
void CloseHostChooser();
// A willing manager of a broadcast or indirect query: taken at once with XdmFirstAvail, else
// offered to the user.
void OfferHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                        const XdmcpArray8& hostName, const XdmcpArray8& status);
void AddHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                      const XdmcpArray8& hostName, const XdmcpArray8& status);
// The chooser opened so far (empty ones included), for tests.
extern int hostChooserOpenings;
