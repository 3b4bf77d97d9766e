#pragma once

// The socket transport: the xtrans library, compiled from its source for a server, TCP only,
// behind the plain calls below (its own headers stay inside the adapter).

#include <cstdint>

extern "C" {

// One transport connection (a listener or an accepted client); opaque.
struct TransportConnection;

struct TransportPiece {
    const void* bytes;
    long long count;
};

// Makes every listener for the port text (the display number; the transport adds 6000).
// Answers 0 on success with the listeners (an array the caller frees with
// TransportFreeListenerArray) and whether only some could be made; -1 when none.
int TransportMakeListeners(const char* port, int* partial, int* count, TransportConnection*** listeners);
void TransportFreeListenerArray(TransportConnection** listeners);

enum TransportResetResult { TransportResetUnchanged = 0, TransportResetNewSocket = 1, TransportResetFailed = 2 };
int TransportResetListener(TransportConnection* listener);

// Null when nothing could be accepted.
TransportConnection* TransportAccept(TransportConnection* listener);
int TransportSetNonBlocking(TransportConnection* connection);
int TransportSocket(TransportConnection* connection);
// As read(2) and writev(2): the count, or -1 with the error left for WSAGetLastError.
long long TransportRead(TransportConnection* connection, void* bytes, long long count);
long long TransportGatherWrite(TransportConnection* connection, const TransportPiece* pieces, int count);
void TransportClose(TransportConnection* connection);
// The connection's socket addresses as the transport keeps them (null and 0 when unknown);
// valid while the connection is open.
const void* TransportLocalAddress(TransportConnection* connection, int* length);
const void* TransportPeerAddress(TransportConnection* connection, int* length);
// Whether the connection came over a local transport (never, for TCP only).
int TransportIsLocal(TransportConnection* connection);
// A connection over a socket made elsewhere (a socket pair of a test), treated as TCP; it
// has no addresses. Closing it closes the socket.
TransportConnection* TransportAdoptSocket(int descriptor);
// Waits up to `microseconds` for the socket to become readable; 1 readable, 0 not.
int TransportWaitReadable(TransportConnection* connection, long microseconds);
}
