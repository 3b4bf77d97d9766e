/*
 * Checks how a client's private area is laid out: a table of pointers, one per reserved index,
 * followed by the blocks they point to. The sizes live in globals, so the tests set or reset them
 * before attaching an area.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/server_main.h"

namespace {

TEST(ClientPrivates, NoneReservedMeansNoArea)
{
    ResetClientPrivateSizes();
    ClientRecord client{};
    InitClientRecord(&client, 4, nullptr);
    // A stale non-null pointer, so the null below must have been written by the call.
    client.privates = &client;
    ASSERT_TRUE(AttachClientPrivates(&client));
    EXPECT_EQ(client.privates, nullptr);
    EXPECT_EQ(totalClientRecordSize, static_cast<std::int64_t>(sizeof(ClientRecord)));
}

TEST(ClientPrivates, PointersThenBlocksInIndexOrder)
{
    constexpr std::int64_t pointers = 3 * sizeof(void*);
    clientPrivateCount = 3;
    clientPrivateSizes = static_cast<std::uint32_t*>(xalloc(3 * sizeof(std::uint32_t)));
    ASSERT_NE(clientPrivateSizes, nullptr);
    clientPrivateSizes[0] = 8;
    clientPrivateSizes[1] = 0;
    clientPrivateSizes[2] = 16;
    // The blocks take 8 + 0 + 16 = 24 bytes. Slot 2 therefore starts 8 bytes after slot 0, and the
    // empty slot 1 is null.
    totalClientRecordSize = static_cast<std::int64_t>(sizeof(ClientRecord)) + pointers + 24;

    // A client's area follows its record in the same block.
    auto* block = static_cast<std::uint8_t*>(xallocZeroed(totalClientRecordSize));
    auto* client = reinterpret_cast<ClientRecord*>(block);
    InitClientRecord(client, 2, nullptr);
    ASSERT_TRUE(AttachClientPrivates(client));
    std::uint8_t* area = block + sizeof(ClientRecord);
    EXPECT_EQ(client->privates, area);
    void** slots = static_cast<void**>(client->privates);
    EXPECT_EQ(slots[0], area + pointers);
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(slots[2], area + pointers + 8);

    // The server client's area is a block of its own.
    ClientRecord server{};
    InitClientRecord(&server, 0, nullptr);
    ASSERT_TRUE(AttachClientPrivates(&server));
    ASSERT_NE(server.privates, nullptr);
    slots = static_cast<void**>(server.privates);
    EXPECT_EQ(slots[2], static_cast<std::uint8_t*>(server.privates) + pointers + 8);

    // Only the server's area is freed separately; the other one goes with its block.
    xfree(server.privates);
    xfree(block);
    ResetClientPrivateSizes();
    EXPECT_EQ(clientPrivateCount, 0);
    EXPECT_EQ(clientPrivateSizes, nullptr);
}

}  // namespace
