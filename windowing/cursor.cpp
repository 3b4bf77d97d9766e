/*
 * Makes, shares and frees cursors. Bitmaps supplied by a caller, or drawn here from font glyphs,
 * become a shape; a cursor record adds colours to it and is offered to the screens before it is
 * handed out. Glyph cursors with source and mask from the same font look in SharedGlyphCursorList
 * first, so equal glyph pairs reuse one shape, while other cursors carry their own. Two counts run
 * side by side: dixFreeCursor drops the cursor's, and its last drop releases the screens' side and
 * then, through ReleaseCursorBits, the cursor's hold on the shape.
 */
#include "windowing/cursor.h"

#include <algorithm>
#include <cstring>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"

// Newest entry first. An entry holds a reference to its font but none to the shape, so it lasts
// just as long as the last cursor using the shape; ReleaseCursorBits removes it then.
SharedGlyphCursor* SharedGlyphCursorList = nullptr;

namespace {

// A cursor with a shape of its own: both records in one block, freed together.
struct CursorBlock {
    // First member, so the cursor's address is also the block's address and DiscardCursor can pass
    // it to xfree.
    CursorRecord cursor;
    CursorBitsRecord bits;
};

// ReleaseCursorBits decrements before it looks: -1 becomes -2, still negative, which tells it to
// leave the record to the cursor's block.
constexpr std::int32_t OwnShape = -1;

void SetColors(CursorRecord* cursor, std::uint16_t foreRed, std::uint16_t foreGreen, std::uint16_t foreBlue,
               std::uint16_t backRed, std::uint16_t backGreen, std::uint16_t backBlue)
{
    cursor->foreRed = foreRed;
    cursor->foreGreen = foreGreen;
    cursor->foreBlue = foreBlue;
    cursor->backRed = backRed;
    cursor->backGreen = backGreen;
    cursor->backBlue = backBlue;
}

// Clears the whole record first, device privates included, since a shared shape arrives in memory
// from xalloc that has not been zeroed.
void FillShape(CursorBitsRecord* bits, std::uint8_t* source, std::uint8_t* mask, const CursorMetrics& metrics,
               std::int32_t referenceCount)
{
    *bits = CursorBitsRecord{};
    bits->source = source;
    bits->mask = mask;
    bits->width = metrics.width;
    bits->height = metrics.height;
    bits->xhot = metrics.xhot;
    bits->yhot = metrics.yhot;
    bits->referenceCount = referenceCount;
}

// A cursor block whose shape is the block's own, or null (the bitmaps stay the caller's).
CursorRecord* NewCursorWithShape(std::uint8_t* source, std::uint8_t* mask, const CursorMetrics& metrics)
{
    auto* block = static_cast<CursorBlock*>(xallocZeroed(sizeof(CursorBlock)));
    if (block == nullptr)
        return nullptr;
    FillShape(&block->bits, source, mask, metrics, OwnShape);
    block->cursor.bits = &block->bits;
    return &block->cursor;
}

// Every screen in order realises the cursor; on the first refusal the screens already done
// free it again, last first.
bool RealiseOnEveryScreen(CursorRecord* cursor)
{
    // A screen without a CursorCreated hook counts as accepting. The undo loop starts at i - 1, so
    // the refusing screen itself gets no CursorFreed call: if screen 2 refuses, screens 1 and 0
    // are undone.
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen == nullptr || screen->CursorCreated == nullptr || screen->CursorCreated(screen, cursor))
            continue;
        for (int j = i - 1; j >= 0; --j) {
            ScreenRecord* done = screenTable.screens[j];
            if (done != nullptr && done->CursorFreed != nullptr)
                (void)done->CursorFreed(done, cursor);
        }
        return false;
    }
    return true;
}

// The cursor record goes, with its shape when the shape lies in its block.
void DiscardCursor(CursorRecord* cursor)
{
    // The shape goes first, because for a cursor with its own shape the bits record lies inside
    // the memory that xfree releases next.
    ReleaseCursorBits(cursor->bits);
    xfree(cursor);
}

// The key is the font record's address and both glyph numbers; colours play no part, so cursors of
// different colours can share a shape.
SharedGlyphCursor* FindSharedShape(const FontRecord* font, std::uint16_t sourceGlyph, std::uint16_t maskGlyph)
{
    for (SharedGlyphCursor* entry = SharedGlyphCursorList; entry != nullptr; entry = entry->next) {
        if (entry->font == font && entry->sourceGlyph == sourceGlyph && entry->maskGlyph == maskGlyph)
            return entry;
    }
    return nullptr;
}

// Unlinks the shape's entry, if it has one, and gives back the entry's font reference.
void ForgetSharedShape(const CursorBitsRecord* bits)
{
    for (SharedGlyphCursor** link = &SharedGlyphCursorList; *link != nullptr; link = &(*link)->next) {
        SharedGlyphCursor* entry = *link;
        if (entry->bits != bits)
            continue;
        *link = entry->next;
        (void)dixCloseFont(entry->font, 0);
        xfree(entry);
        return;
    }
}

// The glyph's two bytes, high then low, as the font procedures and PolyText16 read them.
void GlyphBytes(std::uint16_t glyph, unsigned char bytes[2])
{
    bytes[0] = static_cast<unsigned char>(glyph >> 8);
    bytes[1] = static_cast<unsigned char>(glyph & 0xFF);
}

// Makes the shape from the fonts: the mask first (all ones without a mask font), then the
// source at the same metrics. Answers an X error with the client's error value set.
int MakeGlyphBitmaps(FontRecord* sourceFont, std::uint16_t sourceGlyph, FontRecord* maskFont, std::uint16_t maskGlyph,
                     ClientRecord* client, CursorMetrics* metrics, std::uint8_t** source, std::uint8_t** mask)
{
    // The source glyph must exist even when a mask font is given, but then its metrics are
    // overwritten by the mask glyph's below: the mask decides the size and hot spot of both
    // bitmaps.
    if (!GlyphCursorMetrics(sourceFont, sourceGlyph, metrics)) {
        client->errorValue = sourceGlyph;
        return BadValue;
    }
    if (maskFont == nullptr) {
        *mask = NewFullCursorMask(metrics->width, metrics->height);
        if (*mask == nullptr)
            return BadAlloc;
    } else {
        if (!GlyphCursorMetrics(maskFont, maskGlyph, metrics)) {
            client->errorValue = maskGlyph;
            return BadValue;
        }
        const int error = RenderGlyphCursorBits(maskFont, maskGlyph, *metrics, mask);
        if (error != Success)
            return error;
    }
    const int error = RenderGlyphCursorBits(sourceFont, sourceGlyph, *metrics, source);
    if (error != Success) {
        // The mask is already made when the source fails; freeing it here leaves the caller
        // nothing to clean up.
        xfree(*mask);
        *mask = nullptr;
    }
    return error;
}

// A new shape drawn from one font, entered in the shared list with one font reference.
CursorBitsRecord* NewSharedShape(FontRecord* font, std::uint16_t sourceGlyph, std::uint16_t maskGlyph,
                                 std::uint8_t* source, std::uint8_t* mask, const CursorMetrics& metrics)
{
    auto* bits = static_cast<CursorBitsRecord*>(xalloc(sizeof(CursorBitsRecord)));
    if (bits == nullptr) {
        // Both bitmaps belong to this function from the start, so a failure frees them, here
        // directly and below through ReleaseCursorBits.
        xfree(source);
        xfree(mask);
        return nullptr;
    }
    FillShape(bits, source, mask, metrics, 1);
    auto* entry = static_cast<SharedGlyphCursor*>(xalloc(sizeof(SharedGlyphCursor)));
    if (entry == nullptr) {
        ReleaseCursorBits(bits);
        return nullptr;
    }
    // The entry's own reference keeps the font open while the shape exists, so the font's address
    // stays valid as a key.
    ++font->referenceCount;
    *entry = SharedGlyphCursor{font, sourceGlyph, maskGlyph, bits, SharedGlyphCursorList};
    SharedGlyphCursorList = entry;
    return bits;
}

}  // namespace

std::int64_t CursorBitmapBytes(int width, int height)
{
    // Width 33 rounds up to 2 units of 32 bits, 8 bytes a row, so 10 rows take 80 bytes. The width
    // is widened to 64 bits first, before the products could exceed an int.
    return (std::int64_t{width} + 31) / 32 * 4 * std::int64_t{height};
}

std::uint8_t* NewFullCursorMask(int width, int height)
{
    // A box without area still gets a block, so that a shape's bitmaps are never null.
    const std::int64_t bytes = std::max<std::int64_t>(CursorBitmapBytes(width, height), 4);
    auto* mask = static_cast<std::uint8_t*>(xalloc(bytes));
    if (mask != nullptr)
        std::memset(mask, 0xFF, static_cast<std::size_t>(bytes));
    return mask;
}

CursorRecord* dixCreateCursor(std::uint8_t* sourceBits, std::uint8_t* maskBits, const CursorMetrics& metrics,
                              std::uint16_t foreRed, std::uint16_t foreGreen, std::uint16_t foreBlue,
                              std::uint16_t backRed, std::uint16_t backGreen, std::uint16_t backBlue)
{
    CursorRecord* cursor = NewCursorWithShape(sourceBits, maskBits, metrics);
    if (cursor == nullptr) {
        xfree(sourceBits);
        xfree(maskBits);
        return nullptr;
    }
    SetColors(cursor, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
    cursor->referenceCount = 1;
    if (!RealiseOnEveryScreen(cursor)) {
        // The shape is the block's own, so this frees both bitmaps along with the cursor.
        DiscardCursor(cursor);
        return nullptr;
    }
    return cursor;
}

// Answers the box that encloses the glyph and its origin. Bearings -3 and 5 with ascent 10 and
// descent 2 give 8 by 12 with the hot spot at (3, 10); a left bearing of 2 is clamped to 0, so the
// origin stays on the left edge.
bool GlyphCursorMetrics(FontRecord* font, std::uint16_t glyph, CursorMetrics* metrics)
{
    const FontInfoRecord& info = font->info;
    // With rows, both halves of the glyph number are checked against their ranges; without, the
    // whole number is compared with the columns, so 0x0141 fails in a font ending at column 0xFF.
    const bool twoByte = info.lastRow != 0;
    const int row = glyph >> 8;
    const int column = glyph & 0xFF;
    if (twoByte) {
        if (row < info.firstRow || row > info.lastRow || column < info.firstCol || column > info.lastCol)
            return false;
    } else if (glyph < info.firstCol || glyph > info.lastCol) {
        return false;
    }
    if (font->GetMetrics == nullptr)
        return false;
    unsigned char bytes[2];
    GlyphBytes(glyph, bytes);
    unsigned long got = 0;
    CharMetrics* found = nullptr;
    (void)font->GetMetrics(font, 1, bytes, twoByte ? FontEncodingTwoD16Bit : FontEncodingLinear16Bit, &got, &found);
    // A glyph can lie inside the ranges and still be missing from the font.
    if (got == 0 || found == nullptr)
        return false;
    const int left = std::min<int>(found->leftSideBearing, 0);
    const int right = std::max<int>(found->rightSideBearing, 0);
    const int ascent = std::max<int>(found->ascent, 0);
    const int descent = std::max<int>(found->descent, 0);
    // The box always holds the glyph's origin, which becomes the hot spot.
    if (-left > 0x7FFF)
        return false;
    metrics->width = static_cast<std::uint16_t>(right - left);
    metrics->height = static_cast<std::uint16_t>(ascent + descent);
    metrics->xhot = static_cast<std::int16_t>(-left);
    metrics->yhot = static_cast<std::int16_t>(ascent);
    return true;
}

// Draws into a pixmap of depth 1, zeros everywhere first and the glyph in ones over them, then
// reads the pixels back into a buffer that is the caller's on Success. The pixmap and the scratch
// GC go back before it returns.
int RenderGlyphCursorBits(FontRecord* font, std::uint16_t glyph, const CursorMetrics& metrics, std::uint8_t** bits)
{
    ScreenRecord* screen = screenTable.screens[0];
    const std::int64_t bytes = CursorBitmapBytes(metrics.width, metrics.height);
    // A glyph without ink still gets a block, so that the shape's bitmaps are never null.
    auto* buffer = static_cast<std::uint8_t*>(xallocZeroed(std::max<std::int64_t>(bytes, 4)));
    if (buffer == nullptr)
        return BadAlloc;
    if (metrics.width == 0 || metrics.height == 0) {
        *bits = buffer;
        return Success;
    }
    PixmapRecord* pixmap = screen->CreatePixmap(screen, metrics.width, metrics.height, 1);
    GCRecord* gc = BorrowScratchGC(1, screen);
    if (pixmap == nullptr || gc == nullptr) {
        if (pixmap != nullptr)
            (void)screen->DestroyPixmap(pixmap);
        if (gc != nullptr)
            ReturnScratchGC(gc);
        xfree(buffer);
        return BadAlloc;
    }
    // The scratch GC goes back with the font it came with, so that it never keeps a client's
    // font open after the cursor is gone.
    FontRecord* previousFont = gc->font;
    // Held across the font change below, so that this font is still open when it is put back at
    // the end.
    if (previousFont != nullptr)
        ++previousFont->referenceCount;
    // Entries follow the mask bits in ascending order; the font comes from the pointer array, and
    // its 0 here is only a placeholder.
    const std::uint32_t values[3] = {GXcopy, 0, 0};
    void* const pointers[3] = {nullptr, nullptr, font};
    (void)ApplyGCValues(gc, GCFunction | GCForeground | GCFont, values, GCValuesArePointers, pointers);
    // The GC has changed, so it is validated against the pixmap before drawing; the change of
    // foreground below needs the same again.
    RevalidateGC(&pixmap->drawable, gc);
    const RegionRectangle whole{0, 0, metrics.width, metrics.height};
    gc->ops->PolyFillRectangle(&pixmap->drawable, gc, 1, &whole);
    const std::uint32_t one = 1;
    (void)ApplyGCValues(gc, GCForeground, &one, GCValuesArePointers);
    RevalidateGC(&pixmap->drawable, gc);
    unsigned char glyphBytes[2];
    GlyphBytes(glyph, glyphBytes);
    std::uint16_t character = 0;
    // Copied as bytes, so the high byte comes first in memory whatever the host's byte order.
    std::memcpy(&character, glyphBytes, sizeof character);
    // A device without text drawing leaves the shape empty rather than failing the cursor.
    if (gc->ops->PolyText16 != nullptr)
        (void)gc->ops->PolyText16(&pixmap->drawable, gc, metrics.xhot, metrics.yhot, 1, &character);
    if (screen->GetImage != nullptr)
        screen->GetImage(&pixmap->drawable, 0, 0, metrics.width, metrics.height, XYPixmap, 1, buffer);
    // The reference taken above becomes the GC's again.
    if (gc->font != nullptr)
        (void)dixCloseFont(gc->font, 0);
    gc->font = previousFont;
    // The font was written straight into the GC, so its change bit is set by hand for the next
    // validation to notice.
    gc->changeMask |= GCFont;
    ReturnScratchGC(gc);
    (void)screen->DestroyPixmap(pixmap);
    *bits = buffer;
    return Success;
}

int dixCreateGlyphCursor(std::uint32_t sourceFontId, std::uint16_t sourceGlyph, std::uint32_t maskFontId,
                         std::uint16_t maskGlyph, std::uint16_t foreRed, std::uint16_t foreGreen,
                         std::uint16_t foreBlue, std::uint16_t backRed, std::uint16_t backGreen,
                         std::uint16_t backBlue, CursorRecord** out, ClientRecord* client)
{
    auto* sourceFont = static_cast<FontRecord*>(LookupResourceByType(sourceFontId, ResourceTypeFont));
    auto* maskFont = static_cast<FontRecord*>(LookupResourceByType(maskFontId, ResourceTypeFont));
    if (sourceFont == nullptr) {
        client->errorValue = sourceFontId;
        return BadFont;
    }
    // A mask id of 0 means no mask and is valid; another id must name a font.
    if (maskFont == nullptr && maskFontId != 0) {
        client->errorValue = maskFontId;
        return BadFont;
    }

    CursorRecord* cursor = nullptr;
    // Only a cursor with both glyphs from one font can be shared. Without a mask font maskFont is
    // null and differs from the source font, so the cursor gets a shape of its own.
    SharedGlyphCursor* shared = maskFont == sourceFont ? FindSharedShape(sourceFont, sourceGlyph, maskGlyph) : nullptr;
    if (shared != nullptr) {
        cursor = static_cast<CursorRecord*>(xallocZeroed(sizeof(CursorRecord)));
        if (cursor == nullptr)
            return BadAlloc;
        cursor->bits = shared->bits;
        // Counted before the screens see the cursor, so that DiscardCursor can undo it if one
        // refuses.
        ++shared->bits->referenceCount;
    } else {
        CursorMetrics metrics{};
        std::uint8_t* source = nullptr;
        std::uint8_t* mask = nullptr;
        const int error =
            MakeGlyphBitmaps(sourceFont, sourceGlyph, maskFont, maskGlyph, client, &metrics, &source, &mask);
        if (error != Success)
            return error;
        if (maskFont != sourceFont) {
            cursor = NewCursorWithShape(source, mask, metrics);
            if (cursor == nullptr) {
                // NewCursorWithShape leaves the bitmaps with its caller on failure, whereas
                // NewSharedShape further down frees them itself; that is why only the cursor
                // record is freed there.
                xfree(source);
                xfree(mask);
                return BadAlloc;
            }
        } else {
            cursor = static_cast<CursorRecord*>(xallocZeroed(sizeof(CursorRecord)));
            if (cursor == nullptr) {
                xfree(source);
                xfree(mask);
                return BadAlloc;
            }
            cursor->bits = NewSharedShape(sourceFont, sourceGlyph, maskGlyph, source, mask, metrics);
            if (cursor->bits == nullptr) {
                xfree(cursor);
                return BadAlloc;
            }
        }
    }
    SetColors(cursor, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
    cursor->referenceCount = 1;
    if (!RealiseOnEveryScreen(cursor)) {
        DiscardCursor(cursor);
        return BadAlloc;
    }
    *out = cursor;
    return Success;
}

int dixFreeCursor(void* value, std::uint32_t)
{
    auto* cursor = static_cast<CursorRecord*>(value);
    if (cursor == nullptr || --cursor->referenceCount > 0)
        return Success;
    // The screens drop their realised cursors while the record and its shape can still be read.
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen != nullptr && screen->CursorFreed != nullptr)
            (void)screen->CursorFreed(screen, cursor);
    }
    DiscardCursor(cursor);
    return Success;
}

void AddCursorReference(CursorRecord* cursor)
{
    if (cursor != nullptr)
        ++cursor->referenceCount;
}

void InstallCursorResourceFunctions()
{
    if (resourceDeleteFuncs != nullptr)
        resourceDeleteFuncs[ResourceTypeCursor & resourceTypeMask] = dixFreeCursor;
}

void ReleaseCursorBits(CursorBitsRecord* bits)
{
    // A shared count of 2 drops to 1 and everything stays; 1 drops to 0 and bitmaps, list entry
    // and record go; the -1 of an own shape passes this test too, but loses only its bitmaps here.
    if (bits == nullptr || --bits->referenceCount > 0)
        return;
    xfree(bits->source);
    xfree(bits->mask);
    bits->source = bits->mask = nullptr;
    // A shape of one cursor lies in that cursor's block, which its owner frees.
    if (bits->referenceCount < 0)
        return;
    ForgetSharedShape(bits);
    xfree(bits);
}

CursorRecord* MakeRootCursor(const char* fontName, int glyph)
{
    // The delete function has to be in place before the cursor becomes a resource below.
    InstallCursorResourceFunctions();
    const std::uint32_t fontId = FakeClientID(0);
    if (OpenFont(serverClient, fontId, FontOpenServerFlags, static_cast<int>(std::strlen(fontName)), fontName) !=
        Success)
        return nullptr;
    if (LookupResourceByType(fontId, ResourceTypeFont) == nullptr)
        return nullptr;
    CursorRecord* cursor = nullptr;
    // Glyph 10 would be drawn with glyph 11 as its mask; one font id serves both, so the shape
    // enters the shared list.
    const auto first = static_cast<std::uint16_t>(glyph);
    if (dixCreateGlyphCursor(fontId, first, fontId, static_cast<std::uint16_t>(first + 1), 0, 0, 0, 0xFFFF, 0xFFFF,
                             0xFFFF, &cursor, serverClient) != Success)
        return nullptr;
    if (!AddResource(FakeClientID(0), ResourceTypeCursor, cursor))
        return nullptr;
    return cursor;
}
