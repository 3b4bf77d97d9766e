// The raster font file reader against files from the test writer, whole and broken one
// field at a time: a file failing any check yields nothing and reads nothing outside itself
// (the sanitizer build watches the reads).

#include "fon_writer.h"

#include "win32/gdi32/fnt_parser.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace fon_test;
using win32::gdi::fnt::ParseFontFile;
using win32::gdi::fnt::RasterFont;

// Two sizes of one face go into each file, so the reader must walk the resource table and not stop
// at its first font. The widths 3, 5 and 10 matter too: bits lie in byte columns, so columns 8 and
// 9 of 'C' come from a second run of five bytes.
TEST(FntParser, ReadsEveryFieldAndGlyphBitOfBothVersions)
{
    for (int version : {0x200, 0x300}) {
        SCOPED_TRACE(version);
        FonFont font = ThreeGlyphFont();
        font.version = version;
        FonFont larger = font;
        larger.pixHeight = 6;
        // The writer reads pixHeight rows of each glyph, so a taller cell needs the sixth row here
        // or it would index past the vector.
        for (auto& rows : larger.glyphs)
            rows.push_back(std::string(rows[0].size(), '#'));
        const FonFile file = WriteFon({font, larger});
        std::vector<RasterFont> fonts;
        ASSERT_TRUE(ParseFontFile(file.bytes, fonts));
        ASSERT_EQ(fonts.size(), 2u);
        const RasterFont& f = fonts[0];
        EXPECT_EQ(f.face, "Three");
        EXPECT_EQ(f.firstChar, 'A');
        EXPECT_EQ(f.lastChar, 'C');
        // Still relative to the first character: 'A' + 1 is 'B'.
        EXPECT_EQ(f.defaultChar, 1);
        EXPECT_EQ(f.pixHeight, 5);
        EXPECT_EQ(f.ascent, 4);
        EXPECT_EQ(f.internalLeading, 1);
        EXPECT_EQ(f.weight, 400);
        EXPECT_EQ(f.pitchAndFamily, 0x31);
        EXPECT_EQ(f.horizRes, 96);
        EXPECT_EQ(fonts[1].pixHeight, 6);
        // The table on disk has a fourth entry that closes it, and the reader must not count it as
        // a glyph.
        ASSERT_EQ(f.entries.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& rows = font.glyphs[i];
            ASSERT_EQ(f.entries[i].width, rows[0].size());
            for (std::uint32_t y = 0; y < 5; ++y)
                for (std::uint32_t x = 0; x < f.entries[i].width; ++x)
                    EXPECT_EQ(f.Bit(i, x, y), rows[y][x] == '#') << i << " " << x << "," << y;
        }
    }
}

TEST(FntParser, DefaultAndBreakCharactersPastTheLastComeIntoRange)
{
    FonFont font = ThreeGlyphFont();
    // With three glyphs the valid relative values are 0 to 2. This one is far outside and the 3
    // below is the first one outside, and both must come back as 0.
    font.defaultRelative = 255;  // "32 - first" for a first column above 32, wrapped
    font.breakRelative = 3;
    std::vector<RasterFont> fonts;
    ASSERT_TRUE(ParseFontFile(WriteFon({font}).bytes, fonts));
    EXPECT_EQ(fonts[0].defaultChar, 0);
    EXPECT_EQ(fonts[0].breakChar, 0);
}

TEST(FntParser, CorruptFilesYieldNothing)
{
    const FonFile good = WriteFon({ThreeGlyphFont()});
    // The offsets taken from the good file hold for each copy of it, as a case changes bytes
    // without moving them.
    const std::size_t font = good.fonts[0];
    const std::size_t entry = good.fontEntries[0];
    const std::uint32_t size = good.fontSizes[0];
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> breakIt;
    };
    // The good file is 432 bytes with its 160-byte font at 272, and the table counts in units of
    // 16. So offset 432 / 16 + 1 = 28 points to byte 448, dfSize 161 is one more than the table's
    // ten units, and a glyph of five bytes at 158 ends at 163, past 160. The value near 4 GiB
    // would wrap round to a small offset if the reader added to it in 32 bits.
    std::vector<Case> cases = {
        {"e_lfanew past the end", [](Bytes& b) { Put32(b, 60, static_cast<std::uint32_t>(b.size())); }},
        {"e_lfanew near 4 GiB", [](Bytes& b) { Put32(b, 60, 0xFFFFFFF0u); }},
        {"no NE signature", [](Bytes& b) { b[0x81] = 'X'; }},
        {"resource table past the end", [](Bytes& b) { Put16(b, 0x80 + 0x24, 0xFFFF); }},
        {"alignment shift 16", [&](Bytes& b) { Put16(b, good.resourceTable, 16); }},
        {"resource offset past the end", [&](Bytes& b) { Put16(b, entry, static_cast<unsigned>(b.size() / 16 + 1)); }},
        {"resource length past the end", [&](Bytes& b) { Put16(b, entry + 2, 0xFFFF); }},
        {"dfSize past the resource", [&](Bytes& b) { Put32(b, font + 2, (size + 15) / 16 * 16 + 1); }},
        {"dfSize below the header", [&](Bytes& b) { Put32(b, font + 2, 100); }},
        {"unknown version", [&](Bytes& b) { Put16(b, font, 0x100); }},
        {"vector font", [&](Bytes& b) { Put16(b, font + 66, 1); }},
        {"first above last", [&](Bytes& b) { b[font + 95] = 'D'; }},
        {"pixel height 0", [&](Bytes& b) { Put16(b, font + 88, 0); }},
        {"glyph past dfSize", [&](Bytes& b) { Put16(b, font + 118 + 4 + 2, static_cast<unsigned>(size - 2)); }},
        {"glyph too wide", [&](Bytes& b) { Put16(b, font + 118 + 4, 0xFFFF); }},
        {"face offset past dfSize", [&](Bytes& b) { Put32(b, font + 105, size); }},
        {"face not terminated", [&](Bytes& b) { b[font + size - 1] = 'x'; }},
        {"last character table past dfSize", [&](Bytes& b) { b[font + 96] = 0xFF; }},
        {"no FONT resource", [&](Bytes& b) { Put16(b, entry - 8, 0x8009); }},
    };
    // Cut at every boundary of the headers and the font, and one byte short.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{60}, std::size_t{63}, std::size_t{0x80},
          std::size_t{0x80 + 0x24}, good.resourceTable, good.resourceTable + 2, entry, entry + 12, font, font + 66,
          font + 117, font + 118, font + 118 + 16, good.bytes.size() - 1}) {
        // The cut is captured by value, because the loop variable is gone when the case runs. The
        // last cut takes only the face name's terminator, since the font ends exactly where the
        // file does.
        cases.push_back({"cut", [cut](Bytes& b) { b.resize(cut); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good.bytes;
        c.breakIt(bytes);
        std::vector<RasterFont> fonts;
        // The cut cases share one name, so the size printed here tells which of them failed.
        EXPECT_FALSE(ParseFontFile(bytes, fonts)) << bytes.size();
        EXPECT_TRUE(fonts.empty());
    }
}

TEST(FntParser, OneBadFontSpoilsTheWholeFile)
{
    FonFont bad = ThreeGlyphFont();
    bad.first = 'B';
    FonFile file = WriteFon({ThreeGlyphFont(), bad});
    // Its characters run from 'B' to 'D', so a first character of 'Z' lies above the last. The
    // font before it stays whole, and the call must fail all the same.
    file.bytes[file.fonts[1] + 95] = 'Z';
    std::vector<RasterFont> fonts;
    EXPECT_FALSE(ParseFontFile(file.bytes, fonts));
}

}  // namespace
