// The raster font file reader. All arithmetic on offsets and lengths taken from the file is
// done in 64 bits against the bytes actually present, so no value in the file can make a read
// leave the file or the resource.

#include "win32/gdi32/fnt_parser.h"

#include <algorithm>
#include <cstring>

namespace win32::gdi::fnt {

namespace {

constexpr std::uint16_t kFontType = 0x8008;
constexpr std::uint64_t kHeaderV2 = 118;
constexpr std::uint64_t kHeaderV3 = 148;
constexpr std::uint64_t kNeHeaderSize = 0x40;
constexpr unsigned kMaxShift = 15;

// Little-endian reads that answer false instead of reading past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] bool Has(std::uint64_t at, std::uint64_t count) const
    {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    [[nodiscard]] bool U8(std::uint64_t at, std::uint8_t* v) const
    {
        if (!Has(at, 1))
            return false;
        *v = bytes_[at];
        return true;
    }
    [[nodiscard]] bool U16(std::uint64_t at, std::uint16_t* v) const
    {
        if (!Has(at, 2))
            return false;
        *v = static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
        return true;
    }
    [[nodiscard]] bool U32(std::uint64_t at, std::uint32_t* v) const
    {
        if (!Has(at, 4))
            return false;
        *v = static_cast<std::uint32_t>(bytes_[at]) | (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
             (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
        return true;
    }
    [[nodiscard]] std::uint64_t Size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

struct ResourceSpan {
    std::uint64_t offset;
    std::uint64_t length;
};

// The FONT resources of the NE resource table, each inside the file.
bool FindFontResources(const Reader& file, std::vector<ResourceSpan>& fonts)
{
    std::uint16_t magic = 0;
    if (!file.U16(0, &magic) || magic != 0x5A4D)  // "MZ"
        return false;
    std::uint32_t neOffset = 0;
    if (!file.U32(60, &neOffset) || !file.Has(neOffset, kNeHeaderSize))
        return false;
    const std::uint64_t ne = neOffset;
    std::uint16_t neMagic = 0;
    std::uint16_t tableOffset = 0;
    if (!file.U16(ne, &neMagic) || neMagic != 0x454E || !file.U16(ne + 0x24, &tableOffset))  // "NE"
        return false;
    std::uint64_t at = ne + tableOffset;
    std::uint16_t shift = 0;
    if (!file.U16(at, &shift) || shift > kMaxShift)
        return false;
    at += 2;
    for (;;) {
        std::uint16_t type = 0;
        if (!file.U16(at, &type))
            return false;
        if (type == 0)
            break;
        std::uint16_t count = 0;
        if (!file.U16(at + 2, &count))
            return false;
        at += 8;
        for (std::uint16_t i = 0; i < count; ++i, at += 12) {
            std::uint16_t offsetUnits = 0;
            std::uint16_t lengthUnits = 0;
            if (!file.U16(at, &offsetUnits) || !file.U16(at + 2, &lengthUnits) || !file.Has(at, 12))
                return false;
            const ResourceSpan span{std::uint64_t{offsetUnits} << shift, std::uint64_t{lengthUnits} << shift};
            if (!file.Has(span.offset, span.length))
                return false;
            // The font directory only repeats the headers; the fonts themselves are read.
            if (type == kFontType)
                fonts.push_back(span);
        }
    }
    return !fonts.empty();
}

}  // namespace

bool ParseFontResource(std::span<const std::uint8_t> bytes, RasterFont& out)
{
    const Reader r(bytes);
    std::uint16_t version = 0;
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    if (!r.U16(0, &version) || !r.U32(2, &size) || (version != 0x200 && version != 0x300))
        return false;
    const std::uint64_t headerSize = version == 0x200 ? kHeaderV2 : kHeaderV3;
    const std::uint64_t entrySize = version == 0x200 ? 4 : 6;
    if (size > bytes.size() || size < headerSize)
        return false;
    const Reader font(bytes.subspan(0, size));  // nothing past dfSize is part of the font
    RasterFont f;
    f.version = version;
    std::uint32_t faceOffset = 0;
    const bool header = font.U16(66, &type) && font.U16(68, &f.points) && font.U16(70, &f.vertRes) &&
                        font.U16(72, &f.horizRes) && font.U16(74, &f.ascent) && font.U16(76, &f.internalLeading) &&
                        font.U16(78, &f.externalLeading) && font.U8(80, &f.italic) && font.U8(81, &f.underline) &&
                        font.U8(82, &f.strikeOut) && font.U16(83, &f.weight) && font.U8(85, &f.charSet) &&
                        font.U16(86, &f.pixWidth) && font.U16(88, &f.pixHeight) && font.U8(90, &f.pitchAndFamily) &&
                        font.U16(91, &f.avgWidth) && font.U16(93, &f.maxWidth) && font.U8(95, &f.firstChar) &&
                        font.U8(96, &f.lastChar) && font.U8(97, &f.defaultChar) && font.U8(98, &f.breakChar) &&
                        font.U32(105, &faceOffset);
    if (!header || (type & 1) != 0 || f.firstChar > f.lastChar || f.pixHeight == 0)
        return false;
    // The table has one entry per character and a closing one; every entry's glyph columns
    // must lie inside the font.
    const std::uint64_t entries = std::uint64_t{f.lastChar} - f.firstChar + 2;
    if (!font.Has(headerSize, entries * entrySize))
        return false;
    f.entries.reserve(static_cast<std::size_t>(entries - 1));
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = headerSize + i * entrySize;
        std::uint16_t width = 0;
        std::uint32_t offset = 0;
        std::uint16_t offset16 = 0;
        if (!font.U16(at, &width))
            return false;
        if (entrySize == 4) {
            if (!font.U16(at + 2, &offset16))
                return false;
            offset = offset16;
        } else if (!font.U32(at + 2, &offset)) {
            return false;
        }
        const std::uint64_t glyphBytes = (std::uint64_t{width} + 7) / 8 * f.pixHeight;
        if (!font.Has(offset, glyphBytes))
            return false;
        if (i + 1 < entries)
            f.entries.push_back(CharEntry{width, offset});
    }
    // The face name, NUL-terminated inside the font.
    if (faceOffset >= size)
        return false;
    const auto* faceStart = bytes.data() + faceOffset;
    const auto* faceEnd = std::find(faceStart, bytes.data() + size, std::uint8_t{0});
    if (faceEnd == bytes.data() + size)
        return false;
    f.face.assign(reinterpret_cast<const char*>(faceStart), static_cast<std::size_t>(faceEnd - faceStart));
    // Default and break characters are stored relative to the first character; one that
    // lands past the last character (a writer's "32 - first" wrapping below zero) becomes
    // the first character.
    const unsigned span = f.lastChar - f.firstChar;
    if (f.defaultChar > span)
        f.defaultChar = 0;
    if (f.breakChar > span)
        f.breakChar = 0;
    f.resource.assign(bytes.begin(), bytes.begin() + size);
    out = std::move(f);
    return true;
}

bool ParseFontFile(std::span<const std::uint8_t> file, std::vector<RasterFont>& out)
{
    out.clear();
    const Reader reader(file);
    std::vector<ResourceSpan> spans;
    if (!FindFontResources(reader, spans))
        return false;
    std::vector<RasterFont> fonts;
    fonts.reserve(spans.size());
    for (const ResourceSpan& s : spans) {
        RasterFont font;
        if (!ParseFontResource(file.subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.length)),
                               font))
            return false;
        fonts.push_back(std::move(font));
    }
    out = std::move(fonts);
    return true;
}

}  // namespace win32::gdi::fnt
