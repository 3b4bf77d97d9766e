// Synthesised styles of glyphs.

#include "win32/gdi32/glyph.h"

#include <algorithm>

namespace win32::gdi {

// Lighting x + 1 stays inside the row because the copy is one column wider: the last source
// column, g.width - 1, lands in column g.width.
Glyph Embolden(const Glyph& g)
{
    Glyph b;
    b.left = g.left;
    b.top = g.top;
    b.width = g.width > 0 ? g.width + 1 : 0;
    b.height = g.height;
    b.advance = g.advance + 1;
    b.bits.assign(static_cast<std::size_t>(b.Pitch()) * b.height, 0);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.Lit(x, y)) {
                b.Light(x, y);
                b.Light(x + 1, y);
            }
    return b;
}

Glyph Shear(const Glyph& g)
{
    // Adding half of kShearRows rounds: with top 12, row 0 is 11 rows up and moves (11 + 2) / 4 =
    // 3. Rows below the baseline clamp to 0.
    auto shift = [&](int y) { return (std::max(0, g.top - 1 - y) + kShearRows / 2) / kShearRows; };
    // Row 0 shifts furthest, so its shift is the extra width needed.
    const int extra = g.height > 0 ? shift(0) : 0;
    Glyph s;
    s.left = g.left;
    s.top = g.top;
    s.width = g.width > 0 ? g.width + extra : 0;
    s.height = g.height;
    s.advance = g.advance;
    s.bits.assign(static_cast<std::size_t>(s.Pitch()) * s.height, 0);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.Lit(x, y))
                s.Light(x + shift(y), y);
    return s;
}

}  // namespace win32::gdi
