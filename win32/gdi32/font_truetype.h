#pragma once

// TrueType faces through FreeType, the only file that sees FreeType's headers. Glyphs are
// rendered in monochrome: every raster operation and mask path of the layer works on whole
// pixels, so grey levels would have nowhere to go.

#include "win32/gdi32/glyph.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win32::gdi::truetype {

// What the layer reads of a face once, when it is registered.
struct FaceInfo {
    std::string family;  // the legacy family name, as the platform groups styles
    std::string style;  // "Book", "Bold", "Oblique", ...
    std::string fullName;  // "DejaVu Sans Bold"
    int weight = 400;
    bool italic = false;
    bool fixedPitch = false;
    int unitsPerEm = 2048;
    int winAscent = 0;
    int winDescent = 0;
    int xAvgCharWidth = 0;
    int hheaAscender = 0;
    int hheaDescender = 0;
    int hheaLineGap = 0;
};

// One face of a file whose bytes stay in memory while any face or size made from it lives.
struct FaceSource {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    long index = 0;
    FaceInfo info;
};

// The scalable SFNT faces of a file (a .ttf holds one, a collection several); false when it
// holds none.
[[nodiscard]] bool ReadFaces(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                             std::vector<FaceSource>& out);

// A face at one size, hinted for monochrome output.
class SizedFace {
public:
    // Sizes in 1/64 pixel per em, horizontal and vertical; `oblique` shears the outlines for
    // a synthesised italic. Null when FreeType refuses.
    [[nodiscard]] static std::unique_ptr<SizedFace> Make(const FaceSource& source, long xPpem64, long yPpem64,
                                                         bool oblique);
    ~SizedFace();
    SizedFace(const SizedFace&) = delete;
    SizedFace& operator=(const SizedFace&) = delete;

    // The glyph of a Latin-1 code point; a character the face lacks is its glyph 0.
    [[nodiscard]] Glyph Render(std::uint32_t code);

private:
    struct Impl;
    explicit SizedFace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace win32::gdi::truetype
