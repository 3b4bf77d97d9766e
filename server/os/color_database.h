#pragma once

// The colour database: colour names read once per process from a text file into a hash
// table, for the requests that name colours.

#include <cstdint>

struct ScreenRecord;

// The name follows the record, lower-cased and NUL-terminated.
struct ColorDatabaseEntry {
    ColorDatabaseEntry* next;
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
};

inline char* ColorEntryName(ColorDatabaseEntry* entry)
{
    return reinterpret_cast<char*>(entry + 1);
}

constexpr int ColorDatabaseBucketCount = 511;
extern ColorDatabaseEntry* colorDatabaseBuckets[ColorDatabaseBucketCount];
// Set once the file was read; the database is then kept for the life of the process.
extern bool colorDatabaseLoaded;

// The database path without its ".txt"; the configuration replaces it at every generation.
constexpr int RgbFilePathSize = 260;
extern char rgbFilePath[RgbFilePathSize];

// The OS layer's start of a generation: loads the database until one load has succeeded.
void InitOsLayer();
// The 16-bit components of a named colour; the screen is not used.
bool LookupNamedColor(ScreenRecord* screen, const char* name, std::uint32_t length, std::uint16_t* red,
                      std::uint16_t* green, std::uint16_t* blue);
ColorDatabaseEntry* FindColorEntry(const char* name, std::uint32_t length, bool create);

// One line of the file: red, green and blue in decimal, then the name, which is the rest of
// the line. Answers how many of the four fields it found, in order.
struct ColorDatabaseLine {
    std::int64_t red;
    std::int64_t green;
    std::int64_t blue;
    const char* name;
    std::uint32_t nameLength;
};
int ParseColorDatabaseLine(const char* line, ColorDatabaseLine* fields);
// Takes one line as the loader reads it (at most 511 characters), logging what is wrong with
// it under the file's path and the line's number.
void AddColorDatabaseLine(const char* line, const char* path, int lineNumber);
// Empties the database and forgets that it was loaded.
void ResetColorDatabase();
