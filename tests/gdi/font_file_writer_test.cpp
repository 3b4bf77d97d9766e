// Bitmap X fonts written as Windows raster font files, read back by the platform's own parser
// of font files: the layout, the header, and every glyph's bits where the X font has them.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gdi/font_file_writer.h"
#include "tests/windowing/font_fixture.h"
#include "win32/gdi32/fnt_parser.h"
#include "windowing/font.h"

namespace {

using win32::gdi::fnt::ParseFontFile;
using win32::gdi::fnt::RasterFont;

// A font of glyphs given as rows of '#' and '.', laid out as the font library lays out its
// glyphs for the server: most significant bit first, rows padded to 4 bytes.
class DrawnFont {
public:
    struct Glyph {
        CharMetrics metrics;
        std::vector<std::string> rows;  // ascent + descent rows of right - left bearing pixels
    };

    // The range of codes and the vertical bounds are fixed here. The horizontal bounds start at
    // zero and grow with each Add, while ascent and descent stay as given, so no glyph should
    // reach above or below them.
    DrawnFont(unsigned first, unsigned last, int ascent, int descent)
    {
        record.info.firstCol = static_cast<std::uint16_t>(first);
        record.info.lastCol = static_cast<std::uint16_t>(last);
        record.info.maxBounds.ascent = static_cast<std::int16_t>(ascent);
        record.info.maxBounds.descent = static_cast<std::int16_t>(descent);
        record.info.fontAscent = static_cast<std::int16_t>(ascent);
        record.info.fontDescent = static_cast<std::int16_t>(descent);
        record.bitOrder = 1;
        record.byteOrder = 1;
        record.glyphPad = 4;
        record.scanlineUnit = 1;
        record.GetGlyphs = &DrawnFont::GetGlyphs;
        // GetGlyphs is static and is handed just the record, so this pointer is its way back to
        // the object. A copied or moved DrawnFont would still point to the first one; build it in
        // place and leave it there.
        record.rendererPrivate = this;
    }

    // Keeps the drawing, packs it into bits and publishes a GlyphRecord for it. The record points
    // into storage, and std::map does not move its elements when others are added, so records
    // handed out earlier stay good. Adding a code again reassigns its bits and refreshes the
    // record.
    void Add(unsigned code, int left, int right, int width, int ascent, int descent, std::vector<std::string> rows)
    {
        Glyph& glyph = glyphs[code];
        glyph.metrics = {static_cast<std::int16_t>(left),    static_cast<std::int16_t>(right),
                         static_cast<std::int16_t>(width),   static_cast<std::int16_t>(ascent),
                         static_cast<std::int16_t>(descent), 0};
        glyph.rows = std::move(rows);
        // Rows take whole 4-byte units: 32 columns give (32 + 31) / 32 * 4 = 4 bytes, 33 give 8,
        // and a glyph without ink gives 0.
        const int stride = (right - left + 31) / 32 * 4;
        std::vector<char>& bits = storage[code];
        // At least 4 bytes are allotted even with no columns or rows, so a glyph such as the space
        // still has a non-null bits pointer.
        bits.assign(static_cast<std::size_t>(std::max(stride, 4)) * std::max<std::size_t>(glyph.rows.size(), 1), 0);
        // Column 0 is the top bit of byte 0: column 10 sets 0x80 >> 2 = 0x20 in byte 1. A row
        // longer than the stride would run into the bytes of the next one.
        for (std::size_t y = 0; y < glyph.rows.size(); ++y)
            for (std::size_t x = 0; x < glyph.rows[y].size(); ++x)
                if (glyph.rows[y][x] == '#')
                    bits[y * stride + x / 8] = static_cast<char>(bits[y * stride + x / 8] | (0x80 >> (x % 8)));
        records[code] = {glyph.metrics, bits.data()};
        FontInfoRecord& info = record.info;
        info.maxBounds.rightSideBearing =
            std::max<std::int16_t>(info.maxBounds.rightSideBearing, glyph.metrics.rightSideBearing);
        info.maxBounds.characterWidth =
            std::max<std::int16_t>(info.maxBounds.characterWidth, glyph.metrics.characterWidth);
        info.minBounds.leftSideBearing =
            std::min<std::int16_t>(info.minBounds.leftSideBearing, glyph.metrics.leftSideBearing);
    }

    // A glyph of the given size whose pixels form a pattern of their own, for every code.
    void Pattern(unsigned first, unsigned last, int width, int ascent, int descent)
    {
        for (unsigned code = first; code <= last; ++code) {
            std::vector<std::string> rows;
            for (int y = 0; y < ascent + descent; ++y) {
                std::string row;
                // Code 33 in row 0 gives 231 + 3x, first a multiple of 4 at x = 3. The next code
                // has the same pattern one column further left, so bits read from a neighbour's
                // place in the file do not match.
                for (int x = 0; x < width; ++x)
                    row += ((code * 7 + static_cast<unsigned>(x) * 3 + static_cast<unsigned>(y) * 5) % 4 == 0) ? '#'
                                                                                                               : '.';
                rows.push_back(row);
            }
            Add(code, 0, width, width, ascent, descent, rows);
        }
    }

    FontRecord* Font() { return &record; }

    std::map<unsigned, Glyph> glyphs;

private:
    // Absent codes are skipped and the results are packed together, so *got can be less than count
    // and a position in out does not tell the code; a request for a single code does show whether
    // it exists. The pointers lead into records and last as long as this object.
    static int GetGlyphs(FontRecord* font, unsigned long count, unsigned char* characters, int, unsigned long* got,
                         GlyphRecord** out)
    {
        auto* self = static_cast<DrawnFont*>(font->rendererPrivate);
        *got = 0;
        for (unsigned long i = 0; i < count; ++i) {
            auto found = self->records.find(characters[i]);
            if (found != self->records.end())
                out[(*got)++] = &found->second;
        }
        return Successful;
    }

    FontRecord record{};
    std::map<unsigned, GlyphRecord> records;
    std::map<unsigned, std::vector<char>> storage;
};

std::uint16_t Word(const std::vector<std::uint8_t>& file, std::size_t at)
{
    return static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
}

std::uint32_t Long(const std::vector<std::uint8_t>& file, std::size_t at)
{
    // The high word is widened to 32 unsigned bits before the shift; as a 16-bit value it would be
    // promoted to int, and a set top bit would be shifted into the sign.
    return Word(file, at) | (std::uint32_t{Word(file, at + 2)} << 16);
}

// Returns a value, so it can only use EXPECT: the fatal ASSERT macros need a void function. If
// parsing yields no font, the caller gets an empty one, whose lack of entries its own checks must
// notice before indexing.
RasterFont ReadBack(const std::vector<std::uint8_t>& file)
{
    std::vector<RasterFont> fonts;
    EXPECT_TRUE(ParseFontFile(file, fonts));
    EXPECT_EQ(fonts.size(), 1u);
    return fonts.empty() ? RasterFont{} : fonts[0];
}

// Every glyph the X font has: its bits at the top of its cell, blank elsewhere in the cell.
void ExpectGlyphsAsDrawn(const DrawnFont& drawn, const RasterFont& read)
{
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        const unsigned code = read.firstChar + static_cast<unsigned>(i);
        auto found = drawn.glyphs.find(code);
        if (found == drawn.glyphs.end()) {
            EXPECT_EQ(read.entries[i].width, 1u) << code;
            for (std::uint32_t y = 0; y < read.pixHeight; ++y)
                EXPECT_FALSE(read.Bit(i, 0, y)) << code;
            continue;
        }
        const DrawnFont::Glyph& glyph = found->second;
        // The cell has to hold both the advance and the ink: a glyph of width 4 with ink from -2
        // to 3 gets a cell 5 wide.
        const int cell =
            std::max(glyph.metrics.characterWidth,
                     static_cast<std::int16_t>(glyph.metrics.rightSideBearing - glyph.metrics.leftSideBearing));
        ASSERT_EQ(read.entries[i].width, static_cast<std::uint32_t>(cell)) << code;
        // Glyphs share a baseline: with a font ascent of 7, a glyph of ascent 4 starts at row 3.
        // Columns are not shifted by the left bearing; the ink box begins at column 0 of the cell
        // whatever its bearing.
        const int top = read.ascent - glyph.metrics.ascent;
        for (std::uint32_t y = 0; y < read.pixHeight; ++y) {
            for (std::uint32_t x = 0; x < read.entries[i].width; ++x) {
                const int row = static_cast<int>(y) - top;
                const bool ink = row >= 0 && row < static_cast<int>(glyph.rows.size()) &&
                                 x < glyph.rows[static_cast<std::size_t>(row)].size() &&
                                 glyph.rows[static_cast<std::size_t>(row)][x] == '#';
                EXPECT_EQ(read.Bit(i, x, y), ink) << "code " << code << " at " << x << "," << y;
            }
        }
    }
}

TEST(FontFileWriter, PrintableColumnsGiveNinetySixEntriesAndTheFileReadsBack)
{
    DrawnFont drawn(32, 126, 9, 3);
    drawn.Pattern(33, 126, 6, 9, 3);
    drawn.Add(32, 0, 0, 6, 0, 0, {});  // a space: a width, no ink
    drawn.Font()->info.constantWidth = 1;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(ntfbBuildWindowsFont(drawn.Font(), "XsrvFont0123456789abcdef", "the notice", file), Successful);

    EXPECT_EQ(file.size() % 16, 0u);
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(Long(file, 60), 0x80u);
    EXPECT_EQ(file[128], 'N');
    // Offset and length in the resource table count units of 16 bytes, hence the shift by 4 here
    // and the rounding up of the size below.
    EXPECT_EQ(Word(file, 222) << 4, ExportedFontResourceOffset);
    EXPECT_EQ(Word(file, ExportedFontResourceOffset), 0x0200);
    const std::uint32_t size = Long(file, ExportedFontResourceOffset + 2);
    EXPECT_EQ(Word(file, 224), (size + 15) / 16);
    EXPECT_GT(file.size(), ExportedFontResourceOffset + size);
    EXPECT_LE(file.size(), ExportedFontResourceOffset + size + 16);
    // The FONTDIR entry repeats the header, the face follows it.
    EXPECT_EQ(std::memcmp(file.data() + 356, file.data() + ExportedFontResourceOffset, FontDirectoryEntrySize), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 470), "XsrvFont0123456789abcdef");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + ExportedFontResourceOffset + 6), 10),
              "the notice");

    const RasterFont read = ReadBack(file);
    EXPECT_EQ(read.entries.size(), 95u);  // the closing entry is the 96th
    // Codes 32 to 126 make 95 entries and the closing one makes 96, at 4 bytes each; the glyph
    // bits start right after that table.
    EXPECT_EQ(Word(file, ExportedFontResourceOffset + 113), WindowsFontHeaderSize + 96 * 4);
    EXPECT_EQ(read.face, "XsrvFont0123456789abcdef");
    EXPECT_EQ(read.firstChar, 32);
    EXPECT_EQ(read.lastChar, 126);
    // Both are counted from firstChar, so 0 stands for code 32, the space.
    EXPECT_EQ(read.defaultChar, 0);
    EXPECT_EQ(read.breakChar, 0);
    EXPECT_EQ(read.ascent, 9);
    EXPECT_EQ(read.pixHeight, 12);
    EXPECT_EQ(read.pixWidth, 6);
    EXPECT_EQ(read.avgWidth, 6);
    EXPECT_EQ(read.maxWidth, 6);
    EXPECT_EQ(read.weight, 400);
    EXPECT_EQ(read.points, 100);
    EXPECT_EQ(read.entries[0].width, 1u);  // the space has no ink: one blank column
    for (std::uint32_t y = 0; y < read.pixHeight; ++y)
        EXPECT_FALSE(read.Bit(0, 0, y));
    // The space was added with width 6 but comes back as one blank column, like a code the font
    // lacks. Dropping it from the drawings makes the comparison below treat it so; the font itself
    // still serves it.
    drawn.glyphs.erase(32);
    for (std::size_t i = 1; i < read.entries.size(); ++i)
        ASSERT_EQ(read.entries[i].width, 6u);
    ExpectGlyphsAsDrawn(drawn, read);
}

TEST(FontFileWriter, ProportionalGlyphsKeepTheirInkAndMissingOnesAreBlank)
{
    DrawnFont drawn(65, 122, 7, 2);
    drawn.Add('A', 0, 5, 6, 7, 0, {"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#", "#...#"});
    // A glyph hanging left of its origin and below the baseline, its ink wider than its width.
    drawn.Add('j', -2, 3, 4, 5, 2, {"....#", ".....", "...##", "....#", "....#", "#...#", ".###."});
    drawn.Add('x', 0, 4, 5, 4, 0, {"#..#", ".##.", ".##.", "#..#"});
    drawn.Add('w', 0, 31, 32, 3, 0, {std::string(31, '#'), std::string(31, '.'), std::string(30, '.') + "#"});
    std::vector<std::uint8_t> file;
    ASSERT_EQ(ntfbBuildWindowsFont(drawn.Font(), "face", "", file), Successful);
    const RasterFont read = ReadBack(file);
    ASSERT_EQ(read.entries.size(), 58u);
    EXPECT_EQ(read.pixWidth, 0);
    EXPECT_EQ(read.avgWidth, 5);  // the width of "x"
    // 33 matches the bounds of the whole font, the right bearing 31 of 'w' less the left bearing
    // -2 of 'j'; no single cell is wider than 32.
    EXPECT_EQ(read.maxWidth, 33);
    EXPECT_EQ(read.entries['j' - 65].width, 5u);
    EXPECT_EQ(read.entries['w' - 65].width, 32u);
    // 32 outside the columns: no wrapped default character.
    EXPECT_EQ(file[ExportedFontResourceOffset + 97], 0);
    // Counted from the first code 65, the space would be -33, which a byte would hold as 223.
    EXPECT_EQ(file[ExportedFontResourceOffset + 98], 0);
    ExpectGlyphsAsDrawn(drawn, read);

    // Without an "x", the mean width of the glyphs there are.
    DrawnFont noX(65, 70, 7, 2);
    noX.Add('A', 0, 5, 6, 7, 0, {"#", "#", "#", "#", "#", "#", "#"});
    noX.Add('B', 0, 5, 9, 7, 0, {"#", "#", "#", "#", "#", "#", "#"});
    ASSERT_EQ(ntfbBuildWindowsFont(noX.Font(), "face", "", file), Successful);
    // (6 + 9) / 2 = 7.5 comes back as 8. The four codes without a glyph do not count, or the mean
    // would fall to 2.5.
    EXPECT_EQ(ReadBack(file).avgWidth, 8);
}

TEST(FontFileWriter, FontsTheFormatCannotHoldAreRefused)
{
    DrawnFont wide(32, 126, 9, 3);
    wide.Pattern(33, 40, 6, 9, 3);
    wide.Add('W', 0, 33, 33, 2, 0, {std::string(33, '#'), std::string(33, '#')});
    std::vector<std::uint8_t> file;
    EXPECT_EQ(ntfbBuildWindowsFont(wide.Font(), "face", "", file), BadFontFormat);
    DrawnFont advance(32, 126, 9, 3);
    // Here the ink is 3 columns and the advance alone makes the cell 33 wide.
    advance.Add('W', 0, 3, 33, 2, 0, {"###", "###"});
    EXPECT_EQ(ntfbBuildWindowsFont(advance.Font(), "face", "", file), BadFontFormat);

    // 256 glyphs of 4 columns and 63 rows: a FONT resource past 65520 bytes; 62 rows fit.
    DrawnFont large(0, 255, 59, 4);
    // The bits alone take 256 * 4 * 63 = 64512 bytes, and 257 table entries of 4 bytes bring that
    // to 65540. With 62 rows the sum is 63488 + 1028 = 64516, which leaves 1004 bytes for the
    // header and the strings.
    large.Pattern(0, 255, 32, 59, 4);
    EXPECT_EQ(ntfbBuildWindowsFont(large.Font(), "face", "", file), BadFontFormat);
    DrawnFont fits(0, 255, 58, 4);
    fits.Pattern(0, 255, 32, 58, 4);
    ASSERT_EQ(ntfbBuildWindowsFont(fits.Font(), "face", "", file), Successful);
    EXPECT_LE(Long(file, ExportedFontResourceOffset + 2), static_cast<std::uint32_t>(MaxExportedFontResource));
    EXPECT_EQ(ReadBack(file).entries.size(), 256u);

    DrawnFont flat(32, 126, 0, 0);
    EXPECT_EQ(ntfbBuildWindowsFont(flat.Font(), "face", "", file), BadFontFormat);
}

// The prepared misc 6x13 through the font library: the file holds the library's bits.
TEST_F(FontSystem, ALibraryFontReadsBackWithItsMetricsAndBits)
{
    FontRenderer* renderer = FontFileRendererForName("6x13.pcf");
    ASSERT_NE(renderer, nullptr);
    char name[] = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
    char fileName[] = "6x13-ISO8859-1.pcf";
    FontEntry entry{};
    entry.name = {name, static_cast<std::int16_t>(std::strlen(name)), 14};
    entry.kind = FontEntryBitmap;
    entry.u.bitmap.renderer = renderer;
    entry.u.bitmap.fileName = fileName;
    FontPathElement element{};
    std::string path = PreparedFonts("misc/") + fileName;
    FontRecord* font = nullptr;
    ASSERT_EQ(renderer->OpenBitmap(&element, &font, FontOpenServerFlags, &entry, path.data(), FontFormat,
                                   FontFormatMask, nullptr),
              Successful);
    std::vector<std::uint8_t> file;
    ASSERT_EQ(ntfbBuildWindowsFont(font, "XsrvFont6x13", "", file), Successful);
    const RasterFont read = ReadBack(file);
    EXPECT_EQ(read.firstChar, font->info.firstCol);
    EXPECT_EQ(read.lastChar, font->info.lastCol & 0xFF);
    EXPECT_EQ(read.ascent, font->info.maxBounds.ascent);
    EXPECT_EQ(read.pixHeight, font->info.maxBounds.ascent + font->info.maxBounds.descent);
    EXPECT_EQ(read.pixWidth, 6);
    for (unsigned code = read.firstChar; code <= read.lastChar; ++code) {
        unsigned char character = static_cast<unsigned char>(code);
        unsigned long got = 0;
        GlyphRecord* glyph = nullptr;
        // One code per call, so that got tells about this code alone. A record can also come back
        // for a glyph that does not exist, so its metrics are tested too.
        font->GetGlyphs(font, 1, &character, FontEncodingLinear8Bit, &got, &glyph);
        const std::size_t i = code - read.firstChar;
        if (got != 1 || !GlyphExists(&glyph->metrics)) {
            EXPECT_EQ(read.entries[i].width, 1u) << code;
            continue;
        }
        const CharMetrics& m = glyph->metrics;
        const int ink = m.rightSideBearing - m.leftSideBearing;
        ASSERT_EQ(read.entries[i].width, static_cast<std::uint32_t>(std::max<int>(m.characterWidth, ink))) << code;
        const int stride = (ink + 31) / 32 * 4;
        const int top = read.ascent - m.ascent;
        for (int y = 0; y < m.ascent + m.descent; ++y) {
            for (int x = 0; x < ink; ++x) {
                const auto byte = static_cast<std::uint8_t>(glyph->bits[y * stride + x / 8]);
                ASSERT_EQ(read.Bit(i, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(top + y)),
                          ((byte >> (7 - x % 8)) & 1) != 0)
                    << code << " at " << x << "," << y;
            }
        }
    }
    // glyph points into the font, so unloading comes after the last comparison.
    font->UnloadFont(font);
}

}  // namespace
