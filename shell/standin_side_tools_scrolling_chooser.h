#pragma once

// Stand-ins for shell services: FIXME(#44) side tools are only logged and there is no
// panning; FIXME(#39) there is no host chooser.

#include "server/os/xdmcp_packets.h"
#include "win32/base/types.h"
#include "win32/winsock/winsock.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND window);
void EndPan();
void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);

// FIXME(#39) the host chooser, FIXME(#44) the scrollbars, FIXME(#41) the font statistics.
void CloseHostChooser();
// A willing manager of a broadcast or indirect query: taken at once with XdmFirstAvail, else
// offered to the user.
void OfferHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                        const XdmcpArray8& hostName, const XdmcpArray8& status);
void AddHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                      const XdmcpArray8& hostName, const XdmcpArray8& status);
// The chooser opened so far (empty ones included), for tests.
extern int hostChooserOpenings;
// The view becomes the given client size, scrolled to the root's origin.
void MoveScrollbars(int width, int height);
void ntfbResetFontStatistics();
