/*
 * Exercises colormap creation, cell allocation, storing, copying and freeing through the functions
 * a client request would reach, and checks what each step leaves behind. A typical test makes a
 * map with the fixture's Create, allocates cells for one or more clients, then compares three
 * views that must agree: the cells' reference counts, the per-channel free counts and the
 * per-client pixel lists. What reaches the device is read from the fixture's record, which several
 * tests clear first so that only the stores under test remain. Failing calls are judged by their
 * result code, at times by pendingErrorValue, and by whether the counts are unchanged or partly
 * advanced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/server/trace_capture.h"
#include "tests/windowing/colormap_fixture.h"

namespace colormap_test {
namespace {

// Takes the channels by value because AllocColor gets pointers to them and may write back the
// colour really granted; callers that care about that call AllocColor directly. Without a result
// pointer a failure is reported here but does not stop the test, and the returned pixel may then
// be the initial 0, which is also a valid cell. Pass result where failure is an expected outcome.
std::uint32_t AllocRgb(ColormapRecord* colormap, int client, std::uint16_t r, std::uint16_t g, std::uint16_t b,
                       int* result = nullptr)
{
    std::uint32_t pixel = 0;
    const int answer = AllocColor(colormap, &r, &g, &b, &pixel, client);
    if (result != nullptr)
        *result = answer;
    else
        EXPECT_EQ(answer, 0);
    return pixel;
}

// Copies the pixels a client holds in one channel, in list order and with duplicates kept, so a
// cell allocated twice appears twice. Any channel other than green or blue reads the red lists,
// which is how PseudoChannel works here: single-index maps keep their cells and lists on the red
// side.
std::vector<std::uint32_t> ListOf(ColormapRecord* colormap, int channel, int client)
{
    std::uint32_t** lists = channel == GreenChannel  ? colormap->greenLists
                            : channel == BlueChannel ? colormap->blueLists
                                                     : colormap->redLists;
    std::int32_t* counts = channel == GreenChannel  ? colormap->greenCounts
                           : channel == BlueChannel ? colormap->blueCounts
                                                    : colormap->redCounts;
    // A client that holds nothing may have no list at all, so null is reported as empty and the
    // pointer arithmetic below is not reached.
    if (lists[client] == nullptr)
        return {};
    return {lists[client], lists[client] + counts[client]};
}

TEST_F(ColormapTest, CreationFlagsAndAllocAll)
{
    ColormapRecord* plain = Create(Pseudo256);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->flags, 0);
    // In a single-index map the red free count stands for the whole map, here 2^8 cells.
    EXPECT_EQ(plain->freeRed, 256u);

    ColormapRecord* def = nullptr;
    // The id passed is the screen's default one, and that is what sets this map apart from the
    // plain one above, whose flags stay 0.
    ASSERT_EQ(CreateColormap(screen.defaultColormap, &screen, &visuals[Pseudo256], &def, AllocNone, 0), 0);
    EXPECT_EQ(def->flags, ColormapIsDefault);

    ColormapRecord* all = Create(Pseudo256, 1, AllocAll, 2);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->flags, ColormapAllAllocated);
    EXPECT_EQ(all->freeRed, 0u);
    const auto list = ListOf(all, PseudoChannel, 1);
    ASSERT_EQ(list.size(), 256u);
    for (std::uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(list[i], i);
        EXPECT_EQ(all->redCells[i].refCount, CellWritable);
    }
    const std::uint32_t pixel = 7;
    // Cells obtained through AllocAll cannot be handed back one at a time, even by the client that
    // created the map.
    EXPECT_EQ(dixFreeColors(all, 1, 1, &pixel, 0), BadAccess);

    ColormapRecord* direct = Create(Direct565, 1, AllocAll, 3);
    ASSERT_NE(direct, nullptr);
    // The 5-6-5 split gives 2^5 = 32 red, 2^6 = 64 green and 2^5 = 32 blue cells, and the
    // creator's lists cover each channel in full.
    EXPECT_EQ(ListOf(direct, RedChannel, 1).size(), 32u);
    EXPECT_EQ(ListOf(direct, GreenChannel, 1).size(), 64u);
    EXPECT_EQ(ListOf(direct, BlueChannel, 1).size(), 32u);
    EXPECT_EQ(direct->freeRed + direct->freeGreen + direct->freeBlue, 0u);

    // Static classes are the device's to fill: a client may not take all their cells.
    ColormapRecord* none = nullptr;
    EXPECT_EQ(CreateColormap(IdOf(1, 4), &screen, &visuals[StaticColor256], &none, AllocAll, 1), BadMatch);
    EXPECT_EQ(Lookup(IdOf(1, 4)), nullptr);
    EXPECT_EQ(CreateColormap(IdOf(0, 40), &screen, &visuals[StaticColor256], &none, AllocAll, 0), 0);

    // A device that refuses leaves nothing behind, the device told of the release.
    record.refuseCreation = true;
    EXPECT_EQ(CreateColormap(IdOf(1, 5), &screen, &visuals[Pseudo256], &none, AllocNone, 1), BadAlloc);
    EXPECT_EQ(Lookup(IdOf(1, 5)), nullptr);
    EXPECT_EQ(record.freed.back(), IdOf(1, 5));
}

TEST_F(ColormapTest, TracesOfCreationAndAllocation)
{
    // The capture must exist before the map is created, or the two CreateColormap lines would be
    // lost. The comparison is exact, including trailing spaces, and shows that FindColor runs
    // nested inside AllocColor.
    TraceCapture trace("colors");
    ColormapRecord* colormap = Create(Pseudo256);
    ASSERT_NE(colormap, nullptr);
    AllocRgb(colormap, 1, 0x1000, 0x2000, 0x3000);
    EXPECT_EQ(trace.Text(), "CONS: CreateColormap: entry ---> \n"
                            "CONS: CreateColormap: exit <<< \n"
                            "CONS: AllocColor: entry ---> \n"
                            "CONS: FindColor: entry ---> \n"
                            "CONS: FindColor: exit <<<: success\n"
                            "CONS: AllocColor: exit <<<: Success \n");
}

TEST_F(ColormapTest, UsableCellsFollowTheSystemColourSettings)
{
    // Each case gives the first pixels handed out. With system colours preserved the whole map is
    // usable. Otherwise cell 0, one white cell and cells 10 to 245 are, 238 in total; white is
    // 255, or 1 when the white pixel is changed, which is why the last case starts 0, 1, 10.
    const struct {
        bool preserve;
        bool changeWhite;
        std::vector<std::uint32_t> first;
        std::set<std::uint32_t> never;
    } cases[] = {
        {true, false, {0, 1, 2}, {}},
        {false, false, {0, 10, 11}, {}},
        {false, true, {0, 1, 10}, {}},
    };
    // Two maps are made per case, so the number passed to Create keeps rising to give each its own
    // id.
    std::uint32_t n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "preserve " << c.preserve << " change white " << c.changeWhite);
        // The settings are global and are put in place before the map is created, so that both
        // creation and allocation run under them.
        ServerConfig.PreserveSystemColors = c.preserve;
        ServerConfig.ChangeWhitePixel = c.changeWhite;
        ColormapRecord* colormap = Create(Pseudo256, 1, AllocNone, n++);
        ASSERT_NE(colormap, nullptr);
        std::set<std::uint32_t> used;
        // Fills the map until it refuses. Every request must be a new colour, since a repeated one
        // would share a cell and never exhaust the map. The red value wraps after 256 steps, so
        // the higher bits of i go to green: i = 256 gives red 0 and green 0x100, which still
        // differs from i = 0 after rounding to eight bits.
        for (std::uint32_t i = 0;; ++i) {
            int result = 0;
            const std::uint32_t pixel = AllocRgb(colormap, 1, static_cast<std::uint16_t>(i << 8),
                                                 static_cast<std::uint16_t>(i >> 8 << 8), 0x4000, &result);
            if (result != 0) {
                EXPECT_EQ(result, BadAlloc);
                break;
            }
            if (i < c.first.size()) {
                EXPECT_EQ(pixel, c.first[i]);
            }
            used.insert(pixel);
        }
        for (std::uint32_t cell = 0; cell < 256; ++cell) {
            bool usable = true;
            if (!c.preserve) {
                const bool white = c.changeWhite ? cell == 1 : cell == 255;
                usable = cell == 0 || white || (cell >= 10 && cell <= 245);
            }
            // Checks both directions: a usable cell must have been handed out, and a reserved one
            // must not.
            EXPECT_EQ(used.count(cell) == 1, usable) << "cell " << cell;
        }
        // Writable cells are not held to the usable ones.
        ColormapRecord* writable = Create(Pseudo256, 1, AllocNone, n++);
        std::uint32_t pixels[3];
        ASSERT_EQ(dixAllocColorCells(1, writable, 3, 0, false, pixels, nullptr), 0);
        EXPECT_EQ(std::vector<std::uint32_t>(pixels, pixels + 3), (std::vector<std::uint32_t>{0, 1, 2}));
    }
}

TEST_F(ColormapTest, SharingAndNearestColours)
{
    ColormapRecord* pseudo = Create(Pseudo256, 1, AllocNone, 1);
    const std::uint32_t a = AllocRgb(pseudo, 1, 0x1234, 0x5678, 0x9ABC);
    // Only the high byte of each channel counts in this visual, so 0x1234 and 0x1200 both become
    // 0x12 and the second request shares the first one's cell.
    const std::uint32_t b = AllocRgb(pseudo, 1, 0x1200, 0x5600, 0x9A00);  // the same after rounding
    EXPECT_EQ(a, b);
    EXPECT_EQ(pseudo->redCells[a].refCount, 2);
    EXPECT_EQ(ListOf(pseudo, PseudoChannel, 1), (std::vector<std::uint32_t>{a, a}));
    ASSERT_EQ(dixFreeColors(pseudo, 1, 1, &a, 0), 0);
    EXPECT_EQ(pseudo->redCells[a].refCount, 1);
    EXPECT_EQ(ListOf(pseudo, PseudoChannel, 1), (std::vector<std::uint32_t>{a}));
    // One reference is left, so the first entry frees the cell and the second finds nothing held.
    // The call reports BadAccess but does not undo the first free, hence the count of 0 and the
    // full 256 free cells.
    const std::uint32_t twice[2] = {a, a};
    EXPECT_EQ(dixFreeColors(pseudo, 1, 2, twice, 0), BadAccess);
    EXPECT_EQ(pseudo->redCells[a].refCount, 0);
    EXPECT_EQ(pseudo->freeRed, 256u);

    // Halfway between the black cell 0 and the first red cell 1: the lower index.
    ColormapRecord* staticColor = Create(StaticColor256, 1, AllocNone, 2);
    const std::uint16_t redOne = staticColor->redCells[1].color.own.red;
    // An odd value has no exact midpoint, so the tie tested next would not be a tie.
    ASSERT_EQ(redOne % 2, 0);
    EXPECT_EQ(AllocRgb(staticColor, 1, static_cast<std::uint16_t>(redOne / 2), 0, 0), 0u);
    EXPECT_EQ(AllocRgb(staticColor, 1, static_cast<std::uint16_t>(redOne / 2 + 0x100), 0, 0), 1u);
    EXPECT_EQ(ListOf(staticColor, PseudoChannel, 1), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(staticColor->redCells[0].refCount, 0);  // static cells count nothing

    // Each channel is matched on its own; the pixel is the three indices in place.
    ColormapRecord* trueColor = Create(True565, 1, AllocNone, 3);
    std::uint16_t r = 0xFFFF;
    std::uint16_t g = 0x8000;
    std::uint16_t bl = 0;
    std::uint32_t pixel = 0;
    // Full red gives index 31 of 32, and 0x8000 is half of the green scale, index 32 of 64. Red
    // sits at bit 11 and green at bit 5, so the pixel is 0xF800 + 0x0400 = 0xFC00. The channel
    // variables are then read back as the colour granted.
    ASSERT_EQ(AllocColor(trueColor, &r, &g, &bl, &pixel, 1), 0);
    EXPECT_EQ(pixel, (31u << 11) | (32u << 5));
    EXPECT_EQ(r, 0xFFFF);
    EXPECT_EQ(bl, 0);
    EXPECT_EQ(ListOf(trueColor, GreenChannel, 1), (std::vector<std::uint32_t>{32}));
    RgbItem item{};
    // The first value that does not fit in the sixteen bits of a 5-6-5 pixel.
    const std::uint32_t bad = 0x10000;
    EXPECT_EQ(QueryColors(trueColor, 1, &bad, &item), BadValue);
    EXPECT_EQ(pendingErrorValue, bad);

    ColormapRecord* grey = Create(StaticGray256, 1, AllocNone, 4);
    r = 0xFFFF;
    g = 0;
    bl = 0;
    ASSERT_EQ(AllocColor(grey, &r, &g, &bl, &pixel, 1), 0);
    // 30 * 0xFFFF / 100 is 19660 in integer arithmetic, and 256 * 19660 >> 16 gives cell 76. The
    // colour handed back is that grey, so red and green come out equal although they went in at
    // opposite extremes.
    EXPECT_EQ(pixel, (256u * (30u * 0xFFFF / 100)) >> 16);  // 30 % of full scale
    EXPECT_EQ(r, g);
}

TEST_F(ColormapTest, DirectColorGivesTheRedBackWhenGreenIsGone)
{
    ColormapRecord* direct = Create(Direct565);
    std::uint32_t pixels[64];
    std::uint32_t rm = 0;
    std::uint32_t gm = 0;
    std::uint32_t bm = 0;
    // Sixty-four colours need 64 cells in each channel, and red and blue have only 32. The next
    // request, for 32, succeeds, so the failed one cannot have kept any cells.
    ASSERT_EQ(dixAllocColorPlanes(1, direct, 64, 0, 0, 0, false, pixels, &rm, &gm, &bm), BadAlloc);
    ASSERT_EQ(dixAllocColorPlanes(1, direct, 32, 0, 0, 0, false, pixels, &rm, &gm, &bm), 0);
    // Green keeps 32 cells: take them too, leaving red and blue free.
    ASSERT_EQ(dixAllocColorPlanes(1, direct, 1, 0, 5, 0, false, pixels, &rm, &gm, &bm), BadAlloc);
    std::uint32_t more[32];
    ColormapRecord* second = Create(Direct565, 1, AllocNone, 2);
    // Six green planes take all 2^6 = 64 green cells and just one red and one blue, so green is
    // the only channel exhausted on this second map.
    ASSERT_EQ(dixAllocColorPlanes(1, second, 1, 0, 6, 0, true, more, &rm, &gm, &bm), 0);
    EXPECT_EQ(second->freeGreen, 0u);
    const std::uint32_t redBefore = second->freeRed;
    int result = 0;
    // Client 2 can get a red cell but no green one, because the green cells are writable and held
    // by client 1. Red 0x8000 maps to index 16 of 32, so that is the cell checked for having been
    // given back, along with the free count and the client's list.
    AllocRgb(second, 2, 0x8000, 0x8000, 0x8000, &result);
    EXPECT_EQ(result, BadAlloc);
    EXPECT_EQ(second->freeRed, redBefore);
    EXPECT_TRUE(ListOf(second, RedChannel, 2).empty());
    EXPECT_EQ(second->redCells[16].refCount, 0);
}

TEST_F(ColormapTest, WritableCellsAndPlanes)
{
    ColormapRecord* colormap = Create(Pseudo256);
    std::uint32_t pixel = 0;
    std::uint32_t masks[3] = {};
    // Two planes make four cells per colour: the pixel combined with every subset of the masks, so
    // 0 with masks 1 and 2 yields cells 0 to 3.
    ASSERT_EQ(dixAllocColorCells(1, colormap, 1, 2, true, &pixel, masks), 0);
    EXPECT_EQ(pixel, 0u);
    EXPECT_EQ(masks[0], 1u);
    EXPECT_EQ(masks[1], 2u);
    EXPECT_EQ(ListOf(colormap, PseudoChannel, 1), (std::vector<std::uint32_t>{0, 1, 2, 3}));

    // With cells 1 and 3 taken, positions 0 and 2 fail and odd positions are never tried.
    ColormapRecord* gaps = Create(Pseudo256, 1, AllocNone, 2);
    gaps->redCells[1].refCount = CellWritable;
    gaps->redCells[3].refCount = CellWritable;
    // Cells marked by hand bypass the allocator, so the free count is lowered by the same two to
    // keep it in step with the reference counts.
    gaps->freeRed -= 2;
    ASSERT_EQ(dixAllocColorCells(2, gaps, 1, 1, false, &pixel, masks), 0);
    EXPECT_EQ(pixel, 4u);
    EXPECT_EQ(masks[0], 1u);

    // A static colormap has no writable cells; more than is free fails before any is taken.
    ColormapRecord* fixed = Create(StaticColor256, 1, AllocNone, 3);
    EXPECT_EQ(dixAllocColorCells(1, fixed, 1, 0, false, &pixel, masks), BadAlloc);
    std::uint32_t rm = 0;
    std::uint32_t gm = 0;
    std::uint32_t bm = 0;
    EXPECT_EQ(dixAllocColorPlanes(1, fixed, 1, 1, 0, 0, false, &pixel, &rm, &gm, &bm), BadAlloc);
    std::vector<std::uint32_t> many(300);
    const std::uint32_t freeBefore = colormap->freeRed;
    // Four cells were taken above, leaving 252, so 253 is the smallest request that must fail on
    // the count alone.
    EXPECT_EQ(dixAllocColorCells(1, colormap, 253, 0, false, many.data(), masks), BadAlloc);
    EXPECT_EQ(colormap->freeRed, freeBefore);
    // Forty planes are far more than this 8-bit map has, and the answer is an ordinary BadAlloc.
    EXPECT_EQ(dixAllocColorCells(1, colormap, 1, 40, false, many.data(), masks), BadAlloc);

    // DirectColor: one plane is one bit in each channel.
    ColormapRecord* direct = Create(Direct565, 1, AllocNone, 4);
    ASSERT_EQ(dixAllocColorCells(1, direct, 1, 1, false, &pixel, masks), 0);
    EXPECT_EQ(masks[0], (1u << 11) | (1u << 5) | 1u);
    // The pixel must have the mask bits clear; otherwise combining it with the mask would not name
    // a second cell in each channel.
    EXPECT_EQ(pixel & masks[0], 0u);

    // As many planes as the depth: the one mask is tried once, never shifted past it.
    ColormapRecord* full = Create(Pseudo256, 1, AllocNone, 5);
    std::uint32_t wide[8];
    // Eight planes need 2^8 = 256 cells, so the one colour uses up the entire map. With a single
    // cell taken, as in the next map, the same request cannot be met.
    ASSERT_EQ(dixAllocColorCells(1, full, 1, 8, false, &pixel, wide), 0);
    EXPECT_EQ(full->freeRed, 0u);
    ColormapRecord* fullMinusOne = Create(Pseudo256, 1, AllocNone, 6);
    fullMinusOne->redCells[0].refCount = CellWritable;
    fullMinusOne->freeRed -= 1;
    EXPECT_EQ(dixAllocColorCells(1, fullMinusOne, 1, 8, false, &pixel, wide), BadAlloc);
}

TEST_F(ColormapTest, AllocColorPlanesSharesValuesPerChannel)
{
    ColormapRecord* colormap = Create(Pseudo256);
    std::uint32_t pixel = 0;
    std::uint32_t rm = 0;
    std::uint32_t gm = 0;
    std::uint32_t bm = 0;
    // One colour with two red planes also gives 2^2 = 4 cells, but here only red varies between
    // them. The four cells therefore have separate red values with one reference each, while a
    // single green and a single blue value are referenced four times.
    ASSERT_EQ(dixAllocColorPlanes(1, colormap, 1, 2, 0, 0, false, &pixel, &rm, &gm, &bm), 0);
    EXPECT_EQ(pixel, 0u);
    EXPECT_EQ(rm, 3u);
    EXPECT_EQ(gm | bm, 0u);
    std::set<SharedColorValue*> reds;
    for (std::uint32_t cell = 0; cell < 4; ++cell) {
        const ColormapCell& c = colormap->redCells[cell];
        ASSERT_EQ(c.isShared, 1);
        EXPECT_EQ(c.color.shared.green, colormap->redCells[0].color.shared.green);
        EXPECT_EQ(c.color.shared.blue, colormap->redCells[0].color.shared.blue);
        EXPECT_EQ(c.color.shared.red->refCount, 1);
        // The set holds addresses, so a size of four proves that the red values are distinct
        // objects even if their contents are equal.
        reds.insert(c.color.shared.red);
    }
    EXPECT_EQ(reds.size(), 4u);
    EXPECT_EQ(colormap->redCells[0].color.shared.green->refCount, 4);
    EXPECT_EQ(colormap->redCells[0].color.shared.blue->refCount, 4);

    // do-green on cell 2: its three partners reach the device one by one, then the batch.
    record.stores.clear();
    record.batchSizes.clear();
    // Green is shared by cells 0 to 3, so writing it through cell 2 changes the other three as
    // well, and the device has to hear about each. Only the green flag is set; 0x2200 is rounded
    // to 0x22 and widened to 0x2222.
    ColorItem item{2, 0x1100, 0x2200, 0x3300, DoGreen, 0};
    ASSERT_EQ(StoreColors(colormap, 1, &item), 0);
    ASSERT_EQ(record.stores.size(), 4u);
    EXPECT_EQ(record.batchSizes, (std::vector<int>{1, 1, 1, 1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(record.stores[i].flags, DoGreen);
        EXPECT_EQ(record.stores[i].green, 0x2222);
        EXPECT_NE(record.stores[i].pixel, 2u);
    }
    EXPECT_EQ(record.stores[3].pixel, 2u);

    // Freeing the cells frees the shared values with the last reference.
    const std::uint32_t base = 0;
    // Pixel 0 with red mask 3 names cells 0 to 3 in one call, the same set that the allocation
    // produced.
    ASSERT_EQ(dixFreeColors(colormap, 1, 1, &base, rm), 0);
    EXPECT_EQ(colormap->freeRed, 256u);
    EXPECT_EQ(colormap->redCells[3].isShared, 0);
}

TEST_F(ColormapTest, FreeColorsWithPlaneMasks)
{
    // A mask wider than the depth frees what it can, then names the mask and first pixel.
    ColormapRecord* colormap = Create(Pseudo256);
    std::uint32_t pixel = 0;
    std::uint32_t masks[2] = {};
    ASSERT_EQ(dixAllocColorCells(1, colormap, 1, 2, true, &pixel, masks), 0);
    ASSERT_EQ(colormap->freeRed, 252u);
    // Bits 0 and 1 of the mask are valid and cover the four cells held; bit 8 lies outside the
    // 8-bit pixel. The four cells are freed, taking the count from 252 back to 256, although the
    // call answers BadValue.
    EXPECT_EQ(dixFreeColors(colormap, 1, 1, &pixel, 0x103), BadValue);
    EXPECT_EQ(pendingErrorValue, 0x103u | pixel);
    EXPECT_EQ(colormap->freeRed, 256u);
    EXPECT_TRUE(ListOf(colormap, PseudoChannel, 1).empty());

    // DirectColor: each channel frees its part; the blue channel's error comes first.
    ColormapRecord* direct = Create(Direct565, 1, AllocNone, 2);
    std::uint32_t directMask[1] = {};
    ASSERT_EQ(dixAllocColorCells(1, direct, 1, 1, false, &pixel, directMask), 0);
    const std::uint32_t outside = 0x10000;
    EXPECT_EQ(dixFreeColors(direct, 1, 1, &outside, 0), BadValue);
    EXPECT_EQ(dixFreeColors(direct, 1, 1, &pixel, directMask[0]), 0);
    // The failed call must not have disturbed the counts, and the good one returns both cells of
    // each channel, restoring 32 + 64 + 32.
    EXPECT_EQ(direct->freeRed + direct->freeGreen + direct->freeBlue, 32u + 64u + 32u);
}

TEST_F(ColormapTest, StoreColorsKeepsGoingPastFailures)
{
    ColormapRecord* colormap = Create(Pseudo256);
    // Black takes cell 0 as a shared, read-only cell, so the two writable cells that follow are 1
    // and 2. The item pixels below depend on this order.
    const std::uint32_t readOnly = AllocRgb(colormap, 1, 0, 0, 0);
    std::uint32_t pixels[2];
    ASSERT_EQ(dixAllocColorCells(1, colormap, 2, 0, false, pixels, nullptr), 0);
    ASSERT_EQ(readOnly, 0u);
    ASSERT_EQ(pixels[0], 1u);
    record.stores.clear();
    ColorItem items[3] = {{0, 1, 1, 1, DoAllChannels, 0},
                          {1, 0x1234, 0x5678, 0x9ABC, DoAllChannels, 0},
                          {2, 0xFFFF, 0, 0, DoRed, 0}};
    // The first item aims at the read-only cell and fails, yet the two after it are still stored;
    // the error is only reported at the end.
    EXPECT_EQ(StoreColors(colormap, 3, items), BadAccess);
    ASSERT_EQ(record.stores.size(), 2u);
    EXPECT_EQ(record.stores[0].pixel, 1u);
    EXPECT_EQ(record.stores[0].red, 0x1212);  // rounded to the visual
    EXPECT_EQ(record.stores[1].pixel, 2u);
    EXPECT_EQ(record.stores[1].red, 0xFFFF);
    EXPECT_EQ(record.stores[1].green, colormap->redCells[2].color.own.green);  // completed from the cell

    ColorItem outside{300, 0, 0, 0, DoAllChannels, 0};
    EXPECT_EQ(StoreColors(colormap, 1, &outside), BadValue);
    EXPECT_EQ(pendingErrorValue, 300u);

    // QueryColors goes through every pixel and names the last bad one.
    const std::uint32_t query[3] = {301, 1, 300};
    RgbItem answer[3] = {};
    EXPECT_EQ(QueryColors(colormap, 3, query, answer), BadValue);
    EXPECT_EQ(pendingErrorValue, 300u);
    EXPECT_EQ(answer[1].red, 0x1212);

    ColormapRecord* fixed = Create(StaticColor256, 1, AllocNone, 2);
    // This item succeeded on the other map, so the refusal comes from the static class and not
    // from the item.
    EXPECT_EQ(StoreColors(fixed, 1, &items[1]), BadAccess);
}

TEST_F(ColormapTest, DirectColorStoreReachesTheDeviceForTheChannelsWritten)
{
    ColormapRecord* direct = Create(Direct565);
    std::uint32_t pixel = 0;
    std::uint32_t rm = 0;
    std::uint32_t gm = 0;
    std::uint32_t bm = 0;
    ASSERT_EQ(dixAllocColorPlanes(1, direct, 1, 0, 0, 0, false, &pixel, &rm, &gm, &bm), 0);
    ASSERT_EQ(pixel, 0u);
    // Green cell 1 is read-only: red and blue of the item are written, green fails.
    direct->greenCells[1].refCount = 1;
    direct->freeGreen -= 1;
    record.stores.clear();
    // Pixel 1 << 5 splits into red index 0, green index 1 and blue index 0, so it meets two
    // writable cells and the read-only one.
    ColorItem item{1u << 5, 0xFFFF, 0xFFFF, 0xFFFF, DoAllChannels, 0};
    EXPECT_EQ(StoreColors(direct, 1, &item), BadAccess);
    EXPECT_EQ(pendingErrorValue, 1u << 5);
    EXPECT_EQ(direct->redCells[0].color.own.red, 0xFFFF);
    ASSERT_EQ(record.stores.size(), 1u);
    // The device is told only of the channels that were written, still in a single store.
    EXPECT_EQ(record.stores[0].flags, DoRed | DoBlue);
}

TEST_F(ColormapTest, CopyColormapAndFreeMovesWhatTheClientHeld)
{
    ColormapRecord* source = Create(Pseudo256);
    // Client 2 takes this colour twice and client 3 once, so the cell has three references, of
    // which two belong to the client that will move.
    const std::uint32_t held = AllocRgb(source, 2, 0x4000, 0x4000, 0x4000);
    AllocRgb(source, 2, 0x4000, 0x4000, 0x4000);
    AllocRgb(source, 3, 0x4000, 0x4000, 0x4000);
    ASSERT_EQ(source->redCells[held].refCount, 3);
    std::uint32_t writable = 0;
    ASSERT_EQ(dixAllocColorCells(2, source, 1, 0, false, &writable, nullptr), 0);

    record.stores.clear();
    ASSERT_EQ(dixCopyColormapAndFree(IdOf(2, 9), source, 2), 0);
    ColormapRecord* copy = Lookup(IdOf(2, 9));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->redCells[held].refCount, 2);
    EXPECT_EQ(copy->redCells[writable].refCount, CellWritable);
    // The copy has two cells in use, the shared and the writable one, leaving 254 free. The source
    // keeps only client 3's reference on the shared cell, so 255 are free there.
    EXPECT_EQ(copy->freeRed, 254u);
    EXPECT_EQ(source->redCells[held].refCount, 1);
    EXPECT_EQ(source->redCells[writable].refCount, 0);
    EXPECT_EQ(source->freeRed, 255u);
    EXPECT_TRUE(ListOf(source, PseudoChannel, 2).empty());
    // The list counts references, not cells: the shared cell twice and the writable cell once.
    EXPECT_EQ(ListOf(copy, PseudoChannel, 2).size(), 3u);
    EXPECT_EQ(record.stores.size(), 2u);  // every cell in use, pushed

    // The creator's alloc-all map is copied whole, shared values with it.
    ColormapRecord* all = Create(Pseudo256, 1, AllocAll, 20);
    // Written straight into the cell as a marker, so that the copy can be shown to carry the
    // colours and not just the allocation state.
    all->redCells[5].color.own = {1, 2, 3};
    ASSERT_EQ(dixCopyColormapAndFree(IdOf(1, 21), all, 1), 0);
    ColormapRecord* whole = Lookup(IdOf(1, 21));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->flags & ColormapAllAllocated, ColormapAllAllocated);
    // The flag moves with the cells. The source ends up as an ordinary map with all 256 cells free
    // and an empty list for its creator.
    EXPECT_EQ(all->flags & ColormapAllAllocated, 0);
    EXPECT_EQ(whole->redCells[5].color.own.blue, 3);
    EXPECT_EQ(all->freeRed, 256u);
    EXPECT_TRUE(ListOf(all, PseudoChannel, 1).empty());
}

TEST_F(ColormapTest, OneClientCellsRecordPerClient)
{
    ColormapRecord* colormap = Create(Pseudo256);
    // Repeated allocating and freeing, both shared and writable, must reuse one resource record
    // for the client. A record added per allocation would show up as a growing element count.
    for (int turn = 0; turn < 20; ++turn) {
        const std::uint32_t pixel = AllocRgb(colormap, 2, 0x1000, 0x2000, 0x3000);
        ASSERT_EQ(dixFreeColors(colormap, 2, 1, &pixel, 0), 0);
        std::uint32_t cells[2];
        ASSERT_EQ(dixAllocColorCells(2, colormap, 2, 0, false, cells, nullptr), 0);
        ASSERT_EQ(dixFreeColors(colormap, 2, 2, cells, 0), 0);
    }
    EXPECT_EQ(clientTable[2].elements, 1);
    EXPECT_EQ(clientTable[1].elements, 1);  // the creator holds only its colormap

    // The record's release gives the client's cells back.
    AllocRgb(colormap, 2, 0x1000, 0x2000, 0x3000);
    EXPECT_EQ(colormap->freeRed, 255u);
    // Stands for the client going away: releasing its record must free the cell it still holds and
    // clear the map's pointer to that record, while the map itself lives on.
    FreeClientResources(clients[2]);
    EXPECT_EQ(colormap->freeRed, 256u);
    EXPECT_EQ(colormap->clientCells[2], nullptr);
}

TEST_F(ColormapTest, TemporaryCellsStayOutOfTheFreeCount)
{
    ColormapRecord* colormap = Create(Pseudo256);
    for (int i = 0; i < 256; ++i) {
        std::uint16_t r = static_cast<std::uint16_t>(i << 8);
        std::uint16_t g = 0;
        std::uint16_t b = 0;
        std::uint32_t pixel = 0;
        // Client -1 stands for no client: the cell is marked CellTemporary and enters no client's
        // list. The 256 red values differ in their high byte, so none of them shares a cell and
        // the map fills up.
        ASSERT_EQ(AllocColor(colormap, &r, &g, &b, &pixel, -1), 0);
        ASSERT_EQ(colormap->redCells[pixel].refCount, CellTemporary);
    }
    EXPECT_EQ(colormap->freeRed, 0u);
    EXPECT_TRUE(ListOf(colormap, PseudoChannel, 1).empty());
    // A temporary cell has no owner whose release would return it, so it is given back directly by
    // index, and the free count rises by exactly one.
    ReleaseCell(colormap, 7, PseudoChannel);
    EXPECT_EQ(colormap->freeRed, 1u);
    std::uint32_t pixels[2];
    // Only one cell is free, so asking for two must fail without consuming it; the single request
    // after this then receives cell 7.
    EXPECT_EQ(dixAllocColorCells(1, colormap, 2, 0, false, pixels, nullptr), BadAlloc);
    ASSERT_EQ(dixAllocColorCells(1, colormap, 1, 0, false, pixels, nullptr), 0);
    EXPECT_EQ(pixels[0], 7u);
}

TEST_F(ColormapTest, FreeingAColormap)
{
    ColormapRecord* colormap = Create(Pseudo256, 1, AllocNone, 1);
    ASSERT_NE(colormap, nullptr);
    AllocRgb(colormap, 2, 1, 2, 3);  // another client's record outlives the map
    DeviceInstallColormap(colormap);
    // Deletes the map while client 2 still has a record of cells in it, which sets up the later
    // release where the record outlives its map.
    DeleteResource(IdOf(1, 1), ResourceTypeNone);
    EXPECT_TRUE(record.installed.empty());  // a client's map is uninstalled first
    EXPECT_EQ(record.freed.back(), IdOf(1, 1));
    FreeClientResources(clients[2]);  // finds no colormap and frees only itself
    EXPECT_EQ(clientTable[2].bucketCount, 0);

    // A map the server made is neither uninstalled nor walked for windows.
    ColormapRecord* server = nullptr;
    ASSERT_EQ(CreateColormap(FakeClientID(0), &screen, &visuals[Pseudo256], &server, AllocNone, 0), 0);
    DeviceInstallColormap(server);
    const std::uint32_t id = server->id;
    DeleteResource(id, ResourceTypeNone);
    // The id is still listed as installed after the deletion, although the device has been told of
    // the release.
    EXPECT_EQ(record.installed, (std::vector<std::uint32_t>{id}));
    EXPECT_EQ(record.freed.back(), id);
}

}  // namespace
}  // namespace colormap_test
