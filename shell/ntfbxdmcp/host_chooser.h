#pragma once

// The XDMCP host chooser: the willing managers of a broadcast or indirect query, offered to the
// user in the dialog library's host chooser, with their names looked up apart when the Willing
// carries none; the user's choice goes back to XDMCP. The dialog hides while a client that
// completed its set-up is connected.

#include "server/os/xdmcp_packets.h"
#include "win32/base/types.h"
#include "win32/winsock/winsock.h"

constexpr int NoHiddenClient = 32100;
// The pending look-up table: 100 slots, the last never used.
constexpr int LookupSlots = 100;
constexpr int LookupBufferSize = 1024;

extern bool ChooserCreated;
extern int ChooserHiddenForClient;
extern int PendingLookupCount;

// From XDMCP's Willing handling: taken at once with XdmFirstAvail, else offered to the user.
void OfferHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                        const XdmcpArray8& hostName, const XdmcpArray8& status);
// Opens the dialog when it is not open; with no texts at all (the configuration's call in
// broadcast mode) nothing more.
void AddHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                      const XdmcpArray8& hostName, const XdmcpArray8& status);
// The end of a host-name look-up (the main window's message 1483).
void OnHostNameResolved(win32::WPARAM lookup, win32::LPARAM lParam);
// The dialog's answer.
int HostChooserCallback(int result, const void* address, int addressLength,
                        const struct ChooserArray8* authentication);
// At every generation: the dialog goes away without answering, and the look-ups with it.
void CloseHostChooser();
void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);
