// Matching font names and patterns against the tables of a font directory.

#include <cstring>

#include "server/os/log.h"
#include "windowing/font_directory.h"
#include "windowing/font_list.h"
#include "windowing/fontlib/fontlib.h"

namespace {

constexpr int PrefetchDistance = 8;

int PrefixCompare(const char* prefix, std::size_t length, const char* name)
{
    return std::strncmp(prefix, name, length);
}

// Whether `length` pattern bytes match the name's bytes there, '?' matching any; compared
// from the end, where the names of one family differ most.
bool RunMatches(const char* run, const char* name, std::size_t length)
{
    for (std::size_t i = length; i > 0; --i)
        if (run[i - 1] != '?' && run[i - 1] != name[i - 1])
            return false;
    return true;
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

// '*' matches any run of bytes and '?' any one byte, as X11 defines them; in a name they are
// plain bytes, and a pattern's '*' is a wildcard even where the name holds one. The dash
// counts only prune: a name with fewer dashes than the pattern's literal ones cannot match.
// The runs before the first '*' and after the last are tied to the name's two ends and
// checked first; each run between stars takes its leftmost place, which leaves the most
// room to the runs after it. A pattern ending in '*' never reads the rest of the name, and
// the work stays within pattern length x name length steps.
int PatternMatch(const char* pattern, int patternDashes, const char* name, int nameDashes)
{
    if (nameDashes < patternDashes)
        return 0;
    std::size_t p = 0;
    for (; pattern[p] != '*'; ++p) {
        if (pattern[p] == '\0')
            return name[p] == '\0' ? 1 : 0;
        if (name[p] == '\0' || (pattern[p] != '?' && pattern[p] != name[p]))
            return 0;
    }
    const char* first = pattern + p;
    const char* last = std::strrchr(first, '*');
    const char* tail = last + 1;
    const std::size_t tailLength = std::strlen(tail);
    if (last == first && tailLength == 0)
        return 1;
    const char* from = name + p;
    const std::size_t left = std::strlen(from);
    if (left < tailLength || !RunMatches(tail, from + left - tailLength, tailLength))
        return 0;
    const char* end = from + left - tailLength;
    for (const char* run = first + 1; run < last;) {
        const char* stop = std::strchr(run, '*');
        const auto length = static_cast<std::size_t>(stop - run);
        for (; length > 0; ++from) {
            if (static_cast<std::size_t>(end - from) < length)
                return 0;
            if (RunMatches(run, from, length))
                break;
        }
        from += length;
        run = stop + 1;
    }
    return 1;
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
        // Each name text is a block of its own: asking for one a few entries ahead keeps a
        // long scan from waiting on memory at every name.
        if (i + PrefetchDistance < stop)
            __builtin_prefetch(table->entries[i + PrefetchDistance].name.name);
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
