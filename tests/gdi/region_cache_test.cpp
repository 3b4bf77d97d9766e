/*
 * Checks the GDI region kept with a server region: it is built on request, reused while the region
 * is unchanged, dropped when a screen procedure changes the region, and shifted by the pan offset
 * when selected as a clip. Changes have to go through the screen's Rgn procedures, since a direct
 * call to an mi function leaves the old handle in place. The fixture notes how many regions are
 * live before each test and expects the same number afterwards, so a test must destroy what it
 * makes. The last tests turn one-bit bitmaps into regions and compare pixels or boxes.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gdi/region_cache.h"
#include "render/region/mi_region.h"
#include "server/drawable.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "tests/gdi/device_test_support.h"
#include "tests/render/region/region_oracle.h"
#include "win32/gdi32/test_hooks.h"

namespace {

using namespace win32;
using region_oracle::Holds;
using region_oracle::Pixels;
using region_oracle::Universe;

class RegionCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        gdi_test::UseProfile(gdi_test::PixelFormat::Xrgb32);
        gdi::ResetCallCounts();
        // Baselines, compared again in TearDown, so regions that were alive before the test do not
        // count as leaks.
        liveRegions = gdi::LiveObjects(gdi::ObjectKind::Region);
        counts = ntfbGdiRegionCounts();
    }
    void TearDown() override
    {
        EXPECT_EQ(gdi::LiveObjects(gdi::ObjectKind::Region), liveRegions) << "GDI regions left alive";
        EXPECT_EQ(ntfbGdiRegionCounts().inUse, counts.inUse);
    }
    // Makes the region through the screen's procedure. The caller destroys it with RgnDestroy,
    // which also frees any GDI region attached to it; otherwise the check in TearDown fails.
    RegionRecord* Make(std::vector<Box> boxes)
    {
        std::vector<RegionRectangle> rectangles = region_oracle::Rectangles(boxes);
        return screen.screen.RgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), 0);
    }
    static RECT BoxOf(HRGN region)
    {
        RECT box{};
        (void)GetRgnBox(region, &box);
        return box;
    }

    device_test::RegionScreen screen;
    int liveRegions = 0;
    GdiRegionCounts counts{};
};

// RECT is a plain C struct without a comparison operator, so the edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(RegionCache, HandleHoldsTheBoxesAndIsBuiltOnce)
{
    RegionRecord* region = Make({{0, 0, 10, 5}, {20, 0, 30, 5}, {5, 5, 25, 8}});
    HRGN handle = ntfbGetGdiRegion(nullptr, region);
    ASSERT_NE(handle, nullptr);
    // The scan runs one pixel or more past the outer edges. Right and bottom edges are exclusive
    // on both sides of the comparison: (10, 0) lies outside the box from 0 to 10.
    for (int y = -1; y < 10; ++y)
        for (int x = -1; x < 32; ++x)
            EXPECT_EQ(PtInRegion(handle, x, y) != FALSE, miRgnPointIn(region, x, y, nullptr)) << x << "," << y;
    const std::uint64_t made = gdi::CallCount("CreateRectRgn");
    // The second request must return the stored handle, which the unchanged count of CreateRectRgn
    // calls confirms.
    EXPECT_EQ(ntfbGetGdiRegion(nullptr, region), handle);
    EXPECT_EQ(gdi::CallCount("CreateRectRgn"), made);
    EXPECT_EQ(ntfbGdiRegionCounts().inUse, counts.inUse + 1);
    screen.screen.RgnDestroy(region);

    // No rectangles: an empty GDI region.
    RegionRecord* empty = screen.screen.RgnCreate(nullptr, 1);
    RECT box{};
    EXPECT_EQ(GetRgnBox(ntfbGetGdiRegion(nullptr, empty), &box), NULLREGION);
    screen.screen.RgnDestroy(empty);
}

TEST_F(RegionCache, EveryChangingSlotDropsTheHandle)
{
    const Box box{2, 2, 6, 6};
    struct Change {
        const char* name;
        void (*apply)(ScreenRecord* screen, RegionRecord* region, RegionRecord* other);
    };
    // One entry for each procedure that changes its first region. The lambdas capture nothing,
    // which is what lets them convert to plain function pointers.
    const Change changes[] = {
        {"Copy", [](ScreenRecord* s, RegionRecord* r, RegionRecord* o) { (void)s->RgnCopy(r, o); }},
        {"Intersect", [](ScreenRecord* s, RegionRecord* r, RegionRecord* o) { (void)s->RgnIntersect(r, r, o); }},
        {"Union", [](ScreenRecord* s, RegionRecord* r, RegionRecord* o) { (void)s->RgnUnion(r, r, o); }},
        {"Subtract", [](ScreenRecord* s, RegionRecord* r, RegionRecord* o) { (void)s->RgnSubtract(r, r, o); }},
        {"Inverse",
         [](ScreenRecord* s, RegionRecord* r, RegionRecord* o) {
             // The inverse is taken inside this box, so the result is all of it except the other
             // region.
             const Box all{0, 0, 50, 50};
             (void)s->RgnInverse(r, o, &all);
         }},
        {"Reset",
         [](ScreenRecord* s, RegionRecord* r, RegionRecord*) {
             const Box other{1, 1, 3, 3};
             s->RgnReset(r, &other);
         }},
        {"Translate", [](ScreenRecord* s, RegionRecord* r, RegionRecord*) { s->RgnTranslate(r, 7, 1); }},
        {"Empty", [](ScreenRecord* s, RegionRecord* r, RegionRecord*) { s->RgnEmpty(r); }},
        {"Append",
         [](ScreenRecord* s, RegionRecord* r, RegionRecord* o) {
             (void)s->RgnAppend(r, o);
             // Append just adds the rectangles, and here they overlap. Validate has to follow, so
             // that the region is in proper bands before its points are compared.
             bool overlap = false;
             (void)s->RgnValidate(r, &overlap);
         }},
        {"Uninit", [](ScreenRecord* s, RegionRecord* r, RegionRecord*) { s->RgnUninit(r); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        RegionRecord* region = Make({{0, 0, 4, 4}, {10, 0, 12, 4}});
        RegionRecord* other = screen.screen.RgnCreate(&box, 1);
        (void)ntfbGetGdiRegion(nullptr, other);
        (void)ntfbGetGdiRegion(nullptr, region);
        // Both regions own a handle by now; without that, the null check below would pass even if
        // the change dropped nothing.
        change.apply(&screen.screen, region, other);
        EXPECT_EQ(region->gdiRegion, nullptr);
        EXPECT_NE(other->gdiRegion, nullptr) << "a source keeps its handle";
        // A new handle holds the region as it is now.
        HRGN rebuilt = ntfbGetGdiRegion(nullptr, region);
        // The area takes in the moved boxes too: Translate shifts the right one from 10..12 to
        // 17..19, within the 20 columns.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(PtInRegion(rebuilt, x, y) != FALSE, miRgnPointIn(region, x, y, nullptr)) << x << "," << y;
        screen.screen.RgnDestroy(region);
        screen.screen.RgnDestroy(other);
    }
}

TEST_F(RegionCache, WindowClipIsPlacedAtThePanOffsetAndTheHandleStaysInRootCoordinates)
{
    // The window mode and display information are global and are put back at the end, so other
    // tests do not run with a pan offset.
    const int savedMode = ServerConfig.WindowMode;
    const WinDisplayInfo savedInfo = DisplayInfo;
    ServerConfig.WindowMode = 0;
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    DrawableHeader window{};
    window.kind = DrawableWindow;

    const Box box{40, 30, 50, 45};
    // In root coordinates. With the pan offset of (30, 20) the clip should run from (10, 10) to
    // (20, 25), since 40 - 30 = 10 and 45 - 20 = 25.
    RegionRecord* region = screen.screen.RgnCreate(&box, 1);
    HRGN handle = ntfbGetGdiRegion(&window, region);
    HDC dc = CreateCompatibleDC(nullptr);
    ntfbSelectClipRegion(dc, handle, &window);
    EXPECT_TRUE(SameRect(BoxOf(handle), RECT{40, 30, 50, 45})) << "the cached handle is back in place";
    // GetClipRgn copies into a region that already exists, so an empty one is made to receive the
    // clip. It returns 1 when the device context has a clip and 0 when it has none.
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetClipRgn(dc, clip), 1);
    EXPECT_TRUE(SameRect(BoxOf(clip), RECT{10, 10, 20, 25}));
    // No clip at all is a selection too.
    ntfbSelectClipRegion(dc, nullptr, &window);
    EXPECT_EQ(GetClipRgn(dc, clip), 0);
    DeleteObject(clip);
    DeleteDC(dc);
    screen.screen.RgnDestroy(region);
    ServerConfig.WindowMode = savedMode;
    DisplayInfo = savedInfo;
}

TEST_F(RegionCache, DestroyRegionsDropsTheHandleAfterEachUse)
{
    const std::uint8_t saved = ServerConfig.DestroyRegions;
    const Box box{0, 0, 3, 3};
    RegionRecord* region = screen.screen.RgnCreate(&box, 1);
    (void)ntfbGetGdiRegion(nullptr, region);
    // With 0 the handle survives the finish and serves the next request; with 1 the same call
    // drops it.
    ServerConfig.DestroyRegions = 0;
    ntfbFinishGdiRegion(region);
    EXPECT_NE(region->gdiRegion, nullptr);
    ServerConfig.DestroyRegions = 1;
    ntfbFinishGdiRegion(region);
    EXPECT_EQ(region->gdiRegion, nullptr);
    ServerConfig.DestroyRegions = saved;
    screen.screen.RgnDestroy(region);
}

// The handler is a plain function without a context argument, so it reports through this variable.
const RegionRecord* staleRegion = nullptr;
void NoteStale(const RegionRecord* region)
{
    staleRegion = region;
}

TEST_F(RegionCache, RegionChangedBehindTheSlotsIsCaught)
{
    const bool wasChecking = ntfbCheckingGdiRegions();
    ntfbSetCheckingGdiRegions(true);
    StaleGdiRegionHandler previous = ntfbSetStaleGdiRegionHandler(NoteStale);
    // Cleared first, so the check after the first request shows that a handle just built is not
    // reported.
    staleRegion = nullptr;
    const Box box{0, 0, 8, 8};
    RegionRecord* region = screen.screen.RgnCreate(&box, 1);
    (void)ntfbGetGdiRegion(nullptr, region);
    EXPECT_EQ(staleRegion, nullptr);
    miRgnTranslate(region, 4, 0);  // behind the slots' back
    (void)ntfbGetGdiRegion(nullptr, region);
    // The region now spans 4 to 12 while its handle still holds 0 to 8, and the second request
    // notices the difference.
    EXPECT_EQ(staleRegion, region);
    screen.screen.RgnDestroy(region);
    (void)ntfbSetStaleGdiRegionHandler(previous);
    ntfbSetCheckingGdiRegions(wasChecking);
}

// ---- Bitmaps as regions ----------------------------------------------------------------

struct BitRows {
    // Rows are padded to 32 bits: a width of 33 needs (33 + 31) / 32 = 2 words, or 8 bytes.
    BitRows(int w, int h) : width(w), height(h), rowBytes(4 * ((w + 31) / 32)), bits(rowBytes * h, 0) {}
    // The leftmost pixel is the top bit of its byte. Neither coordinate is checked, so both must
    // lie inside the bitmap.
    void Set(int x, int y) { bits[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }
    // rowBytes must stay declared ahead of bits: members are initialised in the order of
    // declaration, and the size of bits is computed from rowBytes.
    int width, height, rowBytes;
    std::vector<std::uint8_t> bits;
};

Pixels PixelsOf(const BitRows& rows)
{
    // The oracle's area has a single side length, so the larger dimension is used: 100 x 40 gives
    // 100.
    Pixels pixels(Universe{0, 0, rows.width > rows.height ? rows.width : rows.height});
    for (int y = 0; y < rows.height; ++y)
        for (int x = 0; x < rows.width; ++x)
            if (rows.bits[y * rows.rowBytes + x / 8] & (0x80 >> (x % 8)))
                pixels.Cell(x, y) = 1;
    return pixels;
}

TEST_F(RegionCache, BitmapRegionHasTheSamePixelsInNormalBands)
{
    std::mt19937 random(27);
    // The widths lie on and around multiples of 32, where a run of pixels crosses from one word
    // into the next or stops at its end.
    for (int width : {1, 31, 32, 33, 64, 65, 100}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " kind " << kind);
            const int height = 40;
            BitRows rows(width, height);
            // Lives outside the row loop on purpose: in kind 1 about two rows in three are not
            // drawn again and repeat the one above, which gives equal rows to join into one band.
            std::vector<std::uint8_t> row(width);
            for (int y = 0; y < height; ++y) {
                // Kind 0 random pixels; 1 long runs, rows often repeated; 2 all set but a few holes.
                if (kind != 1 || y == 0 || random() % 3 == 0) {
                    bool on = random() % 2 != 0;
                    for (int x = 0; x < width; ++x) {
                        if (kind == 0)
                            on = random() % 2 != 0;
                        else if (kind == 1 && random() % 23 == 0)
                            on = !on;
                        else if (kind == 2)
                            on = random() % 40 != 0;
                        row[x] = on;
                    }
                }
                for (int x = 0; x < width; ++x)
                    if (row[x])
                        rows.Set(x, y);
            }
            // Padding bits past the width are never pixels.
            for (int y = 0; y < height; ++y)
                for (int x = width; x < rows.rowBytes * 8; ++x)
                    rows.bits[y * rows.rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            RegionRecord* region = ntfbBitsToRegion(&screen.screen, rows.bits.data(), width, height, rows.rowBytes);
            ASSERT_NE(region, nullptr);
            // Copies the pixels inside the width alone, so the expected region lacks the padding
            // bits that were just set in the input.
            BitRows unpadded(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if ((rows.bits[y * rows.rowBytes + x / 8] & (0x80 >> (x % 8))))
                        unpadded.Set(x, y);
            EXPECT_TRUE(Holds(region, PixelsOf(unpadded)));
            screen.screen.RgnDestroy(region);
        }
    }
}

TEST_F(RegionCache, BitmapRegionEdgeCases)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> firstBytes;  // byte 0 of each row
        std::vector<Box> boxes;
        // A region of a single box is held in its extents with a null data pointer. Several boxes
        // need data, and so does the empty region, which is how it differs from a single box.
        bool hasData;
    };
    const Case cases[] = {
        {"equal rows make one box", {0xF0, 0xF0}, {{0, 0, 4, 2}}, false},
        {"different rows make two bands", {0xF0, 0x0F}, {{0, 0, 4, 1}, {4, 1, 8, 2}}, true},
        {"nothing set", {0x00, 0x00}, {}, true},
        {"a gap between equal rows",
         {0x81, 0x00, 0x81},
         {{0, 0, 1, 1}, {7, 0, 8, 1}, {0, 2, 1, 3}, {7, 2, 8, 3}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int height = static_cast<int>(c.firstBytes.size());
        BitRows rows(8, height);
        // Bit 7 is x = 0, so 0xF0 covers 0 to 4 and 0x81 sets pixels 0 and 7. In the last case the
        // two equal rows have an empty one between them and must not merge.
        for (int y = 0; y < height; ++y)
            rows.bits[y * rows.rowBytes] = c.firstBytes[y];
        RegionRecord* region = ntfbBitsToRegion(&screen.screen, rows.bits.data(), 8, height, rows.rowBytes);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->data != nullptr, c.hasData);
        if (c.boxes.empty()) {
            EXPECT_FALSE(miRgnNotEmpty(region));
            EXPECT_TRUE((region->extents == Box{0, 0, 0, 0}));
        } else {
            EXPECT_EQ(region_oracle::RegionBoxes(region), c.boxes);
        }
        screen.screen.RgnDestroy(region);
    }
}

}  // namespace
