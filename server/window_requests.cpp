/*
 * These handlers carry out the core requests that create, change, move, destroy and query windows.
 * Each checks the request length before it reads fields by byte offset, turns ids into records,
 * and then leaves the operation to the windowing code or builds a reply itself. Fields are read in
 * host order; for a client of the other byte order server/swap_requests.cpp has converted them
 * beforehand. The returned value is 0 or an error code, and a nonzero client->exception takes the
 * place of the operation's own result. Replies start as zeroed buffers, so fields that do not
 * apply are sent as zero.
 */
#include "server/window_requests.h"

#include <bit>
#include <cstring>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/swap.h"
#include "windowing/window.h"
#include "windowing/window_attributes.h"
#include "windowing/window_geometry.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"
#include "windowing/save_sets.h"

namespace {

// What a handler answers once its operation has reported: a broken client comes first.
int Outcome(const ClientRecord* client, int error)
{
    // With exception set, even a successful operation (error 0) returns the exception, so the
    // caller still learns that the client is broken.
    return client->exception != 0 ? client->exception : error;
}

// The window named at offset 4 of a request of exactly `units` units.
int WindowOfShortRequest(ClientRecord* client, std::uint32_t units, WindowNode** window)
{
    // The length must be checked before the id at offset 4 is read. On BadLength `*window` is left
    // as it was, and on BadWindow it is null, so callers may use it only after a return of 0.
    if (client->requestLength != units)
        return BadLength;
    *window = LookupWindowById(RequestCard32(client, 4), client);
    return *window != nullptr ? 0 : BadWindow;
}

std::uint32_t RootIdOf(const ScreenRecord* screen)
{
    // Both the table and its entry may be null; the id is then 0, which a reply can carry as no
    // window.
    const WindowNode* root = rootWindows != nullptr ? rootWindows[screen->index] : nullptr;
    return root != nullptr ? root->drawable.id : 0;
}

// The topmost mapped child of the window that holds the point, border included.
WindowNode* ChildAtPoint(WindowNode* window, std::int64_t x, std::int64_t y)
{
    // The children are linked from top to bottom, so the first one that passes all the tests is
    // the one seen at the point. Coordinates are absolute on the screen, as the drawable's x and y
    // are.
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        if (!IsMapped(child))
            continue;
        const std::int64_t border = child->borderWidth;
        // The box is half open. A child at x 10 with width 20 and border 2 covers 8 up to but not
        // including 32, so 31 hits and 32 misses. The sums are made in 64 bits and clamped
        // afterwards, so a window near the edge of the range does not wrap.
        const Box box = ClampedBox(child->drawable.x - border, child->drawable.y - border,
                                   std::int64_t{child->drawable.x} + child->drawable.width + border,
                                   std::int64_t{child->drawable.y} + child->drawable.height + border);
        if (x < box.x1 || x >= box.x2 || y < box.y1 || y >= box.y2)
            continue;
        Box found{};
        // The rectangle test is enough for an unshaped window. A shaped one must also contain the
        // point in its real region, or the search goes on to the windows below. `found` is only an
        // output the region call requires.
        if (BoundingShape(child) != nullptr &&
            !child->drawable.screen->RgnPointIn(&child->borderSize, static_cast<int>(x), static_cast<int>(y), &found))
            continue;
        return child;
    }
    return nullptr;
}

}  // namespace

int HandleCreateWindow(ClientRecord* client)
{
    constexpr std::uint32_t FixedUnits = 8;
    // The fixed part is 32 bytes. This first check makes the mask at 28 readable; the exact length
    // can be checked only once the mask is known.
    if (client->requestLength < FixedUnits)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    // The new id is checked before anything is created, so a refusal leaves nothing to undo.
    if (!IsLegalNewId(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    WindowNode* parent = LookupWindowById(RequestCard32(client, 8), client);
    if (parent == nullptr)
        return BadWindow;
    const std::uint32_t valueMask = RequestCard32(client, 28);
    // Each set bit of the mask stands for one 4-byte value. A mask with three bits needs exactly 8
    // + 3 = 11 units. This check also guards the copy below, which takes its size from the mask.
    if (client->requestLength != FixedUnits + static_cast<std::uint32_t>(CountSetBits(valueMask)))
        return BadLength;
    const unsigned width = RequestCard16(client, 16);
    const unsigned height = RequestCard16(client, 18);
    if (width == 0 || height == 0) {
        // Whichever of the two sizes is at fault, the offending value is 0.
        client->errorValue = 0;
        return BadValue;
    }
    // The values are copied out so that they are aligned whatever the buffer holds.
    const int valueCount = CountSetBits(valueMask);
    // A 32-bit mask has at most 32 set bits, so the array cannot overflow.
    std::uint32_t values[32];
    std::memcpy(values, client->request + 32, static_cast<std::size_t>(valueCount) * 4);
    int error = 0;
    WindowNode* window = dixCreateWindow(id, parent, RequestInt16(client, 12), RequestInt16(client, 14), width, height,
                                         RequestCard16(client, 20), RequestCard16(client, 22), valueMask, values,
                                         client->request[1], client, RequestCard32(client, 24), &error);
    if (window == nullptr)
        return Outcome(client, error);
    // A failed add destroys the window through its delete function, which must not tell the
    // creator about a window it never had.
    const std::uint32_t eventMask = window->eventMask;
    // The mask is put back only after the add has succeeded. After a failed add `window` must not
    // be touched again, because it has been destroyed.
    window->eventMask = 0;
    if (!AddResource(id, ResourceTypeWindow, window))
        return Outcome(client, BadAlloc);
    window->eventMask = eventMask;
    return client->exception;
}

int HandleChangeWindowAttributes(ClientRecord* client)
{
    constexpr std::uint32_t FixedUnits = 3;
    if (client->requestLength < FixedUnits)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const std::uint32_t valueMask = RequestCard32(client, 8);
    const int valueCount = CountSetBits(valueMask);
    // An empty mask is accepted: the length is then exactly 3 units, nothing is copied, and the
    // attributes function is called with no values.
    if (client->requestLength != FixedUnits + static_cast<std::uint32_t>(valueCount))
        return BadLength;
    std::uint32_t values[32];
    std::memcpy(values, client->request + 12, static_cast<std::size_t>(valueCount) * 4);
    return Outcome(client, dixChangeWindowAttributes(window, valueMask, values, client));
}

int HandleGetWindowAttributes(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    dixGetWindowAttributes(window, client);
    return client->exception;
}

int HandleDestroyWindow(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    // A window without a parent is a root. It is not destroyed, and the request still ends without
    // an error. Other windows are removed through the resource table, so that the id goes together
    // with the window.
    if (window->parent != nullptr)
        DeleteResource(window->drawable.id, ResourceTypeNone);
    return client->exception;
}

int HandleDestroySubwindows(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    dixDestroySubwindows(window, client);
    return client->exception;
}

int HandleMapWindow(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    return Outcome(client, dixMapWindow(window, client));
}

int HandleMapSubwindows(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    dixMapSubwindows(window, client);
    return client->exception;
}

int HandleUnmapWindow(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    return Outcome(client, dixUnmapWindow(window, false));
}

int HandleUnmapSubwindows(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    dixUnmapSubwindows(window);
    return client->exception;
}

int HandleConfigureWindow(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const std::uint32_t mask = RequestCard16(client, 8);
    // The mask has 16 bits, so at most 16 values can follow and they fit in `values`. A mask with
    // two bits set needs 3 + 2 = 5 units.
    if (client->requestLength != 3u + static_cast<unsigned>(std::popcount(mask)))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr) {
        client->errorValue = RequestCard32(client, 4);
        return BadWindow;
    }
    std::uint32_t values[16] = {};
    // The values are packed without gaps: values[0] belongs to the first bit that is set, not
    // necessarily to bit 0, so the array means nothing without the mask.
    for (int i = 0; i < std::popcount(mask); ++i)
        values[i] = RequestCard32(client, 12 + 4 * i);
    return Outcome(client, ConfigureWindow(window, mask, values, client));
}

int HandleChangeSaveSet(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    // A client may not put its own window in its save set. The owner is derived from the id alone,
    // and this test comes before the mode is examined, so BadMatch wins if both are wrong.
    if (ClientIndexOfId(window->drawable.id) == client->index)
        return BadMatch;
    const std::uint8_t mode = client->request[1];
    if (mode != SetModeInsert && mode != SetModeDelete) {
        client->errorValue = mode;
        return BadValue;
    }
    return Outcome(client, ChangeClientSaveSet(client, window, mode));
}

int HandleReparentWindow(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 4, &window))
        return error;
    WindowNode* newParent = LookupWindowById(RequestCard32(client, 8), client);
    if (newParent == nullptr)
        return BadWindow;
    // These three tests precede the move, so a refused request leaves the tree as it was. The
    // first keeps a window on its own screen.
    if (window->drawable.screen != newParent->drawable.screen)
        return BadMatch;
    // A parent-relative background takes its contents from the parent, which works only when both
    // have the same depth.
    if (BackgroundKind(window) == BackgroundParentRelative && window->drawable.depth != newParent->drawable.depth)
        return BadMatch;
    // An InputOnly window cannot have an InputOutput child. The reverse is allowed.
    if (window->drawable.windowClass == InputOutput && newParent->drawable.windowClass == InputOnly)
        return BadMatch;
    return Outcome(client,
                   dixReparentWindow(window, newParent, RequestInt16(client, 12), RequestInt16(client, 14), client));
}

int HandleCirculateWindow(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint8_t direction = client->request[1];
    // The direction is tested before the window is looked up, so a request with both wrong is
    // answered with BadValue.
    if (direction > LowerHighest) {
        client->errorValue = direction;
        return BadValue;
    }
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    return Outcome(client, dixCirculateWindow(window, direction, client));
}

int HandleGetGeometry(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    DrawableHeader* drawable = nullptr;
    // The drawable the client used last is remembered with its id, which saves the lookup when the
    // same one is named again. Otherwise the search covers the whole drawable class, since the id
    // may name a window or a pixmap.
    if (client->lastDrawable != nullptr && client->lastDrawableId == id)
        drawable = client->lastDrawable;
    else
        drawable = static_cast<DrawableHeader*>(LookupResourceByClass(id, ResourceClassDrawable));
    if (drawable == nullptr) {
        client->errorValue = id;
        return BadDrawable;
    }
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    reply[1] = drawable->depth;
    PutCard32(reply, 8, RootIdOf(drawable->screen));
    if (drawable->kind != DrawablePixmap) {
        // The cast is valid only because a drawable of any kind but a pixmap is the header at the
        // start of a WindowNode. A pixmap skips this block, so its position and border stay 0.
        const auto* window = reinterpret_cast<const WindowNode*>(drawable);
        // The stored origin is that of the inside of the window, while the reply gives the outer
        // corner of the border. An origin of 12 with a border of 2 is reported as 10.
        PutCard16(reply, 12, static_cast<std::uint16_t>(window->originX - window->borderWidth));
        PutCard16(reply, 14, static_cast<std::uint16_t>(window->originY - window->borderWidth));
        PutCard16(reply, 20, window->borderWidth);
    }
    PutCard16(reply, 16, drawable->width);
    PutCard16(reply, 18, drawable->height);
    WriteReplyToClient(client, GetGeometryOpcode, ReplySize, reply);
    return client->exception;
}

int HandleQueryTree(ClientRecord* client)
{
    WindowNode* window = nullptr;
    if (const int error = WindowOfShortRequest(client, 2, &window))
        return error;
    const WindowNode* saver = SaverTopChild(window);
    int count = 0;
    // The walk goes from the bottom window to the top, the order in which the ids are sent. It
    // stops at the saver's window, which keeps that window out of the answer. The second walk must
    // use the same condition, or it would not match the allocated size.
    for (const WindowNode* child = window->lastChild; child != nullptr && child != saver;
         child = child->previousSibling)
        ++count;
    std::uint32_t* ids = nullptr;
    if (count > 0) {
        ids = static_cast<std::uint32_t*>(xalloc(std::int64_t{count} * 4));
        // Nothing has been written yet, so the client gets a plain error and not a reply cut
        // short.
        if (ids == nullptr)
            return BadAlloc;
        int i = 0;
        for (const WindowNode* child = window->lastChild; child != nullptr && child != saver;
             child = child->previousSibling)
            ids[i++] = child->drawable.id;
    }
    std::uint8_t reply[ReplySize] = {};
    // The reply length counts the 4-byte units after the fixed part. One id is one unit, so it
    // equals the number of children.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>(count));
    PutCard32(reply, 8, RootIdOf(window->drawable.screen));
    PutCard32(reply, 12, window->parent != nullptr ? window->parent->drawable.id : 0);
    PutCard16(reply, 16, static_cast<std::uint16_t>(count));
    WriteReplyToClient(client, QueryTreeOpcode, ReplySize, reply);
    // The ids must follow the header directly, since its length has promised them. Swapping
    // changes the array itself, which is harmless because it is a private copy that is freed
    // straight after.
    if (ids != nullptr) {
        if (client->swapped) {
            client->replySwapper = WriteSwapped32InPlace;
            WriteSwapped32InPlace(client, count * 4, ids);
        } else {
            WriteBytesToClient(client, count * 4, ids);
        }
        xfree(ids);
    }
    return client->exception;
}

int HandleTranslateCoords(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    WindowNode* source = LookupWindowById(RequestCard32(client, 4), client);
    if (source == nullptr)
        return BadWindow;
    WindowNode* destination = LookupWindowById(RequestCard32(client, 8), client);
    if (destination == nullptr)
        return BadWindow;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    // On different screens the coordinates cannot be compared. The reply is still sent, with the
    // same-screen byte, the child and the position all 0.
    if (source->drawable.screen == destination->drawable.screen) {
        // The point is first made absolute and then relative to the destination. With the source
        // at 100, an offset of 5 and the destination at 40, the absolute x is 105 and the reply
        // holds 65. The 64-bit sum is cut to 16 bits only when it is stored.
        const std::int64_t x = std::int64_t{source->drawable.x} + RequestInt16(client, 12);
        const std::int64_t y = std::int64_t{source->drawable.y} + RequestInt16(client, 14);
        const WindowNode* child = ChildAtPoint(destination, x, y);
        reply[1] = 1;
        PutCard32(reply, 8, child != nullptr ? child->drawable.id : 0);
        PutCard16(reply, 12, static_cast<std::uint16_t>(x - destination->drawable.x));
        PutCard16(reply, 14, static_cast<std::uint16_t>(y - destination->drawable.y));
    }
    WriteReplyToClient(client, TranslateCoordinatesOpcode, ReplySize, reply);
    return client->exception;
}
