// The figure operations pixel by pixel: every GC function under full, partial and empty plane
// masks over a known background, against the rule that a covered pixel becomes
// (B & ~m) | (f(F, B) & m) and every other pixel stays B; coverage is the same figure drawn
// with copy.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gdi/draw_sequence.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

using namespace figure_test;

constexpr int Cell = 20;

struct Primitive {
    const char* name;
    bool partialMasks;  // false: only all planes and none
    std::uint16_t lineWidth;
    std::function<void(DrawableHeader*, GCRecord*, int originX)> draw;
};

std::vector<Primitive> Primitives()
{
    return {
        {"PolyPoint", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const SpanPoint points[] = {{S(x + 3), 3}, {S(x + 10), 5}, {S(x + 15), 15}, {S(x + 6), 12}};
             gc->ops->PolyPoint(d, gc, 0, 4, points);
         }},
        {"PolyLine width 0", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const SpanPoint points[] = {{S(x + 2), 2}, {S(x + 17), 6}, {S(x + 8), 17}, {S(x + 2), 10}};
             gc->ops->PolyLine(d, gc, 0, 4, points);
         }},
        {"PolyLine width 5", true, 5,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const SpanPoint points[] = {{S(x + 4), 4}, {S(x + 15), 6}, {S(x + 9), 15}};
             gc->ops->PolyLine(d, gc, 0, 3, points);
         }},
        {"PolySegment", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const GCSegment segments[] = {{S(x + 2), 3, S(x + 17), 3}, {S(x + 3), 6, S(x + 3), 16},
                                           {S(x + 6), 8, S(x + 16), 17}};
             gc->ops->PolySegment(d, gc, 3, segments);
         }},
        {"PolyRectangle", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const RegionRectangle rectangles[] = {{S(x + 3), 3, 12, 10}};
             gc->ops->PolyRectangle(d, gc, 1, rectangles);
         }},
        {"PolyArc", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const GCArc arcs[] = {{S(x + 2), 2, 15, 13, 0, 270 * 64}};
             gc->ops->PolyArc(d, gc, 1, arcs);
         }},
        {"FillPoly", false, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const SpanPoint points[] = {{S(x + 2), 2}, {S(x + 17), 4}, {S(x + 6), 17}};
             gc->ops->FillPoly(d, gc, 0, 0, 3, points);
         }},
        {"PolyFillArc", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x) {
             const GCArc arcs[] = {{S(x + 2), 2, 15, 13, 30 * 64, 200 * 64}};
             gc->ops->PolyFillArc(d, gc, 1, arcs);
         }},
    };
}

struct Profile {
    const char* name;
    win32::desktop::PixelFormat format;
    std::uint32_t background;
    std::uint32_t foreground;
    std::uint32_t partialMask;
};

class FigurePixels : public ::testing::TestWithParam<Profile> {};

TEST_P(FigurePixels, EveryFunctionAndPlaneMaskOnPixmaps)
{
    const Profile& profile = GetParam();
    gditest::DeviceOptions options;
    options.format = profile.format;
    gditest::DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    for (int depth : {1, static_cast<int>(screen->rootDepth)}) {
        const std::uint32_t planes = ntfbPlanesOfDepth(depth);
        const std::uint32_t B = depth == 1 ? 1 : profile.background & planes;
        const std::uint32_t F = depth == 1 ? 0 : profile.foreground & planes;
        std::vector<std::uint32_t> masks = {planes, 0};
        if (depth > 1)
            masks.insert(masks.begin() + 1, profile.partialMask);
        for (const Primitive& primitive : Primitives()) {
            SCOPED_TRACE(::testing::Message() << primitive.name << " at depth " << depth);
            const int cells = 16 * static_cast<int>(masks.size());
            PixmapUnderTest target(screen, cells * Cell, Cell, depth, B);
            PixmapUnderTest coverage(screen, Cell, Cell, depth, 0);
            {
                TestGC gc(&coverage.pixmap->drawable);
                gc.Set(GXcopy, planes, planes, primitive.lineWidth);
                primitive.draw(&coverage.pixmap->drawable, gc.gc, 0);
            }
            const std::vector<std::uint32_t> covered = coverage.Read();
            int coveredCount = 0;
            for (std::uint32_t p : covered)
                coveredCount += p != 0 ? 1 : 0;
            ASSERT_GT(coveredCount, 3) << "the figure draws";
            for (std::size_t m = 0; m < masks.size(); ++m) {
                if (!primitive.partialMasks && masks[m] != planes && masks[m] != 0)
                    continue;
                for (int function = 0; function < 16; ++function) {
                    TestGC gc(&target.pixmap->drawable);
                    gc.Set(function, masks[m], F, primitive.lineWidth);
                    primitive.draw(&target.pixmap->drawable, gc.gc, (static_cast<int>(m) * 16 + function) * Cell);
                }
            }
            const std::vector<std::uint32_t> pixels = target.Read();
            for (std::size_t m = 0; m < masks.size(); ++m) {
                if (!primitive.partialMasks && masks[m] != planes && masks[m] != 0)
                    continue;
                for (int function = 0; function < 16; ++function) {
                    const std::uint32_t mask = masks[m] & planes;
                    const std::uint32_t drawn = ((B & ~mask) | (Function(function, F, B) & mask)) & planes;
                    const int x0 = (static_cast<int>(m) * 16 + function) * Cell;
                    for (int y = 0; y < Cell; ++y)
                        for (int x = 0; x < Cell; ++x) {
                            const bool in = covered[static_cast<std::size_t>(y * Cell + x)] != 0;
                            ASSERT_EQ(pixels[static_cast<std::size_t>(y * target.width + x0 + x)], in ? drawn : B)
                                << "function " << function << " mask " << std::hex << mask << std::dec << " at " << x
                                << "," << y;
                        }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FigurePixels,
                         ::testing::Values(Profile{"32-bit", win32::desktop::PixelFormat::Xrgb32, 0x123456, 0xA5C3E1,
                                                   0x00FF00},
                                           Profile{"8-bit palette", win32::desktop::PixelFormat::Pal8, 0x5A, 0xC3,
                                                   0x0F}),
                         [](const auto& info) { return info.param.format == win32::desktop::PixelFormat::Pal8
                                                           ? std::string("Palette8")
                                                           : std::string("Rgb32"); });

}  // namespace
