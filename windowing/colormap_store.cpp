/*
 * Frees colormap cells that clients hold, reads cell colours and writes new ones. Freeing goes
 * from dixFreeColors, which splits the pixel mask by channel, through FreeChannelCells, which
 * matches pixels against the client's list, to ReleaseCell, which drops one reference;
 * ReleaseClientCells gives up whole lists instead. StoreColors writes the cells first and then
 * hands the device one batch, after any separate sends for other cells that show the same shared
 * values. A bad pixel does not stop a request: the remaining pixels are still handled and an error
 * is returned at the end.
 */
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

// Entries of a list that a FreeColors already matched; no cell index reaches it.
constexpr std::uint32_t RemovedEntry = 0xFFFFFFFF;

// Gives up the client's whole list for one channel. Every entry in range releases one reference,
// so an index listed twice lowers its cell's count twice. Without releaseCells only the list goes
// and the cells stay as they are.
void ReleaseList(ColormapRecord* colormap, int channel, int clientIndex, bool releaseCells)
{
    ChannelView view = ViewChannel(colormap, channel);
    if (releaseCells) {
        for (std::int32_t i = 0; i < view.counts[clientIndex]; ++i) {
            if (view.lists[clientIndex][i] < view.cellCount)
                ReleaseCell(colormap, view.lists[clientIndex][i], channel);
        }
    }
    xfree(view.lists[clientIndex]);
    // Pointer and count are cleared together, so a later search of this list ends at once instead
    // of reading freed memory.
    view.lists[clientIndex] = nullptr;
    view.counts[clientIndex] = 0;
}

// Writes one channel of an item into a pseudo-class cell, or completes the item from it.
void StoreChannel(ColormapCell& cell, std::uint16_t RgbValue::*own, SharedColorValue* SharedRgb::*shared,
                  std::uint16_t* itemValue, bool write)
{
    // For a shared cell this points into the shared value, so one write changes the colour of
    // every cell that refers to it.
    std::uint16_t* value = cell.isShared != 0 ? &(cell.color.shared.*shared)->value : &(cell.color.own.*own);
    if (write)
        *value = *itemValue;
    else
        *itemValue = *value;
}

// Other cells that show a shared value just written must reach the device too.
void SendCellsSharingValues(ColormapRecord* colormap, std::uint32_t written, const ColormapCell& source,
                            std::uint8_t flags)
{
    const ChannelView view = ViewChannel(colormap, PseudoChannel);
    const SharedRgb& values = source.color.shared;
    // A channel matters only if it was written and its value has a second reference; with no such
    // channel the walk over all cells is skipped.
    const bool red = (flags & DoRed) != 0 && values.red->refCount >= 2;
    const bool green = (flags & DoGreen) != 0 && values.green->refCount >= 2;
    const bool blue = (flags & DoBlue) != 0 && values.blue->refCount >= 2;
    if (!red && !green && !blue)
        return;
    for (std::uint32_t i = 0; i < view.cellCount; ++i) {
        const ColormapCell& cell = view.cells[i];
        // The written cell itself is left out because StoreColors puts it in its own batch.
        if (i == written || cell.isShared == 0)
            continue;
        // Sharing is judged by pointer, not by equal colour. If cells 5 and 9 share only their red
        // value and red and green of cell 5 are written, cell 9 is sent with DoRed alone.
        std::uint8_t cellFlags = 0;
        if (red && cell.color.shared.red == values.red)
            cellFlags |= DoRed;
        if (green && cell.color.shared.green == values.green)
            cellFlags |= DoGreen;
        if (blue && cell.color.shared.blue == values.blue)
            cellFlags |= DoBlue;
        if (cellFlags == 0)
            continue;
        const RgbValue color = CellColor(cell);
        ColorItem item{i, color.red, color.green, color.blue, cellFlags, 0};
        DeviceStoreColorCells(colormap, 1, &item);
    }
}

}  // namespace

// Drops one reference to a cell and frees the cell with the last one. A count of 3 becomes 2 and
// nothing else changes; a count of 1 goes on to the freeing steps below.
void ReleaseCell(ColormapRecord* colormap, std::uint32_t index, int channel)
{
    ChannelView view = ViewChannel(colormap, channel);
    if (index >= view.cellCount)
        return;
    ColormapCell& cell = view.cells[index];
    if (cell.refCount > 1) {
        --cell.refCount;
        return;
    }
    // A free cell has nothing left to release; counting it would make the free count lie.
    if (cell.refCount == CellFree)
        return;
    if (cell.isShared != 0) {
        // A free cell keeps its last colour, as QueryColors shows it.
        const RgbValue last = CellColor(cell);
        // The colour had to be read before these calls, since dropping the last reference frees
        // the value it is read through.
        DropSharedValue(cell.color.shared.red);
        DropSharedValue(cell.color.shared.green);
        DropSharedValue(cell.color.shared.blue);
        cell.color.own = last;
        cell.isShared = 0;
    }
    cell.refCount = CellFree;
    // Raised only on the step from used to free, which keeps it equal to the number of cells
    // marked CellFree.
    ++*view.freeCount;
}

void ReleaseClientCells(ColormapRecord* colormap, int clientIndex)
{
    if (clientIndex < 0 || clientIndex >= ColormapClientSlots)
        return;
    // For classes that are not dynamic the lists are dropped without touching reference counts,
    // just as FreeChannelCells does.
    const bool dynamic = IsDynamicClass(colormap->visualClass);
    // Classes from TrueColor upwards keep a separate list per channel; the others keep everything
    // in the pseudo channel.
    if (colormap->visualClass >= TrueColor) {
        ReleaseList(colormap, RedChannel, clientIndex, dynamic);
        ReleaseList(colormap, GreenChannel, clientIndex, dynamic);
        ReleaseList(colormap, BlueChannel, clientIndex, dynamic);
    } else {
        ReleaseList(colormap, PseudoChannel, clientIndex, dynamic);
    }
}

// Frees every combination of a given pixel and a sub-mask of mask that the client holds in this
// channel. With mask 5 the sub-masks are 0, 1, 4 and 5, so two pixels make eight attempts.
// Attempts that fail are skipped, and the result is the error of the last one that failed, or 0.
int FreeChannelCells(ColormapRecord* colormap, int clientIndex, int channel, int count, const std::uint32_t* pixels,
                     std::uint32_t mask)
{
    if (count <= 0)
        return 0;
    if (clientIndex < 0 || clientIndex >= ColormapClientSlots)
        return BadAccess;
    const VisualRecord* visual = colormap->visual;
    ChannelView view = ViewChannel(colormap, channel);
    // Pixel bits outside all three channel masks make a pixel invalid. The pseudo channel has no
    // such bits and relies on the cell count alone.
    const std::uint32_t badBits = channel == PseudoChannel ? 0
                                                           : ~(visual->redMask | visual->greenMask | visual->blueMask);
    const bool dynamic = IsDynamicClass(colormap->visualClass);
    int result = 0;
    std::int32_t freed = 0;
    // The loop ends after the pass in which m equals mask, so a mask of 0 still gets one pass with
    // the pixels as given.
    for (std::uint64_t m = 0;; m = NextSubMask(m, mask)) {
        for (int i = 0; i < count; ++i) {
            const std::uint32_t pixel = pixels[i] | static_cast<std::uint32_t>(m);
            // Shifting a 32-bit value by 32 or more is undefined, hence the test. With mask 0x07E0
            // and offset 5, pixel 0x0840 keeps 0x0040 and gives index 2.
            const std::uint32_t index = view.offset >= 32 ? 0 : (pixel & view.mask) >> view.offset;
            if (index >= view.cellCount || (pixels[i] & badBits) != 0) {
                pendingErrorValue = pixel;
                result = BadValue;
                continue;
            }
            std::uint32_t* list = view.lists[clientIndex];
            std::int32_t at = 0;
            while (at < view.counts[clientIndex] && list[at] != index)
                ++at;
            // The client holds no entry left for this cell. Each match uses up one entry, so a
            // pixel named three times but listed twice fails on the third try.
            if (at == view.counts[clientIndex]) {
                result = BadAccess;
                continue;
            }
            if (dynamic)
                ReleaseCell(colormap, index, channel);
            // Entries are marked rather than moved, so the list keeps its length and positions
            // while the loops still search it.
            list[at] = RemovedEntry;
            ++freed;
        }
        if (m == mask)
            break;
    }
    // Closes the gaps left by the marks: a list of 4, removed, 7, removed has a count of 4 and 2
    // freed, and becomes 4, 7. The list variable is a reference to the colormap's own slot, so a
    // new or null pointer is stored there directly.
    if (freed > 0) {
        std::uint32_t*& list = view.lists[clientIndex];
        const std::int32_t remaining = view.counts[clientIndex] - freed;
        if (remaining == 0) {
            xfree(list);
            list = nullptr;
        } else {
            std::int32_t kept = 0;
            for (std::int32_t i = 0; i < view.counts[clientIndex]; ++i) {
                if (list[i] != RemovedEntry)
                    list[kept++] = list[i];
            }
            // A shrink that fails keeps the larger array, which still holds the entries.
            if (auto* shrunk = static_cast<std::uint32_t*>(xreallocate(list, std::int64_t{remaining} * 4)))
                list = shrunk;
        }
        // Set last, because the compaction above still needs the old length.
        view.counts[clientIndex] = remaining;
    }
    return result;
}

int dixFreeColors(ColormapRecord* colormap, int clientIndex, int count, const std::uint32_t* pixels,
                  std::uint32_t mask)
{
    // Cells of a colormap allocated as a whole cannot be given back one at a time.
    if ((colormap->flags & ColormapAllAllocated) != 0)
        return BadAccess;
    const VisualRecord* visual = colormap->visual;
    std::uint32_t used = 0;
    int result = 0;
    if (colormap->visualClass >= TrueColor) {
        // All three channels are processed even if an earlier one fails. Each gets only its own
        // part of the mask, so sub-masks are combined within a channel and not across channels.
        const int red = FreeChannelCells(colormap, clientIndex, RedChannel, count, pixels, mask & visual->redMask);
        const int green =
            FreeChannelCells(colormap, clientIndex, GreenChannel, count, pixels, mask & visual->greenMask);
        const int blue = FreeChannelCells(colormap, clientIndex, BlueChannel, count, pixels, mask & visual->blueMask);
        used = mask & (visual->redMask | visual->greenMask | visual->blueMask);
        // With several failures blue is reported before green, and green before red.
        result = blue != 0 ? blue : green != 0 ? green : red;
    } else {
        // Eight planes give 0xFF, so a mask of 0x103 frees with 0x003 and leaves 0x100 over for
        // the test below.
        const std::uint64_t planes = visual->planes >= 32 ? 0xFFFFFFFF : (std::uint64_t{1} << visual->planes) - 1;
        used = mask & static_cast<std::uint32_t>(planes);
        result = FreeChannelCells(colormap, clientIndex, PseudoChannel, count, pixels, used);
    }
    // Mask bits that belong to no plane or channel give BadValue, replacing any earlier result,
    // but only after the valid cells were freed. The count test keeps pixels[0] from being read
    // for an empty request.
    if ((mask & ~used) != 0 && count != 0) {
        pendingErrorValue = mask | pixels[0];
        return BadValue;
    }
    return result;
}

// Fills items[i] with the colour of pixels[i]. An invalid pixel leaves its item unwritten, and
// pendingErrorValue ends up with the last invalid one.
int QueryColors(ColormapRecord* colormap, int count, const std::uint32_t* pixels, RgbItem* items)
{
    const VisualRecord* visual = colormap->visual;
    int result = 0;
    if (colormap->visualClass >= TrueColor) {
        const ChannelView red = ViewChannel(colormap, RedChannel);
        const ChannelView green = ViewChannel(colormap, GreenChannel);
        const ChannelView blue = ViewChannel(colormap, BlueChannel);
        const std::uint32_t valid = visual->redMask | visual->greenMask | visual->blueMask;
        for (int i = 0; i < count; ++i) {
            const std::uint32_t pixel = pixels[i];
            const std::uint32_t r = (pixel & red.mask) >> red.offset;
            const std::uint32_t g = (pixel & green.mask) >> green.offset;
            const std::uint32_t b = (pixel & blue.mask) >> blue.offset;
            if ((pixel & ~valid) != 0 || r >= red.cellCount || g >= green.cellCount || b >= blue.cellCount) {
                pendingErrorValue = pixel;
                result = BadValue;
                continue;
            }
            // Each component comes from a different cell, one per channel. They are read from
            // color.own without a look at isShared, so cells of these classes must never be
            // shared; StoreColors relies on the same.
            items[i] = {red.cells[r].color.own.red, green.cells[g].color.own.green, blue.cells[b].color.own.blue, 0};
        }
    } else {
        const ChannelView view = ViewChannel(colormap, PseudoChannel);
        for (int i = 0; i < count; ++i) {
            if (pixels[i] >= view.cellCount) {
                pendingErrorValue = pixels[i];
                result = BadValue;
                continue;
            }
            const RgbValue color = CellColor(view.cells[pixels[i]]);
            items[i] = {color.red, color.green, color.blue, 0};
        }
    }
    TraceLogF(TraceColors, "CONS: QueryColors: return=<%d>\n", result);
    return result;
}

// Writes the flagged components of each item into its cell. The items are changed in place:
// colours are resolved by the device, and components without a flag are filled in from the cell.
int StoreColors(ColormapRecord* colormap, int count, ColorItem* items)
{
    if (count > 0)
        TraceLogF(TraceColors, "CONS: StoreColors: entry --->, color: <%u><%u><%u> \n", unsigned{items[0].red},
                  unsigned{items[0].green}, unsigned{items[0].blue});
    else
        TraceLogF(TraceColors, "CONS: StoreColors: entry --->, color: <%u><%u><%u> \n", 0u, 0u, 0u);
    // A colormap whose class is not dynamic can be written only while it is being created.
    const bool beingCreated = (colormap->flags & ColormapBeingCreated) != 0;
    if (!IsDynamicClass(colormap->visualClass) && !beingCreated)
        return BadAccess;
    if (count <= 0) {
        TraceLogF(TraceColors, "CONS: StoreColors: exit <<<: return=<%d>\n", 0);
        return 0;
    }
    // Each item adds at most one entry, so count entries are enough. The deleter frees the block
    // on every return path.
    std::unique_ptr<ColorItem[], XFree> accepted{
        static_cast<ColorItem*>(xalloc(std::int64_t{count} * std::int64_t{sizeof(ColorItem)}))};
    if (!accepted)
        return BadAlloc;
    int acceptedCount = 0;
    int result = 0;
    VisualRecord* visual = colormap->visual;
    if (colormap->visualClass >= TrueColor) {
        const std::uint32_t valid = visual->redMask | visual->greenMask | visual->blueMask;
        ChannelView views[3] = {ViewChannel(colormap, RedChannel), ViewChannel(colormap, GreenChannel),
                                ViewChannel(colormap, BlueChannel)};
        std::uint16_t RgbValue::*const fields[3] = {&RgbValue::red, &RgbValue::green, &RgbValue::blue};
        const std::uint8_t channelFlags[3] = {DoRed, DoGreen, DoBlue};
        for (int i = 0; i < count; ++i) {
            ColorItem& item = items[i];
            DeviceResolveRGB(colormap->screen, &item.red, &item.green, &item.blue, visual);
            if ((item.pixel & ~valid) != 0) {
                result = BadValue;
                pendingErrorValue = item.pixel;
                continue;
            }
            std::uint16_t* itemValues[3] = {&item.red, &item.green, &item.blue};
            bool failed = false;
            std::uint8_t written = 0;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t index = (item.pixel & views[c].mask) >> views[c].offset;
                // A channel that cannot be written does not stop the others: if only the green
                // cell is not writable, red and blue are still stored.
                if (index >= views[c].cellCount || views[c].cells[index].refCount != CellWritable) {
                    failed = true;
                    continue;
                }
                std::uint16_t& cellValue = views[c].cells[index].color.own.*fields[c];
                if ((item.flags & channelFlags[c]) != 0) {
                    cellValue = *itemValues[c];
                    written |= channelFlags[c];
                } else {
                    *itemValues[c] = cellValue;
                }
            }
            if (!failed) {
                accepted[acceptedCount++] = item;
                continue;
            }
            result = BadAccess;
            pendingErrorValue = item.pixel;
            // The channels that were written changed their cells: the device must show them.
            if (written != 0) {
                // The entry's flags are cut down to the channels really written, so the device is
                // not told to change the one that failed.
                accepted[acceptedCount] = item;
                accepted[acceptedCount++].flags = written;
            }
        }
    } else {
        const ChannelView view = ViewChannel(colormap, PseudoChannel);
        for (int i = 0; i < count; ++i) {
            ColorItem& item = items[i];
            if (item.pixel >= view.cellCount) {
                result = BadValue;
                pendingErrorValue = item.pixel;
                continue;
            }
            ColormapCell& cell = view.cells[item.pixel];
            if (cell.refCount != CellWritable) {
                result = BadAccess;
                continue;
            }
            DeviceResolveRGB(colormap->screen, &item.red, &item.green, &item.blue, visual);
            StoreChannel(cell, &RgbValue::red, &SharedRgb::red, &item.red, (item.flags & DoRed) != 0);
            StoreChannel(cell, &RgbValue::green, &SharedRgb::green, &item.green, (item.flags & DoGreen) != 0);
            StoreChannel(cell, &RgbValue::blue, &SharedRgb::blue, &item.blue, (item.flags & DoBlue) != 0);
            accepted[acceptedCount++] = item;
            // Runs after all three components are stored, so the other cells are sent with their
            // finished colours.
            if (cell.isShared != 0)
                SendCellsSharingValues(colormap, item.pixel, cell, item.flags);
        }
        // A later item may have written a value an earlier one shows, through a shared value
        // or the same pixel: the batch carries what the cells hold now, as the cells sent
        // one by one did.
        for (int i = 0; i < acceptedCount; ++i) {
            // If two items write red 100 and then red 200 to pixel 7, both entries go out with
            // 200.
            const RgbValue now = CellColor(view.cells[accepted[i].pixel]);
            accepted[i].red = now.red;
            accepted[i].green = now.green;
            accepted[i].blue = now.blue;
        }
    }
    // The device also gets the accepted items when result holds an error for others; it is not
    // called if none was accepted.
    if (acceptedCount > 0)
        DeviceStoreColorCells(colormap, acceptedCount, accepted.get());
    TraceLogF(TraceColors, "CONS: StoreColors: exit <<<: return=<%d>\n", result);
    return result;
}
