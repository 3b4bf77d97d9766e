#pragma once

// A single-byte bitmap X font as a Windows raster font file: a 16-bit "NE" executable holding
// one FONTDIR and one FONT resource in the raster font format 2.0, little-endian throughout.

#include <cstdint>
#include <vector>

struct FontRecord;
struct FontLibStream;

// Where the FONT resource begins in every written file.
constexpr int ExportedFontResourceOffset = 544;
// The largest FONT resource: its length in 16-byte units has 12 bits, its offsets 16.
constexpr int MaxExportedFontResource = 65520;
// The widest glyph the format's 4-byte columns hold here.
constexpr int MaxExportedGlyphWidth = 32;
// The header's notice field, and the face names the FONTDIR entry has room for.
constexpr int FontNoticeLength = 60;
constexpr int FontDirectoryFaceLength = 74;

// The raster font header, format 2.0 (118 bytes packed in the file).
struct WindowsFontHeader {
    std::uint16_t version;
    std::uint32_t size;
    char notice[FontNoticeLength];
    std::uint16_t type;
    std::uint16_t points;
    std::uint16_t verticalResolution;
    std::uint16_t horizontalResolution;
    std::uint16_t ascent;
    std::uint16_t internalLeading;
    std::uint16_t externalLeading;
    std::uint8_t italic;
    std::uint8_t underline;
    std::uint8_t strikeOut;
    std::uint16_t weight;
    std::uint8_t characterSet;
    std::uint16_t pixelWidth;
    std::uint16_t pixelHeight;
    std::uint8_t pitchAndFamily;
    std::uint16_t averageWidth;
    std::uint16_t maximumWidth;
    std::uint8_t firstCharacter;
    std::uint8_t lastCharacter;
    std::uint8_t defaultCharacter;
    std::uint8_t breakCharacter;
    std::uint16_t widthBytes;
    std::uint32_t device;
    std::uint32_t face;
    std::uint32_t bitsPointer;
    std::uint32_t bitsOffset;
    std::uint8_t reserved;
};
constexpr int WindowsFontHeaderSize = 118;
// The FONTDIR entry is the header up to and including its bits pointer.
constexpr int FontDirectoryEntrySize = 113;

// The header's fields that the font's information gives; size, width bytes and bits offset
// are the caller's. `notice` is cut to the field.
void ntfbFillFontHeader(FontRecord* font, WindowsFontHeader* header, std::uint32_t faceOffset, const char* notice);

// The whole file in memory. Successful; BadFontFormat for a glyph wider than 32 pixels, a
// cell without height, no columns, or a FONT resource past 65520 bytes; AllocError.
int ntfbBuildWindowsFont(FontRecord* font, const char* face, const char* notice, std::vector<std::uint8_t>& file);

// The file written to the stream: the statuses above, and BadFontName (83) when a write fails.
int ntfbWriteWindowsFont(FontRecord* font, FontLibStream* stream, const char* face, const char* notice);

// The count written, or -1.
int ntfbFontWriteBytes(FontLibStream* stream, const std::uint8_t* bytes, int count);
