// Imports on the wire in both byte orders, read back through the client exports: three bands
// by pixel unpacked and packed again, ROI rectangles banded and returned in the client's order,
// a pixmap of the root's depth read as the pixel values PutImage wrote, an announced count of
// 2^31 rectangles answered by FloValue with the server serving on, and photomaps read back in
// other layouts than they were stored in.

#include <gtest/gtest.h>

#include <random>

#include "tests/support/core_protocol.h"
#include "tests/xie/codecs/support/uncompressed_model.h"
#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;
using ovx::test::CoreRequest;
using uncompressedtest::Stream;
using uncompressedtest::Values;

// Runs import and export photoflos over a real connection and compares what comes back with bytes
// encoded by the test's own model of uncompressed streams, or with literal values. A flo is
// started with Execute, fed through Put under the import's element number, checked with FloCode
// and drained with GetAll under the export's number. Resources such as photomaps, LUTs and ROIs
// are filled by one flo and read by a later one, so the order of the flos matters. The fixture
// holds one connection and one photospace, which all flos of a test share; callers choose the flo
// numbers.
class XieImportsOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        XieOnTheWire::SetUp();
        xie = Connect();
    }

    RawClient& Raw() { return xie->Raw(); }

    // An immediate photoflo of the elements in the fixture's photospace; the answers.
    std::vector<Bytes> Execute(std::uint32_t flo, const std::vector<Bytes>& elements)
    {
        // The photospace is created with the first flo and kept for later ones, since creating the
        // same id again would be an error. The flag is set even if the creation failed, so that
        // failure is reported once.
        if (!spaceMade) {
            EXPECT_TRUE(xie->Run(xie->Request("CreatePhotospace", {{"id", Space()}})).empty());
            spaceMade = true;
        }
        // The encoded elements are simply joined. An element's position in this list, counted from
        // 1, is the number by which other elements' src fields and the Put and GetAll calls refer
        // to it.
        Bytes all;
        for (const Bytes& e : elements)
            all.insert(all.end(), e.begin(), e.end());
        return xie->Run(
            xie->Request("ExecuteImmediate",
                         {{"photospace", Space()}, {"floId", flo}, {"numElements", std::uint32_t(elements.size())}},
                         all));
    }

    // Sends the data in one request, marked final by default, so the import learns that nothing
    // more will follow. The answers are returned rather than checked because one test expects an
    // error here.
    std::vector<Bytes> Put(std::uint32_t flo, std::uint16_t tag, const Bytes& data, bool final = true)
    {
        return xie->Run(xie->Request("PutClientData",
                                     {{"nameSpace", Space()},
                                      {"floId", flo},
                                      {"element", tag},
                                      {"final", final ? 1u : 0u},
                                      {"byteCount", std::uint32_t(data.size())}},
                                     data));
    }

    // Everything the export holds on band 0, read until it says it is done.
    Bytes GetAll(std::uint32_t flo, std::uint16_t tag)
    {
        Bytes data;
        // Each turn asks for up to 1 MiB. The limit of 1000 turns ends the test with a failure if
        // the export keeps announcing more data, instead of hanging.
        for (int turn = 0; turn < 1000; ++turn) {
            const std::vector<Bytes> answers = xie->Run(
                xie->Request("GetClientData",
                             {{"nameSpace", Space()}, {"floId", flo}, {"element", tag}, {"maxBytes", 1u << 20}}));
            // The answers may hold events as well, since the exports ask to notify; a first byte
            // of 1 marks a reply. Without one there is nothing to read a length from, so the data
            // gathered so far is returned with a failure.
            const Bytes* reply = nullptr;
            for (const Bytes& a : answers)
                if (a[0] == 1)
                    reply = &a;
            if (reply == nullptr) {
                ADD_FAILURE() << "no GetClientData reply";
                return data;
            }
            // The byte count is read in the client's byte order, and the data starts right after
            // the 32-byte reply header. Using the count leaves out whatever padding follows the
            // data.
            const std::uint32_t count = Raw().Get32(*reply, 8);
            data.insert(data.end(), reply->begin() + 32, reply->begin() + 32 + count);
            // State 2 means that more data may follow, so the loop asks again; any other state
            // ends the read.
            if ((*reply)[1] != 2)
                return data;
        }
        ADD_FAILURE() << "the export never said it was done";
        return data;
    }

    std::uint32_t Space() const { return xie->IdBase() | 0x77; }

    // The Flo error code among the answers, 0 for none.
    int FloCode(const std::vector<Bytes>& answers, std::uint32_t* value = nullptr)
    {
        for (const Bytes& a : answers) {
            // An X error has 0 in its first byte and its code in the second; the Flo error lies 6
            // above the extension's error base. Other errors are passed over, so a result of 0
            // says only that no Flo error is among the answers.
            if (a[0] == 0 && a[1] == xie->ErrorBase() + 6) {
                const xie::ErrorFields fields = xie::ParseError(Raw(), a);
                // Written only when a Flo error is found, so a caller that checks the value has to
                // initialise it first.
                if (value != nullptr)
                    *value = fields.value;
                return fields.floCode;
            }
        }
        return 0;
    }

    // Shares its name with the namespace xie. Both work side by side because the name before :: is
    // looked up among namespaces and types only, so xie::Element still finds the namespace while
    // xie->Run uses this member.
    std::unique_ptr<XieConnection> xie;
    bool spaceMade = false;
};

TEST_P(XieImportsOnTheWire, ThreeBandsByPixelUnpackAndPackAgain)
{
    struct Case {
        // The depths are listed in the order of the fields in the stream, not in band order; the
        // levels computed below translate between the two.
        std::uint32_t depths[3];
        std::uint8_t inStride, inFill, inPixel, bandOrder;
        std::uint8_t outStride, outFill, outPixel;
    };
    const Case cases[] = {
        {{8, 8, 8}, 24, 2, 2, 1, 32, 2, 2},
        {{8, 8, 8}, 32, 1, 1, 2, 24, 2, 1},
        {{4, 4, 4}, 16, 2, 2, 1, 12, 1, 1},
        {{5, 6, 5}, 16, 1, 2, 1, 17, 2, 2},
    };
    std::mt19937 random(4);
    const std::uint32_t width = 13, height = 5;
    std::uint32_t flo = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in stride " << int(c.inStride) << " out stride " << int(c.outStride));
        Stream in;
        in.fields = 3;
        std::memcpy(in.depths, c.depths, sizeof in.depths);
        in.stride = c.inStride;
        in.fill = c.inFill;
        in.pixel = c.inPixel;
        in.scanlinePad = 1;
        in.width = width;
        in.height = height;
        // The output keeps the input's depths, size and scanline pad. Only the stride and the two
        // orders change, so a difference in the result comes from unpacking or packing the pixels.
        Stream out = in;
        out.stride = c.outStride;
        out.fill = c.outFill;
        out.pixel = c.outPixel;
        out.import = false;
        Values values(3);
        for (int k = 0; k < 3; ++k)
            for (std::uint32_t i = 0; i < width * height; ++i)
                values[k].push_back(static_cast<std::uint32_t>(random()) & ((1u << c.depths[k]) - 1));
        // Band order 2 gives the data's first field to the last band, and the export takes
        // the bands back in the same order.
        std::uint32_t levels[3];
        // For depths 5, 6, 5 in band order 1 the levels are 32, 64, 32. In order 2 field k belongs
        // to band 2 - k, so its level count goes there. The values need no such swap, because the
        // export undoes the import's reversal.
        for (int k = 0; k < 3; ++k)
            levels[c.bandOrder == 1 ? k : 2 - k] = 1u << c.depths[k];
        const Bytes import =
            xie::Element(Raw(), "ImportClientPhoto",
                         {{"class", 2},
                          {"width0", width},
                          {"width1", width},
                          {"width2", width},
                          {"height0", height},
                          {"height1", height},
                          {"height2", height},
                          {"levels0", levels[0]},
                          {"levels1", levels[1]},
                          {"levels2", levels[2]},
                          {"technique", 3},
                          {"lengthParams", 4}},
                         Bytes{0, 0, 0, c.inFill, c.inStride, 0, 0, c.inPixel, 1, 1, 1, c.bandOrder, 1, 0, 0, 0});
        // The parameter block is laid out differently from the import's: the stride is at byte 0
        // instead of 4 and the fill order at byte 7 instead of 3. It takes 12 bytes, hence 3 words
        // rather than 4.
        const Bytes exportElement =
            xie::Element(Raw(), "ExportClientPhoto",
                         {{"src", 1}, {"notify", 1}, {"technique", 3}, {"lengthParams", 3}},
                         Bytes{c.outStride, 0, 0, c.outPixel, 1, 1, 1, c.outFill, c.bandOrder, 1, 0, 0});
        const std::vector<Bytes> started = Execute(flo, {import, exportElement});
        ASSERT_EQ(FloCode(started), 0);
        ASSERT_EQ(FloCode(Put(flo, 1, uncompressedtest::Encode(in, values))), 0);
        EXPECT_EQ(GetAll(flo, 2), uncompressedtest::Encode(out, values));
        ++flo;
    }
}

TEST_P(XieImportsOnTheWire, RoiRectanglesComeBackBandedInTheClientsOrder)
{
    // Side by side with a gap: the same two; overlapping: three rows, the middle one merged.
    const std::vector<std::vector<std::int32_t>> sent{{0, 0, 4, 2, 10, 0, 3, 2}, {0, 0, 4, 4, 2, 2, 4, 4}};
    // The numbers are x, y, width, height. Boxes (0,0,4,4) and (2,2,4,4) share rows 2 and 3, where
    // they join into columns 0 to 5. That leaves a band of width 4 at row 0, one of width 6 at row
    // 2 and one of width 4 at row 4, each two rows high.
    const std::vector<std::vector<std::int32_t>> banded{{0, 0, 4, 2, 10, 0, 3, 2},
                                                        {0, 0, 4, 2, 0, 2, 6, 2, 2, 4, 4, 2}};
    for (std::size_t n = 0; n < sent.size(); ++n) {
        const auto flo = static_cast<std::uint32_t>(n + 1);
        const std::uint32_t count = static_cast<std::uint32_t>(sent[n].size() / 4);
        const std::vector<Bytes> started =
            Execute(flo, {xie::Element(Raw(), "ImportClientROI", {{"rectangles", count}}),
                          xie::Element(Raw(), "ExportClientROI", {{"src", 1}, {"notify", 1}})});
        ASSERT_EQ(FloCode(started), 0);
        std::vector<std::uint32_t> words(sent[n].begin(), sent[n].end());
        ASSERT_EQ(FloCode(Put(flo, 1, xie::Words(Raw(), words))), 0);
        const Bytes got = GetAll(flo, 2);
        // The size is asserted before the words are read, because the loop takes its bounds from
        // the expected list and would otherwise read past a short answer.
        ASSERT_EQ(got.size(), banded[n].size() * 4) << n;
        for (std::size_t k = 0; k < banded[n].size(); ++k)
            EXPECT_EQ(static_cast<std::int32_t>(Raw().Get32(got, 4 * k)), banded[n][k]) << n << " word " << k;
    }
}

TEST_P(XieImportsOnTheWire, APixmapReadsAsThePixelValuesPutImageWrote)
{
    const std::uint8_t depth = xie->RootDepth();
    // The check further down compares whole pixel values, so it runs only for the depths this test
    // has a layout for.
    if (depth != 8 && depth != 16 && depth != 24)
        GTEST_SKIP() << "no canonical class for the root's depth";
    // Pixels of depth 24 travel in 32 bits; the other two depths fill their 8 or 16 bits exactly.
    const int bitsPerPixel = depth == 24 ? 32 : depth;
    const std::uint32_t pixmap = xie->IdBase() | 0x40, gc = xie->IdBase() | 0x41;
    const int width = 7, height = 3;
    ASSERT_TRUE(
        xie
            ->Run(CoreRequest(
                Raw(), "CreatePixmap",
                {{"depth", depth}, {"pid", pixmap}, {"drawable", xie->Root()}, {"width", width}, {"height", height}}))
            .empty());
    // The GC is created on the pixmap so that it has the same depth; PutImage with a GC of another
    // depth would end in a Match error.
    ASSERT_TRUE(xie->Run(CoreRequest(Raw(), "CreateGC", {{"cid", gc}, {"drawable", pixmap}})).empty());
    // ZPixmap rows in the server's image byte order, most significant byte first.
    std::vector<std::uint32_t> values;
    // Each entry holds one byte of the image, not a 32-bit word, which is why the values stored
    // below are cut to 8 bits.
    std::vector<std::uint32_t> image;
    // Rows are padded to 32 bits: seven 8-bit pixels take 56 bits and are rounded up to 8 bytes,
    // seven 16-bit pixels take 14 bytes and are rounded up to 16. The padding stays zero.
    const int rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    image.resize(static_cast<std::size_t>(rowBytes * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Multiplying by an odd number and keeping the low bits gives different results for
            // different indexes, so the 21 pixels are all distinct and a swapped pixel or row
            // shows up. Index 1 gives 0xB1 at depth 8 and 0x79B1 at depth 16.
            const std::uint32_t value = (static_cast<std::uint32_t>(y * width + x) * 0x9E3779B1u) &
                                        ((depth == 24 ? 0x1000000u : 1u << depth) - 1);
            values.push_back(value);
            const int size = bitsPerPixel / 8;
            // The highest byte is written first: 0x79B1 becomes 79 B1. At depth 24 the value
            // 0x3779B1 becomes 00 37 79 B1, the first byte being the pixel's unused one.
            for (int k = 0; k < size; ++k)
                image[static_cast<std::size_t>(y * rowBytes + x * size + k)] = (value >> (8 * (size - 1 - k))) & 0xFF;
        }
    }
    ASSERT_TRUE(xie->Run(CoreRequest(Raw(), "PutImage",
                                     {{"format", 2},
                                      {"drawable", pixmap},
                                      {"gc", gc},
                                      {"width", width},
                                      {"height", height},
                                      {"depth", depth}},
                                     image))
                    .empty());
    // Exported as whole little-endian fields of the pixel's size.
    const auto stride = static_cast<std::uint8_t>(bitsPerPixel);
    const std::vector<Bytes> started = Execute(
        1, {xie::Element(Raw(), "ImportDrawable",
                         {{"drawable", pixmap}, {"width", std::uint32_t(width)}, {"height", std::uint32_t(height)}}),
            xie::Element(Raw(), "ExportClientPhoto",
                         {{"src", 1}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}}, Bytes{2, 2, stride, 1})});
    ASSERT_EQ(FloCode(started), 0);
    const Bytes got = GetAll(1, 2);
    const std::size_t size = bitsPerPixel / 8;
    // The exported rows are expected without the padding PutImage needed: 21 pixels of 1, 2 or 4
    // bytes and nothing between the rows.
    ASSERT_EQ(got.size(), values.size() * size);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t value = 0;
        // At depth 24 the fourth byte is included too, so the comparison also requires the unused
        // byte of each exported pixel to be zero.
        for (std::size_t k = 0; k < size; ++k)
            value |= std::uint32_t{got[i * size + k]} << (8 * k);
        EXPECT_EQ(value, values[i]) << "pixel " << i;
    }
}

TEST_P(XieImportsOnTheWire, AnAnnouncedCountOfTwoToTheThirtyFirstEndsInFloValue)
{
    // At 16 bytes a rectangle this count stands for 32 GiB. The flo is still expected to start
    // without an error; the refusal comes once the client's data ends.
    const std::vector<Bytes> started =
        Execute(1, {xie::Element(Raw(), "ImportClientROI", {{"rectangles", 0x80000000u}}),
                    xie::Element(Raw(), "ExportClientROI", {{"src", 1}, {"notify", 1}})});
    ASSERT_EQ(FloCode(started), 0);
    std::uint32_t value = 0;
    // An empty final Put ends the data without a single rectangle. The error must carry the
    // announced count as its offending value.
    EXPECT_EQ(FloCode(Put(1, 1, {}), &value), 18);
    EXPECT_EQ(value, 0x80000000u);
    // The server serves on.
    EXPECT_EQ(xie->One(xie->Request("QueryImageExtension", {{"majorVersion", 5}}))[0], 1);
}

// A single band of `depth` bits in a layout of its own, as ImportClientPhoto's and
// ExportClientPhoto's parameters give it.
struct Layout {
    // The order follows the export's parameter bytes, so a Layout can be written there field by
    // field. The import has an extra zero byte between stride and pad.
    std::uint8_t fill, pixel, stride, pad;
};

// Describes one layout for the model encoder. The tests use it with import set to make the bytes
// they send and without it to make the bytes they expect.
Stream SingleStream(std::uint32_t depth, const Layout& layout, std::uint32_t width, std::uint32_t height, bool import)
{
    Stream s;
    s.depths[0] = depth;
    s.fill = layout.fill;
    s.pixel = layout.pixel;
    s.stride = layout.stride;
    s.scanlinePad = layout.pad;
    s.width = width;
    s.height = height;
    s.import = import;
    return s;
}

TEST_P(XieImportsOnTheWire, PhotomapsStoredEncodedOrAsPixelsReadBackInAnyLayout)
{
    struct Case {
        std::uint32_t depth;
        std::uint16_t storeTechnique;  // 1: the server's choice, 2: UNCOMPRESSED-SINGLE as `stored`
        Layout sent, stored, read;
    };
    // Where the server chooses the storage, the stored layout is left at zeros and is not sent.
    // The 5-bit case uses a different stride at each stage: 6 bits sent, 7 stored, 8 read.
    const Case cases[] = {
        {8, 2, {2, 2, 8, 1}, {1, 1, 12, 2}, {2, 2, 8, 4}}, {5, 2, {2, 1, 6, 0}, {1, 2, 7, 1}, {2, 2, 8, 1}},
        {1, 2, {2, 2, 1, 1}, {1, 2, 1, 0}, {2, 2, 1, 4}},  {12, 2, {2, 2, 16, 1}, {2, 2, 16, 1}, {1, 2, 16, 2}},
        {8, 1, {1, 1, 8, 1}, {0, 0, 0, 0}, {2, 1, 16, 1}}, {1, 1, {2, 2, 1, 4}, {0, 0, 0, 0}, {2, 2, 1, 1}},
    };
    std::mt19937 random(8);
    // With 21 pixels a line often ends inside a byte: 21 bits at stride 1, 126 at stride 6, 147 at
    // stride 7. This brings the handling of line ends into the comparison.
    const std::uint32_t width = 21, height = 6;
    const std::uint32_t photomap = xie->IdBase() | 0x30;
    std::uint32_t flo = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " stored by technique " << c.storeTechnique);
        ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
        Values values(1);
        for (std::uint32_t i = 0; i < width * height; ++i)
            values[0].push_back(static_cast<std::uint32_t>(random()) & ((1u << c.depth) - 1));
        const Bytes import = xie::Element(Raw(), "ImportClientPhoto",
                                          {{"class", 1},
                                           {"width0", width},
                                           {"height0", height},
                                           {"levels0", 1u << c.depth},
                                           {"technique", 2},
                                           {"lengthParams", 2}},
                                          Bytes{c.sent.fill, c.sent.pixel, c.sent.stride, 0, c.sent.pad, 0, 0, 0});
        const Bytes store =
            c.storeTechnique == 1
                ? xie::Element(Raw(), "ExportPhotomap", {{"src", 1}, {"photomap", photomap}, {"technique", 1}})
                : xie::Element(Raw(), "ExportPhotomap",
                               {{"src", 1}, {"photomap", photomap}, {"technique", 2}, {"lengthParams", 1}},
                               Bytes{c.stored.fill, c.stored.pixel, c.stored.stride, c.stored.pad});
        ASSERT_EQ(FloCode(Execute(flo, {import, store})), 0);
        ASSERT_EQ(FloCode(Put(flo, 1,
                              uncompressedtest::Encode(SingleStream(c.depth, c.sent, width, height, true), values))),
                  0);
        ++flo;
        // The second flo takes its pixels from the photomap, so it needs no Put. It must come
        // after the first flo has received its data, as that is what fills the photomap.
        const std::vector<Bytes> started =
            Execute(flo, {xie::Element(Raw(), "ImportPhotomap", {{"photomap", photomap}}),
                          xie::Element(Raw(), "ExportClientPhoto",
                                       {{"src", 1}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}},
                                       Bytes{c.read.fill, c.read.pixel, c.read.stride, c.read.pad})});
        ASSERT_EQ(FloCode(started), 0);
        EXPECT_EQ(GetAll(flo, 2),
                  uncompressedtest::Encode(SingleStream(c.depth, c.read, width, height, false), values));
        ++flo;
        // The next case creates a photomap under the same id, so this one has to be gone by then.
        ASSERT_TRUE(xie->Run(xie->Request("DestroyPhotomap", {{"id", photomap}})).empty());
    }
}

// Three bands stored in a photomap as one stream interleaved by pixel, read back by an
// ImportPhotomap into another layout: the import unpacks the stored stream with routines
// chosen from the photomap's own parameters (byte, pair or field fetches, or the general
// routine, a 1-bit field among them), across the stored strips, instead of passing it on.
TEST_P(XieImportsOnTheWire, ThreeBandPhotomapsStoredByPixelReadBackInAnotherLayout)
{
    // Hides the Layout declared above inside this test. Its fields are in another order, with the
    // stride first, so initialisers can't be moved from one to the other.
    struct Layout {
        std::uint8_t stride, fill, pixel, pad;
    };
    struct Case {
        const char* what;
        std::uint32_t depths[3];  // the fields in stream order
        std::uint8_t bandOrder;
        Layout stored, read;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"bytes in a padded pixel", {8, 8, 8}, 1, {32, 1, 1, 4}, {24, 2, 2, 1}, 13, 5},
        {"pairs in band order 2", {16, 16, 16}, 2, {48, 2, 1, 2}, {64, 1, 2, 1}, 13, 5},
        {"nibbles", {4, 4, 4}, 1, {16, 1, 2, 1}, {12, 2, 2, 1}, 13, 5},
        {"the general routine", {5, 6, 5}, 1, {17, 2, 2, 1}, {16, 1, 2, 1}, 301, 40},
        {"the general routine with a 1-bit field", {1, 4, 3}, 2, {9, 1, 1, 1}, {8, 2, 2, 1}, 77, 9},
        {"bytes over many strips", {8, 8, 8}, 2, {24, 2, 2, 1}, {32, 1, 1, 2}, 300, 120},
    };
    std::mt19937 random(85);
    const std::uint32_t photomap = xie->IdBase() | 0x41;
    std::uint32_t flo = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = [&](const Layout& layout, bool import) {
            Stream s;
            s.fields = 3;
            std::memcpy(s.depths, c.depths, sizeof s.depths);
            s.stride = layout.stride;
            s.fill = layout.fill;
            s.pixel = layout.pixel;
            s.scanlinePad = layout.pad;
            s.width = c.width;
            s.height = c.height;
            s.import = import;
            return s;
        };
        // Builds the 12 parameter bytes that the photomap export and the client export share, so
        // one function serves for storing and for reading back. The single pad is repeated for all
        // three bands.
        auto encode = [&](const Layout& layout) {
            return Bytes{layout.stride, 0,          0,          layout.pixel,
                         layout.pad,    layout.pad, layout.pad, layout.fill,
                         c.bandOrder,   1,          0,          0};
        };
        Values values(3);
        for (int k = 0; k < 3; ++k)
            for (std::uint32_t i = 0; i < c.width * c.height; ++i)
                values[k].push_back(static_cast<std::uint32_t>(random()) & ((1u << c.depths[k]) - 1));
        std::uint32_t levels[3];
        // The case with fields of 1, 4 and 3 bits in band order 2 gets levels 8, 16, 2: the first
        // field belongs to the last band.
        for (int k = 0; k < 3; ++k)
            levels[c.bandOrder == 1 ? k : 2 - k] = 1u << c.depths[k];
        ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
        // Sent in the layout it is read back in, stored in another one.
        const Bytes import = xie::Element(Raw(), "ImportClientPhoto",
                                          {{"class", 2},
                                           {"width0", c.width},
                                           {"width1", c.width},
                                           {"width2", c.width},
                                           {"height0", c.height},
                                           {"height1", c.height},
                                           {"height2", c.height},
                                           {"levels0", levels[0]},
                                           {"levels1", levels[1]},
                                           {"levels2", levels[2]},
                                           {"technique", 3},
                                           {"lengthParams", 4}},
                                          Bytes{0, 0, 0, c.read.fill, c.read.stride, 0, 0, c.read.pixel, c.read.pad,
                                                c.read.pad, c.read.pad, c.bandOrder, 1, 0, 0, 0});
        const Bytes store = xie::Element(Raw(), "ExportPhotomap",
                                         {{"src", 1}, {"photomap", photomap}, {"technique", 3}, {"lengthParams", 3}},
                                         encode(c.stored));
        ASSERT_EQ(FloCode(Execute(flo, {import, store})), 0);
        const Bytes sent = uncompressedtest::Encode(stream(c.read, true), values);
        ASSERT_EQ(FloCode(Put(flo, 1, sent)), 0);
        ++flo;
        // Asked between the two flos, because the final comparison would also pass if the server
        // had stored the bands in some other form. The reply shows that the interleaved stream
        // itself was kept, which is what the second flo is meant to unpack.
        const Bytes query = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
        ASSERT_GE(query.size(), 48u);
        EXPECT_EQ(query[1], 1) << "populated";
        EXPECT_EQ(Raw().Get16(query, 10), 3) << "stored as UNCOMPRESSED-TRIPLE";
        ASSERT_EQ(FloCode(
                      Execute(flo, {xie::Element(Raw(), "ImportPhotomap", {{"photomap", photomap}}),
                                    xie::Element(Raw(), "ExportClientPhoto",
                                                 {{"src", 1}, {"notify", 1}, {"technique", 3}, {"lengthParams", 3}},
                                                 encode(c.read))})),
                  0);
        EXPECT_EQ(GetAll(flo, 2), uncompressedtest::Encode(stream(c.read, false), values));
        ++flo;
        ASSERT_TRUE(xie->Run(xie->Request("DestroyPhotomap", {{"id", photomap}})).empty());
    }
}

TEST_P(XieImportsOnTheWire, LutAndRoiResourcesReadBackAsStored)
{
    const std::uint32_t lut = xie->IdBase() | 0x31, roi = xie->IdBase() | 0x32;
    ASSERT_TRUE(xie->Run(xie->Request("CreateLUT", {{"id", lut}})).empty());
    ASSERT_TRUE(xie->Run(xie->Request("CreateROI", {{"id", roi}})).empty());
    // Ten entries to match the announced length, each below the 16 levels, so one byte per entry
    // is enough.
    const Bytes table{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    ASSERT_EQ(FloCode(Execute(1, {xie::Element(Raw(), "ImportClientLUT",
                                               {{"class", 1}, {"bandOrder", 1}, {"length0", 10}, {"levels0", 16}}),
                                  xie::Element(Raw(), "ExportLUT", {{"src", 1}, {"lut", lut}})})),
              0);
    ASSERT_EQ(FloCode(Put(1, 1, table)), 0);
    ASSERT_EQ(FloCode(Execute(2, {xie::Element(Raw(), "ImportLUT", {{"lut", lut}}),
                                  xie::Element(Raw(), "ExportClientLUT",
                                               {{"src", 1}, {"notify", 1}, {"bandOrder", 1}, {"length0", 10}})})),
              0);
    EXPECT_EQ(GetAll(2, 2), table);

    // Two rectangles side by side with a gap are already in banded form, so they must return
    // exactly as sent. Overlapping ones would be split, and the comparison with the input would
    // not hold.
    const std::vector<std::uint32_t> rectangles{0, 0, 4, 2, 10, 0, 3, 2};
    ASSERT_EQ(FloCode(Execute(3, {xie::Element(Raw(), "ImportClientROI", {{"rectangles", 2}}),
                                  xie::Element(Raw(), "ExportROI", {{"src", 1}, {"roi", roi}})})),
              0);
    ASSERT_EQ(FloCode(Put(3, 1, xie::Words(Raw(), rectangles))), 0);
    ASSERT_EQ(FloCode(Execute(4, {xie::Element(Raw(), "ImportROI", {{"roi", roi}}),
                                  xie::Element(Raw(), "ExportClientROI", {{"src", 1}, {"notify", 1}})})),
              0);
    EXPECT_EQ(GetAll(4, 2), xie::Words(Raw(), rectangles));
}

// Without a name function the two runs are told apart by index: 0 is the least significant byte
// first, 1 the most significant.
INSTANTIATE_TEST_SUITE_P(ByteOrders, XieImportsOnTheWire, ::testing::Values('l', 'B'));

}  // namespace
