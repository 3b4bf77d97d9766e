#pragma once

// FIXME: stand-ins for host access control, authorization and XDMCP, which are not written
// yet. Only loopback peers are admitted (the listeners take every address); the others are
// refused at set-up. Nothing is read, reset or started.

#include <cstdint>

#include "server/os/socket_set.h"

struct ClientRecord;

void FindSelfAddresses();
void ReadAccessControlFile(const char* displayName);
void ResetAuthorizationSchemes();
void XdmcpStart();
void XdmcpRestart();
void XdmcpClientClosed(SocketHandle socket);

// Null when the client is admitted, else the reason of the refusal. Clears the connection's
// set-up time and writes the audit line either way.
const char* AuthorizeClient(ClientRecord* client, int nameLength, const char* name, int dataLength, const char* data);
