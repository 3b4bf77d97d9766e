/*
 * Implements the SHAPE extension, which gives windows bounding and clip regions, reports them and
 * notifies clients of changes. Requests enter through DispatchShape, or through
 * DispatchSwappedShape, which turns fields around and joins the same path. The rectangles, mask
 * and combine handlers each build a region and pass it to ApplyToWindow and ApplyShapeOperation,
 * which own it from there, update the window and notify listeners. Listeners are held as two kinds
 * of resource, one per selection and one per window, whose delete functions maintain the same
 * list. InitShapeExtension must run first, since it creates those types.
 */
#include <cstring>

#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/graphics.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/swap.h"
#include "windowing/events.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"
#include "windowing/window_geometry.h"

namespace {

constexpr std::uint16_t ShapeMajorVersion = 1;
constexpr std::uint16_t ShapeMinorVersion = 0;

constexpr int ShapeBounding = 0;
constexpr int ShapeClip = 1;

constexpr int ShapeSet = 0;
constexpr int ShapeUnion = 1;
constexpr int ShapeIntersect = 2;
constexpr int ShapeSubtract = 3;
constexpr int ShapeInvert = 4;

// A ShapeRectangles request has 16 fixed bytes ahead of its list; each rectangle is x, y, width
// and height at 16 bits each.
constexpr int RectanglesOffset = 16;
constexpr int RectangleSize = 8;

// One client's wish to hear of a window's shape changes; a resource of that client under an
// id of its own, so it goes with the client.
struct ShapeSelection {
    ShapeSelection* next;
    ClientRecord* client;
    // DeleteShapeClient finds the list again through this pointer, so a selection must not outlive
    // its window. DeleteShapeEventList sees to that by removing the selections together with the
    // list.
    WindowNode* window;
    std::uint32_t id;
};

// The head of a window's selections, a resource under the window's id, so it goes with the
// window.
struct ShapeSelectionList {
    ShapeSelection* first;
};

// Both types are 0 until InitShapeExtension sets them; it takes 0 as failure and then does not
// register the extension.
std::uint32_t ShapeClientType = 0;
std::uint32_t ShapeEventType = 0;
int shapeOpcode = 0;
int shapeEventBase = 0;

using DefaultShapeProc = RegionRecord* (*)(WindowNode* window);

// The window with its border for the bounding kind, its inside for the clip kind, clamped as
// the window's own regions are.
Box DefaultShapeBox(const WindowNode* window, int kind)
{
    // A window 100 wide with a border of 2 gets a bounding box from -2 to 102 and a clip box from
    // 0 to 100. The sums are made in 64 bits so that they cannot overflow before ClampedBox sees
    // them.
    const int border = kind == ShapeBounding ? window->borderWidth : 0;
    return ClampedBox(-border, -border, std::int64_t{window->drawable.width} + border,
                      std::int64_t{window->drawable.height} + border);
}

// Makes a new region on each call, and it belongs to the caller: ApplyShapeOperation stores it in
// the window's slot, while HandleShapeCombine passes it on as the source.
RegionRecord* DefaultBoundingShape(WindowNode* window)
{
    const Box box = DefaultShapeBox(window, ShapeBounding);
    return window->drawable.screen->RgnCreate(&box, 1);
}

RegionRecord* DefaultClipShape(WindowNode* window)
{
    const Box box = DefaultShapeBox(window, ShapeClip);
    return window->drawable.screen->RgnCreate(&box, 1);
}

// Neither bounding nor clip: the kind becomes the error value.
bool KindIsInvalid(ClientRecord* client, int kind)
{
    if (kind == ShapeBounding || kind == ShapeClip)
        return false;
    client->errorValue = static_cast<std::uint32_t>(kind);
    return true;
}

// Takes an address inside window->optional without testing it, so the record must exist;
// ApplyToWindow makes sure of that first. Code that only reads a shape goes through CurrentShape.
RegionRecord** ShapeSlot(WindowNode* window, int kind)
{
    return kind == ShapeBounding ? &window->optional->boundingShape : &window->optional->clipShape;
}

RegionRecord* CurrentShape(const WindowNode* window, int kind)
{
    return kind == ShapeBounding ? BoundingShape(window) : ClipShape(window);
}

DefaultShapeProc DefaultShapeOf(int kind)
{
    return kind == ShapeBounding ? DefaultBoundingShape : DefaultClipShape;
}

// The shape's box, or the default shape's when the window has none of the kind.
Box ShapeExtents(WindowNode* window, int kind, bool* shaped)
{
    ScreenRecord* screen = window->drawable.screen;
    if (RegionRecord* shape = CurrentShape(window, kind)) {
        *shaped = true;
        return *screen->RgnExtents(shape);
    }
    *shaped = false;
    return DefaultShapeBox(window, kind);
}

// x2 and y2 lie one past the box, so the size is a plain difference: a box from -2 to 102 goes out
// as x -2 and width 104.
void PutExtents(std::uint8_t* bytes, int offset, const Box& box)
{
    PutInt16(bytes, offset, box.x1);
    PutInt16(bytes, offset + 2, box.y1);
    PutCard16(bytes, offset + 4, static_cast<std::uint16_t>(box.x2 - box.x1));
    PutCard16(bytes, offset + 6, static_cast<std::uint16_t>(box.y2 - box.y1));
}

// Must run after the new shape is in place, because the extents and the shaped flag are read from
// the window here. A window on which nobody has selected has no list and needs no event.
void SendShapeNotify(WindowNode* window, int kind)
{
    const auto* list = static_cast<ShapeSelectionList*>(LookupResourceByType(window->drawable.id, ShapeEventType));
    if (list == nullptr)
        return;
    bool shaped = false;
    const Box extents = ShapeExtents(window, kind, &shaped);
    for (const ShapeSelection* selection = list->first; selection != nullptr; selection = selection->next) {
        ClientRecord* client = selection->client;
        if (client == serverClient || client->gone)
            continue;
        // Built anew for each client because it carries that client's own sequence number. Zeroing
        // it keeps stack contents out of the unused bytes after 20.
        std::uint8_t event[EventSize] = {};
        event[0] = static_cast<std::uint8_t>(shapeEventBase);
        event[1] = static_cast<std::uint8_t>(kind);
        PutCard16(event, 2, static_cast<std::uint16_t>(client->sequence));
        PutCard32(event, 4, window->drawable.id);
        PutExtents(event, 8, extents);
        // The handlers that change a shape call RefreshClockNow before they do anything to the
        // window, so this is the time of the request.
        PutCard32(event, 16, ClockNow.milliseconds);
        event[20] = shaped ? 1 : 0;
        WriteClientEvents(client, 1, event);
    }
}

// Copies first and turns only the copy, so the source event stays in the server's order. The loop
// covers the four 16-bit extents at 8, 10, 12 and 14; the type, the kind and the shaped flag are
// single bytes and need no turning.
void SwapShapeNotifyEvent(const void* from, void* to)
{
    const auto* event = static_cast<const std::uint8_t*>(from);
    auto* swapped = static_cast<std::uint8_t*>(to);
    std::memcpy(swapped, event, EventSize);
    SwapCard16At(swapped + 2);
    SwapCard32At(swapped + 4);
    for (int offset = 8; offset < 16; offset += 2)
        SwapCard16At(swapped + offset);
    SwapCard32At(swapped + 16);
}

// Takes over `region`. A null region is ShapeMask's None: Set unshapes, and where the
// operation needs a region to work with it stands for an empty one, so Union changes
// nothing, Intersect and Invert leave an empty shape and Subtract leaves the current one.
// The window has its optional record.
int ApplyShapeOperation(ClientRecord* client, WindowNode* window, int kind, RegionRecord** slot, RegionRecord* region,
                        int operation, int dx, int dy, DefaultShapeProc defaultShape)
{
    ScreenRecord* screen = window->drawable.screen;
    if (region != nullptr && (dx != 0 || dy != 0))
        screen->RgnTranslate(region, dx, dy);
    // A root window keeps no shape, but the region is owned here and still has to be freed. The
    // operation has not been looked at yet, so even an unknown one is answered with Success.
    if (window->parent == nullptr) {
        if (region != nullptr)
            screen->RgnDestroy(region);
        return Success;
    }
    RegionRecord* current = *slot;
    // Says whether the region now lives in the slot. If so, the cleanup after the switch must
    // leave it alone; if not, it was only an operand and is freed there.
    bool taken = false;
    switch (operation) {
    case ShapeSet:
        if (current != nullptr)
            screen->RgnDestroy(current);
        *slot = region;
        taken = true;
        break;
    case ShapeUnion:
        // An unshaped window stays unshaped under Union: the slot remains null and the region is
        // freed below.
        if (current != nullptr && region != nullptr)
            (void)screen->RgnUnion(current, current, region);
        break;
    case ShapeIntersect:
        // With no current shape the region itself becomes the shape; it is not cut to the default
        // box.
        if (current == nullptr) {
            *slot = region;
            taken = true;
        } else if (region != nullptr) {
            (void)screen->RgnIntersect(current, current, region);
        } else {
            screen->RgnEmpty(current);
        }
        break;
    case ShapeSubtract:
        // Subtract needs something to cut from, so an unshaped window first gets its default shape
        // as a real region. A borderless window 100 wide, less a region from 0 to 40, keeps 40 to
        // 100. With a null region the window still ends up shaped, as its default box.
        if (current == nullptr) {
            current = defaultShape(window);
            if (current == nullptr) {
                if (region != nullptr)
                    screen->RgnDestroy(region);
                return BadAlloc;
            }
            *slot = current;
        }
        if (region != nullptr)
            (void)screen->RgnSubtract(current, current, region);
        break;
    case ShapeInvert:
        // Invert keeps what the region has and the current shape lacks: a region from 0 to 30 over
        // a shape from 0 to 10 leaves 10 to 30. The order of the last two operands therefore
        // matters, unlike in Union and Intersect.
        if (current == nullptr)
            *slot = screen->RgnCreate(nullptr, 1);
        else if (region == nullptr)
            screen->RgnEmpty(current);
        else
            (void)screen->RgnSubtract(current, region, current);
        break;
    default:
        client->errorValue = static_cast<std::uint32_t>(operation);
        if (region != nullptr)
            screen->RgnDestroy(region);
        return BadValue;
    }
    if (!taken && region != nullptr)
        screen->RgnDestroy(region);
    // Reached by every known operation, even one that changed nothing, such as Union on an
    // unshaped window, so listeners can get an event with the same extents as before.
    screen->ShapeChanged(window);
    SendShapeNotify(window, kind);
    return Success;
}

// Takes over the region even when it fails, so handlers must not touch it after this call. The
// optional record comes first because ShapeSlot returns an address inside it.
int ApplyToWindow(ClientRecord* client, WindowNode* window, int kind, RegionRecord* region, int operation, int dx,
                  int dy)
{
    if (!EnsureWindowOptional(window)) {
        if (region != nullptr)
            window->drawable.screen->RgnDestroy(region);
        return BadAlloc;
    }
    return ApplyShapeOperation(client, window, kind, ShapeSlot(window, kind), region, operation, dx, dy,
                               DefaultShapeOf(kind));
}

int HandleShapeQueryVersion(ClientRecord* client)
{
    if (!RequestHasUnits(client, 1))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutCard16(reply, 8, ShapeMajorVersion);
    PutCard16(reply, 10, ShapeMinorVersion);
    return SendExtensionReply(client, reply, {8, 10}, {});
}

int HandleShapeRectangles(ClientRecord* client)
{
    if (client->requestLength < 4)
        return BadLength;
    RefreshClockNow();
    WindowNode* window = LookupWindowById(RequestCard32(client, 8), client);
    if (window == nullptr)
        return BadWindow;
    const int operation = client->request[4];
    const int kind = client->request[5];
    const int ordering = client->request[6];
    if (KindIsInvalid(client, kind))
        return BadValue;
    if (ordering > YXBanded) {
        client->errorValue = static_cast<std::uint32_t>(ordering);
        return BadValue;
    }
    // With 8 units the list is 8 * 4 - 16 = 16 bytes, or 2 rectangles. With 5 units it is 4 bytes,
    // half a rectangle, and the answer is BadLength. With 4 units the list is empty, which is
    // allowed.
    const std::int64_t listBytes = std::int64_t{client->requestLength} * 4 - RectanglesOffset;
    if (listBytes % RectangleSize != 0)
        return BadLength;
    const int count = static_cast<int>(listBytes / RectangleSize);
    // The list is copied out of the input buffer: its rectangles need not be aligned there.
    auto* rectangles = static_cast<RegionRectangle*>(xalloc(listBytes));
    // For an empty list 0 bytes are asked for, and a null result then is no failure.
    if (rectangles == nullptr && count > 0)
        return BadAlloc;
    if (count > 0)
        std::memcpy(rectangles, client->request + RectanglesOffset, static_cast<std::size_t>(listBytes));
    // The client states how its rectangles are sorted. A negative result rejects that claim;
    // otherwise the result tells RgnFromRects which order to work with.
    const int clipKind = ClassifyRectOrder(count, rectangles, ordering);
    if (clipKind < 0) {
        xfree(rectangles);
        return BadMatch;
    }
    RegionRecord* region = window->drawable.screen->RgnFromRects(count, rectangles, clipKind);
    xfree(rectangles);
    if (region == nullptr)
        return BadAlloc;
    return ApplyToWindow(client, window, kind, region, operation, RequestInt16(client, 12), RequestInt16(client, 14));
}

int HandleShapeMask(ClientRecord* client)
{
    if (!RequestHasUnits(client, 5))
        return BadLength;
    RefreshClockNow();
    WindowNode* window = LookupWindowById(RequestCard32(client, 8), client);
    if (window == nullptr)
        return BadWindow;
    const int operation = client->request[4];
    const int kind = client->request[5];
    if (KindIsInvalid(client, kind))
        return BadValue;
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* region = nullptr;
    const std::uint32_t source = RequestCard32(client, 16);
    if (source != 0) {
        auto* bitmap = static_cast<PixmapRecord*>(LookupResourceByType(source, ResourceTypePixmap));
        // LookupResourceByType is not given the client, so the bad id is recorded here for the
        // error.
        if (bitmap == nullptr) {
            client->errorValue = source;
            return BadPixmap;
        }
        // A mask has one bit per pixel, hence depth 1, and it must belong to the window's screen,
        // whose functions build and later free the region.
        if (bitmap->drawable.screen != screen || bitmap->drawable.depth != 1)
            return BadMatch;
        region = screen->RgnFromBitmap(bitmap);
        if (region == nullptr)
            return BadAlloc;
    }
    return ApplyToWindow(client, window, kind, region, operation, RequestInt16(client, 12), RequestInt16(client, 14));
}

int HandleShapeCombine(ClientRecord* client)
{
    if (!RequestHasUnits(client, 5))
        return BadLength;
    RefreshClockNow();
    WindowNode* destination = LookupWindowById(RequestCard32(client, 8), client);
    if (destination == nullptr)
        return BadWindow;
    if (!EnsureWindowOptional(destination))
        return BadAlloc;
    const int operation = client->request[4];
    const int kind = client->request[5];
    const int sourceKind = client->request[6];
    if (KindIsInvalid(client, kind))
        return BadValue;
    WindowNode* source = LookupWindowById(RequestCard32(client, 16), client);
    if (source == nullptr)
        return BadWindow;
    if (KindIsInvalid(client, sourceKind))
        return BadValue;
    if (source->drawable.screen != destination->drawable.screen)
        return BadMatch;
    ScreenRecord* screen = destination->drawable.screen;
    RegionRecord* region = nullptr;
    // The source's shape is copied because ApplyShapeOperation keeps or frees the region it gets.
    // Without the copy two windows could share one region, and a window combined with itself would
    // have its own shape freed under it. An unshaped source counts as its default box.
    if (const RegionRecord* shape = CurrentShape(source, sourceKind)) {
        region = screen->RgnCreate(nullptr, 1);
        // A failed copy is turned into a null region, so the one test below covers every failed
        // way of making it.
        if (region != nullptr && !screen->RgnCopy(region, shape)) {
            screen->RgnDestroy(region);
            region = nullptr;
        }
    } else {
        region = DefaultShapeOf(sourceKind)(source);
    }
    if (region == nullptr)
        return BadAlloc;
    return ApplyToWindow(client, destination, kind, region, operation, RequestInt16(client, 12),
                         RequestInt16(client, 14));
}

int HandleShapeOffset(ClientRecord* client)
{
    if (!RequestHasUnits(client, 4))
        return BadLength;
    RefreshClockNow();
    WindowNode* window = LookupWindowById(RequestCard32(client, 8), client);
    if (window == nullptr)
        return BadWindow;
    const int kind = client->request[4];
    if (KindIsInvalid(client, kind))
        return BadValue;
    // Root windows are never shaped, and nobody hears of them.
    if (window->parent == nullptr)
        return Success;
    // Moves the stored region in place, so it keeps its owner. An unshaped window has nothing to
    // move, yet its listeners are still notified.
    if (RegionRecord* shape = CurrentShape(window, kind)) {
        window->drawable.screen->RgnTranslate(shape, RequestInt16(client, 12), RequestInt16(client, 14));
        window->drawable.screen->ShapeChanged(window);
    }
    SendShapeNotify(window, kind);
    return Success;
}

int HandleShapeQueryExtents(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    bool boundingShaped = false;
    bool clipShaped = false;
    // Both kinds are answered even for an unshaped window. The flags at 8 and 9 tell a real shape
    // from a default box, which the extents alone cannot do.
    const Box bounding = ShapeExtents(window, ShapeBounding, &boundingShaped);
    const Box clip = ShapeExtents(window, ShapeClip, &clipShaped);
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    reply[8] = boundingShaped ? 1 : 0;
    reply[9] = clipShaped ? 1 : 0;
    PutExtents(reply, 12, bounding);
    PutExtents(reply, 20, clip);
    return SendExtensionReply(client, reply, {12, 14, 16, 18, 20, 22, 24, 26}, {});
}

ShapeSelectionList* SelectionListOf(const WindowNode* window)
{
    return static_cast<ShapeSelectionList*>(LookupResourceByType(window->drawable.id, ShapeEventType));
}

// Returns the address of the pointer that leads to the client's record, either the list's first or
// another record's next. Writing through it unlinks the record without a search for its
// predecessor. Null means there is no list or no record in it.
ShapeSelection** LinkToSelection(ShapeSelectionList* list, const ClientRecord* client)
{
    if (list == nullptr)
        return nullptr;
    for (ShapeSelection** link = &list->first; *link != nullptr; link = &(*link)->next) {
        if ((*link)->client == client)
            return link;
    }
    return nullptr;
}

int SelectShapeInput(ClientRecord* client, WindowNode* window)
{
    ShapeSelectionList* list = SelectionListOf(window);
    // Selecting again succeeds without a second record, so a client has at most one in a window's
    // list and gets one event per change.
    if (LinkToSelection(list, client) != nullptr)
        return Success;
    auto* selection = static_cast<ShapeSelection*>(xalloc(sizeof(ShapeSelection)));
    if (selection == nullptr)
        return BadAlloc;
    *selection = ShapeSelection{nullptr, client, window, FakeClientID(client->index)};
    if (!AddResource(selection->id, ShapeClientType, selection))
        return BadAlloc;
    // The list is made with the window's first selection. If that fails, deleting the selection's
    // resource runs DeleteShapeClient, which frees the record, so it must not be freed here as
    // well.
    if (list == nullptr) {
        list = static_cast<ShapeSelectionList*>(xalloc(sizeof(ShapeSelectionList)));
        if (list == nullptr) {
            DeleteResource(selection->id, ResourceTypeNone);
            return BadAlloc;
        }
        list->first = nullptr;
        if (!AddResource(window->drawable.id, ShapeEventType, list)) {
            DeleteResource(selection->id, ResourceTypeNone);
            return BadAlloc;
        }
    }
    // Linking comes last, when nothing more can fail, so a record in the list has its resource
    // already.
    selection->next = list->first;
    list->first = selection;
    return Success;
}

void DeselectShapeInput(const ClientRecord* client, const WindowNode* window)
{
    ShapeSelection** link = LinkToSelection(SelectionListOf(window), client);
    if (link == nullptr)
        return;
    ShapeSelection* selection = *link;
    // The record is still read and then freed below, so DeleteShapeClient must not run for this
    // removal or the record would be freed twice. The window's list stays, even when empty, for
    // the next selection.
    DeleteResourceOfType(selection->id, ShapeClientType, true);
    *link = selection->next;
    xfree(selection);
}

int HandleShapeSelectInput(ClientRecord* client)
{
    if (!RequestHasUnits(client, 3))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    switch (client->request[8]) {
    case 0:
        DeselectShapeInput(client, window);
        return Success;
    case 1:
        return SelectShapeInput(client, window);
    default:
        client->errorValue = client->request[8];
        return BadValue;
    }
}

int HandleShapeInputSelected(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    // Set after BeginExtensionReply, which writes the header this byte belongs to. It is a single
    // byte, so no offsets are listed for turning.
    reply[1] = LinkToSelection(SelectionListOf(window), client) != nullptr ? 1 : 0;
    return SendExtensionReply(client, reply, {}, {});
}

int HandleShapeGetRectangles(ClientRecord* client)
{
    if (!RequestHasUnits(client, 3))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const int kind = client->request[8];
    if (KindIsInvalid(client, kind))
        return BadValue;
    // Three cases lead to the same boxes and count. A region of one box has no data block and
    // keeps the box in its extents; an empty region has a block with count 0, so no rectangles
    // follow the reply.
    const RegionRecord* shape = CurrentShape(window, kind);
    Box single{};
    const Box* boxes = &single;
    int count = 1;
    if (shape == nullptr) {
        single = DefaultShapeBox(window, kind);
    } else if (shape->data == nullptr) {
        single = shape->extents;
    } else {
        count = shape->data->count;
        boxes = RegionDataBoxes(shape->data);
    }
    auto* rectangles = static_cast<std::uint8_t*>(xalloc(std::int64_t{count} * RectangleSize));
    if (rectangles == nullptr && count > 0)
        return BadAlloc;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* rectangle = rectangles + std::int64_t{i} * RectangleSize;
        PutInt16(rectangle, 0, boxes[i].x1);
        PutInt16(rectangle, 2, boxes[i].y1);
        PutCard16(rectangle, 4, static_cast<std::uint16_t>(boxes[i].x2 - boxes[i].x1));
        PutCard16(rectangle, 6, static_cast<std::uint16_t>(boxes[i].y2 - boxes[i].y1));
    }
    std::uint8_t reply[ReplySize] = {};
    // A rectangle is 8 bytes, or 2 units: 3 rectangles announce 6 units and 24 bytes follow. The
    // two must agree, or the client would lose its place in the stream.
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>(count) * 2);
    reply[1] = YXBanded;
    PutCard32(reply, 8, static_cast<std::uint32_t>(count));
    SendExtensionReply(client, reply, {}, {8});
    if (count > 0)
        WriteListToClient(client, WriteSwapped16, count * RectangleSize, rectangles);
    xfree(rectangles);
    return client->exception;
}

// The position is the minor opcode, so the order must match ShapeNames and the case numbers in
// DispatchSwappedShape. A handler added here also needs the count in DispatchShape raised.
constexpr RequestHandler ShapeHandlers[] = {
    HandleShapeQueryVersion, HandleShapeRectangles,    HandleShapeMask,
    HandleShapeCombine,      HandleShapeOffset,        HandleShapeQueryExtents,
    HandleShapeSelectInput,  HandleShapeInputSelected, HandleShapeGetRectangles,
};

int DispatchShape(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, ShapeHandlers, 9);
}

void SwapOffsets(ClientRecord* client)
{
    SwapRequestCard16(client, 12);
    SwapRequestCard16(client, 14);
}

// Fields are turned only when the length is one the handler accepts. With another length the
// handler answers BadLength before reading them, and turning them could reach past the end of the
// request.
int DispatchSwappedShape(ClientRecord* client)
{
    SwapRequestLength(client);
    const std::uint32_t units = client->requestLength;
    switch (client->request[1]) {
    case 1:
        if (units >= 4) {
            SwapRequestCard32(client, 8);
            SwapOffsets(client);
            // Each unit holds two 16-bit values, and the 4 fixed units account for the 8 taken
            // off: 8 units give 8 * 2 - 8 = 8 values, which is 2 rectangles.
            SwapShortArray(client->request + RectanglesOffset, std::int64_t{units} * 2 - 8);
        }
        break;
    case 2:
    case 3:
        if (units == 5) {
            SwapRequestCard32(client, 8);
            SwapOffsets(client);
            SwapRequestCard32(client, 16);
        }
        break;
    case 4:
        if (units == 4) {
            SwapRequestCard32(client, 8);
            SwapOffsets(client);
        }
        break;
    case 5:
    case 7:
        if (units == 2)
            SwapRequestCard32(client, 4);
        break;
    case 6:
    case 8:
        if (units == 3)
            SwapRequestCard32(client, 4);
        break;
    // ShapeQueryVersion has no fields to turn, and an unknown opcode gets BadRequest from
    // DispatchByMinorOpcode.
    default:
        break;
    }
    return DispatchShape(client);
}

void ResetShape(ExtensionRecord*)
{
}

// Runs when a selection's resource is deleted, as when its client goes. The record must leave the
// list before it is freed, or SendShapeNotify would later walk into freed memory.
int DeleteShapeClient(void* value, std::uint32_t)
{
    auto* selection = static_cast<ShapeSelection*>(value);
    // A selection whose window list could not be made is in no list.
    if (ShapeSelection** link = LinkToSelection(SelectionListOf(selection->window), selection->client)) {
        if (*link == selection)
            *link = selection->next;
    }
    xfree(selection);
    return 1;
}

// Runs when the window's resources go. It removes each selection's own resource too, so none is
// left pointing at a window that is gone.
int DeleteShapeEventList(void* value, std::uint32_t)
{
    auto* list = static_cast<ShapeSelectionList*>(value);
    ShapeSelection* selection = list->first;
    while (selection != nullptr) {
        // Read now because the record is freed before the loop moves on.
        ShapeSelection* next = selection->next;
        DeleteResourceOfType(selection->id, ShapeClientType, true);
        xfree(selection);
        selection = next;
    }
    xfree(list);
    return 1;
}

}  // namespace

void InitShapeExtension()
{
    // The types come before registration because the handlers file selections under them as soon
    // as requests can arrive.
    ShapeClientType = NewResourceType(DeleteShapeClient);
    ShapeEventType = NewResourceType(DeleteShapeEventList);
    if (ShapeClientType == 0 || ShapeEventType == 0)
        return;
    ExtensionRecord* extension = RegisterExtension("SHAPE", 1, 0, DispatchShape, DispatchSwappedShape, ResetShape,
                                                   SecondByteMinorOpcode, ShapeRequestName);
    if (extension == nullptr)
        return;
    shapeOpcode = extension->majorOpcode;
    shapeEventBase = extension->firstEvent;
    // The event number is known only after registration, so the swap function is entered last. It
    // serves clients of the other byte order.
    eventSwapTable[shapeEventBase] = SwapShapeNotifyEvent;
}
