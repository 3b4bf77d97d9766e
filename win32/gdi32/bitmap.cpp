// Device-dependent bitmaps: creation in the display's format or monochrome, and their raw
// bits. Sizes are computed in 64 bits and refused over XSERVER_BITMAP_LIMIT bytes.

#include "win32/desktop/display_profile.h"
#include "win32/gdi32/bitmap.h"
#include "win32/gdi32/test_hooks.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace win32::gdi {

namespace {

constexpr std::int64_t kDefaultBitmapLimit = std::int64_t{512} << 20;

// The environment is read once, on first use; changing the variable later has no effect. The
// reference lets SetBitmapLimit replace the value in place.
std::int64_t& LimitStorage()
{
    static std::int64_t limit = [] {
        const char* setting = std::getenv("XSERVER_BITMAP_LIMIT");
        if (setting != nullptr) {
            std::int64_t value = 0;
            const char* end = setting + std::strlen(setting);
            const auto [last, error] = std::from_chars(setting, end, value);
            // The whole setting must be a positive decimal number: "64M" stops at the M and the
            // default applies, as it does for 0 or an overflowing number.
            if (error == std::errc() && last == end && value > 0)
                return value;
        }
        return kDefaultBitmapLimit;
    }();
    return limit;
}

}  // namespace

std::int64_t BitmapLimit()
{
    return LimitStorage();
}

void SetBitmapLimit(std::int64_t bytes)
{
    // 0 or less brings back the built-in default, not the value from the environment.
    LimitStorage() = bytes > 0 ? bytes : kDefaultBitmapLimit;
}

bool BitmapSizeAllowed(PixelFormat format, std::int64_t width, std::int64_t height)
{
    // Bounding the sides first keeps the product below within 64 bits. A size exactly at the limit
    // is still allowed.
    if (width <= 0 || height <= 0 || width > desktop::kMaxSurfaceSide || height > desktop::kMaxSurfaceSide)
        return false;
    return desktop::RowBytes(format, width) * height <= BitmapLimit();
}

HBITMAP NewBitmap(PixelFormat format, int width, int height)
{
    // A zero side gives a 1 x 1 monochrome bitmap whatever format was asked for, as the platform
    // does. Negative sides pass this test and are refused by the next.
    if (width == 0 || height == 0) {
        format = PixelFormat::Mono;
        width = height = 1;
    }
    if (!BitmapSizeAllowed(format, width, height))
        return nullptr;
    auto* bitmap = new (std::nothrow) BitmapObject;
    if (bitmap == nullptr)
        return nullptr;
    // The object has no handle yet, so it is deleted directly.
    if (!bitmap->surface.Allocate(format, width, height)) {
        delete bitmap;
        return nullptr;
    }
    if (!RegisterObject(bitmap))
        return nullptr;
    return static_cast<HBITMAP>(bitmap->handle);
}

// On false, for an unknown DC, *format is left unset and must not be read.
bool CompatibleFormat(HDC hdc, PixelFormat* format)
{
    const DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return false;
    // A memory DC makes bitmaps like the one selected in it: monochrome while it has only
    // its default bitmap, the classic trap the platform keeps.
    if (dc->type == DcType::Memory)
        *format = dc->bitmap != nullptr ? dc->bitmap->surface.Format() : PixelFormat::Mono;
    else
        *format = desktop::CurrentProfile().format;
    return true;
}

// An unknown handle gives an empty vector, which no real bitmap does, as NewBitmap makes each side
// at least 1.
std::vector<std::uint32_t> BitmapSnapshotDevice(HBITMAP hbm)
{
    const BitmapObject* bitmap = LookupBitmap(hbm);
    if (bitmap == nullptr)
        return {};
    return desktop::SnapshotDevice(bitmap->surface);
}

std::vector<std::uint8_t> BitmapSnapshotRgb(HBITMAP hbm)
{
    const BitmapObject* bitmap = LookupBitmap(hbm);
    if (bitmap == nullptr)
        return {};
    return desktop::SnapshotRgb(bitmap->surface);
}

bool SaveBitmapPng(HBITMAP hbm, const std::string& path)
{
    const BitmapObject* bitmap = LookupBitmap(hbm);
    if (bitmap == nullptr)
        return false;
    // WritePng refuses a buffer that is not exactly width * height * 3 bytes, so the sides and the
    // pixels must come from the same surface.
    return desktop::WritePng(path, bitmap->surface.Width(), bitmap->surface.Height(),
                             desktop::SnapshotRgb(bitmap->surface));
}

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits)
{
    OVX_GDI_CALL("CreateBitmap");
    if (nWidth < 0 || nHeight < 0)
        return nullptr;
    const PixelFormat display = desktop::CurrentProfile().format;
    // Multiplied in 64 bits, so that a huge pair cannot wrap round to an accepted depth. Only the
    // product counts: 4 planes of 8 bits pass for 32.
    const std::uint64_t bits = std::uint64_t{nPlanes} * nBitCount;
    PixelFormat format;
    // Monochrome is tested first, so one bit means Mono on any display. Beyond that only the
    // display's own depth is accepted: 24 bits on a 16-bit display gives null.
    if (bits == 1)
        format = PixelFormat::Mono;
    else if (bits == static_cast<std::uint64_t>(desktop::BitsPerPixel(display)))
        format = display;
    else
        return nullptr;
    HBITMAP hbm = NewBitmap(format, nWidth, nHeight);
    if (hbm != nullptr && lpBits != nullptr) {
        // The size read comes from the new surface, so lpBits must hold every row with its padding
        // to 16 bits.
        BitmapObject* bitmap = LookupBitmap(hbm);
        (void)bitmap->surface.CopyIn(static_cast<const std::uint8_t*>(lpBits), bitmap->surface.SizeBytes());
    }
    return hbm;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    OVX_GDI_CALL("CreateCompatibleBitmap");
    PixelFormat format;
    // The sign tests come first, and format is used only if CompatibleFormat has filled it in.
    if (cx < 0 || cy < 0 || !CompatibleFormat(hdc, &format))
        return nullptr;
    return NewBitmap(format, cx, cy);
}

LONG GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits)
{
    OVX_GDI_CALL("GetBitmapBits");
    const BitmapObject* bitmap = LookupBitmap(hbit);
    if (bitmap == nullptr || cb <= 0 || lpvBits == nullptr)
        return 0;
    // At most cb bytes are copied, so the count fits a LONG. A cb larger than the bitmap returns
    // the bitmap's size.
    return static_cast<LONG>(bitmap->surface.CopyOut(static_cast<std::uint8_t*>(lpvBits), cb));
}

LONG SetBitmapBits(HBITMAP hbm, DWORD cb, const void* pvBits)
{
    OVX_GDI_CALL("SetBitmapBits");
    BitmapObject* bitmap = LookupBitmap(hbm);
    if (bitmap == nullptr || cb == 0 || pvBits == nullptr)
        return 0;
    // cb widens to a positive 64-bit count even above LONG's range, and CopyIn cuts it to the
    // surface.
    return static_cast<LONG>(bitmap->surface.CopyIn(static_cast<const std::uint8_t*>(pvBits), cb));
}

}  // namespace win32
