/*
 * Accepts each font call without opening a font; a font path change can copy a preset text into
 * the report buffer.
 */
#include "windowing/standin_fonts.h"

#include <cstdio>

char missingAliasFilesText[MissingAliasFilesTextSize] = {};
const char* DefaultFontPathText = "";
const char* DefaultFontName = "fixed";
const char* CursorFontName = "cursor";
const char* standInMissingAliasFiles = nullptr;

void InitFontSystem()
{
}

void SetFontPathFromString(const char*)
{
    // Text beyond 1023 characters is cut, and the buffer stays terminated.
    if (standInMissingAliasFiles != nullptr)
        std::snprintf(missingAliasFilesText, sizeof missingAliasFilesText, "%s", standInMissingAliasFiles);
}

bool SetDefaultFont(const char*)
{
    return true;
}

void ResetGlyphCachingMode()
{
}

void ShutdownFontSystem()
{
}
