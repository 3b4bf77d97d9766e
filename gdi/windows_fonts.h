#pragma once

// The installed Windows fonts as a font path element named "windows": a sorted table of XLFD
// names made from the enumerated styles (and "msfont.ali"), fonts opened as GDI fonts whose
// text the device layer draws with GDI.

#include "windowing/font.h"

// Faces whose names begin so are the server's own exported bitmap fonts; the element never
// offers them.
inline constexpr char ExportedFontFacePrefix[] = "XsrvFont";

// The index the element type was registered under.
extern int WindowsFontTypeIndex;

// Registers the element type (after the directory and font-server types: index 2).
int RegisterWindowsFontPathType();
// Non-zero exactly for "windows", compared without regard to case.
int WinFontCheckName(const char* name);

// The element type's procedures.
int WinFontInitElement(FontPathElement* element);
int WinFontFreeElement(FontPathElement* element);
int WinFontResetElement(FontPathElement* element);
int WinFontOpenElementFont(ClientRecord* client, FontPathElement* element, int flags, const char* name, int length,
                           std::uint32_t format, std::uint32_t mask, std::uint32_t id, FontRecord** font,
                           char** aliasName, FontRecord* nonCachable);
void WinFontCloseElementFont(FontPathElement* element, FontRecord* font);
int WinFontListNames(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                     FontNameList* list);
int WinFontStartNameList(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                         void** state);
int WinFontNextNameOrAlias(ClientRecord* client, FontPathElement* element, char** name, int* length, char** resolved,
                           int* resolvedLength, void* state);
int WinFontStartInfoList(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                         void** state);
int WinFontNextInfo(ClientRecord* client, FontPathElement* element, char** name, int* length, FontInfoRecord** info,
                    int* remaining, void* state);
int WinFontGetGlyphs(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                     unsigned long* outCount, GlyphRecord** glyphs);
int WinFontGetMetrics(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                      unsigned long* outCount, CharMetrics** metrics);

// Reads an alias file into the table: the directory's "msfont.ali" (joined with the
// directory's own separator), or the file itself when `nameIsFile` is set.
int WinFontReadAliases(const char* directory, int nameIsFile, FontTable* table);
