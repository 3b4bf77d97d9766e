#pragma once

// The layer's own model of fonts: faces (one raster size or one TrueType style, shared by
// every font made from them), the installed set, the mapper, and font instances (a face at
// one size with its metrics and glyph cache).

#include "win32/gdi32/fnt_parser.h"
#include "win32/gdi32/font_truetype.h"
#include "win32/gdi32/fonts.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/glyph.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace win32::gdi {

struct FontFace {
    enum class Kind : std::uint8_t { Raster, TrueType } kind = Kind::Raster;
    std::string family;  // the face name lfFaceName selects
    std::string style;
    std::string fullName;
    int weight = FW_NORMAL;
    bool italic = false;
    BYTE charSet = ANSI_CHARSET;
    std::shared_ptr<const fnt::RasterFont> raster;  // Kind::Raster
    std::shared_ptr<const truetype::FaceSource> trueType;  // Kind::TrueType
};

// The largest em (TrueType) the layer renders: sizes come from clients, and every glyph of
// a larger em would be a large image.
constexpr int kMaxEmPixels = 640;

class FontInstance {
public:
    std::shared_ptr<const FontFace> face;
    TEXTMETRICA metrics{};
    bool syntheticBold = false;
    bool syntheticItalic = false;

    [[nodiscard]] bool IsTrueType() const { return face->kind == FontFace::Kind::TrueType; }
    // The glyph a character draws as: a raster character outside [first, last] is the
    // default character, one a TrueType face lacks its glyph 0. Cached per instance.
    [[nodiscard]] const Glyph& GlyphOf(UINT code);
    [[nodiscard]] int Advance(UINT code) { return GlyphOf(code).advance; }

    std::unique_ptr<truetype::SizedFace> sized;  // TrueType

private:
    [[nodiscard]] Glyph Build(UINT code);
    std::array<std::unique_ptr<Glyph>, 257> cache_;  // 0..255, and 256 for codes above
};

// A face at the size lf asks, with the synthesised styles given.
[[nodiscard]] std::shared_ptr<FontInstance> MakeInstance(const std::shared_ptr<const FontFace>& face,
                                                         const LOGFONTA& lf, bool bold, bool italic);
// The instance a LOGFONT maps to now (the mapper's rules); never null.
[[nodiscard]] std::shared_ptr<FontInstance> MapFont(const LOGFONTA& lf);
// The font of dc, mapped on first use for the stock font; null for a DC without a font.
[[nodiscard]] FontInstance* SelectedFont(DeviceContext& dc);

// Every face of the installed set: the font directory's files, then registrations in order.
[[nodiscard]] std::vector<std::shared_ptr<const FontFace>> InstalledFaces();
// For tests: the installed set made again from the settings, registrations forgotten.
void ReloadFontSet();
// The instance a face takes at the size it is enumerated with.
[[nodiscard]] std::shared_ptr<FontInstance> EnumerationInstance(const std::shared_ptr<const FontFace>& face);

// lfFaceName as the mapper compares it: at most 31 characters, never past the array.
[[nodiscard]] std::string RequestedFaceName(const CHAR (&name)[LF_FACESIZE]);
// Face names equal without regard to case, on their first 31 characters.
[[nodiscard]] bool SameFaceName(const std::string& a, const std::string& b);

}  // namespace win32::gdi
