// A small tile or stipple widened for one fill serves the next fill of the same bits. Each
// case fills twice with something done in between, and both fills must give the X model's
// pixels; the second must skip the widening exactly when the bits are the same and nobody had
// the scratch pixmap in the meantime (its blits are then the covering blits alone).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gdi/device_caches.h"
#include "gdi/draw_sequence.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "tests/gdi/fill_support.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

using namespace figure_test;
using namespace fill_test;
using win32::gdi::CallCount;

// Runs each row of a table as its own test: a random target is filled, the row's action takes
// place, and the same area is filled again. FillAndCheck compares both fills with the model pixel
// by pixel and answers their BitBlt counts, and the test compares the two counts to tell whether
// the widening was reused. The scratch pixmaps are the state that carries over from one fill to
// the next, so each round frees them before its first fill. The targets, and the indexing in
// FillAndCheck, all use this one width and height.
constexpr int Width = 120;
constexpr int Height = 110;

// What happens between the two fills.
enum class Between {
    Nothing,
    PatternRedrawn,  // new bits in the same pixmap
    SameBitsElsewhere,  // the GC takes another pixmap holding the same bits
    OtherPatternFilled,  // another pattern of the same size is widened meanwhile
    PlaneMaskFill,  // a solid fill through a partial plane mask takes a 64 x 64 scratch pixmap
    CacheEmptied,  // the scratch pixmaps are freed
    PatternResized,  // the GC takes a pattern of another size
};

// One row of the table. The pattern's size, origin and style go into both the model and the GC, so
// the two describe the same fill.
struct Case {
    const char* name;
    int style;
    // A tile takes this depth as well; a stipple is 1 bit deep either way.
    bool depthOne;  // the destination is 1 bit deep, else the screen's depth
    int patternWidth;
    int patternHeight;
    // May be negative or larger than the pattern, since the model wraps it. With a width of 8 and
    // an origin of -7, x = 3 reads pattern column (3 + 7) % 8 = 2.
    int originX;
    int originY;
    RegionRectangle area;
    bool clipped;
    Between between;
    // True where the second fill must make fewer blits than the first. False asks for equal
    // counts, except after a resize.
    bool kept;
};

// Covers columns 3 to 102 and rows 2 to 101, inside the target on all sides, so pixels around it
// show whether a fill spills over. Both sides are well above 32, the width that the rows below
// treat as too narrow for widening.
constexpr RegionRectangle Large{3, 2, 100, 100};

// The two plane-mask rows expect opposite results. That fill takes a scratch pixmap of the
// screen's depth, so the widened depth-1 stipple survives it, while the widened tile of the
// screen's depth is overwritten. The 32 wide row is not kept because neither of its fills widens
// anything, which makes the counts equal.
const Case Cases[] = {
    {"stipple again", FillStippled, false, 8, 8, 0, 0, Large, false, Between::Nothing, true},
    {"odd negative origin", FillStippled, false, 8, 8, -7, -13, Large, false, Between::Nothing, true},
    {"3 x 5 stipple, odd origin", FillStippled, false, 3, 5, 5, 9, Large, false, Between::Nothing, true},
    {"clipped", FillStippled, false, 8, 8, 1, 2, Large, true, Between::Nothing, true},
    {"depth-1 destination", FillStippled, true, 8, 8, -3, 4, Large, false, Between::Nothing, true},
    {"33 x 33 area", FillStippled, false, 8, 8, 2, 2, {10, 10, 33, 33}, false, Between::Nothing, true},
    {"32 wide: never widened", FillStippled, false, 8, 8, 0, 0, {10, 10, 32, 90}, false, Between::Nothing, false},
    {"31 x 31 stipple", FillStippled, false, 31, 31, 4, -6, Large, false, Between::Nothing, true},
    {"stipple redrawn", FillStippled, false, 8, 8, 0, 0, Large, false, Between::PatternRedrawn, false},
    {"same bits in another stipple", FillStippled, false, 8, 8, 0, 0, Large, false, Between::SameBitsElsewhere, true},
    {"another stipple widened", FillStippled, false, 8, 8, 0, 0, Large, false, Between::OtherPatternFilled, false},
    {"plane-mask fill of depth 1", FillStippled, true, 8, 8, 0, 0, Large, false, Between::PlaneMaskFill, true},
    {"scratch pixmaps freed", FillStippled, false, 8, 8, 0, 0, Large, false, Between::CacheEmptied, false},
    {"stipple resized", FillStippled, false, 8, 8, 0, 0, Large, false, Between::PatternResized, false},
    {"opaque stipple", FillOpaqueStippled, false, 4, 4, -1, 3, Large, false, Between::Nothing, true},
    {"opaque stipple redrawn", FillOpaqueStippled, true, 4, 4, 0, 0, Large, false, Between::PatternRedrawn, false},
    {"tile again", FillTiled, false, 4, 4, 0, 0, Large, false, Between::Nothing, true},
    {"tile, odd origin, clipped", FillTiled, false, 5, 3, -9, 7, Large, true, Between::Nothing, true},
    {"tile on depth 1", FillTiled, true, 4, 4, 1, 1, Large, false, Between::Nothing, true},
    {"tile redrawn", FillTiled, false, 4, 4, 0, 0, Large, false, Between::PatternRedrawn, false},
    {"tile, plane-mask fill", FillTiled, false, 4, 4, 0, 0, Large, false, Between::PlaneMaskFill, false},
    {"same bits in another tile", FillTiled, false, 4, 4, 2, 2, Large, false, Between::SameBitsElsewhere, true},
};

class KeptWidening : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        generation = std::make_unique<gditest::DeviceGeneration>();
        // When this fails, googletest skips the test body, which would use the null screen.
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
    }
    std::unique_ptr<gditest::DeviceGeneration> generation;
    // Belongs to the generation.
    ScreenRecord* screen = nullptr;
};

std::vector<std::uint32_t> RandomPixels(std::mt19937& random, int count, std::uint32_t planes)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
    // Bits beyond the depth are cleared, as a pixmap of that depth could not give them back when
    // read.
    for (std::uint32_t& p : pixels)
        p = random() & planes;
    return pixels;
}

// Fills the area and checks every pixel of the target against the model; answers the fill's
// BitBlt calls.
std::uint64_t FillAndCheck(PixmapUnderTest& target, TestGC& gc, const FillModel& model, const RegionRectangle& area,
                           const RegionRectangle* clip, const std::string& what)
{
    // Read before the counts are reset, so its own calls are not taken for the fill's.
    const std::vector<std::uint32_t> before = target.Read();
    win32::gdi::ResetCallCounts();
    gc.gc->ops->PolyFillRectangle(&target.pixmap->drawable, gc.gc, 1, &area);
    // Taken before the pixels are read back, for the same reason.
    const std::uint64_t blits = CallCount("BitBlt");
    // Starts as the old contents, so a pixel outside the area or the clip is expected to be
    // unchanged.
    std::vector<std::uint32_t> expected = before;
    // The braces turn the 16-bit coordinate into an int, as std::max needs two arguments of one
    // type.
    for (int y = std::max(0, int{area.y}); y < std::min(Height, area.y + area.height); ++y)
        for (int x = std::max(0, int{area.x}); x < std::min(Width, area.x + area.width); ++x) {
            if (clip != nullptr &&
                (x < clip->x || x >= clip->x + clip->width || y < clip->y || y >= clip->y + clip->height))
                continue;
            std::uint32_t& pixel = expected[static_cast<std::size_t>(y * Width + x)];
            // The old pixel goes in as the destination, which functions such as GXxor combine with
            // the source.
            pixel = model.Apply(x, y, pixel);
        }
    const std::vector<std::uint32_t> pixels = target.Read();
    // EXPECT and not ASSERT: a fatal assertion can only stand in a function that returns void, and
    // this one returns the count.
    for (int i = 0; i < Width * Height; ++i)
        EXPECT_EQ(pixels[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
            << what << " at " << i % Width << "," << i / Width;
    return blits;
}

TEST_P(KeptWidening, BothFillsGiveTheModelsPixelsAndOnlySameBitsSkipTheWidening)
{
    const Case& c = Cases[GetParam()];
    // Seeded from the row's number, so a failing row repeats with the same bits when run alone.
    std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919u + 3u);
    const int depth = c.depthOne ? 1 : static_cast<int>(screen->rootDepth);
    const std::uint32_t planes = ntfbPlanesOfDepth(depth);
    // X wants a tile of the destination's depth and a stipple of depth 1.
    const int patternDepth = c.style == FillTiled ? depth : 1;
    const std::uint32_t patternPlanes = ntfbPlanesOfDepth(patternDepth);
    // The stipple passes differ by function (one or two, with other colours): each round of
    // the case takes another.
    const int functions[] = {GXcopy, GXxor, GXandReverse, GXnor, GXorReverse, GXnand, GXequiv};
    for (int round = 0; round < 3; ++round) {
        // Without this the first fill could find a widening of the round before, and its count
        // would not include the work the second is compared with.
        ntfbScratchPixmapFreeAll();
        // Steps of 3 through 7 functions never repeat within three rounds. Row 0 takes entries 0,
        // 3 and 6; row 5 takes 5, 1 and 4.
        const int function = functions[(GetParam() + round * 3) % std::size(functions)];
        // The mask holds all planes of the depth, so the fill under test does not itself need the
        // scratch pixmap of a partial plane mask.
        FillModel model = RandomFill(random, c.style, function, planes, planes);
        model.patternWidth = c.patternWidth;
        model.patternHeight = c.patternHeight;
        model.originX = c.originX;
        model.originY = c.originY;
        std::vector<std::uint32_t> pattern = RandomPixels(random, c.patternWidth * c.patternHeight, patternPlanes);
        // Points at the vector, not at a copy of its bits. The cases below change or assign the
        // vector in place, and the model follows without being set again.
        model.pattern = &pattern;
        // Held by pointer so that a case can destroy it between the fills.
        auto patternPixmap =
            std::make_unique<PixmapUnderTest>(screen, c.patternWidth, c.patternHeight, patternDepth, 0);
        patternPixmap->Write(pattern);
        PixmapUnderTest target(screen, Width, Height, depth, 0);
        target.Write(RandomPixels(random, Width * Height, planes));
        TestGC gc(&target.pixmap->drawable);
        SetFill(gc, model, patternPixmap->pixmap);
        const RegionRectangle clip{20, 15, 61, 47};
        if (c.clipped) {
            ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
            // The clip was changed after SetFill had validated the GC, so the GC is validated once
            // more before it draws.
            ValidateGCFor(gc.drawable, gc.gc);
        }
        const RegionRectangle* clipUsed = c.clipped ? &clip : nullptr;
        const std::string name = std::string(c.name) + " round " + std::to_string(round);
        const std::uint64_t first = FillAndCheck(target, gc, model, c.area, clipUsed, name + " first fill");

        // Declared outside the switch because the GC may draw with this pixmap in the second fill.
        std::unique_ptr<PixmapUnderTest> other;
        switch (c.between) {
        case Between::Nothing:
            break;
        case Between::PatternRedrawn:
            // Bits that surely differ: every pixel of the pattern changes.
            for (std::uint32_t& p : pattern)
                p = ~p & patternPlanes;
            patternPixmap->Write(pattern);
            break;
        case Between::SameBitsElsewhere:
        case Between::PatternResized: {
            const bool resized = c.between == Between::PatternResized;
            if (resized) {
                // One column wider: 8 x 8 becomes 9 x 8. The model needs the new width too, or it
                // would wrap at the old one.
                model.patternWidth = c.patternWidth + 1;
                pattern = RandomPixels(random, model.patternWidth * model.patternHeight, patternPlanes);
            }
            other =
                std::make_unique<PixmapUnderTest>(screen, model.patternWidth, model.patternHeight, patternDepth, 0);
            other->Write(pattern);
            SetFill(gc, model, other->pixmap);
            // The first pixmap goes: nothing may still lean on it.
            patternPixmap.reset();
            if (c.clipped) {
                ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
                ValidateGCFor(gc.drawable, gc.gc);
            }
            break;
        }
        case Between::OtherPatternFilled: {
            // Inverted in a copy, since the second fill still uses the pattern itself.
            std::vector<std::uint32_t> otherBits = pattern;
            for (std::uint32_t& p : otherBits)
                p = ~p & patternPlanes;
            other = std::make_unique<PixmapUnderTest>(screen, c.patternWidth, c.patternHeight, patternDepth, 0);
            other->Write(otherBits);
            // A target of its own, so the pixels under test are touched by nothing but the two
            // checked fills.
            PixmapUnderTest elsewhere(screen, Width, Height, depth, 0);
            TestGC otherGc(&elsewhere.pixmap->drawable);
            FillModel otherModel = model;
            otherModel.pattern = &otherBits;
            SetFill(otherGc, otherModel, other->pixmap);
            // Same style, pattern size and area as the first fill, so it widens in the same way
            // and puts its own bits where the first pattern's were.
            otherGc.gc->ops->PolyFillRectangle(&elsewhere.pixmap->drawable, otherGc.gc, 1, &c.area);
            break;
        }
        case Between::PlaneMaskFill: {
            // At the screen's depth even when the row's own target is 1 bit deep.
            PixmapUnderTest elsewhere(screen, Width, Height, static_cast<int>(screen->rootDepth), 0);
            TestGC otherGc(&elsewhere.pixmap->drawable);
            // The mask leaves out half of the planes, which is what makes this solid fill take a
            // scratch pixmap.
            otherGc.Set(GXcopy, 0x0F0F0F, 0x123456, 0);
            const RegionRectangle solid{0, 0, 80, 80};
            otherGc.gc->ops->PolyFillRectangle(&elsewhere.pixmap->drawable, otherGc.gc, 1, &solid);
            break;
        }
        case Between::CacheEmptied:
            ntfbScratchPixmapFreeAll();
            break;
        }

        // Draws over the result of the first fill, which FillAndCheck reads again as the new
        // destination.
        const std::uint64_t second = FillAndCheck(target, gc, model, c.area, clipUsed, name + " second fill");
        // The gap is wide: covering 64 x 64 with a 4 x 4 tile alone takes 16 x 16 = 256 blits, and
        // a reused widening saves them.
        if (c.kept) {
            EXPECT_LT(second, first) << name << ": the widening is taken again";
        } else if (c.between != Between::PatternResized) {
            EXPECT_EQ(second, first) << name << ": the widening is made again";
        }
    }
}

// The range ends before the table's size, so a row added to the table is run without a change
// here.
INSTANTIATE_TEST_SUITE_P(Cases, KeptWidening, ::testing::Range(0, static_cast<int>(std::size(Cases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Test names may hold only letters, digits and underscores: "3 x 5
                             // stipple, odd origin" becomes 3_x_5_stipple__odd_origin. They must
                             // also be unique, so two rows may not differ in punctuation alone.
                             std::string name = Cases[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
