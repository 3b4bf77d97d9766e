// Metrics of the selected font: TEXTMETRIC, advances, ABC widths and extents, all from the
// glyphs ExtTextOut draws, so that what is measured is what is drawn.

#include "win32/gdi32/font_model.h"
#include "win32/gdi32/test_hooks.h"

namespace win32 {

using namespace win32::gdi;

namespace {

// Null covers both an unknown DC and one without a font. For the stock font this call may be what
// maps it, so even measuring can create an instance.
FontInstance* FontOf(HDC hdc)
{
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? SelectedFont(*dc) : nullptr;
}

}  // namespace

BOOL GetTextMetrics(HDC hdc, TEXTMETRICA* lptm)
{
    OVX_GDI_CALL("GetTextMetrics");
    FontInstance* font = FontOf(hdc);
    if (font == nullptr || lptm == nullptr)
        return FALSE;
    *lptm = font->metrics;
    return TRUE;
}

BOOL GetCharWidth32(HDC hdc, UINT iFirst, UINT iLast, INT* lpBuffer)
{
    OVX_GDI_CALL("GetCharWidth32");
    FontInstance* font = FontOf(hdc);
    if (font == nullptr || lpBuffer == nullptr || iFirst > iLast)
        return FALSE;
    // The counter has 64 bits because a 32-bit one would wrap to 0 after an iLast of 0xFFFFFFFF
    // and the loop would not end.
    for (std::uint64_t c = iFirst; c <= iLast; ++c)
        lpBuffer[c - iFirst] = font->Advance(static_cast<UINT>(c));
    return TRUE;
}

BOOL GetCharABCWidths(HDC hdc, UINT wFirst, UINT wLast, ABC* lpABC)
{
    OVX_GDI_CALL("GetCharABCWidths");
    FontInstance* font = FontOf(hdc);
    if (font == nullptr || lpABC == nullptr || wFirst > wLast || !font->IsTrueType())
        return FALSE;
    for (std::uint64_t c = wFirst; c <= wLast; ++c) {
        const Glyph& g = font->GlyphOf(static_cast<UINT>(c));
        ABC& abc = lpABC[c - wFirst];
        abc.abcA = g.left;
        abc.abcB = static_cast<UINT>(g.width);
        // Chosen so that A + B + C equals the advance: left 1, width 7 and advance 9 give C = 1.
        // Ink past the advance makes C negative.
        abc.abcC = g.advance - g.left - g.width;
    }
    return TRUE;
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR lpString, int c, SIZE* psizl)
{
    OVX_GDI_CALL("GetTextExtentPoint32");
    FontInstance* font = FontOf(hdc);
    if (font == nullptr || psizl == nullptr || c < 0 || (c > 0 && lpString == nullptr))
        return FALSE;
    // Summed in 64 bits and capped when stored, so a very long string cannot wrap to a negative
    // width. A count of 0 gives width 0, even with a null string.
    std::int64_t width = 0;
    // Through unsigned char, byte 0xE9 is code 233; sign-extended it would become a huge code and
    // measure as a missing character.
    for (int i = 0; i < c; ++i)
        width += font->Advance(static_cast<unsigned char>(lpString[i]));
    psizl->cx = static_cast<LONG>(std::min<std::int64_t>(width, 0x7FFFFFFF));
    psizl->cy = font->metrics.tmHeight;
    return TRUE;
}

}  // namespace win32
