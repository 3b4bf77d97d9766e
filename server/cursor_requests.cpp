/*
 * Serves the requests that create, recolour and free cursors, and the one that asks a screen for
 * its best size. Each handler checks the request length first, then reads its fields at fixed byte
 * offsets and looks up what they name. Where an id or value is refused, it is left in errorValue
 * before the error code is returned, because the dispatch loop copies it into the error packet.
 * Both creating handlers share CheckNewCursor and ColorsAt, and register the cursor under the
 * client's id only once it has been built.
 */
#include "server/cursor_requests.h"

#include <cstdint>

#include "server/client.h"
#include "server/drawable.h"
#include "server/gc_requests.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/cursor.h"
#include "windowing/input_device.h"
#include "windowing/pixmap.h"

namespace {

// Foreground and background as 16-bit channels, in the order the requests carry them.
struct Colors {
    std::uint16_t foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue;
};

// Reads six consecutive 16-bit values, so offset 16 takes the foreground from bytes 16 to 21 and
// the background from 22 to 27. The caller must have checked the length, since nothing is checked
// here.
Colors ColorsAt(const ClientRecord* client, int offset)
{
    return {RequestCard16(client, offset),     RequestCard16(client, offset + 2), RequestCard16(client, offset + 4),
            RequestCard16(client, offset + 6), RequestCard16(client, offset + 8), RequestCard16(client, offset + 10)};
}

// One plane of a depth-1 pixmap, read back through its screen.
std::uint8_t* ReadBitmap(PixmapRecord* pixmap, std::int64_t bytes)
{
    // Zeroed memory means that a screen without a GetImage hook yields a bitmap of clear bits, not
    // leftover heap contents. The caller owns the result.
    auto* bits = static_cast<std::uint8_t*>(xallocZeroed(bytes));
    if (bits == nullptr)
        return nullptr;
    DrawableHeader* drawable = &pixmap->drawable;
    if (drawable->screen->GetImage != nullptr)
        drawable->screen->GetImage(drawable, 0, 0, drawable->width, drawable->height, XYPixmap, 1, bits);
    return bits;
}

// Both cursor makers are 32 bytes long and name the new cursor first.
int CheckNewCursor(ClientRecord* client, std::uint32_t* id)
{
    if (client->requestLength != 8)
        return BadLength;
    *id = RequestCard32(client, 4);
    // The id must be one this client may still take; otherwise the new cursor could not be
    // registered under it.
    if (!IsLegalNewId(*id, client)) {
        client->errorValue = *id;
        return BadIDChoice;
    }
    return Success;
}

}  // namespace

int HandleCreateCursor(ClientRecord* client)
{
    std::uint32_t id = 0;
    if (const int error = CheckNewCursor(client, &id); error != Success)
        return error;
    const std::uint32_t sourceId = RequestCard32(client, 8);
    const std::uint32_t maskId = RequestCard32(client, 12);
    auto* source = static_cast<PixmapRecord*>(LookupResourceByType(sourceId, ResourceTypePixmap));
    auto* mask = static_cast<PixmapRecord*>(LookupResourceByType(maskId, ResourceTypePixmap));
    if (source == nullptr) {
        client->errorValue = sourceId;
        return BadPixmap;
    }
    // Only id 0 means that no mask is wanted. Any other id that finds no pixmap is an error, not a
    // request for the default mask.
    if (mask == nullptr && maskId != 0) {
        client->errorValue = maskId;
        return BadPixmap;
    }
    const DrawableHeader& shape = source->drawable;
    if (shape.depth != 1)
        return BadMatch;
    // The mask must match the source bit for bit in size, which is why one byte count serves both
    // bitmaps further down.
    if (mask != nullptr &&
        (mask->drawable.width != shape.width || mask->drawable.height != shape.height || mask->drawable.depth != 1))
        return BadMatch;
    // Hot spot coordinates are read as signed: 0xFFFF becomes -1 and is refused below.
    const CursorMetrics metrics{shape.width, shape.height, static_cast<std::int16_t>(RequestCard16(client, 28)),
                                static_cast<std::int16_t>(RequestCard16(client, 30))};
    // The hot spot may sit on the far edge, never beyond it; a negative one is outside too.
    if (metrics.xhot < 0 || metrics.yhot < 0 || metrics.xhot > shape.width || metrics.yhot > shape.height)
        return BadMatch;

    const std::int64_t bytes = CursorBitmapBytes(shape.width, shape.height);
    std::uint8_t* sourceBits = ReadBitmap(source, bytes);
    if (sourceBits == nullptr)
        return BadAlloc;
    // With no mask pixmap, a full mask of the source's size is made instead, so a null here means
    // a failed allocation in either case.
    std::uint8_t* maskBits = mask != nullptr ? ReadBitmap(mask, bytes) : NewFullCursorMask(shape.width, shape.height);
    if (maskBits == nullptr) {
        // The source bits have not been handed to dixCreateCursor yet, so they are still this
        // function's to free.
        xfree(sourceBits);
        return BadAlloc;
    }
    const Colors colors = ColorsAt(client, 16);
    CursorRecord* cursor = dixCreateCursor(sourceBits, maskBits, metrics, colors.foreRed, colors.foreGreen,
                                           colors.foreBlue, colors.backRed, colors.backGreen, colors.backBlue);
    if (cursor == nullptr || !AddResource(id, ResourceTypeCursor, cursor))
        return BadAlloc;
    return client->exception;
}

int HandleCreateGlyphCursor(ClientRecord* client)
{
    std::uint32_t id = 0;
    if (const int error = CheckNewCursor(client, &id); error != Success)
        return error;
    const Colors colors = ColorsAt(client, 20);
    CursorRecord* cursor = nullptr;
    // The fonts sit together at bytes 8 and 12 and the character codes at 16 and 18, while the
    // call wants each font followed by its own character.
    const int error = dixCreateGlyphCursor(RequestCard32(client, 8), RequestCard16(client, 16),
                                           RequestCard32(client, 12), RequestCard16(client, 18), colors.foreRed,
                                           colors.foreGreen, colors.foreBlue, colors.backRed, colors.backGreen,
                                           colors.backBlue, &cursor, client);
    if (error != Success)
        return error;
    if (!AddResource(id, ResourceTypeCursor, cursor))
        return BadAlloc;
    return client->exception;
}

int HandleFreeCursor(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // The look-up by type comes first so that an id naming another kind of resource answers
    // BadCursor and deletes nothing.
    if (LookupResourceByType(id, ResourceTypeCursor) == nullptr) {
        client->errorValue = id;
        return BadCursor;
    }
    DeleteResource(id, ResourceTypeNone);
    return client->exception;
}

int HandleRecolorCursor(ClientRecord* client)
{
    if (client->requestLength != 5)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    auto* cursor = static_cast<CursorRecord*>(LookupResourceByType(id, ResourceTypeCursor));
    if (cursor == nullptr) {
        client->errorValue = id;
        return BadCursor;
    }
    const Colors colors = ColorsAt(client, 8);
    // The record is changed in place, before the screens are told, so that each hook finds the new
    // colours in it.
    cursor->foreRed = colors.foreRed;
    cursor->foreGreen = colors.foreGreen;
    cursor->foreBlue = colors.foreBlue;
    cursor->backRed = colors.backRed;
    cursor->backGreen = colors.backGreen;
    cursor->backBlue = colors.backBlue;
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen == nullptr || screen->RecolorCursor == nullptr)
            continue;
        // True only for the screen the sprite is on, and only if this very cursor is showing
        // there; the other screens are still told of the change.
        const bool displayed = cursor == sprite.currentCursor && screen == sprite.logical.screen;
        screen->RecolorCursor(screen, cursor, displayed);
    }
    return client->exception;
}

int HandleQueryBestSize(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    const int sizeClass = client->request[1];
    // Classes run from 0 to StippleShape, and the class is the request's second byte, so it cannot
    // be negative.
    if (sizeClass > StippleShape) {
        client->errorValue = static_cast<std::uint32_t>(sizeClass);
        return BadValue;
    }
    DrawableHeader* drawable = LookupAnyDrawable(client, RequestCard32(client, 4));
    if (drawable == nullptr)
        return BadDrawable;
    // Class 0, the cursor shape, may be asked of an InputOnly window; tiles and stipples may not,
    // as such a window cannot be drawn on.
    if (sizeClass != 0 && drawable->kind == DrawableInputOnly)
        return BadMatch;
    std::uint16_t width = RequestCard16(client, 8);
    std::uint16_t height = RequestCard16(client, 10);
    ScreenRecord* screen = drawable->screen;
    // The hook changes the two sizes in place. A screen without one gets the client's own numbers
    // echoed back.
    if (screen->QueryBestSize != nullptr)
        screen->QueryBestSize(sizeClass, &width, &height, screen);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    PutCard16(reply, 8, width);
    PutCard16(reply, 10, height);
    WriteReplyToClient(client, QueryBestSizeOpcode, ReplySize, reply);
    return client->exception;
}
