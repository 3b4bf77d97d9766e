/*
 * Creates, copies and frees X colormaps and sends their colors to the device layer. A colormap is
 * one memory block holding the record, then each channel's cells, per-client list pointers and
 * per-client counts; the lists themselves are separate allocations. Code reaches a channel through
 * a view whose pointers lead back into the colormap, so the single-channel and the red/green/blue
 * classes share the same routines. Creation fills the block, registers it as a resource and then
 * tells the device; from registration on, the resource system frees it. Clients other than the
 * creator are tracked by a small record resource, whose deletion gives their cells back.
 */
#include "windowing/colormap.h"

#include <algorithm>
#include <cstring>

#include "server/client.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/colormap_internal.h"

namespace {

// Relies on the X numbering of visual classes: TrueColor and DirectColor are the two highest and
// split a pixel into three channels, while the classes below index one table.
int ChannelsOf(int visualClass)
{
    return visualClass >= TrueColor ? 3 : 1;
}

// Bytes one channel takes behind the record. The parts must stay the same as those CreateColormap
// carves out of the block. The arithmetic is 64-bit, so a large cell count does not wrap.
std::int64_t ChannelBlockSize(std::uint32_t cellCount)
{
    return std::int64_t{cellCount} * std::int64_t{sizeof(ColormapCell)} +
           ColormapClientSlots * std::int64_t{sizeof(std::uint32_t*)} +
           ColormapClientSlots * std::int64_t{sizeof(std::int32_t)};
}

// Number of values a channel's bits can take: mask 0xFF0000 with offset 16 gives 0xFF + 1 = 256. A
// shift by 32 or more is undefined for a 32-bit value, so such an offset counts as a single cell.
std::uint32_t ChannelSpan(std::uint32_t mask, std::uint32_t offset)
{
    if (offset >= 32)
        return 1;
    return (mask >> offset) + 1;
}

// Frees the lists but not the table of pointers, which lies inside the colormap's block. The slots
// are nulled so that no freed list stays reachable.
void FreeListsOf(std::uint32_t** lists)
{
    for (int i = 0; i < ColormapClientSlots; ++i) {
        xfree(lists[i]);
        lists[i] = nullptr;
    }
}

// Gives the client the first `count` cells of the channel, all writable.
[[nodiscard]] bool AllocateWholeChannel(ChannelView& view, int clientIndex)
{
    // The free count equals the full cell count only on a fresh colormap, which is why the indices
    // can simply run from 0. With 256 free cells the list becomes 0 to 255 and the free count 0.
    // An empty channel succeeds without a list.
    const std::uint32_t count = *view.freeCount;
    if (count == 0)
        return true;
    auto* list = static_cast<std::uint32_t*>(xalloc(std::int64_t{count} * 4));
    if (list == nullptr)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        view.cells[i].refCount = CellWritable;
        list[i] = i;
    }
    view.lists[clientIndex] = list;
    view.counts[clientIndex] = static_cast<std::int32_t>(count);
    *view.freeCount = 0;
    return true;
}

}  // namespace

// The creator is not stored; it is read from the client bits of the colormap's id.
int ColormapCreator(const ColormapRecord* colormap)
{
    return ClientIndexOfId(colormap->id);
}

// Reads nothing of the colormap but its visual, so CreateColormap can call it on a probe before
// the real record exists. A channel other than red, green or blue means the single table, where a
// negative entry count becomes 0.
std::uint32_t ChannelCellCount(const ColormapRecord* colormap, int channel)
{
    const VisualRecord* visual = colormap->visual;
    switch (channel) {
    case RedChannel:
        return ChannelSpan(visual->redMask, visual->redOffset);
    case GreenChannel:
        return ChannelSpan(visual->greenMask, visual->greenOffset);
    case BlueChannel:
        return ChannelSpan(visual->blueMask, visual->blueOffset);
    default:
        return visual->colormapEntries > 0 ? static_cast<std::uint32_t>(visual->colormapEntries) : 0;
    }
}

// The view copies no cells: writes through it, the free count included, change the colormap, and
// it must not outlive it.
ChannelView ViewChannel(ColormapRecord* colormap, int channel)
{
    const VisualRecord* visual = colormap->visual;
    ChannelView view{};
    view.cellCount = ChannelCellCount(colormap, channel);
    switch (channel) {
    case GreenChannel:
        view = {colormap->greenCells,  colormap->greenLists,
                colormap->greenCounts, &colormap->freeGreen,
                view.cellCount,        visual->greenMask,
                visual->greenOffset,   static_cast<int>(visual->greenBits)};
        break;
    case BlueChannel:
        view = {colormap->blueCells, colormap->blueLists, colormap->blueCounts, &colormap->freeBlue,
                view.cellCount,      visual->blueMask,    visual->blueOffset,   static_cast<int>(visual->blueBits)};
        break;
    case RedChannel:
        view = {colormap->redCells, colormap->redLists, colormap->redCounts, &colormap->freeRed,
                view.cellCount,     visual->redMask,    visual->redOffset,   static_cast<int>(visual->redBits)};
        break;
    default:
        // The single table lives in the red fields. A full mask and offset 0 make the pixel value
        // the cell index itself.
        view = {colormap->redCells,
                colormap->redLists,
                colormap->redCounts,
                &colormap->freeRed,
                view.cellCount,
                0xFFFFFFFF,
                0,
                visual->planes};
        break;
    }
    return view;
}

// Makes room for `more` further entries, not bytes: a count of 10 and 6 more ask for 64 bytes. The
// count is left alone, so the caller must raise it after filling the entries. On failure the
// view's list pointer is unchanged.
bool GrowClientList(ChannelView& view, int clientIndex, std::int64_t more)
{
    const std::int64_t wanted = (std::int64_t{view.counts[clientIndex]} + more) * 4;
    auto* grown = static_cast<std::uint32_t*>(xreallocate(view.lists[clientIndex], wanted));
    if (grown == nullptr)
        return false;
    view.lists[clientIndex] = grown;
    return true;
}

// Gives up one reference and frees the value with the last one. Null is accepted.
void DropSharedValue(SharedColorValue* value)
{
    if (value != nullptr && --value->refCount <= 0)
        xfree(value);
}

// Clears the lowest set bit until the one numbered i, from 0, is reached. For mask 10110 in binary
// and i = 1, bit 10 is removed and 100 is returned. Answers 0 when the mask has too few bits.
std::uint32_t NthLowestBit(std::uint32_t mask, int i)
{
    for (int seen = 0; mask != 0; ++seen) {
        // Adding one to the complement gives the two's complement negation, so the AND keeps just
        // the lowest set bit.
        const std::uint32_t lowest = mask & (~mask + 1);
        if (seen == i)
            return lowest;
        mask &= ~lowest;
    }
    return 0;
}

// The creator needs no record, and neither does anyone while the colormap is being created. The
// range test has to come before the slot is read.
bool NeedsClientCellsRecord(const ColormapRecord* colormap, int clientIndex)
{
    return clientIndex >= 0 && clientIndex < ColormapClientSlots && clientIndex != ColormapCreator(colormap) &&
           (colormap->flags & ColormapBeingCreated) == 0 && colormap->clientCells[clientIndex] == nullptr;
}

// Ready also covers the case where no record is needed. NoMemory leaves the colormap unchanged,
// whereas Refused means the delete function has already run on the new record.
CellsRecordResult EnsureClientCellsRecord(ColormapRecord* colormap, int clientIndex)
{
    if (!NeedsClientCellsRecord(colormap, clientIndex))
        return CellsRecordResult::Ready;
    auto* record = static_cast<ClientCellsRecord*>(xalloc(sizeof(ClientCellsRecord)));
    if (record == nullptr)
        return CellsRecordResult::NoMemory;
    record->colormapId = colormap->id;
    record->clientIndex = clientIndex;
    // Known before it is added: a failing AddResource runs the delete function, which must
    // recognise the record as this colormap's.
    colormap->clientCells[clientIndex] = record;
    // Nothing is freed here on refusal, since the delete function has freed the record; another
    // xfree would free it twice.
    if (!AddResource(FakeClientID(clientIndex), ResourceTypeColormapEntry, record))
        return CellsRecordResult::Refused;
    return CellsRecordResult::Ready;
}

// Returns 0 or an X error code; `out` is written only on success.
int CreateColormap(std::uint32_t id, ScreenRecord* screen, VisualRecord* visual, ColormapRecord** out, int alloc,
                   int clientIndex)
{
    TraceLogF(TraceColors, "CONS: CreateColormap: entry ---> \n");
    const int visualClass = visual->visualClass;
    // Cells of a static class cannot be handed to a client as writable. Client 0, the server
    // itself, may still ask for all of them.
    if (!IsDynamicClass(visualClass) && alloc == AllocAll && clientIndex != 0)
        return BadMatch;

    const int channels = ChannelsOf(visualClass);
    ColormapRecord probe{};
    probe.visual = visual;
    std::uint32_t cellCounts[3] = {};
    std::int64_t size = sizeof(ColormapRecord);
    for (int c = 0; c < channels; ++c) {
        cellCounts[c] = ChannelCellCount(&probe, channels == 1 ? PseudoChannel : c);
        size += ChannelBlockSize(cellCounts[c]);
    }
    // Zeroed memory is what makes the cells start unused and the lists null with counts of 0; the
    // clean-up paths depend on it.
    auto* block = static_cast<std::uint8_t*>(xallocZeroed(size));
    if (block == nullptr)
        return BadAlloc;
    auto* colormap = reinterpret_cast<ColormapRecord*>(block);
    std::uint8_t* cursor = block + sizeof(ColormapRecord);
    ColormapCell** cellFields[3] = {&colormap->redCells, &colormap->greenCells, &colormap->blueCells};
    std::uint32_t*** listFields[3] = {&colormap->redLists, &colormap->greenLists, &colormap->blueLists};
    std::int32_t** countFields[3] = {&colormap->redCounts, &colormap->greenCounts, &colormap->blueCounts};
    // Hands out the block in the order cells, list pointers, counts for each channel. As nothing
    // here is allocated apart, one xfree of the block releases it all.
    for (int c = 0; c < channels; ++c) {
        *cellFields[c] = reinterpret_cast<ColormapCell*>(cursor);
        cursor += std::int64_t{cellCounts[c]} * std::int64_t{sizeof(ColormapCell)};
        *listFields[c] = reinterpret_cast<std::uint32_t**>(cursor);
        cursor += ColormapClientSlots * sizeof(std::uint32_t*);
        *countFields[c] = reinterpret_cast<std::int32_t*>(cursor);
        cursor += ColormapClientSlots * sizeof(std::int32_t);
    }
    // Kept across calls, so each colormap gets a new serial even when its id was used before.
    static std::uint32_t lastSerial = 0;
    colormap->id = id;
    colormap->serial = ++lastSerial;
    colormap->screen = screen;
    colormap->visual = visual;
    colormap->visualClass = static_cast<std::int16_t>(visualClass);
    colormap->flags = id == screen->defaultColormap ? ColormapIsDefault : 0;
    // Must be set before the AllocAll step, which takes its number of cells from these counts.
    colormap->freeRed = cellCounts[0];
    if (channels == 3) {
        colormap->freeGreen = cellCounts[1];
        colormap->freeBlue = cellCounts[2];
    }

    if (alloc == AllocAll) {
        if (IsDynamicClass(visualClass))
            colormap->flags |= ColormapAllAllocated;
        bool allocated = true;
        for (int c = 0; c < channels && allocated; ++c) {
            ChannelView view = ViewChannel(colormap, channels == 1 ? PseudoChannel : c);
            allocated = AllocateWholeChannel(view, clientIndex);
        }
        if (!allocated) {
            // An earlier channel may already have its list when a later one fails. The lists go
            // first because the pointers to them are inside the block.
            for (int c = 0; c < channels; ++c)
                FreeListsOf(*listFields[c]);
            xfree(block);
            return BadAlloc;
        }
    }

    // The colormap is not freed here on failure: a failing AddResource has already run the delete
    // function on it.
    if (!AddResource(id, ResourceTypeColormap, colormap))
        return BadAlloc;
    // Set only around the device's creation hook, so that cells allocated from inside it create no
    // client record.
    colormap->flags |= ColormapBeingCreated;
    if (!DeviceColormapCreated(colormap)) {
        // The colormap is a registered resource by now, so it is taken down through the resource
        // system rather than with xfree.
        DeleteResource(id, ResourceTypeNone);
        return BadAlloc;
    }
    colormap->flags &= ~ColormapBeingCreated;
    if (out != nullptr)
        *out = colormap;
    TraceLogF(TraceColors, "CONS: CreateColormap: exit <<< \n");
    return 0;
}

// The device calls come first, while cells and lists are still intact. The block goes last, as it
// holds everything read before.
int dixFreeColormap(void* value, std::uint32_t id)
{
    auto* colormap = static_cast<ColormapRecord*>(value);
    // An id without client bits belongs to the server; only a client's colormap is uninstalled and
    // has its windows dealt with.
    if ((id & ClientIndexMask) != 0) {
        DeviceUninstallColormap(colormap);
        DeviceColormapWindowsFreed(colormap->screen, id);
    }
    DeviceColormapFreed(colormap);
    FreeListsOf(colormap->redLists);
    if (colormap->visualClass == GrayScale || colormap->visualClass == PseudoColor) {
        // The test reads i before lowering it, so an unsigned index runs from count - 1 down to 0
        // and a count of 0 does nothing.
        for (std::uint32_t i = ChannelCellCount(colormap, PseudoChannel); i-- > 0;) {
            ColormapCell& cell = colormap->redCells[i];
            if (cell.isShared == 0)
                continue;
            DropSharedValue(cell.color.shared.red);
            DropSharedValue(cell.color.shared.green);
            DropSharedValue(cell.color.shared.blue);
        }
    }
    // For the other classes the green and blue tables were never set and are null, so they must
    // not be walked.
    if (colormap->visualClass >= TrueColor) {
        FreeListsOf(colormap->greenLists);
        FreeListsOf(colormap->blueLists);
    }
    xfree(colormap);
    return 0;
}

int FreeClientColorCells(void* value, std::uint32_t)
{
    auto* record = static_cast<ClientCellsRecord*>(value);
    // The colormap may be gone before the record. The look-up by id then finds nothing and only
    // the record is freed.
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(record->colormapId, ResourceTypeColormap));
    // A record of an earlier colormap that had the same id is not this one's: the client's
    // cells in this colormap are its current record's.
    if (colormap != nullptr && record->clientIndex >= 0 && record->clientIndex < ColormapClientSlots &&
        colormap->clientCells[record->clientIndex] == record) {
        colormap->clientCells[record->clientIndex] = nullptr;
        ReleaseClientCells(colormap, record->clientIndex);
    }
    xfree(record);
    return 0;
}

// Moves one client's cells of a channel to the same indices in the destination. Static classes
// have nothing to copy per cell, so only the list changes hands.
void MoveClientCells(int channel, int clientIndex, ColormapRecord* source, ColormapRecord* destination)
{
    const int viewChannel = source->visualClass >= TrueColor ? channel : PseudoChannel;
    ChannelView from = ViewChannel(source, viewChannel);
    ChannelView to = ViewChannel(destination, viewChannel);
    if (IsDynamicClass(source->visualClass)) {
        std::uint32_t moved = 0;
        const std::uint32_t* list = from.lists[clientIndex];
        for (std::int32_t i = 0; i < from.counts[clientIndex]; ++i) {
            const std::uint32_t index = list[i];
            if (index >= from.cellCount || index >= to.cellCount)
                continue;
            ColormapCell& target = to.cells[index];
            ColormapCell& origin = from.cells[index];
            // An index can be listed more than once, one entry for each reference. If 5 is listed
            // twice, the first pass copies the cell with a count of 1 and the second raises it to
            // 2, while `moved` grows by 1 only.
            if (target.refCount > 0) {
                ++target.refCount;
            } else {
                target = origin;
                ++moved;
                if (origin.refCount > 0)
                    target.refCount = 1;
                else
                    DetachSharedValues(origin);  // the shared values now belong to the copy alone
            }
            // Released only after the copy, because the origin is still read above.
            ReleaseCell(source, index, viewChannel);
        }
        *to.freeCount -= moved;
    }
    // The list itself is handed over, so the source slot must be cleared or both colormaps would
    // free it. The destination slot is overwritten unseen and must hold no list yet.
    to.lists[clientIndex] = from.lists[clientIndex];
    to.counts[clientIndex] = from.counts[clientIndex];
    from.lists[clientIndex] = nullptr;
    from.counts[clientIndex] = 0;
}

// Makes a new colormap with the client's cells and takes them out of the source, which itself
// stays alive. If creation fails, the source is untouched.
int dixCopyColormapAndFree(std::uint32_t newId, ColormapRecord* source, int clientIndex)
{
    // A creator that owns every cell gets a full copy; otherwise only the cells on the client's
    // lists move.
    const bool whole = (source->flags & ColormapAllAllocated) != 0 && ColormapCreator(source) == clientIndex;
    ColormapRecord* copy = nullptr;
    const int result =
        CreateColormap(newId, source->screen, source->visual, &copy, whole ? AllocAll : AllocNone, clientIndex);
    if (result != 0)
        return result;
    if (whole) {
        const int channels = ChannelsOf(source->visualClass);
        for (int c = 0; c < channels; ++c) {
            ChannelView from = ViewChannel(source, channels == 1 ? PseudoChannel : c);
            ChannelView to = ViewChannel(copy, channels == 1 ? PseudoChannel : c);
            // Both colormaps have the same visual, hence equal cell counts. The copy already has
            // its own full lists from AllocAll, so only cell contents are needed.
            std::memcpy(to.cells, from.cells, std::size_t{from.cellCount} * sizeof(ColormapCell));
            // The shared values pass to the copy with the cells.
            for (std::uint32_t i = 0; i < from.cellCount; ++i)
                DetachSharedValues(from.cells[i]);
        }
        source->flags &= ~ColormapAllAllocated;
        // The shared values were detached above, so releasing the source's cells cannot drop
        // values the copy now uses.
        ReleaseClientCells(source, clientIndex);
        PushAllColors(copy);
        return 0;
    }
    MoveClientCells(RedChannel, clientIndex, source, copy);
    if (source->visualClass >= TrueColor) {
        MoveClientCells(GreenChannel, clientIndex, source, copy);
        MoveClientCells(BlueChannel, clientIndex, source, copy);
    }
    // For static classes no cell contents were moved, so there is nothing to send.
    if (IsDynamicClass(copy->visualClass))
        PushAllColors(copy);
    return 0;
}

// Sends the cells in use to the device in one batch. Without memory for the batch it returns
// silently and nothing is sent.
void PushAllColors(ColormapRecord* colormap)
{
    const VisualRecord* visual = colormap->visual;
    std::uint32_t itemCount = 0;
    if (colormap->visualClass >= TrueColor) {
        // The widest channel sets the number of items. With 5, 6 and 5 bits the counts are 32, 64
        // and 32, so there are 64; item 40 then exists for green alone.
        for (int c = RedChannel; c <= BlueChannel; ++c)
            itemCount = std::max(itemCount, ChannelCellCount(colormap, c));
    } else {
        itemCount = ChannelCellCount(colormap, PseudoChannel);
    }
    if (itemCount == 0)
        return;
    auto* items = static_cast<ColorItem*>(xalloc(std::int64_t{itemCount} * std::int64_t{sizeof(ColorItem)}));
    if (items == nullptr)
        return;
    int made = 0;
    if (colormap->visualClass == DirectColor) {
        const ChannelView red = ViewChannel(colormap, RedChannel);
        const ChannelView green = ViewChannel(colormap, GreenChannel);
        const ChannelView blue = ViewChannel(colormap, BlueChannel);
        for (std::uint32_t i = 0; i < itemCount; ++i) {
            const bool redUsed = i < red.cellCount && red.cells[i].refCount != 0;
            const bool greenUsed = i < green.cellCount && green.cells[i].refCount != 0;
            const bool blueUsed = i < blue.cellCount && blue.cells[i].refCount != 0;
            // One used channel is enough for an item, which then also carries the other channels'
            // cells at that index, used or not.
            if (!redUsed && !greenUsed && !blueUsed)
                continue;
            // A channel with fewer cells than i has no cell i: its field stays 0 and its flag
            // clear, so that the index never spills into another channel's bits.
            ColorItem& item = items[made++];
            item = {};
            if (i < red.cellCount) {
                item.pixel |= i << visual->redOffset;
                item.red = red.cells[i].color.own.red;
                item.flags |= DoRed;
            }
            if (i < green.cellCount) {
                item.pixel |= i << visual->greenOffset;
                item.green = green.cells[i].color.own.green;
                item.flags |= DoGreen;
            }
            if (i < blue.cellCount) {
                item.pixel |= i << visual->blueOffset;
                item.blue = blue.cells[i].color.own.blue;
                item.flags |= DoBlue;
            }
        }
    } else {
        const ChannelView view = ViewChannel(colormap, PseudoChannel);
        for (std::uint32_t i = 0; i < view.cellCount; ++i) {
            const ColormapCell& cell = view.cells[i];
            if (cell.refCount == 0)
                continue;
            ColorItem& item = items[made++];
            item = {};
            item.pixel = i;
            // A shared cell holds pointers to three separately counted values, so its colors are
            // read through them instead of from the cell.
            if (cell.isShared != 0) {
                item.red = cell.color.shared.red->value;
                item.green = cell.color.shared.green->value;
                item.blue = cell.color.shared.blue->value;
            } else {
                item.red = cell.color.own.red;
                item.green = cell.color.own.green;
                item.blue = cell.color.own.blue;
            }
            item.flags = DoAllChannels;
        }
    }
    if (made > 0)
        DeviceStoreColorCells(colormap, made, items);
    xfree(items);
}
