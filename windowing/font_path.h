#pragma once

// The font path, its element types, and opening, closing and querying fonts.

#include <cstdint>

#include "windowing/font.h"

struct FontLibNameCache;

// One row of procedures of a font path element type (slots may be null).
struct FontPathTypeFunctions {
    int (*CheckName)(const char* name);
    int (*InitElement)(FontPathElement* element);
    int (*ResetElement)(FontPathElement* element);
    int (*FreeElement)(FontPathElement* element);
    int (*OpenElementFont)(ClientRecord* client, FontPathElement* element, int flags, const char* name, int length,
                           std::uint32_t format, std::uint32_t mask, std::uint32_t id, FontRecord** font,
                           char** aliasName, FontRecord* nonCachable);
    void (*CloseElementFont)(FontPathElement* element, FontRecord* font);
    int (*ListNames)(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                     FontNameList* list);
    int (*StartNameList)(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                         void** state);
    int (*NextNameOrAlias)(ClientRecord* client, FontPathElement* element, char** name, int* length, char** resolved,
                           int* resolvedLength, void* state);
    int (*StartInfoList)(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                         void** state);
    int (*NextInfo)(ClientRecord* client, FontPathElement* element, char** name, int* length, FontInfoRecord** info,
                    int* remaining, void* state);
    int (*Wakeup)(FontPathElement* element, unsigned long* readableMask);
    void (*ForgetClient)(ClientRecord* client, FontPathElement* element);
    int (*LoadGlyphs)(ClientRecord* client, FontRecord* font, int rangeFlag, unsigned count, int bytesPerCharacter,
                      unsigned char* characters);
    void (*BeforePathChange)();
};

// Element type indices as they are registered each generation.
constexpr int FontDirectoryType = 0;
constexpr int FontServerType = 1;
constexpr int WindowsFontsType = 2;

extern FontPathTypeFunctions* FontPathTypeTable;
extern int FontPathTypeCount;
extern FontPathElement** FontPathList;
extern int FontPathCount;
extern const char* DefaultFontPathText;
extern char MissingAliasFilesText[1024];
extern FontLibNameCache* FontNameCache;
extern FontRecord* DefaultFont;
extern const char* DefaultFontName;
// The configuration's AutoAliasing; 0 until the configuration sets it.
extern int AutoAliasing;
extern int GlyphCachingModeDefault;
extern int GlyphCachingMode;

constexpr std::uint32_t FontFormat = 0x203;
constexpr std::uint32_t FontFormatMask = 31;
constexpr int FontOpenServerFlags = 31;

// Font path.
void InitFontSystem();
void ShutdownFontSystem();
int RegisterFontPathType(
    int (*check)(const char*), int (*init)(FontPathElement*), int (*freeElement)(FontPathElement*),
    int (*reset)(FontPathElement*), decltype(FontPathTypeFunctions::OpenElementFont) open,
    void (*closeFont)(FontPathElement*, FontRecord*), decltype(FontPathTypeFunctions::ListNames) list,
    decltype(FontPathTypeFunctions::StartInfoList) startInfo, decltype(FontPathTypeFunctions::NextInfo) nextInfo,
    int (*wakeup)(FontPathElement*, unsigned long*), void (*forgetClient)(ClientRecord*, FontPathElement*),
    decltype(FontPathTypeFunctions::LoadGlyphs) loadGlyphs, decltype(FontPathTypeFunctions::StartNameList) startNames,
    decltype(FontPathTypeFunctions::NextNameOrAlias) nextName, void (*beforePathChange)());
int FontPathElementTypeOf(const char* name);
void HoldFontPathElement(FontPathElement* element);
void DropFontPathElement(FontPathElement* element);
FontPathElement* FindFontPathElement(FontPathElement** list, int count, const char* name, int length);
// What becomes of an entry whose element type cannot use it (a directory that is missing or
// not a font directory, a font server): a client's SetFontPath is refused at
// that entry, so that no client can empty the path for all the others; the configured path
// keeps the entries that can be used, and reports the directories missing their alias file.
enum class UnusableEntry { Refuses, IsLeftOut };
// `names` holds `count` counted names (a length byte, then the bytes). An X error code.
int BuildFontPathElements(int count, const std::uint8_t* names, int* badIndex,
                          UnusableEntry unusable = UnusableEntry::IsLeftOut);
void FreeFontPath(FontPathElement** list, int count, bool repair);
int dixSetFontPath(ClientRecord* client, int count, const std::uint8_t* names, int* badIndex);
int SetFontPathFromString(const char* text);
// The counted names of the font path; valid until the next call. Null when the path is empty.
const std::uint8_t* dixGetFontPath(int* count, int* totalLength);
void FontClientGone(ClientRecord* client);
void AddFontWakeupElement(FontPathElement* element);
void RemoveFontWakeupElement(FontPathElement* element);
void FontWakeupHandler(void* data, int waitResult, unsigned long* readableMask);
void* FontServerAuthGeneration(ClientRecord* client);
bool StoreFontServerFont(FontRecord* font, std::uint32_t id);
std::uint32_t NewServerFontId();
void ResetGlyphCachingMode();
bool ParseDeferGlyphs(const char* value);

// Opening, closing and querying.
struct OpenFontState {
    ClientRecord* client;
    std::int16_t current;
    std::int16_t count;
    FontPathElement** elements;
    int flags;
    bool slept;
    char* requestedName;  // a copy: the request's bytes are gone once the client sleeps
    int requestedLength;
    std::uint32_t fontId;
    char* name;
    int nameLength;
    FontRecord* nonCachable;
};
int OpenFont(ClientRecord* client, std::uint32_t id, int flags, int length, const char* name);
bool doOpenFont(ClientRecord* client, void* state);
bool SetDefaultFont(const char* name);
int dixCloseFont(void* font, std::uint32_t id);
int FontStatusToXError(int status);
// The minimum and maximum bounds a reply gives for a font's information: characters whose
// metrics are all zero do not exist and count in neither, and a font without any existing
// character answers zeros (the font's own record then holds the empty extremes).
void FontReplyBounds(const FontInfoRecord& info, CharMetrics* minimum, CharMetrics* maximum);
// Fills the body of a QueryFont reply after its 8-byte header: the fixed part, then the
// properties, then up to `count` character infos. `reply` needs room for all of it.
void dixQueryFont(FontRecord* font, std::uint8_t* reply, int count);
int GetFontGlyphs(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                  unsigned long* outCount, GlyphRecord** glyphs);
int LoadFontGlyphs(ClientRecord* client, FontRecord* font, int count, int bytesPerCharacter,
                   unsigned char* characters);
void MeasureGlyphs(FontRecord* font, CharMetrics** glyphs, unsigned long count, TextExtents* extents);
bool dixQueryTextExtents(FontRecord* font, unsigned long count, unsigned char* characters, TextExtents* extents);
