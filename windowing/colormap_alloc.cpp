/*
 * Allocates read-only colours, turning a requested RGB value into a pixel and handing back the
 * colour that was granted. AllocColor has the device resolve the request, then branches on the
 * visual class: dynamic classes go through FindColor, which shares a matching cell or takes a free
 * one, while static classes settle for the nearest existing cell. TrueColor and DirectColor do
 * this per channel and join three indices into one pixel. References are kept both in the cells
 * and in per-client lists reached through ChannelView, and the client's cells record is ensured
 * last, once its lists are filled.
 */
#include <cstdint>

#include "server/client.h"
#include "server/os/log.h"
#include "server/protocol/errors.h"
#include "server/screen.h"
#include "shell/config.h"
#include "windowing/colormap.h"
#include "windowing/colormap_internal.h"

namespace {

// Cells that may take a new colour. With the system colours given to the server, only the
// black and white ends and the middle: the rest are the static colours of the Windows
// system palette.
bool IsUsableFreeCell(std::uint32_t index, std::uint32_t count)
{
    if (ServerConfig.PreserveSystemColors != 0)
        return true;
    if (index == 0)
        return true;
    // With ChangeWhitePixel set, white counts as index 1 instead of the last cell. In a map of 256
    // cells index 1 is then usable and 255 is not; without it the two swap.
    if (ServerConfig.ChangeWhitePixel != 0) {
        if (index == 1)
            return true;
    } else if (index + 1 == count) {
        return true;
    }
    // For 256 cells this admits 10 to 245. The bound is written as a sum because count - 11 would
    // wrap around in a map of fewer than 11 cells; below 21 cells no index passes here.
    return index >= 10 && index + 11 <= count;
}

// The distance a cell index is moved to reach its place in a pixel. Cells of the pseudo channel
// are addressed by the whole pixel, hence the shift of 0.
std::uint32_t ChannelShift(const ColormapRecord* colormap, int channel)
{
    switch (channel) {
    case RedChannel:
        return colormap->visual->redOffset;
    case GreenChannel:
        return colormap->visual->greenOffset;
    case BlueChannel:
        return colormap->visual->blueOffset;
    default:
        return 0;
    }
}

// Squares a 16-bit channel difference and splits it at bit 24 to suit AddWide48. The largest
// magnitude, 65535, gives 0xFFFE0001, which still fits 32 bits and becomes high 0xFF, low
// 0xFE0001.
WideDistance SquareAsWide(int difference)
{
    const auto magnitude = static_cast<std::uint32_t>(difference < 0 ? -difference : difference);
    const std::uint32_t square = magnitude * magnitude;
    return {static_cast<std::uint16_t>(square >> 24), square & 0xFFFFFF};
}

// Appends the index to a static colormap's client list: the cells themselves never change.
[[nodiscard]] bool RecordStaticReference(ChannelView& view, int clientIndex, std::uint32_t index)
{
    if (!GrowClientList(view, clientIndex, 1))
        return false;
    // The entry lands just past the end of the list and the count stays as it is. The caller
    // raises the count once nothing can fail any more, so an abandoned entry is simply overwritten
    // later.
    view.lists[clientIndex][view.counts[clientIndex]] = index;
    return true;
}

}  // namespace

// The comparators read the cell's own values without testing isShared. FindColor calls them only
// for cells with a positive count, and it clears isShared when it takes a cell for read-only use.
bool SameRGB(const ColormapCell* cell, const RgbValue* color)
{
    return cell->color.own.red == color->red && cell->color.own.green == color->green &&
           cell->color.own.blue == color->blue;
}

bool SameRed(const ColormapCell* cell, const RgbValue* color)
{
    return cell->color.own.red == color->red;
}

bool SameGreen(const ColormapCell* cell, const RgbValue* color)
{
    return cell->color.own.green == color->green;
}

bool SameBlue(const ColormapCell* cell, const RgbValue* color)
{
    return cell->color.own.blue == color->blue;
}

// Both operands arrive by value, so sum may point to one of them, as NearestCellIndex does when
// accumulating. Two 24-bit low parts add up to at most 0x1FFFFFE, so a single subtraction and a
// carry of 1 are enough.
void AddWide48(WideDistance a, WideDistance b, WideDistance* sum)
{
    std::uint32_t low = a.low + b.low;
    std::uint16_t carry = 0;
    if (low >= 0x1000000) {
        low -= 0x1000000;
        carry = 1;
    }
    sum->low = low;
    sum->high = static_cast<std::uint16_t>(a.high + b.high + carry);
}

// Least squared distance over the channels concerned: one for a red, green or blue map, all three
// for the pseudo channel. Reference counts play no part, and an empty map yields 0.
std::uint32_t NearestCellIndex(const ColormapCell* cells, std::uint32_t count, const RgbValue* color, int channel)
{
    WideDistance best{0xFFFF, 0xFFFFFF};
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const RgbValue& cell = cells[i].color.own;
        WideDistance sum{0, 0};
        if (channel == RedChannel || channel == PseudoChannel)
            AddWide48(sum, SquareAsWide(int{cell.red} - int{color->red}), &sum);
        if (channel == GreenChannel || channel == PseudoChannel)
            AddWide48(sum, SquareAsWide(int{cell.green} - int{color->green}), &sum);
        if (channel == BlueChannel || channel == PseudoChannel)
            AddWide48(sum, SquareAsWide(int{cell.blue} - int{color->blue}), &sum);
        // The comparison is strict, so among equally near cells the lowest index wins.
        if (sum.high < best.high || (sum.high == best.high && sum.low < best.low)) {
            best = sum;
            result = i;
        }
    }
    return result;
}

// On entry *pixel is an unshifted index at which the search starts; on success it becomes the
// pixel with the channel's shift applied. A client index below 0 asks for a temporary cell, which
// neither raises the count of a shared cell nor enters a list.
int FindColor(ColormapRecord* colormap, ColormapCell* cells, std::uint32_t count, RgbValue* color,
              std::uint32_t* pixel, int channel, int clientIndex, ColorComparator comparator)
{
    TraceLogF(TraceColors, "CONS: FindColor: entry ---> \n");
    const bool beingCreated = (colormap->flags & ColormapBeingCreated) != 0;
    // A hint outside the map falls back to 0, and the modulo below wraps the walk so that it can
    // still reach the cells before the start.
    const std::uint32_t start = *pixel < count ? *pixel : 0;
    std::int64_t chosen = -1;
    std::int64_t found = -1;
    for (std::uint32_t step = 0; step < count; ++step) {
        const std::uint32_t i = (start + step) % count;
        const ColormapCell& cell = cells[i];
        if (cell.refCount > 0 && comparator(&cell, color)) {
            found = i;
            break;
        }
        // Only the first usable free cell is remembered, and the walk goes on because a match
        // further along is preferred to using up a new cell. While the colormap is being created
        // the free cell is taken at once, so successive fills use separate cells unless a match
        // comes first.
        if (cell.refCount == CellFree && chosen < 0 && IsUsableFreeCell(i, count)) {
            chosen = i;
            if (beingCreated)
                break;
        }
    }
    ChannelView view = ViewChannel(colormap, channel);
    std::uint32_t index = 0;
    bool tookFreeCell = false;
    if (found >= 0) {
        index = static_cast<std::uint32_t>(found);
        if (clientIndex >= 0)
            ++cells[index].refCount;
        *pixel = index << ChannelShift(colormap, channel);
    } else if (chosen >= 0) {
        index = static_cast<std::uint32_t>(chosen);
        ColormapCell& cell = cells[index];
        cell.isShared = 0;
        // A temporary cell is taken from the free pool like any other, so that the free
        // count always tells the cells of count 0.
        cell.refCount = clientIndex >= 0 ? 1 : CellTemporary;
        --*view.freeCount;
        tookFreeCell = true;
        ColorItem item{};
        switch (channel) {
        case RedChannel:
            cell.color.own.red = color->red;
            // A single channel is being set, but the item carries a full colour: the other two
            // components are borrowed from cell 0 of their maps, and the DoRed flag limits the
            // store to red. Green and blue below do likewise.
            item = {0,     color->red, colormap->greenCells[0].color.own.green, colormap->blueCells[0].color.own.blue,
                    DoRed, 0};
            break;
        case GreenChannel:
            cell.color.own.green = color->green;
            item = {
                0, colormap->redCells[0].color.own.red, color->green, colormap->blueCells[0].color.own.blue, DoGreen,
                0};
            break;
        case BlueChannel:
            cell.color.own.blue = color->blue;
            item = {
                0, colormap->redCells[0].color.own.red, colormap->greenCells[0].color.own.green, color->blue, DoBlue,
                0};
            break;
        default:
            cell.color.own = *color;
            item = {0, color->red, color->green, color->blue, DoAllChannels, 0};
            break;
        }
        item.pixel = index << ChannelShift(colormap, channel);
        DeviceStoreColorCells(colormap, 1, &item);
        *pixel = item.pixel;
    } else {
        TraceLogF(TraceColors, "CONS: FindColor: failed to find color\n");
        return BadAlloc;
    }

    if (!beingCreated && clientIndex >= 0) {
        // If the list can't grow, the reference just added is taken back. A shared cell had a
        // count of at least 1 before, so only a cell taken from the free pool can drop to 0 and
        // return to the free count.
        if (!GrowClientList(view, clientIndex, 1)) {
            --cells[index].refCount;
            if (cells[index].refCount == 0 && tookFreeCell)
                ++*view.freeCount;
            TraceLogF(TraceColors, "CONS: FindColor: exit <<<: FAILED\n");
            return BadAlloc;
        }
        view.lists[clientIndex][view.counts[clientIndex]++] = index;
    }
    TraceLogF(TraceColors, "CONS: FindColor: exit <<<: success\n");
    return 0;
}

int AllocColor(ColormapRecord* colormap, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue,
               std::uint32_t* pixel, int clientIndex)
{
    TraceLogF(TraceColors, "CONS: AllocColor: entry ---> \n");
    VisualRecord* visual = colormap->visual;
    DeviceResolveRGB(colormap->screen, red, green, blue, visual);
    // Copied after the device has resolved the values, so that searching and matching work on what
    // it can show, not on the raw request.
    RgbValue color{*red, *green, *blue};
    const bool beingCreated = (colormap->flags & ColormapBeingCreated) != 0;
    int visualClass = colormap->visualClass;
    // Setting the low bit turns StaticGray into GrayScale, StaticColor into PseudoColor and
    // TrueColor into DirectColor. That lets the initial fill of a static map take free cells
    // through FindColor, where a nearest-cell search would only choose among existing ones.
    if (beingCreated)
        visualClass |= 1;
    // Lists of temporary cells and of the device's own fills are never kept.
    const bool keepsLists = clientIndex >= 0 && !beingCreated;

    switch (visualClass) {
    case GrayScale:
    case PseudoColor: {
        const std::uint32_t count = ChannelCellCount(colormap, PseudoChannel);
        if (FindColor(colormap, colormap->redCells, count, &color, pixel, PseudoChannel, clientIndex, SameRGB) != 0) {
            TraceLogF(TraceColors, "CONS: AllocColor: exit <<<: FAILED \n");
            return BadAlloc;
        }
        break;
    }
    case StaticGray:
    case StaticColor: {
        ChannelView view = ViewChannel(colormap, PseudoChannel);
        const std::uint32_t index = NearestCellIndex(view.cells, view.cellCount, &color, PseudoChannel);
        *pixel = index;
        // The caller gets the colour of the chosen cell back, which may differ from the one
        // requested.
        color = view.cells[index].color.own;
        if (keepsLists) {
            if (!RecordStaticReference(view, clientIndex, index))
                return BadAlloc;
            ++view.counts[clientIndex];
        }
        break;
    }
    case TrueColor: {
        ChannelView views[3] = {ViewChannel(colormap, RedChannel), ViewChannel(colormap, GreenChannel),
                                ViewChannel(colormap, BlueChannel)};
        std::uint32_t indices[3];
        for (int c = RedChannel; c <= BlueChannel; ++c)
            indices[c] = NearestCellIndex(views[c].cells, views[c].cellCount, &color, c);
        *pixel = (indices[0] << visual->redOffset) | (indices[1] << visual->greenOffset) |
                 (indices[2] << visual->blueOffset);
        color = {views[0].cells[indices[0]].color.own.red, views[1].cells[indices[1]].color.own.green,
                 views[2].cells[indices[2]].color.own.blue};
        if (keepsLists) {
            // All three lists must have room before any count is raised. If blue fails, the red
            // and green entries lie beyond their counts and do not exist as far as the lists are
            // concerned.
            for (int c = RedChannel; c <= BlueChannel; ++c) {
                if (!RecordStaticReference(views[c], clientIndex, indices[c]))
                    return BadAlloc;
            }
            for (int c = RedChannel; c <= BlueChannel; ++c)
                ++views[c].counts[clientIndex];
        }
        break;
    }
    case DirectColor: {
        // Scales a 16-bit component to the channel's width by keeping its top bits: 0x8000 in 8
        // bits becomes 0x80. Widths of 0 or above 16 give 0, which also avoids an invalid shift.
        const auto top = [](std::uint16_t value, std::uint32_t bits) -> std::uint32_t {
            return bits == 0 || bits > 16 ? 0 : value >> (16 - bits);
        };
        // The search in each channel begins at the index proportional to the wanted intensity, so
        // in a map filled as a ramp the match tends to lie close to the start.
        const std::uint32_t start = (top(color.blue, visual->blueBits) << visual->blueOffset) |
                                    (top(color.green, visual->greenBits) << visual->greenOffset) |
                                    (top(color.red, visual->redBits) << visual->redOffset);
        std::uint32_t redPixel = (start & visual->redMask) >> visual->redOffset;
        if (FindColor(colormap, colormap->redCells, ChannelCellCount(colormap, RedChannel), &color, &redPixel,
                      RedChannel, clientIndex, SameRed) != 0)
            return BadAlloc;
        std::uint32_t greenPixel = (start & visual->greenMask) >> visual->greenOffset;
        if (FindColor(colormap, colormap->greenCells, ChannelCellCount(colormap, GreenChannel), &color, &greenPixel,
                      GreenChannel, clientIndex, SameGreen) != 0) {
            // The red reference is already counted and listed, so it has to be given back when
            // green fails. redPixel now holds the shifted pixel that FindColor wrote, no longer
            // the starting index. A failure in blue undoes green and red in the same way.
            FreeChannelCells(colormap, clientIndex, RedChannel, 1, &redPixel, 0);
            return BadAlloc;
        }
        std::uint32_t bluePixel = (start & visual->blueMask) >> visual->blueOffset;
        if (FindColor(colormap, colormap->blueCells, ChannelCellCount(colormap, BlueChannel), &color, &bluePixel,
                      BlueChannel, clientIndex, SameBlue) != 0) {
            FreeChannelCells(colormap, clientIndex, GreenChannel, 1, &greenPixel, 0);
            FreeChannelCells(colormap, clientIndex, RedChannel, 1, &redPixel, 0);
            return BadAlloc;
        }
        *pixel = redPixel | greenPixel | bluePixel;
        break;
    }
    default:
        return BadAlloc;
    }
    *red = color.red;
    *green = color.green;
    *blue = color.blue;

    if (keepsLists) {
        // Runs after the cells are listed, so on NoMemory the whole pixel can be released through
        // dixFreeColors. Other results short of Ready return BadAlloc without a release here.
        const CellsRecordResult record = EnsureClientCellsRecord(colormap, clientIndex);
        if (record == CellsRecordResult::NoMemory)
            dixFreeColors(colormap, clientIndex, 1, pixel, 0);
        if (record != CellsRecordResult::Ready)
            return BadAlloc;
    }
    TraceLogF(TraceColors, "CONS: AllocColor: exit <<<: Success \n");
    return 0;
}
