#pragma once

// The OS-level record of a client connection and the socket sets that decide which sockets
// the wait watches and which clients are read. The operations on them belong to the
// connection layer; the wait loop and the dispatch loop read them.

#include <cstdint>

#include "server/os/socket_set.h"

struct InputBuffer;
struct OutputBuffer;

constexpr SocketHandle ForgottenSocket = ~SocketHandle{0};

struct ConnectionRecord {
    SocketHandle socket;  // `ForgottenSocket` once the transport broke and the socket left every set
    InputBuffer* input;  // null until the first read, or while lent away
    OutputBuffer* output;  // null while nothing is buffered
    std::uint32_t authorizationId;
    std::uint32_t connectTime;  // CurrentTimeMillis at acceptance; 0 once set-up succeeded
    void* transport;  // the transport's connection; null once closed
    // Positions in the stream of output: every byte queued, every byte written, and the span
    // of the largest reply queued and not yet written whole, which the output cap does not
    // count.
    std::int64_t outputQueued;
    std::int64_t outputSent;
    std::int64_t exemptStart;
    std::int64_t exemptEnd;
};

// Sockets of the wait and of reading.
extern SocketSet listenerSockets;
extern SocketSet allSockets;  // listeners and the client sockets being read
extern SocketSet allClientSockets;
extern SocketSet clientsWithInput;  // a complete request is buffered and unread
extern SocketSet ignoredClientsWithInput;  // had buffered input when reading stopped
extern SocketSet grabExemptSockets;
// Parked away from the three sets above during a server grab.
extern SocketSet savedAllSockets;
extern SocketSet savedAllClientSockets;
extern SocketSet savedClientsWithInput;
// Index of the client whose server grab limits reading; 0 when none.
extern int grabbingClientIndex;

// Output side: sockets whose last write would have blocked, and those with buffered output.
extern SocketSet writeBlockedSockets;
extern bool anyClientWriteBlocked;
extern SocketSet pendingOutputSockets;
// Some output was buffered since the last flush of all clients.
extern bool newOutputPending;
// An early flush was asked for.
extern bool urgentOutputPending;
