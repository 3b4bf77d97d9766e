// MatchHistogram against a model of the mapping written from the element's description: the
// source cumulative histogram walks up the target cumulative, each level taking the last target
// level before the difference grows again.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_test_support.h"

namespace {

using namespace xieneigh;

using MatchHistogramElement = ElementTest;

constexpr std::uint16_t Flat = 2;
constexpr std::uint16_t Gaussian = 4;
constexpr std::uint16_t Hyperbolic = 6;

// The default is the flat shape, so an empty initializer asks for it. Hyperbolic ignores b, and
// only hyperbolic looks at decreasing.
struct Shape {
    std::uint16_t technique = Flat;
    float a = 0;  // mean, or c
    float b = 0;  // sigma
    bool decreasing = false;
};

// Builds the element's bytes. The source is fixed as number 1, so the image must be the first
// source added to the flo. Flat has no parameters and takes 24 bytes; the other shapes add two
// four-byte units, the 2 written at offset 22.
std::vector<std::uint8_t> MatchBytes(const Shape& shape, std::uint16_t domain = 0, std::int32_t dx = 0,
                                     std::int32_t dy = 0)
{
    bench::Bytes e(shape.technique == Flat ? 24 : 32);
    e.U16(0, 24).U16(4, 1).I32(8, dx).I32(12, dy).U16(16, domain).U16(20, shape.technique);
    if (shape.technique == Gaussian)
        e.U16(22, 2).F32(24, shape.a).F32(28, shape.b);
    if (shape.technique == Hyperbolic)
        e.U16(22, 2).U8(24, shape.decreasing ? 1 : 0).F32(28, shape.a);
    return e.Take();
}

// Works out the output level for each input level in four steps: count the pixels, evaluate the
// wanted density, sum and scale it into the target, then walk the image's cumulative share along
// that target. With a domain, only the pixels inside it are counted.
std::vector<std::uint32_t> ModelMap(const bench::Image& image, const Shape& shape, const bench::Domain& domain = {})
{
    const std::uint32_t levels = image.formats[0].levels;
    std::uint64_t size = 2;
    // The table is the next power of two, so a pixel can be masked into it: 256 levels give 256
    // entries, 1000 give 1024 and 70000 give 131072.
    while (size < levels)
        size *= 2;
    std::vector<double> counts(size, 0);
    for (std::uint32_t y = 0; y < image.formats[0].height; ++y)
        for (std::uint32_t x = 0; x < image.formats[0].width; ++x)
            if (domain.kind == bench::Domain::None || domain.Inside(x, y))
                counts[image.Get(0, x, y) & (size - 1)] += 1;
    std::vector<float> t(levels);
    double total = 0;
    for (std::uint32_t i = 0; i < levels; ++i) {
        double v;
        if (shape.technique == Flat) {
            v = 1.0f / static_cast<float>(levels);
        } else if (shape.technique == Gaussian) {
            // Factors that are the same for all levels, such as the root here or the logarithm
            // below, cancel when the sums are divided by the total.
            const double d = i - double{shape.a};
            v = std::exp(-d * d / (2.0 * shape.b * shape.b)) / std::sqrt(2 * M_PI);
        } else {
            // Decreasing mirrors the curve: with 256 levels, level 0 gets e = 255 and level 255
            // gets e = 0.
            const double e = shape.decreasing ? levels - 1.0 - i : static_cast<double>(i);
            v = 1.0 / ((shape.a + e) * std::log(1.0 + 1.0 / shape.a));
        }
        // An infinite density counts as 0; otherwise one pole would spoil the total and every
        // target after it.
        t[i] = std::isfinite(static_cast<float>(v)) ? static_cast<float>(v) : 0.0f;
        total += t[i];
    }
    std::vector<float> target(levels);
    double running = 0;
    for (std::uint32_t i = 0; i < levels; ++i) {
        running += t[i];
        target[i] = static_cast<float>(running / (total == 0 ? 1 : total));
    }
    // This includes pixels in table entries beyond the last level, so with such pixels the
    // cumulative share stays below 1 at the top level.
    double n = 0;
    for (double c : counts)
        n += c;
    std::vector<std::uint32_t> map(levels);
    double cumulative = 0;
    // Kept across all input levels, so the walk only goes forward and the whole map takes one pass
    // over the target.
    std::uint32_t j = 0;
    for (std::uint32_t k = 0; k < levels; ++k) {
        cumulative += counts[k];
        const auto f = static_cast<float>(cumulative / (n == 0 ? 1 : n));
        float best = 99;
        // Holds if the walk runs off the end of the target. From then on j stays at levels and all
        // later input levels get the top one as well.
        std::uint32_t m = levels - 1;
        while (j < levels) {
            const float d = std::fabs(f - target[j]);
            if (d == 0) {
                m = j;
                break;
            }
            // The comparison allows equality, so among equally near targets the walk goes on to
            // the last. When the difference grows, j is already one past the best level, hence j -
            // 1, and the next input level starts from that j.
            if (d <= best) {
                best = d;
                ++j;
            } else {
                m = j - 1;
                break;
            }
        }
        map[k] = std::max(m, k > 0 ? map[k - 1] : 0u);
    }
    return map;
}

// Compares an unrestricted run with the model; it passes no domain, so runs with one need their
// own comparison.
void ExpectModel(const Outcome& outcome, const bench::Image& image, const Shape& shape)
{
    ASSERT_TRUE(outcome.ok) << int{outcome.error};
    const std::vector<std::uint32_t> map = ModelMap(image, shape);
    std::uint64_t size = 2;
    while (size < image.formats[0].levels)
        size *= 2;
    for (std::uint32_t y = 0; y < image.formats[0].height; ++y)
        for (std::uint32_t x = 0; x < image.formats[0].width; ++x) {
            // With 1000 levels, pixel 1050 is masked to 26 and takes map[26], while pixel 1010
            // stays 1010, has no entry in the map and becomes 0.
            const std::uint64_t index = image.Get(0, x, y) & (size - 1);
            const std::uint32_t expected = index < map.size() ? map[index] : 0;
            ASSERT_EQ(outcome.output.Get(0, x, y), expected) << x << "," << y;
        }
}

// The range is separate from the levels so that pixels may lie above the last level. The sequence
// is shared and moves on with each pixel, so adding or reordering calls changes the images that
// follow.
bench::Image Random(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t range,
                    Sequence& random)
{
    bench::Image image = bench::MakeImage(width, height, levels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.Set(0, x, y, random.Below(range));
    return image;
}

// All 35 pixels are in level 37, so the cumulative share jumps from 0 to 1 there. The flat target
// reaches 1 only at level 255, where the difference is 0.
TEST_F(MatchHistogramElement, FlatOfAConstantImageGivesTheTopLevel)
{
    bench::Image image = bench::MakeImage(7, 5, 256);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 7; ++x)
            image.Set(0, x, y, 37);
    const Outcome outcome = RunElement(MatchBytes({}), {image}, 2);
    ASSERT_TRUE(outcome.ok);
    for (std::uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(RowOf(outcome.output, 0, y), std::vector<double>(7, 255));
}

TEST_F(MatchHistogramElement, FlatOfAFlatHistogramIsTheIdentity)
{
    // 7 is odd and so has no common factor with 256: each row holds every level exactly once, and
    // each level is counted 3 times. Share and target are then both (k + 1) / 256 at level k, and
    // the walk stops at k.
    bench::Image image = bench::MakeImage(256, 3, 256);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 256; ++x)
            image.Set(0, x, y, (x * 7 + y) % 256);
    const Outcome outcome = RunElement(MatchBytes({}), {image}, 1);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.output.data[0], image.data[0]);
}

TEST_F(MatchHistogramElement, ShapesFollowTheModel)
{
    Sequence random(41);
    // The mean of 10 with a sigma of 2 leaves the densities far above it at 0, so the target has a
    // long run of equal values for the walk to deal with.
    const Shape shapes[] = {
        {Flat, 0, 0, false},          {Gaussian, 128, 30, false},  {Gaussian, 10, 2, false},
        {Hyperbolic, 0.5f, 0, false}, {Hyperbolic, 0.5f, 0, true}, {Hyperbolic, 40, 0, false},
    };
    const std::uint32_t widths[] = {1, 3, 7, 33};
    for (const Shape& shape : shapes)
        for (std::uint32_t width : widths) {
            SCOPED_TRACE(testing::Message() << "technique " << shape.technique << " " << shape.a << "/" << shape.b
                                            << (shape.decreasing ? " decreasing" : "") << ", width " << width);
            const bench::Image image = Random(width, 1 + random.Below(9), 256, 256, random);
            ExpectModel(RunElement(MatchBytes(shape), {image}, 1 + random.Below(4)), image, shape);
        }
}

TEST_F(MatchHistogramElement, TheShapeFlagMirrorsTheHyperbola)
{
    Sequence random(43);
    const bench::Image image = Random(64, 16, 256, 256, random);
    const Outcome plain = RunElement(MatchBytes({Hyperbolic, 2, 0, false}), {image});
    const Outcome mirrored = RunElement(MatchBytes({Hyperbolic, 2, 0, true}), {image});
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(mirrored.ok);
    // The density 1 / ((c + e) ln(1 + 1/c)) falls with e: the plain shape gathers the pixels
    // low, the mirrored one high.
    double low = 0;
    double high = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            low += plain.output.Get(0, x, y);
            high += mirrored.output.Get(0, x, y);
        }
    // The image has 64 * 16 = 1024 pixels, so this asks for the mirrored output to be more than 50
    // levels brighter on average.
    EXPECT_GT(high, low + 50 * 64 * 16);
    ExpectModel(plain, image, {Hyperbolic, 2, 0, false});
    ExpectModel(mirrored, image, {Hyperbolic, 2, 0, true});
}

TEST_F(MatchHistogramElement, AnIntegerConstantAtAPoleStillEnds)
{
    // c = -3: the density at e = 3 has a pole; the run ends with every pixel at some level.
    Sequence random(47);
    const bench::Image image = Random(33, 8, 256, 256, random);
    // The logarithm of 1 - 1/3 is negative, so densities are positive before the pole and negative
    // after it. Their total is negative, and the target first falls below 0 before it climbs to 1.
    // The walk still ends because j only moves up.
    for (bool decreasing : {false, true}) {
        const Outcome outcome = RunElement(MatchBytes({Hyperbolic, -3, 0, decreasing}), {image}, 3);
        ExpectModel(outcome, image, {Hyperbolic, -3, 0, decreasing});
        for (std::uint32_t x = 0; x < 33; ++x)
            EXPECT_LT(outcome.output.Get(0, x, 0), 256u);
    }
}

TEST_F(MatchHistogramElement, MoreLevelsThanABytesAndValuesBeyondThem)
{
    Sequence random(53);
    // 1000 levels in a table of 1024: pixels 1000 to 1023 are counted but map to 0; 1024 and
    // above are masked into the table.
    const bench::Image pairs = Random(33, 7, 1000, 1100, random);
    ExpectModel(RunElement(MatchBytes({Gaussian, 500, 100, false}), {pairs}, 2), pairs, {Gaussian, 500, 100, false});
    // 70000 levels need more than 16 bits for a pixel, with only 21 pixels spread over them, so
    // almost all the counts are 0.
    const bench::Image quads = Random(7, 3, 70000, 70000, random);
    ExpectModel(RunElement(MatchBytes({}), {quads}, 1), quads, {});
    const bench::Image one = Random(1, 1, 256, 256, random);
    ExpectModel(RunElement(MatchBytes({}), {one}), one, {});
}

TEST_F(MatchHistogramElement, ADomainRestrictsBothTheCountingAndTheMapping)
{
    Sequence random(67);
    const bench::Image image = Random(33, 6, 256, 256, random);
    const Shape shape{Gaussian, 100, 20, false};
    for (const bench::Domain& domain : bench::DomainTable()) {
        SCOPED_TRACE(testing::Message() << "domain kind " << domain.kind << " at " << domain.x << "," << domain.y);
        bench::ElementBench flo;
        // Added before the domain so that it becomes source 1, the number MatchBytes writes.
        flo.Source(image, 2);
        const std::uint16_t d = domain.AddTo(flo);
        flo.Element(MatchBytes(shape, d, domain.x, domain.y));
        ASSERT_TRUE(flo.Run()) << int{flo.Error()};
        const std::vector<std::uint32_t> map = ModelMap(image, shape, domain);
        for (std::uint32_t y = 0; y < 6; ++y)
            for (std::uint32_t x = 0; x < 33; ++x) {
                const std::uint32_t p = image.Get(0, x, y);
                // Pixels outside the domain keep their value. The pixel can index the map without
                // a mask because the image was drawn from the same 256 values as its levels.
                ASSERT_EQ(flo.Output().Get(0, x, y), domain.Inside(x, y) ? map[p] : p) << x << "," << y;
            }
    }
}

}  // namespace
