#pragma once

// The desktop's framebuffer: one surface of the display profile's size and format, and on a
// palette display the 256-entry system palette it is shown through. Made on first use.

#include "win32/desktop/surface.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace win32::desktop {

struct PaletteColor {
    std::uint8_t red, green, blue, flags;
    friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

constexpr int kSystemPaletteSize = 256;
constexpr int kStaticColorsPerEnd = 10;

// The 20 static colours: entries 0-9 and 246-255 of the system palette, and in this order
// the 20 entries of the default logical palette.
[[nodiscard]] const std::array<PaletteColor, 20>& StaticColors();

struct SystemPalette {
    std::array<PaletteColor, kSystemPaletteSize> entries{};
    int use = 1;  // SYSPAL_STATIC 1, SYSPAL_NOSTATIC 2
    std::uint64_t serial = 1;  // changes whenever an entry or the use changes
};

[[nodiscard]] Surface& Framebuffer();
// Meaningful on a palette display only; kept at the static colours elsewhere.
[[nodiscard]] SystemPalette& TheSystemPalette();
// Drops the framebuffer and palette so the next use makes them for the current profile.
void ResetFramebuffer();

// The RGB colour of a device pixel of a surface in the framebuffer's sense: mono 0 black and
// 1 white, PAL8 through the system palette, 16-bit channels widened by repetition.
struct Rgb {
    std::uint8_t red, green, blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
[[nodiscard]] Rgb DeviceToRgb(PixelFormat format, std::uint32_t pixel);

// Snapshots: device values (one per pixel, row-major) and RGB (3 bytes a pixel).
[[nodiscard]] std::vector<std::uint32_t> SnapshotDevice(const Surface& surface);
[[nodiscard]] std::vector<std::uint8_t> SnapshotRgb(const Surface& surface);

// PNG through libpng: 8-bit RGB. False when the file cannot be written or read.
[[nodiscard]] bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);
[[nodiscard]] bool ReadPng(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb);
// The framebuffer as a PNG.
[[nodiscard]] bool SaveScreenPng(const std::string& path);

}  // namespace win32::desktop
