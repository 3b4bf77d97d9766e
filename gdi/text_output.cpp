// Text: fonts with a Windows font handle (the Windows-fonts element's) are drawn by GDI, the
// others glyph by glyph by the rendering layer's text code.

#include "gdi/text_output.h"

#include <algorithm>
#include <vector>

#include "gdi/draw_sequence.h"
#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "gdi/raster_ops.h"
#include "gdi/region_cache.h"
#include "render/text/mi_glyph_text.h"
#include "server/drawable.h"
#include "server/os/log.h"
#include "server/protocol/graphics.h"
#include "server/screen.h"
#include "shell/config.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

using namespace win32;

namespace {

// The skip tests of text: those of every drawing operation, an empty string, and the root
// window in the multi-window modes unless drawing on it is allowed.
bool SkipText(DrawableHeader* drawable, GCRecord* gc, int count)
{
    if (count <= 0)
        return true;
    if (drawable->kind == DrawableWindow && ServerConfig.WindowMode != 0 && !ServerConfig.AllowDrawingOnRootWindow &&
        reinterpret_cast<WindowNode*>(drawable)->parent == nullptr)
        return true;
    return ntfbSkipDrawing(drawable, gc);
}

HFONT WindowsFontOf(FontRecord* font)
{
    const FontExtra* extra = font != nullptr ? FontExtraOf(font, false) : nullptr;
    return extra != nullptr ? static_cast<HFONT>(extra->windowsFont) : nullptr;
}

// A string of 8-bit characters that all have glyphs, and their glyphs; kept between calls so
// that ordinary strings need no allocation.
struct PreparedText {
    std::vector<std::uint8_t> characters;
    std::vector<GlyphRecord*> glyphs;
    std::vector<INT> advances;
};

PreparedText& Scratch()
{
    static PreparedText text;
    return text;
}

// The characters with glyphs, each tried alone; the others are traced and left out.
void Prepare(FontRecord* font, const std::uint8_t* characters, int count, PreparedText& text)
{
    text.characters.clear();
    text.glyphs.clear();
    for (int i = 0; i < count; ++i) {
        unsigned char character = characters[i];
        unsigned long got = 0;
        GlyphRecord* glyph = nullptr;
        font->GetGlyphs(font, 1, &character, FontEncodingLinear8Bit, &got, &glyph);
        if (got != 1 || glyph == nullptr) {
            TraceLogF(TraceErrors, "ntfbTextOut: Invalid char was %d\n", character);
            continue;
        }
        text.characters.push_back(character);
        text.glyphs.push_back(glyph);
    }
}

// Whether drawing the same source twice through the function gives what drawing it once does:
// clear, and, copy, andInverted, noop, or, copyInverted, orInverted and set.
bool RepeatsAsOnce(std::uint32_t function)
{
    constexpr std::uint16_t Idempotent = 1u << GXclear | 1u << GXand | 1u << GXcopy | 1u << GXandInverted |
                                         1u << GXnoop | 1u << GXor | 1u << GXcopyInverted | 1u << GXorInverted |
                                         1u << GXset;
    return ((Idempotent >> (function & 15)) & 1) != 0;
}

// Whether the ink of a character reaches into that of another, along the line.
bool InkOverlaps(const PreparedText& text)
{
    long long pen = 0;
    long long reached = INT64_MIN;
    for (const GlyphRecord* glyph : text.glyphs) {
        const CharMetrics& m = glyph->metrics;
        if (m.rightSideBearing > m.leftSideBearing && m.ascent + m.descent > 0) {
            if (pen + m.leftSideBearing < reached)
                return true;
            reached = std::max(reached, pen + m.rightSideBearing);
        }
        pen += m.characterWidth;
    }
    return false;
}

// Draws the prepared string with GDI in the GC's foreground, function, fill style and plane
// mask; answers the total advance.
int ntfbTextOut(DrawableHeader* drawable, GCRecord* gc, int x, int y, PreparedText& text)
{
    FontRecord* font = gc->font;
    const auto count = static_cast<unsigned>(text.glyphs.size());
    if (count == 0)
        return 0;
    // Each glyph's ink lands at its X position: GDI's advance from ink to ink.
    text.advances.resize(count);
    std::vector<CharMetrics*> metrics(count);
    long long total = 0;
    for (unsigned i = 0; i < count; ++i) {
        const CharMetrics& glyph = text.glyphs[i]->metrics;
        metrics[i] = &text.glyphs[i]->metrics;
        const int next = i + 1 < count ? text.glyphs[i + 1]->metrics.leftSideBearing : 0;
        text.advances[i] = glyph.characterWidth - glyph.leftSideBearing + next;
        total += glyph.characterWidth;
    }
    TextExtents extents{};
    MeasureGlyphs(font, metrics.data(), count, &extents);
    const int firstBearing = text.glyphs[0]->metrics.leftSideBearing;
    const int offsetX = drawable->kind == DrawableWindow ? drawable->x : 0;
    const int offsetY = drawable->kind == DrawableWindow ? drawable->y : 0;
    HFONT windowsFont = WindowsFontOf(font);
    const auto* string = reinterpret_cast<LPCSTR>(text.characters.data());

    if (FillStyleOf(gc) == FillSolid && ntfbWritesAllPlanes(drawable, gc)) {
        DrawingContext target(drawable, gc);
        HDC dc = target.Dc();
        if (dc == nullptr)
            return static_cast<int>(total);
        MixMode mix(dc, Rop2ByFunction[gc->function & 15]);
        const UINT align = SetTextAlign(dc, TA_BASELINE);
        const COLORREF colour = SetTextColor(dc, ntfbGetColor(drawable, gc->foreground));
        const int mode = SetBkMode(dc, TRANSPARENT);
        {
            SelectedObject selected(dc, windowsFont);
            ExtTextOut(dc, x + offsetX + firstBearing, y + offsetY, 0, nullptr, string, count, text.advances.data());
        }
        SetBkMode(dc, mode);
        SetTextColor(dc, colour);
        SetTextAlign(dc, align);
        return static_cast<int>(total);
    }

    // X fills through each character on its own: where the ink of two characters meets, a
    // function that changes what it already changed (xor, invert...) acts twice, which one
    // mask of the whole string would not do.
    if (!RepeatsAsOnce(gc->function) && InkOverlaps(text)) {
        if (gc->ops->PolyGlyphs != nullptr)
            gc->ops->PolyGlyphs(drawable, gc, x, y, count, reinterpret_cast<void**>(text.glyphs.data()), nullptr);
        return static_cast<int>(total);
    }

    // Any other fill or a partial plane mask: the text as a mask, pushed through the GC's fill.
    const long long left = x + std::min(0, extents.overallLeft);
    const long long right = x + std::max(extents.overallWidth, extents.overallRight);
    const int width = static_cast<int>(std::min<long long>(right - left, 0x7FFF));
    const int height = font->info.fontAscent + font->info.fontDescent;
    if (width <= 0 || height <= 0 || gc->ops->FillThroughBitmap == nullptr)
        return static_cast<int>(total);
    PixmapRecord* mask = ntfbCreatePixmap(drawable->screen, width, height, 1);
    if (mask == nullptr)
        return static_cast<int>(total);
    if (HDC dc = ntfbPixmapGetDC(mask)) {
        // A cached context keeps the clip, origin and mix of its last pixmap.
        ntfbSelectClipRegion(dc, nullptr, &mask->drawable);
        POINT origin{};
        (void)SetViewportOrgEx(dc, 0, 0, &origin);
        MixMode mix(dc, R2_COPYPEN);
        PatBlt(dc, 0, 0, width, height, BLACKNESS);
        const UINT align = SetTextAlign(dc, TA_BASELINE);
        const COLORREF colour = SetTextColor(dc, RGB(255, 255, 255));
        const COLORREF background = SetBkColor(dc, RGB(0, 0, 0));
        const int mode = SetBkMode(dc, TRANSPARENT);
        {
            SelectedObject selected(dc, windowsFont);
            ExtTextOut(dc, static_cast<int>(x - left) + firstBearing, font->info.fontAscent, 0, nullptr, string, count,
                       text.advances.data());
        }
        SetBkMode(dc, mode);
        SetBkColor(dc, background);
        SetTextColor(dc, colour);
        SetTextAlign(dc, align);
        (void)SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
        ntfbPixmapReleaseDC(mask);
        gc->ops->FillThroughBitmap(gc, mask, drawable, width, height, static_cast<int>(left) + offsetX,
                                   y - font->info.fontAscent + offsetY);
    }
    ntfbDestroyPixmap(mask);
    return static_cast<int>(total);
}

// The 16-bit string of a font of row 0 alone as 8-bit characters. A character of another row
// is missing: it is drawn as the font's default character when the font's own glyph access
// gives that for it (a font directory's fonts do, the Windows-fonts element's do not).
bool LowBytes(FontRecord* font, const std::uint16_t* characters, int count, std::vector<std::uint8_t>& low)
{
    if (font->info.firstRow != 0 || font->info.lastRow != 0)
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(characters);
    const std::uint16_t fallback = font->info.defaultCh;
    low.clear();
    for (int i = 0; i < count; ++i) {
        if (bytes[2 * i] == 0) {
            low.push_back(bytes[2 * i + 1]);
            continue;
        }
        unsigned char character[2] = {bytes[2 * i], bytes[2 * i + 1]};
        unsigned long got = 0;
        GlyphRecord* glyph = nullptr;
        if (fallback >> 8 == 0 &&
            font->GetGlyphs(font, 1, character, FontEncodingTwoD16Bit, &got, &glyph) == Successful && got == 1 &&
            glyph != nullptr)
            low.push_back(static_cast<std::uint8_t>(fallback));
    }
    return true;
}

// Image text is drawn as copy within the plane mask whatever the GC's function.
template <class Draw>
void AsCopy(DrawableHeader* drawable, GCRecord* gc, Draw draw)
{
    const std::uint32_t function = gc->function;
    if (function != GXcopy) {
        const std::uint32_t copy = GXcopy;
        (void)ApplyGCValues(gc, GCFunction, &copy, GCValuesAreIds);
        ValidateGCFor(drawable, gc);
    }
    draw();
    if (function != GXcopy) {
        (void)ApplyGCValues(gc, GCFunction, &function, GCValuesAreIds);
        ValidateGCFor(drawable, gc);
    }
}

// The background box of image text through the GC's plane mask, then the text in the
// foreground, both as copy with a solid fill.
void ImageWindowsText(DrawableHeader* drawable, GCRecord* gc, int x, int y, PreparedText& text)
{
    FontRecord* font = gc->font;
    std::vector<CharMetrics*> metrics;
    for (GlyphRecord* glyph : text.glyphs)
        metrics.push_back(&glyph->metrics);
    TextExtents extents{};
    MeasureGlyphs(font, metrics.data(), static_cast<unsigned long>(metrics.size()), &extents);
    long long left = x;
    long long width = extents.overallWidth;
    if (width < 0) {
        left += width;
        width = -width;
    }
    const std::uint32_t foreground = gc->foreground;
    const auto fillStyle = static_cast<std::uint32_t>(FillStyleOf(gc));
    const std::uint32_t fill[2] = {gc->background, FillSolid};
    (void)ApplyGCValues(gc, GCForeground | GCFillStyle, fill, GCValuesAreIds);
    ValidateGCFor(drawable, gc);
    const long long top = static_cast<long long>(y) - font->info.fontAscent;
    const long long height = static_cast<long long>(font->info.fontAscent) + font->info.fontDescent;
    if (width > 0 && height > 0 && left >= -0x8000 && left <= 0x7FFF && top >= -0x8000 && top <= 0x7FFF &&
        gc->ops->PolyFillRectangle != nullptr) {
        const RegionRectangle box{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                                  static_cast<std::uint16_t>(std::min<long long>(width, 0xFFFF)),
                                  static_cast<std::uint16_t>(std::min<long long>(height, 0xFFFF))};
        gc->ops->PolyFillRectangle(drawable, gc, 1, &box);
    }
    (void)ApplyGCValues(gc, GCForeground, &foreground, GCValuesAreIds);
    ValidateGCFor(drawable, gc);
    ntfbTextOut(drawable, gc, x, y, text);
    (void)ApplyGCValues(gc, GCFillStyle, &fillStyle, GCValuesAreIds);
    ValidateGCFor(drawable, gc);
}

// Glyphs of a 16-bit string for a font with rows or columns past 255, by the font's own
// encoding; the glyph operations draw them.
std::vector<void*> WideGlyphs(FontRecord* font, const std::uint16_t* characters, int count, long long* width)
{
    std::vector<GlyphRecord*> glyphs(static_cast<std::size_t>(count));
    unsigned long got = 0;
    const int encoding = font->info.lastRow != 0 ? FontEncodingTwoD16Bit : FontEncodingLinear16Bit;
    font->GetGlyphs(font, static_cast<unsigned long>(count),
                    const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(characters)), encoding, &got,
                    glyphs.data());
    std::vector<void*> answer;
    *width = 0;
    for (unsigned long i = 0; i < got && i < glyphs.size(); ++i) {
        answer.push_back(glyphs[i]);
        *width += glyphs[i]->metrics.characterWidth;
    }
    return answer;
}

}  // namespace

int ntfbPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    if (SkipText(drawable, gc, count))
        return x;
    if (WindowsFontOf(gc->font) == nullptr)
        return miDrawPolyText8(drawable, gc, x, y, count, characters);
    PreparedText& text = Scratch();
    Prepare(gc->font, characters, count, text);
    return x + ntfbTextOut(drawable, gc, x, y, text);
}

int ntfbPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters)
{
    if (SkipText(drawable, gc, count))
        return x;
    if (WindowsFontOf(gc->font) == nullptr)
        return miDrawPolyText16(drawable, gc, x, y, count, characters);
    std::vector<std::uint8_t> low;
    if (LowBytes(gc->font, characters, count, low)) {
        PreparedText& text = Scratch();
        Prepare(gc->font, low.data(), static_cast<int>(low.size()), text);
        return x + ntfbTextOut(drawable, gc, x, y, text);
    }
    long long width = 0;
    std::vector<void*> glyphs = WideGlyphs(gc->font, characters, count, &width);
    if (!glyphs.empty() && gc->ops->PolyGlyphs != nullptr)
        gc->ops->PolyGlyphs(drawable, gc, x, y, static_cast<unsigned>(glyphs.size()), glyphs.data(), nullptr);
    return static_cast<int>(std::clamp<long long>(x + width, INT32_MIN, INT32_MAX));
}

void ntfbImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    AsCopy(drawable, gc, [&] {
        if (SkipText(drawable, gc, count))
            return;
        if (WindowsFontOf(gc->font) == nullptr) {
            miDrawImageText8(drawable, gc, x, y, count, characters);
            return;
        }
        PreparedText& text = Scratch();
        Prepare(gc->font, characters, count, text);
        if (!text.glyphs.empty())
            ImageWindowsText(drawable, gc, x, y, text);
    });
}

void ntfbImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters)
{
    AsCopy(drawable, gc, [&] {
        if (SkipText(drawable, gc, count))
            return;
        if (WindowsFontOf(gc->font) == nullptr) {
            miDrawImageText16(drawable, gc, x, y, count, characters);
            return;
        }
        std::vector<std::uint8_t> low;
        if (LowBytes(gc->font, characters, count, low)) {
            PreparedText& text = Scratch();
            Prepare(gc->font, low.data(), static_cast<int>(low.size()), text);
            if (!text.glyphs.empty())
                ImageWindowsText(drawable, gc, x, y, text);
            return;
        }
        long long width = 0;
        std::vector<void*> glyphs = WideGlyphs(gc->font, characters, count, &width);
        if (!glyphs.empty() && gc->ops->ImageGlyphs != nullptr)
            gc->ops->ImageGlyphs(drawable, gc, x, y, static_cast<unsigned>(glyphs.size()), glyphs.data(), nullptr);
    });
}
