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
#include "win32/desktop/framebuffer.h"
#include "windowing/window.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

using namespace figure_test;

// Checks eight figure operations against a formula, for each of the 16 GC functions and up to
// three plane masks. EveryFunctionAndPlaneMask chooses the depth, the colours and a Target, and
// CheckEveryCase draws one primitive into a grid of cells, functions across and masks down, then
// reads the whole grid once. The primitive is also drawn with copy into a pixmap of a single cell,
// and that picture decides which pixels of every cell should have changed. All this depends on a
// figure staying inside its Cell x Cell square, since a stray pixel would land in another case's
// cell.
constexpr int Cell = 20;

// One figure to test. The draw function gets the cell's top left corner and must add it to its
// coordinates, because it runs once at (0, 0) for the coverage and again in each cell.
struct Primitive {
    const char* name;
    bool partialMasks;  // false: only all planes and none
    std::uint16_t lineWidth;
    std::function<void(DrawableHeader*, GCRecord*, int x, int y)> draw;
};

// The coordinates keep every figure inside its 20 x 20 cell and keep a figure from painting a
// pixel twice, which functions such as xor would show as a wrong value.
std::vector<Primitive> Primitives()
{
    return {
        {"PolyPoint", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             const SpanPoint points[] = {{S(x + 3), S(y + 3)},
                                         {S(x + 10), S(y + 5)},
                                         {S(x + 15), S(y + 15)},
                                         {S(x + 6), S(y + 12)}};
             gc->ops->PolyPoint(d, gc, 0, 4, points);
         }},
        {"PolyLine width 0", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             const SpanPoint points[] = {{S(x + 2), S(y + 2)},
                                         {S(x + 17), S(y + 6)},
                                         {S(x + 8), S(y + 17)},
                                         {S(x + 2), S(y + 10)}};
             gc->ops->PolyLine(d, gc, 0, 4, points);
         }},
        {"PolyLine width 5", true, 5,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             // The corners lie between 4 and 15, which leaves room in the cell for the line's
             // width.
             const SpanPoint points[] = {{S(x + 4), S(y + 4)}, {S(x + 15), S(y + 6)}, {S(x + 9), S(y + 15)}};
             gc->ops->PolyLine(d, gc, 0, 3, points);
         }},
        {"PolySegment", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             // A horizontal, a vertical and a slanted segment that do not touch one another.
             const GCSegment segments[] = {{S(x + 2), S(y + 3), S(x + 17), S(y + 3)},
                                           {S(x + 3), S(y + 6), S(x + 3), S(y + 16)},
                                           {S(x + 6), S(y + 8), S(x + 16), S(y + 17)}};
             gc->ops->PolySegment(d, gc, 3, segments);
         }},
        {"PolyRectangle", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             const RegionRectangle rectangles[] = {{S(x + 3), S(y + 3), 12, 10}};
             gc->ops->PolyRectangle(d, gc, 1, rectangles);
         }},
        {"PolyArc", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             // Angles count in 64ths of a degree, so this is three quarters of an ellipse starting
             // at 0.
             const GCArc arcs[] = {{S(x + 2), S(y + 2), 15, 13, 0, 270 * 64}};
             gc->ops->PolyArc(d, gc, 1, arcs);
         }},
        {"FillPoly", false, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             const SpanPoint points[] = {{S(x + 2), S(y + 2)}, {S(x + 17), S(y + 4)}, {S(x + 6), S(y + 17)}};
             gc->ops->FillPoly(d, gc, 0, 0, 3, points);
         }},
        {"PolyFillArc", true, 0,
         [](DrawableHeader* d, GCRecord* gc, int x, int y) {
             // A filled slice that starts at 30 degrees and spans 200, more than half of the
             // ellipse.
             const GCArc arcs[] = {{S(x + 2), S(y + 2), 15, 13, 30 * 64, 200 * 64}};
             gc->ops->PolyFillArc(d, gc, 1, arcs);
         }},
    };
}

// A display format with its colours. The background and foreground are cut to the planes of the
// drawable's depth before use, and partialMask serves only depths above 1.
struct Profile {
    const char* name;
    win32::desktop::PixelFormat format;
    std::uint32_t background;
    std::uint32_t foreground;
    std::uint32_t partialMask;
};

// Where the cases are drawn: a pixmap read through BitmapBits, or the root window read from
// the desktop, the main window over the whole of it.
struct Target {
    // Targets are deleted through a pointer to this base, so the destructor has to be virtual for
    // the pixmap or the main window inside to be released.
    virtual ~Target() = default;
    virtual DrawableHeader* Drawable() = 0;
    virtual std::vector<std::uint32_t> Read() = 0;
    // 320 x 60 pixels: 16 functions across and room for three masks down.
    int width = 16 * Cell;
    int height = 3 * Cell;
};

struct PixmapTarget : Target {
    PixmapTarget(ScreenRecord* screen, int depth, std::uint32_t background)
        : pixmap(screen, 16 * Cell, 3 * Cell, depth, background)
    {
    }
    DrawableHeader* Drawable() override { return &pixmap.pixmap->drawable; }
    std::vector<std::uint32_t> Read() override { return pixmap.Read(); }
    PixmapUnderTest pixmap;
};

struct WindowTarget : Target {
    WindowTarget(WindowNode* root, std::uint32_t background) : root(root)
    {
        // By now the base's sizes and the mainWindow member are constructed, so the fill can use
        // width and height and reaches the desktop.
        TestGC gc(&root->drawable);
        gc.Set(GXcopy, 0xFFFFFFFF, background, 0);
        const SpanPoint all[] = {{0, 0}, {S(width), 0}, {S(width), S(height)}, {0, S(height)}};
        gc.gc->ops->FillPoly(&root->drawable, gc.gc, 0, 0, 4, all);
    }
    DrawableHeader* Drawable() override { return &root->drawable; }
    std::vector<std::uint32_t> Read() override
    {
        const std::vector<std::uint32_t> desktop = win32::desktop::SnapshotDevice(win32::desktop::Framebuffer());
        // The desktop may be wider than the grid, so rows are stepped by its own width and only
        // the top left 320 x 60 pixels are copied.
        const int desktopWidth = win32::desktop::Framebuffer().Width();
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(desktop[static_cast<std::size_t>(y * desktopWidth + x)]);
        return pixels;
    }
    WindowNode* root;
    MainWindow mainWindow;
};

class FigurePixels : public ::testing::TestWithParam<Profile> {};

// Case (function f, mask m) lies in the cell at column f and row m; one read checks them all.
void CheckEveryCase(ScreenRecord* screen, Target& target, int depth, std::uint32_t B, std::uint32_t F,
                    const std::vector<std::uint32_t>& masks, const Primitive& primitive)
{
    const std::uint32_t planes = ntfbPlanesOfDepth(depth);
    PixmapUnderTest coverage(screen, Cell, Cell, depth, 0);
    {
        TestGC gc(&coverage.pixmap->drawable);
        // Draws with every plane set, whatever F is, so that a covered pixel is nonzero even in
        // the depth-1 case, where F is 0.
        gc.Set(GXcopy, planes, planes, primitive.lineWidth);
        primitive.draw(&coverage.pixmap->drawable, gc.gc, 0, 0);
    }
    const std::vector<std::uint32_t> covered = coverage.Read();
    int coveredCount = 0;
    for (std::uint32_t p : covered)
        coveredCount += p != 0 ? 1 : 0;
    // Keeps the check from passing on an empty figure. PolyPoint, with its four points, only just
    // clears the limit.
    ASSERT_GT(coveredCount, 3) << "the figure draws";
    // Tells whether row m is used for this primitive; the drawing and the checking loop must skip
    // the same rows.
    auto drawn = [&](std::size_t m) { return primitive.partialMasks || masks[m] == planes || masks[m] == 0; };
    for (std::size_t m = 0; m < masks.size(); ++m) {
        if (!drawn(m))
            continue;
        for (int function = 0; function < 16; ++function) {
            // A new GC for each case, so no state is carried from one function or mask to the
            // next.
            TestGC gc(target.Drawable());
            gc.Set(function, masks[m], F, primitive.lineWidth);
            primitive.draw(target.Drawable(), gc.gc, function * Cell, static_cast<int>(m) * Cell);
        }
    }
    const std::vector<std::uint32_t> pixels = target.Read();
    for (std::size_t m = 0; m < masks.size(); ++m) {
        if (!drawn(m))
            continue;
        for (int function = 0; function < 16; ++function) {
            const std::uint32_t mask = masks[m] & planes;
            // For function 6, xor, with B = 0x123456, F = 0xA5C3E1 and mask 0x00FF00, the middle
            // byte becomes 0x34 ^ 0xC3 = 0xF7 and the result is 0x12F756.
            const std::uint32_t expected = ((B & ~mask) | (Function(function, F, B) & mask)) & planes;
            for (int y = 0; y < Cell; ++y)
                for (int x = 0; x < Cell; ++x) {
                    const bool in = covered[static_cast<std::size_t>(y * Cell + x)] != 0;
                    // Function 6 in mask row 1 starts at (1 * 20) * 320 + 6 * 20 = 6520.
                    const std::size_t at = static_cast<std::size_t>((static_cast<int>(m) * Cell + y) * target.width +
                                                                    function * Cell + x);
                    // Pixels of the cell outside the figure are compared with B, so painting too
                    // much fails as well as painting too little.
                    ASSERT_EQ(pixels[at], in ? expected : B) << "function " << function << " mask " << std::hex << mask
                                                             << std::dec << " at " << x << "," << y;
                }
        }
    }
}

TEST_P(FigurePixels, EveryFunctionAndPlaneMask)
{
    const Profile& profile = GetParam();
    gditest::DeviceOptions options;
    options.format = profile.format;
    gditest::DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    const int rootDepth = screen->rootDepth;
    struct Kind {
        const char* name;
        int depth;
        bool window;
    };
    for (const Kind& kind :
         {Kind{"depth-1 pixmap", 1, false}, Kind{"pixmap", rootDepth, false}, Kind{"window", rootDepth, true}}) {
        const std::uint32_t planes = ntfbPlanesOfDepth(kind.depth);
        // At depth 1 the background is 1 and the foreground 0, so that a plain copy makes a
        // visible change.
        const std::uint32_t B = kind.depth == 1 ? 1 : profile.background & planes;
        const std::uint32_t F = kind.depth == 1 ? 0 : profile.foreground & planes;
        // Becomes {planes, partialMask, 0} for the deeper kinds and stays {planes, 0} at depth 1,
        // so it never needs more than the target's three rows.
        std::vector<std::uint32_t> masks = {planes, 0};
        if (kind.depth > 1)
            masks.insert(masks.begin() + 1, profile.partialMask);
        for (const Primitive& primitive : Primitives()) {
            SCOPED_TRACE(::testing::Message() << primitive.name << " on a " << kind.name);
            // Made anew for each primitive, so each starts on an untouched background, and the
            // previous main window is gone before the next appears.
            std::unique_ptr<Target> target;
            if (kind.window)
                target = std::make_unique<WindowTarget>(generation.Root(), B);
            else
                target = std::make_unique<PixmapTarget>(screen, kind.depth, B);
            CheckEveryCase(screen, *target, kind.depth, B, F, masks, primitive);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FigurePixels,
                         ::testing::Values(Profile{"Rgb32", win32::desktop::PixelFormat::Xrgb32, 0x123456, 0xA5C3E1,
                                                   0x00FF00},
                                           Profile{"Palette8", win32::desktop::PixelFormat::Pal8, 0x5A, 0xC3, 0x0F}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
