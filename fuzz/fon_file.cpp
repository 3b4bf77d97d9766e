// The raster font reader takes files from anywhere AddFontResource is pointed at, the font
// cache of earlier runs included. Every glyph bit of a file it accepts is read back, so a
// check that lets a glyph reach past its resource shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "win32/gdi32/fnt_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<win32::gdi::fnt::RasterFont> fonts;
    if (!win32::gdi::fnt::ParseFontFile(std::span<const std::uint8_t>(data, size), fonts))
        return 0;
    unsigned lit = 0;
    for (const auto& font : fonts) {
        if (font.firstChar + font.defaultChar > font.lastChar || font.firstChar + font.breakChar > font.lastChar)
            __builtin_trap();
        for (std::size_t i = 0; i < font.entries.size(); ++i)
            for (std::uint32_t y = 0; y < font.pixHeight; ++y)
                for (std::uint32_t x = 0; x < font.entries[i].width; ++x)
                    lit += font.Bit(i, x, y) ? 1 : 0;
    }
    return static_cast<int>(lit & 0);
}
