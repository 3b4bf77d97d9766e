#pragma once

// Raster font files: a 16-bit "NE" executable whose FONT resources each hold one size of a
// face in the raster font format (version 0x200 or 0x300). Every file is outside input —
// files left in the font cache by earlier runs included — so every offset and length is
// checked, in 64 bits, before anything is read through it; a file failing any check yields
// nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace win32::gdi::fnt {

struct CharEntry {
    std::uint32_t width;  // pixels
    std::uint32_t offset;  // of the glyph's first column, from the start of the resource
};

// One FONT resource, copied out of the file, with the header fields the layer uses.
struct RasterFont {
    std::uint16_t version = 0;
    std::uint16_t points = 0;
    std::uint16_t vertRes = 0;
    std::uint16_t horizRes = 0;
    std::uint16_t ascent = 0;
    std::uint16_t internalLeading = 0;
    std::uint16_t externalLeading = 0;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t strikeOut = 0;
    std::uint16_t weight = 0;
    std::uint8_t charSet = 0;
    std::uint16_t pixWidth = 0;
    std::uint16_t pixHeight = 0;
    std::uint8_t pitchAndFamily = 0;
    std::uint16_t avgWidth = 0;
    std::uint16_t maxWidth = 0;
    std::uint8_t firstChar = 0;
    std::uint8_t lastChar = 0;
    std::uint8_t defaultChar = 0;  // relative to firstChar, brought into range
    std::uint8_t breakChar = 0;  // relative to firstChar, brought into range
    std::string face;
    std::vector<CharEntry> entries;  // firstChar ... lastChar (the closing entry left out)
    std::vector<std::uint8_t> resource;  // the whole resource, dfSize bytes

    // Pixel (x, y) of the glyph of entry i: column x is bit 7 - x % 8 of byte
    // offset + (x / 8) * pixHeight + y. The caller keeps x below the entry's width and y
    // below pixHeight; the parser has checked that such bytes lie inside the resource.
    [[nodiscard]] bool Bit(std::size_t i, std::uint32_t x, std::uint32_t y) const
    {
        const std::uint64_t at = std::uint64_t{entries[i].offset} + std::uint64_t{x / 8} * pixHeight + y;
        return ((resource[static_cast<std::size_t>(at)] >> (7 - x % 8)) & 1) != 0;
    }
};

// The FONT resources of a raster font file, in resource-table order. False, `out` left empty,
// when the file fails any check or holds no FONT resource.
[[nodiscard]] bool ParseFontFile(std::span<const std::uint8_t> file, std::vector<RasterFont>& out);

// One FONT resource on its own (the bytes of the resource, its length in the file's units
// already applied).
[[nodiscard]] bool ParseFontResource(std::span<const std::uint8_t> resource, RasterFont& out);

}  // namespace win32::gdi::fnt
