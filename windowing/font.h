#pragma once

// The records every font operation shares: open fonts, font path elements, font directories
// and their tables. The font library makes or reads most of them, so each keeps the library's
// layout (checked in the adapter's self-test); the field order is the server's own.

#include <cstddef>
#include <cstdint>

struct ClientRecord;
struct FontPathElement;
struct FontRecord;
struct FontEntry;

// Font statuses, the values of the font library's interface.
constexpr int AllocError = 80;
constexpr int FontNameAlias = 82;
constexpr int BadFontName = 83;
constexpr int Suspended = 84;
constexpr int Successful = 85;
constexpr int BadFontPath = 86;
constexpr int BadCharRange = 87;
constexpr int BadFontFormat = 88;
constexpr int FPEResetFailed = 89;
constexpr int MissingAliasFile = 90;  // a directory without "fonts.ali"

// Longest font name or pattern the directory code handles, without its terminator.
constexpr int MaxFontNameLength = 1023;

struct CharMetrics {
    std::int16_t leftSideBearing;
    std::int16_t rightSideBearing;
    std::int16_t characterWidth;
    std::int16_t ascent;
    std::int16_t descent;
    std::uint16_t attributes;
};

inline bool GlyphExists(const CharMetrics* metrics)
{
    return metrics != nullptr && (metrics->leftSideBearing | metrics->rightSideBearing | metrics->characterWidth |
                                  metrics->ascent | metrics->descent) != 0;
}

struct GlyphRecord {
    CharMetrics metrics;
    char* bits;
};

// The library keeps both halves of a property in a long.
struct FontProperty {
    long name;
    long value;
};

struct FontInfoRecord {
    std::uint16_t firstCol;
    std::uint16_t lastCol;
    std::uint16_t firstRow;
    std::uint16_t lastRow;
    std::uint16_t defaultCh;
    unsigned int noOverlap : 1;
    unsigned int terminalFont : 1;
    unsigned int constantMetrics : 1;
    unsigned int constantWidth : 1;
    unsigned int inkInside : 1;
    unsigned int inkMetrics : 1;
    unsigned int allExist : 1;
    unsigned int drawDirection : 2;
    unsigned int cachable : 1;
    unsigned int anamorphic : 1;
    std::int16_t maxOverlap;
    std::int16_t pad;
    CharMetrics maxBounds;
    CharMetrics minBounds;
    CharMetrics inkMaxBounds;
    CharMetrics inkMinBounds;
    std::int16_t fontAscent;
    std::int16_t fontDescent;
    std::int32_t propertyCount;
    FontProperty* properties;
    char* isStringProperty;
};

// Encodings of GetGlyphs and GetMetrics.
constexpr int FontEncodingLinear8Bit = 0;
constexpr int FontEncodingTwoD8Bit = 1;
constexpr int FontEncodingLinear16Bit = 2;
constexpr int FontEncodingTwoD16Bit = 3;

using GetGlyphsProc = int (*)(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                              unsigned long* outCount, GlyphRecord** glyphs);
using GetMetricsProc = int (*)(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                               unsigned long* outCount, CharMetrics** metrics);

struct FontRecord {
    std::int32_t referenceCount;
    FontInfoRecord info;
    char bitOrder;
    char byteOrder;
    char glyphPad;
    char scanlineUnit;
    std::uint32_t format;
    GetGlyphsProc GetGlyphs;
    GetMetricsProc GetMetrics;
    void (*UnloadFont)(FontRecord* font);
    void (*UnloadGlyphs)(FontRecord* font);
    FontPathElement* element;
    void* serverPrivate;  // the FontExtra below, owned by the core
    void* rendererPrivate;
    void* elementPrivate;  // for fonts of a directory, their FontEntry
    std::int32_t privateCount;
    void** devicePrivates;
};

// What the server keeps of a font beside the library's record: the path of the file a
// directory's bitmap font was read from (FontFilePathWindows marks a Windows font) and the
// Windows font handle of the device layer's text output.
struct FontExtra {
    char* filePath;
    void* windowsFont;
};
inline char* const FontFilePathWindows = reinterpret_cast<char*>(1);

// The font's extra record, made on first use when `create` is set; null when there is none
// (or it could not be made).
FontExtra* FontExtraOf(FontRecord* font, bool create);
// Frees the extra record and the file path it owns; called before the font is unloaded.
void ReleaseFontExtra(FontRecord* font);
// The font's file path when it is a text, else null.
const char* FontFilePathText(FontRecord* font);

// What ScreenFontResolutions answers: the resolutions fonts are scaled for.
struct FontResolution {
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t pointSize;
};

// Text extents of a string, as QueryTextExtents answers them.
struct TextExtents {
    std::int32_t drawDirection;
    std::int32_t fontAscent;
    std::int32_t fontDescent;
    std::int32_t overallAscent;
    std::int32_t overallDescent;
    std::int32_t overallWidth;
    std::int32_t overallLeft;
    std::int32_t overallRight;
};

struct FontPathElement {
    std::int32_t nameLength;
    char* name;
    std::int32_t type;
    std::int32_t referenceCount;
    void* privateData;
};

// The library's list of font names: lengths and names; a negative length marks an alias,
// followed by its resolved name.
struct FontNameList {
    std::int32_t count;
    std::int32_t room;
    std::int32_t* lengths;
    char** names;
};

struct FontCharRange {
    std::uint8_t minCharHigh;
    std::uint8_t minCharLow;
    std::uint8_t maxCharHigh;
    std::uint8_t maxCharLow;
};

// Bits of FontScalableValues::valuesSupplied.
constexpr std::int32_t PixelSizeMask = 0x3;
constexpr std::int32_t PixelSizeScalar = 0x1;
constexpr std::int32_t PixelSizeArray = 0x2;
constexpr std::int32_t PixelSizeScalarNormalized = 0x3;
constexpr std::int32_t PointSizeMask = 0xC;
constexpr std::int32_t PointSizeScalar = 0x4;
constexpr std::int32_t PointSizeArray = 0x8;
constexpr std::int32_t PixelSizeWildcard = 0x10;
constexpr std::int32_t PointSizeWildcard = 0x20;
constexpr std::int32_t CharSubsetSpecified = 0x40;
constexpr std::int32_t SizeSpecifyMask = PixelSizeMask | PointSizeMask;

struct FontScalableValues {
    std::int32_t valuesSupplied;
    double pixelMatrix[4];
    double pointMatrix[4];
    std::int32_t pixel;
    std::int32_t point;
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    char* xlfdName;
    std::int32_t rangeCount;
    FontCharRange* ranges;
};

struct FontNameRef {
    char* name;
    std::int16_t length;
    std::int16_t dashCount;
};

struct FontRenderer {
    const char* suffix;
    std::int32_t suffixLength;
    int (*OpenBitmap)(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry, char* path,
                      std::uint32_t format, std::uint32_t mask, FontRecord* nonCachable);
    int (*OpenScalable)(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry, char* path,
                        FontScalableValues* values, std::uint32_t format, std::uint32_t mask, FontRecord* nonCachable);
    int (*GetInfoBitmap)(FontPathElement* element, FontInfoRecord* info, FontEntry* entry, char* path);
    int (*GetInfoScalable)(FontPathElement* element, FontInfoRecord* info, FontEntry* entry, FontNameRef* name,
                           char* path, FontScalableValues* values);
    std::int32_t number;
    std::int32_t capabilities;  // bit 0 matrix transforms, bit 1 character subsets
};
constexpr std::int32_t CapabilityMatrix = 0x1;
constexpr std::int32_t CapabilityCharSubset = 0x2;

struct FontScaledInstance {
    FontScalableValues values;
    FontEntry* bitmap;  // while a directory is read: the bitmap entry's name text
    FontRecord* font;
};

struct FontScalableEntryData {
    FontScalableValues defaults;
    std::int32_t instanceCount;
    std::int32_t room;
    FontScaledInstance* instances;
    void* rendererPrivate;
};

// Kinds of FontEntry.
constexpr std::int32_t FontEntryScalable = 0;
constexpr std::int32_t FontEntryScaleAlias = 1;
constexpr std::int32_t FontEntryBitmap = 2;
constexpr std::int32_t FontEntryAlias = 3;
constexpr std::int32_t FontEntryBitmapToScalable = 4;
constexpr std::int32_t FontEntryWindows = 5;

struct FontEntry {
    FontNameRef name;
    std::int32_t kind;
    union {
        struct {
            FontRenderer* renderer;
            char* fileName;
            FontScalableEntryData* data;
        } scalable;
        struct {
            FontRenderer* renderer;
            char* fileName;
            FontRecord* font;
        } bitmap;
        struct {
            char* resolved;
        } alias;
        struct {
            void* style;  // the Windows-fonts element's enumerated style, owned by its table
        } windows;
    } u;
};

struct FontTable {
    std::int32_t used;
    std::int32_t room;
    FontEntry* entries;
    std::int32_t sorted;
};

struct FontDirectory {
    char* directory;  // always ends with '/'
    unsigned long dirTime;  // low 32 bits of the last write of "fonts.dir", 0 without one
    unsigned long aliasTime;
    FontTable scalable;
    FontTable nonScalable;
    char* attributes;  // always null; the library's record has the field
};
