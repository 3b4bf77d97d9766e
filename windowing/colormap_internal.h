#pragma once

// Helpers the colormap files share: one channel's cells, lists and counts seen together,
// the growth of a client's list, and the sub-mask walk.

#include <cstdint>

#include "server/os/memory.h"
#include "server/screen.h"
#include "windowing/colormap.h"

struct XFree {
    void operator()(void* block) const noexcept { xfree(block); }
};

// Drops one cell's reference to a shared value, freeing it with the last.
void DropSharedValue(SharedColorValue* value);

inline RgbValue CellColor(const ColormapCell& cell)
{
    if (cell.isShared != 0)
        return {cell.color.shared.red->value, cell.color.shared.green->value, cell.color.shared.blue->value};
    return cell.color.own;
}

// The cell lets its shared values go to another cell that took them over, keeping their
// colour as its own.
inline void DetachSharedValues(ColormapCell& cell)
{
    const RgbValue last = CellColor(cell);
    cell.isShared = 0;
    cell.color.own = last;
}

struct ChannelView {
    ColormapCell* cells;
    std::uint32_t** lists;
    std::int32_t* counts;
    std::uint32_t* freeCount;
    std::uint32_t cellCount;
    std::uint32_t mask;  // in the pixel; all ones for the pseudo channel
    std::uint32_t offset;
    int depth;  // bits a pixel of the channel spans
};

ChannelView ViewChannel(ColormapRecord* colormap, int channel);

// Makes room for more entries at the end of the client's list; the count is left to the
// caller, which raises it once everything it needs has been obtained.
[[nodiscard]] bool GrowClientList(ChannelView& view, int clientIndex, std::int64_t more);

// Sub-masks of a mask in increasing order: 0 first, the mask itself last.
inline std::uint64_t NextSubMask(std::uint64_t current, std::uint64_t mask)
{
    const std::uint64_t lowest = mask & (~mask + 1);
    std::uint64_t next = current + lowest;
    while ((next & ~mask) != 0 && next <= mask)
        next += next & ~mask;
    return next;
}

// The i-th lowest set bit of a mask, 0 when it has fewer.
std::uint32_t NthLowestBit(std::uint32_t mask, int i);

// Makes sure the client has its one ClientCellsRecord in the colormap, registering it as a
// resource. When the resource layer refuses the record it has run the record's delete
// function, which released every cell of the client in the colormap.
enum class CellsRecordResult { Ready, NoMemory, Refused };
[[nodiscard]] CellsRecordResult EnsureClientCellsRecord(ColormapRecord* colormap, int clientIndex);
// Whether the client needs a record for what it is about to allocate.
bool NeedsClientCellsRecord(const ColormapRecord* colormap, int clientIndex);
