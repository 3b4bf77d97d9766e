#pragma once

// Bitmap creation shared by the bitmap and DIB code, and the size limit.

#include "win32/gdi32/gdi_objects.h"

#include <cstdint>

namespace win32::gdi {

// Bytes a bitmap may take (XSERVER_BITMAP_LIMIT, default 512 MiB); a test may set another.
[[nodiscard]] std::int64_t BitmapLimit();
void SetBitmapLimit(std::int64_t bytes);  // 0 or less: back to the setting's default
[[nodiscard]] bool BitmapSizeAllowed(PixelFormat format, std::int64_t width, std::int64_t height);

// A bitmap of all-0 pixels; a width or height of 0 gives 1 x 1 monochrome. Null over the limit.
[[nodiscard]] HBITMAP NewBitmap(PixelFormat format, int width, int height);
// The format CreateCompatibleBitmap would give for hdc; false for a bad handle.
[[nodiscard]] bool CompatibleFormat(HDC hdc, PixelFormat* format);

}  // namespace win32::gdi
