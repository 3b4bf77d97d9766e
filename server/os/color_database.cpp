/*
 * Loads colour names with their red, green and blue values from a text file into a chained hash
 * table and answers lookups from it. InitOsLayer passes the file line by line to
 * AddColorDatabaseLine, which parses, checks the range and stores scaled values in the entry that
 * FindColorEntry finds or makes. LookupNamedColor runs the same search without making entries, so
 * stored and requested names are lower-cased alike and reach the same bucket. ResetColorDatabase
 * frees the entries and lets the next InitOsLayer load again.
 */
#include "server/os/color_database.h"

#include <cstdio>
#include <cstring>

#include "server/os/latin1.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "win32/kernel32/paths.h"

ColorDatabaseEntry* colorDatabaseBuckets[ColorDatabaseBucketCount] = {};
bool colorDatabaseLoaded = false;
char rgbFilePath[RgbFilePathSize] = "/x11r6/lib/X11/rgb";

namespace {

constexpr int LineBufferSize = 512;  // 511 characters and the terminator
constexpr std::int64_t NumberLimit = 0x7FFFFFFF;

// Spelled out so that neither the locale nor a negative char from a byte above 127 can change the
// answer.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal number as the "%d" conversion reads it: blanks, an optional sign, at least one
// digit. Large numbers are held at a bound instead of overflowing; they are out of range
// either way.
bool ParseNumber(const char*& p, std::int64_t& value)
{
    while (IsBlank(*p))
        ++p;
    // Sign and digits are scanned on a copy, so a failure leaves p just past the blanks and value
    // untouched.
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (*q < '0' || *q > '9')
        return false;
    std::int64_t number = 0;
    // Adding stops once the number passes 2147483647, so it peaks at 21474836479, which fits 64
    // bits; the remaining digits are still consumed.
    for (; *q >= '0' && *q <= '9'; ++q)
        if (number <= NumberLimit)
            number = number * 10 + (*q - '0');
    value = negative ? -number : number;
    p = q;
    return true;
}

// The name must be lower-cased already. For "red" the hash runs 0x72, 0x785, 0x78B4, which is
// 30900, and 30900 modulo 511 selects bucket 240.
std::uint32_t NameHash(const char* lowered)
{
    std::uint32_t h = 0;
    for (const char* c = lowered; *c != '\0'; ++c) {
        h = (h << 4) + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
        if (h & 0xF0000000)
            h = h & (h ^ (h >> 24));
    }
    return h % ColorDatabaseBucketCount;
}

// 65535 / 255 is exactly 257, so 128 becomes 32896 and 255 becomes 65535. The component must have
// passed the 0 to 255 check, or the cast would cut it.
std::uint16_t Scaled(std::int64_t component)
{
    return static_cast<std::uint16_t>(component * 65535 / 255);
}

}  // namespace

// "255 250 250 snow" gives 4, "255 250" gives 2 and a line starting with "!" gives 0. The name
// points into the line and is not terminated there, so it is valid only while the line buffer is.
int ParseColorDatabaseLine(const char* line, ColorDatabaseLine* fields)
{
    const char* p = line;
    if (!ParseNumber(p, fields->red))
        return 0;
    if (!ParseNumber(p, fields->green))
        return 1;
    if (!ParseNumber(p, fields->blue))
        return 2;
    while (IsBlank(*p))
        ++p;
    // The name is the rest of the line, spaces included; the line buffer bounds it.
    const char* end = p;
    while (*end != '\0' && *end != '\n')
        ++end;
    // A line ended by CR LF reads as ended by LF, as a text-mode read gives it.
    if (*end == '\n' && end > p && end[-1] == '\r')
        --end;
    if (end == p)
        return 3;
    fields->name = p;
    fields->nameLength = static_cast<std::uint32_t>(end - p);
    return 4;
}

ColorDatabaseEntry* FindColorEntry(const char* name, std::uint32_t length, bool create)
{
    // A name holding a zero byte can equal no entry, since entries are terminated text.
    if (std::memchr(name, '\0', length) != nullptr)
        return nullptr;
    char local[LineBufferSize];
    // Names of up to 511 bytes use the stack; a longer one needs a heap block with room for the
    // terminator.
    char* lowered = length < sizeof local ? local : static_cast<char*>(xalloc(std::int64_t{length} + 1));
    if (lowered == nullptr)
        return nullptr;
    CopyLatin1Lowered(lowered, name, length);

    ColorDatabaseEntry** link = &colorDatabaseBuckets[NameHash(lowered)];
    ColorDatabaseEntry* found = nullptr;
    // After a miss, link is the null pointer at the chain's end, so a new entry is hung there
    // without a second walk.
    for (; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp(ColorEntryName(*link), lowered) == 0) {
            found = *link;
            break;
        }
    }
    if (found == nullptr && create) {
        found = static_cast<ColorDatabaseEntry*>(xalloc(std::int64_t{sizeof(ColorDatabaseEntry)} + length + 1));
        if (found != nullptr) {
            *found = ColorDatabaseEntry{nullptr, 0, 0, 0};
            std::memcpy(ColorEntryName(found), lowered, std::size_t{length} + 1);
            *link = found;
        }
    }
    if (lowered != local)
        xfree(lowered);
    return found;
}

bool LookupNamedColor(ScreenRecord*, const char* name, std::uint32_t length, std::uint16_t* red, std::uint16_t* green,
                      std::uint16_t* blue)
{
    ColorDatabaseEntry* entry = FindColorEntry(name, length, false);
    if (entry == nullptr)
        return false;
    *red = entry->red;
    *green = entry->green;
    *blue = entry->blue;
    return true;
}

void AddColorDatabaseLine(const char* line, const char* path, int lineNumber)
{
    ColorDatabaseLine fields{};
    if (ParseColorDatabaseLine(line, &fields) == 4) {
        const auto outOfRange = [](std::int64_t component) { return component < 0 || component > 255; };
        if (outOfRange(fields.red) || outOfRange(fields.green) || outOfRange(fields.blue)) {
            TraceLogF(TraceErrors, "Value for \"%.*s\" out of range: %s:%d\n", static_cast<int>(fields.nameLength),
                      fields.name, path, lineNumber);
            return;
        }
        // A name listed twice gets its existing entry back, so the later line's values win.
        ColorDatabaseEntry* entry = FindColorEntry(fields.name, fields.nameLength, true);
        if (entry == nullptr)
            return;  // out of memory: the line is skipped
        entry->red = Scaled(fields.red);
        entry->green = Scaled(fields.green);
        entry->blue = Scaled(fields.blue);
        return;
    }
    // Reached only when parsing fell short of four fields. Empty lines and comments pass silently,
    // while a line of spaces alone is logged.
    const bool empty = line[0] == '\0' || line[0] == '\n' || (line[0] == '\r' && line[1] == '\n');
    if (empty || line[0] == '#' || line[0] == '!')
        return;
    TraceLogF(TraceErrors, "Syntax Error: %s:%d\n", path, lineNumber);
}

void InitOsLayer()
{
    if (colorDatabaseLoaded)
        return;
    // 259 path characters, ".txt" and the terminator take 264 bytes, within the 268 here.
    char path[RgbFilePathSize + 8];
    const int pathLength = std::snprintf(path, sizeof path, "%s.txt", rgbFilePath);
    // The path keeps its Windows form; the platform maps it as it opens the file.
    std::FILE* file = pathLength > 0 && pathLength < static_cast<int>(sizeof path) ? win32::fopen(path, "r") : nullptr;
    // The loaded flag stays false on this path, so the next call tries again.
    if (file == nullptr) {
        TraceLogF(TraceErrors, "Couldn't open RGB_DB <%s>\n", rgbFilePath);
        return;
    }
    char line[LineBufferSize];
    int lineNumber = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        AddColorDatabaseLine(line, path, ++lineNumber);
    std::fclose(file);
    colorDatabaseLoaded = true;
}

void ResetColorDatabase()
{
    for (ColorDatabaseEntry*& head : colorDatabaseBuckets) {
        while (head != nullptr) {
            // The link is read before its entry is freed.
            ColorDatabaseEntry* next = head->next;
            xfree(head);
            head = next;
        }
    }
    colorDatabaseLoaded = false;
}
