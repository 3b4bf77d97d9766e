/*
 * Turns a description of fonts into the bytes of a font file, held in memory. WriteFon lays down
 * the fixed headers and the resource table at its full size, then appends what FontResource makes
 * of each font and goes back to fill in that font's table row. The Put functions overwrite bytes
 * that already exist, so a buffer has to be grown before a field is written. The description is
 * not checked: rows that don't match the stated height are read out of range.
 */
#pragma once

// A small writer of raster font files for the tests: an MZ stub, an NE header, a resource
// table with one FONTDIR and one FONT resource per size, each FONT in the 0x200 or 0x300
// layout with glyphs drawn as rows of '#' (lit) and '.' (blank). It also says where its
// fields are, so that tests can break them one at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fon_test {

// Each glyph needs at least pixHeight rows, all as long as its first row, which gives the width.
// The header fields are written as given and not worked out from the glyphs.
struct FonFont {
    std::string face = "Test";
    // Only 0x300 selects the longer header and wider entries; another value is stored as it is
    // over the 0x200 layout.
    int version = 0x200;
    int first = 'A';
    int pixHeight = 0;
    int ascent = 0;
    int internalLeading = 0;
    int weight = 400;
    int italic = 0;
    int charSet = 0;
    int pitchAndFamily = 0x31;
    int avgWidth = 0;
    int maxWidth = 0;
    // An offset from first, stored in one byte: 1 with first 'A' means 'B'.
    int defaultRelative = 0;
    int breakRelative = 0;
    std::vector<std::vector<std::string>> glyphs;  // first, first + 1, ...: rows top-down
};

// Positions count from the start of bytes, and the three vectors run in step, one element per font
// in the order given to WriteFon.
struct FonFile {
    std::vector<std::uint8_t> bytes;
    std::size_t resourceTable = 0;  // the alignment shift's WORD
    std::vector<std::size_t> fontEntries;  // each FONT resource's {offset, length} in the table
    std::vector<std::size_t> fonts;  // each FONT resource's first byte
    std::vector<std::uint32_t> fontSizes;  // each one's dfSize
};

// Low byte first, so 0x1234 becomes 34 12; bits above the sixteenth are dropped.
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Glyph entries hold offsets into bits that follow them, so the table is sized first, the bits are
// gathered aside and then appended, and the header is filled in last. The three-glyph font in the
// 0x200 layout grows from 134 bytes to 154 with its bits and 160 with its face name.
inline std::vector<std::uint8_t> FontResource(const FonFont& f)
{
    const bool v3 = f.version == 0x300;
    const std::size_t header = v3 ? 148 : 118;
    const std::size_t entry = v3 ? 6 : 4;
    const std::size_t count = f.glyphs.size();
    // One entry more than there are glyphs, for the closing one: 118 + 4 * 4 = 134.
    std::vector<std::uint8_t> r(header + (count + 1) * entry, 0);
    std::vector<std::uint8_t> bits;
    auto putEntry = [&](std::size_t i, unsigned width, std::uint32_t offset) {
        const std::size_t at = header + i * entry;
        Put16(r, at, width);
        if (v3)
            Put32(r, at + 2, offset);
        else
            Put16(r, at + 2, offset);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const auto& rows = f.glyphs[i];
        const unsigned width = rows.empty() ? 0 : static_cast<unsigned>(rows[0].size());
        // r does not grow in this loop, so its size is where the bits will begin. Offsets count
        // from the start of the resource: 134, 139 and 144 for widths 3, 5 and 10.
        putEntry(i, width, static_cast<std::uint32_t>(r.size() + bits.size()));
        // A byte column is written from top to bottom before the next one starts, so a glyph 10
        // wide and 5 high takes ten bytes.
        for (unsigned column = 0; column < (width + 7) / 8; ++column)
            for (int y = 0; y < f.pixHeight; ++y) {
                std::uint8_t byte = 0;
                // The leftmost pixel is the top bit. The row "#........#" gives 0x80 in the first
                // column and 0x40 in the second, and the bits past the width stay 0.
                for (unsigned x = column * 8; x < column * 8 + 8 && x < width; ++x)
                    if (rows[static_cast<std::size_t>(y)][x] == '#')
                        byte = static_cast<std::uint8_t>(byte | (0x80 >> (x % 8)));
                bits.push_back(byte);
            }
    }
    putEntry(count, 0, static_cast<std::uint32_t>(r.size() + bits.size()));
    const std::size_t bitsOffset = r.size();
    r.insert(r.end(), bits.begin(), bits.end());
    const std::size_t faceOffset = r.size();
    r.insert(r.end(), f.face.begin(), f.face.end());
    r.push_back(0);
    Put16(r, 0, static_cast<unsigned>(f.version));
    // The size can be written only now that the name and its terminator are in.
    Put32(r, 2, static_cast<std::uint32_t>(r.size()));
    const char notice[] = "test font";
    for (std::size_t i = 0; i < sizeof notice - 1; ++i)
        r[6 + i] = static_cast<std::uint8_t>(notice[i]);
    Put16(r, 66, 0);
    Put16(r, 68, 10);
    Put16(r, 70, 96);
    Put16(r, 72, 96);
    Put16(r, 74, static_cast<unsigned>(f.ascent));
    Put16(r, 76, static_cast<unsigned>(f.internalLeading));
    r[80] = static_cast<std::uint8_t>(f.italic);
    Put16(r, 83, static_cast<unsigned>(f.weight));
    r[85] = static_cast<std::uint8_t>(f.charSet);
    Put16(r, 88, static_cast<unsigned>(f.pixHeight));
    r[90] = static_cast<std::uint8_t>(f.pitchAndFamily);
    Put16(r, 91, static_cast<unsigned>(f.avgWidth));
    Put16(r, 93, static_cast<unsigned>(f.maxWidth));
    r[95] = static_cast<std::uint8_t>(f.first);
    r[96] = static_cast<std::uint8_t>(f.first + static_cast<int>(count) - 1);
    r[97] = static_cast<std::uint8_t>(f.defaultRelative);
    r[98] = static_cast<std::uint8_t>(f.breakRelative);
    Put32(r, 105, static_cast<std::uint32_t>(faceOffset));
    Put32(r, 113, static_cast<std::uint32_t>(bitsOffset));
    return r;
}

inline FonFile WriteFon(const std::vector<FonFont>& fonts, unsigned shift = 4)
{
    FonFile file;
    std::vector<std::uint8_t>& b = file.bytes;
    // The NE header starts at 0x80 and takes 0x40 bytes, so the resource table begins at 0xC0. The
    // offset put at 0x24 counts from the NE header, hence 0x40.
    b.assign(0xC0, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, 0x80);
    b[0x80] = 'N';
    b[0x81] = 'E';
    Put16(b, 0x80 + 0x24, 0x40);
    file.resourceTable = b.size();
    // The shift, a block header and one row for FONTDIR, a block header and a row per font, the
    // end mark, then the name with its length byte: 52 bytes for one font.
    const std::size_t table = 2 + 8 + 12 + 8 + 12 * fonts.size() + 2 + 8;
    b.resize(b.size() + table, 0);
    const std::size_t unit = std::size_t{1} << shift;
    auto align = [&] { b.resize((b.size() + unit - 1) / unit * unit, 0); };
    std::size_t at = file.resourceTable;
    Put16(b, at, shift);
    at += 2;
    // The font directory: its count only; readers take the fonts themselves.
    align();
    const std::size_t directory = b.size();
    b.resize(b.size() + unit, 0);
    Put16(b, directory, static_cast<unsigned>(fonts.size()));
    Put16(b, at, 0x8007);
    Put16(b, at + 2, 1);
    Put16(b, at + 8, static_cast<unsigned>(directory / unit));
    Put16(b, at + 10, 1);
    at += 20;
    Put16(b, at, 0x8008);
    Put16(b, at + 2, static_cast<unsigned>(fonts.size()));
    at += 8;
    // Two cursors move here: at walks the rows reserved in the table while the data grows at the
    // end of b. Padding after each resource keeps the rounded-up length in its row inside the
    // file.
    for (std::size_t i = 0; i < fonts.size(); ++i, at += 12) {
        align();
        const std::vector<std::uint8_t> resource = FontResource(fonts[i]);
        const std::size_t offset = b.size();
        b.insert(b.end(), resource.begin(), resource.end());
        align();
        Put16(b, at, static_cast<unsigned>(offset / unit));
        Put16(b, at + 2, static_cast<unsigned>((resource.size() + unit - 1) / unit));
        Put16(b, at + 4, 0x1C30);
        Put16(b, at + 6, static_cast<unsigned>(0x8001 + i));
        file.fontEntries.push_back(at);
        file.fonts.push_back(offset);
        file.fontSizes.push_back(static_cast<std::uint32_t>(resource.size()));
    }
    // A type of 0 ends the blocks, and the names follow it, each led by its length.
    Put16(b, at, 0);
    b[at + 2] = 7;
    const char name[] = "FONTDIR";
    for (std::size_t i = 0; i < 7; ++i)
        b[at + 3 + i] = static_cast<std::uint8_t>(name[i]);
    return file;
}

// Three characters 'A', 'B', 'C' of widths 3, 5 and 10 (two byte columns), 5 rows, the
// baseline below row 3; the default character is 'B'.
inline FonFont ThreeGlyphFont()
{
    FonFont f;
    f.face = "Three";
    f.pixHeight = 5;
    f.ascent = 4;
    f.internalLeading = 1;
    f.avgWidth = 5;
    f.maxWidth = 10;
    f.defaultRelative = 1;
    // Tests depend on these shapes: 8, 16 and 14 dots are lit, and the bottom row of 'A' is blank.
    f.glyphs = {
        {".#.", "#.#", "###", "#.#", "..."},
        {"####.", "#...#", "####.", "#...#", "####."},
        {"#........#", ".#......#.", "..######..", "...#..#...", "....##...."},
    };
    return f;
}

}  // namespace fon_test
