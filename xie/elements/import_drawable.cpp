// Drawable imports: a rectangle of a window or pixmap as pixels (ImportDrawable), or one bit
// plane of it as a bit image (ImportDrawablePlane), read through the screen's GetImage. A
// window's hidden parts come from backing store where it has them, else are filled with the
// element's fill value and, when asked, reported as ImportObscured events once the flo stops.

#include <algorithm>
#include <cstring>

#include "render/region/region.h"
#include "render/validate/region_boxes.h"
#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/protocol/events.h"
#include "server/protocol/graphics.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "windowing/window.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/import_drawable.h"
#include "xie/elements/import_support.h"
#include "xie/elements/selectors.h"
#include "xie/engine/drawable_lookup.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

using Conversion = void (*)(std::uint8_t* line, std::uint32_t count);

// Per-element state, value-initialised by InitDrawable: a null `convert` means lines are kept as
// GetImage wrote them, a zero `swapBytes` means no swapping, and a null `obscured` means that
// hidden parts are filled but not recorded.
struct DrawablePrivate {
    RegionRecord* obscured;  // &region while obscured rectangles are collected
    RegionRecord region;
    Conversion convert;
    std::uint8_t swapBytes;  // 2 or 4: server image pixels are most significant byte first
};

DrawablePrivate* PrivateOf(const XieElement* element)
{
    return static_cast<DrawablePrivate*>(element->runtime->privateArea);
}

// Both imports run through the same functions, so this test decides wherever their request layout
// or image format differs.
bool IsPlane(const XieElement* element)
{
    return XieElementType(element) == XieImportDrawablePlaneType;
}

std::uint32_t DrawableId(const XieElement* element)
{
    return GetCard32(element->protocolElement, 4);
}

std::int16_t SourceX(const XieElement* element)
{
    return GetInt16(element->protocolElement, 8);
}

std::int16_t SourceY(const XieElement* element)
{
    return GetInt16(element->protocolElement, 10);
}

std::uint32_t FillValue(const XieElement* element)
{
    return GetCard32(element->protocolElement, 16);
}

// The plane import carries its plane mask at byte 20, which moves its notify flag to byte 24; in
// the plain import the flag itself is at byte 20.
bool Notify(const XieElement* element)
{
    return element->protocolElement[IsPlane(element) ? 24 : 20] != 0;
}

// Meaningful for the plane import only: in the other element these bytes begin with the notify
// flag.
std::uint32_t PlaneMask(const XieElement* element)
{
    return GetCard32(element->protocolElement, 20);
}

// Server image pixels of 16 and 32 bits into the machine's order of Pair and Quad lines.
void SwapPixels(std::uint8_t* bytes, std::uint64_t count, std::uint8_t size)
{
    // `count` is in bytes, not pixels. With size 4 the bytes 11 22 33 44 become 44 33 22 11; a
    // size of 0 leaves the line alone, and so do leftover bytes that make no whole pixel.
    if (size == 2) {
        for (std::uint64_t i = 0; i + 1 < count; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    } else if (size == 4) {
        for (std::uint64_t i = 0; i + 3 < count; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    }
}

// Region boxes hold 16-bit coordinates. Limiting the 64-bit sum first keeps a far-off edge at the
// end of the range, where a bare cast would wrap it round to the other side.
std::int16_t Clamped(std::int64_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, RegionCoordinateMin, RegionCoordinateMax));
}

// The hidden part of the area is in `region` (window coordinates): what backing store holds of
// it is copied in, the rest filled, and the rest added to `obscured`.
void FillHidden(WindowNode* window, PixmapRecord* pixmap, GCRecord* gc, RegionRecord* region, int x, int y,
                std::uint32_t fill, RegionRecord* obscured)
{
    ScreenRecord* screen = window->drawable.screen;
    // The region shrinks here by whatever backing store can supply, so the code below must look at
    // it again and not rely on its earlier extent.
    if (window->backingStore != nullptr && screen->ExposeCopiedArea != nullptr)
        screen->ExposeCopiedArea(&window->drawable, &pixmap->drawable, gc, region, x, y, 0, 0, 0);
    if (!screen->RgnNotEmpty(region))
        return;
    (void)dixChangeGCValues(gc, GCForeground, &fill);
    // The foreground has just changed, and a GC has to be validated against its target before any
    // drawing operation uses it.
    RevalidateGC(&pixmap->drawable, gc);
    const int count = RegionBoxCount(region);
    const Box* boxes = RegionBoxArray(region);
    auto* rectangles = static_cast<RegionRectangle*>(xalloc(std::int64_t{count} * sizeof(RegionRectangle)));
    // If the array can't be allocated the fill is skipped, but the region is still added to
    // `obscured` below, so the client hears of it all the same.
    if (rectangles != nullptr) {
        for (int i = 0; i < count; ++i) {
            // The boxes are in window coordinates while the pixmap starts at the area's corner.
            // With x = 20, a box from x1 = 30 to x2 = 45 becomes a rectangle at 10 with a width of
            // 15.
            rectangles[i] = {static_cast<std::int16_t>(boxes[i].x1 - x), static_cast<std::int16_t>(boxes[i].y1 - y),
                             static_cast<std::uint16_t>(boxes[i].x2 - boxes[i].x1),
                             static_cast<std::uint16_t>(boxes[i].y2 - boxes[i].y1)};
        }
        gc->ops->PolyFillRectangle(&pixmap->drawable, gc, count, rectangles);
        xfree(rectangles);
    }
    // A union, since one import may read its window in many pieces, each adding its own hidden
    // part. The region is still in window coordinates, which is what the events report.
    if (obscured != nullptr)
        (void)screen->RgnUnion(obscured, obscured, region);
}

}  // namespace

// Pixmaps and unobscured windows are read directly. For other windows the picture is put together
// in a temporary pixmap, visible parts first and hidden ones after, and GetImage then reads that
// pixmap.
bool XieGetDrawableImage(DrawableHeader* drawable, int x, int y, int width, int height, int format,
                         std::uint32_t planeMask, std::uint8_t* destination, std::uint32_t fill,
                         RegionRecord* obscured)
{
    ScreenRecord* screen = drawable->screen;
    const bool window = drawable->kind == DrawableWindow;
    // The sums are taken in 64 bits so that a large offset plus a large size can't overflow int
    // and pass the test.
    if (window && (std::int64_t{x} + width > drawable->width || std::int64_t{y} + height > drawable->height))
        return false;
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return false;
    auto* node = reinterpret_cast<WindowNode*>(drawable);
    // The cast above means something only for a window; the order of this test keeps Visibility
    // from being asked about a pixmap.
    if (!window || Visibility(node) == VisibilityUnobscured) {
        screen->GetImage(drawable, x, y, width, height, format, planeMask, destination);
        return true;
    }
    // Screen coordinates, because the window's borderSize and borderClip regions, compared with
    // this box below, are kept in them.
    const Box area{Clamped(std::int64_t{drawable->x} + x), Clamped(std::int64_t{drawable->y} + y),
                   Clamped(std::int64_t{drawable->x} + x + width), Clamped(std::int64_t{drawable->y} + y + height)};
    PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, drawable->depth);
    // The GC is borrowed only once the pixmap exists, so a null `gc` stands for either failure and
    // the pixmap alone may need freeing.
    GCRecord* gc = pixmap != nullptr ? BorrowScratchGC(drawable->depth, screen) : nullptr;
    // Without the temporary pixmap the window is read directly. The call still succeeds, but
    // nothing is filled with the fill value and nothing is added to `obscured`.
    if (gc == nullptr) {
        if (pixmap != nullptr)
            screen->DestroyPixmap(pixmap);
        screen->GetImage(drawable, x, y, width, height, format, planeMask, destination);
        return true;
    }
    RegionRecord region;
    // Starts as the whole area and loses what is visible; the remainder is the hidden part.
    screen->RgnInit(&region, &area, 1);
    // Stays true when the window is not viewable or the area misses it entirely: the copy is then
    // skipped and the whole area goes to FillHidden.
    bool hidden = true;
    if (IsViewable(node) && screen->RgnRectIn(&node->borderSize, &area) != RegionRectOut) {
        // The copy reads from the parent, and a GC that clips by children would leave out this
        // very window. Including inferiors also brings in the window's own children.
        const std::uint32_t include = IncludeInferiors;
        (void)dixChangeGCValues(gc, GCSubwindowMode, &include);
        RevalidateGC(&pixmap->drawable, gc);
        WindowNode* parent = node->parent;
        // The source point is relative to the parent: a window at 110 in a parent at 100, read
        // from x = 5, is copied from 15. A root window has no parent and is copied from itself.
        RegionRecord* exposed = parent != nullptr
                                    ? gc->ops->CopyArea(&parent->drawable, &pixmap->drawable, gc,
                                                        drawable->x - parent->drawable.x + x,
                                                        drawable->y - parent->drawable.y + y, width, height, 0, 0)
                                    : gc->ops->CopyArea(drawable, &pixmap->drawable, gc, x, y, width, height, 0, 0);
        // CopyArea may hand back a region of what it could not copy, owned by the caller. It is
        // not needed, as the hidden part is worked out from borderClip below.
        if (exposed != nullptr)
            screen->RgnDestroy(exposed);
        // The scratch GC is shared, so its subwindow mode goes back to clipping by children before
        // it is returned.
        const std::uint32_t clip = ClipByChildren;
        (void)dixChangeGCValues(gc, GCSubwindowMode, &clip);
        (void)screen->RgnSubtract(&region, &region, &node->borderClip);
        hidden = screen->RgnNotEmpty(&region);
    }
    if (hidden) {
        // From screen to window coordinates, as FillHidden expects: in a window at 100, a box at
        // 130 moves to 30.
        screen->RgnTranslate(&region, -drawable->x, -drawable->y);
        FillHidden(node, pixmap, gc, &region, x, y, fill, obscured);
    }
    screen->RgnUninit(&region);
    screen->GetImage(&pixmap->drawable, 0, 0, width, height, format, planeMask, destination);
    screen->DestroyPixmap(pixmap);
    ReturnScratchGC(gc);
    return true;
}

// Running from the last pixel down keeps unread pixels intact. With two pixels, pixel 1 is read
// from bytes 3 to 5 and written to 4 to 7, while pixel 0 still sits in bytes 0 to 2. The line must
// have room for 4 * count bytes.
void XieWidenPixels24To32(std::uint8_t* line, std::uint32_t count)
{
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint8_t* at = line + 3 * std::uint64_t{i};
        // Bytes 12 34 56 give 0x00123456. The value is complete before the copy, as source and
        // target may overlap.
        const std::uint32_t value = std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 8 | at[2];
        std::memcpy(line + 4 * std::uint64_t{i}, &value, 4);
    }
}

void XieExpandPixels4To8(std::uint8_t* line, std::uint32_t count)
{
    // Server images hold the first of two 4-bit pixels in the high nibble.
    for (std::uint32_t i = count; i-- > 0;) {
        // Bytes AB C0 with a count of 3 become 0A 0B 0C. Pixel 2 takes its nibble from byte 1
        // before pixel 1 overwrites that byte, so the loop has to run downwards.
        const std::uint8_t packed = line[i / 2];
        line[i] = static_cast<std::uint8_t>(i % 2 == 0 ? packed >> 4 : packed & 0x0F);
    }
}

void XieSendImportObscured(XiePhotoflo* flo, XieElement* element)
{
    // A reset can find an element without a runtime or private area; there is then no region to
    // send or drop.
    if (element->runtime == nullptr || element->runtime->privateArea == nullptr)
        return;
    DrawablePrivate* p = PrivateOf(element);
    RegionRecord* obscured = p->obscured;
    if (obscured == nullptr)
        return;
    // Cleared before anything else happens, so that a second call sends no event twice and does
    // not release the region again.
    p->obscured = nullptr;
    DrawableHeader* drawable = XieLookupDrawable(flo, element, DrawableId(element));
    // If the drawable is gone no event is sent, but the region still has to be released, and any
    // screen's region functions will do for that.
    ScreenRecord* screen = drawable != nullptr ? drawable->screen : screenTable.screens[0];
    if (drawable != nullptr && screen->RgnNotEmpty(obscured) && !XieFloHasError(flo) &&
        (flo->flags & XieFloAborted) == 0) {
        const int count = RegionBoxCount(obscured);
        const Box* boxes = RegionBoxArray(obscured);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* event = flo->eventPacket;
            // The packet buffer belongs to the flo and is reused for each event, so it is cleared
            // to keep old bytes out of the fields not set here.
            std::memset(event, 0, XiePacketSize);
            event[0] = XieImportObscuredEvent;
            PutCard16(event, 16, element->phototag);
            PutCard16(event, 18, XieElementType(element));
            PutCard32(event, 20, drawable->id);
            PutCard16(event, 24, static_cast<std::uint16_t>(boxes[i].x1));
            PutCard16(event, 26, static_cast<std::uint16_t>(boxes[i].y1));
            // The far edges of a box are exclusive, so the plain difference is the size: x1 = 10
            // and x2 = 30 give a width of 20.
            PutCard16(event, 28, static_cast<std::uint16_t>(boxes[i].x2 - boxes[i].x1));
            PutCard16(event, 30, static_cast<std::uint16_t>(boxes[i].y2 - boxes[i].y1));
            XieSendFloEvent(flo);
        }
    }
    if (screen != nullptr)
        screen->RgnUninit(obscured);
}

namespace {

bool CreateDrawable(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(DrawablePrivate), false, false);
}

// Reads the rows of the output band from its current line: a whole strip, or one line.
bool ReadRows(XiePhotoflo* flo, XieElement* element, DrawableHeader* drawable, XieBand* out, std::uint32_t rows)
{
    DrawablePrivate* p = PrivateOf(element);
    const bool plane = IsPlane(element);
    const int y = SourceY(element) + static_cast<int>(out->line);
    if (!XieGetDrawableImage(drawable, SourceX(element), y, static_cast<int>(out->format->width),
                             static_cast<int>(rows), plane ? XYPixmap : ZPixmap, plane ? PlaneMask(element) : ~0u,
                             out->currentLine, FillValue(element), p->obscured)) {
        // The bounds are tested again on each read, so a window that has become too small in the
        // meantime ends the flo with a drawable error.
        XieFloResourceError(flo, element, FloDrawable, DrawableId(element));
        return false;
    }
    return true;
}

// Used when GetImage's layout is already the output's. One call fills the rest of one strip and
// returns.
bool ActivateWholeStrips(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    DrawablePrivate* p = PrivateOf(element);
    XieBand* out = &runtime->outputs[0];
    DrawableHeader* drawable = XieLookupDrawable(flo, element, DrawableId(element));
    if (drawable == nullptr)
        return false;
    if (out->currentLine == nullptr || out->line >= out->currentEnd) {
        if (XieGetLine(flo, runtime, out, false) == nullptr)
            return false;
    }
    // The strip's rows lie one after another, which lets a single GetImage fill them all from the
    // current line.
    const std::uint32_t rows = out->currentEnd - out->line;
    if (!ReadRows(flo, element, drawable, out, rows))
        return false;
    SwapPixels(out->currentLine, std::uint64_t{rows} * out->pitch, p->swapBytes);
    // The line must move past the strip before the release, which goes by it to tell which strips
    // are done.
    out->line = out->currentEnd;
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

// Used when the pitch or stride differs: each row is read by itself, so that it can be converted
// in place and start at the output's own pitch.
bool ActivateByLine(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    DrawablePrivate* p = PrivateOf(element);
    XieBand* out = &runtime->outputs[0];
    DrawableHeader* drawable = XieLookupDrawable(flo, element, DrawableId(element));
    if (drawable == nullptr)
        return false;
    // GetImage writes its padded row: a line of any depth up to the output's fits in the pitch.
    while (XieGetLine(flo, runtime, out, false) != nullptr) {
        if (!ReadRows(flo, element, drawable, out, 1))
            return false;
        if (p->convert != nullptr) {
            p->convert(out->currentLine, out->format->width);
            // After an in-place conversion, bytes beyond the last pixel may still hold old data.
            // Five pixels of stride 32 fill 20 bytes, and the rest of the pitch is cleared.
            XieClearLineTail(out->currentLine, std::uint64_t{out->format->width} * (out->format->stride / 8),
                             out->pitch);
        }
        SwapPixels(out->currentLine, out->pitch, p->swapBytes);
        ++out->line;
        if (out->line >= out->currentEnd)
            XieReleaseOutputStrips(flo, runtime, out);
    }
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

bool InitDrawable(XiePhotoflo* flo, XieElement* element)
{
    DrawablePrivate* p = PrivateOf(element);
    *p = DrawablePrivate{};
    const XieBandFormat& delivered = element->inputs[0].formats[0];
    const XieBandFormat& wanted = element->outputFormats[0];
    if (IsPlane(element)) {
        element->ops.activate = ActivateWholeStrips;
    } else {
        // Equal stride and pitch mean that many rows can be read straight into the strip; any
        // difference calls for the line-by-line path.
        if (delivered.stride == wanted.stride && delivered.pitch == wanted.pitch) {
            element->ops.activate = ActivateWholeStrips;
        } else {
            element->ops.activate = ActivateByLine;
            if (delivered.stride == 24 && wanted.stride == 32)
                p->convert = XieWidenPixels24To32;
            else if (delivered.stride == 4 && wanted.stride == 8)
                p->convert = XieExpandPixels4To8;
            // Any other pair could write past the line: refused rather than read.
            else if (std::uint64_t{delivered.pitch} > wanted.pitch) {
                XieFloElementError(flo, element, FloImplementation);
                return false;
            }
        }
        if (wanted.stride == 16 || wanted.stride == 32)
            p->swapBytes = static_cast<std::uint8_t>(wanted.stride / 8);
    }
    // Only windows have hidden parts. For a pixmap `obscured` stays null, which turns the later
    // event sending into a no-op.
    if (Notify(element)) {
        DrawableHeader* drawable = XieLookupDrawable(flo, element, DrawableId(element));
        if (drawable != nullptr && drawable->kind == DrawableWindow) {
            drawable->screen->RgnInit(&p->region, nullptr, 0);
            p->obscured = &p->region;
        }
    }
    return XieInitEmitter(flo, element, 0, -1);
}

// The collected region lives in the private area, so it has to be sent and released here, before
// DestroyDrawable gives that area up.
bool ResetDrawable(XiePhotoflo* flo, XieElement* element)
{
    XieSendImportObscured(flo, element);
    XieResetEmitter(element);
    return true;
}

bool DestroyDrawable(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

// The activate entry is only a starting value: InitDrawable replaces it once the band formats are
// known.
constexpr XieElementOps DrawableOps{CreateDrawable, InitDrawable,  ActivateWholeStrips,
                                    nullptr,        ResetDrawable, DestroyDrawable};

}  // namespace

bool XieSelectImportDrawableRuntime(XiePhotoflo*, XieElement* element)
{
    // The table is copied into the element, so InitDrawable can change `activate` for this element
    // without touching others.
    element->ops = DrawableOps;
    return true;
}

bool XieSelectImportDrawablePlaneRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = DrawableOps;
    return true;
}
