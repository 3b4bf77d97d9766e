/*
 * Draws text by turning character codes into the font's glyphs and painting each glyph as a
 * bitmap. The four text entry points share DrawString, which fetches glyphs in pieces and calls
 * the GC's PolyGlyphs or ImageGlyphs operation; miPolyGlyphs and miImageGlyphs are implementations
 * with that signature. The image kind fills a background box first and then goes through the GC's
 * PolyGlyphs operation for the glyphs. The pen position is carried in 64 bits and clamped to int
 * where it is passed on.
 */
#include "render/text/mi_glyph_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "server/os/memory.h"
#include "server/protocol/values.h"
#include "server/screen.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"

namespace {

// The count byte of a request limits a string to 255 characters; longer strings from other
// callers go in pieces of this many glyphs.
constexpr unsigned long GlyphsPerCall = 256;
constexpr int MaxPixmapSide = 32767;

int ClampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Rows of bitmaps handed to PutImage are padded to 32 bits: width 9 takes 4 bytes, width 33 takes
// 8.
int PaddedRowBytes(int width)
{
    return (width + 31) / 32 * 4;
}

// The row size of a glyph in the font's own padding (1, 2, 4 or 8 bytes).
int GlyphRowBytes(int width, int pad)
{
    // A width of 9 needs 2 bytes, which stay 2 with pad 1 and become 4 with pad 4 and 8 with pad
    // 8.
    const int bytes = (width + 7) / 8;
    if (pad <= 1)
        return bytes;
    return (bytes + pad - 1) / pad * pad;
}

// A font whose last row is 0 has just one row, so the two bytes form one linear index; otherwise
// they are row and column.
int EncodingOf16(const FontRecord* font)
{
    return font->info.lastRow == 0 ? FontEncodingLinear16Bit : FontEncodingTwoD16Bit;
}

enum class TextKind { Poly, Image };

// Turns the string into glyphs in pieces and hands each piece to the GC's glyph operation;
// the x after the string.
int DrawString(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters,
               int bytesPerCharacter, TextKind kind)
{
    FontRecord* font = gc->font;
    if (font == nullptr || font->GetGlyphs == nullptr || count <= 0 || characters == nullptr)
        return x;
    const int encoding = bytesPerCharacter == 1 ? FontEncodingLinear8Bit : EncodingOf16(font);
    auto* slot = kind == TextKind::Poly ? gc->ops->PolyGlyphs : gc->ops->ImageGlyphs;
    long long position = x;
    GlyphRecord* glyphs[GlyphsPerCall];
    // A count of 600 goes in pieces of 256, 256 and 88. The step is the number of characters asked
    // for, not of glyphs received, so missing glyphs do not shift the next piece.
    for (unsigned long done = 0; done < static_cast<unsigned long>(count);) {
        const unsigned long piece = std::min(GlyphsPerCall, static_cast<unsigned long>(count) - done);
        unsigned long got = 0;
        auto* text = const_cast<unsigned char*>(characters + done * bytesPerCharacter);
        (void)GetFontGlyphs(font, piece, text, encoding, &got, glyphs);
        got = std::min(got, piece);
        // A piece that lacks some glyphs ends up shorter; the rest keep their order.
        unsigned long kept = 0;
        // Glyphs A, null, C become A, C in place, which works because kept is never ahead of i.
        for (unsigned long i = 0; i < got; ++i) {
            if (glyphs[i] != nullptr)
                glyphs[kept++] = glyphs[i];
        }
        if (kept > 0 && slot != nullptr)
            slot(drawable, gc, ClampToInt(position), y, static_cast<unsigned>(kept), reinterpret_cast<void**>(glyphs),
                 nullptr);
        for (unsigned long i = 0; i < kept; ++i)
            position += glyphs[i]->metrics.characterWidth;
        done += piece;
    }
    return ClampToInt(position);
}

// Moving an edge that lies too far left or up takes the same amount off the size, so the opposite
// edge stays put: x -40000 with width 50000 becomes -32768 with 42768, and both end at 10000.
RegionRectangle ClampedBox(long long x, long long y, long long width, long long height)
{
    const long long left = std::clamp<long long>(x, INT16_MIN, INT16_MAX);
    const long long top = std::clamp<long long>(y, INT16_MIN, INT16_MAX);
    return RegionRectangle{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                           static_cast<std::uint16_t>(std::clamp<long long>(width - (left - x), 0, UINT16_MAX)),
                           static_cast<std::uint16_t>(std::clamp<long long>(height - (top - y), 0, UINT16_MAX))};
}

}  // namespace

int miDrawPolyText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    return DrawString(drawable, gc, x, y, count, characters, 1, TextKind::Poly);
}

int miDrawPolyText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* characters)
{
    return DrawString(drawable, gc, x, y, count, reinterpret_cast<const std::uint8_t*>(characters), 2, TextKind::Poly);
}

void miDrawImageText8(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* characters)
{
    (void)DrawString(drawable, gc, x, y, count, characters, 1, TextKind::Image);
}

void miDrawImageText16(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count,
                       const std::uint16_t* characters)
{
    (void)DrawString(drawable, gc, x, y, count, reinterpret_cast<const std::uint8_t*>(characters), 2, TextKind::Image);
}

// Each glyph is put into one depth-1 scratch pixmap and the drawable is then filled through it
// with the caller's GC. If the pixmap, the scratch GC or the row memory cannot be had, the call
// ends with nothing drawn.
void miPolyGlyphs(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs, void*)
{
    FontRecord* font = gc->font;
    if (count == 0 || glyphs == nullptr || font == nullptr || gc->ops->FillThroughBitmap == nullptr)
        return;
    if (StyleField(gc, TranslateShift, 1) != 0) {
        x += drawable->x;
        y += drawable->y;
    }
    // The scratch holds the font's largest glyph. Each glyph is checked against it: a corrupt
    // font's glyph may be larger than its bounds say, or have a negative size.
    const int width = font->info.maxBounds.rightSideBearing - font->info.minBounds.leftSideBearing;
    const int height = font->info.maxBounds.ascent + font->info.maxBounds.descent;
    if (width <= 0 || height <= 0 || width > MaxPixmapSide || height > MaxPixmapSide)
        return;
    ScreenRecord* screen = drawable->screen;
    PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, 1);
    if (pixmap == nullptr)
        return;
    GCRecord* scratch = BorrowScratchGC(1, screen);
    if (scratch == nullptr) {
        (void)screen->DestroyPixmap(pixmap);
        return;
    }
    // Set bits of the image become 1 and clear bits 0, so a put replaces what the previous glyph
    // left in its rectangle and the pixmap needs no clearing in between.
    const std::uint32_t values[3] = {GXcopy, 1, 0};
    (void)ApplyGCValues(scratch, GCFunction | GCForeground | GCBackground, values, GCValuesAreIds);
    const int stride = PaddedRowBytes(width);
    // Sized for the largest glyph the loop accepts, so the repadded rows of any accepted glyph
    // fit.
    auto* rows = static_cast<std::uint8_t*>(xalloc(static_cast<std::int64_t>(stride) * height));
    if (rows == nullptr || scratch->ops->PutImage == nullptr) {
        xfree(rows);
        (void)screen->DestroyPixmap(pixmap);
        ReturnScratchGC(scratch);
        return;
    }
    const int pad = font->glyphPad;
    long long position = x;
    for (unsigned i = 0; i < count; ++i) {
        const auto* glyph = static_cast<const GlyphRecord*>(glyphs[i]);
        if (glyph == nullptr)
            continue;
        const CharMetrics& metrics = glyph->metrics;
        const int glyphWidth = metrics.rightSideBearing - metrics.leftSideBearing;
        const int glyphHeight = metrics.ascent + metrics.descent;
        if (glyphWidth > 0 && glyphHeight > 0 && glyphWidth <= width && glyphHeight <= height &&
            glyph->bits != nullptr) {
            const auto* bits = reinterpret_cast<const std::uint8_t*>(glyph->bits);
            const int glyphStride = GlyphRowBytes(glyphWidth, pad);
            const int paddedStride = PaddedRowBytes(glyphWidth);
            // PutImage takes 32-bit padded rows, so a glyph with another row size is copied row by
            // row. Width 9 with pad 1 copies 2 bytes and zeroes 2; with pad 8 it copies 4 of the
            // 8. Both strides cover the bytes the glyph's width needs, so no pixel is lost.
            if (glyphStride != paddedStride) {
                const int copied = std::min(glyphStride, paddedStride);
                for (int row = 0; row < glyphHeight; ++row) {
                    std::uint8_t* out = rows + static_cast<std::ptrdiff_t>(row) * paddedStride;
                    std::memcpy(out, bits + static_cast<std::ptrdiff_t>(row) * glyphStride,
                                static_cast<std::size_t>(copied));
                    std::memset(out + copied, 0, static_cast<std::size_t>(paddedStride - copied));
                }
                bits = rows;
            }
            // Two GCs take turns here, each validated against its own target right before it
            // draws.
            ValidateGCFor(&pixmap->drawable, scratch);
            scratch->ops->PutImage(&pixmap->drawable, scratch, 1, 0, 0, glyphWidth, glyphHeight, 0, XYBitmap, bits);
            ValidateGCFor(drawable, gc);
            gc->ops->FillThroughBitmap(gc, pixmap, drawable, glyphWidth, glyphHeight,
                                       ClampToInt(position + metrics.leftSideBearing),
                                       ClampToInt(static_cast<long long>(y) - metrics.ascent));
        }
        // A glyph that was not painted, such as a blank with no size, still moves the pen.
        position += metrics.characterWidth;
    }
    (void)screen->DestroyPixmap(pixmap);
    xfree(rows);
    ReturnScratchGC(scratch);
}

void miImageGlyphs(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                   void* glyphBase)
{
    FontRecord* font = gc->font;
    if (count == 0 || glyphs == nullptr || font == nullptr)
        return;
    auto** metrics = static_cast<CharMetrics**>(xalloc(static_cast<std::int64_t>(sizeof(CharMetrics*)) * count));
    if (metrics == nullptr)
        return;
    unsigned measured = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (glyphs[i] != nullptr)
            metrics[measured++] = &static_cast<GlyphRecord*>(glyphs[i])->metrics;
    }
    TextExtents extents{};
    MeasureGlyphs(font, metrics, measured, &extents);
    xfree(metrics);

    long long left = x;
    long long boxWidth = extents.overallWidth;
    // Text running leftwards has a negative width: x 100 with width -30 gives a box from 70, 30
    // wide.
    if (boxWidth < 0) {
        left += boxWidth;
        boxWidth = -boxWidth;
    }
    const RegionRectangle box = ClampedBox(left, static_cast<long long>(y) - font->info.fontAscent, boxWidth,
                                           static_cast<long long>(font->info.fontAscent) + font->info.fontDescent);

    // Read before the first change, so the caller's function, foreground and fill style can be put
    // back at the end. The box is filled with the background colour as foreground; after it only
    // the foreground is put back, so the glyphs too are drawn solid with GXcopy, whatever the
    // caller had set.
    const std::uint32_t function = gc->function;
    const std::uint32_t foreground = gc->foreground;
    const std::uint32_t fillStyle = static_cast<std::uint32_t>(FillStyleOf(gc));
    const std::uint32_t fill[3] = {GXcopy, gc->background, FillSolid};
    (void)ApplyGCValues(gc, GCFunction | GCForeground | GCFillStyle, fill, GCValuesAreIds);
    ValidateGCFor(drawable, gc);
    if (box.width > 0 && box.height > 0 && gc->ops->PolyFillRectangle != nullptr)
        gc->ops->PolyFillRectangle(drawable, gc, 1, &box);
    (void)ApplyGCValues(gc, GCForeground, &foreground, GCValuesAreIds);
    ValidateGCFor(drawable, gc);
    if (gc->ops->PolyGlyphs != nullptr)
        gc->ops->PolyGlyphs(drawable, gc, x, y, count, glyphs, glyphBase);
    const std::uint32_t restored[3] = {function, foreground, fillStyle};
    (void)ApplyGCValues(gc, GCFunction | GCForeground | GCFillStyle, restored, GCValuesAreIds);
}
