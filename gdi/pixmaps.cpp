/*
 * Gives pixmaps a GDI bitmap and a memory context on demand and takes them away again. A pixmap
 * starts as a record with pixel memory; the first holder creates the bitmap from that memory, and
 * a context holder also holds the bitmap. When the last holder lets go, the bitmap stays in
 * BitmapCache for reuse, and eviction copies its pixels back to memory before deleting it. Gets
 * and releases must pair up, since both the context and the bitmap are kept by use counts.
 */
#include "gdi/pixmaps.h"

#include <cstring>

#include "gdi/device_caches.h"
#include "render/screen/visuals.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/hwnd_records.h"
#include "win32/gdi32/bitmap.h"
#include "win32/gdi32/gdi32.h"
#include "win32/kernel32/system_info.h"
#include "win32/user32/painting.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"
#include "windowing/window.h"

using namespace win32;

namespace {

// Colour pixmaps take the display's own format whatever their depth: a depth 8 pixmap on a display
// with 1 plane of 32 bits uses 32 bits per pixel here, not 8.
int DeviceBitsPerPixel(int depth)
{
    return depth == 1 ? 1 : DisplayInfo.planes * DisplayInfo.bitsPerPixel;
}

bool KnownDepth(int depth)
{
    return depth >= 1 && depth <= 32 && BitsPerPixelByDepth[depth] > 0;
}

// What the platform would refuse or the machine could not back, known before allocating.
bool PixelMemoryAllowed(std::int64_t bytes)
{
    // Leaves room for the record, so that record and pixels together still fit a signed 32-bit
    // size.
    if (bytes > std::int64_t{0x7FFFFFFF} - std::int64_t{sizeof(PixmapRecord)})
        return false;
    if (bytes > gdi::BitmapLimit())
        return false;
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return static_cast<std::uint64_t>(bytes) <= static_cast<std::uint64_t>(status.dwAvailPageFile);
}

}  // namespace

std::int64_t DevicePixelBytes(int width, int height, int depth)
{
    // The width is widened before the multiplication, so 65535 pixels of 32 bits and the product
    // with the height below cannot overflow.
    const std::int64_t rowBits = std::int64_t{width} * DeviceBitsPerPixel(depth);
    // Rounds each row up to whole 16-bit words, the row layout GetBitmapBits and SetBitmapBits
    // use. At depth 1, a width of 17 gives (17 + 15) / 16 = 2 words, so 4 bytes a row and 12 bytes
    // for 3 rows.
    const std::int64_t bytes = std::int64_t{height} * 2 * ((rowBits + 15) / 16);
    return bytes == 0 ? 2 : bytes;
}

// Uses the bits of the depth's X format, not the display's, so the result can differ from a row in
// DevicePixelBytes. Width 33 at depth 1 gives 4 * ((33 + 31) / 32) = 8 bytes; an unknown depth
// counts as 0 bits and gives 0.
std::int64_t ImageRowBytes(int width, int depth)
{
    const int bitsPerPixel = KnownDepth(depth) ? BitsPerPixelByDepth[depth] : 0;
    return 4 * ((std::int64_t{bitsPerPixel} * width + 31) / 32);
}

PixmapRecord* ntfbCreatePixmap(ScreenRecord* screen, int width, int height, int depth)
{
    // The upper limit is what the 16-bit width and height fields can hold. Zero is allowed, and
    // the bitmap is then made one pixel wide or high.
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF || !KnownDepth(depth))
        return nullptr;
    const std::int64_t bitsSize = DevicePixelBytes(width, height, depth);
    if (!PixelMemoryAllowed(bitsSize))
        return nullptr;
    // Strips of images make and drop a pixmap each: their bits are not cleared, as nothing
    // reads them before the first bitmap, made zeroed, gives them what it holds.
    PixmapRecord* pixmap = AllocPixmapRecord(screen, bitsSize, PixmapBits::Uncleared);
    if (pixmap == nullptr)
        return nullptr;
    pixmap->drawable.kind = DrawablePixmap;
    pixmap->drawable.windowClass = 0;
    pixmap->drawable.depth = static_cast<std::uint8_t>(depth);
    pixmap->drawable.bitsPerPixel = static_cast<std::uint8_t>(BitsPerPixelByDepth[depth]);
    pixmap->drawable.id = 0;
    pixmap->drawable.x = 0;
    pixmap->drawable.y = 0;
    pixmap->drawable.width = static_cast<std::uint16_t>(width);
    pixmap->drawable.height = static_cast<std::uint16_t>(height);
    pixmap->drawable.screen = screen;
    pixmap->drawable.serialNumber = NextSerialNumber();
    pixmap->referenceCount = 1;
    pixmap->deviceContext = nullptr;
    pixmap->bitmap = nullptr;
    pixmap->contextUseCount = 0;
    // -1 means no slot; 0 is a valid index, so clearing these fields to zero would name the first
    // entry.
    pixmap->contextCacheSlot = -1;
    pixmap->scratchCacheSlot = -1;
    pixmap->bitmapTableSlot = -1;
    pixmap->bitmapUseCount = 0;
    pixmap->bytesPerRow = static_cast<std::uint32_t>(ImageRowBytes(width, depth));
    // Stands for pixels that are logically zero although the memory was not cleared;
    // ntfbPixmapGetBitmap must act on it before the bits are used.
    pixmap->bitsAllZero = true;
    CountUp(&PixmapCounts);
    return pixmap;
}

// Drops one reference and frees the pixmap when it was the last. A null pixmap and a count already
// at 0 are accepted without change, and the result is true in each case.
bool ntfbDestroyPixmap(PixmapRecord* pixmap)
{
    if (pixmap == nullptr)
        return true;
    if (pixmap->referenceCount == 1) {
        TraceLogF(TracePixmaps,
                  "ntfbDestroyPixmap: pixmap is <%x>\n\treducing refcnt from 1 to 0.\n\tunrealize and xfree pixmap.\n",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pixmap)));
        // Must be 0 before the bitmap goes: ntfbBitmapEvict copies pixels back only for a pixmap
        // that still has references, and this memory is about to be freed.
        pixmap->referenceCount = 0;
        ntfbPixmapUnrealizeBitmap(pixmap);
        xfree(pixmap);
        if (!CountDown(&PixmapCounts))
            TraceLogF(TracePixmaps, "Number of pixmaps in use %d\n", PixmapCounts.inUse);
        return true;
    }
    TraceLogF(TracePixmaps, "ntfbDestroyPixmap: pixmap is <%x>\n\trefcnt is <%d>, decrementing (if > 0)\n",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pixmap)), pixmap->referenceCount);
    if (pixmap->referenceCount > 0)
        --pixmap->referenceCount;
    return true;
}

// Adds a bitmap holder, creating and filling the bitmap if there is none. If even a one-pixel
// bitmap cannot be made, it returns without adding a holder and leaves the bitmap null.
void ntfbPixmapGetBitmap(PixmapRecord* pixmap)
{
    if (pixmap->bitmap == nullptr) {
        // CreateBitmap answers a zero width or height with a 1 x 1 monochrome bitmap, which would
        // not match the format of a colour pixmap.
        const int width = pixmap->drawable.width != 0 ? pixmap->drawable.width : 1;
        const int height = pixmap->drawable.height != 0 ? pixmap->drawable.height : 1;
        const UINT planes = pixmap->drawable.bitsPerPixel == 1 ? 1 : static_cast<UINT>(DisplayInfo.planes);
        const UINT bits = pixmap->drawable.bitsPerPixel == 1 ? 1 : static_cast<UINT>(DisplayInfo.bitsPerPixel);
        HBITMAP bitmap = CreateBitmap(width, height, planes, bits, nullptr);
        const bool wholeSize = bitmap != nullptr;
        if (bitmap == nullptr)
            bitmap = CreateBitmap(1, 1, planes, bits, nullptr);
        if (bitmap == nullptr) {
            TraceLogF(TraceErrors, "ntfbPixmapGetBitmap: FATAL ERROR: CreateBitmap() failed.\n");
            return;
        }
        pixmap->bitmap = bitmap;
        // The screen pixmap has no memory of its own; bits known to be zeros are what the new
        // bitmap holds already.
        const bool zeros = pixmap->bitsAllZero && pixmap->bits == pixmap + 1;
        // Cleared as soon as a bitmap exists, since drawing changes the bitmap without telling
        // this record; a later bitmap must be filled from the saved bits.
        pixmap->bitsAllZero = false;
        // From here the bits are read back as they are at an eviction, which a stand-in
        // bitmap of one pixel would not fill: they become the zeros they stood for.
        if (zeros && !wholeSize)
            std::memset(pixmap->bits, 0, pixmap->bitsSize);
        if (pixmap->bits != nullptr && !zeros)
            SetBitmapBits(bitmap, pixmap->bitsSize, pixmap->bits);
        const int slot = ntfbBitmapCacheSlot();
        // Without a slot the bitmap still serves its present holders, but the last release deletes
        // it instead of keeping it.
        if (slot < 0) {
            TraceLogF(TraceErrors, "ntfbPixmapGetBitmap: ERROR - We should have found a free entry.\n");
            pixmap->bitmapTableSlot = -1;
        } else {
            pixmap->bitmapTableSlot = slot;
            BitmapCache[slot].pixmap = pixmap;
        }
        CountUp(&BitmapCounts);
    }
    ++pixmap->bitmapUseCount;
}

// Gives back one holder. When the last one goes, a bitmap that owns its table entry stays alive
// there with its use counted, so the next get skips the creation and the copying; one without an
// entry is evicted at once.
void ntfbPixmapReleaseBitmap(PixmapRecord* pixmap)
{
    if (pixmap->bitmap == nullptr) {
        TraceLogF(TraceErrors, "ntfbPixmapReleaseBitmap: FATAL ERROR - Bitmap is NULL.\n");
        return;
    }
    if (pixmap->bitmapUseCount == 0) {
        TraceLogF(TraceErrors, "ntfbPixmapReleaseBitmap: FATAL ERROR - Reference count is already zero.\n");
        return;
    }
    if (--pixmap->bitmapUseCount != 0)
        return;
    const int slot = pixmap->bitmapTableSlot;
    // The entry must name this very pixmap: a slot number alone does not prove that the entry was
    // not given to another.
    if (slot >= 0 && slot < BitmapCacheCount && BitmapCache[slot].pixmap == pixmap) {
        ++BitmapCache[slot].useCount;
        return;
    }
    ntfbBitmapEvict(pixmap);
    TraceLogF(TraceErrors, "ntfbPixmapReleaseBitmap: ERROR - We should have had a free entry.\n");
}

// The first holder takes a bitmap holder and a context; nested holders share both. Two gets
// therefore need two releases, and only the second release returns the context.
HDC ntfbPixmapGetDC(PixmapRecord* pixmap)
{
    if (pixmap->contextUseCount == 0) {
        ntfbPixmapGetBitmap(pixmap);
        int slot = -1;
        pixmap->deviceContext = ntfbDCCacheGet(pixmap->bitmap, &slot);
        pixmap->contextCacheSlot = slot;
        if (pixmap->deviceContext != nullptr)
            CountUp(&ContextCounts);
    }
    // Counted even when no context was had, so that callers can release in the same way after a
    // failure.
    ++pixmap->contextUseCount;
    return pixmap->deviceContext;
}

void ntfbPixmapReleaseDC(PixmapRecord* pixmap)
{
    if (pixmap->contextUseCount == 0)
        return;
    if (--pixmap->contextUseCount != 0)
        return;
    HDC context = pixmap->deviceContext;
    // Cleared before the bitmap is released: that release may evict, and ntfbPixmapDeselectBitmap
    // refuses while a context is still recorded here.
    pixmap->deviceContext = nullptr;
    pixmap->contextCacheSlot = -1;
    if (context != nullptr) {
        ntfbDCCacheRelease(context);
        if (!CountDown(&ContextCounts))
            TraceLogF(TraceGeneral, "Number of DCs in use %d\n", ContextCounts.inUse);
    }
    if (pixmap->bitmap != nullptr)
        ntfbPixmapReleaseBitmap(pixmap);
}

// Makes the context cache let go of the bitmap, which GDI would not delete while it is selected. A
// pixmap with a context in use is refused with an error in the log.
void ntfbPixmapDeselectBitmap(PixmapRecord* pixmap)
{
    if (pixmap->deviceContext != nullptr) {
        TraceLogF(TraceErrors, "FATAL ERROR: Cannot unrealize pixmap that is selected into a DC.\n");
        return;
    }
    ntfbDCCacheForgetBitmap(pixmap->bitmap);
}

// Saves the pixels if the pixmap lives on, deletes the bitmap and clears both sides of the table
// link. The pixmap can be realized again later from its saved bits.
void ntfbBitmapEvict(PixmapRecord* pixmap)
{
    if (pixmap->bitmap != nullptr) {
        ntfbPixmapDeselectBitmap(pixmap);
        // Read back after the deselection and before the deletion, the last moment at which the
        // drawn pixels exist.
        if (pixmap->referenceCount != 0 && pixmap->bits != nullptr)
            GetBitmapBits(pixmap->bitmap, static_cast<LONG>(pixmap->bitsSize), pixmap->bits);
        DeleteObject(pixmap->bitmap);
        if (!CountDown(&BitmapCounts))
            TraceLogF(TracePixmaps, "Number of bitmaps in use %d\n", BitmapCounts.inUse);
    }
    // The table must never name a pixmap without a bitmap: that pixmap may be freed next.
    const int slot = pixmap->bitmapTableSlot;
    if (slot >= 0 && slot < BitmapCacheCount && BitmapCache[slot].pixmap == pixmap)
        BitmapCache[slot].pixmap = nullptr;
    pixmap->bitmap = nullptr;
    pixmap->bitmapTableSlot = -1;
}

// Takes the bitmap away from a pixmap that is being destroyed, even if holders remain: their
// counts are reset by force so that no context or table entry outlives the record.
void ntfbPixmapUnrealizeBitmap(PixmapRecord* pixmap)
{
    if (pixmap->bitmap == nullptr)
        return;
    if (pixmap->bitmapUseCount != 0) {
        TraceLogF(TraceErrors, "ntfbPixmapUnrealizeBitmap: FATAL ERROR - This bitmap is reference counted.\n");
        // The block is freed next: a context still naming it goes back to the cache first.
        if (pixmap->deviceContext != nullptr) {
            ntfbDCCacheRelease(pixmap->deviceContext);
            if (!CountDown(&ContextCounts))
                TraceLogF(TraceGeneral, "Number of DCs in use %d\n", ContextCounts.inUse);
            pixmap->deviceContext = nullptr;
            pixmap->contextUseCount = 0;
            pixmap->contextCacheSlot = -1;
        }
        pixmap->bitmapUseCount = 0;
    } else if (pixmap->bitmapTableSlot < 0) {
        TraceLogF(TraceErrors, "ntfbPixmapUnrealizeBitmap: FATAL ERROR - This bitmap should not be here.\n");
    } else if (pixmap->bitmapTableSlot < BitmapCacheCount) {
        // The entry becomes free, so the uses counted for this pixmap must not carry over to the
        // next one there.
        BitmapCache[pixmap->bitmapTableSlot].useCount = 0;
    }
    // The reference count is 0 here, so nothing is copied back.
    ntfbBitmapEvict(pixmap);
}

namespace {

// The Windows window a window draws into: the main window, or its top-level's own. A window
// without one must not fall back on the desktop, so it gets none: drawing there does nothing.
HWND DrawableHwnd(const DrawableHeader* drawable)
{
    if (ServerConfig.WindowMode == 0)
        return DisplayInfo.mainWindow;
    // The cast relies on the drawable header standing at the start of the window record.
    const WindowHwndRecord* record = HwndRecordOf(reinterpret_cast<const WindowNode*>(drawable));
    return record != nullptr ? record->hwnd : nullptr;
}

}  // namespace

HDC ntfbGetDrawableDC(DrawableHeader* drawable)
{
    if (drawable == nullptr)
        return nullptr;
    if (drawable->kind == DrawablePixmap)
        return ntfbPixmapGetDC(reinterpret_cast<PixmapRecord*>(drawable));
    const HWND hwnd = DrawableHwnd(drawable);
    // GetDC on a null window would give the context of the whole screen, so outside mode 0 a
    // missing window yields a null context instead.
    return hwnd != nullptr || ServerConfig.WindowMode == 0 ? GetDC(hwnd) : nullptr;
}

void ntfbReleaseDrawableDC(DrawableHeader* drawable, HDC context)
{
    if (drawable == nullptr)
        return;
    if (drawable->kind == DrawablePixmap) {
        // A pixmap finds its context in its own record, so the one passed in is not looked at.
        ntfbPixmapReleaseDC(reinterpret_cast<PixmapRecord*>(drawable));
        return;
    }
    // ReleaseDC needs the window the context came from. It is looked up again here, so the
    // drawable must keep its window between get and release.
    if (context != nullptr)
        ReleaseDC(DrawableHwnd(drawable), context);
}
