// Colour resolution: what device pixel a COLORREF becomes in the DC that uses it, and what
// colour a device pixel shows. No dithering anywhere: the device layer's raster tricks rely on
// every colour becoming exactly one pixel value.

#include "win32/gdi32/gdi_objects.h"

namespace win32::gdi {

namespace {

constexpr std::uint32_t kPaletteIndexTag = 0x01000000;

bool IsPaletteIndex(COLORREF color)
{
    return (color & 0xFF000000) == kPaletteIndexTag;
}

const PaletteObject& PaletteOf(const DeviceContext& dc)
{
    return dc.palette != nullptr ? *dc.palette : *DefaultPalette();
}

// The default palette's 20 entries sit at both ends of the system palette.
std::uint32_t DeviceIndexOf(const PaletteObject& palette, std::size_t index)
{
    if (index >= palette.entries.size())
        return 0;
    if (palette.isDefault && index >= desktop::kStaticColorsPerEnd)
        return static_cast<std::uint32_t>(desktop::kSystemPaletteSize - 2 * desktop::kStaticColorsPerEnd + index);
    return static_cast<std::uint32_t>(index);
}

COLORREF EntryColor(const PaletteObject& palette, std::size_t index)
{
    if (palette.entries.empty())
        return 0;
    const PALETTEENTRY& e = palette.entries[index < palette.entries.size() ? index : 0];
    return RGB(e.peRed, e.peGreen, e.peBlue);
}

std::uint32_t TruncateToFormat(PixelFormat format, COLORREF rgb)
{
    const desktop::ChannelLayout ch = desktop::ChannelsOf(format);
    const std::uint32_t r = GetRValue(rgb) >> (8 - ch.redBits);
    const std::uint32_t g = GetGValue(rgb) >> (8 - ch.greenBits);
    const std::uint32_t b = GetBValue(rgb) >> (8 - ch.blueBits);
    return (r << ch.redShift) | (g << ch.greenShift) | (b << ch.blueShift);
}

}  // namespace

int NearestEntry(const std::vector<PALETTEENTRY>& entries, COLORREF rgb)
{
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const long dr = static_cast<long>(entries[i].peRed) - GetRValue(rgb);
        const long dg = static_cast<long>(entries[i].peGreen) - GetGValue(rgb);
        const long db = static_cast<long>(entries[i].peBlue) - GetBValue(rgb);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    return best;
}

std::uint32_t ResolveColor(const DeviceContext& dc, PixelFormat format, COLORREF color)
{
    const PaletteObject& palette = PaletteOf(dc);
    const bool indexed = IsPaletteIndex(color);
    const std::size_t index = color & 0xFFFF;
    switch (format) {
    case PixelFormat::Pal8:
        if (indexed)
            return DeviceIndexOf(palette, index);
        return DeviceIndexOf(palette, static_cast<std::size_t>(NearestEntry(palette.entries, color & 0xFFFFFF)));
    case PixelFormat::Mono: {
        const COLORREF rgb = indexed ? EntryColor(palette, index) : color;
        return MonoOf(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
    }
    default:
        return TruncateToFormat(format, indexed ? EntryColor(palette, index) : color);
    }
}

desktop::Rgb PixelToRgb(const DeviceContext& dc, PixelFormat format, std::uint32_t pixel)
{
    // A memory DC with a logical palette of its own shows its pixels in that palette's
    // colours; everything else shows them through the system palette.
    if (format == PixelFormat::Pal8 && dc.type == DcType::Memory && dc.palette != nullptr && !dc.palette->isDefault &&
        pixel < dc.palette->entries.size()) {
        const PALETTEENTRY& e = dc.palette->entries[pixel];
        return {e.peRed, e.peGreen, e.peBlue};
    }
    return desktop::DeviceToRgb(format, pixel);
}

}  // namespace win32::gdi
