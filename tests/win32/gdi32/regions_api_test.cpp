// Region objects, clip regions and region painting through the platform's entry points.

#include "memory_canvas.h"

#include "win32/gdi32/figures.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/regions.h"

#include <random>
#include <vector>

namespace {

using namespace gdi_test;
using namespace win32;

using Canvas32 = MemoryCanvas32;

class Regions : public GdiTest {};

RECT Box(HRGN region, int* type = nullptr)
{
    // Prefilled with -1 so that a call that leaves the box alone cannot be mistaken for the
    // all-zero box of an empty region.
    RECT box{-1, -1, -1, -1};
    const int answer = GetRgnBox(region, &box);
    if (type != nullptr)
        *type = answer;
    return box;
}

TEST_F(Regions, RectanglesTypesAndBoxes)
{
    HRGN swapped = CreateRectRgn(10, 20, 2, 4);
    int type = 0;
    const RECT box = Box(swapped, &type);
    EXPECT_EQ(type, SIMPLEREGION);
    EXPECT_EQ(std::tie(box.left, box.top, box.right, box.bottom), std::make_tuple(2, 4, 10, 20));
    HRGN empty = CreateRectRgn(5, 5, 5, 30);
    const RECT none = Box(empty, &type);
    EXPECT_EQ(type, NULLREGION);
    EXPECT_EQ(std::tie(none.left, none.top, none.right, none.bottom), std::make_tuple(0, 0, 0, 0));
    EXPECT_EQ(CreateRectRgn(0, 0, 1 << 28, 1), nullptr);  // beyond the layer's limit

    const RECT r{0, 0, 4, 4};
    HRGN indirect = CreateRectRgnIndirect(&r);
    // 0,0,4,4 and 2,4,10,20 meet along y = 4 but span different columns, so they stay two bands.
    EXPECT_EQ(CombineRgn(indirect, indirect, swapped, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(indirect, 3, 3));
    EXPECT_FALSE(PtInRegion(indirect, 4, 3));
    // Lies right of the upper box and above the lower one, yet inside the bounding box 0,0,10,20.
    // A test against the bounds alone would wrongly answer TRUE.
    const RECT probe{4, 0, 6, 4};
    EXPECT_FALSE(RectInRegion(indirect, &probe));
    EXPECT_EQ(CombineRgn(indirect, indirect, swapped, RGN_DIFF), SIMPLEREGION);
    // CombineRgn writes into an existing region, so the destination has to be created first, even
    // if empty.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    // RGN_COPY uses only the first source, hence the null second one.
    EXPECT_EQ(CombineRgn(copy, indirect, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(copy, indirect));
    EXPECT_EQ(CombineRgn(copy, copy, copy, RGN_XOR), NULLREGION);

    // A result beyond the limit leaves the region where it was.
    EXPECT_EQ(OffsetRgn(indirect, 1 << 27, 0), ERROR);
    EXPECT_EQ(Box(indirect).right, 4);
    EXPECT_EQ(OffsetRgn(indirect, -10, 3), SIMPLEREGION);
    EXPECT_EQ(Box(indirect).left, -10);

    // Stale and foreign handles answer the failure values.
    DeleteObject(empty);
    EXPECT_EQ(CombineRgn(copy, empty, swapped, RGN_OR), ERROR);
    EXPECT_EQ(OffsetRgn(empty, 1, 1), ERROR);
    RECT answer{};
    EXPECT_EQ(GetRgnBox(reinterpret_cast<HRGN>(GetStockObject(BLACK_PEN)), &answer), ERROR);
    EXPECT_FALSE(PtInRegion(empty, 0, 0));
    // 9 is none of the combine modes, and two valid sources do not make up for that.
    EXPECT_EQ(CombineRgn(copy, swapped, swapped, 9), ERROR);
    // The empty region is missing from this list because it was already deleted for the
    // stale-handle checks.
    for (HRGN h : {swapped, indirect, copy})
        DeleteObject(h);
}

TEST_F(Regions, BoxByBoxBuildsOfBitmapRows)
{
    // One union per box in y-x order: rows 0xF0 and 0xF0 are one rectangle, 0xF0 then 0x0F
    // two bands.
    struct Case {
        RECT first, second;
        int type;
    };
    const Case cases[] = {{{0, 0, 4, 1}, {0, 1, 4, 2}, SIMPLEREGION}, {{0, 0, 4, 1}, {4, 1, 8, 2}, COMPLEXREGION}};
    for (const Case& c : cases) {
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        for (const RECT& r : {c.first, c.second}) {
            HRGN box = CreateRectRgnIndirect(&r);
            CombineRgn(region, region, box, RGN_OR);
            // The union has stored its result in the accumulating region, so the box can go at
            // once.
            DeleteObject(box);
        }
        int type = 0;
        const RECT box = Box(region, &type);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::tie(box.left, box.top, box.right, box.bottom),
                  std::make_tuple(0, 0, c.type == SIMPLEREGION ? 4 : 8, 2));
        DeleteObject(region);
    }
}

TEST_F(Regions, ClipRegionsAreCopiesInDeviceCoordinates)
{
    Canvas32 canvas(16, 12);
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    // GetClipRgn answers 0 for no clip, 1 for a clip copied into the given region, and -1 for an
    // error such as a null DC or null region.
    EXPECT_EQ(GetClipRgn(canvas.dc, out), 0);
    EXPECT_EQ(GetClipRgn(nullptr, out), -1);
    EXPECT_EQ(GetClipRgn(canvas.dc, nullptr), -1);

    HRGN clip = CreateRectRgn(2, 2, 6, 5);
    HRGN second = CreateRectRgn(8, 1, 12, 9);
    CombineRgn(clip, clip, second, RGN_OR);
    EXPECT_EQ(SelectClipRgn(canvas.dc, clip), COMPLEXREGION);
    // The context keeps its own copy: moving the caller's region back changes nothing.
    OffsetRgn(clip, 100, 100);
    EXPECT_EQ(GetClipRgn(canvas.dc, out), 1);
    // Undoes the move so that the comparison is with the region as it was selected. Had the
    // context shared the caller's region, the copy read above would sit 100 further right and
    // down.
    OffsetRgn(clip, -100, -100);
    EXPECT_TRUE(EqualRgn(out, clip));

    // RGN_AND narrows the clip; drawing of every kind stays inside it; the viewport moves
    // the drawing, not the clip.
    HRGN narrow = CreateRectRgn(0, 3, 16, 12);
    // Cuts off the rows above 3: the left box keeps rows 3 and 4, the right one rows 3 to 8. Both
    // survive, so the result is still complex.
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, narrow, RGN_AND), COMPLEXREGION);
    // Logical -1,-1 now falls on device 0,0, which is why the drawing below starts at -1.
    SetViewportOrgEx(canvas.dc, 1, 1, nullptr);
    MemoryCanvas32 source(16, 12);
    PatBlt(source.dc, 0, 0, 16, 12, WHITENESS);
    // Each kind of drawing covers the whole surface once; only the clip changes.
    auto drawEverything = [&](int round) {
        switch (round) {
        case 0:
            PatBlt(canvas.dc, -1, -1, 16, 12, WHITENESS);
            break;
        case 1:
            BitBlt(canvas.dc, -1, -1, 16, 12, source.dc, 0, 0, SRCCOPY);
            break;
        case 2: {
            HRGN all = CreateRectRgn(-1, -1, 15, 11);
            PaintRgn(canvas.dc, all);  // the white stock brush
            DeleteObject(all);
            break;
        }
        case 3:
            SelectObject(canvas.dc, GetStockObject(WHITE_PEN));
            // LineTo leaves out its end point. Ending at 16, past the last visible logical column
            // 14, makes sure that the whole row is covered.
            for (int y = -1; y < 11; ++y) {
                MoveToEx(canvas.dc, -1, y, nullptr);
                LineTo(canvas.dc, 16, y);
            }
            SelectObject(canvas.dc, GetStockObject(BLACK_PEN));
            break;
        default:
            for (int y = -1; y < 11; ++y)
                for (int x = -1; x < 15; ++x)
                    SetPixel(canvas.dc, x, y, RGB(1, 2, 3));
            break;
        }
    };
    for (int round = 0; round < 5; ++round) {
        canvas.Clear();
        drawEverything(round);
        const std::vector<std::uint32_t> pixels = canvas.Pixels();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // The clip in device coordinates, with no shift by the viewport origin. If the
                // clip moved with the viewport, pixel 2,3 would come out black.
                const bool inside = y >= 3 && ((x >= 2 && x < 6 && y < 5) || (x >= 8 && x < 12 && y < 9));
                // Pixels hold red in the high byte, so RGB(1, 2, 3) reads back as 0x010203.
                const std::uint32_t expected = !inside ? 0 : round == 4 ? 0x010203u : 0xFFFFFFu;
                ASSERT_EQ(pixels[static_cast<std::size_t>(y) * 16 + x], expected)
                    << "round " << round << " pixel " << x << "," << y;
            }
    }
    SetViewportOrgEx(canvas.dc, 0, 0, nullptr);

    // Without a clip RGN_AND takes the region itself; RGN_COPY with no region removes it.
    EXPECT_EQ(SelectClipRgn(canvas.dc, nullptr), SIMPLEREGION);
    EXPECT_EQ(GetClipRgn(canvas.dc, out), 0);
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, narrow, RGN_AND), SIMPLEREGION);
    EXPECT_EQ(GetClipRgn(canvas.dc, out), 1);
    EXPECT_TRUE(EqualRgn(out, narrow));
    // A null region means "no clip" only with RGN_COPY; RGN_AND needs a real one.
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, nullptr, RGN_AND), ERROR);
    EXPECT_EQ(ExtSelectClipRgn(canvas.dc, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_EQ(GetClipRgn(canvas.dc, out), 0);
    SelectObject(canvas.dc, GetStockObject(BLACK_PEN));
    for (HRGN h : {out, clip, second, narrow})
        DeleteObject(h);
}

TEST_F(Regions, PaintAndFillUseLogicalCoordinatesAndTheMix)
{
    Canvas32 canvas(12, 8);
    HRGN region = CreateRectRgn(0, 0, 4, 2);
    HRGN other = CreateRectRgn(2, 1, 6, 4);
    // From here on region holds only the pixels in exactly one of the two rectangles. The shared
    // ones, logical 2,1 and 3,1, are gone.
    CombineRgn(region, region, other, RGN_XOR);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0xFF));
    SelectObject(canvas.dc, brush);
    // Under the exclusive-or mix the second paint combines with the first instead of covering it,
    // so both calls can be checked from one picture.
    SetROP2(canvas.dc, R2_XORPEN);
    SetViewportOrgEx(canvas.dc, 3, 2, nullptr);
    EXPECT_TRUE(PaintRgn(canvas.dc, region));
    EXPECT_TRUE(FillRgn(canvas.dc, other, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
    const std::vector<std::uint32_t> pixels = canvas.Pixels();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            const int lx = x - 3, ly = y - 2;
            const bool a = lx >= 0 && lx < 4 && ly >= 0 && ly < 2, b = lx >= 2 && lx < 6 && ly >= 1 && ly < 4;
            // The first term is PaintRgn with the selected blue brush, the second FillRgn with the
            // brush passed to it. Device 3,2 is in a only and gives 0x0000FF; 5,3 is in both and
            // gives 0xFFFFFF; 8,5 is in b only and gives 0xFFFF00.
            const std::uint32_t expected = ((a != b) ? 0xFFu : 0u) ^ (b ? 0xFFFFFFu : 0u);
            ASSERT_EQ(pixels[static_cast<std::size_t>(y) * 12 + x], expected) << x << "," << y;
        }
    EXPECT_FALSE(PaintRgn(canvas.dc, nullptr));
    EXPECT_FALSE(FillRgn(canvas.dc, region, nullptr));
    SetROP2(canvas.dc, R2_COPYPEN);
    // Takes the blue brush out of the DC before it is deleted.
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
    DeleteObject(region);
    DeleteObject(other);
}

TEST_F(Regions, PolygonRegionsHoldThePixelsPolygonFills)
{
    Canvas32 canvas(40, 40);
    // A pen would draw the outline as well and colour border pixels that the region does not hold.
    SelectObject(canvas.dc, GetStockObject(NULL_PEN));
    SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
    std::mt19937 random(8);
    // Vertices may fall outside the 40 by 40 surface, so edges get cut at its borders. With up to
    // eight random points the outline often crosses itself, which is where the two fill modes
    // differ.
    std::uniform_int_distribution<int> coordinate(-3, 42), count(3, 8);
    for (int round = 0; round < 60; ++round) {
        std::vector<POINT> points(static_cast<std::size_t>(count(random)));
        for (POINT& p : points)
            p = POINT{coordinate(random), coordinate(random)};
        const int mode = round % 2 == 0 ? ALTERNATE : WINDING;
        // Wipes the previous polygon; its leftover pixels would otherwise count as filled.
        PatBlt(canvas.dc, 0, 0, 40, 40, BLACKNESS);
        SetPolyFillMode(canvas.dc, mode);
        ASSERT_TRUE(Polygon(canvas.dc, points.data(), static_cast<int>(points.size())));
        const std::vector<std::uint32_t> filled = canvas.Pixels();
        HRGN region = CreatePolygonRgn(points.data(), static_cast<int>(points.size()), mode);
        ASSERT_NE(region, nullptr);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(PtInRegion(region, x, y) != FALSE, filled[static_cast<std::size_t>(y) * 40 + x] != 0)
                    << "round " << round << " pixel " << x << "," << y;
        DeleteObject(region);
    }
    // Two points enclose no area. That yields a valid handle to an empty region, which still has
    // to be deleted, whereas the fill mode 0 further down yields no handle.
    const POINT two[] = {{0, 0}, {9, 9}};
    HRGN none = CreatePolygonRgn(two, 2, ALTERNATE);
    int type = 0;
    Box(none, &type);
    EXPECT_EQ(type, NULLREGION);
    DeleteObject(none);
    EXPECT_EQ(CreatePolygonRgn(two, 2, 0), nullptr);
    SelectObject(canvas.dc, GetStockObject(BLACK_PEN));
}

}  // namespace
