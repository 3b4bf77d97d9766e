// Font instances: a face at the size a LOGFONT asks, its TEXTMETRIC, and its glyphs, built on
// first use and kept for the instance's life.

#include "win32/gdi32/font_model.h"

#include <algorithm>
#include <cmath>

namespace win32::gdi {

namespace {

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
LONG Round(double v)
{
    return static_cast<LONG>(std::lround(v));
}

// The 1/64-pixel em a TrueType face takes for lfHeight: the em itself for a negative height,
// the winAscent + winDescent cell for a positive one, 16 pixels for 0.
long EmHeight64(const truetype::FaceInfo& info, LONG lfHeight)
{
    // Kept for height 0, and also for a positive height when the face's cell is not above 0 and
    // could not be divided by.
    long em64 = 16 * 64;
    const std::int64_t cell = std::int64_t{info.winAscent} + info.winDescent;
    // The height is widened before it is negated, since the lowest LONG has no positive
    // counterpart. Worked: -13 gives 13 * 64 = 832; +20 with 2048 units per em and a cell of 2384
    // gives 20 * 2048 * 64 / 2384, rounded to 1100.
    if (lfHeight < 0)
        em64 = static_cast<long>(std::min<std::int64_t>(-std::int64_t{lfHeight}, kMaxEmPixels) * 64);
    else if (lfHeight > 0 && cell > 0)
        em64 = static_cast<long>(
            std::llround(static_cast<double>(lfHeight) * info.unitsPerEm * 64 / static_cast<double>(cell)));
    // Holds the em between 1 and 640 pixels, whichever branch produced it.
    return std::clamp<long>(em64, 64, kMaxEmPixels * 64);
}

void FillRasterMetrics(FontInstance& f)
{
    const fnt::RasterFont& r = *f.face->raster;
    TEXTMETRICA& tm = f.metrics;
    tm.tmHeight = r.pixHeight;
    // Capped at the cell height, so that the descent taken from it on the next line cannot go
    // negative.
    tm.tmAscent = std::min<LONG>(r.ascent, r.pixHeight);
    tm.tmDescent = tm.tmHeight - tm.tmAscent;
    tm.tmInternalLeading = r.internalLeading;
    tm.tmExternalLeading = r.externalLeading;
    tm.tmAveCharWidth = r.avgWidth;
    tm.tmMaxCharWidth = r.maxWidth;
    tm.tmWeight = r.weight;
    tm.tmDigitizedAspectX = r.horizRes;
    tm.tmDigitizedAspectY = r.vertRes;
    tm.tmFirstChar = r.firstChar;
    tm.tmLastChar = r.lastChar;
    // The parser keeps both characters relative to firstChar while TEXTMETRIC takes character
    // codes: firstChar 32 with a stored 96 gives 128.
    tm.tmDefaultChar = static_cast<BYTE>(r.firstChar + r.defaultChar);
    tm.tmBreakChar = static_cast<BYTE>(r.firstChar + r.breakChar);
    tm.tmItalic = r.italic;
    tm.tmUnderlined = r.underline;
    tm.tmStruckOut = r.strikeOut;
    tm.tmPitchAndFamily = r.pitchAndFamily;
    tm.tmCharSet = r.charSet;
}

// Needs f.sized and f.syntheticBold set beforehand, because widths are measured here from rendered
// glyphs.
void FillTrueTypeMetrics(FontInstance& f, const LOGFONTA& lf, long x64, long y64)
{
    const truetype::FaceInfo& info = f.face->trueType->info;
    const double scaleY = static_cast<double>(y64) / 64.0 / info.unitsPerEm;
    const double scaleX = static_cast<double>(x64) / 64.0 / info.unitsPerEm;
    TEXTMETRICA& tm = f.metrics;
    // Ascent and descent must be in place before the first Advance below: Build trims a TrueType
    // glyph to them, and the trimmed glyph stays in the cache.
    tm.tmAscent = Round(info.winAscent * scaleY);
    tm.tmHeight = Round((static_cast<double>(info.winAscent) + info.winDescent) * scaleY);
    // The remainder rather than a rounding of its own, so that ascent and descent add up to the
    // height. At a 16-pixel em of 2048 units, 1850 and 440 scale to 14.45 and 3.44 but their sum
    // to 17.89: height 18, ascent 14, descent 4.
    tm.tmDescent = tm.tmHeight - tm.tmAscent;
    tm.tmInternalLeading = tm.tmHeight - Round(static_cast<double>(y64) / 64.0);
    const int hheaCell = info.hheaAscender - info.hheaDescender;
    // Only the part of the line gap that the win cell does not already cover counts. A gap of 150,
    // a win cell of 2200 and an hhea cell of 2100 leave 50 units.
    const int gap = std::max(0, info.hheaLineGap - ((info.winAscent + info.winDescent) - hheaCell));
    tm.tmExternalLeading = Round(gap * scaleY);
    tm.tmAveCharWidth = info.xAvgCharWidth > 0 ? Round(info.xAvgCharWidth * scaleX)
                                               : f.Advance('x') - (f.syntheticBold ? 1 : 0);
    // Builds and caches the glyphs of codes 32 to 255. The pixel taken off for synthetic bold is
    // added back by MakeInstance, so it counts once.
    LONG widest = 0;
    for (UINT c = 32; c <= 255; ++c)
        widest = std::max<LONG>(widest, f.Advance(c) - (f.syntheticBold ? 1 : 0));
    tm.tmMaxCharWidth = widest;
    tm.tmWeight = info.weight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 32;
    tm.tmLastChar = 255;
    tm.tmDefaultChar = 31;
    tm.tmBreakChar = 32;
    tm.tmItalic = info.italic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline != 0 ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut != 0 ? 1 : 0;
    tm.tmPitchAndFamily =
        static_cast<BYTE>(TMPF_VECTOR | TMPF_TRUETYPE | (info.fixedPitch ? FF_MODERN : TMPF_FIXED_PITCH));
    tm.tmCharSet = ANSI_CHARSET;
}

// The rows of a glyph inside the cell: the fonts made from these metrics promise ink inside
// ascent and descent, and a hinted outline can round one row past them.
Glyph TrimToCell(const Glyph& g, LONG ascent, LONG descent)
{
    // Counts the rows above the ascent, then the end of the rows within the descent. With top 14,
    // height 17, ascent 13 and descent 3, first is 1 and last is 17: one row goes, leaving top 13
    // and height 16.
    const int first = std::clamp<int>(g.top - ascent, 0, g.height);
    const int last = std::clamp<int>(g.top + descent, first, g.height);
    if (first == 0 && last == g.height)
        return g;
    Glyph t = g;
    t.top = g.top - first;
    t.height = last - first;
    const auto pitch = static_cast<std::size_t>(g.Pitch());
    t.bits.assign(g.bits.begin() + static_cast<std::ptrdiff_t>(first * pitch),
                  g.bits.begin() + static_cast<std::ptrdiff_t>(last * pitch));
    return t;
}

}  // namespace

// Built for a face by the mapper; the synthesised styles are applied on top of the face's
// own metrics.
std::shared_ptr<FontInstance> MakeInstance(const std::shared_ptr<const FontFace>& face, const LOGFONTA& lf, bool bold,
                                           bool italic)
{
    auto f = std::make_shared<FontInstance>();
    f->face = face;
    f->syntheticBold = bold;
    f->syntheticItalic = italic;
    if (face->kind == FontFace::Kind::Raster) {
        FillRasterMetrics(*f);
    } else {
        const truetype::FaceInfo& info = face->trueType->info;
        const long y64 = EmHeight64(info, lf.lfHeight);
        long x64 = y64;
        // lfWidth asks for an average character width in pixels, its sign ignored, and only the
        // horizontal em changes. A width of 8 with 2048 units per em and an average of 1024 gives
        // 8 * 2048 * 64 / 1024 = 1024, a 16-pixel em.
        if (lf.lfWidth != 0 && info.xAvgCharWidth > 0) {
            const double wanted = std::fabs(static_cast<double>(lf.lfWidth));
            x64 = std::clamp<long>(static_cast<long>(std::llround(std::min(wanted, 4.0 * kMaxEmPixels) *
                                                                  info.unitsPerEm * 64 / info.xAvgCharWidth)),
                                   64, 4L * kMaxEmPixels * 64);
        }
        f->sized = truetype::SizedFace::Make(*face->trueType, x64, y64, italic);
        FillTrueTypeMetrics(*f, lf, x64, y64);
    }
    TEXTMETRICA& tm = f->metrics;
    // Must follow the filling of the metrics, which would overwrite these values.
    if (bold) {
        tm.tmWeight = FW_BOLD;
        tm.tmOverhang = 1;
        tm.tmAveCharWidth += 1;
        tm.tmMaxCharWidth += 1;
    }
    if (italic)
        tm.tmItalic = 1;
    return f;
}

const Glyph& FontInstance::GlyphOf(UINT code)
{
    // Codes above 255 can share one slot because Build gives them the same glyph: the default
    // character for raster, the missing one for TrueType. A filled slot is never replaced, so the
    // returned reference lasts as long as the instance.
    const std::size_t slot = code < 256 ? code : 256;
    if (cache_[slot] == nullptr)
        cache_[slot] = std::make_unique<Glyph>(Build(code));
    return *cache_[slot];
}

Glyph FontInstance::Build(UINT code)
{
    Glyph g;
    if (face->kind == FontFace::Kind::Raster) {
        const fnt::RasterFont& r = *face->raster;
        if (code < r.firstChar || code > r.lastChar)
            code = r.firstChar + r.defaultChar;
        // The index stays inside entries, since code is now within the font's range: with a range
        // of 32 to 255 and a default of 96, code 10 became 128 and takes entry 96.
        const std::size_t i = code - r.firstChar;
        const auto width = static_cast<int>(r.entries[i].width);
        g.top = metrics.tmAscent;
        g.width = width;
        g.height = r.pixHeight;
        g.advance = width;
        g.bits.assign(static_cast<std::size_t>(g.Pitch()) * g.height, 0);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < width; ++x)
                if (r.Bit(i, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)))
                    g.Light(x, y);
        // Only raster glyphs are slanted here; for TrueType the italic flag already went to
        // SizedFace::Make.
        if (syntheticItalic)
            g = Shear(g);
    } else if (sized != nullptr) {
        // Codes past Latin-1 (only GetCharWidth32 can ask for them) have no character.
        g = sized->Render(code < 256 ? code : 0x110000);
        g = TrimToCell(g, metrics.tmAscent, metrics.tmDescent);
    }
    if (syntheticBold)
        g = Embolden(g);
    return g;
}

}  // namespace win32::gdi
