// EnumFontFamilies: families by name, then the sizes (raster) or styles (TrueType) of one.

#include "win32/gdi32/font_model.h"
#include "win32/gdi32/test_hooks.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace win32 {

using namespace win32::gdi;

namespace {

using FacePtr = std::shared_ptr<const FontFace>;

// N is deduced from the array, so each BYTE field gets its own limit. A name longer than N - 1
// bytes is cut, which leaves room for the terminator.
template <std::size_t N>
void CopyName(BYTE (&to)[N], const std::string& from)
{
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// Family order on the part of the names that tells families apart (see SameFaceName).
bool LessNoCase(const std::string& a, const std::string& b)
{
    // Both names are cut at 31 characters, the limit SameFaceName uses too. If the two disagreed,
    // names that count as one family could sort apart, and EnumFontFamilies would report that
    // family twice.
    const auto na = static_cast<std::ptrdiff_t>(std::min<std::size_t>(a.size(), LF_FACESIZE - 1));
    const auto nb = static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size(), LF_FACESIZE - 1));
    return std::lexicographical_compare(a.begin(), a.begin() + na, b.begin(), b.begin() + nb, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Raster sizes ascending, then weight and slant; TrueType styles by weight and slant.
bool FaceOrder(const FacePtr& a, const FacePtr& b)
{
    // The raster pointer is set only for raster faces, so TrueType faces take 0 and height never
    // decides between them. Faces of different kinds are settled by the Kind order, Raster first.
    const int ha = a->kind == FontFace::Kind::Raster ? a->raster->pixHeight : 0;
    const int hb = b->kind == FontFace::Kind::Raster ? b->raster->pixHeight : 0;
    if (a->kind != b->kind)
        return a->kind < b->kind;
    return std::tie(ha, a->weight, a->italic) < std::tie(hb, b->weight, b->italic);
}

// Describes one face to the client's callback and hands back its answer, where 0 makes
// EnumFontFamilies stop. elf and ntm are locals, so the pointers given to proc are good only
// during the call.
int Report(const FacePtr& face, FONTENUMPROCA proc, LPARAM lParam)
{
    // Held to the end of the function because tm refers into the instance, and the instance cache
    // itself keeps only weak references.
    const std::shared_ptr<FontInstance> instance = EnumerationInstance(face);
    const TEXTMETRICA& tm = instance->metrics;
    const bool raster = face->kind == FontFace::Kind::Raster;
    ENUMLOGFONTA elf{};
    LOGFONTA& lf = elf.elfLogFont;
    lf.lfHeight = tm.tmHeight;
    lf.lfWidth = tm.tmAveCharWidth;
    lf.lfWeight = face->weight;
    lf.lfItalic = face->italic ? 1 : 0;
    lf.lfUnderline = tm.tmUnderlined;
    lf.lfStrikeOut = tm.tmStruckOut;
    lf.lfCharSet = face->charSet;
    lf.lfOutPrecision = raster ? OUT_STRING_PRECIS : 3;  // OUT_STROKE_PRECIS
    lf.lfClipPrecision = CLIP_STROKE_PRECIS;
    lf.lfQuality = 1;  // DRAFT_QUALITY
    // tmPitchAndFamily's low bit set means variable pitch; the LOGFONT says it the other way.
    lf.lfPitchAndFamily = static_cast<BYTE>(
        (tm.tmPitchAndFamily & 0xF0) | ((tm.tmPitchAndFamily & TMPF_FIXED_PITCH) != 0 ? VARIABLE_PITCH : FIXED_PITCH));
    // elf starts zeroed and at most 31 bytes are copied, so lfFaceName stays terminated.
    const std::size_t n = std::min<std::size_t>(face->family.size(), LF_FACESIZE - 1);
    std::memcpy(lf.lfFaceName, face->family.data(), n);
    CopyName(elf.elfFullName, face->fullName);
    CopyName(elf.elfStyle, face->style);

    NEWTEXTMETRICA ntm{};
    static_cast<TEXTMETRICA&>(ntm) = tm;
    ntm.ntmFlags = (face->italic ? NTM_ITALIC : 0) | (face->weight >= FW_SEMIBOLD ? NTM_BOLD : 0);
    if (ntm.ntmFlags == 0)
        ntm.ntmFlags = NTM_REGULAR;
    // Raster sizes are in pixels: a 16-pixel cell with an internal leading of 3 gives an em of 13.
    // TrueType sizes are the face's own design units, whatever size the instance has.
    if (raster) {
        ntm.ntmSizeEM = static_cast<UINT>(tm.tmHeight - tm.tmInternalLeading);
        ntm.ntmCellHeight = static_cast<UINT>(tm.tmHeight);
        ntm.ntmAvgWidth = static_cast<UINT>(tm.tmAveCharWidth);
    } else {
        const truetype::FaceInfo& info = face->trueType->info;
        ntm.ntmSizeEM = static_cast<UINT>(info.unitsPerEm);
        ntm.ntmCellHeight = static_cast<UINT>(info.winAscent + info.winDescent);
        ntm.ntmAvgWidth = static_cast<UINT>(info.xAvgCharWidth);
    }
    return proc(&elf.elfLogFont, &ntm, raster ? RASTER_FONTTYPE : TRUETYPE_FONTTYPE, lParam);
}

}  // namespace

int EnumFontFamilies(HDC hdc, LPCSTR lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam)
{
    OVX_GDI_CALL("EnumFontFamilies");
    if (LookupDC(hdc) == nullptr || lpProc == nullptr)
        return 0;
    // A copy holding shared pointers, so a callback that adds or removes fonts does not disturb
    // the loops below.
    std::vector<FacePtr> faces = InstalledFaces();
    // Brings the faces of a family together, which the comparison with the previous face below
    // relies on. Faces that compare equal stay in installed order.
    std::stable_sort(faces.begin(), faces.end(), [](const FacePtr& a, const FacePtr& b) {
        if (!SameFaceName(a->family, b->family))
            return LessNoCase(a->family, b->family);
        return FaceOrder(a, b);
    });
    // Stays 1 when no face matches and the callback never runs; otherwise the last callback's
    // answer is returned.
    int answer = 1;
    if (lpLogfont == nullptr) {
        // One callback per family: its first face in the order above (for a TrueType family
        // the lightest upright style).
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (i > 0 && SameFaceName(faces[i]->family, faces[i - 1]->family))
                continue;
            answer = Report(faces[i], lpProc, lParam);
            if (answer == 0)
                break;
        }
        return answer;
    }
    // The name as LOGFONT would carry it: at most 31 characters.
    std::string name;
    for (std::size_t n = 0; n < LF_FACESIZE - 1 && lpLogfont[n] != '\0'; ++n)
        name.push_back(lpLogfont[n]);
    for (const FacePtr& face : faces) {
        if (!SameFaceName(face->family, name))
            continue;
        answer = Report(face, lpProc, lParam);
        if (answer == 0)
            break;
    }
    return answer;
}

}  // namespace win32
