// The per-client record the extension makes on a client's first request: a resource of the
// client, gone with it, and BadAlloc for the request that needed it when it cannot be made.

#include <gtest/gtest.h>

#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/engine/request_tables.h"

namespace xietest {
namespace {

class XieClientRecords : public XieInProcess {
protected:
    // The request is two 4-byte units long, which is what the length field at offset 2 counts, and
    // the new ROI's id fills the second unit.
    Bytes CreateROI(std::uint32_t id) const
    {
        Bytes bytes(8, 0);
        bytes[0] = major;
        bytes[1] = XieCreateROIOpcode;
        PutCard16(bytes.data(), 2, 2);
        PutCard32(bytes.data(), 4, id);
        return bytes;
    }
    Bytes QueryImageExtension(std::uint16_t minor) const
    {
        Bytes bytes(8, 0);
        bytes[0] = major;
        bytes[1] = XieQueryImageExtensionOpcode;
        PutCard16(bytes.data(), 2, 2);
        PutCard16(bytes.data(), 4, 5);
        PutCard16(bytes.data(), 6, minor);
        return bytes;
    }
};

TEST_F(XieClientRecords, TheFirstRequestMakesTheRecordAndTheClientsEndClearsIt)
{
    // A fakeId of 0 marks a slot without a record, here and in the tests below.
    EXPECT_EQ(XieClientTable[client->index].fakeId, 0u);
    ASSERT_EQ(Run(client, CreateROI(client->idBase | 1)), Success);
    const XieClientRecord& record = XieClientTable[client->index];
    EXPECT_NE(record.fakeId, 0u);
    // The id is a server-internal one that still carries the client's index, so the record counts
    // among the client's resources and FreeClientResources reaches it.
    EXPECT_NE(record.fakeId & ServerInternalIdBit, 0u);
    EXPECT_EQ(ClientIndexOfId(record.fakeId), client->index);
    EXPECT_EQ(record.version, 0);
    EXPECT_EQ(record.requestTable, XieRequestTable);
    EXPECT_EQ(record.swappedRequestTable, XieSwappedRequestTable);
    // The resource is the table slot itself, not a copy of it.
    EXPECT_EQ(LookupResourceByType(record.fakeId, XieClientResourceType), &record);

    FreeClientResources(client);
    EXPECT_EQ(XieClientTable[client->index].fakeId, 0u);
    EXPECT_EQ(XieClientTable[client->index].requestTable, nullptr);
}

TEST_F(XieClientRecords, QueryImageExtensionKeepsTheVersionAskedFor)
{
    ASSERT_EQ(Run(client, QueryImageExtension(1)), Success);
    EXPECT_EQ(XieClientTable[client->index].version, 1);
    const Bytes& out = Output(client);
    ASSERT_EQ(out.size(), 48u);
    // The reply's minor version is 0 although the record keeps the 1 that was asked for; the two
    // must not be confused.
    EXPECT_EQ(GetCard16(out.data(), 10), 0) << "answered as 5.0";
    // A second query finds the record.
    ASSERT_EQ(Run(client, QueryImageExtension(7)), Success);
    // The 7 of the second query must not replace the version kept by the first.
    EXPECT_EQ(XieClientTable[client->index].version, 1);
}

TEST_F(XieClientRecords, ARecordThatCannotBeMadeIsBadAllocAndLeavesNothing)
{
    bool recordFailed = false;
    // Each round makes a later allocation fail, until a round ends without reaching the failing
    // one.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        FailNthAllocation(nth);
        const int result = Run(client, CreateROI(client->idBase | 5));
        // A failure no longer pending has been used up by the request. This must be read before
        // the next call disarms the counter.
        const bool failed = !AllocationFailurePending();
        FailNthAllocation(0);
        if (!failed)
            break;
        EXPECT_EQ(result, BadAlloc);
        if (XieClientTable[client->index].fakeId == 0) {
            recordFailed = true;  // the ROI was never tried
            continue;
        }
        // The record stood; the ROI's own allocation failed.
        EXPECT_EQ(client->errorValue, client->idBase | 5);
        // Clears the id so that the next round can try the same one.
        DeleteResource(client->idBase | 5, ResourceTypeNone);
    }
    EXPECT_TRUE(recordFailed);
    FailNthAllocation(1);
    // The other client is used because it has no record yet, whatever the loop did for the first.
    // Its request needs the length and the major version byte-swapped; the minor version is 0 and
    // reads the same either way.
    const int query = Run(swappedClient, [&] {
        Bytes bytes = QueryImageExtension(0);
        std::swap(bytes[2], bytes[3]);
        std::swap(bytes[4], bytes[5]);
        return bytes;
    }());
    const bool failed = !AllocationFailurePending();
    FailNthAllocation(0);
    EXPECT_TRUE(failed);
    if (failed) {
        EXPECT_EQ(query, BadAlloc);
        // The request failed before any answer was written, so the client has neither a record nor
        // a reply.
        EXPECT_EQ(XieClientTable[swappedClient->index].fakeId, 0u);
        EXPECT_TRUE(Output(swappedClient).empty());
    }
}

}  // namespace
}  // namespace xietest
