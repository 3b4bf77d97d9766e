// The request and output buffers, close-down modes and grab waiters, over socket pairs: one
// end is a client's connection in the server's table, the other the test's.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/transport.h"
#include "server/resource.h"
#include "server/server_grab.h"
#include "tests/server/core/server_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ConnectionLayer : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int index = 1; index < MaxClients; ++index) {
            ClientRecord* client = ClientInSlot(index);
            if (client != nullptr && client->connection != nullptr) {
                CloseClientSocket(client->connection);
                client->connection = nullptr;
            }
        }
        for (const int descriptor : peers)
            close(descriptor);
        FreeBufferPools();
        EmptySocketSet(&allSockets);
        EmptySocketSet(&allClientSockets);
        EmptySocketSet(&clientsWithInput);
        EmptySocketSet(&ignoredClientsWithInput);
        EmptySocketSet(&pendingOutputSockets);
        EmptySocketSet(&writeBlockedSockets);
        anyClientWriteBlocked = false;
        newOutputPending = false;
        grabbingClientIndex = 0;
        serverGrabState = ServerGrabState::ServerNotGrabbed;
        serverGrabClient = nullptr;
        std::memset(grabWaiters, 0, sizeof grabWaiters);
        dispatchFlags = 0;
        yieldNow = 0;
    }

    // A running client whose connection is one end of a socket pair; the other end is
    // answered.
    ClientRecord* Client(int index, int* peer)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        peers.push_back(ends[1]);
        *peer = ends[1];
        ClientRecord* client = state.AddClient(index);
        auto* connection = static_cast<ConnectionRecord*>(xallocZeroed(sizeof(ConnectionRecord)));
        connection->socket = static_cast<SocketHandle>(ends[0]);
        connection->transport = TransportAdoptSocket(ends[0]);
        client->connection = connection;
        client->state = ClientState::ClientRunning;
        client->requestTable = requestTable;
        AddSocketToSet(connection->socket, &allSockets);
        AddSocketToSet(connection->socket, &allClientSockets);
        return client;
    }

    // Reads until a whole request is there (the writer may still be at work).
    int ReadWhole(ClientRecord* client)
    {
        for (int attempt = 0; attempt < 100000; ++attempt) {
            yieldNow = 0;
            const int got = ReadClientRequest(client);
            if (got != 0)
                return got;
            std::this_thread::yield();
        }
        return 0;
    }

    ServerState state;
    std::vector<int> peers;
};

void WriteAll(int descriptor, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

Bytes Request(std::uint8_t opcode, std::uint16_t units)
{
    Bytes bytes(units == 0 ? 4 : units * 4u, 0);
    bytes[0] = opcode;
    std::memcpy(bytes.data() + 2, &units, 2);
    return bytes;
}

TEST_F(ConnectionLayer, BigRequestIsReturnedWholeAndRequeuedInItsOwnForm)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    client->bigRequests = true;
    Bytes big(400000, 0);
    big[0] = 99;
    const std::uint32_t units = 100000;
    std::memcpy(big.data() + 4, &units, 4);
    for (std::size_t i = 8; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer(WriteAll, peer, big);
    EXPECT_EQ(ReadWhole(client), 400000);
    writer.join();
    EXPECT_EQ(client->requestLength, 99999u);
    EXPECT_EQ(client->request[0], 99);
    EXPECT_EQ(std::memcmp(client->request + 4, big.data() + 8, big.size() - 8), 0);

    RequeueCurrentRequest(client);
    // The 8-byte header is back in front of the data.
    std::uint32_t restored = 0;
    std::memcpy(&restored, client->request, 4);
    EXPECT_EQ(restored, units);
    EXPECT_EQ((client->request - 4)[0], 99);
    yieldNow = 0;
    EXPECT_EQ(ReadClientRequest(client), 400000);
    EXPECT_EQ(client->requestLength, 99999u);
    EXPECT_EQ(std::memcmp(client->request + 4, big.data() + 8, big.size() - 8), 0);
}

TEST_F(ConnectionLayer, OversizedRequestsCloseUnread)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    client->bigRequests = true;
    // Four times this many units wraps 32 bits to 0.
    for (const std::uint32_t units : {0x40000000u, 1048577u}) {
        SCOPED_TRACE(units);
        Bytes header(8, 0);
        header[0] = 99;
        std::memcpy(header.data() + 4, &units, 4);
        WriteAll(peer, header);
        EXPECT_EQ(ReadWhole(client), -1);
        client->connection->input->byteCount = 0;
        client->connection->input->readPosition = 0;
        client->connection->input->lastRequestLength = 0;
    }
}

TEST_F(ConnectionLayer, SplitRequestsAndTurnsOfSixteen)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    Bytes first = Request(127, 8);
    WriteAll(peer, Bytes(first.begin(), first.begin() + 10));
    yieldNow = 0;
    EXPECT_EQ(ReadClientRequest(client), 0);
    EXPECT_TRUE(yieldNow);
    WriteAll(peer, Bytes(first.begin() + 10, first.end()));
    yieldNow = 0;
    EXPECT_EQ(ReadClientRequest(client), 32);

    // A zero length without BIG-REQUESTS is 4 bytes with length 0. Of 18 requests, a turn
    // serves 16; the 17th waits for the next turn.
    Bytes batch = Request(127, 0);
    for (int i = 0; i < 17; ++i) {
        const Bytes noop = Request(127, 1);
        batch.insert(batch.end(), noop.begin(), noop.end());
    }
    WriteAll(peer, batch);
    yieldNow = 0;
    EXPECT_EQ(ReadClientRequest(client), 4);
    EXPECT_EQ(client->requestLength, 0u);
    int served = 1;
    while (!yieldNow && ReadClientRequest(client) == 4)
        ++served;
    EXPECT_EQ(served, 16);
    EXPECT_TRUE(ClientHasBufferedInput(client));
    yieldNow = 0;
    served = 0;
    while (!yieldNow && ReadClientRequest(client) == 4)
        ++served;
    EXPECT_EQ(served, 2);
    EXPECT_FALSE(ClientHasBufferedInput(client));
}

// A client that keeps its socket full gets reads larger than the first buffer: every request
// still comes whole and in order, of whatever length and wherever it falls against the
// buffer's end, and the buffer is small again once the stream stops.
TEST_F(ConnectionLayer, AStreamFillingEveryReadComesWholeAndInOrder)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    constexpr std::uint16_t lengths[] = {1, 2, 3, 7, 61, 255, 1, 1000, 1023, 1024, 1025, 5, 4096, 1, 16383};
    Bytes stream;
    std::vector<std::size_t> starts;
    for (int round = 0; round < 12; ++round) {
        for (const std::uint16_t units : lengths) {
            starts.push_back(stream.size());
            Bytes request = Request(static_cast<std::uint8_t>(starts.size() & 0x7F), units);
            for (std::size_t at = 4; at < request.size(); ++at)
                request[at] = static_cast<std::uint8_t>(starts.size() * 7 + at);
            stream.insert(stream.end(), request.begin(), request.end());
        }
    }
    std::thread writer([&] { WriteAll(peer, stream); });
    std::int64_t largest = 0;
    for (std::size_t index = 0; index < starts.size(); ++index) {
        const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : stream.size();
        const int got = ReadWhole(client);
        ASSERT_EQ(got, static_cast<int>(end - starts[index])) << "request " << index;
        ASSERT_EQ(std::memcmp(client->request, stream.data() + starts[index], end - starts[index]), 0)
            << "request " << index;
        largest = std::max(largest, client->connection->input->size);
    }
    writer.join();
    EXPECT_LE(largest, std::int64_t{65536});

    WriteAll(peer, Request(127, 1));
    EXPECT_EQ(ReadWhole(client), 4);
    EXPECT_LE(client->connection->input->size, BufferPoolWatermark);
}

TEST_F(ConnectionLayer, OutputKeepsItsOrderAcrossWouldBlockAndLeavesOnWritable)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    int size = 4096;
    setsockopt(client->connection->socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Numbered 5-byte pieces (8 with padding) until a write would block, and some more.
    std::uint32_t written = 0;
    for (; written < 200000; ++written) {
        std::uint8_t piece[5] = {};
        std::memcpy(piece, &written, 4);
        piece[4] = 0xAB;
        ASSERT_EQ(WriteClientOutput(client, 5, piece), 5);
        if (anyClientWriteBlocked && written > 100000)
            break;
    }
    ASSERT_TRUE(anyClientWriteBlocked);
    EXPECT_TRUE(SocketInSet(&writeBlockedSockets, client->connection->socket));
    FlushAllClients();

    std::uint32_t expected = 0;
    Bytes pending;
    std::uint8_t buffer[65536];
    while (expected <= written) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        pending.insert(pending.end(), buffer, buffer + n);
        std::size_t at = 0;
        for (; at + 8 <= pending.size(); at += 8) {
            std::uint32_t number = 0;
            std::memcpy(&number, pending.data() + at, 4);
            ASSERT_EQ(number, expected);
            ASSERT_EQ(pending[at + 4], 0xAB);
            ++expected;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        // What the socket took is gone; the wait's write notice flushes the rest.
        if (client->connection->output != nullptr)
            FlushClientOutput(client, client->connection, nullptr, 0);
    }
    EXPECT_EQ(client->connection->output, nullptr);
    EXPECT_FALSE(anyClientWriteBlocked);
}

// A reply announced by its header and written in pieces larger than the buffer gathers until
// the flush and leaves whole and in order; bytes that belong to no announced reply are still
// written as soon as they do not fit.
TEST_F(ConnectionLayer, AReplyWrittenInPiecesLeavesAtTheFlush)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    fcntl(peer, F_SETFL, O_NONBLOCK);
    constexpr int Pieces = 25;
    constexpr int PieceBytes = 8000;
    NoteReplyOutput(client, 32 + std::int64_t{Pieces} * PieceBytes);
    Bytes expected(32, 0x11);
    ASSERT_EQ(WriteClientOutput(client, 32, expected.data()), 32);
    for (int i = 0; i < Pieces; ++i) {
        Bytes piece(PieceBytes, static_cast<std::uint8_t>(i));
        ASSERT_EQ(WriteClientOutput(client, PieceBytes, piece.data()), PieceBytes);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    std::uint8_t buffer[65536];
    EXPECT_LT(read(peer, buffer, sizeof buffer), 0) << "nothing is written before the flush";
    FlushAllClients();
    Bytes received;
    for (int attempt = 0; attempt < 100000 && received.size() < expected.size(); ++attempt) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n > 0)
            received.insert(received.end(), buffer, buffer + n);
        // What the socket could not take at once is written at its write notice.
        else if (client->connection->output != nullptr)
            FlushClientOutput(client, client->connection, nullptr, 0);
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(client->connection->output, nullptr);

    // Past the reply, a piece that does not fit goes out at once, as it always did.
    Bytes loose(6000, 0x22);
    ASSERT_EQ(WriteClientOutput(client, 6000, loose.data()), 6000);
    std::size_t got = 0;
    for (int attempt = 0; attempt < 1000 && got < loose.size(); ++attempt) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, loose.size());
}

// Everything the peer receives until `count` bytes came, flushing the client's output at each
// pause as the wait's write notice would.
Bytes Drain(ClientRecord* client, int peer, std::size_t count)
{
    Bytes received;
    std::uint8_t buffer[65536];
    for (int attempt = 0; attempt < 200000 && received.size() < count; ++attempt) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n > 0)
            received.insert(received.end(), buffer, buffer + n);
        else if (client->connection != nullptr && client->connection->output != nullptr)
            FlushClientOutput(client, client->connection, nullptr, 0);
    }
    return received;
}

// Pieces of a reply made in place reach the client exactly as the same pieces written would:
// in order, padding and all, whether they fit the buffer, make it grow, outgrow what a reply
// may gather (and so are written the usual way in between), or meet a socket that blocks.
TEST_F(ConnectionLayer, PiecesMadeInPlaceLeaveAsWrittenPiecesDo)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> pieces;
        int sendBuffer;  // 0: the system's
    };
    const std::vector<Case> cases = {
        {"one small piece", {4}, 0},
        {"pieces within the first buffer", {8, 100, 2000, 1960}, 0},
        {"strips of a 500-pixel-wide image", std::vector<std::int32_t>(125, 8000), 0},
        {"odd-sized pieces are written", {8000, 8001, 6, 8000}, 0},
        {"past the gather limit", std::vector<std::int32_t>(9, 600000), 0},
        {"a socket that blocks", std::vector<std::int32_t>(40, 8192), 4096},
    };
    int index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int writtenPeer = -1;
        int madePeer = -1;
        ClientRecord* writing = Client(index++, &writtenPeer);
        ClientRecord* making = Client(index++, &madePeer);
        fcntl(writtenPeer, F_SETFL, O_NONBLOCK);
        fcntl(madePeer, F_SETFL, O_NONBLOCK);
        if (c.sendBuffer != 0) {
            setsockopt(writing->connection->socket, SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer);
            setsockopt(making->connection->socket, SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer);
        }
        std::int64_t total = 0;
        for (const std::int32_t piece : c.pieces)
            total += (piece + 3) / 4 * 4;
        Bytes header(32, 0x5A);
        Bytes expected = header;
        for (ClientRecord* client : {writing, making}) {
            NoteReplyOutput(client, 32 + total);
            ASSERT_EQ(WriteClientOutput(client, 32, header.data()), 32);
        }
        int madeInPlace = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const std::int32_t size = c.pieces[i];
            Bytes piece(static_cast<std::size_t>(size));
            for (std::size_t k = 0; k < piece.size(); ++k)
                piece[k] = static_cast<std::uint8_t>(i * 31 + k * 7 + 1);
            ASSERT_EQ(WriteClientOutput(writing, size, piece.data()), size);
            if (std::uint8_t* room = ReserveClientOutput(making, size)) {
                std::memcpy(room, piece.data(), piece.size());
                ASSERT_EQ(CommitClientOutput(making, size), size);
                ++madeInPlace;
            } else {
                ASSERT_EQ(WriteClientOutput(making, size, piece.data()), size);
            }
            expected.insert(expected.end(), piece.begin(), piece.end());
            expected.resize((expected.size() + 3) / 4 * 4, 0);
        }
        EXPECT_GT(madeInPlace, 0);
        FlushAllClients();
        const Bytes byWriting = Drain(writing, writtenPeer, expected.size());
        const Bytes byMaking = Drain(making, madePeer, expected.size());
        ASSERT_EQ(byWriting.size(), expected.size());
        EXPECT_TRUE(byWriting == expected);
        ASSERT_EQ(byMaking.size(), expected.size());
        EXPECT_TRUE(byMaking == expected) << "the pieces made in place differ";
        EXPECT_EQ(making->connection->output, nullptr);
        EXPECT_EQ(making->exception, 0);
    }
}

// No room is given where the piece would not gather with its reply, nor for a size the buffer
// cannot hold whole words of; a commit that does not close the last reservation (something
// was written into the room meanwhile) ends the connection rather than send a stream out of
// order.
TEST_F(ConnectionLayer, RoomIsGivenOnlyForPiecesOfTheAnnouncedReply)
{
    int peer = -1;
    ClientRecord* client = Client(1, &peer);
    EXPECT_EQ(ReserveClientOutput(client, 8000), nullptr);
    EXPECT_EQ(client->connection->output, nullptr) << "no buffer is held for nothing to send";
    Bytes header(32, 1);
    ASSERT_EQ(WriteClientOutput(client, 32, header.data()), 32);
    EXPECT_EQ(ReserveClientOutput(client, 6), nullptr) << "not whole words";
    EXPECT_EQ(ReserveClientOutput(client, 0), nullptr);
    EXPECT_NE(ReserveClientOutput(client, 4000), nullptr) << "fits the buffer as it is";
    EXPECT_EQ(ReserveClientOutput(client, 8000), nullptr) << "no reply announced: the buffer does not grow";

    NoteReplyOutput(client, 32 + 16000);
    std::uint8_t* room = ReserveClientOutput(client, 8000);
    ASSERT_NE(room, nullptr);
    std::memset(room, 2, 8000);
    EXPECT_EQ(CommitClientOutput(client, 8000), 8000);
    EXPECT_EQ(ReserveClientOutput(client, 12000), nullptr) << "past the end of the reply";

    room = ReserveClientOutput(client, 8000);
    ASSERT_NE(room, nullptr);
    Bytes intruder(4, 3);
    ASSERT_EQ(WriteClientOutput(client, 4, intruder.data()), 4);
    EXPECT_EQ(CommitClientOutput(client, 8000), -1);
    EXPECT_EQ(client->exception, -1);
    EXPECT_EQ(client->connection->transport, nullptr);
}

int DeleteCount = 0;
int CountDelete(void*, std::uint32_t)
{
    ++DeleteCount;
    return 0;
}

TEST_F(ConnectionLayer, CloseDownModesOnResources)
{
    const std::uint32_t type = NewResourceType(CountDelete);
    int peer = -1;
    ClientRecord* permanent = Client(1, &peer);
    ClientRecord* temporary = Client(2, &peer);
    ClientRecord* killer = Client(3, &peer);
    activeClientCount = 3;
    static int value = 0;
    ASSERT_TRUE(AddResource(permanent->idBase | 1, type, &value));
    ASSERT_TRUE(AddResource(temporary->idBase | 1, type, &value));
    permanent->closeDownMode = RetainPermanent;
    temporary->closeDownMode = RetainTemporary;
    DeleteCount = 0;
    CloseClient(permanent);
    CloseClient(temporary);
    EXPECT_EQ(DeleteCount, 0);
    EXPECT_NE(LookupResourceByType(permanent->idBase | 1, type), nullptr);
    EXPECT_EQ(dispatchFlags & ResetRequested, 0) << "retaining closes request no reset";

    // AllTemporary frees the RetainTemporary client only.
    Bytes kill = Request(113, 2);
    killer->request = kill.data();
    killer->requestLength = 2;
    EXPECT_EQ(HandleKillClient(killer), 0);
    EXPECT_EQ(DeleteCount, 1);
    EXPECT_EQ(ClientInSlot(2), nullptr);
    ASSERT_NE(ClientInSlot(1), nullptr);

    // KillClient of one of its ids frees the retained client.
    const std::uint32_t id = (1u << 22) | 1;
    std::memcpy(kill.data() + 4, &id, 4);
    EXPECT_EQ(HandleKillClient(killer), 0);
    EXPECT_EQ(DeleteCount, 2);
    EXPECT_EQ(ClientInSlot(1), nullptr);

    // A client that kills itself yields and is read no more.
    ASSERT_TRUE(AddResource(killer->idBase | 1, type, &value));
    const std::uint32_t own = killer->idBase | 1;
    std::memcpy(kill.data() + 4, &own, 4);
    yieldNow = 0;
    EXPECT_EQ(HandleKillClient(killer), 0);
    EXPECT_TRUE(yieldNow);
    EXPECT_EQ(ClientInSlot(3), nullptr);
    EXPECT_NE(dispatchFlags & ResetRequested, 0) << "the last running client left";
}

TEST_F(ConnectionLayer, AClosedResumedGrabWaiterPassesTheGrabOn)
{
    int peer = -1;
    ClientRecord* holder = Client(1, &peer);
    ClientRecord* waiters[3];
    int waiterPeers[3];
    for (int i = 0; i < 3; ++i)
        waiters[i] = Client(2 + i, &waiterPeers[i]);
    Bytes grab = Request(36, 1);
    holder->request = grab.data();
    holder->requestLength = 1;
    ASSERT_EQ(HandleGrabServer(holder), 0);
    for (ClientRecord* waiter : waiters) {
        WriteAll(waiterPeers[waiter->index - 2], grab);
        yieldNow = 0;
        ASSERT_EQ(ReadWhole(waiter), 4);
        ASSERT_EQ(HandleGrabServer(waiter), 0);
        EXPECT_FALSE(SocketInSet(&allClientSockets, waiter->connection->socket));
    }
    // The ungrab resumes one waiter; it closes before its GrabServer is read again.
    ReleaseServerGrab(holder);
    int resumed = -1;
    for (int i = 0; i < 3; ++i) {
        if (SocketInSet(&allClientSockets, waiters[i]->connection->socket))
            resumed = i;
    }
    ASSERT_GE(resumed, 0);
    CloseClient(waiters[resumed]);
    // One of the other two is read again, its GrabServer waiting for it.
    int next = -1;
    for (int i = 0; i < 3; ++i) {
        if (i != resumed && ClientInSlot(2 + i) != nullptr &&
            SocketInSet(&clientsWithInput, waiters[i]->connection->socket))
            next = i;
    }
    ASSERT_GE(next, 0);
    yieldNow = 0;
    ASSERT_EQ(ReadClientRequest(waiters[next]), 4);
    ASSERT_EQ(HandleGrabServer(waiters[next]), 0);
    EXPECT_EQ(serverGrabClient, waiters[next]);
    ReleaseServerGrab(waiters[next]);
    const int last = 3 - resumed - next;
    EXPECT_TRUE(SocketInSet(&clientsWithInput, waiters[last]->connection->socket));
    yieldNow = 0;
    ASSERT_EQ(ReadClientRequest(waiters[last]), 4);
    ASSERT_EQ(HandleGrabServer(waiters[last]), 0);
    EXPECT_EQ(serverGrabClient, waiters[last]);
    ReleaseServerGrab(waiters[last]);
}

}  // namespace
