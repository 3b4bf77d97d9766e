// Drawable exports: ExportDrawable writes canonical pixels into a window or pixmap through the
// GC's PutImage, ExportDrawablePlane a bit image, as a bitmap or, through a FillStippled GC,
// as a stipple for the GC's foreground. The drawable and GC are looked up at every
// activation, so a GC changed between two is validated again.

#include <algorithm>
#include <bit>
#include <cstring>

#include "server/drawable.h"
#include "server/protocol/graphics.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/export_drawable.h"
#include "xie/elements/export_support.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/drawable_lookup.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

using Conversion = void (*)(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count);

// Set up by InitExportDrawable and used by the line-by-line activation. The plane export has the
// same state but only clears it.
struct DrawableState {
    // Null when the lines already hold the pixels as PutImage takes them.
    Conversion convert;
    // Room for one converted line, owned by the element and given back at reset. It is allocated
    // only when convert is set.
    std::uint8_t* lineBuffer;
};

// The stipple bitmap is refilled for each chunk, so its size is the width by 64 bits however tall
// the strips are.
constexpr std::uint32_t StippleChunkLines = 64;

// Usable only once CreateDrawableExport has made the runtime, which is why ResetDrawableExport
// tests both pointers before calling it.
DrawableState* StateOf(const XieElement* element)
{
    return static_cast<DrawableState*>(element->runtime->privateArea);
}

// What one activation draws to. It lives on that call's stack, and none of it goes into
// DrawableState.
struct Target {
    DrawableHeader* drawable = nullptr;
    GCRecord* gc = nullptr;
    int x = 0, y = 0;
};

// Fills the target from the request: the position at bytes 6 and 8, the drawable's id at 12 and
// the GC's at 16. On false the callers return at once without drawing.
bool FindTarget(XiePhotoflo* flo, XieElement* element, Target& target)
{
    const std::uint8_t* e = element->protocolElement;
    // The position is signed, so an image may start left of or above the drawable's origin.
    target.x = GetInt16(e, 6);
    target.y = GetInt16(e, 8);
    return XieGetDrawableAndGC(flo, element, GetCard32(e, 12), GetCard32(e, 16), &target.drawable, &target.gc);
}

// Both drawable exports are created here, so StateOf works for either.
bool CreateDrawableExport(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(DrawableState), false, false);
}

bool ResetDrawableExport(XiePhotoflo*, XieElement* element)
{
    // Reset may meet an element without a runtime or private area; the receptors are reset in
    // either case.
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr) {
        DrawableState* state = StateOf(element);
        state->lineBuffer = static_cast<std::uint8_t*>(XieDeallocate(state->lineBuffer));
        state->convert = nullptr;
    }
    XieResetReceptors(element);
    return true;
}

// Every strip at hand written with one PutImage of the depth and format.
bool PutStrips(XiePhotoflo* flo, XieElement* element, bool plane)
{
    // A first look at the input comes before the lookup, so an activation with no line at hand
    // ends without touching the drawable or GC.
    XieElementRuntime* runtime = element->runtime;
    XieBand* in = &runtime->receptors[0].bands[0];
    if (XieLocateLines(flo, runtime, in, 1, false) == nullptr)
        return true;
    Target target;
    if (!FindTarget(flo, element, target))
        return false;
    int depth = target.drawable->depth, format = ZPixmap;
    // Only a pixmap of depth 1 takes bit lines as its one plane (a one-plane image, the same
    // in either image format); a deeper drawable takes them as a bitmap, 1 bits in the GC's
    // foreground and 0 bits in its background, since the line holds one plane where the
    // drawable's own image format would need all of them.
    if (plane) {
        format = target.drawable->kind == DrawablePixmap && depth == 1 ? ZPixmap : XYBitmap;
        // Set only after the test above, which needs the drawable's own depth.
        depth = 1;
    }
    const int width = static_cast<int>(in->format->width);
    for (;;) {
        std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, false);
        if (line == nullptr)
            break;
        const std::uint32_t end = static_cast<std::uint32_t>(XieStripEnd(in->current));
        target.gc->ops->PutImage(target.drawable, target.gc, depth, target.x, target.y + static_cast<int>(in->line),
                                 width, static_cast<int>(end - in->line), 0, format, line);
        // Moving past the whole strip makes the next XieLocateLines look for the strip after it.
        in->line = end;
    }
    XieReleaseInputStrips(flo, runtime, in);
    return true;
}

bool ActivateExportDrawable(XiePhotoflo* flo, XieElement* element)
{
    return PutStrips(flo, element, false);
}

// Used when the canonical lines differ from the server's image in pixel size, line pitch or byte
// order. Each line is converted if need be and goes out as an image of height 1, so the distance
// between two source lines never matters to PutImage.
bool ActivateExportDrawableByLine(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    DrawableState* state = StateOf(element);
    XieBand* in = &runtime->receptors[0].bands[0];
    if (XieLocateLines(flo, runtime, in, 1, false) == nullptr)
        return true;
    Target target;
    if (!FindTarget(flo, element, target))
        return false;
    const std::uint32_t width = in->format->width;
    for (;;) {
        std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, false);
        if (line == nullptr)
            break;
        // Without a conversion the strip's own line is sent.
        const std::uint8_t* bits = line;
        if (state->convert != nullptr) {
            // A strip another consumer also reads must stay as it is.
            std::uint8_t* into = XieStripIsPrivate(flo, runtime, in->current) ? line : state->lineBuffer;
            // Source and destination may be the same line here: the conversions read each value
            // before they write, and never write past what they have read.
            state->convert(into, line, width);
            bits = into;
        }
        target.gc->ops->PutImage(target.drawable, target.gc, target.drawable->depth, target.x,
                                 target.y + static_cast<int>(in->line), static_cast<int>(width), 1, 0, ZPixmap, bits);
        ++in->line;
    }
    XieReleaseInputStrips(flo, runtime, in);
    return true;
}

// Compares the format that arrives with the one the drawable needs, and picks the whole-strip or
// the line-by-line activation. The choice also fixes the conversion and whether a line buffer is
// needed.
bool InitExportDrawable(XiePhotoflo* flo, XieElement* element)
{
    DrawableState* state = StateOf(element);
    *state = DrawableState{};
    const XieBandFormat& delivered = element->inputs[0].formats[0];
    const XieBandFormat& wanted = element->outputFormats[0];
    // Server images hold 16- and 32-bit pixels most significant byte first.
    const bool swapped = std::endian::native == std::endian::little && delivered.stride == wanted.stride &&
                         (wanted.stride == 16 || wanted.stride == 32);
    // Whole strips can go out only when pixel size, pitch and byte order all agree. Lines of equal
    // pixel size but different pitch take the other branch, with no conversion unless their bytes
    // must be swapped.
    if (delivered.stride == wanted.stride && delivered.pitch == wanted.pitch && !swapped) {
        element->ops.activate = ActivateExportDrawable;
    } else {
        element->ops.activate = ActivateExportDrawableByLine;
        // The narrowing cases have differing strides and swapped needs equal ones, so at most one
        // of these applies.
        if (delivered.stride == 32 && wanted.stride == 24)
            state->convert = XieNarrowPixels32To24;
        else if (delivered.stride == 8 && wanted.stride == 4)
            state->convert = XieNarrowPixels8To4;
        else if (swapped)
            state->convert = wanted.stride == 16 ? XieSwapPixels16 : XieSwapPixels32;
        if (state->convert != nullptr) {
            // Pitches are in bits. For 100 pixels going from 32 to 24 bits with pitches of 3200
            // and 2400, the larger gives 3200 / 8 + 4 = 404 bytes.
            const std::uint64_t bytes = std::max(wanted.pitch, delivered.pitch) / 8 + 4;
            state->lineBuffer = static_cast<std::uint8_t*>(XieAllocate(static_cast<std::int64_t>(bytes)));
            // The element fails here rather than at activation, where a shared strip would have
            // nowhere to be converted.
            if (state->lineBuffer == nullptr) {
                XieFloElementError(flo, element, FloAlloc);
                return false;
            }
        }
    }
    return XieInitReceptors(flo, element, 0, 1);
}

bool ActivateExportDrawablePlane(XiePhotoflo* flo, XieElement* element)
{
    return PutStrips(flo, element, true);
}

// The GC's foreground painted through the bit lines, 64 lines at a time, where they hold 1;
// the drawable is left as it was where they hold 0.
bool ActivateExportDrawablePlaneStippled(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* in = &runtime->receptors[0].bands[0];
    in->line = in->firstHeld;
    if (XieLocateLines(flo, runtime, in, 1, false) == nullptr)
        return true;
    // As in the other activations, the lookup waits until a line is at hand.
    Target target;
    if (!FindTarget(flo, element, target))
        return false;
    ScreenRecord* screen = target.drawable->screen;
    const int width = static_cast<int>(in->format->width);
    // Tested before anything is borrowed or created, so this return has nothing to give back.
    if (target.gc->ops->FillThroughBitmap == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    // The bit lines are first copied into a bitmap of depth 1, which needs a GC of that depth; the
    // client's GC then paints through the bitmap.
    GCRecord* scratch = BorrowScratchGC(1, screen);
    PixmapRecord* stipple =
        scratch != nullptr ? screen->CreatePixmap(screen, width, static_cast<int>(StippleChunkLines), 1) : nullptr;
    // Reached when either step failed. The pixmap is made last, so at most the scratch GC is left
    // to return.
    if (stipple == nullptr) {
        if (scratch != nullptr)
            ReturnScratchGC(scratch);
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // Foreground 1 and background 0 make the XYBitmap PutImage below store each bit as it is.
    const std::uint32_t ones[2] = {1, 0};
    dixChangeGCValues(scratch, GCForeground | GCBackground, ones);
    // Kept so that the client's GC gets its own fill style back after the loop.
    const auto fillStyle = static_cast<std::uint32_t>(FillStyleOf(target.gc));
    // With a solid fill the bit lines alone decide which pixels are painted; the GC's own stipple
    // takes no part.
    const std::uint32_t solid = FillSolid;
    dixChangeGCValues(target.gc, GCFillStyle, &solid);
    // FillThroughBitmap is given a position that includes the window's own, while a pixmap adds
    // nothing. A window at x 100 with a target x of 5 is painted from 105.
    const bool window = target.drawable->kind == DrawableWindow;
    const int originX = window ? target.drawable->x : 0;
    const int originY = window ? target.drawable->y : 0;
    DrawableHeader* bitmap = &stipple->drawable;
    for (;;) {
        const std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, false);
        if (line == nullptr)
            break;
        const std::uint32_t end = static_cast<std::uint32_t>(XieStripEnd(in->current));
        // A strip taller than the bitmap is taken in parts: 150 lines go as 64, 64 and 22.
        // in->line moves by the part, so the next pass finds the rest of the same strip.
        const std::uint32_t lines = std::min(end - in->line, StippleChunkLines);
        // PutImage goes through the scratch GC's ops, which must be validated for the bitmap after
        // the change of its values.
        ValidateGCFor(bitmap, scratch);
        scratch->ops->PutImage(bitmap, scratch, 1, 0, 0, width, static_cast<int>(lines), 0, XYBitmap, line);
        // The client's GC now has a solid fill, so it is validated for the drawable before its ops
        // paint.
        ValidateGCFor(target.drawable, target.gc);
        target.gc->ops->FillThroughBitmap(target.gc, stipple, target.drawable, width, static_cast<int>(lines),
                                          target.x + originX, target.y + static_cast<int>(in->line) + originY);
        in->line += lines;
    }
    XieReleaseInputStrips(flo, runtime, in);
    // The style is put back and the GC validated again before the function ends, so the solid fill
    // does not stay behind in the client's GC.
    dixChangeGCValues(target.gc, GCFillStyle, &fillStyle);
    ValidateGCFor(target.drawable, target.gc);
    screen->DestroyPixmap(stipple);
    ReturnScratchGC(scratch);
    return true;
}

// Looks the GC up once at set-up to choose between painting a stipple and writing a bitmap. The
// activations look it up again for drawing, but do not choose again.
bool InitExportDrawablePlane(XiePhotoflo* flo, XieElement* element)
{
    *StateOf(element) = DrawableState{};
    Target target;
    if (!FindTarget(flo, element, target))
        return false;
    element->ops.activate = FillStyleOf(target.gc) == FillStippled ? ActivateExportDrawablePlaneStippled
                                                                   : ActivateExportDrawablePlane;
    return XieInitReceptors(flo, element, 0, 1);
}

// The activate entry is null because InitExportDrawable fills it in on either of its paths.
constexpr XieElementOps ExportDrawableOps{CreateDrawableExport, InitExportDrawable, nullptr, nullptr,
                                          ResetDrawableExport,  XieDestroyExport};
// The bitmap form stands as the activate entry until InitExportDrawablePlane confirms it or puts
// the stippled one in its place.
constexpr XieElementOps ExportDrawablePlaneOps{CreateDrawableExport,        InitExportDrawablePlane,
                                               ActivateExportDrawablePlane, nullptr,
                                               ResetDrawableExport,         XieDestroyExport};

}  // namespace

// The top byte of each value is dropped: 0x00123456 becomes the bytes 12 34 56.
void XieNarrowPixels32To24(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t value;
        // The whole value is read before its three bytes are written at or below the same place,
        // which is what lets destination and source be one line.
        std::memcpy(&value, source + std::size_t{i} * 4, 4);
        destination[3 * std::size_t{i}] = static_cast<std::uint8_t>(value >> 16);
        destination[3 * std::size_t{i} + 1] = static_cast<std::uint8_t>(value >> 8);
        destination[3 * std::size_t{i} + 2] = static_cast<std::uint8_t>(value);
    }
}

// Three values 0A, 0B, 0C become the two bytes AB C0.
void XieNarrowPixels8To4(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; i += 2) {
        // The shift drops the upper four bits of the first value, as the mask below does for the
        // second.
        const auto high = static_cast<std::uint8_t>(source[i] << 4);
        // An odd count leaves the last low nibble 0, and the byte after the source's end is not
        // read.
        const std::uint8_t low = i + 1 < count ? source[i + 1] & 0x0F : 0;
        destination[i / 2] = static_cast<std::uint8_t>(high | low);
    }
}

// The bytes are taken by shifts from the native value, so 0x1234 gives 12 34 on a host of either
// byte order.
void XieSwapPixels16(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t value;
        std::memcpy(&value, source + std::size_t{i} * 2, 2);
        destination[2 * std::size_t{i}] = static_cast<std::uint8_t>(value >> 8);
        destination[2 * std::size_t{i} + 1] = static_cast<std::uint8_t>(value);
    }
}

void XieSwapPixels32(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t value;
        std::memcpy(&value, source + std::size_t{i} * 4, 4);
        // The shift runs 24, 16, 8, 0, so 0x12345678 is written as 12 34 56 78.
        for (int k = 0; k < 4; ++k)
            destination[4 * std::size_t{i} + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
    }
}

bool XieSelectExportDrawableRuntime(XiePhotoflo*, XieElement* element)
{
    // The table is copied into the element, so set-up can replace the activate entry for this
    // element alone.
    element->ops = ExportDrawableOps;
    return true;
}

bool XieSelectExportDrawablePlaneRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ExportDrawablePlaneOps;
    return true;
}
