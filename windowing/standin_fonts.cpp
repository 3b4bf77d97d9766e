#include "windowing/standin_fonts.h"

char missingAliasFilesText[MissingAliasFilesTextSize] = {};
const char* DefaultFontPathText = "";
const char* DefaultFontName = "fixed";
const char* CursorFontName = "cursor";

void InitFontSystem()
{
}

void SetFontPathFromString(const char*)
{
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
