/*
 * Handles the requests that create, change and free pixmaps and graphics contexts. Ids are
 * resolved through the client's last-used GC and drawable or the resource table, arguments are
 * checked, and the GC or screen layer does the work. GC operations report a bad value through the
 * global pendingErrorValue, which is cleared before each call and copied to the client on failure.
 * New objects become reachable by id only once AddResource has accepted them.
 */
#include "server/gc_requests.h"

#include <cstring>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"

namespace {

// A 32-bit mask can select at most 32 values, so an array of this size holds the list for any
// mask.
constexpr int MaxValueWords = 32;

// The value list after a mask, copied so that it is read whatever the buffer's alignment.
void CopyValues(const ClientRecord* client, int offset, std::uint32_t mask, std::uint32_t* values)
{
    // One word is present for each set bit: mask 0x5 copies two words. The caller must already
    // have matched the request length against the same bit count, because nothing is checked here;
    // words of values past that count stay unset.
    std::memcpy(values, client->request + offset, static_cast<std::size_t>(CountSetBits(mask)) * 4);
}

// After a GC operation: the exception value first, then the operation's error with the bad
// value it left.
int Finish(ClientRecord* client, int error)
{
    // The client's exception takes precedence even when the operation failed, and errorValue is
    // then left alone. Callers clear pendingErrorValue first so that an error which sets no value
    // does not report one from an earlier request.
    if (client->exception != 0)
        return client->exception;
    if (error != 0)
        client->errorValue = pendingErrorValue;
    return error;
}

bool ScreenHasDepth(const ScreenRecord* screen, int depth)
{
    // Depth 1 is accepted on any screen, whether or not the screen lists it.
    if (depth == 1)
        return true;
    for (int i = 0; i < screen->depthCount; ++i) {
        if (screen->depths[i].depth == depth)
            return true;
    }
    return false;
}

}  // namespace

GCRecord* LookupGCForRequest(ClientRecord* client, std::uint32_t id)
{
    // Id 0 never matches the cache, so a cleared entry cannot be mistaken for a hit. A miss goes
    // to the resource table and does not update the cache here.
    GCRecord* gc = id != 0 && id == client->lastGCId
                       ? client->lastGC
                       : static_cast<GCRecord*>(LookupResourceByType(id, ResourceTypeGC));
    if (gc == nullptr)
        client->errorValue = id;
    return gc;
}

DrawableHeader* LookupAnyDrawable(ClientRecord* client, std::uint32_t id)
{
    // The table is searched by class rather than type, so one lookup finds both windows and
    // pixmaps. InputOnly windows pass too; a caller that cannot use them must reject them itself,
    // as HandleCreateGC does.
    DrawableHeader* drawable = id != 0 && id == client->lastDrawableId
                                   ? client->lastDrawable
                                   : static_cast<DrawableHeader*>(LookupResourceByClass(id, ResourceClassDrawable));
    if (drawable == nullptr)
        client->errorValue = id;
    return drawable;
}

int HandleCreatePixmap(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // Holds the new id for BadIDChoice. The later checks overwrite it with the value they reject:
    // the drawable's id, 0 for an empty size, or the depth.
    client->errorValue = id;
    if (!IsLegalNewId(id, client))
        return BadIDChoice;
    DrawableHeader* drawable = LookupAnyDrawable(client, RequestCard32(client, 8));
    if (drawable == nullptr)
        return BadDrawable;
    const int width = RequestCard16(client, 12);
    const int height = RequestCard16(client, 14);
    if (width == 0 || height == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    const int depth = client->request[1];
    // The drawable only selects the screen; its own depth need not match the new pixmap's.
    ScreenRecord* screen = drawable->screen;
    if (!ScreenHasDepth(screen, depth)) {
        client->errorValue = static_cast<std::uint32_t>(depth);
        return BadValue;
    }
    PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, depth);
    if (pixmap == nullptr)
        return BadAlloc;
    // The serial number and id are filled in before AddResource makes the pixmap available to
    // lookups.
    pixmap->drawable.serialNumber = NextSerialNumber();
    pixmap->drawable.id = id;
    if (!AddResource(id, ResourceTypePixmap, pixmap))
        return BadAlloc;
    return client->exception;
}

int HandleFreePixmap(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // The type check gives BadPixmap for a window or GC id, which the untyped delete below would
    // not distinguish.
    if (LookupResourceByType(id, ResourceTypePixmap) == nullptr) {
        client->errorValue = id;
        return BadPixmap;
    }
    DeleteResource(id, ResourceTypeNone);
    return client->exception;
}

int HandleCreateGC(ClientRecord* client)
{
    if (client->requestLength < 4)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    client->errorValue = id;
    if (!IsLegalNewId(id, client))
        return BadIDChoice;
    DrawableHeader* drawable = LookupAnyDrawable(client, RequestCard32(client, 8));
    if (drawable == nullptr)
        return BadDrawable;
    if (drawable->kind == DrawableInputOnly)
        return BadMatch;
    const std::uint32_t mask = RequestCard32(client, 12);
    // Four fixed units plus one for each mask bit: mask 0x5 needs exactly 6. This must come before
    // CopyValues, which trusts the mask.
    if (client->requestLength != 4u + static_cast<std::uint32_t>(CountSetBits(mask)))
        return BadLength;
    std::uint32_t values[MaxValueWords];
    CopyValues(client, 16, mask, values);
    pendingErrorValue = 0;
    int error = 0;
    GCRecord* gc = dixCreateGC(drawable, mask, values, &error);
    // A null GC means the error came back through the out parameter, with its bad value in
    // pendingErrorValue.
    if (gc == nullptr) {
        client->errorValue = pendingErrorValue;
        return error;
    }
    if (!AddResource(id, ResourceTypeGC, gc))
        return BadAlloc;
    return client->exception;
}

int HandleChangeGC(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    GCRecord* gc = LookupGCForRequest(client, RequestCard32(client, 4));
    if (gc == nullptr)
        return BadGC;
    const std::uint32_t mask = RequestCard32(client, 8);
    // The fixed part is 3 units here, one less than in HandleCreateGC, so the values start at byte
    // 12 instead of 16.
    if (client->requestLength != 3u + static_cast<std::uint32_t>(CountSetBits(mask)))
        return BadLength;
    std::uint32_t values[MaxValueWords];
    CopyValues(client, 12, mask, values);
    pendingErrorValue = 0;
    return Finish(client, dixChangeGCValues(gc, mask, values));
}

int HandleCopyGC(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    GCRecord* source = LookupGCForRequest(client, RequestCard32(client, 4));
    if (source == nullptr)
        return BadGC;
    GCRecord* destination = LookupGCForRequest(client, RequestCard32(client, 8));
    if (destination == nullptr)
        return BadGC;
    // Errors here leave errorValue untouched: the mismatch lies between two valid GCs, not in a
    // single value.
    if (source->screen != destination->screen || source->depth != destination->depth)
        return BadMatch;
    pendingErrorValue = 0;
    return Finish(client, dixCopyGC(source, destination, RequestCard32(client, 12)));
}

int HandleSetDashes(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const unsigned count = RequestCard16(client, 10);
    // The dash bytes follow 12 fixed bytes and are padded: 3 dashes give (3 + 15) / 4 = 4 units.
    // An empty list can pass this test and is refused separately with BadValue.
    if (client->requestLength != (count + 15) / 4)
        return BadLength;
    if (count == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    GCRecord* gc = LookupGCForRequest(client, RequestCard32(client, 4));
    if (gc == nullptr)
        return BadGC;
    pendingErrorValue = 0;
    return Finish(client, dixSetDashes(gc, RequestCard16(client, 8), count, client->request + 12));
}

int HandleSetClipRectangles(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const int ordering = client->request[1];
    if (ordering > 3) {
        client->errorValue = static_cast<std::uint32_t>(ordering);
        return BadValue;
    }
    GCRecord* gc = LookupGCForRequest(client, RequestCard32(client, 4));
    if (gc == nullptr)
        return BadGC;
    // A rectangle takes 8 bytes, two units, so the part after the 3 fixed units must be even: a
    // length of 7 gives (7 - 3) / 2 = 2 rectangles.
    if ((client->requestLength - 3) % 2 != 0)
        return BadLength;
    const int count = static_cast<int>((client->requestLength - 3) / 2);
    // The rectangles are copied by the GC layer; read them where they lie, aligned or not.
    auto* rectangles = static_cast<RegionRectangle*>(xalloc(std::int64_t{count} * sizeof(RegionRectangle)));
    // With no rectangles a null result is acceptable; the call below still runs with a count of 0.
    if (rectangles == nullptr && count > 0)
        return BadAlloc;
    if (count > 0)
        std::memcpy(rectangles, client->request + 12, static_cast<std::size_t>(count) * sizeof(RegionRectangle));
    pendingErrorValue = 0;
    // The clip origin is signed, so both words are narrowed to 16 bits before they widen to int.
    const int error = dixSetClipRectangles(gc, static_cast<std::int16_t>(RequestCard16(client, 8)),
                                           static_cast<std::int16_t>(RequestCard16(client, 10)), count, rectangles,
                                           ordering);
    // The temporary array is released on success and on failure alike, before Finish chooses the
    // result.
    xfree(rectangles);
    return Finish(client, error);
}

int HandleFreeGC(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (LookupGCForRequest(client, id) == nullptr)
        return BadGC;
    DeleteResource(id, ResourceTypeNone);
    return client->exception;
}
