#pragma once

// Font directories: the renderer list, "fonts.dir" and "fonts.ali", the sorted tables and
// name matching, scalable values and scaled instances, and the directory element type.

#include <cstdint>

#include "windowing/font.h"

struct FontAliasInput;

// Renderers, by file suffix: the library's records, matched with case.
extern FontRenderer** FontRendererList;
extern int FontRendererCount;
// The index the directory element type was registered under.
extern int FontFileType;
// The configuration's EnableFontScale; 1 until the configuration sets it.
extern int EnableFontScale;
// Largest "fonts.dir" or "fonts.ali" read.
constexpr long MaxFontDirectoryFileSize = 64L * 1024 * 1024;

int FontFileDashCount(const char* name, int count);
bool FontFileAddRenderer(const FontRenderer* renderer);
FontRenderer* FontFileRendererForName(const char* fileName);
// The renderers, then the directory element type. False when a library renderer does not fit:
// every directory is refused then.
bool FontFileRegisterPathType();
// True once the library's renderers passed the layout check.
bool FontRenderersUsable();

bool FontFileTableSetUp(FontTable* table, int count);
FontDirectory* FontFileNewDirectory(const char* name, int count);
FontEntry* FontFileTableAppend(FontTable* table, const FontEntry* entry);
int FontFileEntryOrder(const FontEntry* a, const FontEntry* b);
void FontFileSortEntries(FontTable* table);
void FontFileSortDirectory(FontDirectory* directory);
void FontFileRelinkScaledBitmaps(FontDirectory* directory);
void FontFileDisposeEntry(FontEntry* entry);
void FontFileDisposeTable(FontTable* table);
void FontFileDisposeDirectory(FontDirectory* directory);
int FontFileLoadDirectory(const char* name, FontDirectory** directory);
bool FontFileRegisterFile(FontDirectory* directory, char* fontName, const char* fileName);
int FontFileLoadAliasFile(const char* name, int nameIsFile, FontDirectory** directory);
bool FontFileAddAlias(FontDirectory* directory, char* alias, const char* fontName);
bool FontFileAliasFileNames(FontDirectory* directory);
// The readers over file contents in memory (the file readers' second half, for fuzzing).
int FontFileReadDirectoryText(const char* name, const char* text, std::size_t size, FontDirectory** directory);
int FontFileReadAliasText(FontAliasInput* input, FontDirectory* directory);

// Name matching.
int FontFileWildcardRange(FontTable* table, FontNameRef* pattern, int* start, int* stop, int* patternDashes);
int PatternMatch(const char* pattern, int patternDashes, const char* name, int nameDashes);
FontEntry* FontFileLookupScalableName(FontTable* table, FontNameRef* pattern, FontScalableValues* values);
FontEntry* FontFileLookupName(FontTable* table, FontNameRef* pattern);
bool FontFileNameMatches(const char* name, int length, FontNameRef* pattern);
int FontFileFindNamesInScalableDir(FontTable* table, FontNameRef* pattern, int maximum, FontNameList* list,
                                   FontScalableValues* values, int aliasFlags, int* remaining);

// Scalable values and scaled instances.
FontResolution* ScreenFontResolutions(int* count);
// The resolutions for a screen of that size in pixels and millimetres.
FontResolution FontResolutionsFor(int widthPixels, int widthMillimetres, int heightPixels, int heightMillimetres);
bool FontFileCompleteScalable(FontScalableValues* values, const FontScalableValues* defaults);
// False only when the request's sizes could not be carried; `outName` is the name to open or
// list (the resolved name, or a buffer valid until the next call).
bool FontFileCarryScaleToAlias(const char* alias, int aliasLength, const char* resolved, const char** outName,
                               FontScalableValues* values);
void FontFileAddScaledNames(FontNameList* list, FontNameList* scaled, FontNameRef* pattern, char* zeroText,
                            FontScalableValues* values, FontCharRange* ranges, int rangeCount, int* maximum);
bool FontFileScalableMatch(const FontScalableValues* instance, const FontScalableValues* request);
FontScaledInstance* FontFileFindScaled(FontEntry* entry, const FontScalableValues* values);
bool FontFileRememberScaled(FontEntry* entry, const FontScalableValues* values, FontRecord* font,
                            const char* bitmapName);
void FontFileForgetScaled(FontEntry* entry, FontRecord* font);
extern FontPathElement** BitmapSourceList;
extern int BitmapSourceCount;
bool FontFileAddBitmapSource(FontPathElement* element);
void FontFileRemoveBitmapSource(FontPathElement* element);
void FontFileClearBitmapSources();
int FontFileMatchBitmapSource(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry,
                              FontNameRef* zeroName, FontScalableValues* values, std::uint32_t format,
                              std::uint32_t mask);

// The directory element type.
int FontFileAcceptsPath(const char* name);
int FontFileInitElement(FontPathElement* element);
int FontFileResetElement(FontPathElement* element);
int FontFileFreeElement(FontPathElement* element);
bool FontFileDirectoryStale(FontDirectory* directory);
int FontFileOpenFont(ClientRecord* client, FontPathElement* element, int flags, const char* name, int length,
                     std::uint32_t format, std::uint32_t mask, std::uint32_t id, FontRecord** font, char** aliasName,
                     FontRecord* nonCachable);
void FontFileReleaseFont(FontPathElement* element, FontRecord* font);
int FontFileOpenBitmapEntry(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry,
                            std::uint32_t format, std::uint32_t mask, FontRecord* nonCachable);
int FontFileOpenBitmapNCF(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry,
                          std::uint32_t format, std::uint32_t mask);
int FontFileCollectNames(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                         FontNameList* list, int markAliases);
int FontFileListNames(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                      FontNameList* list);
int FontFileStartNameList(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                          void** state);
// The next name of a listing from `*next` on (an alias with its resolved name: FontNameAlias);
// the caller checks that one is left.
int FontListNextName(FontNameList* names, int* next, char** name, int* length, char** resolved, int* resolvedLength);
int FontFileNextName(ClientRecord* client, FontPathElement* element, char** name, int* length, char** resolved,
                     int* resolvedLength, void* state);
int FontFileStartInfoList(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                          void** state);
int FontFileNextInfo(ClientRecord* client, FontPathElement* element, char** name, int* length, FontInfoRecord** info,
                     int* remaining, void* state);
// `name` and `length` become the alias's resolved name when the name is an alias; `info`
// then receives the requested name text in place of information.
int FontFileInfoForName(ClientRecord* client, FontPathElement* element, char** name, int* length,
                        FontInfoRecord** info);
int FontFileBitmapInfo(FontPathElement* element, FontInfoRecord* info, FontEntry* entry);
struct FontLibStream;
FontLibStream* FontFileOpenStream(const char* path);
// False when a stream that writes could not put every byte it accepted in its file.
bool FontFileCloseStream(FontLibStream* stream);
FontLibStream* FontFileCreateStream(const char* path);
