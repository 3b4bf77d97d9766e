/*
 * Turns an X bitmap font into the bytes of a Windows font file and sends them to a stream.
 * ntfbWriteWindowsFont has the whole file built in memory first, so a font that does not fit the
 * format fails before a byte is written. Build measures and converts the glyphs, then lays down a
 * fixed block with the executable's headers, a directory entry, and the FONT resource with header,
 * character table, bits and face name. The offsets in these parts depend on each other, so a
 * change of size in one must be carried through the constants and the numbers in PutFixedBlock.
 */
#include "gdi/font_file_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "windowing/font.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// The headers, the resource and name tables and the font directory's count and ordinal, which
// PutFixedBlock writes; the directory's entry and face name follow.
constexpr int FixedBlockSize = 356;
// Byte position of the length that PutFixedBlock leaves at 0 and Build fills in; it moves if
// anything written before it changes size.
constexpr int FontResourceLengthAt = 224;
// 356 + 113 + 1 = 470. With 74 bytes of room for the face, the FONT resource begins at 544.
constexpr int FaceAt = FixedBlockSize + FontDirectoryEntrySize + 1;  // past the empty device name
// Two 16-bit numbers per character, width and offset, as CharacterEntry holds them.
constexpr int CharacterEntrySize = 4;
constexpr unsigned XCharacter = 120;

// Appends to a vector it does not own, low byte first whatever the machine's own order. Values
// wider than the field lose their upper bits.
class LittleEndian {
public:
    explicit LittleEndian(std::vector<std::uint8_t>& bytes) : out(bytes) {}
    void U8(unsigned value) { out.push_back(static_cast<std::uint8_t>(value)); }
    void U16(unsigned value)
    {
        U8(value & 0xFF);
        U8((value >> 8) & 0xFF);
    }
    void U32(std::uint32_t value)
    {
        U16(value & 0xFFFF);
        U16(value >> 16);
    }
    void Bytes(const void* bytes, std::size_t count)
    {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        out.insert(out.end(), from, from + count);
    }
    void Text(const char* text) { Bytes(text, std::strlen(text)); }
    // A length byte, then the text.
    void Counted(const char* text)
    {
        U8(static_cast<unsigned>(std::strlen(text)));
        Text(text);
    }
    // Pads up to an absolute size of the vector and does nothing when that size is already passed,
    // so text that grows too long would push later parts off their offsets.
    void ZerosTo(std::size_t size)
    {
        if (out.size() < size)
            out.resize(size, 0);
    }

private:
    std::vector<std::uint8_t>& out;
};

// The MZ header with its DOS stub, the NE header, the resource table, the name tables and the
// FONTDIR's count: the same for every font but for the FONT resource's length.
void PutFixedBlock(std::vector<std::uint8_t>& file)
{
    LittleEndian put(file);
    put.Text("MZ");
    for (unsigned value : {0x00F0u, 1u, 0u, 4u, 0u, 0xFFFFu, 0u, 0x00B8u, 0u, 0u, 0u, 0x40u, 0u})
        put.U16(value);
    put.ZerosTo(60);
    // The field at byte 60 gives the position of the NE header, 0x80 = 128, and the padding below
    // makes the header begin there.
    put.U32(0x80);
    static constexpr std::uint8_t Stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                            0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    put.Bytes(Stub, sizeof Stub);
    put.Text("This program requires Microsoft Windows.\r\n$");
    put.ZerosTo(128);

    put.Text("NE");
    put.U8(5);
    put.U8(60);
    put.U16(0x81);
    put.U16(1);
    put.U32(0);
    put.U16(0x8300);
    put.U16(0);
    put.U16(0);
    put.U16(0);
    put.U32(0);
    put.U32(0);
    put.U16(0);
    put.U16(0);
    put.U16(0x22);
    // Offsets in the NE header count from its own start: 0x40 puts the resource table at 128 + 64
    // = 192, right behind this 64-byte header.
    put.U16(0x40);
    put.U16(0x40);
    put.U16(0x74);
    put.U16(0x81);
    put.U16(0x81);
    put.U32(0x102);
    put.U16(0);
    put.U16(4);
    put.U16(0);
    put.U8(2);
    put.U8(8);
    put.U16(0x14);
    put.U16(0x0E);
    put.U16(0);
    put.U16(0x030A);

    // The resource table; the FONTDIR's length of 8 units is what the format's writers put.
    put.U16(4);
    put.U16(0x8007);
    put.U16(1);
    put.U32(0);
    // 0x16 units are 22 * 16 = 352, where the FONTDIR begins after the padding at the end of this
    // function.
    put.U16(0x16);
    put.U16(8);
    put.U16(0x0C50);
    put.U16(0x2C);
    put.U32(0);
    put.U16(0x8008);
    put.U16(1);
    put.U32(0);
    // 0x22 units are 34 * 16 = 544, which must stay equal to ExportedFontResourceOffset.
    put.U16(0x22);
    put.U16(0);  // the FONT resource's length, patched
    put.U16(0x1C30);
    put.U16(0x8001);
    put.U32(0);
    put.U16(0);
    put.Counted("FONTDIR");

    put.Counted("VUDIDIVUD");
    put.U16(0);
    put.U8(0);
    put.U8(0);
    put.Counted("FONTRES 133,96,72 : DUdi Fonts");
    put.U16(0);
    put.ZerosTo(352);
    // The FONTDIR's count of one font and that font's ordinal; these 4 bytes bring the block from
    // 352 to FixedBlockSize, 356.
    put.U16(1);
    put.U16(1);
}

// Serves both copies of the header: the directory entry takes the first 113 bytes, the FONT
// resource 118. The fields are written one by one because the structure in memory may have padding
// between them.
void PutHeader(std::vector<std::uint8_t>& file, const WindowsFontHeader& header, int count)
{
    std::vector<std::uint8_t> all;
    LittleEndian put(all);
    put.U16(header.version);
    put.U32(header.size);
    put.Bytes(header.notice, sizeof header.notice);
    for (unsigned value : {header.type, header.points, header.verticalResolution, header.horizontalResolution,
                           header.ascent, header.internalLeading, header.externalLeading})
        put.U16(value);
    put.U8(header.italic);
    put.U8(header.underline);
    put.U8(header.strikeOut);
    put.U16(header.weight);
    put.U8(header.characterSet);
    put.U16(header.pixelWidth);
    put.U16(header.pixelHeight);
    put.U8(header.pitchAndFamily);
    put.U16(header.averageWidth);
    put.U16(header.maximumWidth);
    put.U8(header.firstCharacter);
    put.U8(header.lastCharacter);
    put.U8(header.defaultCharacter);
    put.U8(header.breakCharacter);
    put.U16(header.widthBytes);
    put.U32(header.device);
    put.U32(header.face);
    put.U32(header.bitsPointer);
    put.U32(header.bitsOffset);
    put.U8(header.reserved);
    // The count must not exceed the 118 bytes assembled above.
    file.insert(file.end(), all.begin(), all.begin() + count);
}

// Null stands for a missing glyph, whether the font has no glyph procedure, the call fails or the
// glyph's metrics say that it does not exist. Codes are cut to one byte, so callers stay within 0
// to 255.
const GlyphRecord* GlyphOf(FontRecord* font, unsigned code)
{
    unsigned char character = static_cast<unsigned char>(code);
    unsigned long got = 0;
    GlyphRecord* glyph = nullptr;
    if (font->GetGlyphs == nullptr ||
        font->GetGlyphs(font, 1, &character, FontEncodingLinear8Bit, &got, &glyph) != Successful || got != 1)
        return nullptr;
    return glyph != nullptr && GlyphExists(&glyph->metrics) ? glyph : nullptr;
}

// Without an "x", the mean width of the glyphs there are.
int AverageWidth(FontRecord* font)
{
    const FontInfoRecord& info = font->info;
    // The width of "x" stands for the average when the font has that glyph.
    if (info.firstCol <= XCharacter && XCharacter <= info.lastCol) {
        if (const GlyphRecord* x = GlyphOf(font, XCharacter))
            return x->metrics.characterWidth;
    }
    long long sum = 0;
    int count = 0;
    for (unsigned code = info.firstCol; code <= info.lastCol && code <= 0xFF; ++code) {
        if (const GlyphRecord* glyph = GlyphOf(font, code)) {
            sum += glyph->metrics.characterWidth;
            ++count;
        }
    }
    // Half the count is added to round to the nearest: widths 5, 6 and 6 give (17 + 1) / 3 = 6. A
    // font without glyphs gives 0 instead of dividing by zero.
    return count > 0 ? static_cast<int>((sum + count / 2) / count) : 0;
}

// Pixel x of a glyph row as the font lays its bits out.
bool InkAt(const FontRecord* font, const std::uint8_t* row, int x)
{
    int byte = x / 8;
    const int unit = font->scanlineUnit > 1 ? font->scanlineUnit : 1;
    // When byte and bit order differ, the bytes within each scanline unit lie reversed. With a
    // unit of 4, pixel 10 is in byte 1 by count and is read from byte 0 + (3 - 1) = 2.
    if (unit > 1 && font->byteOrder != font->bitOrder)
        byte = byte / unit * unit + (unit - 1 - byte % unit);
    // Bit order 1 has the leftmost pixel in the highest bit: pixel 10 is bit 5 there and bit 2
    // otherwise.
    const int bit = font->bitOrder == 1 ? 7 - x % 8 : x % 8;
    return ((row[byte] >> bit) & 1) != 0;
}

// Bytes from one glyph row to the next, rounded up to the font's padding: 9 pixels padded to 4
// bytes take (9 + 31) / 32 * 4 = 4 bytes, 33 pixels take 8.
int RowStride(const FontRecord* font, int width)
{
    const int pad = font->glyphPad > 0 ? font->glyphPad : 1;
    const int bits = 8 * pad;
    return (width + bits - 1) / bits * pad;
}

// One glyph column by column, `height` bytes each, from the top of the cell.
void PutGlyph(const FontRecord* font, const GlyphRecord& glyph, int columns, int height, int maxAscent,
              std::vector<std::uint8_t>& bits)
{
    const CharMetrics& m = glyph.metrics;
    const std::size_t start = bits.size();
    // The cell is appended blank before anything can return, so a glyph without ink still takes
    // the space its table entry counts on.
    bits.resize(start + static_cast<std::size_t>(columns) * height, 0);
    const int inkWidth = m.rightSideBearing - m.leftSideBearing;
    const int rows = m.ascent + m.descent;
    if (glyph.bits == nullptr || inkWidth <= 0 || rows <= 0)
        return;
    const int stride = RowStride(font, inkWidth);
    // Aligns baselines: in a font with a greatest ascent of 12, a glyph with ascent 9 starts at
    // row 3.
    const int top = maxAscent - m.ascent;
    const auto* source = reinterpret_cast<const std::uint8_t*>(glyph.bits);
    for (int y = 0; y < rows; ++y) {
        const int cellRow = top + y;
        // Rows outside the cell are dropped; a write there would land in a neighbouring column or
        // glyph.
        if (cellRow < 0 || cellRow >= height)
            continue;
        const std::uint8_t* row = source + static_cast<std::size_t>(y) * stride;
        // x counts from the left edge of the ink, so the left bearing does not shift the glyph in
        // its cell.
        for (int x = 0; x < inkWidth && x < columns * 8; ++x) {
            // With a height of 16, pixel 9 in cell row 3 sets bit 0x40 of byte 1 * 16 + 3 = 19:
            // second column, second pixel from the left.
            if (InkAt(font, row, x))
                bits[start + static_cast<std::size_t>(x / 8) * height + cellRow] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
}

struct CharacterEntry {
    std::uint16_t width;
    // Counted from the start of the FONT resource, not of the file or of the bits.
    std::uint16_t offset;
};

// Works in two passes: the loop fills table and bits side by side, and the file is put together
// once the size is known to fit. On BadFontFormat the caller's vector is left as it was.
int Build(FontRecord* font, const char* face, const char* notice, std::vector<std::uint8_t>& file)
{
    const FontInfoRecord& info = font->info;
    // The header stores first and last character in one byte each, so columns past 255 cannot be
    // expressed.
    if (info.firstCol > info.lastCol || info.lastCol > 0xFF)
        return BadFontFormat;
    const int height = info.maxBounds.ascent + info.maxBounds.descent;
    if (height <= 0)
        return BadFontFormat;
    const int count = info.lastCol - info.firstCol + 1;
    // One entry more than there are characters. Columns 32 to 126 are 95 characters, so the table
    // takes 96 * 4 = 384 bytes and the bits begin at 118 + 384 = 502.
    const int tableSize = (count + 1) * CharacterEntrySize;
    const long long bitsOffset = WindowsFontHeaderSize + tableSize;
    std::vector<CharacterEntry> table;
    std::vector<std::uint8_t> bits;
    table.reserve(static_cast<std::size_t>(count) + 1);
    long long offset = bitsOffset;
    // The extra round at i == count adds the closing entry, a blank 8 pixels wide. A missing
    // character inside the range gets a blank of width 1, as the table may have no gaps.
    for (int i = 0; i <= count; ++i) {
        const GlyphRecord* glyph = i < count ? GlyphOf(font, info.firstCol + static_cast<unsigned>(i)) : nullptr;
        int width = i < count ? 1 : 8;
        int columns = 1;
        if (glyph != nullptr) {
            const CharMetrics& m = glyph->metrics;
            // The ink can be wider than the advance, and the cell takes the larger so that none of
            // it is cut off on the right.
            const int cell = std::max<int>(m.characterWidth, m.rightSideBearing - m.leftSideBearing);
            if (cell > MaxExportedGlyphWidth)
                return BadFontFormat;
            if (cell > 0 && m.ascent + m.descent != 0) {
                width = cell;
                columns = (cell + 7) / 8;
            } else {
                // A glyph without width or height is handled like a missing one: width 1 and a
                // blank column.
                glyph = nullptr;
            }
        }
        // Tested before the narrowing below, so the offset stored in 16 bits is the true one.
        if (offset > MaxExportedFontResource)
            return BadFontFormat;
        table.push_back({static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(offset)});
        if (glyph != nullptr)
            PutGlyph(font, *glyph, columns, height, info.maxBounds.ascent, bits);
        else
            bits.resize(bits.size() + static_cast<std::size_t>(height), 0);
        // Must grow by just what was appended to the bits, columns * height in either branch, or
        // later entries would point into the wrong glyph.
        offset += static_cast<long long>(columns) * height;
    }
    // At most 73 characters, which leaves room for the terminating zero in the directory's 74-byte
    // field.
    const std::size_t faceLength = std::min<std::size_t>(std::strlen(face), FontDirectoryFaceLength - 1);
    const long long size = offset + static_cast<long long>(faceLength) + 1;
    // Past this the resource's 12-bit length in units and its 16-bit offsets would wrap.
    if (size > MaxExportedFontResource)
        return BadFontFormat;

    WindowsFontHeader header{};
    // Resets the whole header, so the three fields set below have to come after this call. The
    // face name follows the bits, which makes the final offset its position.
    ntfbFillFontHeader(font, &header, static_cast<std::uint32_t>(offset), notice);
    header.size = static_cast<std::uint32_t>(size);
    // The bytes in one row across all glyphs, blanks and the closing entry included.
    header.widthBytes = static_cast<std::uint16_t>(bits.size() / static_cast<std::size_t>(height));
    header.bitsOffset = static_cast<std::uint32_t>(bitsOffset);

    file.clear();
    file.reserve(static_cast<std::size_t>(ExportedFontResourceOffset + size + 16));
    PutFixedBlock(file);
    // Rounded up to 16-byte units: a size of 5000 gives 313, stored as 0x39 and 0x01. The largest
    // size allowed, 65520, gives 4095, just what 12 bits hold.
    const auto units = static_cast<unsigned>((size + 15) / 16) & 0xFFF;
    file[FontResourceLengthAt] = static_cast<std::uint8_t>(units & 0xFF);
    file[FontResourceLengthAt + 1] = static_cast<std::uint8_t>(units >> 8);
    PutHeader(file, header, FontDirectoryEntrySize);
    file.push_back(0);  // no device name
    file.insert(file.end(), face, face + faceLength);
    // The padding ends the face name and brings the file to 470 + 74 = 544, where the resource
    // table says the FONT resource begins.
    file.resize(FaceAt + FontDirectoryFaceLength, 0);
    PutHeader(file, header, WindowsFontHeaderSize);
    LittleEndian put(file);
    for (const CharacterEntry& entry : table) {
        put.U16(entry.width);
        put.U16(entry.offset);
    }
    file.insert(file.end(), bits.begin(), bits.end());
    file.insert(file.end(), face, face + faceLength);
    file.push_back(0);
    // Pads to the next multiple of 16, and by a full 16 bytes when already on one, so the
    // rounded-up resource length stays within the file.
    file.resize((file.size() / 16 + 1) * 16, 0);
    return Successful;
}

}  // namespace

// Clears the header before filling it, so nothing a caller set earlier survives.
void ntfbFillFontHeader(FontRecord* font, WindowsFontHeader* header, std::uint32_t faceOffset, const char* notice)
{
    const FontInfoRecord& info = font->info;
    // From the leftmost to the rightmost ink over the whole font: a right bearing of 8 and a left
    // bearing of -1 give 9.
    const int maximumWidth = info.maxBounds.rightSideBearing - info.minBounds.leftSideBearing;
    *header = WindowsFontHeader{};
    header->version = 0x0200;
    // A notice of 60 bytes or more fills the field without a terminating zero; a null one leaves
    // it blank.
    if (notice != nullptr)
        std::memcpy(header->notice, notice, std::min<std::size_t>(std::strlen(notice), FontNoticeLength));
    header->type = 0;
    header->points = 100;
    header->verticalResolution = 100;
    header->horizontalResolution = 100;
    header->ascent = static_cast<std::uint16_t>(info.maxBounds.ascent);
    header->weight = 400;
    header->characterSet = 0;
    // Zero is the format's mark for characters of varying width; a fixed-width font gives its one
    // width.
    header->pixelWidth = static_cast<std::uint16_t>(info.constantWidth ? maximumWidth : 0);
    header->pixelHeight = static_cast<std::uint16_t>(info.maxBounds.ascent + info.maxBounds.descent);
    header->pitchAndFamily = 0;
    header->averageWidth = static_cast<std::uint16_t>(info.constantWidth ? maximumWidth : AverageWidth(font));
    header->maximumWidth = static_cast<std::uint16_t>(maximumWidth);
    header->firstCharacter = static_cast<std::uint8_t>(info.firstCol);
    header->lastCharacter = static_cast<std::uint8_t>(info.lastCol);
    // Relative to the first character; a space outside the font would wrap below it. A
    // character outside the columns that X draws as the font's default character reaches GDI
    // as itself, so GDI's default is that character when the font has one in row 0.
    const std::uint8_t space =
        info.firstCol <= 32 && 32 <= info.lastCol ? static_cast<std::uint8_t>(32 - info.firstCol) : 0;
    // A default character counts only if it lies in row 0, inside the columns, and has a glyph.
    // With a first column of 32 and a default of 63, the header gets 31.
    const bool defaultInRow0 = info.defaultCh >> 8 == 0 && info.firstCol <= info.defaultCh &&
                               info.defaultCh <= info.lastCol && GlyphOf(font, info.defaultCh) != nullptr;
    header->defaultCharacter = defaultInRow0 ? static_cast<std::uint8_t>(info.defaultCh - info.firstCol) : space;
    header->breakCharacter = space;
    header->face = faceOffset & 0xFFFF;
}

// Keeps a failed allocation from leaving as an exception: the partial file is dropped and
// AllocError returned. A null face becomes an empty name.
int ntfbBuildWindowsFont(FontRecord* font, const char* face, const char* notice, std::vector<std::uint8_t>& file)
{
    try {
        return Build(font, face != nullptr ? face : "", notice, file);
    } catch (const std::bad_alloc&) {
        file.clear();
        return AllocError;
    }
}

// A short write counts as a failure too, so callers need not handle partial counts.
int ntfbFontWriteBytes(FontLibStream* stream, const std::uint8_t* bytes, int count)
{
    return FontLibWriteStream(stream, reinterpret_cast<const char*>(bytes), count) == count ? count : -1;
}

int ntfbWriteWindowsFont(FontRecord* font, FontLibStream* stream, const char* face, const char* notice)
{
    std::vector<std::uint8_t> file;
    const int status = ntfbBuildWindowsFont(font, face, notice, file);
    if (status != Successful)
        return status;
    // In pieces of the stream's own size, so that a failing write is seen where it happens.
    constexpr int Piece = 8192;
    for (std::size_t at = 0; at < file.size(); at += Piece) {
        // The last piece is whatever remains: 20000 bytes go out as 8192, 8192 and 3616.
        const int count = static_cast<int>(std::min<std::size_t>(Piece, file.size() - at));
        // Stops at the first failure. What was already written stays in the stream, and its owner
        // has to discard the file.
        if (ntfbFontWriteBytes(stream, file.data() + at, count) != count)
            return BadFontName;
    }
    return Successful;
}
