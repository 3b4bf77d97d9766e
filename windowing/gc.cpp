/*
 * Builds, changes, copies, validates and frees graphics contexts for the device layer that draws
 * with them. Changes arrive as a bit mask with a packed value list, go through ApplyGCValues one
 * bit at a time, and collect in changeMask while the top bit of the serial number marks the GC as
 * out of date. Before drawing, ValidateGCFor compares serial numbers and hands the collected
 * changes to the device's Validate. A GC holds counted references to its font, stipple and pixmap
 * tile, and owns its dash list unless that is the shared default. Screen CreateGC has to fill the
 * function table before values are applied, because the clip mask goes straight through it.
 */
#include "windowing/gc.h"

#include <cstring>

#include "server/client.h"
#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"

// Recognised by address, not by content: a private list that happens to hold 4, 4 is still freed.
std::uint8_t DefaultDashList[2] = {4, 4};

namespace {

constexpr int NoError = 0;

// Rounds up to the next multiple of the strictest alignment. With an alignment of 8, a size of 20
// gives 27 / 8 * 8 = 24, and 0 stays 0.
std::int64_t AlignedSize(std::int64_t size)
{
    constexpr std::int64_t Alignment = alignof(std::max_align_t);
    return (size + Alignment - 1) / Alignment * Alignment;
}

// Gives back one reference through the pixmap's own screen. Null is accepted, so callers can pass
// an unset stipple or a tile still waiting for its pixel.
void ReleasePixmap(PixmapRecord* pixmap)
{
    if (pixmap != nullptr)
        (void)pixmap->drawable.screen->DestroyPixmap(pixmap);
}

// Puts the GC back on the shared list, freeing a private one first. Callers that install a new
// list do so after this call, since it overwrites both the pointer and the count.
void FreeDashList(GCRecord* gc)
{
    if (gc->dashList != DefaultDashList)
        xfree(gc->dashList);
    gc->dashList = DefaultDashList;
    gc->dashCount = 2;
}

// A tile waiting for the foreground becomes a pixel tile.
void SettleTile(GCRecord* gc, std::uint32_t pixel)
{
    if (!TileIsPixel(gc) && gc->tile.pixmap == nullptr) {
        gc->tile.pixel = pixel;
        SetTileIsPixel(gc, true);
    }
}

}  // namespace

void InitGCDefaults(GCRecord* gc, ScreenRecord* screen, int depth)
{
    gc->screen = screen;
    gc->depth = static_cast<std::uint8_t>(depth);
    gc->function = GXcopy;
    gc->lineWidth = 0;
    gc->dashOffset = 0;
    gc->dashCount = 2;
    gc->dashList = DefaultDashList;
    gc->styleBits = 0;
    SetStyleField(gc, LineStyleShift, LineSolid);
    SetStyleField(gc, CapStyleShift, CapButt);
    SetStyleField(gc, JoinStyleShift, JoinMiter);
    SetStyleField(gc, FillStyleShift, FillSolid);
    SetStyleField(gc, FillRuleShift, EvenOddRule, 1);
    SetStyleField(gc, ArcModeShift, ArcPieSlice, 1);
    SetStyleField(gc, SubwindowModeShift, ClipByChildren, 1);
    SetStyleField(gc, GraphicsExposuresShift, 1, 1);
    SetClipKind(gc, ClipKindNone);
    gc->planeMask = ~std::uint32_t{0};
    gc->foreground = 0;
    gc->background = 1;
    gc->tile.pixel = 0;
    SetTileIsPixel(gc, true);
    gc->stipple = nullptr;
    gc->tileStipXOrigin = gc->tileStipYOrigin = 0;
    gc->font = DefaultFont;
    // This reference is the one dixFreeGC closes.
    if (gc->font != nullptr)
        ++gc->font->referenceCount;
    gc->clipXOrigin = gc->clipYOrigin = 0;
    gc->lastWindowX = gc->lastWindowY = 0;
    gc->clientClip = nullptr;
    // With every bit set, the first Validate treats the whole GC as new.
    gc->changeMask = GCAllValues;
    gc->deviceBrush = nullptr;
    // Null tables let dixFreeGC handle a GC whose CreateGC failed before filling them in.
    gc->functions = nullptr;
    gc->ops = nullptr;
}

namespace {

// Leaves the offending value where the error report picks it up, and returns the code so that
// callers can fail in one statement.
int BadValueWith(std::uint32_t value)
{
    pendingErrorValue = value;
    return BadValue;
}

// A tile, stipple or clip-mask pixmap named by the value: null with the error on failure.
PixmapRecord* PixmapValue(GCRecord* gc, std::uint32_t value, void* pointer, int mode, int depth, int* error)
{
    auto* pixmap = mode == GCValuesAreIds ? static_cast<PixmapRecord*>(LookupResourceByType(value, ResourceTypePixmap))
                                          : static_cast<PixmapRecord*>(pointer);
    // An id that names no pixmap and a null pointer both end here. Pointer mode has no id to
    // report, so the error value is 0.
    if (pixmap == nullptr) {
        pendingErrorValue = mode == GCValuesAreIds ? value : 0;
        *error = BadPixmap;
        return nullptr;
    }
    // The caller chooses the depth: the GC's own for a tile, 1 for a stipple or clip mask. A
    // pixmap of another screen is refused even when the depth fits.
    if (pixmap->drawable.depth != depth || pixmap->drawable.screen != gc->screen) {
        pendingErrorValue = mode == GCValuesAreIds ? value : 0;
        *error = BadMatch;
        return nullptr;
    }
    *error = NoError;
    return pixmap;
}

// One value of the list; answers the error of that bit.
int ApplyOne(GCRecord* gc, std::uint32_t bit, std::uint32_t value, void* pointer, int mode)
{
    int error = NoError;
    switch (bit) {
    case GCFunction:
        if ((value & 0xFF) > 15)
            return BadValueWith(value & 0xFF);
        // The range check looks at the low byte, which is also all that is stored.
        gc->function = static_cast<std::uint8_t>(value);
        return NoError;
    case GCPlaneMask:
        gc->planeMask = value;
        return NoError;
    case GCForeground:
        gc->foreground = value;
        // Has an effect only during creation, while the tile is waiting. Later foreground changes
        // leave the tile as it is.
        SettleTile(gc, value);
        return NoError;
    case GCBackground:
        gc->background = value;
        return NoError;
    case GCLineWidth:
        gc->lineWidth = static_cast<std::uint16_t>(value);
        return NoError;
    case GCLineStyle:
        if (value > 2)
            return BadValueWith(value);
        SetStyleField(gc, LineStyleShift, value);
        return NoError;
    case GCCapStyle:
        if (value > 3)
            return BadValueWith(value);
        SetStyleField(gc, CapStyleShift, value);
        return NoError;
    case GCJoinStyle:
        if (value > 2)
            return BadValueWith(value);
        SetStyleField(gc, JoinStyleShift, value);
        return NoError;
    case GCFillStyle:
        if (value > 3)
            return BadValueWith(value);
        SetStyleField(gc, FillStyleShift, value);
        return NoError;
    case GCFillRule:
        if (value > 1)
            return BadValueWith(value);
        SetStyleField(gc, FillRuleShift, value, 1);
        return NoError;
    case GCTile: {
        PixmapRecord* pixmap = PixmapValue(gc, value, pointer, mode, gc->depth, &error);
        if (pixmap == nullptr)
            return error;
        // The new reference is taken before the old one is released, so setting the tile the GC
        // already has cannot destroy it in between.
        ++pixmap->referenceCount;
        // The union holds a pixmap pointer only while the tile-is-pixel bit is clear; releasing it
        // without this test would treat a pixel value as an address.
        if (!TileIsPixel(gc))
            ReleasePixmap(gc->tile.pixmap);
        SetTileIsPixel(gc, false);
        gc->tile.pixmap = pixmap;
        return NoError;
    }
    case GCStipple: {
        PixmapRecord* pixmap = PixmapValue(gc, value, pointer, mode, 1, &error);
        if (pixmap == nullptr)
            return error;
        // Counted before the old stipple is released, for the case where both are the same pixmap.
        ++pixmap->referenceCount;
        ReleasePixmap(gc->stipple);
        gc->stipple = pixmap;
        return NoError;
    }
    case GCTileStipXOrigin:
        gc->tileStipXOrigin = static_cast<std::int16_t>(value);
        return NoError;
    case GCTileStipYOrigin:
        gc->tileStipYOrigin = static_cast<std::int16_t>(value);
        return NoError;
    case GCFont: {
        auto* font = mode == GCValuesAreIds ? static_cast<FontRecord*>(LookupResourceByType(value, ResourceTypeFont))
                                            : static_cast<FontRecord*>(pointer);
        if (font == nullptr) {
            pendingErrorValue = mode == GCValuesAreIds ? value : 0;
            return BadFont;
        }
        // Counted before the old font is closed, so choosing the current font again keeps it open.
        ++font->referenceCount;
        if (gc->font != nullptr)
            (void)dixCloseFont(gc->font, 0);
        gc->font = font;
        return NoError;
    }
    case GCSubwindowMode:
        if (value > 1)
            return BadValueWith(value);
        SetStyleField(gc, SubwindowModeShift, value, 1);
        return NoError;
    case GCGraphicsExposures:
        if (value > 1)
            return BadValueWith(value);
        SetStyleField(gc, GraphicsExposuresShift, value, 1);
        return NoError;
    case GCClipXOrigin:
        gc->clipXOrigin = static_cast<std::int16_t>(value);
        return NoError;
    case GCClipYOrigin:
        gc->clipYOrigin = static_cast<std::int16_t>(value);
        return NoError;
    case GCClipMask: {
        // No clip mask is a legal value here, id 0 or a null pointer, whereas a missing tile or
        // stipple is an error.
        const bool none = mode == GCValuesAreIds ? value == 0 : pointer == nullptr;
        PixmapRecord* pixmap = nullptr;
        if (!none) {
            pixmap = PixmapValue(gc, value, pointer, mode, 1, &error);
            if (pixmap == nullptr)
                return error;
            ++pixmap->referenceCount;
        }
        // The reference taken above travels with the pixmap to the device layer, which stores the
        // clip; this code does not release it.
        gc->functions->ChangeClip(gc, none ? ClipKindNone : ClipKindPixmap, pixmap, 0);
        return NoError;
    }
    case GCDashOffset:
        gc->dashOffset = static_cast<std::uint16_t>(value);
        return NoError;
    case GCDashList: {
        const std::uint8_t dash = static_cast<std::uint8_t>(value);
        // A dash of 4 equals the default list, so no private block is needed.
        if (dash == 4) {
            FreeDashList(gc);
            return NoError;
        }
        if (dash == 0)
            return BadValueWith(0);
        // Allocated before the old list goes, so a failed allocation leaves the GC's dashes
        // intact. A value of 7 is stored as 7, 7: dash and gap of equal length.
        auto* list = static_cast<std::uint8_t*>(xalloc(2));
        if (list == nullptr)
            return BadAlloc;
        list[0] = list[1] = dash;
        FreeDashList(gc);
        gc->dashList = list;
        gc->dashCount = 2;
        return NoError;
    }
    case GCArcMode:
        if (value > 1)
            return BadValueWith(value);
        SetStyleField(gc, ArcModeShift, value, 1);
        return NoError;
    default:
        return BadAlloc;
    }
}

// A FillTiled GC with a pixel tile needs the tile as a pixmap.
int RequireTilePixmap(GCRecord* gc, int error)
{
    // Falling back to a solid fill when the pixmap cannot be made keeps a tiled GC from being left
    // with a bare pixel. Otherwise the error passed in comes back unchanged.
    if (FillStyleOf(gc) == FillTiled && TileIsPixel(gc) && !MakeSolidTileForGC(gc)) {
        SetStyleField(gc, FillStyleShift, FillSolid);
        return BadAlloc;
    }
    return error;
}

}  // namespace

// Lays out the record, the array of private pointers and the private areas in one block, so a
// single xfree releases them all. The sizes added up first must match the steps of the second
// loop. With 8-byte alignment and private sizes 20 and 4, the areas take 24 and 8 bytes.
GCRecord* AllocGCRecord(ScreenRecord* screen)
{
    const std::int64_t count = screen->gcPrivateCount;
    std::int64_t size = AlignedSize(sizeof(GCRecord)) + AlignedSize(count * std::int64_t{sizeof(void*)});
    for (std::int64_t i = 0; i < count; ++i)
        size += AlignedSize(screen->gcPrivateSizes[i]);
    auto* block = static_cast<std::uint8_t*>(xallocZeroed(size));
    if (block == nullptr)
        return nullptr;
    auto* gc = reinterpret_cast<GCRecord*>(block);
    gc->privates = nullptr;
    if (count > 0) {
        auto** privates = reinterpret_cast<void**>(block + AlignedSize(sizeof(GCRecord)));
        std::uint8_t* area =
            reinterpret_cast<std::uint8_t*>(privates) + AlignedSize(count * std::int64_t{sizeof(void*)});
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint32_t privateSize = screen->gcPrivateSizes[i];
            // A private of size 0 gets null instead of the address of its neighbour's area.
            privates[i] = privateSize != 0 ? area : nullptr;
            area += AlignedSize(privateSize);
        }
        gc->privates = privates;
    }
    return gc;
}

// Makes a GC for the drawable's screen and depth, lets the device layer attach its tables, then
// applies the caller's values. Any failure after allocation goes through dixFreeGC, which returns
// the references taken so far.
GCRecord* dixCreateGC(DrawableHeader* drawable, std::uint32_t mask, const std::uint32_t* values, int* error)
{
    ScreenRecord* screen = drawable->screen;
    GCRecord* gc = AllocGCRecord(screen);
    if (gc == nullptr) {
        *error = BadAlloc;
        return nullptr;
    }
    InitGCDefaults(gc, screen, drawable->depth);
    // Puts the tile in the waiting state so that it takes the requested foreground: foreground 5
    // gives a pixel tile of 5, while no foreground leaves it at 0. CreateGC runs while the tile is
    // still waiting.
    if (mask & GCForeground) {
        SetTileIsPixel(gc, false);
        gc->tile.pixmap = nullptr;
    }
    gc->stipple = screen->defaultStipple;
    if (gc->stipple != nullptr)
        ++gc->stipple->referenceCount;
    // The set top bit differs from any drawable serial number without it, so the first
    // ValidateGCFor revalidates.
    gc->serialNumber = GCSerialChanged;
    *error = screen->CreateGC(gc) ? NoError : BadAlloc;
    if (*error == NoError && mask != 0)
        *error = dixChangeGCValues(gc, mask, values);
    if (*error != NoError) {
        // A failure before the foreground was applied leaves the tile waiting; it becomes pixel 0
        // before the GC is torn down.
        SettleTile(gc, 0);
        (void)dixFreeGC(gc, 0);
        return nullptr;
    }
    return gc;
}

int dixChangeGCValues(GCRecord* gc, std::uint32_t mask, const std::uint32_t* values)
{
    return ApplyGCValues(gc, mask, values, GCValuesAreIds);
}

// Walks the mask from the lowest bit up, taking one list entry per set bit: a mask of GCForeground
// and GCFillStyle reads the foreground from entry 0 and the fill style from entry 1. The first
// error stops the walk, but values already applied stay.
int ApplyGCValues(GCRecord* gc, std::uint32_t mask, const std::uint32_t* values, int mode, void* const* pointers)
{
    gc->serialNumber |= GCSerialChanged;
    int error = NoError;
    int index = 0;
    for (std::uint32_t remaining = mask; remaining != 0 && error == NoError; ++index) {
        // Isolates the lowest set bit: 0x0C gives 0x04, then 0x08 on the next round.
        const std::uint32_t bit = remaining & (~remaining + 1);
        remaining &= ~bit;
        // Bits beyond the last defined value come last in the walk, so the valid ones below have
        // been applied by now. The error reports the whole mask.
        if (bit > GCArcMode) {
            error = BadValueWith(mask);
            break;
        }
        const bool isPointer = mode == GCValuesArePointers &&
                               (bit == GCTile || bit == GCStipple || bit == GCFont || bit == GCClipMask);
        const std::uint32_t value = isPointer || values == nullptr ? 0 : values[index];
        void* pointer = isPointer && pointers != nullptr ? pointers[index] : nullptr;
        error = ApplyOne(gc, bit, value, pointer, mode);
        if (error == NoError)
            gc->changeMask |= bit;
    }
    // Checked once after the list, because the fill style comes before the tile: a list that sets
    // both is judged by its final tile.
    error = RequireTilePixmap(gc, error);
    // The device hears of the full requested mask, even when an error cut the list short.
    if (gc->functions != nullptr && gc->functions->Change != nullptr)
        gc->functions->Change(gc, mask);
    return error;
}

int dixCopyGC(GCRecord* source, GCRecord* destination, std::uint32_t mask)
{
    // Copying onto itself would change nothing, and releasing references the source still needs is
    // avoided.
    if (source == destination)
        return NoError;
    destination->serialNumber |= GCSerialChanged;
    destination->changeMask |= mask;
    int error = NoError;
    const auto copyStyle = [&](int shift, std::uint32_t width) {
        SetStyleField(destination, shift, static_cast<std::uint32_t>(StyleField(source, shift, width)), width);
    };
    // Unlike ApplyGCValues, the walk goes on after an error, so the remaining values are still
    // copied.
    for (std::uint32_t remaining = mask; remaining != 0;) {
        const std::uint32_t bit = remaining & (~remaining + 1);
        remaining &= ~bit;
        switch (bit) {
        case GCFunction:
            destination->function = source->function;
            break;
        case GCPlaneMask:
            destination->planeMask = source->planeMask;
            break;
        case GCForeground:
            destination->foreground = source->foreground;
            break;
        case GCBackground:
            destination->background = source->background;
            break;
        case GCLineWidth:
            destination->lineWidth = source->lineWidth;
            break;
        case GCLineStyle:
            copyStyle(LineStyleShift, 2);
            break;
        case GCCapStyle:
            copyStyle(CapStyleShift, 2);
            break;
        case GCJoinStyle:
            copyStyle(JoinStyleShift, 2);
            break;
        case GCFillStyle:
            copyStyle(FillStyleShift, 2);
            break;
        case GCFillRule:
            copyStyle(FillRuleShift, 1);
            break;
        case GCTile: {
            // Pixel and pixmap tiles are compared separately, since the union member is meaningful
            // only together with its bit.
            const bool samePixel = TileIsPixel(source) && TileIsPixel(destination) &&
                                   source->tile.pixel == destination->tile.pixel;
            const bool samePixmap = !TileIsPixel(source) && !TileIsPixel(destination) &&
                                    source->tile.pixmap == destination->tile.pixmap;
            if (samePixel || samePixmap)
                break;
            if (!TileIsPixel(destination))
                ReleasePixmap(destination->tile.pixmap);
            destination->tile = source->tile;
            SetTileIsPixel(destination, TileIsPixel(source));
            // A copied pixmap tile now has two holders, so it gains a reference; a pixel needs
            // none.
            if (!TileIsPixel(source) && source->tile.pixmap != nullptr)
                ++source->tile.pixmap->referenceCount;
            break;
        }
        case GCStipple:
            if (destination->stipple != source->stipple) {
                ReleasePixmap(destination->stipple);
                destination->stipple = source->stipple;
                if (destination->stipple != nullptr)
                    ++destination->stipple->referenceCount;
            }
            break;
        case GCTileStipXOrigin:
            destination->tileStipXOrigin = source->tileStipXOrigin;
            break;
        case GCTileStipYOrigin:
            destination->tileStipYOrigin = source->tileStipYOrigin;
            break;
        case GCFont:
            if (destination->font != source->font) {
                if (destination->font != nullptr)
                    (void)dixCloseFont(destination->font, 0);
                destination->font = source->font;
                if (destination->font != nullptr)
                    ++destination->font->referenceCount;
            }
            break;
        case GCSubwindowMode:
            copyStyle(SubwindowModeShift, 1);
            break;
        case GCGraphicsExposures:
            copyStyle(GraphicsExposuresShift, 1);
            break;
        case GCClipXOrigin:
            destination->clipXOrigin = source->clipXOrigin;
            break;
        case GCClipYOrigin:
            destination->clipYOrigin = source->clipYOrigin;
            break;
        case GCClipMask:
            // CopyClip takes the destination first, the reverse of the Copy call at the end.
            destination->functions->CopyClip(destination, source);
            break;
        case GCDashOffset:
            destination->dashOffset = source->dashOffset;
            break;
        case GCDashList:
            if (source->dashList == DefaultDashList) {
                FreeDashList(destination);
            } else {
                // The destination gets its own block, as each GC frees its private list.
                // Allocating first keeps the old dashes if memory runs out.
                auto* list = static_cast<std::uint8_t*>(xalloc(source->dashCount));
                if (list == nullptr) {
                    error = BadAlloc;
                    break;
                }
                std::memcpy(list, source->dashList, source->dashCount);
                FreeDashList(destination);
                destination->dashList = list;
                destination->dashCount = source->dashCount;
            }
            break;
        case GCArcMode:
            copyStyle(ArcModeShift, 1);
            break;
        default:
            error = BadValueWith(mask);
            break;
        }
    }
    error = RequireTilePixmap(destination, error);
    if (destination->functions->Copy != nullptr)
        destination->functions->Copy(source, mask, destination);
    return error;
}

// Returns what the GC holds, then frees the record. Null is accepted, and the table checks cover a
// GC that never got its device functions.
int dixFreeGC(void* value, std::uint32_t)
{
    auto* gc = static_cast<GCRecord*>(value);
    if (gc == nullptr)
        return NoError;
    if (gc->font != nullptr)
        (void)dixCloseFont(gc->font, 0);
    if (gc->functions != nullptr && gc->functions->DestroyClip != nullptr)
        gc->functions->DestroyClip(gc);
    if (!TileIsPixel(gc))
        ReleasePixmap(gc->tile.pixmap);
    ReleasePixmap(gc->stipple);
    // Has to run while the record and its privates still exist, since both go with the single
    // block freed below.
    if (gc->functions != nullptr && gc->functions->Destroy != nullptr)
        gc->functions->Destroy(gc);
    if (gc->dashList != DefaultDashList)
        xfree(gc->dashList);
    xfree(gc);
    return NoError;
}

// Brings the GC up to date for one drawable without comparing serial numbers first. Validate must
// see changeMask before it is cleared, or it would be told that nothing changed.
void RevalidateGC(DrawableHeader* drawable, GCRecord* gc)
{
    gc->functions->Validate(gc, gc->changeMask, drawable);
    gc->changeMask = 0;
    // Overwriting the serial number also drops the changed mark.
    gc->serialNumber = drawable->serialNumber;
}

void ValidateGCFor(DrawableHeader* drawable, GCRecord* gc)
{
    // One comparison catches both reasons to revalidate. A GC validated for serial 7 matches until
    // a change turns it into 0x80000007, and it also differs from a drawable numbered 8.
    if (gc->serialNumber != drawable->serialNumber)
        RevalidateGC(drawable, gc);
}

int dixSetDashes(GCRecord* gc, unsigned offset, unsigned count, const std::uint8_t* dashes)
{
    // Zero-length dashes are refused before anything in the GC changes.
    for (unsigned i = 0; i < count; ++i) {
        if (dashes[i] == 0)
            return BadValueWith(0);
    }
    // An odd list is stored twice so that dashes and gaps alternate evenly: 1, 2, 3 becomes 1, 2,
    // 3, 1, 2, 3.
    const std::uint32_t stored = count % 2 != 0 ? 2 * count : count;
    auto* list = static_cast<std::uint8_t*>(xalloc(stored));
    if (list == nullptr)
        return BadAlloc;
    gc->serialNumber |= GCSerialChanged;
    std::uint32_t passed = GCDashList;
    // The offset is reported to the device only when it really differs; the list is reported each
    // time.
    if (offset != gc->dashOffset) {
        gc->dashOffset = static_cast<std::uint16_t>(offset);
        gc->changeMask |= GCDashOffset;
        passed |= GCDashOffset;
    }
    std::memcpy(list, dashes, count);
    if (stored != count)
        std::memcpy(list + count, dashes, count);
    // The old list is freed only after the new one is filled, so the dashes passed in may even be
    // the GC's own.
    FreeDashList(gc);
    gc->dashList = list;
    gc->dashCount = stored;
    gc->changeMask |= GCDashList;
    if (gc->functions->Change != nullptr)
        gc->functions->Change(gc, passed);
    return NoError;
}

int dixSetClipRectangles(GCRecord* gc, int x, int y, int count, const RegionRectangle* rectangles, int ordering)
{
    // The order is checked first, so a list that breaks its promise leaves the GC untouched.
    const int kind = ClassifyRectOrder(count, rectangles, ordering);
    if (kind < 0)
        return BadMatch;
    // The device layer gets a copy of its own and the caller keeps its array. A null result counts
    // as failure only when there are rectangles; an empty list is passed on with count 0.
    auto* copy = static_cast<RegionRectangle*>(xalloc(std::int64_t{count} * sizeof(RegionRectangle)));
    if (copy == nullptr && count > 0)
        return BadAlloc;
    if (count > 0)
        std::memcpy(copy, rectangles, static_cast<std::size_t>(count) * sizeof(RegionRectangle));
    gc->clipXOrigin = static_cast<std::int16_t>(x);
    gc->clipYOrigin = static_cast<std::int16_t>(y);
    gc->serialNumber |= GCSerialChanged;
    gc->changeMask |= GCClipXOrigin | GCClipYOrigin;
    gc->functions->ChangeClip(gc, kind, copy, count);
    if (gc->functions->Change != nullptr)
        gc->functions->Change(gc, GCClipXOrigin | GCClipYOrigin | GCClipMask);
    return NoError;
}

// Checks the claimed ordering by comparing neighbours only. Lists of zero or one rectangle satisfy
// each known ordering, because the loops start at the second entry.
int ClassifyRectOrder(int count, const RegionRectangle* rectangles, int ordering)
{
    switch (ordering) {
    case 0:
        return ClipKindUnsorted;
    case 1:
        for (int i = 1; i < count; ++i) {
            if (rectangles[i].y < rectangles[i - 1].y)
                return -1;
        }
        return ClipKindYSorted;
    case 2:
        for (int i = 1; i < count; ++i) {
            const RegionRectangle& a = rectangles[i - 1];
            const RegionRectangle& b = rectangles[i];
            // Equal y falls back to x, and equal corners are allowed.
            if (b.y < a.y || (b.y == a.y && b.x < a.x))
                return -1;
        }
        return ClipKindYXSorted;
    case 3:
        for (int i = 1; i < count; ++i) {
            const RegionRectangle& a = rectangles[i - 1];
            const RegionRectangle& b = rectangles[i];
            // Sums in 32 bits: a 16-bit y + height would wrap.
            if (b.y != a.y) {
                // A new band must start at or below the bottom of the previous one: after y 0 and
                // height 5, the next y is at least 5. Within a band heights must match and x may
                // not overlap: after x 0 and width 10, the next x is at least 10.
                if (std::int32_t{b.y} < std::int32_t{a.y} + a.height)
                    return -1;
            } else if (b.height != a.height || std::int32_t{b.x} < std::int32_t{a.x} + a.width) {
                return -1;
            }
        }
        return ClipKindYXBanded;
    default:
        return -1;
    }
}

// Replaces the pixel tile by a pixmap filled with that pixel, drawn through a borrowed scratch GC.
// On failure the GC's tile is untouched, and both the pixmap and the scratch GC are given back.
bool MakeSolidTileForGC(GCRecord* gc)
{
    ScreenRecord* screen = gc->screen;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    // The screen may enlarge the 1 by 1 tile to a size it prefers; without the procedure 1 by 1
    // stays.
    if (screen->QueryBestSize != nullptr)
        screen->QueryBestSize(1, &width, &height, screen);
    PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, gc->depth);
    GCRecord* scratch = BorrowScratchGC(gc->depth, screen);
    if (pixmap == nullptr || scratch == nullptr) {
        ReleasePixmap(pixmap);
        if (scratch != nullptr)
            ReturnScratchGC(scratch);
        return false;
    }
    // Listed in the order of the mask bits. The solid fill style also keeps the scratch GC from
    // asking for a tile pixmap itself, which would lead back here.
    const std::uint32_t values[3] = {GXcopy, gc->tile.pixel, FillSolid};
    (void)ApplyGCValues(scratch, GCFunction | GCForeground | GCFillStyle, values, GCValuesAreIds);
    // The fill is called directly through the ops table, so the scratch GC has to be validated for
    // the new pixmap first.
    RevalidateGC(&pixmap->drawable, scratch);
    const RegionRectangle all{0, 0, width, height};
    scratch->ops->PolyFillRectangle(&pixmap->drawable, scratch, 1, &all);
    ReturnScratchGC(scratch);
    // The pixmap's first reference passes to the GC, so no count is added. The pixel was read
    // above, as this store overwrites it in the union.
    gc->tile.pixmap = pixmap;
    SetTileIsPixel(gc, false);
    return true;
}

void InstallGCResourceFunctions()
{
    // The masked type is the table index. Without a table there is nothing to register.
    if (resourceDeleteFuncs != nullptr)
        resourceDeleteFuncs[ResourceTypeGC & resourceTypeMask] = dixFreeGC;
}
