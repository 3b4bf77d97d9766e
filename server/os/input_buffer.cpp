#include <algorithm>
#include <cstring>
#include <utility>

#include "server/client.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/transport.h"
#include "win32/winsock/winsock.h"

namespace {

// A client whose reads fill its buffer has more waiting: its buffer grows, up to this, so that
// one read takes what the socket holds (the rule that shrinks a buffer holding little brings
// it back once the client slows down).
constexpr std::int64_t StreamingBufferLimit = 65536;

InputBuffer* inputPool = nullptr;
// The connection whose buffer its last read left empty: another connection may take it.
ConnectionRecord* lendableConnection = nullptr;
int servedThisTurn = 0;

[[gnu::always_inline]] inline std::uint16_t Length16(const ClientRecord* client, const std::uint8_t* request)
{
    const std::uint16_t value = static_cast<std::uint16_t>(request[2] | request[3] << 8);
    return client->swapped ? static_cast<std::uint16_t>(value >> 8 | value << 8) : value;
}

std::uint32_t Length32(const ClientRecord* client, const std::uint8_t* request)
{
    std::uint32_t value = 0;
    std::memcpy(&value, request + 4, 4);
    return client->swapped ? __builtin_bswap32(value) : value;
}

void Yield(ClientRecord* client)
{
    yieldNow = 1;
    servedThisTurn = 0;
    RemoveSocketFromSet(client->connection->socket, &clientsWithInput);
}

void FreeInputBuffer(InputBuffer* input)
{
    xfree(input->buffer);
    xfree(input);
}

// Pools a buffer of at most the watermark, frees a larger one.
void PoolOrFree(InputBuffer* input)
{
    if (input->size > BufferPoolWatermark) {
        FreeInputBuffer(input);
        return;
    }
    input->readPosition = 0;
    input->byteCount = 0;
    input->lastRequestLength = 0;
    input->next = inputPool;
    inputPool = input;
}

[[gnu::always_inline]] inline void TakeLentBuffer(ConnectionRecord* connection)
{
    if (lendableConnection != nullptr && lendableConnection != connection) {
        if (InputBuffer* lent = lendableConnection->input) {
            lendableConnection->input = nullptr;
            PoolOrFree(lent);
        }
    }
    lendableConnection = nullptr;
}

[[gnu::always_inline]] inline InputBuffer* BufferOf(ConnectionRecord* connection)
{
    TakeLentBuffer(connection);
    if (connection->input != nullptr)
        return connection->input;
    InputBuffer* input = inputPool;
    if (input != nullptr)
        inputPool = input->next;
    else
        input = NewInputBuffer();
    if (input == nullptr)
        return nullptr;
    input->next = nullptr;
    connection->input = input;
    return input;
}

[[nodiscard]] bool Resize(InputBuffer* input, std::int64_t size)
{
    auto* grown = static_cast<std::uint8_t*>(xreallocate(input->buffer, size));
    if (grown == nullptr)
        return false;
    input->buffer = grown;
    input->size = size;
    return true;
}

// Bytes a request at `start` needs, from what is there; 4 or 8 when only its header is
// needed yet. Sets the client's request length when it is known.
[[gnu::always_inline]] inline std::int64_t Needed(ClientRecord* client, const std::uint8_t* start,
                                                  std::int64_t available, bool* headerOnly)
{
    *headerOnly = false;
    if (available < 4) {
        *headerOnly = true;
        return 4;
    }
    const std::uint16_t units = Length16(client, start);
    if (units == 0 && client->bigRequests) {
        if (available < 8) {
            *headerOnly = true;
            return 8;
        }
        const std::uint32_t bigUnits = Length32(client, start);
        client->requestLength = bigUnits;
        // Checked as units first: four times a client's length may not fit the check.
        if (bigUnits > MaxRequestUnits)
            return MaxRequestBytes + 1;
        // A big length too short for its own header counts as the header alone.
        return bigUnits < 2 ? 8 : std::int64_t{bigUnits} * 4;
    }
    client->requestLength = units;
    return units == 0 ? 4 : std::int64_t{units} * 4;
}

// True when the bytes at `start` hold a whole request.
[[gnu::always_inline]] inline bool WholeRequestAt(const ClientRecord* client, const std::uint8_t* start,
                                                  std::int64_t available)
{
    if (available < 4)
        return false;
    const std::uint16_t units = Length16(client, start);
    if (units == 0 && client->bigRequests) {
        if (available < 8)
            return false;
        const std::uint32_t bigUnits = Length32(client, start);
        const std::int64_t size = bigUnits < 2 ? 8 : std::int64_t{bigUnits} * 4;
        return size <= available;
    }
    return (units == 0 ? 4 : std::int64_t{units} * 4) <= available;
}

// After a request, with `rest` bytes at `next`: the client has another one whole, or it yields.
[[gnu::always_inline]] inline void LookAhead(ClientRecord* client, ConnectionRecord* connection,
                                             const std::uint8_t* next, std::int64_t rest)
{
    if (rest >= 4 && WholeRequestAt(client, next, rest)) {
        AddSocketToSet(connection->socket, &clientsWithInput);
        // A turn ends after this many requests; one that ended for want of input starts the
        // next turn afresh.
        if (++servedThisTurn >= RequestsPerTurn) {
            yieldNow = 1;
            servedThisTurn = 0;
        }
    } else {
        Yield(client);
        if (rest == 0)
            lendableConnection = connection;
    }
}

// Everything but the common case: reading the socket, big requests, buffers to get, grow,
// shrink or take from another connection.
[[gnu::noinline]] int ReadRequestSlowly(ClientRecord* client, ConnectionRecord* connection);

}  // namespace

InputBuffer* NewInputBuffer()
{
    auto* input = static_cast<InputBuffer*>(xallocZeroed(sizeof(InputBuffer)));
    if (input == nullptr)
        return nullptr;
    input->buffer = static_cast<std::uint8_t*>(xalloc(InputBufferSize));
    if (input->buffer == nullptr) {
        xfree(input);
        return nullptr;
    }
    input->size = InputBufferSize;
    return input;
}

int ReadClientRequest(ClientRecord* client)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr)
        return -1;
    // The common case, kept short: the next request is buffered whole and is no big one.
    InputBuffer* input = connection->input;
    if (input != nullptr && (lendableConnection == nullptr || lendableConnection == connection)) {
        const std::int64_t position = input->readPosition + input->lastRequestLength;
        const std::int64_t available = input->byteCount - position;
        if (available >= 4) {
            const std::uint8_t* start = input->buffer + position;
            const std::uint16_t units = Length16(client, start);
            const std::int64_t size = units == 0 ? 4 : std::int64_t{units} * 4;
            if ((units != 0 || !client->bigRequests) && size <= available) {
                lendableConnection = nullptr;
                input->readPosition = position;
                input->lastRequestLength = size;
                client->requestLength = units;
                LookAhead(client, connection, start + size, available - size);
                client->request = input->buffer + position;
                return static_cast<int>(size);
            }
        }
    }
    return ReadRequestSlowly(client, connection);
}

namespace {

int ReadRequestSlowly(ClientRecord* client, ConnectionRecord* connection)
{
    InputBuffer* input = BufferOf(connection);
    if (input == nullptr)
        return -1;

    input->readPosition += input->lastRequestLength;
    std::int64_t available = input->byteCount - input->readPosition;
    bool headerOnly = false;
    std::int64_t needed = Needed(client, input->buffer + input->readPosition, available, &headerOnly);

    if (available < needed) {
        input->lastRequestLength = 0;
        if (needed > MaxRequestBytes)
            return -1;
        if (available == 0 || input->readPosition + needed > input->size) {
            // Only a read that took all the room fills a buffer to its end.
            const bool filled = input->byteCount == input->size;
            if (available > 0 && input->readPosition != 0)
                std::memmove(input->buffer, input->buffer + input->readPosition, static_cast<std::size_t>(available));
            input->readPosition = 0;
            input->byteCount = available;
            if (input->size < needed) {
                if (!Resize(input, needed))
                    return -1;
            } else if (filled && input->size < StreamingBufferLimit) {
                // A failed growth reads into the buffer as it is.
                static_cast<void>(Resize(input, std::min(2 * input->size, StreamingBufferLimit)));
            }
        }
        auto* transport = static_cast<TransportConnection*>(connection->transport);
        if (transport == nullptr)
            return -1;
        const long long got =
            TransportRead(transport, input->buffer + input->byteCount, input->size - input->byteCount);
        if (got < 0 && win32::WSAGetLastError() == win32::WSAEWOULDBLOCK) {
            Yield(client);
            return 0;
        }
        if (got <= 0) {
            servedThisTurn = 0;
            return -1;
        }
        input->byteCount += got;
        available += got;
        if (input->size > BufferPoolWatermark && input->byteCount < InputBufferSize && needed < InputBufferSize) {
            // A failed shrink keeps the large buffer.
            if (input->readPosition != 0 && available > 0)
                std::memmove(input->buffer, input->buffer + input->readPosition, static_cast<std::size_t>(available));
            input->readPosition = 0;
            input->byteCount = available;
            static_cast<void>(Resize(input, InputBufferSize));
        }
        if (headerOnly) {
            needed = Needed(client, input->buffer + input->readPosition, available, &headerOnly);
            if (needed > MaxRequestBytes)
                return -1;
            if (input->readPosition + needed > input->size) {
                // The rest of the request is read into a buffer that can hold it whole.
                if (input->readPosition != 0)
                    std::memmove(input->buffer, input->buffer + input->readPosition,
                                 static_cast<std::size_t>(available));
                input->readPosition = 0;
                input->byteCount = available;
                if (input->size < needed && !Resize(input, needed))
                    return -1;
            }
        }
        if (available < needed) {
            Yield(client);
            return 0;
        }
    }

    const std::uint8_t* start = input->buffer + input->readPosition;
    const bool big = Length16(client, start) == 0 && client->bigRequests;
    input->lastRequestLength = needed;
    LookAhead(client, connection, start + needed, available - needed);
    if (big) {
        // The handler sees the usual header directly followed by the data.
        std::memmove(input->buffer + input->readPosition + 4, input->buffer + input->readPosition, 4);
        input->readPosition += 4;
        input->lastRequestLength -= 4;
        if (client->requestLength > 0)
            --client->requestLength;
    }
    client->request = input->buffer + input->readPosition;
    return static_cast<int>(needed);
}

}  // namespace

void RequeueCurrentRequest(ClientRecord* client)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr || connection->input == nullptr)
        return;
    InputBuffer* input = connection->input;
    if (lendableConnection == connection)
        lendableConnection = nullptr;
    input->lastRequestLength = 0;
    std::uint8_t* start = input->buffer + input->readPosition;
    std::int64_t available = input->byteCount - input->readPosition;
    if (client->swapped && available >= 4)
        std::swap(start[2], start[3]);
    if (available >= 4) {
        if (Length16(client, start) == 0 && client->bigRequests && input->readPosition >= 4) {
            std::memmove(start - 4, start, 4);
            input->readPosition -= 4;
            start -= 4;
            available += 4;
            std::uint32_t units = client->requestLength + 1;
            if (client->swapped)
                units = __builtin_bswap32(units);
            std::memcpy(start + 4, &units, 4);
        }
    }
    if (WholeRequestAt(client, start, available)) {
        if (SocketInSet(&allClientSockets, connection->socket))
            AddSocketToSet(connection->socket, &clientsWithInput);
        else
            AddSocketToSet(connection->socket, &ignoredClientsWithInput);
        yieldNow = 1;
        servedThisTurn = 0;
    } else {
        Yield(client);
    }
}

bool InjectRequest(ClientRecord* client, const void* bytes, std::int64_t count)
{
    ConnectionRecord* connection = client->connection;
    if (connection == nullptr)
        return false;
    InputBuffer* input = BufferOf(connection);
    if (input == nullptr)
        return false;
    input->readPosition += input->lastRequestLength;
    input->lastRequestLength = 0;
    const std::int64_t unread = input->byteCount - input->readPosition;
    if (unread + count > input->size && !Resize(input, unread + count))
        return false;
    if (input->readPosition < count) {
        // Room in front of the unread bytes for the new ones.
        const std::int64_t shift = count - input->readPosition;
        std::memmove(input->buffer + input->readPosition + shift, input->buffer + input->readPosition,
                     static_cast<std::size_t>(unread));
        input->readPosition += shift;
        input->byteCount += shift;
    }
    input->readPosition -= count;
    std::memcpy(input->buffer + input->readPosition, bytes, static_cast<std::size_t>(count));
    if (WholeRequestAt(client, input->buffer + input->readPosition, unread + count))
        AddSocketToSet(connection->socket, &clientsWithInput);
    else
        Yield(client);
    return true;
}

void ReleaseClientBuffers(ConnectionRecord* connection)
{
    if (InputBuffer* input = connection->input) {
        connection->input = nullptr;
        if (inputPool == nullptr && input->size <= BufferPoolWatermark)
            PoolOrFree(input);
        else
            FreeInputBuffer(input);
    }
    if (OutputBuffer* output = connection->output) {
        connection->output = nullptr;
        ReleaseOutputBuffer(output, true);
    }
    if (lendableConnection == connection)
        lendableConnection = nullptr;
}

void FreeBufferPools()
{
    while (inputPool != nullptr) {
        InputBuffer* next = inputPool->next;
        FreeInputBuffer(inputPool);
        inputPool = next;
    }
    FreeOutputPool();
}
