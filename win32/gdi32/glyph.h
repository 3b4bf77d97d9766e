#pragma once

// A glyph as text output draws it: a one-bit image, rows top-down, each row ceil(width / 8)
// bytes with bit 7 leftmost, placed relative to the pen position on the baseline.

#include <cstdint>
#include <vector>

namespace win32::gdi {

struct Glyph {
    int left = 0;  // first image column, from the pen position
    int top = 0;  // rows of the image above the baseline
    int width = 0;  // image columns
    int height = 0;  // image rows
    int advance = 0;  // pen movement
    std::vector<std::uint8_t> bits;

    [[nodiscard]] int Pitch() const { return (width + 7) / 8; }
    [[nodiscard]] bool Lit(int x, int y) const
    {
        return ((bits[static_cast<std::size_t>(y) * Pitch() + x / 8] >> (7 - x % 8)) & 1) != 0;
    }
    void Light(int x, int y)
    {
        bits[static_cast<std::size_t>(y) * Pitch() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

// Synthesised styles: bold paints the image again one pixel to the right (one column wider,
// advance + 1); italic shears the rows above the baseline to the right, one pixel per
// `kShearRows` rows (rounded), the advance kept.
constexpr int kShearRows = 4;
[[nodiscard]] Glyph Embolden(const Glyph& g);
[[nodiscard]] Glyph Shear(const Glyph& g);

}  // namespace win32::gdi
