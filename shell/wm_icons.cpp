// The Windows icon of a top-level, made from the pixmaps its WM_HINTS name.

#include <algorithm>

#include "gdi/pixmaps.h"
#include "gdi/region_cache.h"
#include "render/region/region.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/hwnd_records.h"
#include "shell/wm_properties.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

using namespace win32;

namespace {

constexpr int PlatformWin32s = 0;

// Answers null for an id that names no pixmap, as when a client has freed the pixmap its hints
// still name.
PixmapRecord* PixmapById(std::uint32_t id)
{
    return static_cast<PixmapRecord*>(LookupResourceByType(id, ResourceTypePixmap));
}

// The pixmap's pixels into the icon-sized pixmap: stretched with ForceIcons, else as they are
// at the corner.
void CopyInto(HDC to, int width, int height, HDC from, const PixmapRecord* source, DWORD rop)
{
    // For a 32x32 icon, a 48x48 pixmap is shrunk whole when stretching and otherwise cut to its
    // top left 32x32 pixels. A 16x16 one, not stretched, fills just that corner and leaves the
    // rest untouched.
    if (ServerConfig.ForceIcons)
        (void)StretchBlt(to, 0, 0, width, height, from, 0, 0, source->drawable.width, source->drawable.height, rop);
    else
        (void)BitBlt(to, 0, 0, std::min<int>(width, source->drawable.width),
                     std::min<int>(height, source->drawable.height), from, 0, 0, rop);
}

// A GDI region of the icon's area less the region's pixels, or null.
HRGN OutsideOf(RegionRecord* region, int width, int height)
{
    // A null region takes nothing away, so the whole area is answered. The caller must delete the
    // result.
    HRGN result = CreateRectRgn(0, 0, width, height);
    if (result != nullptr && region != nullptr &&
        CombineRgn(result, result, ntfbBuildGdiRegion(region), RGN_DIFF) == ERROR) {
        DeleteObject(result);
        return nullptr;
    }
    return result;
}

}  // namespace

// Draws a 1-bit mask and a colour picture into two icon-sized pixmaps, joins them into an icon and
// stores it in the record in place of the former one. When a step fails before the icon exists,
// the former icon stays.
void MakeIconFromHints(WindowNode* window, int flag)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (flag == 0 || record == nullptr || !(record->wmHintFlags & HintIconPixmap))
        return;
    PixmapRecord* icon = PixmapById(record->iconPixmap);
    if (icon == nullptr)
        return;
    PixmapRecord* iconMask = (record->wmHintFlags & HintIconMask) ? PixmapById(record->iconMask) : nullptr;
    // A mask must be one bit deep; any other is ignored and the icon is made without it.
    if (iconMask != nullptr && iconMask->drawable.depth != 1)
        iconMask = nullptr;
    ScreenRecord* screen = icon->drawable.screen;
    // At least 1 in each direction, so that a pixmap of no size is not asked for.
    const int width = std::max(DisplayInfo.maxCursorWidth, 1);
    const int height = std::max(DisplayInfo.maxCursorHeight, 1);
    PixmapRecord* mask = ntfbCreatePixmap(screen, width, height, 1);
    PixmapRecord* colour = ntfbCreatePixmap(screen, width, height, icon->drawable.depth);
    if (mask == nullptr || colour == nullptr) {
        // Either one may have been made before the other failed, so each is checked and freed by
        // itself.
        if (mask != nullptr)
            (void)ntfbDestroyPixmap(mask);
        if (colour != nullptr)
            (void)ntfbDestroyPixmap(colour);
        return;
    }
    // The mask: 1 where the icon lets the desktop through, the X mask's 0 bits.
    // Cached contexts may come with the clip of their last use.
    const HDC maskDc = ntfbPixmapGetDC(mask);
    if (maskDc != nullptr)
        (void)SelectClipRgn(maskDc, nullptr);
    if (maskDc != nullptr && iconMask != nullptr) {
        const HDC from = ntfbPixmapGetDC(iconMask);
        // NOTSRCCOPY inverts the bits, as X marks drawn pixels with 1 while the Windows mask marks
        // them with 0.
        if (from != nullptr)
            CopyInto(maskDc, width, height, from, iconMask, NOTSRCCOPY);
        ntfbPixmapReleaseDC(iconMask);
    }
    const HDC colourDc = ntfbPixmapGetDC(colour);
    if (colourDc != nullptr)
        (void)SelectClipRgn(colourDc, nullptr);
    if (colourDc != nullptr && maskDc != nullptr) {
        // Where the desktop shows through, the colour must stay black: it is XORed on.
        RegionRecord* seeThrough = icon->drawable.depth > 1 && iconMask != nullptr ? ntfbBitmapToRegion(mask)
                                                                                   : nullptr;
        // With these pixels clipped away, the copy of the icon below cannot put colour where the
        // mask is 1.
        if (seeThrough != nullptr && screen->RgnNotEmpty(seeThrough)) {
            if (HRGN clip = OutsideOf(seeThrough, width, height); clip != nullptr) {
                (void)SelectClipRgn(colourDc, clip);
                // SelectClipRgn works with a copy of the region, so the original can go at once.
                DeleteObject(clip);
            }
        }
        if (seeThrough != nullptr)
            screen->RgnDestroy(seeThrough);
        if (const HDC from = ntfbPixmapGetDC(icon); from != nullptr)
            CopyInto(colourDc, width, height, from, icon, SRCCOPY);
        ntfbPixmapReleaseDC(icon);
        (void)SelectClipRgn(colourDc, nullptr);
        // A 1-bit icon takes its mask over what was copied: the whole icon when stretched.
        if (icon->drawable.depth == 1) {
            // NOTSRCERASE sets each bit to NOT (mask OR colour). Where the mask is 0 the icon's
            // bit is inverted, 1 becoming 0 and 0 becoming 1; where the mask is 1 the result is 0,
            // the black that see-through pixels need.
            const bool stretched = ServerConfig.ForceIcons != 0;
            (void)BitBlt(colourDc, 0, 0, stretched ? width : std::min<int>(width, icon->drawable.width),
                         stretched ? height : std::min<int>(height, icon->drawable.height), maskDc, 0, 0, NOTSRCERASE);
        }
    }
    if (colourDc != nullptr)
        ntfbPixmapReleaseDC(colour);
    if (maskDc != nullptr)
        ntfbPixmapReleaseDC(mask);

    // CreateIconIndirect needs bitmaps that are not selected into a device context. Hence the
    // order: contexts released, bitmaps deselected, and then fetched so that the `bitmap` fields
    // can be read.
    ntfbPixmapDeselectBitmap(mask);
    ntfbPixmapDeselectBitmap(colour);
    ntfbPixmapGetBitmap(mask);
    ntfbPixmapGetBitmap(colour);
    ICONINFO info{TRUE, 0, 0, mask->bitmap, colour->bitmap};
    const HICON made = mask->bitmap != nullptr && colour->bitmap != nullptr ? CreateIconIndirect(&info) : nullptr;
    if (made != nullptr) {
        if (record->icon != nullptr)
            DestroyIcon(record->icon);
        // The record owns the icon from here on, even when there is no Windows window yet to send
        // it to.
        record->icon = made;
        if (LocalWindowManager() && record->hwnd != nullptr && DisplayInfo.WindowsPlatformId != PlatformWin32s &&
            !DisplayInfo.oldShell) {
            const auto busy = Busy(record);
            // WM_SETICON does not hand over ownership, so the record must keep the icon alive
            // while the window uses it.
            SendMessage(record->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made));
        }
    }
    // The icon has its own copies of both bitmaps, so the pixmaps can be given up whether or not
    // it was made.
    ntfbPixmapReleaseBitmap(mask);
    ntfbPixmapReleaseBitmap(colour);
    (void)ntfbDestroyPixmap(mask);
    (void)ntfbDestroyPixmap(colour);
}
