// Matching font names and patterns against the tables of a font directory.

#include <cstring>

#include "server/os/log.h"
#include "windowing/font_directory.h"
#include "windowing/font_list.h"
#include "windowing/fontlib/fontlib.h"

namespace {

int PrefixCompare(const char* prefix, std::size_t length, const char* name)
{
    return std::strncmp(prefix, name, length);
}

bool EntryServes(const FontEntry& entry, const FontScalableValues* values)
{
    if (values == nullptr)
        return true;
    std::int32_t capabilities = 0;
    if (entry.kind == FontEntryScalable)
        capabilities = entry.u.scalable.renderer->capabilities;
    else if (entry.kind == FontEntryAlias)
        capabilities = ~0;
    const bool matrix = (values->valuesSupplied & PixelSizeMask) == PixelSizeArray ||
                        (values->valuesSupplied & PointSizeMask) == PointSizeArray;
    if (matrix && !(capabilities & CapabilityMatrix))
        return false;
    if ((values->valuesSupplied & CharSubsetSpecified) && !(capabilities & CapabilityCharSubset))
        return false;
    return true;
}

}  // namespace

int FontFileWildcardRange(FontTable* table, FontNameRef* pattern, int* start, int* stop, int* patternDashes)
{
    char* name = pattern->name;
    name[pattern->length] = '\0';
    const char* wildcard = std::strpbrk(name, "*?");
    *patternDashes = wildcard ? pattern->dashCount : -1;
    if (!table->sorted) {
        *start = 0;
        *stop = table->used;
        return -1;
    }
    int left = 0;
    int right = table->used;
    if (wildcard != nullptr) {
        const auto prefix = static_cast<std::size_t>(wildcard - name);
        while (left < right) {
            const int middle = left + (right - left) / 2;
            const int order = PrefixCompare(name, prefix, table->entries[middle].name.name);
            if (order == 0)
                break;
            if (order < 0)
                right = middle;
            else
                left = middle + 1;
        }
        *start = left;
        *stop = right;
        return -1;
    }
    while (left < right) {
        const int middle = left + (right - left) / 2;
        const int order = std::strcmp(name, table->entries[middle].name.name);
        if (order == 0)
            return middle;
        if (order < 0)
            right = middle;
        else
            left = middle + 1;
    }
    *start = 1;
    *stop = 0;
    return -1;
}

// '*' matches any run of bytes and '?' any one byte, as X11 defines them. The dash counts only
// prune: a name with fewer dashes than the pattern's literal ones cannot match. Backtracking to
// the last '*' alone keeps the work within pattern length × name length steps.
int PatternMatch(const char* pattern, int patternDashes, const char* name, int nameDashes)
{
    if (nameDashes < patternDashes)
        return 0;
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = static_cast<std::size_t>(-1);
    std::size_t resume = 0;
    while (name[n] != '\0') {
        if (pattern[p] != '\0' && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != static_cast<std::size_t>(-1)) {
            p = star + 1;
            n = ++resume;
        } else {
            return 0;
        }
    }
    while (pattern[p] == '*')
        ++p;
    return pattern[p] == '\0' ? 1 : 0;
}

FontEntry* FontFileLookupScalableName(FontTable* table, FontNameRef* pattern, FontScalableValues* values)
{
    int start = 0;
    int stop = 0;
    int dashes = 0;
    const int index = FontFileWildcardRange(table, pattern, &start, &stop, &dashes);
    if (index >= 0)
        return &table->entries[index];
    for (int i = start; i < stop; ++i) {
        FontEntry& entry = table->entries[i];
        if (PatternMatch(pattern->name, dashes, entry.name.name, entry.name.dashCount) && EntryServes(entry, values))
            return &entry;
    }
    return nullptr;
}

FontEntry* FontFileLookupName(FontTable* table, FontNameRef* pattern)
{
    return FontFileLookupScalableName(table, pattern, nullptr);
}

bool FontFileNameMatches(const char* name, int length, FontNameRef* pattern)
{
    FontEntry entry{};
    entry.name.name = const_cast<char*>(name);
    entry.name.length = static_cast<std::int16_t>(length);
    entry.name.dashCount = static_cast<std::int16_t>(FontFileDashCount(name, length));
    FontTable table{1, 1, &entry, 1};
    return FontFileLookupName(&table, pattern) != nullptr;
}

int FontFileFindNamesInScalableDir(FontTable* table, FontNameRef* pattern, int maximum, FontNameList* list,
                                   FontScalableValues* values, int aliasFlags, int* remaining)
{
    if (maximum <= 0)
        return Successful;
    int start = 0;
    int stop = 0;
    int dashes = 0;
    const int index = FontFileWildcardRange(table, pattern, &start, &stop, &dashes);
    if (index >= 0) {
        FontEntry& entry = table->entries[index];
        if (aliasFlags == 0 || entry.kind != FontEntryAlias) {
            TraceLogF(TraceFonts, "FontFileFindNamesInScalableDir: wildcard match succeed, add <%.*s>\n",
                      entry.name.length, entry.name.name);
            if (remaining != nullptr)
                *remaining = maximum - 1;
            return AppendFontName(list, entry.name.name, entry.name.length);
        }
        start = index;
        stop = index + 1;
    }
    int status = Successful;
    for (int i = start; i < stop && maximum > 0; ++i) {
        FontEntry& entry = table->entries[i];
        if (!PatternMatch(pattern->name, dashes, entry.name.name, entry.name.dashCount))
            continue;
        TraceLogF(TraceFonts, "FontFileFindNamesInScalableDir: PatternMatch %s returns %d\n", pattern->name, 1);
        if (!EntryServes(entry, values))
            continue;
        if ((aliasFlags & 2) && entry.kind == FontEntryAlias) {
            char copy[MaxFontNameLength + 1];
            FontScalableValues parsed{};
            std::memcpy(copy, entry.name.name, static_cast<std::size_t>(entry.name.length) + 1);
            if (FontLibParseXLFD(copy, &parsed, FontLibParseOnly) && (parsed.valuesSupplied & SizeSpecifyMask) == 0)
                continue;
        }
        TraceLogF(TraceFonts, "FontFileFindNamesInScalableDir: ignore scalable found alias, add <%.*s>\n",
                  entry.name.length, entry.name.name);
        status = AppendFontName(list, entry.name.name, entry.name.length);
        if (status != Successful)
            break;
        if ((aliasFlags & 1) && entry.kind == FontEntryAlias) {
            TraceLogF(TraceFonts, "FontFileFindNamesInScalableDir: list alias found alias, add resolved name <%s>\n",
                      entry.u.alias.resolved);
            list->lengths[list->count - 1] = -list->lengths[list->count - 1];
            status =
                AppendFontName(list, entry.u.alias.resolved, static_cast<int>(std::strlen(entry.u.alias.resolved)));
            if (status != Successful)
                break;
            TraceLogF(TraceFonts, "FontFileFindNamesInScalableDir: list alias found alias, add <%.*s>\n",
                      entry.name.length, entry.name.name);
            status = AppendFontName(list, entry.name.name, entry.name.length);
            if (status != Successful)
                break;
        }
        --maximum;
    }
    if (remaining != nullptr)
        *remaining = maximum;
    return status;
}
