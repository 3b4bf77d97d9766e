#pragma once

// The connection layer: listening sockets and accepted connections, the request input
// buffers, the output buffers and their flushing, and the reading side of server grabs.

#include <cstdint>

#include "server/client.h"
#include "server/os/connection.h"

struct ClientRecord;
struct TransportConnection;
struct TransportPiece;

// Request input.
struct InputBuffer {
    InputBuffer* next;  // in the free pool
    std::uint8_t* buffer;
    std::int64_t readPosition;  // start of the current request, from the buffer's start
    std::int64_t byteCount;  // valid bytes from the buffer's start
    std::int64_t lastRequestLength;  // skipped at the next read; 0 after a requeue
    std::int64_t size;
};

constexpr std::int64_t InputBufferSize = 4096;
constexpr std::int64_t BufferPoolWatermark = 8192;
constexpr std::int64_t MaxRequestBytes = 4194304;
constexpr std::uint32_t MaxRequestUnits = 1048576;
// Requests served to one client before it must let the others have a turn.
constexpr int RequestsPerTurn = 16;

// >0 bytes of a complete request (at the client's request pointer), 0 when none is complete
// yet (the client yields), -1 when the connection failed or the request is too large.
int ReadClientRequest(ClientRecord* client);
void RequeueCurrentRequest(ClientRecord* client);
[[nodiscard]] bool InjectRequest(ClientRecord* client, const void* bytes, std::int64_t count);
InputBuffer* NewInputBuffer();
void ReleaseClientBuffers(ConnectionRecord* connection);
void FreeBufferPools();
// The dispatch loop asks after every request: it stays inline.
[[nodiscard]] inline bool ClientHasBufferedInput(const ClientRecord* client)
{
    return client->connection != nullptr && SocketInSet(&clientsWithInput, client->connection->socket);
}

// Output.
struct OutputBuffer {
    OutputBuffer* next;
    std::int64_t size;
    std::uint8_t* buffer;
    std::int64_t byteCount;  // padding included
};

constexpr std::int64_t OutputBufferSize = 4096;
// Unsent output one client may hold beyond the largest single reply or event being written;
// past it the client is closed. At least 64 MB, and twice the largest screen's full image.
std::int64_t OutputCapBytes();
// Announces that the next `bytes` queued for the client are one reply. The cap is for clients
// that stop reading, so it leaves out the largest reply still on its way: a legal reply larger
// than the cap reaches a client that reads it, however slowly, while what a client lets pile
// up behind it counts.
void NoteReplyOutput(ClientRecord* client, std::int64_t bytes);

// The count written or buffered, 0 for none, -1 when the client cannot be written to.
int WriteClientOutput(ClientRecord* client, std::int32_t count, const void* bytes);
// Room for `count` bytes (a multiple of 4) at the end of the client's output, for a piece of
// a large reply that is made where it is sent from instead of being copied there: the caller
// fills it and commits it with CommitClientOutput, writing nothing else to the client between
// the two. Null when the output cannot take the piece in place (the buffer would have to be
// written first, or no buffer could be had): the caller then writes the piece as usual.
[[nodiscard]] std::uint8_t* ReserveClientOutput(ClientRecord* client, std::int32_t count);
// The count, or -1 (the client marked broken) when the room is not the one reserved last.
int CommitClientOutput(ClientRecord* client, std::int32_t count);
int FlushClientOutput(ClientRecord* client, ConnectionRecord* connection, const void* newBytes, std::int32_t newCount);
void FlushAllClients();
void MarkOutputUrgent();
void FlushUrgentOutput();
OutputBuffer* NewOutputBuffer();
// Hands a connection's buffer back: into the pool (only when the pool is empty, with
// `onlyIntoEmptyPool`), else freed; a buffer above the watermark is always freed.
void ReleaseOutputBuffer(OutputBuffer* output, bool onlyIntoEmptyPool);
void FreeOutputPool();

// Listening sockets and connections.
constexpr int SocketTransport = 2;
bool StartWinsock(int transportType);
void StopWinsock();
void OpenListeningSockets();
void ResetListeningSockets();
void CloseListeningSockets();
void ShutdownConnections();
[[nodiscard]] bool AcceptNewClients(ClientRecord* client, void* readySockets);
TransportConnection* FindListenerBySocket(SocketHandle socket);
void RejectClientLimitReached(TransportConnection* connection);
void CloseClientConnection(ClientRecord* client);
void CloseClientSocket(ConnectionRecord* connection);
// The socket of a connection whose transport is closed already: out of every set, so that a
// new connection given the same socket number is not taken for this one.
void ForgetClientSocket(ConnectionRecord* connection);
// Set when a connection broke: the dispatch loop then closes every client whose transport is
// gone (a flush outside the client's own requests has no request to end with the close).
extern bool brokenConnectionsPending;
void AuditConnection(int clientIndex, bool accepted, const void* address, int addressLength, int authNameLength,
                     const char* authName);
// Closes every client still in set-up past the time-out; answers how many.
int CloseTimedOutSetups();
// Milliseconds a client may take over connection set-up.
extern std::uint32_t ConnectionSetupTimeout;
extern bool PartialNetworkAllowed;
// The connection audit level, LoggingMode when its top bit is set, else 0 (set at every
// generation): its bit of value 2 enables the connect and disconnect lines.
extern std::int32_t AuditLevel;

// Reading control.
void StopReadingClient(ClientRecord* client);
void ResumeReadingClient(ClientRecord* client);
void ListenToSingleClient(ClientRecord* client);
void ResumeAllClientsAfterGrab();
void ExemptClientFromGrabs(ClientRecord* client);
void SubjectClientToGrabs(ClientRecord* client);

// Traffic records of the client connections.
void TraceClientInput(ClientRecord* client);
void TraceClientOutput(ClientRecord* client, ConnectionRecord* connection, const TransportPiece* pieces,
                       int pieceCount, std::int64_t written);
