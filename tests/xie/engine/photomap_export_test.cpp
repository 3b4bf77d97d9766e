// Photomaps filled by ExportPhotomap through the real runtimes, in both byte orders: data in
// the encoding it is asked for is stored as it arrived, copied from one photomap to another
// the same way, and a photoflo that does not end well leaves the photomap as it was.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/os/wait.h"
#include "server/resource.h"
#include "tests/support/xie_wire.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/resources.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

// Lends its byte order to the request and element builders. The bytes built with it do not travel
// through it; Run hands them to the server on behalf of one of the fixture's clients.
struct Ordered : ovx::test::RawClient {
    explicit Ordered(char order) { SetByteOrder(order); }
};

// Five pixels of 8 bits a line, lines padded to 4 bytes, three lines.
const Bytes Decode{2, 2, 8, 0, 4, 0, 0, 0};
// Has to describe the same layout as Decode, or the data would no longer pass through unchanged.
// The scanline pad of 4 is the last byte here and sits at index 4 in Decode.
const Bytes Encode{2, 2, 8, 4};
// Five pixel bytes padded to a multiple of 4 make 8 bytes a line, so the whole image is 3 * 8 = 24
// bytes.
constexpr std::uint32_t Width = 5, Height = 3, LineBytes = 8;

class XiePhotomapExport : public XieInProcess, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        XieInProcess::SetUp();
        // The baselines are taken before the photomaps exist, so TearDown can demand that
        // everything the test created is gone again.
        allocations = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
        // 'B' is most significant byte first and 'l' least. The choice follows the record the
        // server keeps of the client, because requests built in the other order would be misread.
        raw = std::make_unique<Ordered>(Who()->swapped ? 'B' : 'l');
        for (std::uint32_t n : {First, Second})
            ASSERT_EQ(Xie("CreatePhotomap", {{"id", Id(n)}}), 0);
        // The value depends on the position: 11, 48, 85 and so on, cut to 8 bits. No two of the 24
        // bytes are equal and none is zero, so padding that was cleared or lines that were
        // reordered would show in the comparison.
        for (std::uint32_t i = 0; i < Height * LineBytes; ++i)
            image.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }

    void TearDown() override
    {
        // Photomaps own strips, so the resources must go before the counters are compared.
        DeleteAllResources();
        EXPECT_EQ(XieAllocationCount, allocations);
        EXPECT_EQ(XieStripCount, strips);
        EXPECT_EQ(XieStripBytes, stripBytes);
        raw.reset();
        XieInProcess::TearDown();
    }

    static constexpr std::uint32_t First = 1, Second = 2;

    ClientRecord* Who() const { return GetParam() ? swappedClient : client; }
    std::uint32_t Id(std::uint32_t n) const { return Who()->idBase | n; }

    // The request, and the turns a running photoflo takes until it waits or ends.
    int Xie(const std::string& name, const xie::Fields& fields, const Bytes& tail = {})
    {
        // The status is that of the request alone. What the photoflo does later is seen in the
        // client's output, and the bound on the turns ends the loop even if the queue never
        // empties.
        const int status = Run(Who(), xie::Request(*raw, major, name, fields, tail));
        for (int turn = 0; turn < 1000000 && !WorkQueueEmpty(); ++turn)
            RunWorkQueue();
        return status;
    }

    // An immediate photoflo of the elements; the answers it gave.
    Bytes Immediate(std::uint32_t flo, const std::vector<Bytes>& elements)
    {
        Bytes list;
        for (const Bytes& element : elements)
            list.insert(list.end(), element.begin(), element.end());
        // Cleared first, so the bytes returned are answers to this photoflo and not to an earlier
        // request.
        Output(Who()).clear();
        EXPECT_EQ(Xie("ExecuteImmediate",
                      {{"photospace", Id(Space)},
                       {"floId", flo},
                       {"numElements", static_cast<std::uint32_t>(elements.size())}},
                      list),
                  0);
        return Output(Who());
    }

    Bytes ClientImport() const
    {
        return xie::Element(*raw, "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", Width},
                             {"height0", Height},
                             {"levels0", 256},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            Decode);
    }
    // The source is tag 1, so the import must come first in the list. Parameter lengths count
    // units of 4 bytes: 1 for Encode, 2 for Decode.
    Bytes ToPhotomap(std::uint32_t n) const
    {
        return xie::Element(*raw, "ExportPhotomap",
                            {{"src", 1}, {"photomap", Id(n)}, {"technique", 2}, {"lengthParams", 1}}, Encode);
    }

    // The data goes to element 1, the client import. Without `final` the photoflo keeps waiting
    // for more.
    void Put(std::uint32_t flo, const Bytes& data, bool final)
    {
        EXPECT_EQ(Xie("PutClientData",
                      {{"nameSpace", Id(Space)},
                       {"floId", flo},
                       {"element", 1},
                       {"final", final ? 1u : 0u},
                       {"byteCount", static_cast<std::uint32_t>(data.size())}},
                      data),
                  0);
    }

    XiePhotomap* Photomap(std::uint32_t n) const
    {
        return static_cast<XiePhotomap*>(LookupResourceByType(Id(n), XiePhotomapResourceType));
    }

    // The bytes the photomap's band 0 holds, strip after strip.
    static Bytes Held(const XiePhotomap* photomap)
    {
        // Joining the strips keeps the comparison independent of how the data was cut up.
        Bytes bytes;
        for (const XieStrip* strip = photomap->strips[0].first; strip != nullptr; strip = strip->next)
            bytes.insert(bytes.end(), strip->data, strip->data + strip->count);
        return bytes;
    }

    void Fill()
    {
        ASSERT_EQ(Xie("CreatePhotospace", {{"id", Id(Space)}}), 0);
        // No answer means no error. The photoflo has no data yet and stays active until Put sends
        // the final bytes.
        EXPECT_TRUE(Immediate(1, {ClientImport(), ToPhotomap(First)}).empty());
        Put(1, image, true);
    }

    static constexpr std::uint32_t Space = 3;
    std::unique_ptr<Ordered> raw;
    Bytes image;
    std::int32_t allocations = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};

TEST_P(XiePhotomapExport, DataInTheAskedEncodingIsStoredAsItArrived)
{
    Fill();
    const XiePhotomap* first = Photomap(First);
    ASSERT_EQ(first->bandCount, 1);
    EXPECT_EQ(first->dataType, XieSingleBandData);
    EXPECT_EQ(first->decodeTechnique, 2);
    EXPECT_EQ(first->formats[0].width, Width);
    EXPECT_EQ(first->formats[0].levels, 256u);
    EXPECT_EQ(Held(first), image) << "padding bytes and all";
    // The running export held a second reference, which its end has given back.
    EXPECT_EQ(first->referenceCount, 1u);

    // One photomap into another in the same encoding: nothing decoded, nothing changed.
    EXPECT_TRUE(
        Immediate(2, {xie::Element(*raw, "ImportPhotomap", {{"photomap", Id(First)}}), ToPhotomap(Second)}).empty());
    // This photoflo needed no Put: its source was already stored, so it ran to its end inside
    // Immediate.
    const XiePhotomap* second = Photomap(Second);
    ASSERT_EQ(second->bandCount, 1);
    EXPECT_EQ(Held(second), image);
    EXPECT_EQ(Held(first), image);
    EXPECT_EQ(first->referenceCount, 1u);
    EXPECT_EQ(second->referenceCount, 1u);
}

TEST_P(XiePhotomapExport, AnAbortedPhotofloLeavesThePhotomapAsItWas)
{
    Fill();
    // The strip's address is kept as well as its bytes, so replacing the strip by an equal copy
    // would also be noticed.
    const XieStrip* kept = Photomap(First)->strips[0].first;
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(Immediate(4, {ClientImport(), ToPhotomap(First)}).empty());
    // One line of three, not marked final, so the photoflo is still running with data in it when
    // Abort arrives.
    Put(4, Bytes(LineBytes, 0xEE), false);
    EXPECT_EQ(Xie("Abort", {{"nameSpace", Id(Space)}, {"floId", 4}}), 0);
    const XiePhotomap* first = Photomap(First);
    EXPECT_EQ(first->strips[0].first, kept);
    EXPECT_EQ(Held(first), image);
    EXPECT_EQ(first->referenceCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, XiePhotomapExport, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

}  // namespace
}  // namespace xietest
