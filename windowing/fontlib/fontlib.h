#pragma once

// The server's view of the font library. Only the files of this folder include the library's
// own headers (they define macros such as None, Bool and Success); everything else calls it
// through these functions and the records of windowing/font.h.

#include <cstdint>

#include "windowing/font.h"

// Initialises the library once per process (a second initialisation would register every
// renderer again). False when the library refused.
bool FontLibInitialise();

// Checks the renderer records the library hands out against the layout the server reads:
// false, traced, when they differ. Initialises the library first.
bool FontLibCheckRenderers();

// The library's renderer whose suffix is exactly `suffix` (the library itself ignores case),
// or null.
const FontRenderer* FontLibRendererForSuffix(const char* suffix);

// XLFD parsing: mode 0 parses only, FontLibReplaceZero writes the sizes as 0 into the name,
// FontLibReplaceValues writes the given values. The name buffer needs room for the longest
// rewritten name (MaxFontNameLength + 1 bytes).
constexpr int FontLibParseOnly = 0;
constexpr int FontLibReplaceZero = 2;
constexpr int FontLibReplaceValues = 3;
bool FontLibParseXLFD(char* name, FontScalableValues* values, int mode);

// The character ranges a name carries, or null; free with FontLibFreeRanges.
FontCharRange* FontLibParseRanges(char* name, std::int32_t* count);
void FontLibFreeRanges(FontCharRange* ranges);
// A copy of `count` ranges the library's code may free later; null when out of memory.
FontCharRange* FontLibCopyRanges(const FontCharRange* ranges, std::int32_t count);

// The library's rounding of XLFD numbers.
double FontLibRoundXLFD(double value);

// Buffered input of the library over an open descriptor, optionally through its LZW decoder.
// The stream owns the descriptor; null (descriptor closed) when it cannot be made.
struct FontLibStream;
FontLibStream* FontLibOpenStream(int descriptor, bool compressed);
FontLibStream* FontLibCreateStream(int descriptor);
int FontLibReadStream(FontLibStream* stream, char* buffer, int count);
// The bytes written, or -1. The library's close of a write stream answers failure even when
// everything was written, so a writer judges by these answers and by this close's.
int FontLibWriteStream(FontLibStream* stream, const char* buffer, int count);
// False when a stream that writes could not put in its file every byte it accepted: the last
// bytes wait in its buffer until the close.
bool FontLibCloseStream(FontLibStream* stream);

// The library's list of directories its bitmap scaler walks.
bool FontLibAddBitmapSource(FontPathElement* element);
void FontLibRemoveBitmapSource(FontPathElement* element);
void FontLibClearBitmapSources();

// The library's name pattern cache.
struct FontLibNameCache;
FontLibNameCache* FontLibMakeNameCache();
void FontLibFreeNameCache(FontLibNameCache* cache);
void FontLibEmptyNameCache(FontLibNameCache* cache);
void FontLibCacheName(FontLibNameCache* cache, const char* name, int length, FontRecord* font);
FontRecord* FontLibFindCachedName(FontLibNameCache* cache, const char* name, int length);
void FontLibRemoveCachedFont(FontLibNameCache* cache, FontRecord* font);

// The library's font name lists.
FontNameList* FontLibMakeNameList(unsigned room);
void FontLibFreeNameList(FontNameList* list);
// Successful or AllocError.
int FontLibAppendName(FontNameList* list, const char* name, int length);
