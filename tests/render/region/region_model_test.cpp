// The region algebra against the pixel model: random regions built every way a caller
// builds them, and every operation on them, in a small universe and at the coordinate
// limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "render/region/mi_region.h"
#include "tests/render/region/region_oracle.h"

namespace {

using region_oracle::Holds;
using region_oracle::MakeRegion;
using region_oracle::Paint;
using region_oracle::Pixels;
using region_oracle::RegionBoxes;
using region_oracle::RegionPtr;
using region_oracle::Universe;

constexpr int KindUnsorted = 6;
constexpr int KindYSorted = 10;
constexpr int KindYXSorted = 14;

// Where a test draws its boxes from, and how far it may move them: a moved pixel either
// stays in the universe or leaves the coordinate range.
struct Setting {
    const char* name;
    Universe universe;
    int low;  // boxes lie in [low, high]
    int high;
    int shiftLow;  // translations in [shiftLow, shiftHigh]
    int shiftHigh;
};

// In the small setting pixels range over 0 to 63, so shifts of -8 to 8 put them in -8 to 71,
// exactly the universe. Near 32767, pixel 32707 moved by -40 lands on 32667, the universe's first
// column, and moved by 60 it lands on 32767 and counts as gone. A changed range or shift must keep
// this, because CheckUnary writes moved pixels without a bounds check.
constexpr Setting kSettings[] = {
    {"small", {-8, -8, 80}, 0, 64, -8, 8},
    {"near 32767", {32667, 32667, 100}, 32707, 32767, -40, 60},
    {"near -32768", {-32768, -32768, 100}, -32768, -32708, -60, 40},
};

// A region and the pixels it must cover, worked out side by side by separate code so that Holds
// can compare them.
struct Sample {
    RegionPtr region;
    Pixels pixels;
};

// Draws random samples for one setting. Each draw advances the same engine, so a fixed seed
// repeats a run, and adding or reordering a draw changes the cases after it.
class Model {
public:
    Model(const Setting& setting, unsigned seed) : setting_(setting), rng_(seed) {}

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool Chance(int percent) { return Uniform(0, 99) < percent; }

    // Coordinates often fall on a coarse grid, so that edges meet and spans repeat.
    int Coordinate()
    {
        int value = Uniform(setting_.low, setting_.high);
        // The offset from low is rounded down to a multiple of 8: in the small setting 21 becomes
        // 16. Near 32767 the value 32750 is 43 above low and becomes 32747. The offset is never
        // negative, so negative coordinates round the same way.
        if (Chance(60))
            value = setting_.low + (value - setting_.low) / 8 * 8;
        return value;
    }

    Box RandomBox(bool allowEmpty)
    {
        // Swapping puts the corners in order, but equal coordinates still give a box with no area.
        // With allowEmpty the first draw is returned; otherwise the loop draws again until the box
        // has a pixel.
        for (;;) {
            int x1 = Coordinate(), x2 = Coordinate(), y1 = Coordinate(), y2 = Coordinate();
            if (x1 > x2)
                std::swap(x1, x2);
            if (y1 > y2)
                std::swap(y1, y2);
            Box box{static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1), static_cast<std::int16_t>(x2),
                    static_cast<std::int16_t>(y2)};
            if (allowEmpty || (x1 < x2 && y1 < y2))
                return box;
        }
    }

    std::vector<Box> RandomBoxes(int most)
    {
        std::vector<Box> boxes;
        const int count = Uniform(0, most);
        for (int i = 0; i < count; ++i) {
            if (!boxes.empty() && Chance(15))
                boxes.push_back(boxes[Uniform(0, static_cast<int>(boxes.size()) - 1)]);  // a duplicate
            else
                boxes.push_back(RandomBox(true));
        }
        return boxes;
    }

    // Protocol rectangles, some reaching past 32767 where the limit is near.
    std::vector<RegionRectangle> RandomRectangles(int most)
    {
        std::vector<RegionRectangle> rectangles;
        for (const Box& box : RandomBoxes(most)) {
            RegionRectangle r{box.x1, box.y1, static_cast<std::uint16_t>(box.x2 - box.x1),
                              static_cast<std::uint16_t>(box.y2 - box.y1)};
            // Only the width grows: a rectangle at x 32760 of width 7 may get width 207 and end at
            // 32967, while y + height stays at most 32767. A rectangle of width 0 may gain pixels
            // this way.
            if (setting_.high == 32767 && Chance(20))
                r.width = static_cast<std::uint16_t>(r.width + Uniform(0, 200));
            rectangles.push_back(r);
        }
        return rectangles;
    }

    Pixels PaintRectangles(const std::vector<RegionRectangle>& rectangles)
    {
        Pixels pixels(setting_.universe);
        // The sums are taken in int, so they pass 32767 without wrapping and min then cuts them:
        // an end of 32967 is painted only up to 32767.
        for (const RegionRectangle& r : rectangles)
            pixels.Paint(r.x, r.y, std::min(r.x + r.width, 32767), std::min(r.y + r.height, 32767));
        return pixels;
    }

    Pixels PaintBox(const Box& box)
    {
        Pixels pixels(setting_.universe);
        pixels.Paint(box.x1, box.y1, box.x2, box.y2);
        return pixels;
    }

    Sample Empty() { return Sample{MakeRegion(), Pixels(setting_.universe)}; }

    Sample FromRects()
    {
        std::vector<RegionRectangle> rectangles = RandomRectangles(12);
        const int kinds[] = {KindUnsorted, KindYSorted, KindYXSorted, RegionOrderingYXBanded};
        const int kind = kinds[Uniform(0, 3)];
        if (kind == KindYSorted)
            std::stable_sort(rectangles.begin(), rectangles.end(), [](auto& a, auto& b) { return a.y < b.y; });
        // A banded claim gets at most a sort by y and then x, and half the time not even that, so
        // the list may overlap or break the band rule. The expected pixels stay the same:
        // miRgnFromRects has to give the right region even when the claim is false.
        if (kind == KindYXSorted || (kind == RegionOrderingYXBanded && Chance(50)))
            std::stable_sort(rectangles.begin(), rectangles.end(),
                             [](auto& a, auto& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
        Pixels pixels = PaintRectangles(rectangles);
        RegionPtr region(miRgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), kind));
        return Sample{std::move(region), std::move(pixels)};
    }

    // A list that the protocol accepts as y-x banded: the normal boxes of some pixels, with
    // boxes cut into pieces that touch and bands cut into adjacent bands with the same spans.
    Sample FromBandedRects()
    {
        Sample source = FromRects();
        std::vector<Box> banded;
        std::vector<Box> normal = region_oracle::NormalBoxes(source.pixels);
        for (std::size_t i = 0; i < normal.size();) {
            std::size_t end = i;
            while (end < normal.size() && normal[end].y1 == normal[i].y1)
                ++end;
            const Box& first = normal[i];
            // A band from y 10 to 20 may be cut at 11 to 19. Without a cut, cut equals the bottom,
            // so the second part has no height and is skipped below.
            const int cut = first.y2 - first.y1 > 1 && Chance(40) ? Uniform(first.y1 + 1, first.y2 - 1) : first.y2;
            for (int part = 0; part < 2; ++part) {
                const int top = part == 0 ? first.y1 : cut;
                const int bottom = part == 0 ? cut : first.y2;
                if (top >= bottom)
                    continue;
                // Each box of the band takes the same top and bottom, which keeps the list banded
                // after the cut.
                for (std::size_t j = i; j < end; ++j) {
                    Box box = normal[j];
                    box.y1 = static_cast<std::int16_t>(top);
                    box.y2 = static_cast<std::int16_t>(bottom);
                    if (box.x2 - box.x1 > 1 && Chance(30)) {
                        // A box from x 0 to 8 cut at 3 becomes 0 to 3 and 3 to 8. The two parts of
                        // a band draw their own cuts, so their lists may differ until touching
                        // boxes are merged.
                        const auto middle = static_cast<std::int16_t>(Uniform(box.x1 + 1, box.x2 - 1));
                        banded.push_back(Box{box.x1, box.y1, middle, box.y2});
                        box.x1 = middle;
                    }
                    banded.push_back(box);
                }
            }
            i = end;
        }
        return Sample{region_oracle::FromBoxes(banded, RegionOrderingYXBanded), std::move(source.pixels)};
    }

    // Append and validate; the overlap flag must say whether a pixel was covered twice.
    Sample Appended(const std::vector<const Sample*>& pool)
    {
        RegionPtr region = MakeRegion();
        Pixels pixels(setting_.universe);
        std::vector<int> coverage(static_cast<std::size_t>(setting_.universe.size) * setting_.universe.size, 0);
        bool covered = false;
        auto add = [&](const RegionRecord* source, const Pixels& sourcePixels) {
            miRgnAppend(region.get(), source);
            const Universe& u = setting_.universe;
            // Counts, for each pixel, the pieces that cover it. Pieces from x 0 to 8 and from 4 to
            // 12 in one row bring pixels 4 to 7 to a count of 2, which sets covered for good.
            for (int y = u.y0; y < u.y0 + u.size; ++y)
                for (int x = u.x0; x < u.x0 + u.size; ++x)
                    if (sourcePixels.At(x, y) && ++coverage[(y - u.y0) * u.size + (x - u.x0)] > 1)
                        covered = true;
            pixels = pixels | sourcePixels;
        };
        const int pieces = Uniform(1, 10);
        for (int i = 0; i < pieces; ++i) {
            if (Chance(20) && !pool.empty()) {
                const Sample* sample = pool[Uniform(0, static_cast<int>(pool.size()) - 1)];
                add(sample->region.get(), sample->pixels);
            } else {
                const Box box = RandomBox(false);
                // This one-box region is destroyed at the end of the turn, so the result must not
                // depend on its boxes after miRgnAppend returns.
                RegionPtr one = MakeRegion(box);
                add(one.get(), PaintBox(box));
            }
        }
        // Starting from the wrong answer makes the check fail if miRgnValidate leaves the flag
        // untouched.
        bool overlap = !covered;
        miRgnValidate(region.get(), &overlap);
        EXPECT_EQ(overlap, covered);
        return Sample{std::move(region), std::move(pixels)};
    }

    RegionPtr Copy(const Sample& sample)
    {
        RegionPtr copy = MakeRegion();
        miRgnCopy(copy.get(), sample.region.get());
        return copy;
    }

    const Setting& setting() const { return setting_; }

private:
    // Held by reference, so the setting must outlive the model; the tests pass elements of the
    // static kSettings.
    const Setting& setting_;
    std::mt19937 rng_;
};

using BinaryOp = bool (*)(RegionRecord*, const RegionRecord*, const RegionRecord*);

struct BinaryCase {
    const char* name;
    BinaryOp op;
    Pixels (*model)(const Pixels&, const Pixels&);
    RegionBandProc band;
    bool append1;
    bool append2;
};

// The append flags follow the set rules: pixels found only in the first input survive union and
// subtract, pixels found only in the second survive union alone, and intersect keeps neither.
const BinaryCase kBinaryCases[] = {
    {"intersect", miRgnIntersect, [](const Pixels& a, const Pixels& b) { return a & b; }, miRgnIntersectBand, false,
     false},
    {"union", miRgnUnion, [](const Pixels& a, const Pixels& b) { return a | b; }, miRgnUnionBand, true, true},
    {"subtract", miRgnSubtract, [](const Pixels& a, const Pixels& b) { return a - b; }, miRgnSubtractBand, true,
     false},
};

// Every binary operation, with the result a fresh region, either input, or with both inputs
// one region; the sweep forced past the fast paths gives the same boxes.
void CheckBinary(Model& model, const Sample& a, const Sample& b)
{
    for (const BinaryCase& c : kBinaryCases) {
        SCOPED_TRACE(c.name);
        const Pixels expected = c.model(a.pixels, b.pixels);

        RegionPtr fresh = MakeRegion();
        c.op(fresh.get(), a.region.get(), b.region.get());
        EXPECT_TRUE(Holds(fresh.get(), expected)) << "into a new region";

        // Writing into an input would go wrong if an operation changed its result before it had
        // finished reading that input, so both positions are tried, on copies.
        RegionPtr first = model.Copy(a);
        c.op(first.get(), first.get(), b.region.get());
        EXPECT_TRUE(Holds(first.get(), expected)) << "into the first input";

        RegionPtr second = model.Copy(b);
        c.op(second.get(), a.region.get(), second.get());
        EXPECT_TRUE(Holds(second.get(), expected)) << "into the second input";

        // For a region with itself, intersect and union must give the region back and subtract
        // must give an empty one.
        const Pixels selfExpected = c.model(a.pixels, a.pixels);
        RegionPtr self = model.Copy(a);
        c.op(self.get(), self.get(), self.get());
        EXPECT_TRUE(Holds(self.get(), selfExpected)) << "one region as both inputs and result";
        RegionPtr selfFresh = MakeRegion();
        c.op(selfFresh.get(), a.region.get(), a.region.get());
        EXPECT_TRUE(Holds(selfFresh.get(), selfExpected)) << "one region as both inputs";

        RegionPtr swept = MakeRegion();
        bool overlap = false;
        // The sweep runs whatever the inputs are, empty ones included. The extents are set before
        // Holds, which reads them as the region's only box when there is no data block.
        miRgnOperate(swept.get(), a.region.get(), b.region.get(), c.band, c.append1, c.append2, &overlap);
        miRgnSetExtents(swept.get());
        EXPECT_TRUE(Holds(swept.get(), expected)) << "forced sweep";
    }
    EXPECT_TRUE(Holds(a.region.get(), a.pixels)) << "first input changed";
    EXPECT_TRUE(Holds(b.region.get(), b.pixels)) << "second input changed";
}

void CheckQueries(Model& model, const Sample& a)
{
    const RegionRecord* region = a.region.get();
    EXPECT_EQ(miRgnNotEmpty(region), a.pixels.Any());
    const Setting& s = model.setting();
    for (int i = 0; i < 20; ++i) {
        const Box box = model.RandomBox(true);
        int inside = 0, total = 0;
        for (int y = box.y1; y < box.y2; ++y)
            for (int x = box.x1; x < box.x2; ++x, ++total)
                inside += a.pixels.At(x, y) ? 1 : 0;
        // The order of the tests matters for a box with no area: inside and total are both 0, and
        // RegionRectOut is expected. For a box of 64 pixels with 10 inside, it is RegionRectPart.
        const int expected = inside == 0 ? RegionRectOut : (inside == total ? RegionRectIn : RegionRectPart);
        EXPECT_EQ(miRgnRectIn(region, &box), expected) << ::testing::PrintToString(box);
    }
    for (const Box& box : RegionBoxes(region)) {
        if (!miRgnNotEmpty(region))
            break;
        EXPECT_EQ(miRgnRectIn(region, &box), RegionRectIn) << ::testing::PrintToString(box);
    }
    const std::vector<Box> boxes = RegionBoxes(region);
    for (int i = 0; i < 40; ++i) {
        // Points reach just outside the boxes, -2 to 65 in the small setting. Near the upper limit
        // they stop at 32767, which no box covers because right edges are exclusive.
        const int x = model.Uniform(s.low - 2, std::min(s.high + 1, 32767));
        const int y = model.Uniform(s.low - 2, std::min(s.high + 1, 32767));
        Box found{0, 0, 0, 0};
        const bool in = miRgnPointIn(region, x, y, &found);
        EXPECT_EQ(in, a.pixels.At(x, y)) << x << "," << y;
        // A hit must report one of the region's own boxes, and that box must contain the point.
        if (in) {
            EXPECT_TRUE(std::find(boxes.begin(), boxes.end(), found) != boxes.end());
            EXPECT_TRUE(x >= found.x1 && x < found.x2 && y >= found.y1 && y < found.y2);
        }
    }
}

void CheckUnary(Model& model, const Sample& a)
{
    const Setting& s = model.setting();
    const Universe& u = s.universe;

    {
        SCOPED_TRACE("inverse");
        const Box box = model.RandomBox(true);
        const Pixels expected = model.PaintBox(box) - a.pixels;
        RegionPtr fresh = MakeRegion();
        miRgnInverse(fresh.get(), a.region.get(), &box);
        EXPECT_TRUE(Holds(fresh.get(), expected));
        RegionPtr self = model.Copy(a);
        miRgnInverse(self.get(), self.get(), &box);
        EXPECT_TRUE(Holds(self.get(), expected));
    }
    {
        SCOPED_TRACE("translate");
        const int dx = model.Uniform(s.shiftLow, s.shiftHigh);
        const int dy = model.Uniform(s.shiftLow, s.shiftHigh);
        Pixels expected(u);
        for (int y = u.y0; y < u.y0 + u.size; ++y)
            for (int x = u.x0; x < u.x0 + u.size; ++x) {
                const int tx = x + dx, ty = y + dy;
                // Pixels that leave the range are dropped, and the lowest coordinate kept is
                // -32767: x -32760 moved by -7 stays, but moved by -8 it is gone.
                if (a.pixels.At(x, y) && tx >= -32767 && tx < 32767 && ty >= -32767 && ty < 32767)
                    expected.Cell(tx, ty) = 1;
            }
        RegionPtr moved = model.Copy(a);
        miRgnTranslate(moved.get(), dx, dy);
        EXPECT_TRUE(Holds(moved.get(), expected)) << dx << "," << dy;
        // A shift of 70000 takes any 16-bit coordinate out of range: -32768 becomes 37232, and
        // 32767 moved back becomes -37233. With INT_MAX and INT_MIN, adding a coordinate can
        // overflow int.
        for (int far : {70000, -70000, INT_MAX, INT_MIN}) {
            RegionPtr gone = model.Copy(a);
            miRgnTranslate(gone.get(), far, model.Uniform(s.shiftLow, s.shiftHigh));
            EXPECT_TRUE(Holds(gone.get(), Pixels(u))) << far;
            const Box& e = gone->extents;
            EXPECT_TRUE(e.x1 >= -32767 && e.y1 >= -32767) << "the corner stays in range";
        }
    }
    {
        SCOPED_TRACE("reset, empty and copy");
        const Box box = model.RandomBox(true);
        RegionPtr reset = model.Copy(a);
        miRgnReset(reset.get(), &box);
        EXPECT_TRUE(Holds(reset.get(), model.PaintBox(box)));

        RegionPtr emptied = model.Copy(a);
        // Taken before miRgnEmpty, which must shrink the extents to a point at this old top-left
        // corner.
        const Box old = emptied->extents;
        miRgnEmpty(emptied.get());
        EXPECT_TRUE(Holds(emptied.get(), Pixels(u)));
        EXPECT_EQ(emptied->extents, (Box{old.x1, old.y1, old.x1, old.y1}));

        // Onto a region with a large block of its own, and onto a one-box region.
        RegionPtr roomy = MakeRegion(nullptr, 100);
        miRgnCopy(roomy.get(), a.region.get());
        EXPECT_TRUE(Holds(roomy.get(), a.pixels));
        RegionPtr oneBox = MakeRegion(Box{1, 1, 2, 2});
        miRgnCopy(oneBox.get(), a.region.get());
        EXPECT_TRUE(Holds(oneBox.get(), a.pixels));
        // Holds compares no boxes when the pixel set is empty, so this checks the copied extents
        // in that case too.
        EXPECT_EQ(miRgnExtents(oneBox.get())->x1, a.region->extents.x1);
    }
}

void RunModel(const Setting& setting, unsigned seed, int rounds)
{
    SCOPED_TRACE(setting.name);
    Model model(setting, seed);
    std::vector<Sample> pool;
    pool.push_back(model.Empty());
    pool.push_back(Sample{MakeRegion(nullptr, 60), Pixels(setting.universe)});  // empty, with room
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rebuilt each round, since adding to the pool may move its samples. These pointers and
        // the references a and b are used only before the pool changes at the end of the round.
        std::vector<const Sample*> pointers;
        for (const Sample& sample : pool)
            pointers.push_back(&sample);
        const Sample& a = pool[model.Uniform(0, static_cast<int>(pool.size()) - 1)];
        const Sample& b = pool[model.Uniform(0, static_cast<int>(pool.size()) - 1)];

        Sample made = model.Empty();
        // Values 3 to 5 share the default, so about half the rounds combine two pool samples, and
        // regions grow out of earlier results.
        switch (model.Uniform(0, 5)) {
        case 0:
            made = model.FromRects();
            break;
        case 1:
            made = model.FromBandedRects();
            break;
        case 2:
            made = model.Appended(pointers);
            break;
        default: {
            const BinaryCase& c = kBinaryCases[model.Uniform(0, 2)];
            RegionPtr result = MakeRegion();
            c.op(result.get(), a.region.get(), b.region.get());
            made = Sample{std::move(result), c.model(a.pixels, b.pixels)};
        }
        }
        ASSERT_TRUE(Holds(made.region.get(), made.pixels)) << "building";
        // The new sample serves once as the second input and once as the first, because subtract
        // depends on the order.
        CheckBinary(model, a, made);
        CheckBinary(model, made, b);
        CheckQueries(model, made);
        CheckUnary(model, made);
        // The checks above carry on after a failure, so the run stops here before a bad sample can
        // enter the pool.
        if (::testing::Test::HasFailure())
            return;
        // The pool grows to 8 samples, then a random one is replaced, so the empty regions from
        // the start may disappear in time. The 7 below must follow this 8.
        if (pool.size() < 8)
            pool.push_back(std::move(made));
        else
            pool[model.Uniform(0, 7)] = std::move(made);
    }
}

TEST(RegionModel, SmallUniverse)
{
    RunModel(kSettings[0], 5, 300);
}

TEST(RegionModel, NearPositiveLimit)
{
    RunModel(kSettings[1], 11, 200);
}

TEST(RegionModel, NearNegativeLimit)
{
    RunModel(kSettings[2], 17, 200);
}

// Long lists: many boxes share their top and differ in height, the case that makes
// validation keep many partial results at once.
TEST(RegionModel, LongListsAgreeWithPixels)
{
    Model model(kSettings[0], 29);
    for (int round = 0; round < 6; ++round) {
        std::vector<RegionRectangle> rectangles;
        for (int i = 0; i < 3000; ++i) {
            const Box box = model.RandomBox(true);
            // Even rounds keep random tops. Odd rounds give all 3000 rectangles the top 0, so a
            // box from y 16 to 40 becomes one of height 40. This relies on the setting's low not
            // being negative, or the height could wrap.
            const int top = round % 2 == 0 ? box.y1 : 0;
            rectangles.push_back(RegionRectangle{box.x1, static_cast<std::int16_t>(top),
                                                 static_cast<std::uint16_t>(box.x2 - box.x1),
                                                 static_cast<std::uint16_t>(box.y2 - top)});
        }
        RegionPtr region(miRgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), KindUnsorted));
        EXPECT_TRUE(Holds(region.get(), model.PaintRectangles(rectangles)));
    }
}

// A list that claims to be y-x banded and is gives the same boxes as the same list
// validated, touching boxes and matching bands merged.
TEST(RegionModel, BandedListsEqualValidatedOnes)
{
    Model model(kSettings[0], 23);
    for (int i = 0; i < 200; ++i) {
        Sample banded = model.FromBandedRects();
        const std::vector<Box> boxes = RegionBoxes(banded.region.get());
        ASSERT_TRUE(Holds(banded.region.get(), banded.pixels));
        if (!miRgnNotEmpty(banded.region.get()))
            continue;
        // The boxes are fed back as if unsorted, so miRgnFromRects has to arrive at the same list
        // without relying on its order.
        RegionPtr validated = region_oracle::FromBoxes(boxes, KindUnsorted);
        EXPECT_EQ(RegionBoxes(validated.get()), boxes);
    }
}

}  // namespace
