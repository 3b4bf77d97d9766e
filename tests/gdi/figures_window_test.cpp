// Figures on windows, read from the desktop: the main window shows the root scrolled by the
// pan offsets, and clipping follows the pan, the GC's clip, children and siblings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gdi/draw_sequence.h"
#include "gdi/window_paint.h"
#include "render/validate/mi_validate.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "tests/gdi/fill_support.h"
#include "win32/desktop/framebuffer.h"
#include "windowing/gc.h"
#include "windowing/window.h"
#include "windowing/window_map.h"

namespace {

using namespace figure_test;

// Draws on the root and its child windows and judges the result by a snapshot of the desktop.
// WindowFigures sets up a generation, a main window and a client; Desktop takes the snapshot, Fill
// paints a window as far as its clip allows, and ExpectLit compares the picture with a rule given
// in root coordinates. The link between the two coordinate systems is the global pan offset in
// DisplayInfo: desktop pixel (x, y) shows root pixel (x + curOffsetX, y + curOffsetY). Tests set
// that offset before they draw, and TearDown puts it back to 0. WindowFills runs the fixture once
// for each pixel format.
constexpr int Width = 160;
constexpr int Height = 120;

class WindowFigures : public ::testing::Test {
protected:
    // Reads format, so a derived fixture has to set it in its constructor, which runs before this.
    void SetUp() override
    {
        gditest::DeviceOptions options;
        options.width = Width;
        options.height = Height;
        options.format = format;
        generation = std::make_unique<gditest::DeviceGeneration>(options);
        ASSERT_TRUE(generation->Ok());
        mainWindow = std::make_unique<MainWindow>();
        root = generation->Root();
        client = generation->AddClient(1);
    }
    // Removes the main window while the generation still exists. The pan offsets are globals and
    // would otherwise carry over into the next test.
    void TearDown() override
    {
        mainWindow.reset();
        DisplayInfo.curOffsetX = DisplayInfo.curOffsetY = 0;
    }
    std::vector<std::uint32_t> Desktop() { return win32::desktop::SnapshotDevice(win32::desktop::Framebuffer()); }
    // Creates a child at (x, y) relative to its parent, registers it as a resource and maps it.
    // Counting lastId up gives each window its own id within the client's range.
    WindowNode* MappedChild(WindowNode* parent, int x, int y, int width, int height)
    {
        int error = 0;
        WindowNode* window = dixCreateWindow(client->idBase | ++lastId, parent, x, y, width, height, 0, 1, 0, nullptr,
                                             0, client, 0, &error);
        EXPECT_NE(window, nullptr) << error;
        // A method that returns a value cannot use ASSERT, so failure is reported by EXPECT and a
        // null result, which the callers check.
        if (window == nullptr)
            return nullptr;
        EXPECT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
        (void)dixMapWindow(window, client);
        return window;
    }
    // Fills the drawable's whole area with the pixel, under the subwindow mode.
    void Fill(WindowNode* window, std::uint32_t pixel, int subwindowMode)
    {
        TestGC gc(&window->drawable);
        gc.Change(GCSubwindowMode, {static_cast<std::uint32_t>(subwindowMode)});
        gc.Set(GXcopy, 0xFFFFFFFF, pixel, 0);
        // Reaches 1000 pixels to each side of the window's origin, far more than the 160 x 120
        // root, so what gets painted is decided by clipping alone.
        const SpanPoint all[] = {{-1000, -1000}, {1000, -1000}, {1000, 1000}, {-1000, 1000}};
        gc.gc->ops->FillPoly(&window->drawable, gc.gc, 0, 0, 4, all);
    }
    // Every desktop pixel lit exactly where `allowed` says, for root pixel (x, y).
    void ExpectLit(const std::function<bool(int, int)>& allowed)
    {
        const std::vector<std::uint32_t> desktop = Desktop();
        // Goes through every desktop pixel, so light in a wrong place fails just like missing
        // light. The rule is also asked about points past the root's edge when the view is panned.
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                ASSERT_EQ(desktop[y * Width + x] != 0, allowed(x + DisplayInfo.curOffsetX, y + DisplayInfo.curOffsetY))
                    << x << "," << y;
    }

    win32::desktop::PixelFormat format = win32::desktop::PixelFormat::Xrgb32;
    std::unique_ptr<gditest::DeviceGeneration> generation;
    std::unique_ptr<MainWindow> mainWindow;
    WindowNode* root = nullptr;
    ClientRecord* client = nullptr;
    std::uint32_t lastId = 0;
};

// The right and bottom edges are outside: a width of 20 from 45 covers 45 to 64.
bool In(int x, int y, int left, int top, int width, int height)
{
    return x >= left && x < left + width && y >= top && y < top + height;
}

TEST_F(WindowFigures, DrawingAndClippingLandAtThePanOffset)
{
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    TestGC gc(&root->drawable);
    // The clip covers x 45 to 64 from y = 25 down, the square x 40 to 79 and y 30 to 49. They
    // share x 45 to 64 and y 30 to 49, which the desktop shows at x 15 to 34 and y 10 to 29.
    const RegionRectangle clip{45, 25, 20, 100};
    ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
    gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    const SpanPoint square[] = {{40, 30}, {80, 30}, {80, 50}, {40, 50}};
    gc.gc->ops->FillPoly(&root->drawable, gc.gc, 0, 0, 4, square);
    ExpectLit([](int x, int y) { return In(x, y, 45, 30, 20, 20); });
}

TEST_F(WindowFigures, ADrawWithoutItsScratchPixmapLeavesTheNextDrawClippedRight)
{
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    TestGC gc(&root->drawable);
    const RegionRectangle clip{50, 40, 10, 10};
    ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
    // A partial plane mask needs a scratch pixmap, which a tiny page file refuses.
    ::setenv("XSERVER_PAGEFILE", "1", 1);
    gc.Set(GXcopy, 0x00FF00, 0xFFFFFF, 0);
    const SpanPoint square[] = {{0, 0}, {150, 0}, {150, 110}, {0, 110}};
    // Two different operations run while the scratch pixmap is refused, each with the clip and the
    // pan in force, so either could leave the device context in a wrong state.
    gc.gc->ops->PolyLine(&root->drawable, gc.gc, 0, 4, square);
    gc.gc->ops->PolyPoint(&root->drawable, gc.gc, 0, 4, square);
    ::unsetenv("XSERVER_PAGEFILE");
    // The limit is lifted by now and all planes are set, so this fill needs no scratch pixmap. It
    // uses the same GC with the same clip.
    gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    gc.gc->ops->FillPoly(&root->drawable, gc.gc, 0, 0, 4, square);
    // The fill covers the whole clip, so anything the two earlier draws left inside it is painted
    // over; what counts is that nothing outside is lit.
    ExpectLit([](int x, int y) { return In(x, y, 50, 40, 10, 10); });
}

TEST_F(WindowFigures, ChildrenAndSiblingsClipByTheSubwindowMode)
{
    // In root coordinates lower covers x 20 to 79 and y 20 to 59, and inner starts at (20 + 5, 20
    // + 5) = (25, 25). The later sibling upper lies above lower and hides its x 50 to 79, y 30 to
    // 59.
    WindowNode* lower = MappedChild(root, 20, 20, 60, 40);
    WindowNode* inner = MappedChild(lower, 5, 5, 10, 10);
    WindowNode* upper = MappedChild(root, 50, 30, 60, 40);
    ASSERT_TRUE(lower != nullptr && inner != nullptr && upper != nullptr);
    auto inLower = [](int x, int y) { return In(x, y, 20, 20, 60, 40); };
    auto inInner = [](int x, int y) { return In(x, y, 25, 25, 10, 10); };
    auto inUpper = [](int x, int y) { return In(x, y, 50, 30, 60, 40); };
    // A window to paint, the subwindow mode to paint it under, and the root pixels that should
    // light up.
    struct Case {
        const char* name;
        WindowNode* window;
        int subwindowMode;
        std::function<bool(int, int)> allowed;
    };
    // IncludeInferiors lets a window paint over its own children but not over a sibling above it,
    // which is why lower loses the part under upper in both modes.
    const Case cases[] = {
        {"lower, clipped by children", lower, ClipByChildren,
         [&](int x, int y) { return inLower(x, y) && !inInner(x, y) && !inUpper(x, y); }},
        {"lower, including inferiors", lower, IncludeInferiors,
         [&](int x, int y) { return inLower(x, y) && !inUpper(x, y); }},
        {"root, clipped by children", root, ClipByChildren,
         [&](int x, int y) { return !inLower(x, y) && !inUpper(x, y); }},
        {"root, including inferiors", root, IncludeInferiors, [](int, int) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blackens the root with all its children, so that no light from the previous case is
        // left.
        Fill(root, 0, IncludeInferiors);
        Fill(c.window, 0xFFFFFF, c.subwindowMode);
        ExpectLit(c.allowed);
    }
}

TEST_F(WindowFigures, APolygonClipsItsFillStyleAtThePanOffset)
{
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    const SpanPoint triangle[] = {{40, 25}, {120, 40}, {60, 110}};
    // Blackens the root, paints the triangle in the given style and returns the desktop, so the
    // two styles start from the same picture.
    auto drawn = [&](int fillStyle) {
        Fill(root, 0, IncludeInferiors);
        TestGC gc(&root->drawable);
        gc.Change(GCFillStyle, {static_cast<std::uint32_t>(fillStyle)});
        gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
        // A tile of the foreground, so that both styles paint the same pixels.
        PixmapUnderTest tile(generation->Screen(), 3, 2, root->drawable.depth, 0xFFFFFF);
        void* pointers[] = {tile.pixmap};
        EXPECT_EQ(ApplyGCValues(gc.gc, GCTile, nullptr, GCValuesArePointers, pointers), 0);
        // Needed because the tile was put into the GC directly by ApplyGCValues, after the last
        // validation.
        ValidateGCFor(&root->drawable, gc.gc);
        gc.gc->ops->FillPoly(&root->drawable, gc.gc, 0, 0, 3, triangle);
        return Desktop();
    };
    const std::vector<std::uint32_t> solid = drawn(FillSolid);
    int lit = 0;
    for (std::uint32_t pixel : solid)
        lit += pixel != 0 ? 1 : 0;
    // The triangle's area is 3250 pixels and the panned view shows all of it, so 1000 is easily
    // passed. The check keeps two black pictures from counting as equal.
    EXPECT_GT(lit, 1000);
    EXPECT_EQ(drawn(FillTiled), solid) << "the polygon clip lies where the polygon is drawn";
}

TEST_F(WindowFigures, APartialPlaneMaskAtThePanOffsetChangesOnlyItsPlanesUnderTheFigure)
{
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    const SpanPoint line[] = {{35, 25}, {150, 60}, {70, 130}};
    // Paints the whole root with the background first, then the 6 pixels wide polyline in white
    // with the given function and mask.
    auto drawn = [&](int function, std::uint32_t mask, std::uint32_t background) {
        Fill(root, background, IncludeInferiors);
        TestGC gc(&root->drawable);
        gc.Set(function, mask, 0xFFFFFF, 6);
        gc.gc->ops->PolyLine(&root->drawable, gc.gc, 0, 3, line);
        return Desktop();
    };
    // Copy on black shows which pixels the line covers; the masked xor below must change exactly
    // those.
    const std::vector<std::uint32_t> coverage = drawn(GXcopy, 0xFFFFFFFF, 0);
    const std::vector<std::uint32_t> masked = drawn(6, 0x00FF00, 0x123456);
    int covered = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * Width + x);
            // With offsets of 30 and 20 this skips the desktop columns from 130 and the rows from
            // 100.
            if (x + DisplayInfo.curOffsetX >= Width || y + DisplayInfo.curOffsetY >= Height)
                continue;  // past the root's edge: nothing of it shows there
            covered += coverage[i] != 0 ? 1 : 0;
            // Function 6 is xor and only the middle byte may change: 0x34 ^ 0xFF = 0xCB, so
            // 0x123456 becomes 0x12CB56.
            ASSERT_EQ(masked[i], coverage[i] != 0 ? 0x12CB56u : 0x123456u) << x << "," << y;
        }
    // The first leg alone is about 120 pixels long and 6 wide, so a line that was really drawn
    // passes this by far.
    EXPECT_GT(covered, 300);
}

// ---- Window painting and save areas --------------------------------------------------------

TEST_F(WindowFigures, SavedAreasComeBackExactlyAndNothingOutsideTheirRegionChanges)
{
    // Every pixel its own: columns, then rows xored over them.
    for (int x = 0; x < Width; ++x) {
        TestGC gc(&root->drawable);
        // The product is masked after the multiplication. The largest, 159 * 0x010307, still fits
        // in 24 bits, so no two columns get the same value.
        gc.Set(GXcopy, 0xFFFFFFFF, static_cast<std::uint32_t>(x) * 0x010307u & 0xFFFFFF, 0);
        const RegionRectangle column{S(x), 0, 1, Height};
        gc.gc->ops->PolyFillRectangle(&root->drawable, gc.gc, 1, &column);
    }
    for (int y = 0; y < Height; ++y) {
        TestGC gc(&root->drawable);
        // Function 6 xors the row's value over the columns: pixel (2, 1) becomes 0x02060E ^
        // 0x0B0500 = 0x09030E.
        gc.Set(6, 0xFFFFFFFF, static_cast<std::uint32_t>(y) * 0x0B0500u & 0xFFFFFF, 0);
        const RegionRectangle row{0, S(y), Width, 1};
        gc.gc->ops->PolyFillRectangle(&root->drawable, gc.gc, 1, &row);
    }
    const std::vector<std::uint32_t> before = Desktop();
    ScreenRecord* screen = generation->Screen();
    // Large enough for both boxes, which end at (90, 70).
    PixmapUnderTest backing(screen, 100, 80, root->drawable.depth, 0);
    // The region in the pixmap's coordinates; the window's pixels lie 10, 5 further on.
    const Box boxes[] = {{3, 4, 40, 30}, {50, 20, 90, 70}};
    RegionRecord* saved = screen->RgnCreate(&boxes[0], 1);
    RegionRecord* second = screen->RgnCreate(&boxes[1], 1);
    // Two separate boxes leave a gap inside their common bounds. Window pixel (55, 20) lies in
    // that gap and must stay black, so copying the bounding box would be noticed.
    ASSERT_TRUE(screen->RgnUnion(saved, saved, second));
    ntfbSaveAreas(backing.pixmap, saved, 10, 5, root);
    // Wipes the saved pixels from the window, so that they can only come back out of the pixmap.
    Fill(root, 0, IncludeInferiors);
    // Saving took the region in the pixmap's coordinates, restoring takes it in the window's. The
    // first box moves from (3, 4)-(40, 30) to (13, 9)-(50, 35).
    screen->RgnTranslate(saved, 10, 5);
    ntfbRestoreAreas(backing.pixmap, saved, 10, 5, root);
    const std::vector<std::uint32_t> after = Desktop();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // Uses the moved region, which matches desktop coordinates because the view is not
            // panned in this test.
            const bool inside = screen->RgnPointIn(saved, x, y, nullptr);
            ASSERT_EQ(after[static_cast<std::size_t>(y * Width + x)],
                      inside ? before[static_cast<std::size_t>(y * Width + x)] : 0u)
                << x << "," << y;
        }
    screen->RgnDestroy(second);
    screen->RgnDestroy(saved);
}

TEST_F(WindowFigures, AShapedChildWhoseShapeMissesTheExposedAreaIsNotMarked)
{
    ScreenRecord* screen = generation->Screen();
    WindowNode* child = MappedChild(root, 20, 20, 60, 40);
    ASSERT_NE(child, nullptr);
    // Lies wholly inside the child, which covers (20, 20) to (80, 60) of the root.
    const Box exposedBox{50, 40, 70, 55};
    // The unshaped round has to come first, because the shape stays on the child once it is set.
    for (bool shaped : {false, true}) {
        SCOPED_TRACE(shaped ? "shaped" : "unshaped");
        if (shaped) {
            ASSERT_TRUE(EnsureWindowOptional(child));
            // In the child's coordinates, so on the root the shape covers (20, 20) to (30, 30) and
            // misses the exposed box.
            const Box corner{0, 0, 10, 10};
            // The child keeps this region; unlike exposed, it is not destroyed by the test.
            child->optional->boundingShape = screen->RgnCreate(&corner, 1);
        }
        RegionRecord* exposed = screen->RgnCreate(&exposedBox, 1);
        // The result tells whether a window was marked. The call also changes exposed in place,
        // taking out what it gave to the child.
        EXPECT_EQ(ntfbExposeWindowsInRegion(screen, root, exposed, nullptr), !shaped);
        EXPECT_EQ(child->validation != nullptr, !shaped);
        if (!shaped) {
            // What is left for the root is the part outside the child.
            const Box inChild{50, 40, 70, 55};
            EXPECT_EQ(screen->RgnRectIn(exposed, &inChild), RegionRectOut);
        }
        screen->RgnDestroy(exposed);
        // Deals with the marks of this round, so that the next one can expect the child's
        // validation to be null.
        screen->ExposeMarkedWindows(root);
    }
}

// The same figures on the 8-bit palette display, where pixel p shows as device pixel p.
class WindowFills : public WindowFigures, public ::testing::WithParamInterface<win32::desktop::PixelFormat> {
protected:
    // Done in the constructor because SetUp, which runs later, builds the generation from format.
    WindowFills() { format = GetParam(); }
};

TEST_P(WindowFills, RectangleFillsOnTheRootFollowTheModelInEveryStyleAndFunction)
{
    const std::uint32_t planes = ntfbPlanesOfDepth(root->drawable.depth);
    // Half of the planes on the 8-bit display and the middle byte on the other, so that some
    // planes must change and others must not.
    const std::uint32_t partial = planes == 0xFF ? 0x0Fu : 0x00FF00u;
    DisplayInfo.curOffsetX = 7;
    DisplayInfo.curOffsetY = 3;
    ScreenRecord* screen = generation->Screen();
    std::mt19937 random(128);
    std::vector<RegionRectangle> rectangles;
    // Sixteen rectangles, 1 to 30 wide and 1 to 25 high, kept for all cases. They may overlap one
    // another.
    for (int i = 0; i < 16; ++i)
        rectangles.push_back(RegionRectangle{S(static_cast<int>(random() % 150)), S(static_cast<int>(random() % 110)),
                                             static_cast<std::uint16_t>(1 + random() % 30),
                                             static_cast<std::uint16_t>(1 + random() % 25)});
    for (int style = FillSolid; style <= FillOpaqueStippled; ++style)
        for (std::uint32_t mask : {planes, partial})
            for (int function = 0; function < 16; ++function) {
                fill_test::FillModel model = fill_test::RandomFill(random, style, function, mask, planes);
                // Small sizes make the pattern repeat within a rectangle, and a stipple row of 33
                // bits does not fit into one 32-bit word.
                model.patternWidth = style == FillTiled ? 3 : 33;
                model.patternHeight = style == FillTiled ? 5 : 7;
                // With the origin at (-5, -9), root pixel (7, 3) falls on tile column 12 % 3 = 0
                // and row 12 % 5 = 2.
                model.originX = -5;
                model.originY = -9;
                // A tile carries pixels of the root's depth, a stipple one bit per pixel.
                const int patternDepth = style == FillTiled ? static_cast<int>(root->drawable.depth) : 1;
                std::vector<std::uint32_t> pattern(static_cast<std::size_t>(model.patternWidth * model.patternHeight));
                for (std::uint32_t& p : pattern)
                    p = random() & ntfbPlanesOfDepth(patternDepth);
                // The model holds only a pointer, so the vector must stay in place until the last
                // Apply below.
                model.pattern = &pattern;
                PixmapUnderTest patternPixmap(screen, model.patternWidth, model.patternHeight, patternDepth, 0);
                patternPixmap.Write(pattern);
                Fill(root, random() & planes, IncludeInferiors);
                const std::vector<std::uint32_t> before = Desktop();
                {
                    // The GC has a scope of its own and is gone before its pattern pixmap is
                    // destroyed.
                    TestGC gc(&root->drawable);
                    fill_test::SetFill(gc, model, style == FillSolid ? nullptr : patternPixmap.pixmap);
                    gc.gc->ops->PolyFillRectangle(&root->drawable, gc.gc, 16, rectangles.data());
                }
                // The desktop pixel (x, y) shows root pixel (x + 7, y + 3).
                std::vector<std::uint32_t> expected = before;
                // Rectangles are applied in the order of the request, each to the result of the
                // one before, since xor, for one, acts twice where two of them overlap.
                for (const RegionRectangle& r : rectangles)
                    for (int y = std::max(0, r.y - 3); y < std::min(Height, r.y + r.height - 3); ++y)
                        for (int x = std::max(0, r.x - 7); x < std::min(Width, r.x + r.width - 7); ++x) {
                            std::uint32_t& pixel = expected[static_cast<std::size_t>(y * Width + x)];
                            // Takes root coordinates, hence the pan is added back: a rectangle
                            // from x = 10 of width 5 shows at desktop x 3 to 7 and asks the model
                            // about 10 to 14.
                            pixel = model.Apply(x + 7, y + 3, pixel);
                        }
                const std::vector<std::uint32_t> after = Desktop();
                // Compares the whole desktop, so pixels outside the rectangles must have kept
                // their background.
                for (int i = 0; i < Width * Height; ++i)
                    ASSERT_EQ(after[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
                        << "style " << style << " function " << function << " mask " << std::hex << mask << std::dec
                        << " at " << i % Width << "," << i / Width;
            }
}

// Runs the test for a 32-bit and a palette format; the function at the end gives each instance a
// readable name.
INSTANTIATE_TEST_SUITE_P(Profiles, WindowFills,
                         ::testing::Values(win32::desktop::PixelFormat::Xrgb32, win32::desktop::PixelFormat::Pal8),
                         [](const auto& info) {
                             return info.param == win32::desktop::PixelFormat::Pal8 ? std::string("Palette8")
                                                                                    : std::string("Rgb32");
                         });

}  // namespace
