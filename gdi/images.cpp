// Client images through scratch pixmaps, the blit every image and copy ends in, and the span
// stubs.

#include "gdi/images.h"

#include <cstring>

#include "gdi/bitmap_bits.h"
#include "gdi/draw_sequence.h"
#include "gdi/image_staging.h"
#include "gdi/palettes.h"
#include "gdi/pens_brushes.h"
#include "gdi/pixmaps.h"
#include "gdi/raster_ops.h"
#include "gdi/region_cache.h"
#include "gdi/device_caches.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "shell/visible_desktop.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

using namespace win32;

std::int64_t ImagePlaneBytes(std::int64_t width, std::int64_t leftPad, std::int64_t height)
{
    // Adding 31 before the division rounds up to whole 32-bit units of 4 bytes: width 30 with left
    // pad 3 is 33 bits, so 64 / 32 = 2 units, 8 bytes a row.
    return 4 * ((width + leftPad + 31) / 32) * height;
}

std::int64_t GetImageBytes(int depth, int width, int height, int format, std::uint32_t planeMask)
{
    if (width <= 0 || height <= 0)
        return 0;
    // A 1-bit drawable has the same size in either format and whatever the plane mask;
    // ntfbGetImage takes the same branch for it.
    if (format == ZPixmap || depth == 1)
        return ImageRowBytes(width, depth) * height;
    const std::uint32_t planes = planeMask & ntfbPlanesOfDepth(depth);
    // Planes outside the mask take no room: 33 x 2 pixels are 16 bytes a plane, so two planes
    // asked for need 32 bytes.
    return ImagePlaneBytes(width, 0, height) * __builtin_popcount(planes);
}

void ntfbCopyBitmapArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX, int sourceY,
                        int width, int height, int destinationX, int destinationY, MonoToMono monoToMono)
{
    if (width <= 0 || height <= 0)
        return;
    SourceContext from(source);
    if (from.Dc() == nullptr)
        return;
    DrawingContext to(destination, gc);
    if (to.Dc() == nullptr)
        return;
    const bool allPlanes = ntfbWritesAllPlanes(destination, gc);
    SelectedObject planeMask(to.Dc(), allPlanes ? nullptr : gc->deviceBrush);
    // A 1-bit source shows its 0 bits in the text colour and its 1 bits in the background
    // colour; a 1-bit destination takes 1 where the source has the source's background colour.
    ContextColours destinationColours(to.Dc());
    // Both colour guards are declared after the two contexts and so destroyed before them: the
    // colours go back while the contexts are still held.
    ContextColours sourceColours(from.Dc());
    if (source->depth == 1 && (destination->depth != 1 || monoToMono == MonoToMono::GcColours)) {
        destinationColours.Text(ntfbGetColor(destination, gc->background));
        destinationColours.Background(ntfbGetColor(destination, gc->foreground));
    } else if (source->depth == 1) {
        // Black for 0 bits and white for 1 bits carries the source over unchanged, whatever
        // colours the GC has.
        destinationColours.Text(RGB(0, 0, 0));
        destinationColours.Background(RGB(255, 255, 255));
    } else if (destination->depth == 1) {
        sourceColours.Background(ntfbGetColor(source, gc->foreground));
    }
    // The table goes with the brush choice above: when some planes are protected, the raster
    // operation has to take in the plane-mask brush selected into the destination. The & 15 keeps
    // the index within the 16 GC functions.
    const DWORD rop = allPlanes ? BltRopByFunction[gc->function & 15] : BltRopWithPlaneMask[gc->function & 15];
    (void)BitBlt(to.Dc(), destinationX + destination->x, destinationY + destination->y, width, height, from.Dc(),
                 sourceX + source->x, sourceY + source->y, rop);
}

namespace {

// XYPixmap: each plane of the mask drawn as an XYBitmap of foreground all ones and background
// 0 through that plane alone, from the most significant. Every plane of the depth has its data
// in the image, drawn or not.
void PutImagePlanes(DrawableHeader* drawable, GCRecord* gc, int x, int y, int width, int height, int leftPad,
                    const std::uint8_t* bits)
{
    const std::uint32_t savedPlaneMask = gc->planeMask;
    const std::uint32_t savedForeground = gc->foreground;
    const std::uint32_t savedBackground = gc->background;
    const std::uint32_t colours[2] = {0xFFFFFFFFu, 0};
    (void)ApplyGCValues(gc, GCForeground | GCBackground, colours, GCValuesAreIds);
    const std::int64_t planeBytes = ImagePlaneBytes(width, leftPad, height);
    const int depth = drawable->depth;
    for (int bit = depth - 1; bit >= 0; --bit) {
        const std::uint32_t plane = std::uint32_t{1} << bit;
        if ((savedPlaneMask & plane) == 0)
            continue;
        (void)ApplyGCValues(gc, GCPlaneMask, &plane, GCValuesAreIds);
        // ntfbCopyBitmapArea masks with gc->deviceBrush, which ntfbValidateGC makes again when
        // GCPlaneMask has changed. Without a validation between the planes, the blit would still
        // use the brush of the mask before.
        RevalidateGC(drawable, gc);
        // Goes out as a depth 1 XYBitmap, so ntfbPutImage does not come back to this function. The
        // most significant plane lies first in the data: at depth 8, bit 7 is at offset 0 and bit
        // 0 at 7 * planeBytes.
        gc->ops->PutImage(drawable, gc, 1, x, y, width, height, leftPad, XYBitmap,
                          bits + static_cast<std::size_t>(depth - 1 - bit) * static_cast<std::size_t>(planeBytes));
    }
    // The caller's GC has to come out as it went in, and the validation after this makes the brush
    // fit the restored mask again.
    const std::uint32_t saved[3] = {savedPlaneMask, savedForeground, savedBackground};
    (void)ApplyGCValues(gc, GCPlaneMask | GCForeground | GCBackground, saved, GCValuesAreIds);
    RevalidateGC(drawable, gc);
}

}  // namespace

void ntfbPutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
                  int format, const std::uint8_t* bits)
{
    if (drawable->kind == DrawableWindow && IsDrawableMinimized(drawable))
        return;
    TraceLogF(TracePixmaps, "PutImage: width - %d  height - %d  depth - %d  format - %d\n", width, height, depth,
              format);
    if (width <= 0 || height <= 0 || bits == nullptr || ntfbSkipDrawing(drawable, gc))
        return;
    if (format == XYPixmap) {
        PutImagePlanes(drawable, gc, x, y, width, height, leftPad, bits);
        return;
    }
    if (format != XYBitmap && format != ZPixmap)
        return;
    // Only the bitmap formats have a left pad; kept here, it would widen the staged rows and shift
    // the pixels.
    if (format == ZPixmap)
        leftPad = 0;
    // The pad bits are staged with the image and the blit starts at leftPad to leave them out:
    // width 30 with pad 2 stages 32 columns and copies columns 2 to 31.
    const int stagedWidth = width + leftPad;
    PixmapRecord* scratch = ntfbScratchPixmapGetOverwritten(drawable->screen, stagedWidth, height, depth);
    if (scratch == nullptr)
        return;
    // BitmapBits exchanges the bytes of deep pixels in place on the way in and puts them back:
    // the request's bytes are as the client sent them afterwards.
    ntfbPutImageBits(scratch, stagedWidth, 0, height, const_cast<std::uint8_t*>(bits));
    ntfbCopyBitmapArea(&scratch->drawable, drawable, gc, leftPad, 0, width, height, x, y,
                       format == XYBitmap ? MonoToMono::GcColours : MonoToMono::Plain);
    ntfbScratchPixmapRelease(scratch);
}

void ntfbGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
                  std::uint8_t* buffer)
{
    if (drawable == nullptr || buffer == nullptr || width <= 0 || height <= 0)
        return;
    const int depth = drawable->depth;
    const std::uint32_t planes = ntfbPlanesOfDepth(depth);
    const std::uint32_t mask = planeMask & planes;
    // Whatever cannot be read is sent as zeros, never as the buffer's old contents.
    const auto zeros = [&] {
        std::memset(buffer, 0, static_cast<std::size_t>(GetImageBytes(depth, width, height, format, mask)));
    };
    if (mask == 0) {
        zeros();
        return;
    }
    PixmapRecord* staged = ntfbScratchPixmapGet(drawable->screen, width, height, depth);
    if (staged == nullptr) {
        zeros();
        return;
    }
    SourceContext from(drawable);
    // The caller's x and y are relative to the drawable, so its own origin is added before the
    // blit.
    const int fromX = x + drawable->x;
    const int fromY = y + drawable->y;
    if (format == ZPixmap || depth == 1) {
        bool read = false;
        if (from.Dc() != nullptr) {
            StagingContext a(staged);
            if (a.Dc() != nullptr) {
                // With all planes wanted a plain copy will do, and no plane brush has to be
                // fetched.
                if (mask == planes)
                    (void)BitBlt(a.Dc(), 0, 0, width, height, from.Dc(), fromX, fromY, SRCCOPY);
                else
                    BlitPlanes(a.Dc(), staged, from.Dc(), fromX, fromY, width, height, mask);
                read = true;
            }
        }
        // Read only once its context is given back: a bitmap still selected may not be read.
        if (read)
            ntfbGetImageBits(staged, width, 0, height, buffer);
        else
            zeros();
        ntfbScratchPixmapRelease(staged);
        return;
    }
    PixmapRecord* plane = ntfbScratchPixmapGet(drawable->screen, width, height, 1);
    // The plane-by-plane path needs a 1-bit scratch pixmap besides the deep one. Without it, or
    // without a source context, the whole reply is zeros, and the scratch pixmaps that were had
    // still go back.
    if (plane == nullptr || from.Dc() == nullptr) {
        zeros();
        if (plane != nullptr)
            ntfbScratchPixmapRelease(plane);
        ntfbScratchPixmapRelease(staged);
        return;
    }
    const std::int64_t planeBytes = ImagePlaneBytes(width, 0, height);
    std::uint8_t* out = buffer;
    {
        StagingContext a(staged);
        // Planes go out from the most significant, and those outside the mask leave no gap: at
        // depth 8 with mask 0x05, bit 2 is written at offset 0 and bit 0 at planeBytes.
        for (int bit = depth - 1; bit >= 0; --bit) {
            const std::uint32_t planeBit = std::uint32_t{1} << bit;
            if ((mask & planeBit) == 0)
                continue;
            bool read = false;
            if (a.Dc() != nullptr) {
                // This context lives for one plane only, because the 1-bit pixmap's bits are read
                // at the end of each round. The deep pixmap's context stays open across the
                // rounds, as its bits are not read on this path.
                StagingContext b(plane);
                if (b.Dc() != nullptr) {
                    IsolatePlane(a.Dc(), staged, from.Dc(), fromX, fromY, width, height, planeBit, b.Dc());
                    read = true;
                }
            }
            if (read)
                ntfbGetImageBits(plane, width, 0, height, out);
            else
                std::memset(out, 0, static_cast<std::size_t>(planeBytes));
            // Moves on after a failed plane too, so the planes after it keep their places in the
            // reply.
            out += planeBytes;
        }
    }
    ntfbScratchPixmapRelease(plane);
    ntfbScratchPixmapRelease(staged);
}

void ntfbGetSpans(DrawableHeader*, int, const SpanPoint*, const int*, int, std::uint8_t*)
{
    TraceLogF(TraceGeneral, "Called stubbed function ntfbGetSpans.\n");
}

void ntfbFillSpans(DrawableHeader*, GCRecord*, int, const SpanPoint*, const int*, bool)
{
    TraceLogF(TraceGeneral, "Called stubbed function ntfbGetSpans.\n");
}

void ntfbSetSpans(DrawableHeader*, GCRecord*, const std::uint8_t*, const SpanPoint*, const int*, int, bool)
{
    TraceLogF(TraceGeneral, "Called stubbed function ntfbSetSpans.\n");
}
