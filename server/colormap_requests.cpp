/*
 * Handles the colormap and colour requests. A handler checks the request length, finds the
 * colormap, calls the colormap layer and, where the request has an answer, writes a fixed-size
 * reply followed by a list if there is one. Work buffers belong to smart pointers, so early error
 * returns release them. Errors leave through one of two helpers, depending on whether the colormap
 * layer reports the offending value in pendingErrorValue.
 */
#include "server/colormap_requests.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "server/client.h"
#include "server/os/color_database.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/swap.h"
#include "windowing/colormap.h"

namespace {

// StoreColors copies request bytes straight into ColorItem records and QueryColors sends RgbItem
// records as they lie in memory, so both structures must match the wire sizes exactly.
static_assert(sizeof(ColorItem) == ColorItemSize);
static_assert(sizeof(RgbItem) == 8);

// Blocks from xalloc have to go back through xfree, not through delete, which a plain unique_ptr
// would use.
struct XFree {
    void operator()(void* block) const noexcept { xfree(block); }
};

// Stores the bad id itself, so callers just return BadColor.
ColormapRecord* LookupColormap(ClientRecord* client, std::uint32_t id)
{
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
    if (colormap == nullptr)
        client->errorValue = id;
    return colormap;
}

// A failed colormap operation: a broken client is closed rather than told.
int ResultRule(ClientRecord* client, int error)
{
    // Success also returns the exception field, which is 0 for a healthy client and -1 for a
    // broken one.
    if (error == 0 || client->exception != 0)
        return client->exception;
    return error;
}

// Failures carry the value the colormap layer left behind. It starts at 0 for each request,
// so that a failure that names no value never reports one left by another client.
void ClearPendingErrorValue()
{
    pendingErrorValue = 0;
}

// Differs from ResultRule in filling errorValue from what the colormap layer left. Call
// ClearPendingErrorValue just before the operation whose result is passed in.
int PendingResult(ClientRecord* client, int error)
{
    if (client->exception != 0)
        return client->exception;
    if (error != 0)
        client->errorValue = pendingErrorValue;
    return error;
}

// A request of fixed part `fixed` units followed by a name whose length is at `lengthAt`.
bool NamedLengthMatches(const ClientRecord* client, std::uint32_t fixed, int lengthAt)
{
    // The length field lies inside the fixed part, so that part must be present before the field
    // is read.
    if (client->requestLength < fixed)
        return false;
    const std::uint32_t n = RequestCard16(client, lengthAt);
    // The name is padded to whole units: with 3 fixed units and a 5-byte name, (5 + 12 + 3) / 4 =
    // 5 units.
    return client->requestLength == (n + fixed * 4 + 3) / 4;
}

// The colour count of AllocColorCells and AllocColorPlanes, then their contiguous byte.
int CheckColorsAndContiguous(ClientRecord* client, std::uint32_t colors)
{
    // Refusing 0 here also means that the callers' buffers have room for at least one pixel.
    if (colors == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    if (client->request[1] > 1) {
        client->errorValue = client->request[1];
        return BadValue;
    }
    return 0;
}

}  // namespace

int HandleCreateColormap(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    const std::uint8_t alloc = client->request[1];
    if (alloc != AllocNone && alloc != AllocAll) {
        client->errorValue = alloc;
        return BadValue;
    }
    const std::uint32_t id = RequestCard32(client, 4);
    // Checked before anything is created, so that a used or foreign id cannot replace an existing
    // resource.
    if (!IsLegalNewId(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    WindowNode* window = LookupWindowById(RequestCard32(client, 8), client);
    if (window == nullptr)
        return BadWindow;
    ScreenRecord* screen = WindowDrawable(window)->screen;
    const std::uint32_t visualId = RequestCard32(client, 12);
    // The visual is searched on the window's own screen only, which is how a visual from elsewhere
    // ends in BadMatch.
    for (int i = 0; screen != nullptr && i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId != visualId)
            continue;
        // CreateColormap needs a place for its result, but this handler has no further use for it;
        // clients refer to the colormap by id.
        ColormapRecord* colormap = nullptr;
        return ResultRule(client, CreateColormap(id, screen, &screen->visuals[i], &colormap, alloc, client->index));
    }
    // A visual of another screen, or of none, does not match the window.
    client->errorValue = visualId;
    return BadMatch;
}

int HandleFreeColormap(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    ColormapRecord* colormap = LookupColormap(client, id);
    if (colormap == nullptr)
        return BadColor;
    // Freeing a default colormap is accepted and does nothing, since the screen still depends on
    // it.
    if ((colormap->flags & ColormapIsDefault) == 0)
        DeleteResource(id, ResourceTypeNone);
    return client->exception;
}

int HandleCopyColormapAndFree(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    const std::uint32_t newId = RequestCard32(client, 4);
    if (!IsLegalNewId(newId, client)) {
        client->errorValue = newId;
        return BadIDChoice;
    }
    ColormapRecord* source = LookupColormap(client, RequestCard32(client, 8));
    // The new id is checked before the source, so a request with both wrong reports BadIDChoice.
    if (source == nullptr)
        return BadColor;
    return ResultRule(client, dixCopyColormapAndFree(newId, source, client->index));
}

int HandleInstallColormap(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    DeviceInstallColormap(colormap);
    return client->exception;
}

int HandleUninstallColormap(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    // The default colormap is left installed, and the client gets no error for asking.
    if (colormap->id != colormap->screen->defaultColormap)
        DeviceUninstallColormap(colormap);
    return client->exception;
}

int HandleListInstalledColormaps(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    ScreenRecord* screen = WindowDrawable(window)->screen;
    // At least one entry, so the buffer is not empty even if the screen states no maximum.
    const int room = screen->maxInstalledColormaps > 0 ? screen->maxInstalledColormaps : 1;
    std::unique_ptr<std::uint32_t[], XFree> ids{static_cast<std::uint32_t*>(xalloc(std::int64_t{room} * 4))};
    if (!ids)
        return BadAlloc;
    int n = DeviceListInstalledColormaps(screen, ids.get());
    // The count sets both the reply length and the number of bytes sent, so it is held between 0
    // and the size of the buffer.
    if (n < 0)
        n = 0;
    if (n > room)
        n = room;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, static_cast<std::uint32_t>(n));
    PutCard16(reply, 8, static_cast<std::uint16_t>(n));
    WriteReplyToClient(client, ListInstalledColormapsOpcode, ReplySize, reply);
    // One 4-byte id per unit announced in the header. The swap function is used for a client of
    // the other byte order.
    WriteListToClient(client, WriteSwapped32InPlace, n * 4, ids.get());
    return client->exception;
}

int HandleAllocColor(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    std::uint16_t red = RequestCard16(client, 8);
    std::uint16_t green = RequestCard16(client, 10);
    std::uint16_t blue = RequestCard16(client, 12);
    std::uint32_t pixel = 0;
    // The three colours go in as requested and come back as allocated; the reply carries the
    // latter.
    const int error = AllocColor(colormap, &red, &green, &blue, &pixel, client->index);
    if (error != 0)
        return ResultRule(client, error);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    // Bytes 14 and 15 are unused and stay 0 from the initialiser.
    PutCard16(reply, 8, red);
    PutCard16(reply, 10, green);
    PutCard16(reply, 12, blue);
    PutCard32(reply, 16, pixel);
    WriteReplyToClient(client, AllocColorOpcode, ReplySize, reply);
    return client->exception;
}

int HandleAllocNamedColor(ClientRecord* client)
{
    if (!NamedLengthMatches(client, 3, 8))
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    const std::uint32_t n = RequestCard16(client, 8);
    std::uint16_t exact[3] = {};
    // The name starts right after the 3 fixed units, and its length excludes the padding.
    if (!LookupNamedColor(colormap->screen, reinterpret_cast<const char*>(client->request + 12), n, &exact[0],
                          &exact[1], &exact[2]))
        return BadName;
    // AllocColor overwrites its arguments, so it works on a copy and the database values remain
    // for the reply.
    std::uint16_t visual[3] = {exact[0], exact[1], exact[2]};
    std::uint32_t pixel = 0;
    const int error = AllocColor(colormap, &visual[0], &visual[1], &visual[2], &pixel, client->index);
    if (error != 0)
        return ResultRule(client, error);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    PutCard32(reply, 8, pixel);
    // The exact colour fills offsets 12, 14 and 16, the allocated one 18, 20 and 22.
    for (int i = 0; i < 3; ++i) {
        PutCard16(reply, 12 + 2 * i, exact[i]);
        PutCard16(reply, 18 + 2 * i, visual[i]);
    }
    WriteReplyToClient(client, AllocNamedColorOpcode, ReplySize, reply);
    return client->exception;
}

int HandleAllocColorCells(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    const std::uint32_t colors = RequestCard16(client, 8);
    const std::uint32_t planes = RequestCard16(client, 10);
    const int checked = CheckColorsAndContiguous(client, colors);
    if (checked != 0)
        return checked;
    const std::uint8_t contiguous = client->request[1];
    // One buffer holds the pixels and then the masks, in the order the reply sends them. With 4
    // colours and 2 planes it has 6 words, the masks start at word 4, and 24 bytes follow the
    // reply. At most 65535 + 65535 words are possible, so the later 32-bit casts lose nothing.
    const std::int64_t words = std::int64_t{colors} + planes;
    std::unique_ptr<std::uint32_t[], XFree> buffer{static_cast<std::uint32_t*>(xalloc(words * 4))};
    if (!buffer)
        return BadAlloc;
    const int error = dixAllocColorCells(client->index, colormap, static_cast<int>(colors), static_cast<int>(planes),
                                         contiguous != 0, buffer.get(), buffer.get() + colors);
    if (error != 0)
        return ResultRule(client, error);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, static_cast<std::uint32_t>(words));
    PutCard16(reply, 8, static_cast<std::uint16_t>(colors));
    PutCard16(reply, 10, static_cast<std::uint16_t>(planes));
    WriteReplyToClient(client, AllocColorCellsOpcode, ReplySize, reply);
    WriteListToClient(client, WriteSwapped32InPlace, static_cast<std::int32_t>(words * 4), buffer.get());
    return client->exception;
}

int HandleAllocColorPlanes(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    const std::uint32_t colors = RequestCard16(client, 8);
    const int checked = CheckColorsAndContiguous(client, colors);
    if (checked != 0)
        return checked;
    const std::uint8_t contiguous = client->request[1];
    // Just the pixels need a buffer, because the three masks have fixed places in the reply.
    std::unique_ptr<std::uint32_t[], XFree> pixels{static_cast<std::uint32_t*>(xalloc(std::int64_t{colors} * 4))};
    if (!pixels)
        return BadAlloc;
    std::uint32_t masks[3] = {};
    // The numbers of red, green and blue planes sit at offsets 10, 12 and 14.
    const int error = dixAllocColorPlanes(client->index, colormap, static_cast<int>(colors), RequestCard16(client, 10),
                                          RequestCard16(client, 12), RequestCard16(client, 14), contiguous != 0,
                                          pixels.get(), &masks[0], &masks[1], &masks[2]);
    if (error != 0)
        return ResultRule(client, error);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, colors);
    PutCard16(reply, 8, static_cast<std::uint16_t>(colors));
    // Red, green and blue masks go to offsets 12, 16 and 20.
    for (int i = 0; i < 3; ++i)
        PutCard32(reply, 12 + 4 * i, masks[i]);
    WriteReplyToClient(client, AllocColorPlanesOpcode, ReplySize, reply);
    WriteListToClient(client, WriteSwapped32InPlace, static_cast<std::int32_t>(colors * 4), pixels.get());
    return client->exception;
}

int HandleFreeColors(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    // A colormap made with AllocAll has no individually allocated cells that could be given back.
    if ((colormap->flags & ColormapAllAllocated) != 0)
        return BadAccess;
    // There is no count field: whatever follows the 3 fixed units is the pixel list. The length
    // check above keeps this subtraction from wrapping.
    const std::uint32_t count = client->requestLength - 3;
    // Stays null for an empty list, and dixFreeColors then gets a count of 0.
    std::unique_ptr<std::uint32_t[], XFree> pixels;
    if (count > 0) {
        pixels.reset(static_cast<std::uint32_t*>(xalloc(std::int64_t{count} * 4)));
        if (!pixels)
            return BadAlloc;
        std::memcpy(pixels.get(), client->request + 12, std::size_t{count} * 4);
    }
    ClearPendingErrorValue();
    // The value at offset 8 is the plane mask, which applies to every pixel in the list.
    const int error =
        dixFreeColors(colormap, client->index, static_cast<int>(count), pixels.get(), RequestCard32(client, 8));
    return PendingResult(client, error);
}

int HandleStoreColors(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    // Items start after 8 bytes and must fill the rest exactly. With 12-byte items, 5 units leave
    // 12 bytes and so one item; 6 units leave 16 and give BadLength.
    const std::int64_t bytes = std::int64_t{client->requestLength} * 4 - 8;
    if (bytes % ColorItemSize != 0)
        return BadLength;
    const std::int64_t count = bytes / ColorItemSize;
    std::unique_ptr<ColorItem[], XFree> items;
    if (count > 0) {
        items.reset(static_cast<ColorItem*>(xalloc(bytes)));
        if (!items)
            return BadAlloc;
        std::memcpy(items.get(), client->request + 8, static_cast<std::size_t>(bytes));
    }
    ClearPendingErrorValue();
    return PendingResult(client, StoreColors(colormap, static_cast<int>(count), items.get()));
}

int HandleStoreNamedColor(ClientRecord* client)
{
    // The fixed part is one unit longer than in the other named requests because it also carries
    // the pixel, so the name length moves to offset 12 and the text to 16.
    if (!NamedLengthMatches(client, 4, 12))
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    ColorItem item{};
    if (!LookupNamedColor(colormap->screen, reinterpret_cast<const char*>(client->request + 16),
                          RequestCard16(client, 12), &item.red, &item.green, &item.blue))
        return BadName;
    item.pixel = RequestCard32(client, 8);
    // The flags tell which of red, green and blue are stored; the rest keep their present value in
    // the cell.
    item.flags = client->request[1];
    ClearPendingErrorValue();
    return PendingResult(client, StoreColors(colormap, 1, &item));
}

int HandleQueryColors(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    const std::uint32_t count = client->requestLength - 2;
    std::unique_ptr<std::uint32_t[], XFree> pixels;
    std::unique_ptr<RgbItem[], XFree> items;
    if (count > 0) {
        pixels.reset(static_cast<std::uint32_t*>(xalloc(std::int64_t{count} * 4)));
        // Zeroed, so that parts of an item that QueryColors does not fill go out as 0 and not as
        // old heap contents.
        items.reset(static_cast<RgbItem*>(xallocZeroed(std::int64_t{count} * std::int64_t{sizeof(RgbItem)})));
        if (!pixels || !items)
            return BadAlloc;
        std::memcpy(pixels.get(), client->request + 8, std::size_t{count} * 4);
    }
    ClearPendingErrorValue();
    const int error = QueryColors(colormap, static_cast<int>(count), pixels.get(), items.get());
    // An error ends the request before any reply is written, as a client gets one or the other.
    if (error != 0)
        return PendingResult(client, error);
    std::uint8_t reply[ReplySize] = {};
    // An item is 8 bytes, or two units: 3 pixels announce 6 units and send 24 bytes.
    PutReplyHeader(reply, client, count * 2);
    PutCard16(reply, 8, static_cast<std::uint16_t>(count));
    WriteReplyToClient(client, QueryColorsOpcode, ReplySize, reply);
    // An empty query is still answered, with a reply that announces no items.
    if (count > 0)
        WriteListToClient(client, WriteSwappedRgbItems, static_cast<std::int32_t>(count * sizeof(RgbItem)),
                          items.get());
    return client->exception;
}

int HandleLookupColor(ClientRecord* client)
{
    if (!NamedLengthMatches(client, 3, 8))
        return BadLength;
    ColormapRecord* colormap = LookupColormap(client, RequestCard32(client, 4));
    if (colormap == nullptr)
        return BadColor;
    std::uint16_t exact[3] = {};
    if (!LookupNamedColor(colormap->screen, reinterpret_cast<const char*>(client->request + 12),
                          RequestCard16(client, 8), &exact[0], &exact[1], &exact[2]))
        return BadName;
    std::uint16_t visual[3] = {exact[0], exact[1], exact[2]};
    // Turns the exact colour into what the visual can show, without taking a cell in the colormap.
    // This is what sets the request apart from AllocNamedColor.
    DeviceResolveRGB(colormap->screen, &visual[0], &visual[1], &visual[2], colormap->visual);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    // No pixel is returned, so the exact colour starts at offset 8 and the displayable one at 14.
    for (int i = 0; i < 3; ++i) {
        PutCard16(reply, 8 + 2 * i, exact[i]);
        PutCard16(reply, 14 + 2 * i, visual[i]);
    }
    WriteReplyToClient(client, LookupColorOpcode, ReplySize, reply);
    return client->exception;
}
