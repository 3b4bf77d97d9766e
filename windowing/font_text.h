#pragma once

// The core of the text requests: glyphs are loaded before each string is drawn, and when an
// element type has to fetch them first (it answers Suspended) the client sleeps and the
// request is finished later from a saved copy of its remaining bytes, drawn with a scratch
// copy of the GC.

#include <cstdint>

#include "server/protocol/requests.h"

struct ClientRecord;
struct DrawableHeader;
struct FontRecord;
struct GCRecord;

// The font shift byte of PolyText items; the font id follows, most significant byte first.
constexpr std::uint8_t TextFontShift = 255;

// The GC values a scratch copy takes over from the client's GC while the client sleeps.
constexpr std::uint32_t TextScratchCopyMask = 0xEFD0F;

struct PolyTextState {
    ClientRecord* client;
    DrawableHeader* drawable;  // null once it went away or the client left
    GCRecord* gc;  // the client's, or the scratch copy after a suspension
    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint8_t* ownedItems;  // the copy of the remaining items after a suspension
    int x;
    int y;
    int requestType;
    int bytesPerCharacter;
    std::uint32_t drawableId;
    int storedError;
    std::uint32_t storedBadValue;
    bool slept;
    GCRecord* clientGC;  // while the scratch copy is in use, until the walk ahead ends
    // The fonts the walk ahead took a reference on, in the order of their shifts, and how
    // many of them the resumed walk has let go of.
    FontRecord** heldFonts;
    int heldCount;
    int heldReleased;
};

struct ImageTextState {
    ClientRecord* client;
    DrawableHeader* drawable;
    GCRecord* gc;
    int count;
    const std::uint8_t* characters;
    std::uint8_t* ownedCharacters;
    int x;
    int y;
    int requestType;
    int bytesPerCharacter;
    std::uint32_t drawableId;
    bool slept;
};

// Both report their errors themselves and answer Success.
int dixPolyText(ClientRecord* client, DrawableHeader* drawable, GCRecord* gc, const std::uint8_t* items,
                const std::uint8_t* end, int x, int y, int requestType, std::uint32_t drawableId);
int dixImageText(ClientRecord* client, DrawableHeader* drawable, GCRecord* gc, int count,
                 const std::uint8_t* characters, int x, int y, int requestType, std::uint32_t drawableId);

// One turn of the walk; also the work procedure of the sleeping client. Always true.
bool PolyTextStep(ClientRecord* client, void* state);
bool ImageTextStep(ClientRecord* client, void* state);
