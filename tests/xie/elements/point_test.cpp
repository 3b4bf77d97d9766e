// Point against a model of the element: each pixel is the LUT entry it indexes, and an index
// past the LUT (a pixel above the band's levels) reads 0.

#include <gtest/gtest.h>

#include <random>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

namespace {

using bench::Bytes;
using bench::ElementBench;
using bench::Image;
using bench::Lut;

// Fills every band from a seeded generator, so a failing case repeats exactly. A `limit` of 0
// stores raw 32-bit draws, and a limit above `levels` yields pixels beyond the band's levels on
// purpose. Tests read the pixels back with Get instead of remembering the draws, so the model
// works from what the band really holds.
Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands, std::uint32_t limit,
             std::uint32_t seed)
{
    Image image = bench::MakeImage(width, height, levels, bands);
    std::mt19937 random(seed);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                image.Set(b, x, y, limit == 0 ? random() : random() % limit);
    return image;
}

// Entries are drawn below `levels`, or over the full 32 bits when it is 0. `order` matters only
// where three bands are combined into one index.
Lut RandomLut(std::uint32_t entries, std::uint32_t levels, std::uint32_t seed, std::uint8_t order = 1)
{
    Lut lut;
    lut.levels = levels;
    lut.order = order;
    std::mt19937 random(seed);
    for (std::uint32_t i = 0; i < entries; ++i)
        lut.entries.push_back(levels == 0 ? random() : random() % levels);
    return lut;
}

// Builds the 20-byte element without a domain: the fields at 8, 12 and 16, which the domain tests
// fill with the two offsets and the domain's source, are not written here. Bit b of `mask` selects
// band b.
std::vector<std::uint8_t> PointElement(std::uint16_t source, std::uint16_t lut, std::uint8_t mask)
{
    return Bytes(20).U16(0, 27).U16(4, source).U16(6, lut).U8(18, mask).Take();
}

// The entry at `index` of a table of `size` entries (a power of two) filled from the LUT.
std::uint32_t Entry(const Lut& lut, std::uint64_t index, std::uint64_t size)
{
    // The mask wraps an index only because `size` is a power of two. With 100000 entries and a
    // size of 131072, pixel 131073 wraps to entry 1, while pixel 120000 stays put, lies past the
    // entries and reads 0.
    const std::uint64_t masked = index & (size - 1);
    return masked < lut.entries.size() ? lut.entries[masked] : 0;
}

// Gives the table size the model uses for one band. Bit, byte and pair tables cover every value
// their class can store, so masking changes nothing for them and pixels past the entries read 0.
// Only the remaining class can wrap.
std::uint64_t RangeOf(const Image& source, int band, const Lut& lut)
{
    switch (source.formats[band].dataClass) {
    case XieBitClass:
        return 2;
    case XieByteClass:
        return 256;
    case XiePairClass:
        return 65536;
    default: {
        // Doubles from 2 to the first power of two that holds both the entries and the band's
        // levels: 100000 ends at 131072.
        std::uint64_t size = 2;
        while (size < std::max<std::uint64_t>(lut.entries.size(), source.formats[band].levels))
            size <<= 1;
        return size;
    }
    }
}

// Checks that each test gives back what it allocated. The ElementBench objects are locals of the
// test bodies, so they are destroyed before TearDown compares the counts.
class PointElementTest : public ::testing::Test {
protected:
    void SetUp() override { allocations = XieAllocationCount; }
    void TearDown() override { EXPECT_EQ(XieAllocationCount, allocations); }
    std::int64_t allocations = 0;
};

// One row of the band-by-band table. `limit` is passed to Random, so 0 means unrestricted pixels,
// and bit b of `mask` decides whether band b is mapped or passed on as it is.
struct BandCase {
    const char* name;
    std::uint32_t width, height, sourceLevels, limit;
    std::uint32_t lutEntries, lutLevels;
    int bands;
    std::uint8_t mask;
    std::uint32_t linesPerStrip;
    bool shared;
};

TEST_F(PointElementTest, BandByBandMatchesTheModel)
{
    // The rows vary the pixel class on each side, the width and the strip size. In the row with
    // 100 levels and a limit of 256, a pixel of 150 has no entry and must come out as 0. Mask 5 is
    // binary 101, so bands 0 and 2 are mapped and band 1 keeps its pixels.
    const BandCase cases[] = {
        {"byte to byte, width 1", 1, 1, 256, 256, 256, 256, 1, 1, 1, false},
        {"byte to byte, width 7", 7, 5, 256, 256, 256, 256, 1, 1, 2, true},
        {"byte to pair, width 33", 33, 9, 256, 256, 256, 65536, 1, 1, 4, false},
        {"byte to quad", 7, 3, 256, 256, 256, 1u << 20, 1, 1, 3, false},
        {"byte to bit", 33, 4, 256, 256, 256, 2, 1, 1, 1, false},
        {"bit to byte keeps pixel order", 33, 3, 2, 2, 2, 256, 1, 1, 2, false},
        {"bit to pair", 7, 3, 2, 2, 2, 65536, 1, 1, 2, false},
        {"bit to quad", 33, 2, 2, 2, 2, 1u << 24, 1, 1, 2, false},
        {"pair above its levels reads 0", 33, 3, 1000, 0, 1000, 256, 1, 1, 2, false},
        {"byte above its levels reads 0", 7, 3, 100, 256, 100, 256, 1, 1, 2, false},
        {"quad above its levels is masked", 7, 4, 100000, 0, 100000, 65536, 1, 1, 3, false},
        {"three bands, mask 7", 7, 5, 16, 16, 16, 256, 3, 7, 2, false},
        {"three bands, mask 5: band 1 unchanged", 33, 3, 256, 256, 256, 16, 3, 5, 2, false},
        {"three bands, mask 0: all unchanged", 7, 3, 256, 256, 256, 16, 3, 0, 2, false},
        {"one band, mask 0: unchanged", 7, 3, 256, 256, 256, 16, 1, 0, 2, false},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Image source = Random(c.width, c.height, c.sourceLevels, c.bands, c.limit, c.width * 31 + c.height);
        std::vector<Lut> luts;
        // Each band gets a seed of its own, so looking a pixel up in another band's table would
        // show.
        for (int b = 0; b < c.bands; ++b)
            luts.push_back(RandomLut(c.lutEntries, c.lutLevels, 17 + static_cast<std::uint32_t>(b)));
        // A fresh photoflo for every row; the values returned by Source and LutSource are what the
        // Point element names as its inputs.
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, c.linesPerStrip, c.shared);
        const std::uint16_t l = flo.LutSource(luts);
        flo.Element(PointElement(s, l, c.mask));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        const Image& out = flo.Output();
        ASSERT_EQ(out.bands, c.bands);
        for (int b = 0; b < c.bands; ++b) {
            const bool mapped = (c.mask & (1u << b)) != 0;
            // A mapped band takes its levels from the LUT, an unmapped one keeps those of the
            // source.
            EXPECT_EQ(out.formats[b].levels, mapped ? c.lutLevels : c.sourceLevels);
            const std::uint64_t size = RangeOf(source, b, luts[b]);
            for (std::uint32_t y = 0; y < c.height; ++y)
                for (std::uint32_t x = 0; x < c.width; ++x) {
                    const std::uint32_t p = source.Get(b, x, y);
                    std::uint32_t want = mapped ? Entry(luts[b], p, size) : p;
                    // A bit band can hold only 0 and 1, so any nonzero entry is expected as 1.
                    if (mapped && out.formats[b].dataClass == XieBitClass)
                        want = want != 0 ? 1 : 0;
                    ASSERT_EQ(out.Get(b, x, y), want) << "band " << b << " x " << x << " y " << y;
                }
        }
    }
}

// A two-entry LUT of two levels has just four forms, and the table runs through them: {0, 0}
// clears, {0, 1} copies, {1, 0} inverts and {1, 1} sets. The width of 33 leaves one pixel past a
// 32-bit boundary, so the end of a line is covered too.
TEST_F(PointElementTest, BitLutsClearCopyInvertOrSet)
{
    const Image source = Random(33, 3, 2, 1, 2, 4);
    const std::uint32_t pairs[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(testing::Message() << pair[0] << "," << pair[1]);
        Lut lut;
        lut.levels = 2;
        lut.entries = {pair[0], pair[1]};
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, 2);
        const std::uint16_t l = flo.LutSource({lut});
        flo.Element(PointElement(s, l, 1));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 33; ++x)
                ASSERT_EQ(flo.Output().Get(0, x, y), pair[source.Get(0, x, y)]) << x << "," << y;
    }
}

// A one-band source with a three-band LUT gives three output bands, each made from the same source
// pixels through its own table. With mask 5, band 1 is not mapped and must be a plain copy of the
// source band.
TEST_F(PointElementTest, OneBandFansOutThroughThreeLutBands)
{
    for (std::uint8_t mask : {std::uint8_t{7}, std::uint8_t{5}}) {
        SCOPED_TRACE(int(mask));
        const Image source = Random(33, 7, 256, 1, 256, 8);
        // The three level counts differ, so the output bands cannot all share one format.
        const std::vector<Lut> luts = {RandomLut(256, 65536, 1), RandomLut(256, 16, 2), RandomLut(256, 256, 3)};
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, 3);
        const std::uint16_t l = flo.LutSource(luts);
        flo.Element(PointElement(s, l, mask));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        const Image& out = flo.Output();
        ASSERT_EQ(out.bands, 3);
        for (int b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < 7; ++y)
                for (std::uint32_t x = 0; x < 33; ++x) {
                    const std::uint32_t p = source.Get(0, x, y);
                    // No masking is needed in this model: the pixels are below 256 and every table
                    // has 256 entries.
                    const std::uint32_t want = (mask & (1u << b)) != 0 ? luts[b].entries[p] : p;
                    ASSERT_EQ(out.Get(b, x, y), want) << b << " " << x << "," << y;
                }
    }
}

// One row for three source bands combined into a single LUT index. `levels` holds the count of
// each band, and `order` says which band varies fastest in the table.
struct CombinedCase {
    const char* name;
    std::uint32_t levels[3];
    std::uint32_t limit;  // pixel values drawn below it, at or above the levels too
    std::uint8_t order;
    std::uint32_t lutLevels;
};

TEST_F(PointElementTest, ThreeBandsCombineIntoOneIndex)
{
    // Some rows draw pixels past the levels so that the index overshoots. For 3 x 3 x 3 there are
    // 27 entries in a table of 32: three pixels of 3 give 3 + 9 + 27 = 39, which masked with 31
    // reads entry 7.
    const CombinedCase cases[] = {
        {"2 x 2 x 2, band order 1", {2, 2, 2}, 2, 1, 256},   {"2 x 2 x 2, band order 2", {2, 2, 2}, 2, 2, 256},
        {"3 x 3 x 3 uses mask 31", {3, 3, 3}, 4, 1, 256},    {"3 x 3 x 3, band order 2", {3, 3, 3}, 4, 2, 65536},
        {"16 x 8 x 4 into pairs", {16, 8, 4}, 16, 1, 65536}, {"256 cubed, pair index", {64, 64, 16}, 256, 2, 256},
    };
    for (const CombinedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image source = bench::MakeImage(7, 4, c.levels[0], 3);
        // MakeImage gives all three bands the levels of band 0, so the other two are reshaped to
        // their own before any pixel is stored.
        for (int b = 1; b < 3; ++b)
            bench::ReshapeBand(source, b, 7, 4, c.levels[b]);
        std::mt19937 random(5);
        // A bit band takes only 0 or 1 whatever the limit of the row; the other bands use the full
        // limit.
        for (int b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < 4; ++y)
                for (std::uint32_t x = 0; x < 7; ++x)
                    source.Set(b, x, y, random() % (source.formats[b].dataClass == XieBitClass ? 2 : c.limit));
        // The product is the number of LUT entries. The first factor is widened so that the
        // multiplication is done in 64 bits.
        const std::uint64_t total = std::uint64_t{c.levels[0]} * c.levels[1] * c.levels[2];
        const Lut lut = RandomLut(static_cast<std::uint32_t>(total), c.lutLevels, 9, c.order);
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, 3);
        const std::uint16_t l = flo.LutSource({lut});
        flo.Element(PointElement(s, l, 7));
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        const Image& out = flo.Output();
        // A one-band LUT over three source bands leaves a single band, unlike the band-by-band
        // cases.
        ASSERT_EQ(out.bands, 1);
        // The table is rounded up to a power of two, as masking requires: 8 entries stay 8 and 27
        // become 32.
        std::uint64_t size = 2;
        while (size < total)
            size <<= 1;
        const std::uint64_t l0 = c.levels[0], l1 = c.levels[1], l2 = c.levels[2];
        // Order 1 lets band 0 vary fastest, order 2 band 2. Levels 16, 8, 4 in order 1 give the
        // factors 1, 16, 128, so pixels (1, 2, 3) index 1 + 32 + 384 = 417. Levels 64, 64, 16 in
        // order 2 give 1024, 16, 1, and the same pixels index 1024 + 32 + 3 = 1059.
        const std::uint64_t m[3] = {c.order == 1 ? 1 : l2 * l1, c.order == 1 ? l0 : l2, c.order == 1 ? l0 * l1 : 1};
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 7; ++x) {
                const std::uint64_t index =
                    m[0] * source.Get(0, x, y) + m[1] * source.Get(1, x, y) + m[2] * source.Get(2, x, y);
                ASSERT_EQ(out.Get(0, x, y), Entry(lut, index, size)) << x << "," << y;
            }
    }
}

// Runs every domain of the shared table over one band and over three. A pixel changes only when
// its band is in the mask and the domain contains it; everything else must come through untouched.
TEST_F(PointElementTest, WithinADomainOnlyInsidePixelsAreMapped)
{
    for (const bench::Domain& domain : bench::DomainTable()) {
        for (int bands : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "domain kind " << domain.kind << " at " << domain.x << "," << domain.y
                                            << ", bands " << bands);
            // Mask 5 leaves band 1 out, so its pixels stay as they are even inside the domain.
            const std::uint8_t mask = bands == 1 ? 1 : 5;
            const Image source = Random(33, 6, 256, bands, 256, 3);
            std::vector<Lut> luts;
            // The tables have the same 256 levels as the source, so mapped and untouched pixels
            // fit in one output band.
            for (int b = 0; b < bands; ++b)
                luts.push_back(RandomLut(256, 256, 40 + static_cast<std::uint32_t>(b)));
            ElementBench flo;
            const std::uint16_t s = flo.Source(source, 2);
            const std::uint16_t l = flo.LutSource(luts);
            const std::uint16_t d = domain.AddTo(flo);
            // Written out in full because PointElement has no domain: the offsets go at 8 and 12,
            // and the value AddTo returned for the domain goes at 16.
            flo.Element(Bytes(20)
                            .U16(0, 27)
                            .U16(4, s)
                            .U16(6, l)
                            .I32(8, domain.x)
                            .I32(12, domain.y)
                            .U16(16, d)
                            .U8(18, mask)
                            .Take());
            ASSERT_TRUE(flo.Run()) << int(flo.Error());
            for (int b = 0; b < bands; ++b)
                for (std::uint32_t y = 0; y < 6; ++y)
                    for (std::uint32_t x = 0; x < 33; ++x) {
                        const std::uint32_t p = source.Get(b, x, y);
                        const bool mapped = (mask & (1u << b)) != 0 && domain.Inside(x, y);
                        ASSERT_EQ(flo.Output().Get(b, x, y), mapped ? luts[b].entries[p] : p)
                            << b << " " << x << "," << y;
                    }
        }
    }
}

// Repeats the four two-entry LUTs with a domain. The clearing and setting forms show best that the
// outside is preserved: with {1, 1} a pixel inside becomes 1, while one outside keeps its source
// value.
TEST_F(PointElementTest, BitLutsWithinADomain)
{
    const Image source = Random(33, 4, 2, 1, 2, 4);
    const bench::Domain domain = bench::PlaneDomain(20, 3, 5, 1, 6);
    const std::uint32_t pairs[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& pair : pairs) {
        Lut lut;
        lut.levels = 2;
        lut.entries = {pair[0], pair[1]};
        ElementBench flo;
        const std::uint16_t s = flo.Source(source, 2);
        const std::uint16_t l = flo.LutSource({lut});
        const std::uint16_t d = domain.AddTo(flo);
        flo.Element(
            Bytes(20).U16(0, 27).U16(4, s).U16(6, l).I32(8, domain.x).I32(12, domain.y).U16(16, d).U8(18, 1).Take());
        ASSERT_TRUE(flo.Run()) << int(flo.Error());
        // The source pixel is both the index into the pair and the value expected outside the
        // domain.
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 33; ++x) {
                const std::uint32_t p = source.Get(0, x, y);
                ASSERT_EQ(flo.Output().Get(0, x, y), domain.Inside(x, y) ? pair[p] : p) << x << "," << y;
            }
    }
}

}  // namespace
