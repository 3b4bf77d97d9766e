// The traffic records of client connections. Separate from the connection code because the
// trace helpers speak the system's socket addresses.

#include <cstring>

#include "server/client.h"
#include "server/os/client_io.h"
#include "server/os/log.h"
#include "server/os/trace.h"
#include "server/os/transport.h"

namespace {

// Per client slot, true between the first set-up call, which is recorded, and the second, which is
// skipped. A call after set-up also clears it, so the slot starts afresh for a later client.
bool setupTraced[MaxClients] = {};

const sockaddr* Address(const void* bytes)
{
    return static_cast<const sockaddr*>(bytes);
}

void Record(ClientRecord* client, ConnectionRecord* connection, bool fromClient, const void* data, std::int64_t length,
            int byteOrderFlag)
{
    auto* transport = static_cast<TransportConnection*>(connection->transport);
    if (transport == nullptr)
        return;
    int localLength = 0;
    int peerLength = 0;
    // Its family is 0, so an unknown address gives zeros for that end of the header.
    static const sockaddr none{};
    const void* local = TransportLocalAddress(transport, &localLength);
    const void* peer = TransportPeerAddress(transport, &peerLength);
    const sockaddr* localAddress = local != nullptr ? Address(local) : &none;
    const sockaddr* peerAddress = peer != nullptr ? Address(peer) : &none;
    // The client is the peer: its input runs from peer to local address, the server's output the
    // other way.
    const TraceRecordDescriptor* descriptor =
        fromClient ? FillTraceHeader("tcp", peerAddress, localAddress, byteOrderFlag, length)
                   : FillTraceHeader("tcp", localAddress, peerAddress, byteOrderFlag, length);
    if (descriptor != nullptr)
        TrRecord(TraceClientTraffic, descriptor, data);
    static_cast<void>(client);
}

}  // namespace

void TraceClientInput(ClientRecord* client)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr || connection->input == nullptr || client->index < 0 || client->index >= MaxClients ||
        !TrInFilter(TraceClientTraffic))
        return;
    const bool inSetup = client->state == ClientState::ClientConnecting ||
                         client->state == ClientState::ClientAwaitingAuth;
    if (!inSetup) {
        setupTraced[client->index] = false;
        // The request length is in units of 4 bytes: 5 units are recorded as 20 bytes.
        Record(client, connection, true, client->request, std::int64_t{client->requestLength} * 4,
               client->swapped ? 1 : 0);
        return;
    }
    if (setupTraced[client->index]) {
        setupTraced[client->index] = false;
        return;
    }
    setupTraced[client->index] = true;
    const InputBuffer* input = connection->input;
    const std::int64_t offset = client->request - input->buffer;
    // Counts the buffered bytes after the first 4 of the request, where the connection prefix
    // starts: 52 bytes at offset 0 leave 48. With fewer than 4 bytes the result is negative and
    // becomes 0.
    std::int64_t length = input->byteCount - offset - 4;
    if (length < 0)
        length = 0;
    const std::uint8_t* prefix = client->request + 4;
    // The authorization data is a secret: the record keeps the prefix (which gives its
    // length) and the name, never the data itself.
    if (length >= 12) {
        // An X11 client opens with 'B' when it sends the high byte first, and the name length in
        // bytes 6 and 7 must be read in that order.
        const bool msb = prefix[0] == 'B';
        const int nameLength = msb ? prefix[6] << 8 | prefix[7] : prefix[7] << 8 | prefix[6];
        // The name follows the 12-byte prefix, padded to a multiple of 4: a name of 18 bytes takes
        // 20, so 32 bytes are kept, and a length of 48 loses the 16 bytes of data behind them.
        const std::int64_t kept = 12 + ((std::int64_t{nameLength} + 3) & ~std::int64_t{3});
        if (length > kept)
            length = kept;
    }
    Record(client, connection, true, prefix, length, prefix[0] == 'B' ? 1 : 0);
}

void TraceClientOutput(ClientRecord* client, ConnectionRecord* connection, const TransportPiece* pieces,
                       int pieceCount, std::int64_t written)
{
    if (!TrInFilter(TraceClientTraffic))
        return;
    for (int i = 0; i < pieceCount && written > 0; ++i) {
        // A gathered write can stop inside a piece: with pieces of 32 and 100 bytes and 50
        // written, the records hold 32 and 18 bytes.
        const std::int64_t length = pieces[i].count < written ? pieces[i].count : written;
        Record(client, connection, false, pieces[i].bytes, length, client->swapped ? 1 : 0);
        written -= length;
    }
}
