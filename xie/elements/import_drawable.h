#pragma once

// Reading a drawable for the drawable imports, and the pixel conversions between what a
// drawable delivers and the canonical lines the imports emit.

#include <cstdint>

#include "xie/engine/xie_records.h"

struct DrawableHeader;
struct RegionRecord;

// The area (drawable coordinates) into `destination`, in the server's image layout for the
// format and plane mask. A window's hidden parts come from its backing store where it has
// them, else are filled with `fill` and added to `obscured` (window coordinates) when given.
// False when the area does not lie inside a window.
bool XieGetDrawableImage(DrawableHeader* drawable, int x, int y, int width, int height, int format,
                         std::uint32_t planeMask, std::uint8_t* destination, std::uint32_t fill,
                         RegionRecord* obscured);

// In place, from the end: `count` packed 3-byte pixels into 32-bit values, the first byte the
// most significant of the three.
void XieWidenPixels24To32(std::uint8_t* line, std::uint32_t count);
// In place, from the end: `count` 4-bit pixels, the first in the high nibble of each byte, into
// a byte each.
void XieExpandPixels4To8(std::uint8_t* line, std::uint32_t count);

// One ImportObscured event per rectangle collected, unless the flo failed or was aborted; the
// collected region is dropped either way.
void XieSendImportObscured(XiePhotoflo* flo, XieElement* element);
