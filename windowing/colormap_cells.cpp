/*
 * Allocates writable cells, alone or in groups whose members differ only in a set of plane bits.
 * AllocCP searches one channel for enough free groups under a common mask and marks them;
 * AllocPseudoCells and AllocDirectCells wrap it with the free counts, the client's lists and the
 * conversion to pixels. The two dix functions choose between them by visual class, and for colour
 * planes on a single-map visual BuildSharedCells then ties cells to common component values. Cells
 * are marked before the lists grow and counts change last, so a failure can be undone by freeing
 * the marked cells.
 */
#include <bit>
#include <cstdint>
#include <memory>

#include "server/client.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/screen.h"
#include "windowing/colormap.h"
#include "windowing/colormap_internal.h"

namespace {

// Tests base + m for each submask m of the mask, 0 and the mask itself included: mask 5 covers
// offsets 0, 1, 4 and 5. The caller must ensure that base + mask lies inside the map. The end test
// follows the cell test so that the full mask is checked too.
bool GroupIsFree(const ColormapCell* cells, std::uint64_t base, std::uint64_t mask)
{
    for (std::uint64_t m = 0;; m = NextSubMask(m, mask)) {
        if (cells[base + m].refCount != CellFree)
            return false;
        if (m == mask)
            return true;
    }
}

// Marks every group writable, the bases listed first and, behind them, the other cells of
// each group from the last base to the first.
void TakeGroups(ColormapCell* cells, int count, std::uint64_t mask, std::uint32_t* list)
{
    // The list must have room for count groups of every size the mask gives, since the first count
    // entries stay as bases and the rest is written behind them. Bases 0 and 2 with mask 1 produce
    // 0, 2, 3, 1.
    std::uint32_t* next = list + count;
    for (int b = count; b-- > 0;) {
        const std::uint64_t base = list[b];
        for (std::uint64_t m = 0;; m = NextSubMask(m, mask)) {
            cells[base + m].refCount = CellWritable;
            cells[base + m].isShared = 0;
            if (m != 0)
                *next++ = static_cast<std::uint32_t>(base + m);
            if (m == mask)
                break;
        }
    }
}

// Undoes what AllocCP marked. The free count is left alone because callers lower it only after
// everything has succeeded.
void GiveCellsBack(ColormapCell* cells, const std::uint32_t* list, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i) {
        cells[list[i]].refCount = CellFree;
        cells[list[i]].isShared = 0;
    }
}

// The mask's lowest `count` set bits after skipping `skip` of them.
std::uint32_t TakeBits(std::uint32_t mask, int skip, int count)
{
    // Bits are numbered from 0 at the low end: mask 0b111000 with skip 1 and count 2 gives
    // 0b110000. A count of 0 gives an empty mask.
    std::uint32_t result = 0;
    for (int i = 0; i < count; ++i)
        result |= NthLowestBit(mask, skip + i);
    return result;
}

// Takes colors << planes cells of the single map. Up to the growth of the client list a failure
// leaves counts and lists as they were. firstNew receives the position of the new entries in that
// list, which dixAllocColorPlanes needs to find them again.
int AllocPseudoCells(int clientIndex, ColormapRecord* colormap, int colors, int planes, bool contiguous,
                     std::uint32_t* pixels, std::uint32_t* mask, std::int64_t* firstNew)
{
    ChannelView view = ViewChannel(colormap, PseudoChannel);
    if (colors <= 0 || planes < 0 || planes >= 32)
        return BadAlloc;
    // Computed in 64 bits, so no accepted pair of arguments overflows. The comparison with the
    // free count then bounds the size of the list before it is allocated.
    const std::int64_t n = std::int64_t{colors} << planes;
    if (*view.freeCount < n)
        return BadAlloc;
    std::unique_ptr<std::uint32_t[], XFree> list{static_cast<std::uint32_t*>(xalloc(n * 4))};
    if (!list)
        return BadAlloc;
    if (!AllocCP(colormap, view.cells, view.cellCount, view.depth, colors, planes, contiguous, list.get(), mask))
        return BadAlloc;
    if (!GrowClientList(view, clientIndex, n)) {
        GiveCellsBack(view.cells, list.get(), n);
        return BadAlloc;
    }
    std::uint32_t* clientList = view.lists[clientIndex];
    const std::int64_t start = view.counts[clientIndex];
    for (std::int64_t i = 0; i < n; ++i)
        clientList[start + i] = list[i];
    // Only the bases are returned, and AllocCP puts them first. The other cells of a group are
    // reached by combining a base with bits of the mask.
    for (int i = 0; i < colors; ++i)
        pixels[i] = list[i];
    *firstNew = start;
    view.counts[clientIndex] += static_cast<std::int32_t>(n);
    *view.freeCount -= static_cast<std::uint32_t>(n);
    return 0;
}

// Allocates in the red, green and blue maps independently, each with its own number of planes, yet
// as one transaction: either all three channels succeed or no cell stays taken.
int AllocDirectCells(int clientIndex, ColormapRecord* colormap, int colors, int reds, int greens, int blues,
                     bool contiguous, std::uint32_t* pixels, std::uint32_t* redMask, std::uint32_t* greenMask,
                     std::uint32_t* blueMask)
{
    if (colors <= 0)
        return BadAlloc;
    const int planes[3] = {reds, greens, blues};
    ChannelView views[3] = {ViewChannel(colormap, RedChannel), ViewChannel(colormap, GreenChannel),
                            ViewChannel(colormap, BlueChannel)};
    std::int64_t counts[3];
    // The free counts of all channels are checked before anything is marked. Enough free cells is
    // necessary but not sufficient, as they must also form groups.
    for (int c = 0; c < 3; ++c) {
        if (planes[c] < 0 || planes[c] >= 32)
            return BadAlloc;
        counts[c] = std::int64_t{colors} << planes[c];
        if (*views[c].freeCount < counts[c])
            return BadAlloc;
    }
    // The pixels are assembled below by OR, one channel at a time, so they have to start from 0.
    for (int i = 0; i < colors; ++i)
        pixels[i] = 0;
    std::unique_ptr<std::uint32_t[], XFree> lists[3];
    std::uint32_t masks[3] = {};
    bool taken[3] = {};
    for (int c = 0; c < 3; ++c) {
        lists[c].reset(static_cast<std::uint32_t*>(xalloc(counts[c] * 4)));
        if (lists[c])
            taken[c] = AllocCP(colormap, views[c].cells, views[c].cellCount, views[c].depth, colors, planes[c],
                               contiguous, lists[c].get(), &masks[c]);
    }
    // Lists grow only once every channel has its cells. Growing alone does not change a count, so
    // it needs no undoing if a later channel fails.
    bool ready = taken[0] && taken[1] && taken[2];
    for (int c = 0; c < 3 && ready; ++c)
        ready = GrowClientList(views[c], clientIndex, counts[c]);
    if (!ready) {
        for (int c = 0; c < 3; ++c) {
            // Only where AllocCP succeeded does the list hold valid indices; elsewhere it may be
            // null or partly filled.
            if (taken[c])
                GiveCellsBack(views[c].cells, lists[c].get(), counts[c]);
        }
        return BadAlloc;
    }
    // Masks and indices are relative to their channel until here and now move to its offset. With
    // offsets 16, 8 and 0, red cell 2, green cell 3 and blue cell 4 make pixel 0x020304.
    std::uint32_t* outMasks[3] = {redMask, greenMask, blueMask};
    for (int c = 0; c < 3; ++c) {
        *outMasks[c] = masks[c] << views[c].offset;
        std::uint32_t* clientList = views[c].lists[clientIndex];
        const std::int64_t start = views[c].counts[clientIndex];
        for (std::int64_t i = 0; i < counts[c]; ++i)
            clientList[start + i] = lists[c][i];
        for (int i = 0; i < colors; ++i)
            pixels[i] |= lists[c][i] << views[c].offset;
        views[c].counts[clientIndex] += static_cast<std::int32_t>(counts[c]);
        *views[c].freeCount -= static_cast<std::uint32_t>(counts[c]);
    }
    return 0;
}

// Points the new cells at shared red, green and blue values, one value per combination of a
// base with the planes of its own channel, so that each channel can be stored on its own.
[[nodiscard]] bool BuildSharedCells(ColormapRecord* colormap, const std::uint32_t* pixels, int colors, int reds,
                                    int greens, int blues, std::uint32_t redMask, std::uint32_t greenMask,
                                    std::uint32_t blueMask, const std::uint32_t* entries, std::int64_t entryCount)
{
    // With 2 red, 1 green and 1 blue plane a base has 16 cells but needs only 4 + 2 + 2 = 8 shared
    // values, because each value depends on the planes of one channel.
    const std::int64_t perBase = (std::int64_t{1} << reds) + (std::int64_t{1} << greens) + (std::int64_t{1} << blues);
    const std::int64_t total = perBase * colors;
    std::unique_ptr<SharedColorValue* [], XFree> records {
        static_cast<SharedColorValue**>(xallocZeroed(total * std::int64_t{sizeof(SharedColorValue*)}))
    };
    if (!records)
        return false;
    // All values are allocated before any cell is touched. On failure the ones made so far are
    // freed and the cells still hold their own colours, so the caller can release them as ordinary
    // writable cells.
    for (std::int64_t i = 0; i < total; ++i) {
        records[i] = static_cast<SharedColorValue*>(xallocZeroed(sizeof(SharedColorValue)));
        if (records[i] == nullptr) {
            for (std::int64_t j = 0; j < i; ++j)
                xfree(records[j]);
            return false;
        }
    }
    ColormapCell* cells = colormap->redCells;
    std::int64_t next = 0;
    struct Part {
        std::uint32_t ownMask;
        std::uint32_t otherMasks;
        int otherPlanes;
        SharedColorValue* SharedRgb::*slot;
    };
    // Each part pairs the planes that select a value with those that do not matter to it, and with
    // the pointer the value goes into.
    const Part parts[3] = {
        {redMask, greenMask | blueMask, greens + blues, &SharedRgb::red},
        {greenMask, redMask | blueMask, reds + blues, &SharedRgb::green},
        {blueMask, redMask | greenMask, reds + greens, &SharedRgb::blue},
    };
    for (int b = 0; b < colors; ++b) {
        for (const Part& part : parts) {
            const std::uint32_t baseMask = ~part.otherMasks;
            // Clearing the other channels' bits leaves the base and the planes of this one. With
            // masks 1, 2 and 4 and base 8, the red value for m = 1 matches 9, 11, 13 and 15, just
            // the 1 << 2 cells given as its reference count.
            const std::uint32_t common = pixels[b] & baseMask;
            for (std::uint64_t m = 0;; m = NextSubMask(m, part.ownMask)) {
                SharedColorValue* record = records[next++];
                record->refCount = static_cast<std::int16_t>(1 << part.otherPlanes);
                for (std::int64_t e = 0; e < entryCount; ++e) {
                    if ((entries[e] & baseMask) != (common | m))
                        continue;
                    ColormapCell& cell = cells[entries[e]];
                    // The pointers overlay the cell's own colour in the union. One part sets only
                    // one of them, so a cell is complete after all three parts have run for its
                    // base.
                    cell.isShared = 1;
                    cell.color.shared.*part.slot = record;
                }
                if (m == part.ownMask)
                    break;
            }
        }
    }
    // Only the temporary array of pointers is freed on return. The values themselves live on,
    // owned jointly by the cells that point to them and counted by refCount.
    return true;
}

// Last step of each writable allocation: a failed result passes through untouched, and a
// successful one still needs the client's cells record. On NoMemory the pixels and the combined
// mask describe all groups to dixFreeColors, which gives them back.
int FinishWithClientRecord(int result, ColormapRecord* colormap, int clientIndex, int colors,
                           const std::uint32_t* pixels, std::uint32_t mask)
{
    if (result != 0)
        return result;
    const CellsRecordResult record = EnsureClientCellsRecord(colormap, clientIndex);
    if (record == CellsRecordResult::NoMemory)
        dixFreeColors(colormap, clientIndex, colors, pixels, mask);
    return record == CellsRecordResult::Ready ? 0 : BadAlloc;
}

}  // namespace

// Returns true with all cells marked writable, or false with none marked. The list needs count <<
// planes entries and may be partly overwritten on failure. The free count is the caller's
// business.
bool AllocCP(ColormapRecord*, ColormapCell* cells, std::uint32_t cellCount, int depth, int count, int planes,
             bool contiguous, std::uint32_t* list, std::uint32_t* maskOut)
{
    if (planes == 0) {
        // The scan stops at the last cell even when fewer free cells than asked are found.
        int found = 0;
        for (std::uint32_t i = 0; i < cellCount && found < count; ++i) {
            if (cells[i].refCount == CellFree)
                list[found++] = i;
        }
        if (found < count)
            return false;
        // Marking waits until enough cells are found, so a short search leaves the map unchanged.
        for (int i = 0; i < count; ++i) {
            cells[list[i]].refCount = CellWritable;
            cells[list[i]].isShared = 0;
        }
        *maskOut = 0;
        return true;
    }
    if (planes > depth || planes >= 32)
        return false;

    TraceLogF(TraceColors, "CONS: AllocCP: Trying for contiguous planes\n");
    const std::uint64_t entries = cellCount;
    // Slides a block of adjacent plane bits over the pixel: depth 8 with 2 planes tries 0x03, 0x06
    // and so on up to 0xC0.
    for (int k = 0; k <= depth - planes; ++k) {
        const std::uint64_t mask = ((std::uint64_t{1} << planes) - 1) << k;
        // The count restarts for each mask, since all groups of one request must share the same
        // planes.
        int listed = 0;
        // The highest cell of a group is p + mask, which must stay below the number of entries.
        // Testing mask < entries first keeps the unsigned subtraction from wrapping.
        for (std::uint64_t p = 0; mask < entries && p < entries - mask;) {
            if (GroupIsFree(cells, p, mask)) {
                list[listed++] = static_cast<std::uint32_t>(p);
                if (listed == count) {
                    TraceLogF(TraceColors, "CONS: AllocCP: found enough to allocat them all\n");
                    TakeGroups(cells, count, mask, list);
                    *maskOut = static_cast<std::uint32_t>(mask);
                    TraceLogF(TraceColors, "CONS: AllocCP: exit <<< (TRUE)\n");
                    return true;
                }
            }
            // A base must have all mask bits clear. When the increment sets the lowest of them,
            // adding the mask carries past the whole block: with mask 6, p goes from 1 to 2 and
            // straight on to 8.
            ++p;
            if ((p & mask) != 0)
                p += mask;
        }
    }

    TraceLogF(TraceColors, "CONS: AllocCP: no luck so far\n");
    // With as many planes as the depth the only mask is the contiguous one, tried above.
    if (contiguous || planes == 1 || depth < 3 || planes >= depth) {
        // A single plane is contiguous by nature, and a split mask of two or more planes needs a
        // depth of at least 3, so in these cases no further mask is left to try.
        TraceLogF(TraceColors, "CONS: AllocCP: exit <<< (FALSE)\n");
        return false;
    }
    // The smallest and largest masks with a gap. For 2 planes in depth 8 they are 5 (0b101) and
    // 160 (0b10100000).
    const std::uint64_t first = (std::uint64_t{3} << (planes - 1)) - 1;
    const std::uint64_t last = (((std::uint64_t{1} << (planes - 1)) - 1) << (depth - planes + 1)) +
                               (std::uint64_t{1} << (depth - planes - 1));
    // Masks as wide as the cells leave no position, so the walk ends there.
    for (std::uint64_t mask = first; mask <= last && mask < entries; ++mask) {
        // The walk passes through every number in between, so those with the wrong number of bits
        // are skipped. Contiguous masks in the range come up again and fail as before, because
        // nothing has been marked since.
        if (std::popcount(mask) != planes)
            continue;
        int listed = 0;
        for (std::uint64_t p = 0; p < entries - mask; ++p) {
            // A split mask allows no jump by addition, so each position is tested for clear mask
            // bits instead.
            if ((p & mask) != 0 || !GroupIsFree(cells, p, mask))
                continue;
            list[listed++] = static_cast<std::uint32_t>(p);
            if (listed == count) {
                TakeGroups(cells, count, mask, list);
                *maskOut = static_cast<std::uint32_t>(mask);
                TraceLogF(TraceColors, "CONS: AllocCP: exit <<< (TRUE)\n");
                return true;
            }
        }
    }
    TraceLogF(TraceColors, "CONS: AllocCP: exit <<< (FALSE)\n");
    return false;
}

int dixAllocColorCells(int clientIndex, ColormapRecord* colormap, int colors, int planes, bool contiguous,
                       std::uint32_t* pixels, std::uint32_t* masks)
{
    // Only the dynamic classes have cells a client may write.
    if (!IsDynamicClass(colormap->visualClass))
        return BadAlloc;
    int result = 0;
    std::uint32_t all = 0;
    if (colormap->visualClass == DirectColor) {
        std::uint32_t r = 0;
        std::uint32_t g = 0;
        std::uint32_t b = 0;
        result =
            AllocDirectCells(clientIndex, colormap, colors, planes, planes, planes, contiguous, pixels, &r, &g, &b);
        if (result == 0) {
            // Each returned mask combines the bit of the same rank from every channel. With r
            // 0x030000, g 0x0300 and b 0x03, the two masks are 0x010101 and 0x020202, and all is
            // 0x030303.
            for (int i = 0; i < planes; ++i)
                masks[i] = NthLowestBit(r, i) | NthLowestBit(g, i) | NthLowestBit(b, i);
            all = r | g | b;
        }
    } else {
        std::uint32_t mask = 0;
        std::int64_t firstNew = 0;
        result = AllocPseudoCells(clientIndex, colormap, colors, planes, contiguous, pixels, &mask, &firstNew);
        if (result == 0) {
            for (int i = 0; i < planes; ++i)
                masks[i] = NthLowestBit(mask, i);
            all = mask;
        }
    }
    return FinishWithClientRecord(result, colormap, clientIndex, colors, pixels, all);
}

int dixAllocColorPlanes(int clientIndex, ColormapRecord* colormap, int colors, int reds, int greens, int blues,
                        bool contiguous, std::uint32_t* pixels, std::uint32_t* redMask, std::uint32_t* greenMask,
                        std::uint32_t* blueMask)
{
    if (!IsDynamicClass(colormap->visualClass))
        return BadAlloc;
    if (colormap->visualClass == DirectColor) {
        const int result = AllocDirectCells(clientIndex, colormap, colors, reds, greens, blues, contiguous, pixels,
                                            redMask, greenMask, blueMask);
        // The three masks are written only on success, so they must not be read after a failure.
        return FinishWithClientRecord(result, colormap, clientIndex, colors, pixels,
                                      result == 0 ? *redMask | *greenMask | *blueMask : 0);
    }
    // Negative counts are refused one by one, as a positive one could hide them in the sum. The
    // sum is formed in 64 bits and limited to 31 before it is narrowed to int.
    if (reds < 0 || greens < 0 || blues < 0)
        return BadAlloc;
    const std::int64_t planes = std::int64_t{reds} + greens + blues;
    if (planes >= 32)
        return BadAlloc;
    // One mask covers all planes and is dealt out from the low end: 0b1111 with 2 reds, 1 green
    // and 1 blue gives 0b0011, 0b0100 and 0b1000.
    std::uint32_t mask = 0;
    std::int64_t firstNew = 0;
    const int result = AllocPseudoCells(clientIndex, colormap, colors, static_cast<int>(planes), contiguous, pixels,
                                        &mask, &firstNew);
    if (result != 0)
        return result;
    *redMask = TakeBits(mask, 0, reds);
    *greenMask = TakeBits(mask, reds, greens);
    *blueMask = TakeBits(mask, reds + greens, blues);
    // The pixels hold only the bases, whereas the shared values must reach every cell of each
    // group. The client's list has them all from firstNew onwards; for the single map it is kept
    // in the red slots.
    const std::uint32_t* entries = colormap->redLists[clientIndex] + firstNew;
    if (!BuildSharedCells(colormap, pixels, colors, reds, greens, blues, *redMask, *greenMask, *blueMask, entries,
                          std::int64_t{colors} << planes)) {
        // By now the cells are listed and counted, so the ordinary freeing path is used in place
        // of GiveCellsBack, which would leave the list and the free count behind.
        dixFreeColors(colormap, clientIndex, colors, pixels, mask);
        return BadAlloc;
    }
    return FinishWithClientRecord(0, colormap, clientIndex, colors, pixels, mask);
}
