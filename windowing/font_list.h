#pragma once

// Listing fonts: ListFonts and ListFontsWithInfo over a snapshot of the font path, resumable
// when an element answers Suspended.

#include "windowing/font.h"

// The one way the server's own code adds to a name list: a copy of `length` bytes with a zero
// byte after them; the room doubles (8 when it was 0). Successful, or AllocError with the list
// unchanged.
int AppendFontName(FontNameList* list, const char* name, int length);

// X error codes (Success when the listing ran or was put to sleep).
int ListFonts(ClientRecord* client, const char* pattern, int length, int maximum);
int StartListFontsWithInfo(ClientRecord* client, int length, const char* pattern, int maximum);
// The steps, also the work procedures of a sleeping client; `state` is the listing's.
bool ListFontsStep(ClientRecord* client, void* state);
bool ListFontsWithInfoStep(ClientRecord* client, void* state);

// The names a ListFonts reply keeps: of equal names the last copy, in collection order, and no
// name of 256 bytes or more. Fills `kept` (room for list->count indices); the kept count, or
// -1 when out of memory.
int KeptFontNames(const FontNameList* list, int* kept);
