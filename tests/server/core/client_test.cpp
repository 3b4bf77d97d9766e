/*
 * Checks the values InitClientRecord gives a record, which depend on the client's index and on
 * whether a root window exists. Index 0 gets no cached drawable even with a root present, while
 * another index starts with the root cached.
 */
#include "server/client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/server/core/server_state.h"

namespace {

TEST(ClientRecord, InitialisedByIndex)
{
    ServerState state;
    auto* connection = reinterpret_cast<ConnectionRecord*>(&state);  // only carried, never read
    ClientRecord record;
    std::memset(&record, 0xA5, sizeof record);  // what an allocation may hold

    InitClientRecord(&record, 0, nullptr);
    EXPECT_EQ(record.index, 0);
    EXPECT_EQ(record.idBase, 0u);
    EXPECT_EQ(record.connection, nullptr);
    EXPECT_EQ(record.closeDownMode, RetainPermanent);
    EXPECT_EQ(record.lastDrawable, nullptr);
    EXPECT_EQ(record.lastDrawableId, 0u);

    // Filled again, so the second call can't pass on values left by the first.
    std::memset(&record, 0xA5, sizeof record);
    InitClientRecord(&record, 5, connection);
    EXPECT_EQ(record.index, 5);
    // The index sits above the 22 low bits: 5 << 22 is 0x01400000.
    EXPECT_EQ(record.idBase, 0x01400000u);
    EXPECT_EQ(record.connection, connection);
    EXPECT_EQ(record.closeDownMode, DestroyAll);
    EXPECT_EQ(record.lastDrawable, state.Root());
    EXPECT_EQ(record.lastDrawableId, state.RootId());

    // What every record starts with, whatever its index.
    EXPECT_EQ(record.sequence, 0u);
    EXPECT_EQ(record.gone, 0);
    EXPECT_EQ(record.exception, 0);
    EXPECT_EQ(record.lastGC, nullptr);
    EXPECT_EQ(record.lastGCId, 0u);
    EXPECT_EQ(record.saveSet, nullptr);
    EXPECT_EQ(record.saveSetCount, 0);
    EXPECT_EQ(record.requestTable, initialRequestTable);
    EXPECT_FALSE(record.swapped);
    EXPECT_FALSE(record.bigRequests);
    EXPECT_EQ(record.priority, 0);
    EXPECT_EQ(record.state, ClientState::ClientConnecting);

    MarkClientBroken(&record);
    EXPECT_EQ(record.exception, -1);
}

TEST(ClientRecord, NoRootYetLeavesTheCacheEmpty)
{
    // Left uninitialised and with no ServerState in this test, so the null and 0 must come from
    // the call.
    ClientRecord record;
    InitClientRecord(&record, 5, nullptr);
    EXPECT_EQ(record.lastDrawable, nullptr);
    EXPECT_EQ(record.lastDrawableId, 0u);
}

}  // namespace
