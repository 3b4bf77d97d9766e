/*
 * Decodes the font and text requests, checks their lengths and ids, and leaves the font work and
 * drawing to the windowing layer. The text-drawing handlers go through ValidateText, which fills a
 * TextTarget, before they draw. The two queries accept a font or a GC through FontOrGCFont. A
 * failure returns an error code, often with the offending value in client->errorValue, while
 * success returns client->exception.
 */
#include "server/font_requests.h"

#include <cstdint>

#include "server/client.h"
#include "server/drawing_requests.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/reply.h"
#include "server/resource.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/font_text.h"
#include "windowing/gc.h"

namespace {

constexpr int TextHeaderBytes = 16;

// The font the id names, or else the font of the GC it names; null with the id as the bad
// value.
FontRecord* FontOrGCFont(ClientRecord* client, std::uint32_t id)
{
    // The font type is tried first, so the GC lookup runs only for an id that is no font. A GC
    // without a font ends like an unknown id: null, with errorValue set.
    auto* font = static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont));
    if (font == nullptr) {
        if (auto* gc = static_cast<GCRecord*>(LookupResourceByType(id, ResourceTypeGC)))
            font = gc->font;
    }
    if (font == nullptr)
        client->errorValue = id;
    return font;
}

bool SameMetrics(const CharMetrics& a, const CharMetrics& b)
{
    // HandleQueryFont uses this on the ink bounds: when largest and smallest agree in all five
    // metrics, the per-character data would add nothing and is left out.
    return a.leftSideBearing == b.leftSideBearing && a.rightSideBearing == b.rightSideBearing &&
           a.characterWidth == b.characterWidth && a.ascent == b.ascent && a.descent == b.descent;
}

// The drawable and GC of a text request, and its origin.
struct TextTarget {
    std::uint32_t drawableId;
    DrawableHeader* drawable;
    GCRecord* gc;
    int x;
    int y;
};

int ValidateText(ClientRecord* client, TextTarget* target)
{
    target->drawableId = RequestCard32(client, 4);
    // The origin is signed, so the 16-bit word is narrowed before it widens to int: 0xFFFF becomes
    // -1, not 65535. Callers must have checked for at least 4 request units, since the last word
    // read ends at byte 15.
    target->x = static_cast<std::int16_t>(RequestCard16(client, 12));
    target->y = static_cast<std::int16_t>(RequestCard16(client, 14));
    return ValidateDrawableAndGC(client, target->drawableId, RequestCard32(client, 8), &target->drawable, &target->gc);
}

int ImageText(ClientRecord* client, int bytesPerCharacter)
{
    const std::uint32_t count = client->request[1];
    // The 16-byte header plus the characters is rounded up to whole units. Five two-byte
    // characters give (10 + 19) / 4 = 7 units, 28 bytes with 2 of padding.
    if (client->requestLength < 4 || client->requestLength != (bytesPerCharacter * count + 19) / 4)
        return BadLength;
    TextTarget target;
    const int error = ValidateText(client, &target);
    if (error != Success)
        return error;
    const int result = dixImageText(client, target.drawable, target.gc, static_cast<int>(count),
                                    client->request + TextHeaderBytes, target.x, target.y, client->request[0],
                                    target.drawableId);
    return result != Success ? result : client->exception;
}

}  // namespace

int HandleOpenFont(ClientRecord* client)
{
    if (client->requestLength <= 2)
        return BadLength;
    const std::uint32_t nameLength = RequestCard16(client, 8);
    // The name starts at byte 12 and is padded: 6 bytes give (6 + 15) / 4 = 5 units. The earlier
    // test guarantees the third unit, where the name length is stored.
    if (client->requestLength != (nameLength + 15) / 4)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // Set before the check so that BadIDChoice reports the rejected id.
    client->errorValue = id;
    if (!IsLegalNewId(id, client))
        return BadIDChoice;
    const int error =
        OpenFont(client, id, 0, static_cast<int>(nameLength), reinterpret_cast<const char*>(client->request + 12));
    return error != Success ? error : client->exception;
}

int HandleCloseFont(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // Looking the id up by type first keeps this request from deleting a resource of another kind,
    // because the delete below is not given the font type.
    if (LookupResourceByType(id, ResourceTypeFont) == nullptr) {
        client->errorValue = id;
        return BadFont;
    }
    DeleteResource(id, ResourceTypeNone);
    return client->exception;
}

int HandleQueryFont(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    FontRecord* font = FontOrGCFont(client, RequestCard32(client, 4));
    if (font == nullptr)
        return BadFont;
    const FontInfoRecord& info = font->info;
    std::int64_t characters = 0;
    // Columns and rows are inclusive ranges: columns 32 to 126 in the single row 0 give 95 * 1
    // characters. A reversed range counts as no characters instead of giving a negative size.
    if (!SameMetrics(info.inkMaxBounds, info.inkMinBounds) && info.lastCol >= info.firstCol &&
        info.lastRow >= info.firstRow)
        characters = std::int64_t{info.lastCol - info.firstCol + 1} * (info.lastRow - info.firstRow + 1);
    const std::int64_t properties = info.propertyCount > 0 ? info.propertyCount : 0;
    const std::int64_t size = FontReplyFixedSize + FontPropSize * properties + CharInfoSize * characters;
    // The same character count sizes the buffer and is passed to dixQueryFont, so the two must
    // stay in step. Zeroing keeps bytes that are not filled in from carrying old heap contents to
    // the client.
    auto* reply = static_cast<std::uint8_t*>(xallocZeroed(size));
    if (reply == nullptr)
        return BadAlloc;
    // The length field counts only the 4-byte units beyond the basic reply.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>((size - ReplySize) / 4));
    dixQueryFont(font, reply, static_cast<int>(characters));
    WriteReplyToClient(client, QueryFontOpcode, static_cast<std::int32_t>(size), reply);
    xfree(reply);
    return client->exception;
}

int HandleQueryTextExtents(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    FontRecord* font = FontOrGCFont(client, RequestCard32(client, 4));
    if (font == nullptr)
        return BadFont;
    // Two-byte characters fill the request after its 8-byte header: 4 units give 2 * 4 - 4 = 4
    // characters. A non-zero byte 1 says the last one is padding, leaving 3; with no characters at
    // all that flag is an error, which also keeps the unsigned count from wrapping below zero.
    unsigned long count = 2ul * client->requestLength - 4;
    if (client->request[1] != 0) {
        if (count == 0)
            return BadLength;
        --count;
    }
    TextExtents extents{};
    if (!dixQueryTextExtents(font, count, client->request + 8, &extents))
        return BadAlloc;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    reply[1] = static_cast<std::uint8_t>(extents.drawDirection);
    PutCard16(reply, 8, static_cast<std::uint16_t>(extents.fontAscent));
    PutCard16(reply, 10, static_cast<std::uint16_t>(extents.fontDescent));
    PutCard16(reply, 12, static_cast<std::uint16_t>(extents.overallAscent));
    PutCard16(reply, 14, static_cast<std::uint16_t>(extents.overallDescent));
    PutCard32(reply, 16, static_cast<std::uint32_t>(extents.overallWidth));
    PutCard32(reply, 20, static_cast<std::uint32_t>(extents.overallLeft));
    PutCard32(reply, 24, static_cast<std::uint32_t>(extents.overallRight));
    WriteReplyToClient(client, QueryTextExtentsOpcode, ReplySize, reply);
    return client->exception;
}

int HandlePolyText(ClientRecord* client)
{
    if (client->requestLength < 4)
        return BadLength;
    TextTarget target;
    const int error = ValidateText(client, &target);
    if (error != Success)
        return error;
    // The items carry no total count, so the end of the request is passed as the limit for parsing
    // them. The opcode in byte 0 goes along too, since one handler serves both character widths.
    const std::uint8_t* end = client->request + std::int64_t{client->requestLength} * 4;
    const int result = dixPolyText(client, target.drawable, target.gc, client->request + TextHeaderBytes, end,
                                   target.x, target.y, client->request[0], target.drawableId);
    return result != Success ? result : client->exception;
}

int HandleImageText8(ClientRecord* client)
{
    return ImageText(client, 1);
}

int HandleImageText16(ClientRecord* client)
{
    return ImageText(client, 2);
}
