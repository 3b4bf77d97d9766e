#include <algorithm>
#include <cstring>

#include "server/os/wait.h"
#include "server/client.h"
#include "server/os/client_io.h"
#include "server/os/memory.h"
#include "server/os/transport.h"
#include "server/screen.h"
#include "shell/entry.h"
#include "win32/winsock/winsock.h"

namespace {

OutputBuffer* outputPool = nullptr;
constexpr int padLength[4] = {0, 3, 2, 1};
constexpr std::uint8_t zeroPad[4] = {};
// Win32s sends at most this much per write.
constexpr std::int64_t Win32sWriteLimit = 4096;

void FreeOutputBuffer(OutputBuffer* output)
{
    xfree(output->buffer);
    xfree(output);
}

// The transport is closed at once, so later writes find none and fail quietly. Its socket
// number may be handed to the next connection accepted before this client is closed, so the
// socket leaves every set now.
int BreakConnection(ClientRecord* client, ConnectionRecord* connection)
{
    if (connection->transport != nullptr) {
        TransportClose(static_cast<TransportConnection*>(connection->transport));
        connection->transport = nullptr;
    }
    ForgetClientSocket(connection);
    brokenConnectionsPending = true;
    if (connection->output != nullptr)
        connection->output->byteCount = 0;
    MarkClientBroken(client);
    return -1;
}

void LeaveWriteBlocked(SocketHandle socket)
{
    RemoveSocketFromSet(socket, &writeBlockedSockets);
    if (SocketSetEmpty(&writeBlockedSockets))
        anyClientWriteBlocked = false;
}

// Unsent output less what is left of the reply the cap leaves out.
std::int64_t OutputBeyondExempt(const ConnectionRecord* connection)
{
    const std::int64_t unsent = connection->outputQueued - connection->outputSent;
    const std::int64_t from = std::max(connection->outputSent, connection->exemptStart);
    const std::int64_t exemptUnsent = std::max<std::int64_t>(0, connection->exemptEnd - from);
    return unsent - exemptUnsent;
}

// The most a reply's pieces gather in the buffer before they are written.
constexpr std::int64_t ReplyGatherLimit = std::int64_t{4} << 20;

// A reply written in pieces (GetImage's strips) gathers in a buffer grown to hold it, so that
// it leaves in one write at the flush instead of one per piece. Only pieces of the reply that
// was announced last grow it, and never past the limit: anything else is written as before.
bool GrowForReply(ConnectionRecord* connection, OutputBuffer* output, std::int64_t bytes)
{
    const std::int64_t wanted = output->byteCount + bytes;
    if (wanted > ReplyGatherLimit || connection->outputQueued + bytes > connection->exemptEnd ||
        connection->outputQueued < connection->exemptStart)
        return false;
    // Grown once to the rest of the reply, so that its pieces are not copied again at every
    // doubling.
    const std::int64_t rest = output->byteCount + (connection->exemptEnd - connection->outputQueued);
    const std::int64_t size = std::min(std::max({wanted, 2 * output->size, rest}), ReplyGatherLimit);
    auto* grown = static_cast<std::uint8_t*>(xreallocate(output->buffer, size));
    if (grown == nullptr)
        return false;
    output->buffer = grown;
    output->size = size;
    return true;
}

}  // namespace

void NoteReplyOutput(ClientRecord* client, std::int64_t bytes)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr)
        return;
    const bool exemptWritten = connection->outputSent >= connection->exemptEnd;
    if (exemptWritten || bytes > connection->exemptEnd - connection->exemptStart) {
        connection->exemptStart = connection->outputQueued;
        connection->exemptEnd = connection->outputQueued + bytes;
    }
}

std::int64_t OutputCapBytes()
{
    std::int64_t cap = std::int64_t{64} << 20;
    for (int i = 0; i < screenTable.screenCount; ++i) {
        const ScreenRecord* screen = screenTable.screens[i];
        if (screen == nullptr)
            continue;
        const std::int64_t image = std::int64_t{screen->width} * screen->height * 4;
        if (2 * image > cap)
            cap = 2 * image;
    }
    return cap;
}

OutputBuffer* NewOutputBuffer()
{
    auto* output = static_cast<OutputBuffer*>(xallocZeroed(sizeof(OutputBuffer)));
    if (output == nullptr)
        return nullptr;
    output->buffer = static_cast<std::uint8_t*>(xalloc(OutputBufferSize));
    if (output->buffer == nullptr) {
        xfree(output);
        return nullptr;
    }
    output->size = OutputBufferSize;
    return output;
}

void ReleaseOutputBuffer(OutputBuffer* output, bool onlyIntoEmptyPool)
{
    if (output->size > BufferPoolWatermark || (onlyIntoEmptyPool && outputPool != nullptr)) {
        FreeOutputBuffer(output);
        return;
    }
    output->byteCount = 0;
    output->next = outputPool;
    outputPool = output;
}

void FreeOutputPool()
{
    while (outputPool != nullptr) {
        OutputBuffer* next = outputPool->next;
        FreeOutputBuffer(outputPool);
        outputPool = next;
    }
}

namespace {

// The connection's output buffer, from the pool or new; null when none could be had.
OutputBuffer* TakeOutputBuffer(ConnectionRecord* connection)
{
    if (connection->output == nullptr) {
        OutputBuffer* output = outputPool;
        if (output != nullptr)
            outputPool = output->next;
        else
            output = NewOutputBuffer();
        if (output == nullptr)
            return nullptr;
        output->next = nullptr;
        output->byteCount = 0;
        connection->output = output;
    }
    return connection->output;
}

void NoteBuffered(ConnectionRecord* connection, std::int64_t bytes)
{
    connection->outputQueued += bytes;
    newOutputPending = true;
    AddSocketToSet(connection->socket, &pendingOutputSockets);
}

// The room handed out last, checked when it is committed.
const ConnectionRecord* reservedConnection = nullptr;
const std::uint8_t* reservedRoom = nullptr;
std::int32_t reservedBytes = 0;

}  // namespace

int WriteClientOutput(ClientRecord* client, std::int32_t count, const void* bytes)
{
    if (count <= 0)
        return 0;
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr)
        return -1;
    OutputBuffer* output = TakeOutputBuffer(connection);
    if (output == nullptr)
        return BreakConnection(client, connection);
    const int pad = padLength[count & 3];
    if (output->byteCount + count + pad > output->size && !GrowForReply(connection, output, count + pad)) {
        RemoveSocketFromSet(connection->socket, &pendingOutputSockets);
        urgentOutputPending = false;
        newOutputPending = false;
        return FlushClientOutput(client, connection, bytes, count);
    }
    std::memcpy(output->buffer + output->byteCount, bytes, static_cast<std::size_t>(count));
    std::memset(output->buffer + output->byteCount + count, 0, static_cast<std::size_t>(pad));
    output->byteCount += count + pad;
    NoteBuffered(connection, count + pad);
    return count;
}

std::uint8_t* ReserveClientOutput(ClientRecord* client, std::int32_t count)
{
    reservedConnection = nullptr;
    ConnectionRecord* connection = client->connection;
    if (count <= 0 || (count & 3) != 0 || connection == nullptr || connection->transport == nullptr)
        return nullptr;
    const bool hadBuffer = connection->output != nullptr;
    OutputBuffer* output = TakeOutputBuffer(connection);
    if (output == nullptr)
        return nullptr;
    if (output->byteCount + count > output->size && !GrowForReply(connection, output, count)) {
        // A connection holds a buffer only while it has something to send.
        if (!hadBuffer) {
            connection->output = nullptr;
            ReleaseOutputBuffer(output, false);
        }
        return nullptr;
    }
    reservedConnection = connection;
    reservedRoom = output->buffer + output->byteCount;
    reservedBytes = count;
    return output->buffer + output->byteCount;
}

int CommitClientOutput(ClientRecord* client, std::int32_t count)
{
    ConnectionRecord* connection = client->connection;
    const bool reserved = connection != nullptr && connection == reservedConnection && count == reservedBytes &&
                          connection->output != nullptr &&
                          connection->output->buffer + connection->output->byteCount == reservedRoom;
    reservedConnection = nullptr;
    if (!reserved) {
        // Something else was written into the room, or it moved: the stream is no longer
        // what the client was told it would be.
        return connection != nullptr ? BreakConnection(client, connection) : -1;
    }
    connection->output->byteCount += count;
    NoteBuffered(connection, count);
    return count;
}

int FlushClientOutput(ClientRecord* client, ConnectionRecord* connection, const void* newBytes, std::int32_t newCount)
{
    OutputBuffer* output = connection->output;
    if (output == nullptr)
        return 0;
    if (newCount < 0)
        newCount = 0;
    const auto* fresh = static_cast<const std::uint8_t*>(newBytes);
    const std::int64_t buffered = output->byteCount;
    const std::int64_t pad = padLength[newCount & 3];
    const std::int64_t total = buffered + newCount + pad;
    std::int64_t written = 0;
    bool blocked = false;
    const bool win32s = DisplayInfo.WindowsPlatformId == 0;
    connection->outputQueued += newCount + pad;

    while (written < total) {
        auto* transport = static_cast<TransportConnection*>(connection->transport);
        if (transport == nullptr)
            break;
        TransportPiece pieces[3];
        int count = 0;
        std::int64_t limit = win32s ? Win32sWriteLimit : total;
        auto add = [&](const std::uint8_t* base, std::int64_t length, std::int64_t from) {
            // `from` is the piece's offset within the whole output.
            const std::int64_t skip = written > from ? written - from : 0;
            if (skip >= length || limit <= 0)
                return;
            const std::int64_t take = std::min(length - skip, limit);
            pieces[count++] = TransportPiece{base + skip, take};
            limit -= take;
        };
        add(output->buffer, buffered, 0);
        add(fresh, newCount, buffered);
        add(zeroPad, pad, buffered + newCount);
        const long long n = TransportGatherWrite(transport, pieces, count);
        if (n > 0) {
            TraceClientOutput(client, connection, pieces, count, n);
            written += n;
            connection->outputSent += n;
            continue;
        }
        if (n == 0 || win32::WSAGetLastError() == win32::WSAEWOULDBLOCK)
            blocked = true;
        break;
    }

    if (written >= total) {
        output->byteCount = 0;
        connection->output = nullptr;
        LeaveWriteBlocked(connection->socket);
        ReleaseOutputBuffer(output, false);
        return newCount;
    }
    if (!blocked || connection->transport == nullptr)
        return BreakConnection(client, connection);

    AddSocketToSet(connection->socket, &writeBlockedSockets);
    anyClientWriteBlocked = true;
    const std::int64_t unsent = total - written;
    if (OutputBeyondExempt(connection) > OutputCapBytes())
        return BreakConnection(client, connection);
    // Keep the unwritten rest in order: the old bytes first, then the new ones and their pad.
    std::int64_t keptOld = 0;
    if (written < buffered) {
        keptOld = buffered - written;
        if (written > 0)
            std::memmove(output->buffer, output->buffer + written, static_cast<std::size_t>(keptOld));
    }
    if (output->size < unsent) {
        // At least doubled: growing by a page at each would-block would copy a client's whole
        // backlog again and again while it does not read.
        const std::int64_t size = std::max(unsent + OutputBufferSize, 2 * output->size);
        auto* grown = static_cast<std::uint8_t*>(xreallocate(output->buffer, size));
        if (grown == nullptr)
            return BreakConnection(client, connection);
        output->buffer = grown;
        output->size = size;
    }
    const std::int64_t freshWritten = written > buffered ? written - buffered : 0;
    std::int64_t at = keptOld;
    if (freshWritten < newCount) {
        std::memcpy(output->buffer + at, fresh + freshWritten, static_cast<std::size_t>(newCount - freshWritten));
        at += newCount - freshWritten;
    }
    const std::int64_t padWritten = written > buffered + newCount ? written - buffered - newCount : 0;
    if (padWritten < pad) {
        std::memset(output->buffer + at, 0, static_cast<std::size_t>(pad - padWritten));
        at += pad - padWritten;
    }
    output->byteCount = at;
    return newCount;
}

void FlushAllClients()
{
    if (!newOutputPending)
        return;
    urgentOutputPending = false;
    newOutputPending = false;
    const SocketSet pending = pendingOutputSockets;
    EmptySocketSet(&pendingOutputSockets);
    for (std::uint32_t i = 0; i < pending.count; ++i) {
        const SocketHandle socket = pending.sockets[i];
        ClientRecord* client = ClientInSlot(ClientIndexOfSocket(socket));
        if (client == nullptr || client->gone || client->connection == nullptr)
            continue;
        if (SocketInSet(&clientsWithInput, socket)) {
            AddSocketToSet(socket, &pendingOutputSockets);
            newOutputPending = true;
            continue;
        }
        FlushClientOutput(client, client->connection, nullptr, 0);
    }
}

void MarkOutputUrgent()
{
    urgentOutputPending = true;
}

void FlushUrgentOutput()
{
    if (urgentOutputPending)
        FlushAllClients();
}
