// The replies of QueryColorList and QueryPhotomap for records a photoflo has filled, as clients
// of both byte orders read them, and the reference counts that keep a record alive in use.

#include <gtest/gtest.h>

#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/resources.h"

namespace xietest {
namespace {

// Each test sends eight-byte requests through the in-process server, then compares the records in
// memory with the bytes left in the client's output. The query tests create a record by request,
// fill its fields directly, and query it once for a native and once for a swapped client.
// IdRequest encodes in the client's byte order and Read32 undoes that order, so the expected
// values are the same for both. The last test raises a LUT's reference count by hand and watches
// the allocation counter to see when the record really goes.
class XieResourceReplies : public XieInProcess {
protected:
    // A request of two units naming an id, in the client's order.
    Bytes IdRequest(const ClientRecord* who, std::uint8_t minor, std::uint32_t id) const
    {
        Bytes bytes(8, 0);
        bytes[0] = major;
        bytes[1] = minor;
        PutCard16(bytes.data(), 2, 2);
        PutCard32(bytes.data(), 4, id);
        // The first two bytes are single-byte fields, so only the length at 2 and the id at 4
        // change with the byte order.
        if (who->swapped) {
            SwapCard16At(bytes.data() + 2);
            SwapCard32At(bytes.data() + 4);
        }
        return bytes;
    }

    std::uint32_t Read32(const ClientRecord* who, const Bytes& bytes, int offset) const
    {
        const std::uint32_t value = GetCard32(bytes.data(), offset);
        return who->swapped ? __builtin_bswap32(value) : value;
    }
};

TEST_F(XieResourceReplies, AFilledColorListListsItsCells)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        const std::uint32_t id = who->idBase | 1;
        ASSERT_EQ(Run(who, IdRequest(who, 3, id)), 0);
        XieColorList* list = XieLookupColorList(id);
        ASSERT_NE(list, nullptr);
        // Cells without a colormap record: the list keeps them until it is purged.
        list->cellCount = 3;
        // Twelve bytes hold three 32-bit cells. Request 5 below has to empty the list, so the test
        // frees nothing itself.
        list->cells = static_cast<std::uint32_t*>(XieAllocate(12));
        list->cells[0] = 7;
        list->cells[1] = 0x01020304;
        list->cells[2] = 9;
        ovx::test::ClearClientOutput();
        ASSERT_EQ(Run(who, IdRequest(who, 6, id)), 0);
        const Bytes& out = Output(who);
        // 32 bytes of fixed reply plus 3 cells of 4 bytes make 44; the length at offset 4 counts
        // only the extra data, in 4-byte units, hence 3.
        ASSERT_EQ(out.size(), 44u);
        EXPECT_EQ(Read32(who, out, 4), 3u);
        EXPECT_EQ(Read32(who, out, 32), 7u);
        EXPECT_EQ(Read32(who, out, 36), 0x01020304u);
        // The reply must be swapped in a copy: swapping the cells in place would leave 0x04030201
        // here after the swapped client's query.
        EXPECT_EQ(list->cells[1], 0x01020304u) << "the list's own cells stay as they were";
        ASSERT_EQ(Run(who, IdRequest(who, 5, id)), 0);
        EXPECT_EQ(list->cellCount, 0u);
        EXPECT_EQ(list->cells, nullptr);
    }
}

TEST_F(XieResourceReplies, AFilledPhotomapTellsItsBands)
{
    // Three bands by plane, or interleaved in one.
    for (const int bandCount : {3, 1})
        for (ClientRecord* who : {client, swappedClient}) {
            SCOPED_TRACE(who->swapped ? "swapped" : "native");
            SCOPED_TRACE(bandCount);
            // The photomap of the three-band round still exists in the second round, so each round
            // needs an id of its own.
            const std::uint32_t id = who->idBase | (bandCount == 3 ? 2 : 4);
            ASSERT_EQ(Run(who, IdRequest(who, 9, id)), 0);
            auto* photomap = static_cast<XiePhotomap*>(LookupResourceByType(id, XiePhotomapResourceType));
            ASSERT_NE(photomap, nullptr);
            photomap->bandCount = static_cast<std::uint8_t>(bandCount);
            photomap->dataType = XieTripleBandData;
            photomap->dataClass = 1;
            photomap->decodeTechnique = 0x0102;
            // All three formats are filled even when bandCount is 1, because the reply is expected
            // to carry three of each value for interleaved data too.
            for (int band = 0; band < 3; ++band) {
                photomap->formats[band].width = 100u + band;
                photomap->formats[band].height = 200u + band;
                photomap->formats[band].levels = 256u << band;
            }
            ovx::test::ClearClientOutput();
            ASSERT_EQ(Run(who, IdRequest(who, 11, id)), 0);
            const Bytes& out = Output(who);
            // 12 bytes come before the band data, then three arrays of three 32-bit values: 12 +
            // 36 = 48.
            ASSERT_EQ(out.size(), 48u);
            EXPECT_EQ(out[1], 1);
            EXPECT_EQ(out[8], XieTripleBandData);
            EXPECT_EQ(out[9], 1);
            // The technique 0x0102 has two different bytes, so its high byte 1 shows the order: at
            // offset 11 for the little-endian client, at 10 for the swapped one.
            EXPECT_EQ(out[who->swapped ? 10 : 11], 1);
            for (int band = 0; band < 3; ++band) {
                EXPECT_EQ(Read32(who, out, 12 + 4 * band), 100u + band);
                EXPECT_EQ(Read32(who, out, 24 + 4 * band), 200u + band);
                EXPECT_EQ(Read32(who, out, 36 + 4 * band), 256u << band);
            }
        }
}

TEST_F(XieResourceReplies, ARecordDestroyedInUseLivesUntilItsLastReference)
{
    const std::uint32_t id = client->idBase | 3;
    ASSERT_EQ(Run(client, IdRequest(client, 7, id)), 0);
    auto* lut = static_cast<XieLUT*>(LookupResourceByType(id, XieLUTResourceType));
    ASSERT_NE(lut, nullptr);
    // 65535 importing elements and the table: more than 16 bits could count.
    lut->referenceCount += 65535;
    // The count is now 65536, which a 16-bit field would hold as 0. Destroying the resource drops
    // the table's reference and leaves 65535.
    const std::int32_t before = XieAllocationCount;
    ASSERT_EQ(Run(client, IdRequest(client, 8, id)), 0);
    EXPECT_EQ(LookupResourceByType(id, XieLUTResourceType), nullptr);
    EXPECT_EQ(lut->referenceCount, 65535u);
    // 65534 of the 65535 remaining references go here, so the record must survive the loop; the
    // single call after it frees the one allocation.
    for (int i = 0; i < 65534; ++i)
        XieDeleteLUT(lut, id);
    EXPECT_EQ(XieAllocationCount, before) << "still held";
    XieDeleteLUT(lut, id);
    EXPECT_EQ(XieAllocationCount, before - 1);
}

}  // namespace
}  // namespace xietest
