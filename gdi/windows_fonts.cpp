/*
 * Offers the installed Windows fonts as a font path element called "windows". Setting up the
 * element enumerates GDI's faces and their styles, stores each under an XLFD name in a FontTable,
 * adds aliases from a file and sorts the table, which the element then owns until it is freed.
 * Listing and opening lower-case the given name and search that table; a Windows entry becomes a
 * LOGFONT, and a GDI font made from it supplies the metrics. An opened font keeps its GDI font and
 * a block of glyph records, which the glyph and metrics callbacks index by character code.
 */
#include "gdi/windows_fonts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/os/latin1.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "shell/config.h"
#include "windowing/font_alias_lexer.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/fontlib/fontlib.h"
#include "win32/gdi32/gdi32.h"
#include "win32/kernel32/paths.h"

using namespace win32;

// Stays -1 until RegisterWindowsFontPathType stores the index that registration gave.
int WindowsFontTypeIndex = -1;

namespace {

// WindowsFontMask bits.
constexpr std::int32_t MaskBold = 0x02;
constexpr std::int32_t MaskItalic = 0x04;
constexpr std::int32_t MaskTrueType = 0x08;
// Affects TrueType fonts only; WinFontLoadTable stores other fonts at their enumerated size
// whatever this bit says.
constexpr std::int32_t MaskFixedSizes = 0x20;
// With MaskFixedSizes set, the heights at which a TrueType style is stored in addition to its
// scalable entry.
constexpr LONG FixedSizes[] = {6, 8, 10, 12, 14, 18, 24};
// Set on the scalable entry of a style that is also stored at FixedSizes, not on the sized entries
// themselves.
constexpr std::uint32_t StyleAtFixedSizes = 0x1;
constexpr BYTE FontQuality = 17;

// What an entry of a Windows font keeps: the enumerated style and whether it is a TrueType
// font offered at fixed sizes.
struct WindowsFontStyle {
    ENUMLOGFONT style;
    std::uint32_t flags;
    bool trueType;
};

// One style copied out of GDI's callback, because the pointers GDI passes are good only while the
// callback runs.
struct EnumeratedStyle {
    DWORD fontType;
    ENUMLOGFONT style;
    NEWTEXTMETRIC metrics;
};

// Travels through both enumeration passes as the callbacks' LPARAM: the first pass fills faces,
// the second goes through them and fills styles.
struct Enumeration {
    std::vector<std::string> faces;
    std::vector<EnumeratedStyle> styles;
};

// Meaningful only for entries of kind FontEntryWindows, so callers check the kind first; alias
// entries use u.alias instead.
WindowsFontStyle* StyleOf(const FontEntry* entry)
{
    return static_cast<WindowsFontStyle*>(entry->u.windows.style);
}

bool IsExportedFace(const char* face)
{
    // One is taken off sizeof to leave out the closing NUL, so a face that merely begins with the
    // prefix matches.
    return std::strncmp(face, ExportedFontFacePrefix, sizeof ExportedFontFacePrefix - 1) == 0;
}

// Returning 1 tells GDI to go on, so a face that is passed over does not end the enumeration.
int WinFontEnumFamily(const LOGFONTA* font, const TEXTMETRICA*, DWORD fontType, LPARAM data)
{
    auto* enumeration = reinterpret_cast<Enumeration*>(data);
    if ((fontType & TRUETYPE_FONTTYPE) && !(ServerConfig.WindowsFontMask & MaskTrueType))
        return 1;
    // The bounded length keeps the read inside the array even if a name fills it without a closing
    // NUL.
    const std::size_t length = strnlen(font->lfFaceName, LF_FACESIZE);
    std::string face(font->lfFaceName, length);
    if (IsExportedFace(face.c_str()))
        return 1;
    // GDI can report a face more than once. A second copy in the list would have all its styles
    // enumerated, and so stored, twice.
    if (std::find(enumeration->faces.begin(), enumeration->faces.end(), face) == enumeration->faces.end())
        enumeration->faces.push_back(std::move(face));
    return 1;
}

// Records the reported style and, as the mask asks, variants with italic, bold or both switched
// on. With both mask bits set, one reported style becomes four. The variants are added without
// checking whether the face reports such a style itself.
int WinFontEnumStyle(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD fontType, LPARAM data)
{
    auto* enumeration = reinterpret_cast<Enumeration*>(data);
    EnumeratedStyle style{};
    style.fontType = fontType;
    // For this enumeration GDI passes an ENUMLOGFONT behind the LOGFONT pointer, so the larger
    // size is copied.
    std::memcpy(&style.style, font, sizeof(ENUMLOGFONT));
    std::memcpy(&style.metrics, metrics, sizeof(NEWTEXTMETRIC));
    enumeration->styles.push_back(style);
    const std::int32_t mask = ServerConfig.WindowsFontMask;
    // 699 lies just under WeightName's limit of 700, so the variant is called "bold". A style
    // already heavier than FW_BOLD, which is 700, gets 850 and is called "ultrabold".
    const LONG boldWeight = style.style.elfLogFont.lfWeight <= FW_BOLD ? 699 : 850;
    if (mask & MaskItalic) {
        EnumeratedStyle italic = style;
        italic.style.elfLogFont.lfItalic = 1;
        enumeration->styles.push_back(italic);
    }
    if (mask & MaskBold) {
        EnumeratedStyle bold = style;
        bold.style.elfLogFont.lfWeight = boldWeight;
        enumeration->styles.push_back(bold);
    }
    if ((mask & MaskItalic) && (mask & MaskBold)) {
        EnumeratedStyle both = style;
        both.style.elfLogFont.lfItalic = 1;
        // A boldWeight of 699 becomes 750 here, which WeightName calls "extrabold"; 850 stays as
        // it is.
        both.style.elfLogFont.lfWeight = boldWeight <= FW_BOLD ? 750 : 850;
        enumeration->styles.push_back(both);
    }
    return 1;
}

// The limits are tested upwards and the first that fits wins. 400 is still "medium", 401 is
// "semibold", 500 is "bold" and 700 is already "extrabold".
const char* WeightName(LONG weight)
{
    if (weight < 100)
        return "ultralight";
    if (weight < 200)
        return "extralight";
    if (weight < 300)
        return "light";
    if (weight <= 400)
        return "medium";
    if (weight < 500)
        return "semibold";
    if (weight < 700)
        return "bold";
    if (weight < 800)
        return "extrabold";
    return "ultrabold";
}

// Builds the fourteen-dash name under which a style is stored. A height of 0 gives 0 in both the
// pixel and the point field, the form of a scalable name.
std::string WinFontXlfdName(const EnumeratedStyle& style, LONG height)
{
    const LOGFONT& font = style.style.elfLogFont;
    std::string face(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE));
    // Dashes separate the fields of an XLFD name. One inside the face would shift every later
    // field and change the dash count that lookups rely on.
    std::replace(face.begin(), face.end(), '-', '_');
    // Pixels become tenths of a point at 96 dots per inch: 16 * 0.75 + 0.5 is 12.5, cut to 12,
    // which gives 120.
    const int point = static_cast<int>(height * 0.75 + 0.5) * 10;
    // snprintf cuts a longer name to fit. The spacing field becomes 'm' when the largest and the
    // average width agree, else 'p'.
    char name[256];
    std::snprintf(name, sizeof name, "-microsoft windows-%s-%s-%c-normal--%ld-%d-%ld-%ld-%c-%ld-iso8859-1",
                  face.c_str(), WeightName(font.lfWeight), font.lfItalic ? 'i' : 'r', static_cast<long>(height), point,
                  static_cast<long>(style.metrics.tmDigitizedAspectX),
                  static_cast<long>(style.metrics.tmDigitizedAspectY),
                  style.metrics.tmMaxCharWidth == style.metrics.tmAveCharWidth ? 'm' : 'p',
                  static_cast<long>(font.lfWidth) * 10);
    // Lookups lower-case the name they are given, so the stored names must be lower case too.
    CopyLatin1Lowered(name, name, std::strlen(name));
    return name;
}

// Adds one entry with its own style record. Once the append succeeds, the record belongs to the
// table and DisposeTable frees it; if it fails, the record is freed here.
bool StoreEntry(FontTable* table, const EnumeratedStyle& style, LONG height, std::uint32_t flags)
{
    auto* stored = static_cast<WindowsFontStyle*>(xallocZeroed(sizeof(WindowsFontStyle)));
    if (stored == nullptr)
        return false;
    stored->style = style.style;
    // Replaces the enumerated height, so that OpeningFont finds the size this entry stands for,
    // with 0 for a scalable one.
    stored->style.elfLogFont.lfHeight = height;
    stored->flags = flags;
    stored->trueType = (style.fontType & TRUETYPE_FONTTYPE) != 0;
    std::string name = WinFontXlfdName(style, height);
    FontEntry entry{};
    entry.name = {name.data(), static_cast<std::int16_t>(name.size()),
                  static_cast<std::int16_t>(FontFileDashCount(name.data(), static_cast<int>(name.size())))};
    entry.kind = FontEntryWindows;
    entry.u.windows.style = stored;
    if (FontFileTableAppend(table, &entry) == nullptr) {
        xfree(stored);
        return false;
    }
    return true;
}

// The style records go first, because they can be reached only through the entries that
// FontFileDisposeTable disposes of.
void DisposeTable(FontTable* table)
{
    for (int i = 0; i < table->used; ++i) {
        if (table->entries[i].kind == FontEntryWindows)
            xfree(table->entries[i].u.windows.style);
    }
    FontFileDisposeTable(table);
}

// Every style of every collected face, TrueType ones made scalable; then the aliases.
int WinFontLoadTable(FontTable* table)
{
    Enumeration enumeration;
    // An information context is enough, as enumeration draws nothing. If it cannot be made, both
    // lists stay empty and only the aliases are loaded.
    if (HDC context = CreateIC("DISPLAY", nullptr, nullptr, nullptr)) {
        EnumFontFamilies(context, nullptr, WinFontEnumFamily, reinterpret_cast<LPARAM>(&enumeration));
        // The callback adds to styles and leaves faces alone, so the list is not changed while
        // this loop runs over it.
        for (const std::string& face : enumeration.faces)
            EnumFontFamilies(context, face.c_str(), WinFontEnumStyle, reinterpret_cast<LPARAM>(&enumeration));
        DeleteDC(context);
    }
    const bool fixedSizes = (ServerConfig.WindowsFontMask & MaskFixedSizes) != 0;
    for (EnumeratedStyle& style : enumeration.styles) {
        const bool trueType = (style.fontType & TRUETYPE_FONTTYPE) != 0;
        if (trueType) {
            // Size 0 makes the stored name a scalable one, which LookUp can match for a name that
            // asks for a size.
            style.style.elfLogFont.lfHeight = 0;
            style.style.elfLogFont.lfWidth = 0;
        }
        if (!StoreEntry(table, style, style.style.elfLogFont.lfHeight, trueType && fixedSizes ? StyleAtFixedSizes : 0))
            return AllocError;
        // A TrueType style with fixed sizes on ends up with eight entries, the scalable one and
        // seven sized ones. Any other style has just the one stored above.
        if (!trueType || !fixedSizes)
            continue;
        for (LONG height : FixedSizes) {
            if (!StoreEntry(table, style, height, 0))
                return AllocError;
        }
    }
    // With no default directory the path is only the alias file's name.
    const char* directory = ServerConfig.DefaultDirectory != nullptr ? ServerConfig.DefaultDirectory : "";
    // The status is dropped, so a damaged alias file does not fail the load: the fonts stay,
    // together with the aliases read before the error.
    WinFontReadAliases(directory, 0, table);
    // Sorting waits until the fonts and the aliases are all in the table.
    FontFileSortEntries(table);
    return Successful;
}

// Both names must arrive in lower case. The resolved name is copied because the caller passes its
// token buffer, which is filled again for the next word.
bool WinFontAddAlias(FontTable* table, char* alias, const char* fontName)
{
    const std::size_t length = std::strlen(alias);
    FontEntry entry{};
    entry.name = {alias, static_cast<std::int16_t>(length),
                  static_cast<std::int16_t>(FontFileDashCount(alias, static_cast<int>(length)))};
    entry.kind = FontEntryAlias;
    const std::size_t resolvedLength = std::strlen(fontName);
    entry.u.alias.resolved = static_cast<char*>(xalloc(static_cast<long>(resolvedLength + 1)));
    if (entry.u.alias.resolved == nullptr)
        return false;
    std::memcpy(entry.u.alias.resolved, fontName, resolvedLength + 1);
    if (FontFileTableAppend(table, &entry) == nullptr) {
        xfree(entry.u.alias.resolved);
        return false;
    }
    return true;
}

// The lower-cased name, its XLFD sizes when they parse, and the entry it names: exactly, or
// as a sized name of a scalable entry.
struct Lookup {
    char lowered[MaxFontNameLength + 1];
    FontScalableValues values;
    // False when the name does not parse as an XLFD; values is then cleared, so no half-read size
    // is used.
    bool sized;
    FontEntry* entry;
};

// The length must lie between 0 and MaxFontNameLength, which both callers check first. An exact
// match wins; only a name with fourteen dashes is tried a second time, against the scalable
// entries with its sizes zeroed.
void LookUp(FontTable* table, const char* name, int length, Lookup& lookup)
{
    CopyLatin1Lowered(lookup.lowered, name, static_cast<std::size_t>(length));
    lookup.lowered[length] = '\0';
    lookup.values = FontScalableValues{};
    char parsed[MaxFontNameLength + 1];
    std::memcpy(parsed, lookup.lowered, static_cast<std::size_t>(length) + 1);
    lookup.sized = FontLibParseXLFD(parsed, &lookup.values, FontLibParseOnly);
    if (!lookup.sized)
        lookup.values = FontScalableValues{};
    FontNameRef pattern{parsed, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(lookup.lowered, length))};
    // Parsing may change its buffer, and the pattern points at that buffer, so the lower-cased
    // text is put back before the search.
    std::memcpy(parsed, lookup.lowered, static_cast<std::size_t>(length) + 1);
    lookup.entry = FontFileLookupName(table, &pattern);
    if (lookup.entry != nullptr || pattern.dashCount != 14)
        return;
    FontScalableValues zeroed{};
    if (!FontLibParseXLFD(parsed, &zeroed, FontLibReplaceZero))
        return;
    // Replacing the sizes changes the text's length, for instance when "20" becomes "0", so it is
    // measured again.
    pattern.length = static_cast<std::int16_t>(std::strlen(parsed));
    lookup.entry = FontFileLookupScalableName(table, &pattern, &zeroed);
}

// The LOGFONT an entry opens with for the sizes the name asked for.
LOGFONT OpeningFont(const FontEntry* entry, const Lookup& lookup)
{
    LOGFONT font = StyleOf(entry)->style.elfLogFont;
    // A name that did not parse supplies no sizes, which leaves the entry's own height.
    const std::int32_t supplied = lookup.sized ? lookup.values.valuesSupplied : 0;
    // The pixel size wins over the point size. Points come in tenths, with 722.7 to the inch: 120
    // * 96 / 722.7 rounds to 16, so lfHeight is -16. A negative height asks GDI for the character
    // height rather than the cell height. With neither size given, a stored 24 becomes -24, and 0
    // leaves the choice to GDI.
    if ((supplied & PixelSizeMask) != 0 && lookup.values.pixel > 0)
        font.lfHeight = -lookup.values.pixel;
    else if ((supplied & PointSizeMask) != 0 && lookup.values.point > 0)
        font.lfHeight = -static_cast<LONG>(std::lround(lookup.values.point * 96.0 / 722.7));
    else
        font.lfHeight = -font.lfHeight;
    font.lfQuality = FontQuality;
    return font;
}

// Fills the whole record from the TEXTMETRIC alone, starting from a cleared one. All four bounds
// begin with the same values; for an opened font WinFontGlyphMetrics then replaces their widths
// with measured ones.
void WinFontInfoFromMetrics(FontInfoRecord* info, const TEXTMETRIC& metrics)
{
    *info = FontInfoRecord{};
    info->firstCol = metrics.tmFirstChar;
    info->lastCol = metrics.tmLastChar;
    info->defaultCh = metrics.tmDefaultChar;
    // Equal average and largest widths are taken to mean a fixed-pitch font. The flag also decides
    // how WinFontGlyphMetrics gets each glyph's width.
    const bool constant = metrics.tmAveCharWidth == metrics.tmMaxCharWidth;
    info->noOverlap = 1;
    info->constantWidth = constant;
    info->terminalFont = constant;
    info->constantMetrics = constant;
    info->inkInside = 1;
    info->cachable = 1;
    // The right bearing and the advance are both the largest width, so each glyph counts as
    // filling its cell from side to side.
    const CharMetrics bounds{0,
                             static_cast<std::int16_t>(metrics.tmMaxCharWidth),
                             static_cast<std::int16_t>(metrics.tmMaxCharWidth),
                             static_cast<std::int16_t>(metrics.tmAscent),
                             static_cast<std::int16_t>(metrics.tmDescent),
                             0};
    info->maxBounds = info->minBounds = info->inkMaxBounds = info->inkMinBounds = bounds;
    info->fontAscent = static_cast<std::int16_t>(metrics.tmAscent);
    info->fontDescent = static_cast<std::int16_t>(metrics.tmDescent);
}

// Reads the metrics of a Windows font; the font is deselected again so that it can be deleted.
bool ReadMetrics(HDC context, HFONT font, TEXTMETRIC* metrics)
{
    *metrics = TEXTMETRIC{};
    // The metrics are already zeroed here, so a caller that does not look at the result works with
    // zeros rather than stray values.
    if (context == nullptr || font == nullptr)
        return false;
    HGDIOBJ previous = SelectObject(context, font);
    const bool read = GetTextMetrics(context, metrics) != 0;
    SelectObject(context, previous);
    return read;
}

// Sets the callbacks that serve glyphs and fills the font's information. It must run before
// WinFontGlyphMetrics, which takes the character range and the bounds from that information.
void WinFontFillInfo(FontRecord* font, HFONT windowsFont, HDC context)
{
    TEXTMETRIC metrics{};
    ReadMetrics(context, windowsFont, &metrics);
    font->bitOrder = 1;
    font->byteOrder = 1;
    font->glyphPad = 4;
    font->scanlineUnit = 1;
    font->format = 0;
    font->GetGlyphs = WinFontGetGlyphs;
    font->GetMetrics = WinFontGetMetrics;
    WinFontInfoFromMetrics(&font->info, metrics);
}

// One record per character from the first column to the last, as GDI measures them.
bool WinFontGlyphMetrics(FontRecord* font, HFONT windowsFont, HDC context, bool trueType)
{
    if (context == nullptr)
        return false;
    // Each way out below selects the previous font again, because GDI does not delete a font that
    // is still selected.
    HGDIOBJ previous = SelectObject(context, windowsFont);
    TEXTMETRIC metrics{};
    if (!GetTextMetrics(context, &metrics)) {
        SelectObject(context, previous);
        return false;
    }
    FontInfoRecord& info = font->info;
    const int first = info.firstCol;
    // The range includes both ends: 32 to 255 gives 224 characters. An inverted range counts as
    // empty.
    const int count = info.lastCol >= info.firstCol ? info.lastCol - info.firstCol + 1 : 0;
    // Room for 256 records whatever the range, which matches the index limit in WinFontGetGlyphs.
    // Zeroed memory leaves the records past the count blank.
    auto* records = static_cast<GlyphRecord*>(xallocZeroed(sizeof(GlyphRecord) * 256));
    if (records == nullptr) {
        SelectObject(context, previous);
        return false;
    }
    bool allExist = true;
    for (int i = 0; i < count; ++i) {
        // The code is passed as a single byte; one failed measurement is enough to clear allExist
        // for the font.
        const char character = static_cast<char>(first + i);
        SIZE size{};
        if (!GetTextExtentPoint32(context, &character, 1, &size))
            allExist = false;
    }
    info.allExist = allExist && count > 0;
    // At least one element, so that data() points at real storage even for an empty range.
    std::vector<ABC> abc(static_cast<std::size_t>(std::max(count, 1)));
    std::vector<INT> widths(static_cast<std::size_t>(std::max(count, 1)));
    // GDI gives ABC widths for TrueType fonts only. When they are not to be had, the plain widths
    // are tried, and if those fail too the widths stay 0.
    const bool haveAbc = count > 0 && trueType && GetCharABCWidths(context, first, first + count - 1, abc.data());
    const bool haveWidths = count > 0 && !haveAbc && GetCharWidth32(context, first, first + count - 1, widths.data());
    int smallest = 100;
    int largest = 0;
    for (int i = 0; i < count; ++i) {
        CharMetrics& glyph = records[i].metrics;
        int width = 0;
        if (info.constantMetrics) {
            // Reads the bounds set by WinFontInfoFromMetrics, so this must come before they are
            // rewritten after the loop.
            width = info.maxBounds.characterWidth;
            glyph.ascent = info.maxBounds.ascent;
            glyph.descent = info.maxBounds.descent;
        } else {
            // The advance is the sum of the three parts. abcB is unsigned, and the cast keeps the
            // sum signed when A or C is negative: -1, 8 and 0 make 7.
            if (haveAbc)
                width = abc[i].abcA + static_cast<int>(abc[i].abcB) + abc[i].abcC;
            else if (haveWidths)
                width = widths[i];
            // Outside fixed-pitch fonts the whole cell height is booked as ascent and nothing as
            // descent.
            glyph.ascent = static_cast<std::int16_t>(metrics.tmHeight);
            glyph.descent = 0;
        }
        glyph.rightSideBearing = glyph.characterWidth = static_cast<std::int16_t>(width);
        smallest = std::min(smallest, width);
        largest = std::max(largest, width);
    }
    // Only the widths and right bearings of the bounds are replaced; their ascent and descent stay
    // as taken from the TEXTMETRIC.
    info.minBounds.rightSideBearing = info.minBounds.characterWidth = static_cast<std::int16_t>(smallest);
    info.inkMinBounds.rightSideBearing = info.inkMinBounds.characterWidth = static_cast<std::int16_t>(smallest);
    info.maxBounds.rightSideBearing = info.maxBounds.characterWidth = static_cast<std::int16_t>(largest);
    info.inkMaxBounds.rightSideBearing = info.inkMaxBounds.characterWidth = static_cast<std::int16_t>(largest);
    // From here the font owns the records, and WinFontCloseElementFont frees them.
    font->rendererPrivate = records;
    SelectObject(context, previous);
    return true;
}

// The information of a Windows font entry, read through a font made for it and deleted again.
int EntryInfo(const FontEntry* entry, const Lookup& lookup, HDC context, FontInfoRecord* info)
{
    // The same LOGFONT as for opening, so the listed information fits the font a client would get.
    // With a null context the information is filled from zeroed metrics and the call still
    // succeeds.
    const LOGFONT logical = OpeningFont(entry, lookup);
    HFONT font = CreateFontIndirect(&logical);
    if (font == nullptr)
        return AllocError;
    TEXTMETRIC metrics{};
    ReadMetrics(context, font, &metrics);
    DeleteObject(font);
    WinFontInfoFromMetrics(info, metrics);
    return Successful;
}

// Adds the names that match the pattern to the list. A pattern without fourteen dashes, or whose
// sizes do not parse, needs one search. Otherwise a second search with the sizes zeroed finds the
// scalable entries, whose names are then given the wanted sizes. The limit goes by address, so
// that the first search can update what the second works with.
int WinFontListMatching(FontPathElement* element, const char* patternText, int length, int maximum, FontNameList* list,
                        int mark)
{
    if (length > MaxFontNameLength)
        return AllocError;
    if (length < 0)
        return BadFontName;
    auto* table = static_cast<FontTable*>(element->privateData);
    char lowered[MaxFontNameLength + 1];
    CopyLatin1Lowered(lowered, patternText, static_cast<std::size_t>(length));
    lowered[length] = '\0';
    FontNameRef pattern{lowered, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(lowered, length))};
    char zero[MaxFontNameLength + 1];
    // The parser rewrites its buffer, so it gets a copy; the pattern as asked is still needed for
    // the first search and for the scaled names.
    std::memcpy(zero, lowered, static_cast<std::size_t>(length) + 1);
    FontScalableValues values{};
    if (pattern.dashCount != 14 || !FontLibParseXLFD(zero, &values, FontLibReplaceZero))
        return FontFileFindNamesInScalableDir(table, &pattern, maximum, list, nullptr, mark, &maximum);
    std::int32_t rangeCount = 0;
    FontCharRange* ranges = FontLibParseRanges(lowered, &rangeCount);
    const int status = FontFileFindNamesInScalableDir(table, &pattern, maximum, list, nullptr, mark + 2, &maximum);
    FontNameRef zeroPattern{zero, static_cast<std::int16_t>(std::strlen(zero)), pattern.dashCount};
    // The second search fills a list of its own because its names still have zero sizes.
    // FontFileAddScaledNames makes the finished names from it.
    FontNameList* scaled = FontLibMakeNameList(0);
    if (scaled == nullptr) {
        FontLibFreeRanges(ranges);
        return AllocError;
    }
    // The result of this search is not looked at; the status returned is that of the search for
    // the pattern as written.
    FontFileFindNamesInScalableDir(table, &zeroPattern, maximum, scaled, &values, mark, nullptr);
    FontFileAddScaledNames(list, scaled, &pattern, zero, &values, ranges, rangeCount, &maximum);
    FontLibFreeNameList(scaled);
    FontLibFreeRanges(ranges);
    return status;
}

// A listing between its calls; an information listing holds its own information context.
struct WindowsListing {
    FontNameList* names;
    // Index of the name to hand out next. Once it reaches the list's count, the next call frees
    // the listing.
    int next;
    // Null for a name listing, and also when the context could not be made.
    HDC context;
    // Holds the font name behind an alias while the caller uses it; a later alias in the same
    // listing overwrites it.
    char resolved[MaxFontNameLength + 1];
};

// On success the listing passes to the caller through state and lives until a call runs past its
// last name. On failure everything is freed and state is left untouched.
int StartListing(FontPathElement* element, const char* pattern, int length, int maximum, void** state, int mark,
                 bool withContext)
{
    auto* listing = static_cast<WindowsListing*>(xallocZeroed(sizeof(WindowsListing)));
    if (listing == nullptr)
        return AllocError;
    listing->names = FontLibMakeNameList(0);
    if (listing->names == nullptr) {
        xfree(listing);
        return AllocError;
    }
    const int status = WinFontListMatching(element, pattern, length, maximum, listing->names, mark);
    if (status != Successful) {
        FontLibFreeNameList(listing->names);
        xfree(listing);
        return status;
    }
    // A failure here is not an error: the listing goes on, with information read as zeros.
    if (withContext)
        listing->context = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    *state = listing;
    return Successful;
}

void FreeListing(WindowsListing* listing)
{
    if (listing->context != nullptr)
        DeleteDC(listing->context);
    FontLibFreeNameList(listing->names);
    xfree(listing);
}

int WinFontInfoForName(FontPathElement* element, HDC context, char** name, int* length, FontInfoRecord** info)
{
    if (*length > MaxFontNameLength)
        return AllocError;
    if (*length < 0)
        return BadFontName;
    // One static Lookup serves every call and is overwritten by the next, so two calls must not
    // overlap.
    static Lookup lookup;
    LookUp(static_cast<FontTable*>(element->privateData), *name, *length, lookup);
    if (lookup.entry == nullptr)
        return BadFontName;
    // For an alias the outputs change roles: info carries the pointer to the alias name that was
    // passed in, while name and length describe the font it stands for, held in the table.
    if (lookup.entry->kind == FontEntryAlias) {
        *info = reinterpret_cast<FontInfoRecord*>(*name);
        *name = lookup.entry->u.alias.resolved;
        *length = static_cast<int>(std::strlen(*name));
        return FontNameAlias;
    }
    if (lookup.entry->kind != FontEntryWindows)
        return BadFontName;
    return EntryInfo(lookup.entry, lookup, context, *info);
}

// Which record a character code names, or -1.
long RecordIndex(const FontInfoRecord& info, const unsigned char* character, int encoding)
{
    // One is added because both ends belong to the range; an inverted range gives 0 columns.
    const unsigned columns = info.lastCol >= info.firstCol ? info.lastCol - info.firstCol + 1u : 0u;
    unsigned code = 0;
    switch (encoding) {
    case FontEncodingLinear8Bit:
    case FontEncodingTwoD8Bit:
        code = character[0];
        break;
    case FontEncodingLinear16Bit:
        // The first byte is the high one: bytes 1 and 65 give code 321.
        code = character[0] * 256u + character[1];
        break;
    case FontEncodingTwoD16Bit: {
        const unsigned rows = info.lastRow >= info.firstRow ? info.lastRow - info.firstRow + 1u : 0u;
        const unsigned row = static_cast<unsigned>(character[0]) - info.firstRow;
        const unsigned column = static_cast<unsigned>(character[1]) - info.firstCol;
        // The subtractions above are unsigned and wrap below the first row or column, so the lower
        // ends are tested directly as well.
        if (character[0] < info.firstRow || row >= rows || character[1] < info.firstCol || column >= columns)
            return -1;
        // Records run row by row. In row 0 with first column 32, character 65 is record 33.
        return static_cast<long>(row * columns + column);
    }
    default:
        return -1;
    }
    if (code < info.firstCol || code > info.lastCol)
        return -1;
    return static_cast<long>(code - info.firstCol);
}

}  // namespace

// Accepts "windows" in any mix of ASCII case. The loop takes in the closing NUL, so "windowsx" is
// refused, and it stops at the first difference, so a shorter name is not read past its end.
int WinFontCheckName(const char* name)
{
    static const char element[] = "windows";
    for (std::size_t i = 0; i < sizeof element; ++i) {
        const char c = name[i];
        const char lowered = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lowered != element[i])
            return 0;
    }
    return 1;
}

// The procedures are told apart only by their position in the call. The null ones are operations
// this font path type does not supply.
int RegisterWindowsFontPathType()
{
    WindowsFontTypeIndex = RegisterFontPathType(WinFontCheckName, WinFontInitElement, WinFontFreeElement,
                                                WinFontResetElement, WinFontOpenElementFont, WinFontCloseElementFont,
                                                WinFontListNames, WinFontStartInfoList, WinFontNextInfo, nullptr,
                                                nullptr, nullptr, WinFontStartNameList, WinFontNextNameOrAlias,
                                                nullptr);
    return WindowsFontTypeIndex;
}

// The table reaches privateData only when it is completely loaded. A failed load frees the entries
// stored so far together with the table, so the element never holds a partial one.
int WinFontInitElement(FontPathElement* element)
{
    auto* table = static_cast<FontTable*>(xallocZeroed(sizeof(FontTable)));
    if (table == nullptr || !FontFileTableSetUp(table, 0)) {
        xfree(table);
        return AllocError;
    }
    const int status = WinFontLoadTable(table);
    if (status != Successful) {
        DisposeTable(table);
        xfree(table);
        return status;
    }
    element->privateData = table;
    return Successful;
}

int WinFontFreeElement(FontPathElement* element)
{
    if (auto* table = static_cast<FontTable*>(element->privateData)) {
        DisposeTable(table);
        xfree(table);
    }
    // Cleared so that a second call finds nothing to free.
    element->privateData = nullptr;
    return Successful;
}

// Every change of the font path builds this element anew, so that fonts installed meanwhile
// are offered.
int WinFontResetElement(FontPathElement*)
{
    return FPEResetFailed;
}

// Reads pairs of words, an alias and then its font name, into the table. A file that does not
// exist counts as no aliases, while another failure to open it, or a line that breaks the pattern,
// gives BadFontPath.
int WinFontReadAliases(const char* directory, int nameIsFile, FontTable* table)
{
    std::string path = directory;
    if (!nameIsFile) {
        // Follows the style of the path given: a path with a forward slash is joined with one, any
        // other with a backslash.
        const char separator = path.find('/') != std::string::npos ? '/' : '\\';
        if (!path.empty() && path.back() != '/' && path.back() != '\\')
            path += separator;
        path += "msfont.ali";
    }
    std::string mapped;
    if (!win32::kernel::MapPathTo(path.c_str(), mapped))
        return Successful;
    std::FILE* file = std::fopen(mapped.c_str(), "rb");
    if (file == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? Successful : BadFontPath;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    // The limit is tested before each append, so the text can pass it by less than one buffer of
    // 4096 bytes; what follows is ignored.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           text.size() < static_cast<std::size_t>(MaxFontDirectoryFileSize))
        text.append(buffer, got);
    std::fclose(file);
    auto* input = static_cast<FontAliasInput*>(xalloc(sizeof(FontAliasInput)));
    if (input == nullptr)
        return AllocError;
    // The tokenizer reads straight from text, which must stay unchanged until the loop ends.
    input->data = text.data();
    input->size = text.size();
    input->position = 0;
    int status = Successful;
    char alias[MaxFontNameLength + 1];
    for (;;) {
        int token = FontFileAliasToken(input);
        if (token == AliasEndOfLine)
            continue;
        if (token == AliasEndOfFile)
            break;
        if (token != AliasWord) {
            status = token == AliasNoMemory ? AllocError : BadFontPath;
            break;
        }
        // The alias is copied out, with its NUL, because reading the second word fills input->word
        // again.
        std::memcpy(alias, input->word, input->wordLength + 1);
        const std::size_t aliasLength = input->wordLength;
        token = FontFileAliasToken(input);
        // The font name must stand on the same line as its alias, so an end of line or file here
        // is an error too.
        if (token != AliasWord) {
            status = token == AliasNoMemory ? AllocError : BadFontPath;
            break;
        }
        // Both names are lowered to match the table's names and the lower-cased names of lookups.
        CopyLatin1Lowered(alias, alias, aliasLength);
        CopyLatin1Lowered(input->word, input->word, input->wordLength);
        if (!WinFontAddAlias(table, alias, input->word)) {
            status = AllocError;
            break;
        }
    }
    xfree(input);
    return status;
}

int WinFontOpenElementFont(ClientRecord*, FontPathElement* element, int, const char* name, int length, std::uint32_t,
                           std::uint32_t, std::uint32_t, FontRecord** font, char** aliasName, FontRecord*)
{
    if (length > MaxFontNameLength)
        return AllocError;
    if (length < 0)
        return BadFontName;
    // Shared by every call and overwritten by the next; what the font needs is copied out before
    // the return.
    static Lookup lookup;
    LookUp(static_cast<FontTable*>(element->privateData), name, length, lookup);
    if (lookup.entry == nullptr)
        return BadFontName;
    if (lookup.entry->kind == FontEntryAlias) {
        const char* resolved = lookup.entry->u.alias.resolved;
        // The sizes asked for under the alias are carried over to the name it stands for. The
        // character ranges are cleared in this copy, so they are not passed on.
        FontScalableValues values = lookup.values;
        values.ranges = nullptr;
        values.rangeCount = 0;
        if (!FontFileCarryScaleToAlias(lookup.entry->name.name, lookup.entry->name.length,
                                       lookup.entry->u.alias.resolved, &resolved, &values))
            return BadFontName;
        *aliasName = const_cast<char*>(resolved);
        // No font is made for an alias; the caller gets the other name to open instead.
        return FontNameAlias;
    }
    if (lookup.entry->kind != FontEntryWindows)
        return BadFontName;
    auto* record = static_cast<FontRecord*>(xallocZeroed(sizeof(FontRecord)));
    if (record == nullptr)
        return AllocError;
    FontExtra* extra = FontExtraOf(record, true);
    const LOGFONT logical = OpeningFont(lookup.entry, lookup);
    // Each step runs only if the one before it succeeded, so a context that is not null means that
    // the extra and the GDI font exist as well.
    HFONT windowsFont = extra != nullptr ? CreateFontIndirect(&logical) : nullptr;
    HDC context = windowsFont != nullptr ? CreateIC("DISPLAY", nullptr, nullptr, nullptr) : nullptr;
    if (context != nullptr) {
        WinFontFillInfo(record, windowsFont, context);
        if (!WinFontGlyphMetrics(record, windowsFont, context, StyleOf(lookup.entry)->trueType)) {
            DeleteDC(context);
            // Sends a failure to build the glyph records through the same cleanup as the earlier
            // failures.
            context = nullptr;
        }
    }
    if (context == nullptr) {
        if (windowsFont != nullptr)
            DeleteObject(windowsFont);
        ReleaseFontExtra(record);
        xfree(record);
        return AllocError;
    }
    // The metrics have all been read, so the context can go. The GDI font stays with the opened
    // font until it is closed.
    DeleteDC(context);
    extra->filePath = FontFilePathWindows;
    extra->windowsFont = windowsFont;
    record->element = element;
    *font = record;
    return Successful;
}

void WinFontCloseElementFont(FontPathElement*, FontRecord* font)
{
    // The GDI font is deleted while the extra that holds its handle still exists; ReleaseFontExtra
    // comes after.
    if (FontExtra* extra = FontExtraOf(font, false)) {
        if (extra->windowsFont != nullptr)
            DeleteObject(static_cast<HFONT>(extra->windowsFont));
        extra->windowsFont = nullptr;
    }
    ReleaseFontExtra(font);
    // The block of glyph records made by WinFontGlyphMetrics.
    xfree(font->rendererPrivate);
    xfree(font);
}

int WinFontListNames(ClientRecord*, FontPathElement* element, const char* pattern, int length, int maximum,
                     FontNameList* list)
{
    return WinFontListMatching(element, pattern, length, maximum, list, 0);
}

int WinFontStartNameList(ClientRecord*, FontPathElement* element, const char* pattern, int length, int maximum,
                         void** state)
{
    return StartListing(element, pattern, length, maximum, state, 1, false);
}

// BadFontName marks the end of the listing, not an error. The state is freed at that point and
// must not be passed in again.
int WinFontNextNameOrAlias(ClientRecord*, FontPathElement*, char** name, int* length, char** resolved,
                           int* resolvedLength, void* state)
{
    auto* listing = static_cast<WindowsListing*>(state);
    if (listing->next >= listing->names->count) {
        FreeListing(listing);
        return BadFontName;
    }
    return FontListNextName(listing->names, &listing->next, name, length, resolved, resolvedLength);
}

int WinFontStartInfoList(ClientRecord*, FontPathElement* element, const char* pattern, int length, int maximum,
                         void** state)
{
    return StartListing(element, pattern, length, maximum, state, 0, true);
}

// Gives the information for one listed name per call. Stored lengths can be negative, so their
// absolute value is used. The end is reported as in WinFontNextNameOrAlias, and the state is freed
// with it.
int WinFontNextInfo(ClientRecord*, FontPathElement* element, char** name, int* length, FontInfoRecord** info,
                    int* remaining, void* state)
{
    auto* listing = static_cast<WindowsListing*>(state);
    FontNameList* names = listing->names;
    if (listing->next >= names->count) {
        FreeListing(listing);
        return BadFontName;
    }
    *name = names->names[listing->next];
    *length = std::abs(names->lengths[listing->next]);
    int status = WinFontInfoForName(element, listing->context, name, length, info);
    // BadFontName would be taken for the end of the listing, so a single name that fails must
    // report something else.
    if (status == BadFontName)
        status = AllocError;  // passed over: the listing moves on
    if (status == FontNameAlias && *length >= 0 && *length <= MaxFontNameLength) {
        std::memcpy(listing->resolved, *name, static_cast<std::size_t>(*length));
        listing->resolved[*length] = '\0';
        *name = listing->resolved;
    }
    // Moves on after a failed name too; otherwise the next call would meet the same failure again.
    ++listing->next;
    *remaining = names->count - listing->next;
    return status;
}

// Writes a pointer for each character that has a record and leaves the others out, with no default
// in their place: three characters with one out of range give an outCount of 2. The caller's array
// needs room for count pointers.
int WinFontGetGlyphs(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                     unsigned long* outCount, GlyphRecord** glyphs)
{
    auto* records = static_cast<GlyphRecord*>(font->rendererPrivate);
    const int width = encoding == FontEncodingLinear16Bit || encoding == FontEncodingTwoD16Bit ? 2 : 1;
    unsigned long given = 0;
    if (records != nullptr && encoding <= FontEncodingTwoD16Bit) {
        for (unsigned long i = 0; i < count; ++i) {
            const long index = RecordIndex(font->info, characters + i * width, encoding);
            if (index >= 0 && index < 256)
                glyphs[given++] = &records[index];
        }
    }
    *outCount = given;
    return Successful;
}

// Uses the caller's array twice: WinFontGetGlyphs fills it with glyph pointers, and the loop then
// replaces each by a pointer to that glyph's metrics. Each slot is read before it is overwritten.
int WinFontGetMetrics(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                      unsigned long* outCount, CharMetrics** metrics)
{
    auto** glyphs = reinterpret_cast<GlyphRecord**>(metrics);
    const int status = WinFontGetGlyphs(font, count, characters, encoding, outCount, glyphs);
    for (unsigned long i = 0; i < *outCount; ++i)
        metrics[i] = &glyphs[i]->metrics;
    return status;
}
