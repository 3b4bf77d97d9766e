// Window-size and border-size regions against an oracle that decides membership of single
// pixels from the window's geometry and shapes, at every pixel where the answer can change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "render/region/mi_region.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "windowing/window.h"

namespace {

// Half-open: x2 and y2 lie just outside. The 64-bit coordinates let the oracle add sizes and
// borders near the ends of the 16-bit range without wrapping.
struct Rect {
    std::int64_t x1, y1, x2, y2;
    bool Contains(std::int64_t x, std::int64_t y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
};

struct RegionCase {
    const char* name;
    Rect parent;  // the parent's window-size region, in screen coordinates
    int x, y, width, height, border;  // x, y: the inside's absolute position
    std::vector<Rect> bounding;  // relative to the inside's origin; empty: no shape
    std::vector<Rect> clip;
};

// An empty list contains nothing, while an empty shape in a case means no shape at all, so callers
// test for emptiness before asking.
bool InAny(const std::vector<Rect>& rects, std::int64_t x, std::int64_t y)
{
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.Contains(x, y); });
}

bool InWindowSize(const RegionCase& c, std::int64_t x, std::int64_t y)
{
    // Shape rectangles are relative to this origin, hence the subtraction of c.x and c.y before
    // they are looked up.
    const Rect inside{c.x, c.y, std::int64_t{c.x} + c.width, std::int64_t{c.y} + c.height};
    return inside.Contains(x, y) && c.parent.Contains(x, y) &&
           (c.bounding.empty() || InAny(c.bounding, x - c.x, y - c.y)) &&
           (c.clip.empty() || InAny(c.clip, x - c.x, y - c.y));
}

bool InBorderSize(const RegionCase& c, std::int64_t x, std::int64_t y)
{
    const Rect outside{std::int64_t{c.x} - c.border, std::int64_t{c.y} - c.border,
                       std::int64_t{c.x} + c.width + c.border, std::int64_t{c.y} + c.height + c.border};
    // The clip shape takes no part here, so a pixel cut from the inside by it alone still belongs
    // to the border size. In "shaped with a border", pixel 26,22 is 16,12 from the origin: within
    // the bounding rectangle {10, 10, 30, 14}, but outside the clip, which ends at 15.
    const bool inBorderBox = outside.Contains(x, y) && c.parent.Contains(x, y) &&
                             (c.bounding.empty() || InAny(c.bounding, x - c.x, y - c.y));
    return inBorderBox || InWindowSize(c, x, y);
}

RegionRecord* MakeShape(ScreenRecord* screen, const std::vector<Rect>& rects)
{
    // A null pointer is how the window's optional record says that a shape is not set; an empty
    // region would cut everything away.
    if (rects.empty())
        return nullptr;
    std::vector<RegionRectangle> list;
    // RegionRectangle takes a position and a size, so the corners are converted. The shapes in the
    // table are small enough for the 16-bit casts to keep their values.
    for (const Rect& r : rects)
        list.push_back({static_cast<std::int16_t>(r.x1), static_cast<std::int16_t>(r.y1),
                        static_cast<std::uint16_t>(r.x2 - r.x1), static_cast<std::uint16_t>(r.y2 - r.y1)});
    return screen->RgnFromRects(static_cast<int>(list.size()), list.data(), 0);
}

// The coordinates where membership can change, and their neighbours, within the range a
// region holds.
std::vector<std::int64_t> Critical(const RegionCase& c, bool horizontal)
{
    // The set sorts the coordinates and drops duplicates, such as the inside and outside edges
    // when the border is 0. Between two neighbouring edges membership cannot change, so testing
    // these columns against these rows stands for testing every pixel.
    std::set<std::int64_t> values;
    auto add = [&values](std::int64_t v) {
        // A half-open edge decides between the pixel before it and the one on it, so both are
        // taken. The clamp ends at 32766 because a region that ends at 32767 has its last pixel
        // there; an edge at 32900 is tested at 32766.
        for (std::int64_t d : {-1, 0, 1})
            values.insert(std::clamp<std::int64_t>(v + d, -32767, 32766));
    };
    const std::int64_t origin = horizontal ? c.x : c.y;
    const std::int64_t size = horizontal ? c.width : c.height;
    add(origin);
    add(origin + size);
    add(origin - c.border);
    add(origin + size + c.border);
    add(horizontal ? c.parent.x1 : c.parent.y1);
    add(horizontal ? c.parent.x2 : c.parent.y2);
    // Shape edges are moved by the origin into screen coordinates, the system the regions use.
    for (const auto* list : {&c.bounding, &c.clip}) {
        for (const Rect& r : *list) {
            add(origin + (horizontal ? r.x1 : r.y1));
            add(origin + (horizontal ? r.x2 : r.y2));
        }
    }
    add(-32767);
    add(32766);
    return {values.begin(), values.end()};
}

// The cases near the ends push edges out of the 16-bit range: 32700 + 200 = 32900 passes 32767,
// and -32760 with a border of 20 gives -32780, below -32768. The regions must stop at the range's
// end there instead of wrapping round.
const RegionCase kRegionCases[] = {
    {"inside with a border", {0, 0, 64, 48}, 10, 10, 20, 10, 3, {}, {}},
    {"no border", {0, 0, 64, 48}, 10, 10, 20, 10, 0, {}, {}},
    {"partly outside the parent", {0, 0, 64, 48}, 50, -5, 30, 20, 4, {}, {}},
    {"wholly outside the parent", {0, 0, 64, 48}, 100, 100, 5, 5, 1, {}, {}},
    {"near the right end", {-32767, -32767, 32767, 32767}, 32700, 100, 200, 30, 20, {}, {}},
    {"near the left end", {-32767, -32767, 32767, 32767}, -32760, -32760, 40, 40, 20, {}, {}},
    {"shaped with a border", {0, 0, 64, 48}, 10, 10, 20, 20, 4, {{-4, -4, 6, 6}, {10, 10, 30, 14}}, {{0, 0, 15, 15}}},
    {"shaped near the right end",
     {-32767, -32767, 32767, 32767},
     32600,
     32600,
     300,
     300,
     10,
     {{-10, -10, 50, 50}, {100, 100, 310, 310}},
     {{0, 0, 150, 150}, {120, 120, 200, 200}}},
    {"shaped near the left end",
     {-32767, -32767, 32767, 32767},
     -32700,
     -32700,
     100,
     100,
     30,
     {{-30, -30, 20, 20}, {50, 50, 90, 130}},
     {}},
};

TEST(WindowRegions, SizeRegionsMatchThePixelOracle)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    for (const RegionCase& c : kRegionCases) {
        SCOPED_TRACE(c.name);
        // A hand-made parent stands for a window as large as the case needs.
        WindowNode parent{};
        parent.drawable.screen = screen;
        const Box parentBox{static_cast<std::int16_t>(c.parent.x1), static_cast<std::int16_t>(c.parent.y1),
                            static_cast<std::int16_t>(c.parent.x2), static_cast<std::int16_t>(c.parent.y2)};
        screen->RgnInit(&parent.windowSize, &parentBox, 1);
        // Lives on the stack like both windows, so the test itself must release all regions they
        // hold before the iteration ends.
        WindowInheritables optional{};
        optional.boundingShape = MakeShape(screen, c.bounding);
        optional.clipShape = MakeShape(screen, c.clip);
        WindowNode window{};
        window.parent = &parent;
        window.drawable.screen = screen;
        // The position is the absolute one of the inside, without the border. It fits 16 bits in
        // each case; only sums with the size or border go beyond.
        window.drawable.x = static_cast<std::int16_t>(c.x);
        window.drawable.y = static_cast<std::int16_t>(c.y);
        window.drawable.width = static_cast<std::uint16_t>(c.width);
        window.drawable.height = static_cast<std::uint16_t>(c.height);
        window.borderWidth = static_cast<std::uint16_t>(c.border);
        window.optional = &optional;
        // Both regions start out empty but initialised, since the update functions write into
        // existing region records.
        screen->RgnInit(&window.windowSize, nullptr, 1);
        screen->RgnInit(&window.borderSize, nullptr, 1);

        UpdateWindowSizeRegion(&window);
        UpdateBorderSizeRegion(&window);
        // A null result means the region is well formed. This is checked apart from the pixels,
        // since point queries alone need not reveal a badly built band list.
        EXPECT_EQ(miRgnCheck(&window.windowSize, RegionCheck::Valid), nullptr);
        EXPECT_EQ(miRgnCheck(&window.borderSize, RegionCheck::Valid), nullptr);
        int mismatches = 0;
        for (std::int64_t y : Critical(c, false)) {
            for (std::int64_t x : Critical(c, true)) {
                const bool inside =
                    miRgnPointIn(&window.windowSize, static_cast<int>(x), static_cast<int>(y), nullptr);
                const bool bordered =
                    miRgnPointIn(&window.borderSize, static_cast<int>(x), static_cast<int>(y), nullptr);
                if (inside != InWindowSize(c, x, y) || bordered != InBorderSize(c, x, y)) {
                    // Each mismatch is counted but only the first three are printed, so one wrong
                    // edge does not flood the output.
                    if (++mismatches <= 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": window " << inside << ", border " << bordered;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);

        RegionRecord* unclipped = UnclippedWindowRegion(&window);
        const Box* extents = miRgnExtents(unclipped);
        // The unclipped region ignores the parent, so a window at 100 outside a parent of width 64
        // must still span 100 to 105. Shaped windows and those running past 32767 are left out, as
        // their extents need not equal the plain box.
        if (c.bounding.empty() && c.clip.empty() && std::int64_t{c.x} + c.width <= 32767) {
            EXPECT_EQ(extents->x1, c.x);
            EXPECT_EQ(extents->x2, c.x + c.width);
        }
        screen->RgnDestroy(unclipped);

        // Regions set up in place by RgnInit are paired with RgnUninit, those allocated for the
        // caller with RgnDestroy.
        screen->RgnUninit(&window.windowSize);
        screen->RgnUninit(&window.borderSize);
        screen->RgnUninit(&parent.windowSize);
        screen->RgnDestroy(optional.boundingShape);
        screen->RgnDestroy(optional.clipShape);
    }
}

}  // namespace
