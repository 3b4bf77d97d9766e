// Cursors and icons: an AND mask and an image per pixel, shown as
// (screen AND mask) XOR image. A monochrome bit stands for an all-0 or all-1 device pixel, so
// 0/0 gives black, 0/1 white, 1/0 the screen unchanged and 1/1 the screen inverted.

#include "win32/base/errors.h"
#include "win32/base/handle_table.h"
#include "win32/desktop/display_profile.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/bitmap.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/desktop_state.h"
#include "win32/user32/input.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace win32 {

namespace user {

namespace {

constexpr int CursorSide = 32;

// One type serves cursors and icons. Mask and image are stored row by row, so pixel (x, y) is at y
// * width + x in both.
struct CursorObject {
    bool icon = false;
    // Marks the shared arrow, which DestroyCursor leaves alone.
    bool predefined = false;
    int width = 0;
    int height = 0;
    POINT hotSpot{0, 0};
    std::vector<bool> mask;  // 1: keep the screen's bits
    // Either monochrome image bits or device pixels of the display format.
    bool colour = false;
    // Filled when colour is false; otherwise imagePixels is, and the other one stays empty.
    std::vector<bool> imageBits;
    std::vector<std::uint32_t> imagePixels;
};

// Icons and cursors share this table, so a handle of either kind works in every function here. It
// is not destroyed at the program's end.
HandleTable<CursorObject, HICON>& Cursors()
{
    static auto* table = new HandleTable<CursorObject, HICON>(HandleSpace::Icon);
    return *table;
}

CursorObject* LookupCursor(HICON handle)
{
    return Cursors().Lookup(handle);
}

// The table stores a plain pointer, and the object lives until DestroyCursor deletes it. If no
// handle can be allocated, the unique_ptr still owns the object and frees it.
HICON Register(std::unique_ptr<CursorObject> cursor)
{
    const HICON handle = Cursors().Allocate(cursor.get());
    if (handle != nullptr)
        cursor.release();
    return handle;
}

// Looked up again at each use, since the handle may no longer name a cursor.
HCURSOR shownCursor = nullptr;
HCURSOR arrowHandle = nullptr;
// The cursor is drawn while this is 0 or more.
int displayCount = 0;

// An arrow, black edged and white inside, its tip at the hot spot (0, 0).
std::unique_ptr<CursorObject> MakeArrow()
{
    auto arrow = std::make_unique<CursorObject>();
    arrow->predefined = true;
    arrow->width = CursorSide;
    arrow->height = CursorSide;
    // Starts fully transparent: mask 1 with image 0 leaves the screen unchanged.
    arrow->mask.assign(CursorSide * CursorSide, true);
    arrow->imageBits.assign(CursorSide * CursorSide, false);
    // Row y covers x from 0 to min(y, 11). Row 5 is black at 0 and 5 and white from 1 to 4; from
    // row 11 on the width stays at 12, and row 18 is all black to close the shape.
    for (int y = 0; y < 19; ++y) {
        const int last = std::min(y, 11);
        for (int x = 0; x <= last; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * CursorSide + x);
            arrow->mask[at] = false;
            const bool edge = x == 0 || x == last || y == 18;
            arrow->imageBits[at] = !edge;
        }
    }
    return arrow;
}

// Bit (x, y) of a monochrome plane with WORD-aligned rows, most significant bit leftmost.
bool PlaneBit(const BYTE* plane, int stride, int x, int y)
{
    // For x = 10 this tests byte 1 of the row with 0x80 >> 2 = 0x20.
    return (plane[static_cast<std::size_t>(y) * stride + x / 8] & (0x80 >> (x % 8))) != 0;
}

// Bytes in a row padded to whole WORDs: a width of 16 needs 2 bytes, 17 needs 4.
int WordStride(int width)
{
    return (width + 15) / 16 * 2;
}

// The value to XOR at one pixel. The parameter ones has every significant bit of the target format
// set, so a monochrome 1 becomes an all-1 device pixel.
std::uint32_t ImagePixel(const CursorObject& cursor, std::size_t at, std::uint32_t ones)
{
    if (cursor.colour)
        return cursor.imagePixels[at] & ones;
    return cursor.imageBits[at] ? ones : 0;
}

// Copies a width by height block of a monochrome bitmap, starting at row rowOffset. It fails,
// leaving out untouched, when the bitmap has another format or is too small.
bool ReadMono(const gdi::BitmapObject* bitmap, int rowOffset, int width, int height, std::vector<bool>* out)
{
    const desktop::Surface& surface = bitmap->surface;
    if (surface.Format() != desktop::PixelFormat::Mono || surface.Width() < width ||
        surface.Height() < rowOffset + height)
        return false;
    out->resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            (*out)[static_cast<std::size_t>(y * width + x)] = surface.Pixel(x, y + rowOffset) != 0;
    }
    return true;
}

// Builds a new monochrome bitmap that the caller must delete. With a second plane it is twice as
// high, the second plane below the first, the layout CreateIconIndirect reads back.
HBITMAP MonoBitmap(const std::vector<bool>& first, const std::vector<bool>* second, int width, int height)
{
    const int rows = second != nullptr ? 2 * height : height;
    const HBITMAP hbm = gdi::NewBitmap(desktop::PixelFormat::Mono, width, rows);
    gdi::BitmapObject* bitmap = gdi::LookupBitmap(hbm);
    if (bitmap == nullptr)
        return nullptr;
    for (int y = 0; y < rows; ++y) {
        // In the lower half y % height starts again at 0: with a height of 32, row 40 is row 8 of
        // the second plane.
        const std::vector<bool>& plane = y < height ? first : *second;
        for (int x = 0; x < width; ++x)
            bitmap->surface.SetPixel(x, y, plane[static_cast<std::size_t>((y % height) * width + x)] ? 1 : 0);
    }
    return hbm;
}

}  // namespace

HCURSOR ArrowCursor()
{
    // Made on first use, and made again if its handle is no longer in the table.
    if (LookupCursor(arrowHandle) == nullptr)
        arrowHandle = Register(MakeArrow());
    return arrowHandle;
}

// Composites the shown cursor into device pixels of the screen's size.
void CompositeCursor(std::vector<std::uint32_t>& pixels, int width, int height, desktop::PixelFormat format)
{
    const CursorObject* cursor = LookupCursor(shownCursor);
    // A negative display count hides the cursor without forgetting which one is set.
    if (cursor == nullptr || displayCount < 0)
        return;
    POINT pointer;
    GetCursorPos(&pointer);
    const std::uint32_t ones = desktop::SignificantMask(format);
    for (int y = 0; y < cursor->height; ++y) {
        // The hot spot, not the image's corner, lies on the pointer. Rows and columns that fall
        // outside the screen are skipped one by one, so a cursor at the edge is drawn in part.
        const int sy = pointer.y - cursor->hotSpot.y + y;
        if (sy < 0 || sy >= height)
            continue;
        for (int x = 0; x < cursor->width; ++x) {
            const int sx = pointer.x - cursor->hotSpot.x + x;
            if (sx < 0 || sx >= width)
                continue;
            const std::size_t at = static_cast<std::size_t>(y * cursor->width + x);
            std::uint32_t& pixel = pixels[static_cast<std::size_t>(sy) * width + sx];
            // Mask 0 clears the screen's pixel and mask 1 keeps it, then the image is XORed in:
            // with mask 1 and an all-1 image the pixel is inverted.
            pixel = ((pixel & (cursor->mask[at] ? ones : 0)) ^ ImagePixel(*cursor, at, ones)) & ones;
        }
    }
}

}  // namespace user

using user::CursorObject;
using user::LookupCursor;

HCURSOR LoadCursor(HINSTANCE, LPCSTR lpCursorName)
{
    // Compares the pointers, not characters: IDC_ARROW is a resource number carried in a pointer
    // and must not be read as a string.
    if (lpCursorName != IDC_ARROW)
        return nullptr;
    return user::ArrowCursor();
}

HCURSOR CreateCursor(HINSTANCE, int xHotSpot, int yHotSpot, int nWidth, int nHeight, const void* pvANDPlane,
                     const void* pvXORPlane)
{
    // Sides are limited to 256; DrawIcon relies on this limit in its bounds check.
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 256 || nHeight > 256 || pvANDPlane == nullptr ||
        pvXORPlane == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto cursor = std::make_unique<CursorObject>();
    cursor->width = nWidth;
    cursor->height = nHeight;
    // The hot spot is moved inside the image: 40 in a width of 32 becomes 31.
    cursor->hotSpot = POINT{std::clamp(xHotSpot, 0, nWidth - 1), std::clamp(yHotSpot, 0, nHeight - 1)};
    const int stride = user::WordStride(nWidth);
    const auto* andPlane = static_cast<const BYTE*>(pvANDPlane);
    const auto* xorPlane = static_cast<const BYTE*>(pvXORPlane);
    // Pushing row by row gives the y * width + x order the drawing code indexes with.
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            cursor->mask.push_back(user::PlaneBit(andPlane, stride, x, y));
            cursor->imageBits.push_back(user::PlaneBit(xorPlane, stride, x, y));
        }
    }
    return user::Register(std::move(cursor));
}

// Copies the pixels out of the given bitmaps, so the caller keeps them and may delete them
// afterwards.
HICON CreateIconIndirect(const ICONINFO* piconinfo)
{
    if (piconinfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const gdi::BitmapObject* mask = gdi::LookupBitmap(piconinfo->hbmMask);
    const gdi::BitmapObject* colour = gdi::LookupBitmap(piconinfo->hbmColor);
    // A missing colour bitmap is allowed, but a colour handle that names no bitmap is an error.
    if (mask == nullptr || (piconinfo->hbmColor != nullptr && colour == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto cursor = std::make_unique<CursorObject>();
    cursor->icon = piconinfo->fIcon != FALSE;
    cursor->width = mask->surface.Width();
    // Without a colour bitmap the mask holds both planes, one above the other: a 32 by 64 mask
    // makes a 32 by 32 cursor.
    cursor->height = colour != nullptr ? mask->surface.Height() : mask->surface.Height() / 2;
    if (cursor->width <= 0 || cursor->height <= 0 || cursor->width > 256 || cursor->height > 256)
        return nullptr;
    if (!user::ReadMono(mask, 0, cursor->width, cursor->height, &cursor->mask))
        return nullptr;
    if (colour == nullptr) {
        // The image plane starts at row height, right below the AND plane.
        if (!user::ReadMono(mask, cursor->height, cursor->width, cursor->height, &cursor->imageBits))
            return nullptr;
    } else if (colour->surface.Format() == desktop::PixelFormat::Mono) {
        if (!user::ReadMono(colour, 0, cursor->width, cursor->height, &cursor->imageBits))
            return nullptr;
    } else {
        // Checked before copying, since the mask sets the size and the colour bitmap may be
        // smaller.
        if (colour->surface.Width() < cursor->width || colour->surface.Height() < cursor->height)
            return nullptr;
        cursor->colour = true;
        for (int y = 0; y < cursor->height; ++y) {
            for (int x = 0; x < cursor->width; ++x)
                cursor->imagePixels.push_back(colour->surface.Pixel(x, y));
        }
    }
    // Icons ignore the given hot spot and take their centre, (16, 16) for 32 by 32.
    const LONG hotX = cursor->icon ? cursor->width / 2 : static_cast<LONG>(piconinfo->xHotspot);
    const LONG hotY = cursor->icon ? cursor->height / 2 : static_cast<LONG>(piconinfo->yHotspot);
    cursor->hotSpot =
        POINT{std::clamp<LONG>(hotX, 0, cursor->width - 1), std::clamp<LONG>(hotY, 0, cursor->height - 1)};
    return user::Register(std::move(cursor));
}

// Returns new bitmaps that the caller must delete; the cursor's own data is not shared.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo)
{
    const CursorObject* cursor = LookupCursor(hIcon);
    if (cursor == nullptr || piconinfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ICONINFO info{cursor->icon ? TRUE : FALSE, static_cast<DWORD>(cursor->hotSpot.x),
                  static_cast<DWORD>(cursor->hotSpot.y), nullptr, nullptr};
    if (cursor->colour) {
        info.hbmMask = user::MonoBitmap(cursor->mask, nullptr, cursor->width, cursor->height);
        info.hbmColor = gdi::NewBitmap(desktop::Framebuffer().Format(), cursor->width, cursor->height);
        gdi::BitmapObject* bitmap = gdi::LookupBitmap(info.hbmColor);
        if (bitmap != nullptr) {
            for (int y = 0; y < cursor->height; ++y)
                bitmap->surface.WriteRow(0, y, cursor->width,
                                         cursor->imagePixels.data() + static_cast<std::size_t>(y) * cursor->width);
        }
    } else {
        // A monochrome cursor comes back as one mask of double height with a null hbmColor, even
        // if it was made from two monochrome bitmaps.
        info.hbmMask = user::MonoBitmap(cursor->mask, &cursor->imageBits, cursor->width, cursor->height);
    }
    // If either bitmap could not be made, the other one is deleted and the caller's structure
    // stays unwritten.
    if (info.hbmMask == nullptr || (cursor->colour && info.hbmColor == nullptr)) {
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
        return FALSE;
    }
    *piconinfo = info;
    return TRUE;
}

BOOL DestroyCursor(HCURSOR hCursor)
{
    CursorObject* cursor = LookupCursor(hCursor);
    if (cursor == nullptr)
        return FALSE;
    if (cursor->predefined)
        return TRUE;  // shared by everyone; never destroyed
    // Forgotten here, so that a handle value used again for another cursor does not suddenly show
    // up as the current one.
    if (user::shownCursor == hCursor)
        user::shownCursor = nullptr;
    // The handle goes first, then the object, so the table does not point at freed memory.
    user::Cursors().Free(hCursor);
    delete cursor;
    return TRUE;
}

BOOL DestroyIcon(HICON hIcon)
{
    // Both kinds live in one table, so destroying works the same way for either.
    return DestroyCursor(hIcon);
}

// Draws with the icon's corner at (X, Y), without regard to the hot spot. An icon wholly out of
// reach still counts as drawn.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon)
{
    const CursorObject* cursor = LookupCursor(hIcon);
    gdi::DeviceContext* dc = gdi::LookupDC(hDC);
    if (cursor == nullptr || dc == nullptr || dc->surface == nullptr || dc->surface->Empty())
        return FALSE;
    desktop::Surface& surface = *dc->surface;
    const std::uint32_t ones = desktop::SignificantMask(surface.Format());
    // Added in 64 bits, because an X near the int limit plus the viewport and origin offsets could
    // overflow.
    const std::int64_t left = std::int64_t{X} + dc->viewport.x + dc->origin.x;
    const std::int64_t top = std::int64_t{Y} + dc->viewport.y + dc->origin.y;
    // No image is wider or higher than 256, so one starting further left or up than -256 cannot
    // reach the surface. The check also makes the casts to LONG below lossless.
    if (left < -256 || top < -256 || left > desktop::kMaxSurfaceSide || top > desktop::kMaxSurfaceSide)
        return TRUE;
    const RECT area{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + cursor->width),
                    static_cast<LONG>(top + cursor->height)};
    gdi::ForEachClipRect(*dc, area, [&](const RECT& part) {
        for (LONG y = part.top; y < part.bottom; ++y) {
            for (LONG x = part.left; x < part.right; ++x) {
                // Indexed from the whole area's corner, not the clip part's, so that each visible
                // part shows its own piece of the image.
                const std::size_t at = static_cast<std::size_t>((y - area.top) * cursor->width + (x - area.left));
                const std::uint32_t pixel = surface.Pixel(x, y);
                surface.SetPixel(x, y,
                                 ((pixel & (cursor->mask[at] ? ones : 0)) ^ user::ImagePixel(*cursor, at, ones)) &
                                     ones);
            }
        }
    });
    return TRUE;
}

// An unknown or null handle leaves no cursor shown. The previous one is returned only if it still
// exists.
HCURSOR SetCursor(HCURSOR hCursor)
{
    const HCURSOR previous = LookupCursor(user::shownCursor) != nullptr ? user::shownCursor : nullptr;
    user::shownCursor = LookupCursor(hCursor) != nullptr ? hCursor : nullptr;
    return previous;
}

HCURSOR GetCursor()
{
    return LookupCursor(user::shownCursor) != nullptr ? user::shownCursor : nullptr;
}

int ShowCursor(BOOL bShow)
{
    // Calls add up: from 0, two hides give -2 and two shows are needed before the cursor appears
    // again.
    user::displayCount += bShow ? 1 : -1;
    return user::displayCount;
}

int LiveCursors()
{
    const int all = static_cast<int>(user::Cursors().Count());
    // The shared arrow is left out, so the count covers just the cursors and icons the program
    // made.
    return LookupCursor(user::arrowHandle) != nullptr ? all - 1 : all;
}

std::vector<std::uint32_t> ScreenPixels(bool withCursor)
{
    const desktop::Surface& screen = desktop::Framebuffer();
    std::vector<std::uint32_t> pixels = desktop::SnapshotDevice(screen);
    // The cursor is drawn into the copied pixels only; the framebuffer itself does not contain it.
    if (withCursor && !screen.Empty())
        user::CompositeCursor(pixels, screen.Width(), screen.Height(), screen.Format());
    return pixels;
}

namespace {

// The part of the desktop a snapshot covers: all of it, or a window's rectangle on it.
bool SnapshotArea(HWND hwnd, RECT* area)
{
    const desktop::Surface& screen = desktop::Framebuffer();
    // An empty screen gives no snapshot, whatever window is asked for.
    if (screen.Empty())
        return false;
    *area = RECT{0, 0, screen.Width(), screen.Height()};
    if (hwnd != nullptr) {
        const user::Window* window = user::LookupWindow(hwnd);
        if (window == nullptr)
            return false;
        // The window's rectangle is cut to the screen, so that the pixel loops of both writers
        // stay inside the snapshot.
        const RECT rect = user::ScreenWindowRect(window);
        *area = RECT{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
                     std::min<LONG>(rect.right, screen.Width()), std::min<LONG>(rect.bottom, screen.Height())};
        // A window lying wholly off the screen leaves nothing to save.
        if (area->left >= area->right || area->top >= area->bottom)
            return false;
    }
    return true;
}

}  // namespace

// Writes the area as 8-bit RGB. It is cut from a copy of the whole screen, so windows covering the
// wanted one appear in the picture too.
bool SaveSnapshotPng(const std::string& path, HWND hwnd, bool withCursor)
{
    const desktop::Surface& screen = desktop::Framebuffer();
    RECT area{};
    if (!SnapshotArea(hwnd, &area))
        return false;
    const std::vector<std::uint32_t> pixels = ScreenPixels(withCursor);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const desktop::Rgb colour =
                desktop::DeviceToRgb(screen.Format(), pixels[static_cast<std::size_t>(y) * screen.Width() + x]);
            rgb.push_back(colour.red);
            rgb.push_back(colour.green);
            rgb.push_back(colour.blue);
        }
    }
    return desktop::WritePng(path, width, height, rgb);
}

// Saves the raw device values, with no conversion to RGB: one text line with width, height and
// format name, then four bytes for each pixel.
bool SaveSnapshotDevice(const std::string& path, HWND hwnd, bool withCursor)
{
    const desktop::Surface& screen = desktop::Framebuffer();
    RECT area{};
    if (!SnapshotArea(hwnd, &area))
        return false;
    const std::vector<std::uint32_t> pixels = ScreenPixels(withCursor);
    std::string data = std::to_string(area.right - area.left) + " " + std::to_string(area.bottom - area.top) + " " +
                       desktop::FormatName(screen.Format()) + "\n";
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const std::uint32_t value = pixels[static_cast<std::size_t>(y) * screen.Width() + x];
            // Lowest byte first, whatever the machine's byte order: 0x00112233 is written as 33 22
            // 11 00.
            for (int shift = 0; shift < 32; shift += 8)
                data.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    // Binary mode keeps pixel bytes that equal a newline from being translated.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // Closing comes first in the condition, so the file is closed even after a short write, and a
    // failure to flush buffered data is reported as well.
    return std::fclose(file) == 0 && written;
}

}  // namespace win32
