// Drawing of the test device: window painting and copying in the frame buffer, images out of
// windows and pixmaps, and regions from bitmaps.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gdi/gc_private.h"
#include "render/gc/copy_exposures.h"
#include "render/gc/gc_clip.h"
#include "render/region/mi_region.h"
#include "render/text/mi_glyph_text.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_device_internal.h"
#include "windowing/font.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace testdev {

namespace {

// Draws windows, pixmaps and GC output in plain memory, one pixel at a time, so that a test can
// read back the result. FillDrawingSlots puts the window slots on a screen, and CreateGC gives a
// GC the shared function and op tables through which the drawing slots are reached. A GC drawing
// slot logs its call, turns the drawable into a Surface and writes through DrawPixel, or box by
// box in CopyArea, within the GC's composite clip. Window painting and the backing-store copies
// take a region instead of a GC. Both paths end in ReadPixel and WritePixel and share the frame
// buffer, log and counters in Device().
constexpr int XYPixmap = 1;
constexpr int ZPixmap = 2;

// One-bit rows hold their leftmost pixel in the most significant bit: x = 10 is read from byte 1,
// shifted right by 5. Other depths go to ReadImagePixel. Nothing is checked against the storage
// size, so callers must bound x and y first.
std::uint32_t ReadPixel(const std::uint8_t* bits, int bytesPerRow, int bitsPerPixel, int x, int y)
{
    const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
    if (bitsPerPixel == 1)
        return (row[x / 8] >> (7 - x % 8)) & 1u;
    return ReadImagePixel(row, bitsPerPixel, x);
}

// The counterpart of ReadPixel, with the same bit order and the same duty on callers to stay
// inside the storage.
void WritePixel(std::uint8_t* bits, int bytesPerRow, int bitsPerPixel, int x, int y, std::uint32_t pixel)
{
    std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
    if (bitsPerPixel == 1) {
        // Clears the one bit, then sets it from the pixel's lowest bit, so the other seven pixels
        // in the byte survive. For x = 10 the cleared mask is 0x20 and the new bit is shifted left
        // by 5.
        row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~(0x80u >> (x % 8))) | ((pixel & 1u) << (7 - x % 8)));
        return;
    }
    WriteImagePixel(row, bitsPerPixel, x, pixel);
}

std::vector<Box> BoxesOf(const RegionRecord* region)
{
    // A region without a data block is a single rectangle held in its extents; extents with x1 not
    // below x2 mean an empty region and give no boxes.
    if (region->data == nullptr)
        return region->extents.x1 < region->extents.x2 ? std::vector<Box>{region->extents} : std::vector<Box>{};
    // With a data block the boxes are copied out, so a caller may go on using the list after the
    // region changes; a count of 0 gives an empty list.
    const Box* boxes = RegionDataBoxes(region->data);
    return std::vector<Box>(boxes, boxes + region->data->count);
}

// Fills the region (screen coordinates, clipped to the frame buffer) with a pixel, or with a
// pixmap tiled from the window's origin.
void Paint(WindowNode* window, RegionRecord* region, bool isPixel, WindowPaint paint)
{
    State& device = Device();
    const int width = device.options.width;
    const int height = device.options.height;
    for (const Box& box : BoxesOf(region)) {
        // Boxes are half open, x2 and y2 being the first column and row outside. Clamping to the
        // frame buffer here is what lets WritePixel go without a bounds check.
        for (int y = std::max<int>(box.y1, 0); y < std::min<int>(box.y2, height); ++y) {
            for (int x = std::max<int>(box.x1, 0); x < std::min<int>(box.x2, width); ++x) {
                std::uint32_t pixel = paint.pixel;
                if (!isPixel) {
                    const PixmapRecord* tile = paint.pixmap;
                    // A missing or zero-sized tile leaves the frame buffer as it was, and it also
                    // keeps the remainders below from dividing by zero.
                    if (tile == nullptr || tile->drawable.width == 0 || tile->drawable.height == 0)
                        continue;
                    // The remainder in C++ takes the sign of the dividend, so the width is added
                    // and the remainder taken again. With x = 3, a window at 10 and a tile 4 wide,
                    // -7 % 4 is -3, and the column becomes 1.
                    const int tx = ((x - window->drawable.x) % tile->drawable.width + tile->drawable.width) %
                                   tile->drawable.width;
                    const int ty = ((y - window->drawable.y) % tile->drawable.height + tile->drawable.height) %
                                   tile->drawable.height;
                    // The tile is read at its own bits per pixel and written at the screen's; the
                    // value is carried over without conversion.
                    pixel = ReadPixel(static_cast<const std::uint8_t*>(tile->bits),
                                      static_cast<int>(tile->bytesPerRow), tile->drawable.bitsPerPixel, tx, ty);
                }
                WritePixel(device.frameBuffer.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, x, y,
                           pixel);
            }
        }
    }
}

void PaintBackground(WindowNode* window, RegionRecord* region, int)
{
    // The call is logged whatever the background is, so a window with neither a pixel nor a pixmap
    // still leaves a line although nothing is painted.
    Record("PaintBackground", window);
    const std::uint32_t kind = BackgroundKind(window);
    if (kind == BackgroundPixel || kind == BackgroundPixmap)
        Paint(window, region, kind == BackgroundPixel, window->background);
}

void PaintBorder(WindowNode* window, RegionRecord* region, int)
{
    Record("PaintBorder", window);
    // A border pixmap is tiled from the window's drawable origin, as the background is, not from
    // the border's outer corner.
    Paint(window, region, BorderIsPixel(window), window->border);
}

// Copies what lay in the old region, moved with the window, to its new place inside the
// window's border clip.
void CopyWindowBits(WindowNode* window, int oldX, int oldY, RegionRecord* oldRegion)
{
    Record("CopyWindowBits", window);
    ScreenRecord* screen = window->drawable.screen;
    State& device = Device();
    // The window must already stand at its new place when this slot is called; the old place comes
    // in as arguments. A window moved from 10 to 14 gives dx = 4, so screen column 20 is taken
    // from column 16.
    const int dx = window->drawable.x - oldX;
    const int dy = window->drawable.y - oldY;
    // A scratch region is used so that the caller's old region stays unchanged. It has to be
    // destroyed at the end, or the count of live regions stays too high.
    RegionRecord* target = screen->RgnCreate(nullptr, 1);
    (void)screen->RgnCopy(target, oldRegion);
    // The move comes before the intersection because the border clip is that of the window's new
    // place.
    screen->RgnTranslate(target, dx, dy);
    (void)screen->RgnIntersect(target, target, &window->borderClip);
    // The source is a snapshot, since the old and new places may overlap. Reading the live buffer
    // while moving right by one would spread the first pixel along the row.
    const std::vector<std::uint8_t> before = device.frameBuffer;
    for (const Box& box : BoxesOf(target)) {
        for (int y = std::max<int>(box.y1, 0); y < std::min<int>(box.y2, device.options.height); ++y) {
            for (int x = std::max<int>(box.x1, 0); x < std::min<int>(box.x2, device.options.width); ++x) {
                const int sx = x - dx;
                const int sy = y - dy;
                // Where the source would lie outside the frame buffer there is nothing to copy,
                // and the destination pixel keeps its value.
                if (sx < 0 || sy < 0 || sx >= device.options.width || sy >= device.options.height)
                    continue;
                WritePixel(device.frameBuffer.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, x, y,
                           ReadPixel(before.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, sx, sy));
            }
        }
    }
    screen->RgnDestroy(target);
}

// ZPixmap images, and XYPixmap images as one bitmap per plane of the mask from the highest
// plane down; rows padded to 32 bits.
void GetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
              std::uint8_t* destination)
{
    Record("GetImage");
    // Any other format leaves the destination untouched, though the call has been logged.
    if (format != ZPixmap && format != XYPixmap)
        return;
    State& device = Device();
    // The values set up here serve a window: its pixels are in the frame buffer at screen
    // coordinates, so the window's position is added to each point. A pixmap replaces them all
    // below.
    const std::uint8_t* bits = device.frameBuffer.data();
    int bytesPerRow = device.frameBufferBytesPerRow;
    int bitsPerPixel = device.screenBitsPerPixel;
    int originX = drawable->x;
    int originY = drawable->y;
    int limitX = device.options.width;
    int limitY = device.options.height;
    if (drawable->kind == DrawablePixmap) {
        const auto* pixmap = reinterpret_cast<const PixmapRecord*>(drawable);
        bits = static_cast<const std::uint8_t*>(pixmap->bits);
        bytesPerRow = static_cast<int>(pixmap->bytesPerRow);
        bitsPerPixel = pixmap->drawable.bitsPerPixel;
        // A pixmap's coordinates start at its own first pixel, so the drawable's position must not
        // be added.
        originX = originY = 0;
        limitX = pixmap->drawable.width;
        limitY = pixmap->drawable.height;
    }
    // Pixels outside the drawable's storage read as 0.
    auto SourcePixel = [&](int column, int row) -> std::uint32_t {
        const int sx = originX + x + column;
        const int sy = originY + y + row;
        return sx >= 0 && sy >= 0 && sx < limitX && sy < limitY ? ReadPixel(bits, bytesPerRow, bitsPerPixel, sx, sy)
                                                                : 0;
    };
    if (format == XYPixmap) {
        // Rows are rounded up to whole 32-bit units: a width of 32 takes 4 bytes, a width of 33
        // takes 8.
        const int planeRow = 4 * ((width + 31) / 32);
        std::uint8_t* plane = destination;
        for (int bit = drawable->depth - 1; bit >= 0; --bit) {
            // A plane outside the mask takes up no room in the output. For depth 3 and mask 5, the
            // destination holds two bitmaps, bit 2 and then bit 0, so the caller must size it by
            // the planes asked for.
            if ((planeMask & (1u << bit)) == 0)
                continue;
            for (int row = 0; row < height; ++row) {
                for (int column = 0; column < width; ++column)
                    WritePixel(plane, planeRow, 1, column, row, (SourcePixel(column, row) >> bit) & 1u);
            }
            plane += static_cast<std::ptrdiff_t>(planeRow) * height;
        }
        return;
    }
    // The row length follows from the storage's bits per pixel, not the depth: 3 pixels of 16 bits
    // are 48 bits, padded to 8 bytes. Here the plane mask clears bits within each pixel rather
    // than leaving planes out.
    const int outRow = 4 * ((bitsPerPixel * width + 31) / 32);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column)
            WritePixel(destination, outRow, bitsPerPixel, column, row, SourcePixel(column, row) & planeMask);
    }
}

// Turns each horizontal run of set bits into a rectangle one row high and has the screen's
// RgnFromRects build the region from them, rows from the top and runs from the left. A row
// 01110010 gives x = 1 with width 3 and x = 6 with width 1. Null is returned when the slot is told
// to fail.
RegionRecord* RgnFromBitmap(PixmapRecord* bitmap)
{
    if (Fails("RgnFromBitmap"))
        return nullptr;
    std::vector<RegionRectangle> runs;
    const auto* bits = static_cast<const std::uint8_t*>(bitmap->bits);
    for (int y = 0; y < bitmap->drawable.height; ++y) {
        for (int x = 0; x < bitmap->drawable.width;) {
            if (!ReadPixel(bits, static_cast<int>(bitmap->bytesPerRow), 1, x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            // The run ends at the first clear bit or at the bitmap's edge, so a run reaching the
            // last column is still recorded, and x is left where the scan goes on.
            while (x < bitmap->drawable.width && ReadPixel(bits, static_cast<int>(bitmap->bytesPerRow), 1, x, y))
                ++x;
            runs.push_back(RegionRectangle{static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                                           static_cast<std::uint16_t>(x - start), 1});
        }
    }
    RegionRecord* region = bitmap->drawable.screen->RgnFromRects(static_cast<int>(runs.size()), runs.data(), 0);
    return region;
}

// Where a drawable's pixels live: the frame buffer for windows (screen coordinates), the
// pixmap's bits otherwise.
struct Surface {
    // Borrowed from the drawable's storage, so a Surface is good only for the call that made it.
    std::uint8_t* bits;
    int bytesPerRow;
    int bitsPerPixel;
    int originX;
    int originY;
    // The size of the storage, which for a window is the whole frame buffer and not the window.
    int width;
    int height;
};

// A window differs from a pixmap only in its origin and storage, so the drawing slots can treat
// both alike. As the window's own size is not kept here, only the clip can hold drawing inside the
// window.
Surface SurfaceOf(DrawableHeader* drawable)
{
    if (drawable->kind == DrawablePixmap) {
        auto* pixmap = reinterpret_cast<PixmapRecord*>(drawable);
        return {static_cast<std::uint8_t*>(pixmap->bits),
                static_cast<int>(pixmap->bytesPerRow),
                pixmap->drawable.bitsPerPixel,
                0,
                0,
                pixmap->drawable.width,
                pixmap->drawable.height};
    }
    State& device = Device();
    return {
        device.frameBuffer.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, drawable->x, drawable->y,
        device.options.width,      device.options.height};
}

// Writes one drawable pixel when the GC's composite clip holds it.
void DrawPixel(const Surface& surface, const RegionRecord* clip, int x, int y, std::uint32_t pixel)
{
    const int sx = surface.originX + x;
    const int sy = surface.originY + y;
    // The bounds are tested apart from the clip because the clip may be null, and WritePixel
    // checks nothing itself.
    if (sx < 0 || sy < 0 || sx >= surface.width || sy >= surface.height)
        return;
    // The clip is asked about the point after the origin was added, so for a window it must be in
    // screen coordinates. A null clip lets every point inside the storage through.
    if (clip != nullptr && !miRgnPointIn(clip, sx, sy, nullptr))
        return;
    // The pixel replaces what was there; neither the GC's function nor its plane mask is looked
    // at.
    WritePixel(surface.bits, surface.bytesPerRow, surface.bitsPerPixel, sx, sy, pixel);
}

// Null, when the GC has no drawing private or no composite clip, is a valid answer: DrawPixel and
// CopyArea take it as no clipping.
const RegionRecord* CompositeClipOf(GCRecord* gc)
{
    const ntfbGCPrivate* device = GCDrawPrivate(gc);
    return device != nullptr ? device->compositeClip : nullptr;
}

// Lower-case hex without a prefix, so a mask of 0x1C is logged as "1c". A 32-bit value needs at
// most 8 digits and the terminator, which the buffer holds.
std::string HexMask(std::uint32_t mask)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", mask);
    return text;
}

void ValidateGC(GCRecord* gc, std::uint32_t changes, DrawableHeader* drawable)
{
    Record("Validate=" + HexMask(changes));
    // The clip is worked out at every validation, whatever bits the change mask holds.
    miComputeGCClip(gc, drawable);
}
void ChangeGC(GCRecord*, std::uint32_t mask)
{
    Record("Change=" + HexMask(mask));
}
void CopyGC(GCRecord* source, std::uint32_t mask, GCRecord* destination)
{
    Record("Copy=" + HexMask(mask));
    miCopyGCNoop(source, mask, destination);
}
void DestroyGC(GCRecord* gc)
{
    Record("Destroy");
    // Undoes the count made by CreateGC, so a test can tell from liveGCs whether each GC that was
    // created has been destroyed.
    --Device().liveGCs;
    monoDestroyGC(gc);
}
void ChangeClip(GCRecord* gc, int kind, void* value, int count)
{
    Record("ChangeClip=" + std::to_string(kind));
    miSetGCClip(gc, kind, value, count);
}

// One table serves every GC that CreateGC sets up. The clear and duplicate entries are the
// rendering layer's own functions, so they add no line through this file's Record calls, unlike
// the wrapped ones.
GCFunctionTable gcFunctions = {ValidateGC,    ChangeGC,          CopyGC, DestroyGC, ChangeClip,
                               miClearGCClip, miDuplicateGCClip, 0};

// Solid and tiled fills with GXcopy; the tile is read from the tile origin.
void PolyFillRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles)
{
    Record("PolyFillRectangle=" + std::to_string(count));
    const Surface surface = SurfaceOf(drawable);
    const RegionRecord* clip = CompositeClipOf(gc);
    // The tile is used only when the style is FillTiled and the GC holds a real pixmap. Every
    // other case, the stippled styles included, fills with the plain foreground.
    const bool tiled = FillStyleOf(gc) == FillTiled && !TileIsPixel(gc) && gc->tile.pixmap != nullptr;
    for (int i = 0; i < count; ++i) {
        const RegionRectangle& rectangle = rectangles[i];
        for (int y = rectangle.y; y < rectangle.y + rectangle.height; ++y) {
            for (int x = rectangle.x; x < rectangle.x + rectangle.width; ++x) {
                std::uint32_t pixel = gc->foreground;
                if (tiled) {
                    const PixmapRecord* tile = gc->tile.pixmap;
                    const int tw = tile->drawable.width;
                    const int th = tile->drawable.height;
                    // The tile origin is in the drawable's coordinates, so the pattern moves with
                    // the window. The doubled remainder keeps points before the origin in range: x
                    // = 2, origin 5 and width 4 give column 1.
                    pixel = ReadPixel(static_cast<const std::uint8_t*>(tile->bits),
                                      static_cast<int>(tile->bytesPerRow), tile->drawable.bitsPerPixel,
                                      ((x - gc->tileStipXOrigin) % tw + tw) % tw,
                                      ((y - gc->tileStipYOrigin) % th + th) % th);
                }
                DrawPixel(surface, clip, x, y, pixel);
            }
        }
    }
}

// Completes the image formats 1 and 2 at the top. GetImage does not accept this one; PutImage
// does.
constexpr int XYBitmap = 0;

// ZPixmap images at the drawable's bits per pixel, XYPixmap images plane by plane and XYBitmap
// images in foreground and background, rows padded to 32 bits.
void PutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
              int format, const std::uint8_t* bits)
{
    Record("PutImage=" + std::to_string(format) + "," + std::to_string(depth) + "," + std::to_string(leftPad));
    const Surface surface = SurfaceOf(drawable);
    const RegionRecord* clip = CompositeClipOf(gc);
    if (format == XYBitmap) {
        // The left pad counts towards the row length: a pad of 5 and a width of 30 make 35 bits,
        // hence 8 bytes a row.
        const int rowBytes = 4 * ((leftPad + width + 31) / 32);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const int bit = leftPad + column;
                const std::uint8_t byte = bits[row * rowBytes + bit / 8];
                // The bit order comes from the screen table: with order 0 the leftmost pixel is
                // the least significant bit. Bit 10 lies in byte 1, shifted right by 2 in that
                // order and by 5 in the other.
                const bool set = screenTable.bitmapBitOrder == 0 ? (byte >> (bit % 8)) & 1
                                                                 : (byte >> (7 - bit % 8)) & 1;
                DrawPixel(surface, clip, x + column, y + row, set ? gc->foreground : gc->background);
            }
        }
        return;
    }
    if (format == XYPixmap) {
        // One bitmap per plane from the highest down, each with the image's left pad.
        const int rowBytes = 4 * ((leftPad + width + 31) / 32);
        const std::size_t planeBytes = static_cast<std::size_t>(rowBytes) * height;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                std::uint32_t pixel = 0;
                for (int plane = 0; plane < depth; ++plane) {
                    const std::uint8_t* planeBits = bits + static_cast<std::size_t>(plane) * planeBytes;
                    // The planes arrive highest first, so each step shifts the earlier bits up and
                    // adds the new one at the bottom: plane bits 1, 0, 1 build the pixel 5.
                    pixel = (pixel << 1) | ReadPixel(planeBits, rowBytes, 1, leftPad + column, row);
                }
                DrawPixel(surface, clip, x + column, y + row, pixel);
            }
        }
        return;
    }
    if (format != ZPixmap)
        return;
    // The row length and the reads go by the destination's bits per pixel; the depth and left pad
    // play no part in this format. Five pixels of 8 bits are padded to 8 bytes.
    const int rowBytes = 4 * ((surface.bitsPerPixel * width + 31) / 32);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column)
            DrawPixel(surface, clip, x + column, y + row,
                      ReadPixel(bits, rowBytes, surface.bitsPerPixel, column, row));
    }
}

// Copies the pixels the source holds (through a copy, so that overlaps work), then reports
// the rest as the rendering layer computes it.
RegionRecord* CopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX, int sourceY,
                       int width, int height, int destinationX, int destinationY)
{
    Record("CopyArea");
    const Surface from = SurfaceOf(source);
    const Surface to = SurfaceOf(destination);
    // The elements are wider than a pixel so that -1 can mark a place the source does not hold,
    // while each 32-bit pixel value, 0xFFFFFFFF included, remains usable.
    std::vector<std::int64_t> pixels(static_cast<std::size_t>(width) * height, -1);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int x = from.originX + sourceX + column;
            const int y = from.originY + sourceY + row;
            // A point must lie in the storage and also before the drawable's right and bottom
            // edges; otherwise a window would hand over screen pixels from beyond its own size.
            if (x >= 0 && y >= 0 && x < from.width && y < from.height && x - from.originX < source->width &&
                y - from.originY < source->height)
                pixels[static_cast<std::size_t>(row) * width + column] =
                    ReadPixel(from.bits, from.bytesPerRow, from.bitsPerPixel, x, y);
        }
    }
    // The clip box by box, so that large copies stay cheap.
    const RegionRecord* clip = CompositeClipOf(gc);
    const int left = to.originX + destinationX;
    const int top = to.originY + destinationY;
    // Box coordinates have 16 bits, so the edges are clamped before narrowing. An edge at 33000
    // would otherwise wrap to -32536 and turn the box inside out.
    const Box target{static_cast<std::int16_t>(std::clamp(left, -32767, 32767)),
                     static_cast<std::int16_t>(std::clamp(top, -32767, 32767)),
                     static_cast<std::int16_t>(std::clamp(left + width, -32767, 32767)),
                     static_cast<std::int16_t>(std::clamp(top + height, -32767, 32767))};
    // Without a clip the target rectangle itself is the only box, and the loop below needs no
    // special case.
    const std::vector<Box> boxes = clip != nullptr ? BoxesOf(clip) : std::vector<Box>{target};
    for (const Box& box : boxes) {
        // Each box is cut to the target and to the destination's storage. This bounds the writes
        // and also keeps y - top and x - left inside the saved pixels.
        const int y1 = std::max({static_cast<int>(box.y1), static_cast<int>(target.y1), 0});
        const int y2 = std::min({static_cast<int>(box.y2), static_cast<int>(target.y2), to.height});
        const int x1 = std::max({static_cast<int>(box.x1), static_cast<int>(target.x1), 0});
        const int x2 = std::min({static_cast<int>(box.x2), static_cast<int>(target.x2), to.width});
        for (int y = y1; y < y2; ++y) {
            for (int x = x1; x < x2; ++x) {
                const std::int64_t pixel = pixels[static_cast<std::size_t>(y - top) * width + (x - left)];
                // Places the source did not hold keep the destination's old pixel; they are left
                // to the exposure computation that follows.
                if (pixel >= 0)
                    WritePixel(to.bits, to.bytesPerRow, to.bitsPerPixel, x, y, static_cast<std::uint32_t>(pixel));
            }
        }
    }
    return miCopyExposures(source, destination, gc, sourceX, sourceY, width, height, destinationX, destinationY, 0);
}
// Only logs the call: nothing is copied, and null stands for no exposure region.
RegionRecord* CopyPlane(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int, std::uint32_t)
{
    Record("CopyPlane");
    return nullptr;
}
// This slot and those down to PolyFillArc log the count they were given and leave the drawable
// unchanged, so tests can check that they were called but not what they would draw.
void PolyPoint(DrawableHeader*, GCRecord*, int, int count, const SpanPoint*)
{
    Record("PolyPoint=" + std::to_string(count));
}
void PolyLine(DrawableHeader*, GCRecord*, int, int count, const SpanPoint*)
{
    Record("PolyLine=" + std::to_string(count));
}
void PolySegment(DrawableHeader*, GCRecord*, int count, const GCSegment*)
{
    Record("PolySegment=" + std::to_string(count));
}
void PolyRectangle(DrawableHeader*, GCRecord*, int count, const RegionRectangle*)
{
    Record("PolyRectangle=" + std::to_string(count));
}
void PolyArc(DrawableHeader*, GCRecord*, int count, const GCArc*)
{
    Record("PolyArc=" + std::to_string(count));
}
void FillPoly(DrawableHeader*, GCRecord*, int, int, int count, const SpanPoint*)
{
    Record("FillPoly=" + std::to_string(count));
}
void PolyFillArc(DrawableHeader*, GCRecord*, int count, const GCArc*)
{
    Record("PolyFillArc=" + std::to_string(count));
}

// The text slots record the call and draw glyph by glyph, as the device layer does for fonts
// without a Windows font.
void RecordText(const char* slot, GCRecord* gc, int x, int y, int count, const void* characters, int bytesPerCharacter)
{
    Record(std::string(slot) + "=" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(count));
    const auto* bytes = static_cast<const std::uint8_t*>(characters);
    // The characters are copied, so the record outlives the caller's buffer, while the font is
    // kept only as a pointer. The count is in characters: 3 of two bytes each give 6 bytes, and a
    // negative count is taken as 0 so that the range stays valid.
    Device().textCalls.push_back(
        TextCall{slot, gc->font, x, y,
                 std::vector<std::uint8_t>(bytes, bytes + std::max(count, 0) * bytesPerCharacter)});
}
// The call is recorded before drawing, so its log line precedes any that the glyph drawing adds.
// The returned value is the rendering layer's, passed on unchanged.
int PolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    RecordText("PolyText8", gc, x, y, count, characters, 1);
    return miDrawPolyText8(drawable, gc, x, y, count, characters);
}
int PolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters)
{
    RecordText("PolyText16", gc, x, y, count, characters, 2);
    return miDrawPolyText16(drawable, gc, x, y, count, characters);
}
void ImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    RecordText("ImageText8", gc, x, y, count, characters, 1);
    miDrawImageText8(drawable, gc, x, y, count, characters);
}
void ImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters)
{
    RecordText("ImageText16", gc, x, y, count, characters, 2);
    miDrawImageText16(drawable, gc, x, y, count, characters);
}

// Paints the foreground where the bitmap's bits are set (solid fills only), and records the
// bitmap as it was.
void FillThroughBitmap(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* drawable, int width, int height, int x,
                       int y)
{
    Record("FillThroughBitmap=" + std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
           "+" + std::to_string(y));
    BitmapFill fill{width, height, x, y, {}};
    const auto* bits = static_cast<const std::uint8_t*>(bitmap->bits);
    const Surface surface = SurfaceOf(drawable);
    const RegionRecord* clip = CompositeClipOf(gc);
    // The loops stop at the smaller of the size asked for and the bitmap's own, so the recorded
    // rows may be fewer or shorter than the recorded width and height.
    for (int row = 0; row < height && row < bitmap->drawable.height; ++row) {
        std::string text;
        for (int column = 0; column < width && column < bitmap->drawable.width; ++column) {
            const bool set = ReadPixel(bits, static_cast<int>(bitmap->bytesPerRow), 1, column, row) != 0;
            // The bit is noted before any clipping: the rows show what the bitmap held, the frame
            // buffer what the clip let through.
            text += set ? '#' : '.';
            if (set)
                DrawPixel(surface, clip, x + column, y + row, gc->foreground);
        }
        fill.rows.push_back(text);
    }
    Device().bitmapFills.push_back(std::move(fill));
}

// Backing store's copies between the frame buffer and a pixmap, clipped to the region.
void CopyFrame(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, bool save)
{
    State& device = Device();
    auto* bits = static_cast<std::uint8_t*>(pixmap->bits);
    const int row = static_cast<int>(pixmap->bytesPerRow);
    const int bpp = pixmap->drawable.bitsPerPixel;
    for (const Box& box : BoxesOf(region)) {
        for (int y = box.y1; y < box.y2; ++y) {
            for (int x = box.x1; x < box.x2; ++x) {
                // Saving: x, y are pixmap points; restoring: screen points.
                const int px = save ? x : x - xOrigin;
                // The region is in the coordinates of the side written to, and the origin leads to
                // the other side. With origin (10, 5), saving pixmap point (2, 3) reads screen
                // point (12, 8), and restoring screen point (12, 8) reads pixmap point (2, 3).
                const int py = save ? y : y - yOrigin;
                const int sx = save ? x + xOrigin : x;
                const int sy = save ? y + yOrigin : y;
                // Both ends must lie in their storage, since either may fall outside; a point that
                // fails is skipped and its destination keeps its value.
                if (px < 0 || py < 0 || px >= pixmap->drawable.width || py >= pixmap->drawable.height || sx < 0 ||
                    sy < 0 || sx >= device.options.width || sy >= device.options.height)
                    continue;
                if (save)
                    WritePixel(bits, row, bpp, px, py,
                               ReadPixel(device.frameBuffer.data(), device.frameBufferBytesPerRow,
                                         device.screenBitsPerPixel, sx, sy));
                else
                    WritePixel(device.frameBuffer.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, sx,
                               sy, ReadPixel(bits, row, bpp, px, py));
            }
        }
    }
}

void SaveAreas(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window)
{
    Record("SaveAreas", window);
    CopyFrame(pixmap, region, xOrigin, yOrigin, true);
}

void RestoreAreas(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window)
{
    Record("RestoreAreas", window);
    CopyFrame(pixmap, region, xOrigin, yOrigin, false);
}

// The device supplies only the save and restore copies; the other three entries are null.
const DeviceBackingStoreTable backingProcedures = {SaveAreas, RestoreAreas, nullptr, nullptr, nullptr};

// Built once and shared by every GC, so a change to this table shows in all of them. Entries not
// assigned here stay null through the empty initialiser, and the two glyph entries go straight to
// the rendering layer without a log line from this file.
GCDrawingOps gcOps = [] {
    GCDrawingOps ops{};
    ops.PutImage = PutImage;
    ops.CopyArea = CopyArea;
    ops.CopyPlane = CopyPlane;
    ops.PolyPoint = PolyPoint;
    ops.PolyLine = PolyLine;
    ops.PolySegment = PolySegment;
    ops.PolyRectangle = PolyRectangle;
    ops.PolyArc = PolyArc;
    ops.FillPoly = FillPoly;
    ops.PolyFillRectangle = PolyFillRectangle;
    ops.PolyFillArc = PolyFillArc;
    ops.PolyText8 = PolyText8;
    ops.PolyText16 = PolyText16;
    ops.ImageText8 = ImageText8;
    ops.ImageText16 = ImageText16;
    ops.PolyGlyphs = miPolyGlyphs;
    ops.ImageGlyphs = miImageGlyphs;
    ops.FillThroughBitmap = FillThroughBitmap;
    return ops;
}();

bool CreateGC(GCRecord* gc)
{
    // A failure is answered before the tables are set or the count is raised, so a refused GC must
    // not be counted down through DestroyGC.
    if (Fails("CreateGC"))
        return false;
    gc->functions = &gcFunctions;
    gc->ops = &gcOps;
    ++Device().liveGCs;
    return true;
}

void QueryBestSize(int sizeClass, std::uint16_t* width, std::uint16_t* height, ScreenRecord*)
{
    Record("QueryBestSize=" + std::to_string(sizeClass));
    const int preferred = Device().options.preferredTileSize;
    // Size class 0, or a preferred size of 0, leaves the caller's width and height as they came
    // in; otherwise both become the preferred size.
    if (preferred != 0 && sizeClass != 0) {
        *width = static_cast<std::uint16_t>(preferred);
        *height = static_cast<std::uint16_t>(preferred);
    }
}

}  // namespace

// Gives out the address of a constant table that lasts for the whole program, so the caller has
// nothing to free.
const DeviceBackingStoreTable* BackingProcedures()
{
    return &backingProcedures;
}

// Fills only the drawing slots. CopyWindowBits and RgnFromBitmap call back through the screen's
// region slots, such as RgnCreate and RgnFromRects, which must therefore be set before either is
// used.
void FillDrawingSlots(ScreenRecord* screen)
{
    screen->CreateGC = CreateGC;
    screen->QueryBestSize = QueryBestSize;
    screen->PaintBackground = PaintBackground;
    screen->PaintBorder = PaintBorder;
    screen->CopyWindowBits = CopyWindowBits;
    screen->GetImage = GetImage;
    screen->RgnFromBitmap = RgnFromBitmap;
}

}  // namespace testdev
