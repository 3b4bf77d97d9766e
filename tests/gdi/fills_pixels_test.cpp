// Rectangle fills pixel by pixel against the X model, on pixmaps of depth 1 and the screen's
// depth over a random background: the source pixel at (x, y) is the foreground, the tile's
// pixel at ((x - ox) mod w, (y - oy) mod h), or by the stipple's bit there the foreground (1)
// and, opaque, the background (0) or nothing; then the function and the plane mask. Each
// rectangle is drawn in turn, so overlaps see the function twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gdi/draw_sequence.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "tests/gdi/fill_support.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

using namespace figure_test;
using namespace fill_test;

// Each case hands the same random pattern, rectangles and background to the GC's own fill
// operations and to a FillModel, then compares the two pictures over the whole pixmap. The fixture
// sets up a device generation for one pixel format and lends its screen to the tests. The
// rectangle test works out coverage by itself, while the polygon test borrows it from a solid
// FillPoly, and so checks pixel values and not the triangle's outline. Seeds are constant and one
// engine feeds all the choices, so an added or reordered random draw changes every case after it.
constexpr int Width = 48;
constexpr int Height = 40;

struct Pattern {
    int width;
    int height;
};
// Sizes that do and don't divide 32. The last is 33 wide, so a stipple row needs one bit more than
// a 32-bit word holds, and it still repeats within the 48 pixel target.
constexpr Pattern Patterns[] = {{1, 1}, {3, 5}, {4, 4}, {32, 32}, {33, 7}};
// Origins left of and above, right of and below, and negative.
constexpr int Origins[][2] = {{2, 3}, {45, 37}, {-7, -11}};

// Row by row values for a pattern or a background. Bits outside the planes are cleared, because a
// pixmap of that depth could not give them back and the comparison would fail.
std::vector<std::uint32_t> RandomPixels(std::mt19937& random, int count, std::uint32_t planes)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
    for (std::uint32_t& p : pixels)
        p = random() & planes;
    return pixels;
}

// A count of one gives a fixed rectangle well inside the target, x 5 to 34 and y 3 to 27. Other
// counts give x from -6 to 45, y from -6 to 37, widths of 1 to 20 and heights of 1 to 18, so some
// hang over an edge or miss the target, but none is empty.
std::vector<RegionRectangle> RandomRectangles(std::mt19937& random, int count)
{
    if (count == 1)
        return {{5, 3, 30, 25}};
    std::vector<RegionRectangle> rectangles(static_cast<std::size_t>(count));
    // Braces evaluate their items from left to right, so x, y, width and height take their random
    // numbers in a fixed order. The remainder becomes an int before 6 is taken off, which keeps
    // the subtraction signed.
    for (RegionRectangle& r : rectangles)
        r = RegionRectangle{static_cast<std::int16_t>(static_cast<int>(random() % 52) - 6),
                            static_cast<std::int16_t>(static_cast<int>(random() % 44) - 6),
                            static_cast<std::uint16_t>(1 + random() % 20),
                            static_cast<std::uint16_t>(1 + random() % 18)};
    return rectangles;
}

struct Profile {
    win32::desktop::PixelFormat format;
    // Used at the screen's depth only; at depth 1 the tests put another value in its place.
    std::uint32_t partialMask;
};

class FillPixels : public ::testing::TestWithParam<Profile> {
protected:
    void SetUp() override
    {
        gditest::DeviceOptions options;
        options.format = GetParam().format;
        generation = std::make_unique<gditest::DeviceGeneration>(options);
        // A fatal failure in SetUp keeps the test body from running, so no test meets the null
        // screen.
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
    }
    // Must outlive every pixmap and GC a test makes, as the screen pointer below is taken from it.
    std::unique_ptr<gditest::DeviceGeneration> generation;
    ScreenRecord* screen = nullptr;
};

TEST_P(FillPixels, RectanglesInEveryStyleFunctionAndPlaneMask)
{
    std::mt19937 random(28);
    const int rectangleCounts[] = {1, 15, 16, 40};
    // Counts cases across all the loops and picks the origin (mod 3) and the rectangle count (mod
    // 4). One function takes 16 rounds, 1 solid and 3 times 5 patterned, so a given style and
    // pattern keeps its rectangle count while its origin moves on by one with each function.
    int round = 0;
    for (int depth : {1, static_cast<int>(screen->rootDepth)}) {
        const std::uint32_t planes = ntfbPlanesOfDepth(depth);
        // Zero marks a mask to leave out: a single plane has no partial mask worth drawing.
        const std::uint32_t masks[] = {planes, depth == 1 ? 0u : GetParam().partialMask};
        for (std::uint32_t mask : masks) {
            if (mask == 0)
                continue;
            for (int function = 0; function < 16; ++function) {
                for (int style = FillSolid; style <= FillOpaqueStippled; ++style) {
                    // A solid fill has no pattern to vary, so it runs once, with the 1x1 entry
                    // standing in for the model's sizes.
                    for (std::size_t p = 0; p < (style == FillSolid ? 1 : std::size(Patterns)); ++p, ++round) {
                        FillModel model = RandomFill(random, style, function, mask, planes);
                        model.patternWidth = Patterns[p].width;
                        model.patternHeight = Patterns[p].height;
                        model.originX = Origins[round % 3][0];
                        model.originY = Origins[round % 3][1];
                        // X wants a tile of the drawable's depth and a stipple of depth 1.
                        const int patternDepth = style == FillTiled ? depth : 1;
                        const std::vector<std::uint32_t> pattern =
                            RandomPixels(random, model.patternWidth * model.patternHeight,
                                         ntfbPlanesOfDepth(patternDepth));
                        // The model holds only the address, so the vector has to live until the
                        // last Apply below.
                        model.pattern = &pattern;
                        const std::vector<RegionRectangle> rectangles =
                            RandomRectangles(random, rectangleCounts[round % 4]);
                        const std::vector<std::uint32_t> before = RandomPixels(random, Width * Height, planes);

                        PixmapUnderTest patternPixmap(screen, model.patternWidth, model.patternHeight, patternDepth,
                                                      0);
                        patternPixmap.Write(pattern);
                        PixmapUnderTest target(screen, Width, Height, depth, 0);
                        target.Write(before);
                        {
                            // The inner scope ends the GC before the target is read back.
                            TestGC gc(&target.pixmap->drawable);
                            SetFill(gc, model, style == FillSolid ? nullptr : patternPixmap.pixmap);
                            gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc,
                                                          static_cast<int>(rectangles.size()), rectangles.data());
                        }
                        std::vector<std::uint32_t> expected = before;
                        // The model clips by hand to the pixmap: a rectangle at x -6 with width 20
                        // covers 0 to 13, and one at x 45 with width 20 stops at 47.
                        for (const RegionRectangle& r : rectangles)
                            for (int y = std::max(0, int{r.y}); y < std::min(Height, r.y + r.height); ++y)
                                for (int x = std::max(0, int{r.x}); x < std::min(Width, r.x + r.width); ++x) {
                                    // A reference into the result so far, so a later rectangle
                                    // works on what an earlier one left. With GXxor, a pixel
                                    // covered twice gets the same source twice and returns to its
                                    // old value.
                                    std::uint32_t& pixel = expected[static_cast<std::size_t>(y * Width + x)];
                                    pixel = model.Apply(x, y, pixel);
                                }
                        const std::vector<std::uint32_t> pixels = target.Read();
                        // Pixels outside the rectangles are compared too, so a stray write fails
                        // as well as a wrong one.
                        for (int i = 0; i < Width * Height; ++i)
                            ASSERT_EQ(pixels[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
                                << "depth " << depth << " style " << style << " function " << function << " mask "
                                << std::hex << mask << std::dec << " pattern " << model.patternWidth << "x"
                                << model.patternHeight << " origin " << model.originX << "," << model.originY
                                << " rectangles " << rectangles.size() << " at " << i % Width << "," << i / Width;
                    }
                }
            }
        }
    }
}

TEST_P(FillPixels, FillPolyInEveryStyleAndTheBitmapFillInEveryFunction)
{
    std::mt19937 random(2028);
    // All three corners lie within the 48 by 40 target, so clipping plays no part here.
    const SpanPoint triangle[] = {{3, 2}, {44, 9}, {14, 37}};
    for (int depth : {1, static_cast<int>(screen->rootDepth)}) {
        const std::uint32_t planes = ntfbPlanesOfDepth(depth);
        // The polygon's own coverage, from a solid copy.
        PixmapUnderTest coverage(screen, Width, Height, depth, 0);
        {
            TestGC gc(&coverage.pixmap->drawable);
            gc.Set(GXcopy, planes, planes, 0);
            gc.gc->ops->FillPoly(&coverage.pixmap->drawable, gc.gc, 0, 0, 3, triangle);
        }
        // Any pixel that is not zero counts as inside the polygon.
        const std::vector<std::uint32_t> covered = coverage.Read();
        // At depth 1 both entries are the full planes, so that depth runs twice with different
        // random values.
        for (std::uint32_t mask : {planes, depth == 1 ? planes : GetParam().partialMask}) {
            for (int function = 0; function < 16; ++function) {
                // The value one past the last X fill style stands for the bitmap fill, which is
                // not a GC style.
                for (int style = FillSolid; style <= FillOpaqueStippled + 1; ++style) {
                    const bool bitmapFill = style > FillOpaqueStippled;
                    // A bitmap fill is modelled as a stipple: a set bit draws the foreground and a
                    // clear bit leaves the background alone.
                    FillModel model = RandomFill(random, bitmapFill ? FillStippled : style, function, mask, planes);
                    // Widths for the polygon run from 3 to 7 with the function, for example 3 + 9
                    // % 5 = 7 for function 9.
                    model.patternWidth = bitmapFill ? 21 : 3 + function % 5;
                    model.patternHeight = bitmapFill ? 13 : 5;
                    // For the bitmap fill the origin is also where the bitmap lands, x 17 to 37
                    // and y 9 to 21, so its pattern never wraps.
                    model.originX = bitmapFill ? 17 : -3;
                    model.originY = bitmapFill ? 9 : 4;
                    // Asks the model's style and not the loop's, which for the bitmap fill is no
                    // real style.
                    const int patternDepth = model.style == FillTiled ? depth : 1;
                    const std::vector<std::uint32_t> pattern = RandomPixels(random,
                                                                            model.patternWidth * model.patternHeight,
                                                                            ntfbPlanesOfDepth(patternDepth));
                    model.pattern = &pattern;
                    const std::vector<std::uint32_t> before = RandomPixels(random, Width * Height, planes);
                    PixmapUnderTest patternPixmap(screen, model.patternWidth, model.patternHeight, patternDepth, 0);
                    patternPixmap.Write(pattern);
                    PixmapUnderTest target(screen, Width, Height, depth, 0);
                    target.Write(before);
                    {
                        TestGC gc(&target.pixmap->drawable);
                        if (bitmapFill) {
                            // Whatever the fill style, the foreground goes through the bitmap.
                            FillModel tiled = model;
                            tiled.style = FillTiled;
                            // The GC is set to tiled without a pixmap, so the bits can come only
                            // from the bitmap passed to the call.
                            SetFill(gc, tiled, nullptr);
                            gc.gc->ops->FillThroughBitmap(gc.gc, patternPixmap.pixmap, &target.pixmap->drawable,
                                                          model.patternWidth, model.patternHeight, model.originX,
                                                          model.originY);
                        } else {
                            SetFill(gc, model, style == FillSolid ? nullptr : patternPixmap.pixmap);
                            gc.gc->ops->FillPoly(&target.pixmap->drawable, gc.gc, 0, 0, 3, triangle);
                        }
                    }
                    const std::vector<std::uint32_t> pixels = target.Read();
                    for (int y = 0; y < Height; ++y)
                        for (int x = 0; x < Width; ++x) {
                            const std::size_t i = static_cast<std::size_t>(y * Width + x);
                            // Bitmap fills cover exactly the bitmap's rectangle; polygons cover
                            // what the solid copy set.
                            const bool in = bitmapFill
                                                ? (x >= model.originX && x < model.originX + model.patternWidth &&
                                                   y >= model.originY && y < model.originY + model.patternHeight)
                                                : covered[i] != 0;
                            ASSERT_EQ(pixels[i], in ? model.Apply(x, y, before[i]) : before[i])
                                << (bitmapFill ? "bitmap fill" : "FillPoly") << " depth " << depth << " style "
                                << style << " function " << function << " mask " << std::hex << mask << std::dec
                                << " at " << x << "," << y;
                        }
                }
            }
        }
    }
}

// Every TEST_P above runs once for each profile.
INSTANTIATE_TEST_SUITE_P(Profiles, FillPixels,
                         ::testing::Values(Profile{win32::desktop::PixelFormat::Xrgb32, 0x00FF00},
                                           Profile{win32::desktop::PixelFormat::Pal8, 0x0F}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // plain words.
                             return info.param.format == win32::desktop::PixelFormat::Pal8 ? std::string("Palette8")
                                                                                           : std::string("Rgb32");
                         });

}  // namespace
