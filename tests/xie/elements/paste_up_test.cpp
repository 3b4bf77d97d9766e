// PasteUp against a model: the output filled with each band's constant, then every tile
// copied over it in tile order, clipped to the output.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_test_support.h"

namespace {

using namespace xieneigh;

using PasteUpElement = ElementTest;

// A source image and the output position of its upper left pixel, which may be negative or past
// the edges.
struct Tile {
    std::int32_t x;
    std::int32_t y;
    bench::Image image;
};

// The request has 28 fixed bytes followed by 12 per tile, so the third tile starts at 28 + 12 * 2
// = 52. Tile i names source phototag i + 1, which matches the order in which Paste hands over the
// images. All three constants are written even when the images have one band.
std::vector<std::uint8_t> PasteUpBytes(std::uint32_t width, std::uint32_t height, const float constants[3],
                                       const std::vector<Tile>& tiles)
{
    bench::Bytes e(28 + 12 * static_cast<int>(tiles.size()));
    e.U16(0, 26).U16(4, static_cast<std::uint16_t>(tiles.size())).U32(8, width).U32(12, height);
    for (int b = 0; b < 3; ++b)
        e.F32(16 + 4 * b, constants[b]);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const int at = 28 + 12 * static_cast<int>(i);
        e.U16(at, static_cast<std::uint16_t>(i + 1)).I32(at + 4, tiles[i].x).I32(at + 8, tiles[i].y);
    }
    return e.Take();
}

double IntegerConstant(double value, std::uint32_t levels)
{
    if (!(value > 0))
        return 0;
    return std::min(std::floor(value + 0.5), levels - 1.0);
}

// Needs at least one tile, since the band count comes from the first, and the same band count in
// all of them. A failed assertion leaves only this function, not the test that called it.
void ExpectModel(const Outcome& outcome, std::uint32_t width, std::uint32_t height, const float constants[3],
                 const std::vector<Tile>& tiles)
{
    ASSERT_TRUE(outcome.ok) << int{outcome.error};
    const int bands = tiles.front().image.bands;
    ASSERT_EQ(outcome.output.bands, bands);
    for (int b = 0; b < bands; ++b) {
        const XieBandFormat& format = outcome.output.formats[b];
        const double fill = format.dataClass == XieFloatClass ? static_cast<double>(constants[b])
                                                              : IntegerConstant(constants[b], format.levels);
        std::vector<std::vector<double>> model(height, std::vector<double>(width, fill));
        // Later tiles overwrite earlier ones in the model, so the order of the vector decides who
        // wins an overlap.
        for (const Tile& tile : tiles)
            for (std::uint32_t ty = 0; ty < tile.image.formats[b].height; ++ty)
                for (std::uint32_t tx = 0; tx < tile.image.formats[b].width; ++tx) {
                    // Widened to 64 bits so that a negative position plus an unsigned offset stays
                    // negative: a tile at x = -2 puts its columns 0 and 1 at -2 and -1, where they
                    // are dropped, and column 2 at 0.
                    const std::int64_t x = tile.x + std::int64_t{tx};
                    const std::int64_t y = tile.y + std::int64_t{ty};
                    if (x >= 0 && y >= 0 && x < width && y < height)
                        model[y][x] = Value(tile.image, b, tx, ty);
                }
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(Value(outcome.output, b, x, y), model[y][x]) << "band " << b << " at " << x << "," << y;
    }
}

Outcome Paste(std::uint32_t width, std::uint32_t height, const float constants[3], const std::vector<Tile>& tiles,
              std::uint32_t linesPerStrip = 2)
{
    std::vector<bench::Image> sources;
    for (const Tile& tile : tiles)
        sources.push_back(tile.image);
    return RunElement(PasteUpBytes(width, height, constants, tiles), sources, linesPerStrip);
}

// Gives neighbouring pixels different values so that a shifted copy shows up: with base 100 and
// 256 levels, pixel (2, 1) of band 0 is 100 + 10 + 2 = 112. Two levels give a checkerboard whose
// phase depends on base. The max avoids a modulo by zero when levels is 0, and such an image is
// all zeros.
bench::Image Numbered(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t base,
                      int bands = 1)
{
    bench::Image image = bench::MakeImage(width, height, levels, bands);
    for (int b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                Put(image, b, x, y, levels == 2 ? (x + y + base) % 2 : (base + 10 * y + x + b) % std::max(levels, 1u));
    return image;
}

TEST_F(PasteUpElement, TilesAllOutsideLeaveTheConstantEverywhere)
{
    const float constants[3] = {7, 0, 0};
    // Each tile just misses one edge of the 12 by 9 output: columns -5 to -1, lines from 9,
    // columns from 12, and lines -4 to -1. An off-by-one in clipping would let a tile pixel
    // through.
    const std::vector<Tile> tiles = {{-5, 0, Numbered(5, 2, 256, 1)},
                                     {0, 9, Numbered(3, 3, 256, 2)},
                                     {12, 1, Numbered(3, 3, 256, 3)},
                                     {0, -4, Numbered(3, 4, 256, 4)}};
    const Outcome outcome = Paste(12, 9, constants, tiles);
    ExpectModel(outcome, 12, 9, constants, tiles);
    // Checks one line against the literal constant, independently of the model.
    EXPECT_EQ(RowOf(outcome.output, 0, 4), std::vector<double>(12, 7));
}

TEST_F(PasteUpElement, OverlapsNegativePositionsAndClipping)
{
    const float constants[3] = {1, 0, 0};
    const std::vector<Tile> tiles = {
        {1, 1, Numbered(6, 5, 256, 10)},  // overlapped by the next
        {3, 2, Numbered(4, 4, 256, 100)},  // the later tile wins
        {-2, -3, Numbered(4, 5, 256, 50)},  // first 2 columns and 3 lines skipped
        {8, 6, Numbered(5, 5, 256, 200)},  // beyond the right and bottom edges
    };
    // One line per strip makes each tile arrive in as many pieces as it has lines.
    ExpectModel(Paste(10, 8, constants, tiles, 1), 10, 8, constants, tiles);
}

TEST_F(PasteUpElement, AnEarlierTileBelowALaterOneStillWaitsItsTurn)
{
    const float constants[3] = {0, 0, 0};
    const std::vector<Tile> tiles = {{0, 6, Numbered(3, 2, 256, 1)},
                                     {1, 0, Numbered(3, 2, 256, 2)},
                                     {0, 3, Numbered(2, 2, 256, 3)}};
    // Every tile has two lines, so these settings deliver it in two strips, in exactly one, and in
    // one with the limit above its height.
    for (std::uint32_t lines : {1u, 2u, 5u})
        ExpectModel(Paste(4, 9, constants, tiles, lines), 4, 9, constants, tiles);
}

TEST_F(PasteUpElement, ConstantsBecomeLevelsOfTheClass)
{
    // The cases cover rounding down and up, the half (3.5 becomes 4), clamping at both ends, and
    // levels 0, where -2.5 has to come through unchanged.
    struct Case {
        std::uint32_t levels;
        float constant;
        double expected;
    } cases[] = {{256, 255.7f, 255}, {256, -1, 0},         {256, 254.4f, 254}, {2, 0.3f, 0},
                 {2, 0.6f, 1},       {65536, 1e9f, 65535}, {0, -2.5f, -2.5},   {1u << 24, 3.5f, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << " levels, " << c.constant);
        const float constants[3] = {c.constant, 0, 0};
        // The element needs a source, but this one lies outside the 35 by 2 output, so only the
        // constant can show. A width of 35 also makes a two-level line end partway through a byte.
        const std::vector<Tile> tiles = {{50, 50, bench::MakeImage(1, 1, c.levels)}};
        const Outcome outcome = Paste(35, 2, constants, tiles);
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(RowOf(outcome.output, 0, 1), std::vector<double>(35, c.expected));
    }
}

TEST_F(PasteUpElement, RandomTilesOfEveryClassFollowTheModel)
{
    const std::uint32_t levels[] = {2, 256, 65536, 1u << 24, 0};
    Sequence random(31);
    for (std::uint32_t level : levels)
        for (int trial = 0; trial < 6; ++trial) {
            // The 1u << 24 level count runs with one band only; the others, 0 included, alternate
            // between one and three bands.
            const int bands = level > 65536 ? 1 : (trial % 2 == 0 ? 1 : 3);
            const std::uint32_t width = 1 + random.Below(40);
            const std::uint32_t height = 1 + random.Below(12);
            std::vector<Tile> tiles;
            const int count = 1 + static_cast<int>(random.Below(5));
            for (int t = 0; t < count; ++t) {
                const std::uint32_t w = 1 + random.Below(20);
                const std::uint32_t h = 1 + random.Below(10);
                // Subtracting 5 here and 3 below lets tiles start left of or above the output, and
                // the added 10 and 6 let them start beyond the far edges.
                const auto x = static_cast<std::int32_t>(random.Below(width + 10)) - 5;
                const auto y = static_cast<std::int32_t>(random.Below(height + 6)) - 3;
                bench::Image image = bench::MakeImage(w, h, level, bands);
                // Integer pixels are drawn with a bound of at most 1u << 20, even for the largest
                // level count. Levels 0 takes values on both sides of zero instead.
                for (int b = 0; b < bands; ++b)
                    for (std::uint32_t yy = 0; yy < h; ++yy)
                        for (std::uint32_t xx = 0; xx < w; ++xx)
                            Put(image, b, xx, yy,
                                level == 0 ? random.Between(-9, 9) : random.Below(std::min(level, 1u << 20)));
                tiles.push_back({x, y, image});
            }
            // The first constant can fall below 0 or above the top level, the second rounds up to
            // 1 in integer bands, and 65535.5 is clamped to the top level there but kept as it is
            // in float bands.
            const float constants[3] = {static_cast<float>(random.Between(-2, 300)), 0.6f, 65535.5f};
            SCOPED_TRACE(testing::Message()
                         << "levels " << level << " " << width << "x" << height << ", " << count << " tiles");
            // Adding 1 keeps the strip height away from 0, which would mean whole bands in one
            // strip.
            ExpectModel(Paste(width, height, constants, tiles, 1 + random.Below(4)), width, height, constants, tiles);
        }
}

}  // namespace
