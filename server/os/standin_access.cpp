/*
 * Admits a client by its peer address alone: the name and data it presents do not affect the
 * decision, and the other functions have empty bodies.
 */
#include "server/os/standin_access.h"

#include "server/client.h"
#include "server/os/client_io.h"
#include "server/os/transport.h"

void FindSelfAddresses()
{
}

void ReadAccessControlFile(const char*)
{
}

void ResetAuthorizationSchemes()
{
}

void XdmcpStart()
{
}

void XdmcpRestart()
{
}

void XdmcpClientClosed(SocketHandle)
{
}

const char* AuthorizeClient(ClientRecord* client, int nameLength, const char* name, int, const char*)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr || connection->transport == nullptr)
        return "Client is not authorized to connect to Server";
    int length = 0;
    // Bytes 0 and 1 hold the family, low byte first, and byte 4 starts the IPv4 address: 02 00 ..
    // .. 7F 00 00 01 is family 2 with first octet 127. The null and length tests come first, so a
    // short address is not read.
    const auto* address = static_cast<const std::uint8_t*>(
        TransportPeerAddress(static_cast<TransportConnection*>(connection->transport), &length));
    // An IPv4 peer in 127.0.0.0/8.
    const bool loopback = address != nullptr && length >= 8 && (address[0] | address[1] << 8) == 2 && address[4] == 127;
    connection->connectTime = 0;
    AuditConnection(client->index, loopback, address, length, nameLength, name);
    return loopback ? nullptr : "Client is not authorized to connect to Server";
}
