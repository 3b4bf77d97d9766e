// The FreeType adapter.

#include "win32/gdi32/font_truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <cstring>

namespace win32::gdi::truetype {

namespace {

// One library for the process, made on first use and kept: faces are opened and closed as
// fonts come and go, the library itself never needs to.
FT_Library Library()
{
    // A static local runs its initialiser once, even with several threads arriving together. A
    // failed FT_Init_FreeType is kept as null and not tried again, so every later OpenFace fails
    // too.
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            return static_cast<FT_Library>(nullptr);
        return l;
    }();
    return library;
}

// FreeType reads from the buffer for as long as the face is open and makes no copy, so the caller
// must keep `bytes` alive until its own FT_Done_Face on the result.
FT_Face OpenFace(const std::vector<std::uint8_t>& bytes, long index)
{
    FT_Library library = Library();
    FT_Face face = nullptr;
    if (library == nullptr ||
        FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face) != 0)
        return nullptr;
    return face;
}

// A name record as Latin-1: UTF-16 big-endian for the Windows platform, bytes for the
// Macintosh one; characters beyond Latin-1 become '?'.
std::string DecodeName(const FT_SfntName& name)
{
    std::string text;
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
        // SFNT strings carry a length and no terminator. Testing i + 1 drops an odd last byte: a
        // length of 5 decodes the pairs at 0 and 2.
        for (FT_UInt i = 0; i + 1 < name.string_len; i += 2) {
            // The bytes 00 E9 give 0xE9 and are kept; 20 19 gives 0x2019 and becomes '?'. A
            // surrogate pair becomes two '?'.
            const unsigned c = (static_cast<unsigned>(name.string[i]) << 8) | name.string[i + 1];
            text.push_back(c < 256 ? static_cast<char>(c) : '?');
        }
    } else {
        text.assign(reinterpret_cast<const char*>(name.string), name.string_len);
    }
    return text;
}

// Name `id`, preferring Windows English, then any Windows language, then Macintosh Roman.
std::string NameOf(FT_Face face, FT_UShort id, const char* fallback)
{
    int best = 0;
    std::string found;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id)
            continue;
        int rank = 0;
        if (name.platform_id == TT_PLATFORM_MICROSOFT && name.encoding_id <= TT_MS_ID_UNICODE_CS)
            rank = name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES ? 3 : 2;
        else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN)
            rank = 1;
        // The strict comparison keeps the first record of the highest rank; rank 0 records are
        // never decoded.
        if (rank > best) {
            best = rank;
            found = DecodeName(name);
        }
    }
    if (best == 0 && fallback != nullptr)
        found = fallback;
    return found;
}

FaceInfo InfoOf(FT_Face face)
{
    FaceInfo info;
    info.family = NameOf(face, TT_NAME_ID_FONT_FAMILY, face->family_name);
    info.style = NameOf(face, TT_NAME_ID_FONT_SUBFAMILY, face->style_name);
    info.fullName = NameOf(face, TT_NAME_ID_FULL_NAME, nullptr);
    if (info.fullName.empty())
        info.fullName = info.family + " " + info.style;
    info.unitsPerEm = face->units_per_EM;
    info.fixedPitch = FT_IS_FIXED_WIDTH(face);
    info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    info.winAscent = face->ascender;
    // FreeType's descender is negative below the baseline, while winDescent counts downwards as
    // positive: -483 becomes 483.
    info.winDescent = -face->descender;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks an absent OS/2 table with version 0xFFFF; the values set above then stand.
    if (os2 != nullptr && os2->version != 0xFFFF) {
        info.winAscent = os2->usWinAscent;
        info.winDescent = os2->usWinDescent;
        info.xAvgCharWidth = os2->xAvgCharWidth;
        // A weight class outside 1 to 1000 leaves the 700 or 400 taken from the style flags.
        if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
            info.weight = os2->usWeightClass;
        info.italic = info.italic || (os2->fsSelection & 1) != 0;
    }
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea != nullptr) {
        info.hheaAscender = hhea->Ascender;
        info.hheaDescender = hhea->Descender;
        info.hheaLineGap = hhea->Line_Gap;
    }
    return info;
}

}  // namespace

// The face count is known only from an opened face, so face 0 is opened once for it and closed
// before the loop. A face that fails to open is skipped without rejecting the rest.
bool ReadFaces(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes, std::vector<FaceSource>& out)
{
    out.clear();
    FT_Face first = OpenFace(*bytes, 0);
    if (first == nullptr)
        return false;
    const long count = first->num_faces;
    FT_Done_Face(first);
    for (long i = 0; i < count && i < 256; ++i) {
        FT_Face face = OpenFace(*bytes, i);
        if (face == nullptr)
            continue;
        // InfoOf copies what it needs into strings and numbers, so the face can be closed right
        // after.
        if (FT_IS_SFNT(face) && FT_IS_SCALABLE(face) && face->units_per_EM > 0)
            out.push_back(FaceSource{bytes, i, InfoOf(face)});
        FT_Done_Face(face);
    }
    return !out.empty();
}

struct SizedFace::Impl {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    FT_Face face = nullptr;
};

SizedFace::SizedFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
}

// The body runs before impl_ is destroyed, so the face is closed while Impl still holds the bytes
// it reads.
SizedFace::~SizedFace()
{
    if (impl_->face != nullptr)
        FT_Done_Face(impl_->face);
}

std::unique_ptr<SizedFace> SizedFace::Make(const FaceSource& source, long xPpem64, long yPpem64, bool oblique)
{
    auto impl = std::make_unique<Impl>();
    impl->bytes = source.bytes;
    impl->face = OpenFace(*source.bytes, source.index);
    if (impl->face == nullptr)
        return nullptr;
    // From here the SizedFace owns the face, and each early return below closes it through the
    // destructor.
    std::unique_ptr<SizedFace> sized(new SizedFace(std::move(impl)));
    FT_Face face = sized->impl_->face;
    // A face without a Unicode charmap, such as a symbol font, falls back to its first one.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
        (void)FT_Set_Charmap(face, face->charmaps[0]);
    // At 72 dpi a point is a pixel, so the sizes act as 26.6 pixels per em: 768 is 12 pixels.
    if (FT_Set_Char_Size(face, xPpem64, yPpem64, 72, 72) != 0)
        return nullptr;
    if (oblique) {
        // x' = x + 0.2 y: the slant the platform gives a face without an italic of its own.
        FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};
        // FreeType copies the matrix and applies it on each later glyph load. 0x3333 / 0x10000 is
        // about 0.2, so a point 10 pixels up moves 2 to the right; a horizontal advance is
        // unchanged.
        FT_Set_Transform(face, &shear, nullptr);
    }
    return sized;
}

Glyph SizedFace::Render(std::uint32_t code)
{
    Glyph g;
    FT_Face face = impl_->face;
    const FT_UInt index = FT_Get_Char_Index(face, code);
    // Glyph 0 is tried only if the failed glyph was another one; if that fails as well, the result
    // is a default Glyph.
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) != 0 &&
        (index == 0 || FT_Load_Glyph(face, 0, FT_LOAD_TARGET_MONO) != 0))
        return g;
    FT_GlyphSlot slot = face->glyph;
    // Rounds 26.6 to whole pixels: 490 (7.66) gives 522 >> 6 = 8. Set before rendering, so a glyph
    // that fails to render keeps its advance.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0 || slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
        return g;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    const int pitch = g.Pitch();
    g.bits.assign(static_cast<std::size_t>(pitch) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
        // A negative pitch means the bottom row comes first in memory: with 10 rows, y = 0 reads
        // stored row 9. The copy is top-down either way.
        const unsigned char* row = bm.pitch >= 0
                                       ? bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch
                                       : bm.buffer + static_cast<std::ptrdiff_t>(g.height - 1 - y) * -bm.pitch;
        std::memcpy(g.bits.data() + static_cast<std::size_t>(y) * pitch, row, static_cast<std::size_t>(pitch));
    }
    return g;
}

}  // namespace win32::gdi::truetype
