#pragma once

// FIXME: stand-in for the font system, which is not written yet: no path element and no font
// is opened, and every step succeeds.

// Names of missing alias files that the last font path change met; empty when none.
constexpr int MissingAliasFilesTextSize = 1024;
extern char missingAliasFilesText[MissingAliasFilesTextSize];
extern const char* DefaultFontPathText;
extern const char* DefaultFontName;
extern const char* CursorFontName;

// What the next font path change reports as missing alias files (null: nothing), so that the
// generation cycle's report of them can be exercised before font directories exist.
extern const char* standInMissingAliasFiles;

void InitFontSystem();
void SetFontPathFromString(const char* text);
[[nodiscard]] bool SetDefaultFont(const char* name);
void ResetGlyphCachingMode();
void ShutdownFontSystem();
