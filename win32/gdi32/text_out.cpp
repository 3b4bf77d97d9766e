// ExtTextOut: the background first (the ETO_OPAQUE rectangle, then the cells of an OPAQUE
// background), then each glyph's pixels in the text colour through the DC's ROP2 mix. The DC's
// clip and visible region apply to every pixel: a glyph meets them once, its runs of ink
// then go straight to the surface.

#include "win32/gdi32/font_model.h"
#include "win32/gdi32/test_hooks.h"

#include <algorithm>

namespace win32 {

using namespace win32::gdi;

namespace {

// Device coordinates far enough outside any surface to need no drawing, and small enough
// that int arithmetic on them cannot overflow.
constexpr std::int64_t kFar = std::int64_t{1} << 29;

// A copy of `pixel` over a device rectangle, trimmed to the surface first so that a huge
// rectangle costs no more than the surface.
void FillDevice(DeviceContext& dc, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                std::uint32_t pixel)
{
    const std::int64_t w = dc.surface->Width();
    const std::int64_t h = dc.surface->Height();
    left = std::max(left, -std::int64_t{dc.origin.x});
    right = std::min(right, w - dc.origin.x);
    top = std::max(top, -std::int64_t{dc.origin.y});
    bottom = std::min(bottom, h - dc.origin.y);
    for (std::int64_t y = top; y < bottom && left < right; ++y)
        PaintSpan(dc, static_cast<int>(y), static_cast<int>(left), static_cast<int>(right), pixel, R2_COPYPEN);
}

void DrawGlyph(DeviceContext& dc, const Glyph& g, std::int64_t penX, std::int64_t baseline, std::uint32_t pixel)
{
    const std::int64_t left = penX + g.left;
    const std::int64_t top = baseline - g.top;
    if (g.width <= 0 || g.height <= 0 || left < -kFar || left > kFar || top < -kFar || top > kFar ||
        g.bits.size() < static_cast<std::size_t>(g.height) * static_cast<std::size_t>(g.Pitch()))
        return;
    PaintBits(dc, left, top, g.width, g.height, g.bits.data(), g.Pitch(), pixel, dc.rop2);
}

}  // namespace

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c, const INT* lpDx)
{
    OVX_GDI_CALL("ExtTextOut");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr || dc->type == DcType::Information || dc->surface == nullptr || dc->surface->Empty() ||
        (c > 0 && lpString == nullptr))
        return FALSE;
    FontInstance* font = SelectedFont(*dc);
    if (font == nullptr)
        return FALSE;
    const PixelFormat format = dc->surface->Format();
    const TEXTMETRICA& tm = font->metrics;
    const std::uint32_t background = ResolveColor(*dc, format, dc->bkColor);

    if ((options & ETO_OPAQUE) != 0 && lprect != nullptr)
        FillDevice(*dc, std::int64_t{lprect->left} + dc->viewport.x, std::int64_t{lprect->top} + dc->viewport.y,
                   std::int64_t{lprect->right} + dc->viewport.x, std::int64_t{lprect->bottom} + dc->viewport.y,
                   background);

    const std::int64_t originX = std::int64_t{x} + dc->viewport.x;
    const std::int64_t originY = std::int64_t{y} + dc->viewport.y;
    std::int64_t baseline = originY + tm.tmAscent;  // TA_TOP
    if ((dc->textAlign & TA_BASELINE) == TA_BASELINE)
        baseline = originY;
    else if ((dc->textAlign & TA_BOTTOM) == TA_BOTTOM)
        baseline = originY - tm.tmDescent;

    auto advance = [&](UINT k) -> std::int64_t {
        return lpDx != nullptr ? lpDx[k] : font->Advance(static_cast<unsigned char>(lpString[k]));
    };
    if (dc->bkMode == OPAQUE) {
        std::int64_t pen = originX;
        for (UINT k = 0; k < c; ++k) {
            const std::int64_t width = advance(k);
            if (width > 0)
                FillDevice(*dc, pen, baseline - tm.tmAscent, pen + width, baseline + tm.tmDescent, background);
            pen += width;
        }
    }
    const std::uint32_t text = ResolveColor(*dc, format, dc->textColor);
    std::int64_t pen = originX;
    for (UINT k = 0; k < c; ++k) {
        DrawGlyph(*dc, font->GlyphOf(static_cast<unsigned char>(lpString[k])), pen, baseline, text);
        pen += advance(k);
    }
    return TRUE;
}

}  // namespace win32
