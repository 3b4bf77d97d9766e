// The bridge's pictures: a packed DIB from the clipboard becomes a pixmap of the server's own
// client, and a pixmap or what the server shows goes onto the clipboard as a bitmap.

#include <cstring>

#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "shell/clipboard.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/packed_dib.h"
#include "win32/kernel32/global_memory.h"
#include "win32/user32/clipboard.h"
#include "win32/user32/input.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "windowing/pixmap.h"

using namespace win32;

namespace {

// Only the id is kept: a client may free the pixmap through it. The address and the generation
// tell whether the id still names the pixmap made here; the address is only compared.
struct PastedPixmap {
    // An id of 0 marks an empty record, so FreeClipboardPixmap has nothing to do for it.
    std::uint32_t id = 0;
    std::uintptr_t address = 0;
    std::uint32_t generation = 0;
};
// Filled by PasteBitmapFromClipboard once a paste has fully succeeded, and emptied by
// FreeClipboardPixmap before it deletes anything.
PastedPixmap clipboardPixmap;

// Narrows a pointer for the %x of the trace lines. Where pointers have 64 bits the upper half is
// dropped, so the result must not be turned back into a pointer or used to compare pointers.
unsigned Address(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The clipboard takes the bitmap over; it is deleted when the clipboard cannot have it.
void PutBitmapOnClipboard(HBITMAP bitmap)
{
    // Until SetClipboardData succeeds the bitmap is still ours, so this early way out has to
    // delete it.
    if (!OpenClipboard(DisplayInfo.mainWindow)) {
        (void)DeleteObject(bitmap);
        return;
    }
    (void)EmptyClipboard();
    // EmptyClipboard has to come first: it drops the old contents and makes the main window the
    // clipboard's owner. After success the system owns the bitmap, and deleting it here would
    // leave the clipboard with a dead handle.
    if (SetClipboardData(CF_BITMAP, bitmap) == nullptr)
        (void)DeleteObject(bitmap);
    // With EnableAutoPaste the change comes straight back as a paste, which may free the
    // pixmap the bitmap was made from: nothing is touched after this.
    (void)CloseClipboard();
}

// The header and the table a pixmap of this many bits per pixel is described by.
struct PixmapDibInfo {
    // The table must follow the header directly, because the address of the whole struct is passed
    // as a BITMAPINFO. Its 1024 bytes serve as colours, as 256 WORD palette indexes or as three
    // 32-bit masks, depending on the bit count.
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

// Fills in the header and whichever form of table the bit count calls for. The height is negative
// for a top-down image, so 100 rows give -100, except where WindowsPlatformId is 0 and the value
// stays 100.
void DescribePixmap(const PixmapRecord* pixmap, PixmapDibInfo* info)
{
    // Listed as red, green, blue, while RGBQUAD starts with blue, hence the reversed subscripts
    // below: {128, 0, 0} becomes RGBQUAD{0, 0, 128, 0}.
    static constexpr BYTE Standard16[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    // The later code relies on these zeros: entry 0 of a 1-bit table stays black, and biClrUsed 0
    // means a table of full size for the bit count.
    std::memset(info, 0, sizeof *info);
    const int bits = pixmap->drawable.bitsPerPixel;
    BITMAPINFOHEADER& header = info->header;
    header.biSize = sizeof header;
    header.biWidth = pixmap->drawable.width;
    // Win32s has no top-down DIBs.
    header.biHeight = DisplayInfo.WindowsPlatformId == 0 ? pixmap->drawable.height : -LONG{pixmap->drawable.height};
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    // BI_BITFIELDS is valid for 16 and 32 bits only and makes GDI take three masks from the start
    // of the table. A 24-bit image has a fixed layout under BI_RGB and needs no masks.
    header.biCompression = bits == 16 || bits == 32 ? BI_BITFIELDS : BI_RGB;
    if (bits == 1) {
        info->colors[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bits == 4) {
        for (int i = 0; i < 16; ++i)
            info->colors[i] = RGBQUAD{Standard16[i][2], Standard16[i][1], Standard16[i][0], 0};
    } else if (bits == 8) {
        // An identity map in the WORD form that DIB_PAL_COLORS expects: pixel value n means entry
        // n of the palette selected into the context.
        auto* indexes = reinterpret_cast<WORD*>(info->colors);
        for (WORD i = 0; i < 256; ++i)
            indexes[i] = i;
    } else {
        std::uint32_t masks[3] = {0, 0, 0};
        ntfbColormapMasks(pixmap->drawable.screen, &masks[0], &masks[1], &masks[2]);
        std::memcpy(info->colors, masks, sizeof masks);
    }
}

}  // namespace

void FreeClipboardPixmap()
{
    // Works on a copy so that the record is already empty on every way out, and a second call
    // cannot delete the same id again.
    const PastedPixmap old = clipboardPixmap;
    clipboardPixmap = PastedPixmap{};
    // The resources of an earlier generation are gone, and the id may name another's now.
    if (old.id == 0 || old.generation != serverGeneration)
        return;
    TraceLogF(TracePixmaps, "PasteFromClipboard: destroying old clipboard <%x>\n", old.id);
    int deleted = 0;
    // A client may have freed the pixmap already, and the id may have been used again. Deletion
    // therefore needs both a pixmap under this id and the remembered address; otherwise the count
    // stays 0.
    void* value = LookupResourceByType(old.id, ResourceTypePixmap);
    if (value != nullptr && reinterpret_cast<std::uintptr_t>(value) == old.address) {
        DeleteResourceOfType(old.id, ResourceTypePixmap, false);
        deleted = resourceDeleteCount;
    }
    TraceLogF(TracePixmaps, "PasteFromClipboard: deleted <%d> elements for resource list\n", deleted);
}

// Returns a pixmap that is not yet a resource, so the caller has to register or destroy it. On
// null nothing is left to free.
PixmapRecord* CreatePixmapFromBitmap(const void* block, std::size_t blockSize)
{
    TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: entry --->\nCreatePixmapFromBitmap: calling ntfbCreatePixmap\n");
    PackedDibLayout layout;
    ScreenRecord* screen = screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr;
    // The layout may be used only after CheckPackedDib has accepted the block: the offsets and the
    // header pointer passed to SetDIBits below rest on it.
    if (screen == nullptr || !CheckPackedDib(block, blockSize, &layout)) {
        TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: the bitmap does not fit its block of %zu bytes\n", blockSize);
        return nullptr;
    }
    // Only depth 1 and the screen's own have a pixmap format that clients can use.
    const int depth = layout.bitCount == 1 ? 1 : screen->rootDepth;
    PixmapRecord* pixmap = screen->CreatePixmap(screen, layout.width, layout.rows, depth);
    if (pixmap == nullptr)
        return nullptr;
    TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: pixmap created OK\n");
    if (layout.bitCount > 8)
        TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: number of colors is forced to 0\n");
    else
        TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: biCitCount=<%d> implies colortable size <%d>\n",
                  layout.bitCount, 1 << layout.bitCount);
    // Traced when the table is not the full size for its bit count: a 4-bit picture with 10
    // entries is reported, one with 16 is not.
    if (layout.tableEntries != 0 &&
        (layout.bitCount > 8 || layout.tableEntries != (std::size_t{1} << layout.bitCount)))
        TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: using biClrUsed to get number of colors as <%zu>\n",
                  layout.tableEntries);
    TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: copy image\nCreatePixmapFromWinBitmap: SetDIBits\n");
    const auto* bytes = static_cast<const unsigned char*>(block);
    HDC context = GetDC(DisplayInfo.mainWindow);
    // The table holds colours, not palette indexes, whatever the display.
    HPALETTE previous = context != nullptr ? ntfbSetPalette(context, nullptr) : nullptr;
    ntfbPixmapGetBitmap(pixmap);
    // A missing context or bitmap counts as 0 rows copied, so the one comparison with layout.rows
    // below also catches those failures.
    const int rows = context != nullptr && pixmap->bitmap != nullptr
                         ? SetDIBits(context, pixmap->bitmap, 0, static_cast<UINT>(layout.rows),
                                     bytes + layout.bitsOffset, reinterpret_cast<const BITMAPINFO*>(bytes),
                                     DIB_RGB_COLORS)
                         : 0;
    if (pixmap->bitmap != nullptr)
        ntfbPixmapReleaseBitmap(pixmap);
    if (context != nullptr) {
        // The palette goes back while the context is still held; after ReleaseDC the handle may no
        // longer be used.
        ntfbRestorePalette(context, previous);
        (void)ReleaseDC(DisplayInfo.mainWindow, context);
    }
    // SetDIBits returns the number of scan lines it set. A partial copy is a failure too: 80 of
    // 100 rows destroys the pixmap rather than handing out a half-filled one.
    if (rows != layout.rows) {
        TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: SetDIBits copied %d of %d rows\n", rows, layout.rows);
        (void)screen->DestroyPixmap(pixmap);
        return nullptr;
    }
    TraceLogF(TracePixmaps, "CreatePixmapFromBitmap: exit <<< \n");
    return pixmap;
}

void PasteBitmapFromClipboard(WindowNode* root)
{
    TraceLogF(TracePixmaps, "PasteFromClipboard: Clipboard format is DIB.\nPasteFromClipboard: OpenClipboard.\n");
    if (!OpenClipboard(DisplayInfo.mainWindow))
        return;
    TraceLogF(TracePixmaps, "PasteFromClipboard: GetClipboardData.\n");
    // The handle stays the clipboard's: it is locked and unlocked but never freed, and it must not
    // be used after CloseClipboard. The pixmap is therefore built while the clipboard is open.
    HANDLE block = GetClipboardData(CF_DIB);
    const void* bytes = block != nullptr ? GlobalLock(block) : nullptr;
    // GlobalSize gives the upper limit for what CheckPackedDib may accept.
    PixmapRecord* pixmap = bytes != nullptr ? CreatePixmapFromBitmap(bytes, GlobalSize(block)) : nullptr;
    if (bytes != nullptr)
        (void)GlobalUnlock(block);
    TraceLogF(TracePixmaps, "PasteFromClipboard: CloseClipboard.\n");
    (void)CloseClipboard();
    if (pixmap == nullptr)
        return;
    const std::uint32_t id = FakeClientID(0);
    // The drawable has to carry the same id that it is registered under and that the property
    // hands to clients.
    pixmap->drawable.id = id;
    TraceLogF(TracePixmaps, "PasteFromClipboard: calling AddResource with pPixmap=<%x>\n", Address(pixmap));
    // A failed AddResource has freed the pixmap; the bridge keeps what it had.
    if (!AddResource(id, ResourceTypePixmap, pixmap)) {
        TraceLogF(TracePixmaps, "PasteFromClipboard: AddResource returned FALSE\n");
        return;
    }
    TraceLogF(TracePixmaps, "PasteFromClipboard: AddResource returned TRUE\n");
    (void)SetWindowProperty(root, SelectionAtom(), PixmapAtom, 32, PropModeReplace, 1, &id, true);
    // The order matters. The property is pointed at the new pixmap before the old one goes, and
    // the record is filled only afterwards: filled earlier, it would make this call destroy the
    // new pixmap.
    FreeClipboardPixmap();
    clipboardPixmap = PastedPixmap{id, reinterpret_cast<std::uintptr_t>(pixmap), serverGeneration};
}

void PutPixmapOnClipboard(PixmapRecord* pixmap)
{
    if (pixmap == nullptr || pixmap->drawable.width == 0 || pixmap->drawable.height == 0)
        return;
    PixmapDibInfo info;
    DescribePixmap(pixmap, &info);
    const int width = pixmap->drawable.width;
    const int height = pixmap->drawable.height;
    // From here on each path must reach ntfbReleaseDrawableDC.
    HDC source = ntfbGetDrawableDC(&pixmap->drawable);
    if (source == nullptr)
        return;
    const UINT usage = DisplayInfo.sizePalette != 0 && pixmap->drawable.depth > 1 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    // Made on the pixmap's own context, which holds a bitmap of the pixmap's format: a new
    // memory context would hold only its default monochrome one.
    HBITMAP bitmap =
        CreateDIBitmap(source, &info.header, 0, nullptr, reinterpret_cast<const BITMAPINFO*>(&info), usage);
    // After DeleteDC this handle is only compared with null, to tell whether the copy was
    // attempted. Null leaves a bitmap without a picture, which is deleted below.
    HDC memory = bitmap != nullptr ? CreateCompatibleDC(source) : nullptr;
    if (memory != nullptr) {
        // The bitmap must be selected out again before it goes to the clipboard, since a bitmap
        // still selected into a context cannot be used freely elsewhere.
        HGDIOBJ old = SelectObject(memory, bitmap);
        (void)BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        (void)SelectObject(memory, old);
        (void)DeleteDC(memory);
    }
    // Released before the clipboard is touched, because closing the clipboard can lead to a paste
    // that frees this pixmap.
    ntfbReleaseDrawableDC(&pixmap->drawable, source);
    if (bitmap == nullptr)
        return;
    if (memory == nullptr) {
        (void)DeleteObject(bitmap);
        return;
    }
    PutBitmapOnClipboard(bitmap);
}

void CaptureDisplay()
{
    int x = 0, y = 0, width = 0, height = 0;
    HWND window = nullptr;
    // With a WindowMode other than 0 the window stays null, and GetDC(nullptr) gives the context
    // of the whole screen.
    if (ServerConfig.WindowMode != 0) {
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
    } else {
        window = DisplayInfo.mainWindow;
        width = DisplayInfo.viewWidth;
        height = DisplayInfo.viewHeight;
        // Skips the scroll bar's space at the left or top: with VScrollAlign 2 and a scrollWidth
        // of 17 the copy starts at x = 16.
        if (ServerConfig.WindowState != 1 && ServerConfig.WindowState != 2) {
            if (ServerConfig.VScrollAlign == 2)
                x = DisplayInfo.scrollWidth - 1;
            if (ServerConfig.HScrollAlign == 2)
                y = DisplayInfo.scrollHeight - 1;
        }
    }
    // CreateBitmap answers a zero width or height with a 1 by 1 monochrome bitmap, not with a
    // failure, so an empty view has to stop here.
    if (width <= 0 || height <= 0)
        return;
    HDC source = GetDC(window);
    if (source == nullptr)
        return;
    // Takes the planes and bits per pixel of the source, so that the bitmap can be selected into a
    // context compatible with it.
    HBITMAP bitmap = CreateBitmap(width, height, static_cast<UINT>(GetDeviceCaps(source, PLANES)),
                                  static_cast<UINT>(GetDeviceCaps(source, BITSPIXEL)), nullptr);
    HDC memory = bitmap != nullptr ? CreateCompatibleDC(source) : nullptr;
    if (memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Both contexts get the same palette setting for the copy. The cursor is hidden meanwhile
        // to keep it out of the picture; ShowCursor counts its calls, so the two must stay paired.
        HPALETTE sourcePalette = ntfbSetPalette(source, nullptr);
        HPALETTE memoryPalette = ntfbSetPalette(memory, nullptr);
        (void)ShowCursor(FALSE);
        (void)BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY);
        (void)ShowCursor(TRUE);
        ntfbRestorePalette(memory, memoryPalette);
        ntfbRestorePalette(source, sourcePalette);
        (void)SelectObject(memory, old);
        (void)DeleteDC(memory);
    }
    (void)ReleaseDC(window, source);
    if (bitmap == nullptr)
        return;
    if (memory == nullptr) {
        (void)DeleteObject(bitmap);
        return;
    }
    PutBitmapOnClipboard(bitmap);
}
