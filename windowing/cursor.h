#pragma once

// Cursors: a shape (source and mask bitmaps with a size and hot spot) and two colours,
// realised by every screen. Glyph cursors that draw from one font share their shapes; cursors
// and shapes live by reference counts, and a shared shape keeps its font open.

#include <cstdint>

#include "server/drawable.h"

struct ClientRecord;
struct FontRecord;

// Source and mask: rows of ((width + 31) / 32) * 4 bytes, `height` rows, as the screen's
// GetImage returns a depth-1 drawable in XYPixmap format with plane mask 1.
struct CursorBitsRecord {
    std::uint8_t* source;
    std::uint8_t* mask;
    std::uint16_t width;
    std::uint16_t height;
    std::int16_t xhot;
    std::int16_t yhot;
    // -1: the shape belongs to exactly one cursor and lies in that cursor's block; otherwise
    // the number of cursors sharing it.
    std::int32_t referenceCount;
    void* devicePrivates[MaxScreens];
};

struct CursorRecord {
    CursorBitsRecord* bits;
    std::uint16_t foreRed;
    std::uint16_t foreGreen;
    std::uint16_t foreBlue;
    std::uint16_t backRed;
    std::uint16_t backGreen;
    std::uint16_t backBlue;
    // Its resource, every window that names it and the sprite showing it hold one each.
    std::int32_t referenceCount;
    void* devicePrivates[MaxScreens];  // the realised cursor of each screen
};

struct CursorMetrics {
    std::uint16_t width;
    std::uint16_t height;
    std::int16_t xhot;
    std::int16_t yhot;
};

// A shape drawn from one font for both source and mask; it holds one reference to the font.
struct SharedGlyphCursor {
    FontRecord* font;
    std::uint16_t sourceGlyph;
    std::uint16_t maskGlyph;
    CursorBitsRecord* bits;
    SharedGlyphCursor* next;
};
extern SharedGlyphCursor* SharedGlyphCursorList;

// Bytes of one bitmap of the cursor size: rows padded to 32 bits.
std::int64_t CursorBitmapBytes(int width, int height);
// A mask of the size with every bit set (xalloc'ed), for a cursor without a mask; null when
// memory runs out.
[[nodiscard]] std::uint8_t* NewFullCursorMask(int width, int height);

// Takes both bitmaps (xalloc'ed); when no cursor can be made they are freed. Null on failure,
// a screen that would not realise it included.
[[nodiscard]] CursorRecord* dixCreateCursor(std::uint8_t* sourceBits, std::uint8_t* maskBits,
                                            const CursorMetrics& metrics, std::uint16_t foreRed,
                                            std::uint16_t foreGreen, std::uint16_t foreBlue, std::uint16_t backRed,
                                            std::uint16_t backGreen, std::uint16_t backBlue);
// An X error code; the client gets the error value. The cursor holds one reference.
int dixCreateGlyphCursor(std::uint32_t sourceFontId, std::uint16_t sourceGlyph, std::uint32_t maskFontId,
                         std::uint16_t maskGlyph, std::uint16_t foreRed, std::uint16_t foreGreen,
                         std::uint16_t foreBlue, std::uint16_t backRed, std::uint16_t backGreen,
                         std::uint16_t backBlue, CursorRecord** cursor, ClientRecord* client);
// The box of the glyph with its origin: false for a glyph outside the font or missing in it.
bool GlyphCursorMetrics(FontRecord* font, std::uint16_t glyph, CursorMetrics* metrics);
// The glyph drawn on the first screen at the metrics' hot spot; Success or BadAlloc.
int RenderGlyphCursorBits(FontRecord* font, std::uint16_t glyph, const CursorMetrics& metrics, std::uint8_t** bits);

// The delete function of cursor resources; also drops a reference held elsewhere (windows,
// the sprite). Accepts null. Answers Success.
int dixFreeCursor(void* cursor, std::uint32_t id);
void AddCursorReference(CursorRecord* cursor);
// Registers dixFreeCursor as the delete function of cursor resources (each generation).
void InstallCursorResourceFunctions();
void ReleaseCursorBits(CursorBitsRecord* bits);

// The server's own cursor from the cursor font, black on white with the next glyph as mask,
// under a server id; null when the font or the cursor cannot be made.
[[nodiscard]] CursorRecord* MakeRootCursor(const char* fontName, int glyph);
