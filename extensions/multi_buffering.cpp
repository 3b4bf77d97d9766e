/*
 * Gives a window a set of off-screen pixmaps, its image buffers, and shows one by copying it onto
 * the window. A buffer's id has two resource entries, a record and a drawable; the displayed
 * buffer's drawable entry points at the window, so drawing under that id lands on the screen.
 * Requests pass through the dispatchers to handlers that build, display or query sets, while
 * teardown runs through the resource delete procedures, which share the live flags and counts. A
 * wrapped WindowPositioned hook rebuilds the pixmaps when the window changes size.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "extensions/timed_sleep.h"
#include "render/region/region.h"
#include "render/validate/region_boxes.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/client_io.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/protocol/graphics.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/swap.h"
#include "windowing/events.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_geometry.h"

namespace {

constexpr std::uint8_t MbufMajorVersion = 1;
constexpr std::uint8_t MbufMinorVersion = 1;

// Values as they come in the create request. UpdateCopied has to stay the largest, because the
// range check compares against it alone.
constexpr int UpdateUndefined = 0;
constexpr int UpdateBackground = 1;
constexpr int UpdateUntouched = 2;
constexpr int UpdateCopied = 3;
constexpr int LastUpdateHint = 2;

// Bits 25 and 26, just above the core protocol's event mask bits, so they can share a mask with
// ExposureMask.
constexpr std::uint32_t ClobberNotifyMask = 0x2000000;
constexpr std::uint32_t UpdateNotifyMask = 0x4000000;
constexpr std::uint32_t BufferEventMasks = ExposureMask | ClobberNotifyMask | UpdateNotifyMask;
constexpr std::uint32_t UpdateHintBit = 1;
constexpr std::uint32_t EventMaskBit = 1;

// Byte offsets of the id lists: three 4-byte units precede the ids in a create request, two in a
// display request. The handlers subtract the same 3 and 2 from the length to count ids.
constexpr int CreateIdsOffset = 12;
constexpr int DisplayIdsOffset = 8;

struct MultiBufferSet;

// One client other than the buffer's owner that selected events on a buffer; a resource of
// that client under an id of its own, so it goes with the client.
struct BufferEventSelection {
    BufferEventSelection* next;
    // The resource entry under this id holds the buffer, not this record, so DeleteBufferSelection
    // searches the buffer's list for the id.
    std::uint32_t id;
    std::uint32_t eventMask;
};

// Reaches its own pixmap, so whichever of the id's two entries goes last can still free it.
struct ImageBuffer {
    MultiBufferSet* set;
    std::uint32_t id;
    // Events chosen by the client whose id range holds the buffer; other clients' choices are in
    // the selections list.
    std::uint32_t ownerMask;
    // The union of the masks in selections, kept by RecomputeBufferEventMask so that delivery can
    // stop early when nobody listens.
    std::uint32_t otherClientsMask;
    BufferEventSelection* selections;
    // Position in the set's buffers array, also the number reported to clients and compared with
    // the set's displayed.
    std::int32_t index;
    std::uint8_t side;
    bool recordLive;  // the ImageBuffer entry of the id
    bool drawableLive;  // the ImageBufferDrawable entry of the id
    // Stays the buffer's own pixmap even while the drawable entry points at the window; null once
    // the buffer is finished.
    PixmapRecord* pixmap;
};

struct MultiBufferSet {
    WindowNode* window;
    std::int32_t bufferCount;
    std::int32_t liveCount;  // buffers with either entry of their id left
    std::int32_t displayed;  // -1 before the first display
    std::uint8_t updateAction;
    std::uint8_t updateHint;
    std::uint8_t windowMode;
    bool windowEntryLive;  // the MultiBufferSet entry under the window's id
    // While true, FinishBuffer leaves the set alone when the last buffer goes, because the code
    // that set the flag still uses the block.
    bool tearingDown;
    bool listed;  // named earlier in the DisplayImageBuffers list being checked
    WideTimeStamp lastDisplay;
    // Size and, below, position of the window that the pixmaps were last made for; the resize hook
    // compares the window against them.
    std::uint16_t width;
    std::uint16_t height;
    std::int16_t x;
    std::int16_t y;
    ImageBuffer* buffers;  // in the same block
};

constexpr std::int64_t SetHeaderBytes = 48;
constexpr std::int64_t BufferBytes = 32;
static_assert(sizeof(MultiBufferSet) <= 2 * SetHeaderBytes);

int mbufOpcode = 0;
int mbufEventBase = 0;
int mbufErrorBase = 0;
// A negative index means no private slot was obtained, which ResetMultiBuffering tests before
// touching a screen.
int mbufScreenPrivate = -1;
int mbufWindowPrivate = -1;
std::uint32_t ImageBufferDrawableType = 0;
std::uint32_t ImageBufferType = 0;
std::uint32_t MultiBufferSetType = 0;
std::uint32_t BufferEventSelectionType = 0;

struct MbufScreenPrivate {
    WindowPositionedProc savedWindowPositioned;
};

// Returns a reference to the window's private slot so that callers can both read and replace it.
// The window must have its privates array and the slot index must be valid.
MultiBufferSet*& WindowSet(WindowNode* window)
{
    return reinterpret_cast<MultiBufferSet*&>(window->privates[mbufWindowPrivate]);
}

MbufScreenPrivate* ScreenPrivateOf(ScreenRecord* screen)
{
    return static_cast<MbufScreenPrivate*>(screen->privates[mbufScreenPrivate]);
}

// The block of a set of `count` buffers: 48 bytes and 32 for each, in 64 bits because a big
// request holds about 2^20 ids. The records are laid out at their own alignment in it.
MultiBufferSet* AllocateSet(std::int64_t count)
{
    // Takes the larger of the fixed figure and what the real record sizes need, so the block holds
    // the records however wide pointers are.
    const std::int64_t bytes =
        std::max<std::int64_t>(SetHeaderBytes + BufferBytes * count,
                               std::int64_t{sizeof(MultiBufferSet)} + std::int64_t{sizeof(ImageBuffer)} * count);
    auto* set = static_cast<MultiBufferSet*>(xalloc(bytes));
    if (set == nullptr)
        return nullptr;
    // Zeroed memory gives null pointers, false flags and a buffer count of 0, which the delete
    // procedure relies on if the set is dropped before it is filled.
    std::memset(static_cast<void*>(set), 0, static_cast<std::size_t>(bytes));
    // The array starts right behind the header, so a single xfree of the set releases the buffers
    // too.
    set->buffers = reinterpret_cast<ImageBuffer*>(set + 1);
    set->displayed = -1;
    return set;
}

// Adds to a two-part time. The unsigned sum wraps past 32 bits, and a result below the old value
// reveals it: 0xFFFFFFF0 + 0x20 gives 0x10, so months goes up by one.
void AddToTimeStamp(WideTimeStamp* stamp, std::uint32_t milliseconds)
{
    const std::uint32_t before = stamp->milliseconds;
    stamp->milliseconds += milliseconds;
    if (stamp->milliseconds < before)
        ++stamp->months;
}

// Walks up through ParentRelative backgrounds; None paints nothing (GXnoop).
void SetGCToWindowBackground(WindowNode* window, GCRecord* gc)
{
    int tileX = 0;
    int tileY = 0;
    WindowNode* painted = window;
    // Each step up subtracts the window's origin, so the tile lines up with the ancestor that owns
    // it. A window at origin 10, 20 in that ancestor gets a tile origin of -10, -20.
    while (BackgroundKind(painted) == BackgroundParentRelative && painted->parent != nullptr) {
        tileX -= painted->originX;
        tileY -= painted->originY;
        painted = painted->parent;
    }
    // The two arrays run in parallel, in ascending order of the mask bits; a pixmap goes into
    // pointers at the index its bit has in the order.
    std::uint32_t values[4] = {};
    void* pointers[4] = {};
    switch (BackgroundKind(painted)) {
    case BackgroundPixel:
        values[0] = GXcopy;
        values[1] = painted->background.pixel;
        values[2] = FillSolid;
        (void)ApplyGCValues(gc, GCFunction | GCForeground | GCFillStyle, values, GCValuesArePointers);
        break;
    case BackgroundPixmap:
        values[0] = GXcopy;
        values[1] = FillTiled;
        pointers[2] = painted->background.pixmap;
        values[3] = static_cast<std::uint32_t>(tileX);
        (void)ApplyGCValues(gc, GCFunction | GCFillStyle | GCTile | GCTileStipXOrigin, values, GCValuesArePointers,
                            pointers);
        // The tile's y origin would be a fifth value and the arrays hold four, so it goes in a
        // second call.
        values[0] = static_cast<std::uint32_t>(tileY);
        (void)ApplyGCValues(gc, GCTileStipYOrigin, values, GCValuesArePointers);
        break;
    default:
        values[0] = GXnoop;
        (void)ApplyGCValues(gc, GCFunction, values, GCValuesArePointers);
        break;
    }
}

void PaintBackground(WindowNode* window, DrawableHeader* target, GCRecord* gc, int x, int y, int width, int height)
{
    // The GC has to be validated after its values change and against the drawable that will be
    // painted, which may be a pixmap rather than the window itself.
    SetGCToWindowBackground(window, gc);
    ValidateGCFor(target, gc);
    const RegionRectangle box{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                              static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    gc->ops->PolyFillRectangle(target, gc, 1, &box);
}

// The GC may come from painting a background of None, which left it doing nothing.
void CopyWhole(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int width, int height)
{
    const std::uint32_t copy = GXcopy;
    (void)ApplyGCValues(gc, GCFunction, &copy, GCValuesArePointers);
    ValidateGCFor(destination, gc);
    // CopyArea may hand back a region of what it could not copy. The caller owns it, so it is
    // destroyed here even though no events are sent for it.
    RegionRecord* exposed = gc->ops->CopyArea(source, destination, gc, 0, 0, width, height, 0, 0);
    if (exposed != nullptr)
        destination->screen->RgnDestroy(exposed);
}

void RecomputeBufferEventMask(ImageBuffer* buffer)
{
    std::uint32_t mask = 0;
    for (const BufferEventSelection* selection = buffer->selections; selection != nullptr; selection = selection->next)
        mask |= selection->eventMask;
    buffer->otherClientsMask = mask;
}

void DeliverBufferEvent(ImageBuffer* buffer, void* events, int count, std::uint32_t mask)
{
    // Tests both masks together before doing any lookup. The loop below still offers the event
    // with each selection's own mask, so a client gets just what it asked for.
    if (((buffer->ownerMask | buffer->otherClientsMask) & mask) == 0)
        return;
    (void)OfferEventToClient(LookupClientById(buffer->id), events, count, buffer->ownerMask, mask, nullptr);
    // A selection's id is server-internal, of its client's row.
    for (BufferEventSelection* selection = buffer->selections; selection != nullptr; selection = selection->next)
        (void)OfferEventToClient(ClientInSlot(ClientIndexOfId(selection->id)), events, count, selection->eventMask,
                                 mask, nullptr);
}

void SendUpdateNotify(ImageBuffer* buffer)
{
    std::uint8_t event[EventSize] = {};
    event[0] = static_cast<std::uint8_t>(mbufEventBase + 1);
    PutCard32(event, 4, buffer->id);
    // Reads the set's time, so callers must store lastDisplay before they call.
    PutCard32(event, 8, buffer->set->lastDisplay.milliseconds);
    DeliverBufferEvent(buffer, event, 1, UpdateNotifyMask);
}

void SendBufferExposures(ImageBuffer* buffer, const Box* boxes, int count)
{
    if (count <= 0)
        return;
    // All events go out as one array. If it can't be allocated, the exposures are dropped without
    // an error to the client.
    auto* events = static_cast<ExposeFields*>(xalloc(std::int64_t{count} * EventSize));
    if (events == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        ExposeFields& event = events[i];
        event = ExposeFields{};
        event.code = Expose;
        event.window = buffer->id;
        event.x = static_cast<std::uint16_t>(boxes[i].x1);
        event.y = static_cast<std::uint16_t>(boxes[i].y1);
        event.width = static_cast<std::uint16_t>(boxes[i].x2 - boxes[i].x1);
        event.height = static_cast<std::uint16_t>(boxes[i].y2 - boxes[i].y1);
        // Counts the events still to come: three boxes carry 2, 1 and 0, so the client knows the
        // last one.
        event.count = static_cast<std::uint16_t>(count - 1 - i);
    }
    DeliverBufferEvent(buffer, events, count, ExposureMask);
    xfree(events);
}

void SendRegionExposures(ImageBuffer* buffer, const RegionRecord* region)
{
    SendBufferExposures(buffer, RegionBoxArray(region), RegionBoxCount(region));
}

// Moves the window from one buffer id to another. The old id's drawable entry goes back to its own
// pixmap and the new id's entry is pointed at the window. Contents are not copied here;
// DisplayBuffers does that first.
void SetDisplayedBuffer(MultiBufferSet* set, int index)
{
    if (set->displayed == index)
        return;
    if (set->displayed >= 0) {
        ImageBuffer& old = set->buffers[set->displayed];
        // An entry that has already gone is skipped; the pixmap may have been destroyed with it.
        if (old.drawableLive)
            (void)SetResourceValue(old.id, ImageBufferDrawableType, old.pixmap);
    }
    ImageBuffer& shown = set->buffers[index];
    if (shown.drawableLive)
        (void)SetResourceValue(shown.id, ImageBufferDrawableType, set->window);
    set->displayed = index;
}

// Frees a set that has no live buffers left. The window's entry is removed without running its
// delete procedure, because that would free the same block a second time.
void FreeSet(MultiBufferSet* set)
{
    if (set->windowEntryLive) {
        set->windowEntryLive = false;
        DeleteResourceOfType(set->window->drawable.id, MultiBufferSetType, true);
    }
    // The slot is cleared only if it still names this set, so another set placed there is kept.
    if (WindowSet(set->window) == set)
        WindowSet(set->window) = nullptr;
    xfree(set);
}

// The buffer's last entry went: its pixmap and selections go, and the set with its last
// buffer.
void FinishBuffer(ImageBuffer* buffer)
{
    // Callers first clear both live flags and remove the other entry, so this runs once for a
    // buffer.
    MultiBufferSet* set = buffer->set;
    if (buffer->pixmap != nullptr) {
        (void)buffer->pixmap->drawable.screen->DestroyPixmap(buffer->pixmap);
        buffer->pixmap = nullptr;
    }
    while (BufferEventSelection* selection = buffer->selections) {
        // The record is unlinked before its entry is removed, so the list holds no record that is
        // about to be freed.
        buffer->selections = selection->next;
        DeleteResourceOfType(selection->id, BufferEventSelectionType, true);
        xfree(selection);
    }
    buffer->otherClientsMask = 0;
    // During teardown or building the count may reach zero while the caller still walks the array;
    // the caller then deals with the set itself.
    if (--set->liveCount == 0 && !set->tearingDown)
        FreeSet(set);
}

// Runs when the record entry is removed first. The flag is cleared and the drawable entry dropped
// without its procedure, so the buffer is finished once.
int DeleteBufferRecord(void* value, std::uint32_t id)
{
    auto* buffer = static_cast<ImageBuffer*>(value);
    buffer->recordLive = false;
    if (buffer->drawableLive) {
        buffer->drawableLive = false;
        DeleteResourceOfType(id, ImageBufferDrawableType, true);
    }
    FinishBuffer(buffer);
    return 1;
}

int DeleteBufferResource(void* value, std::uint32_t id)
{
    // The value can't be relied on to identify the buffer: for the displayed one it is the window.
    // The record entry under the same id gives the buffer in either case.
    auto* buffer = static_cast<ImageBuffer*>(LookupResourceByType(id, ImageBufferType));
    if (buffer == nullptr) {
        // Only a pixmap that never became a buffer's (its entry could not be added).
        auto* drawable = static_cast<DrawableHeader*>(value);
        // The kind is tested because a drawable value may be a window, which must not be destroyed
        // as a pixmap.
        if (drawable->kind == DrawablePixmap)
            (void)drawable->screen->DestroyPixmap(reinterpret_cast<PixmapRecord*>(drawable));
        return 1;
    }
    buffer->drawableLive = false;
    buffer->recordLive = false;
    DeleteResourceOfType(id, ImageBufferType, true);
    FinishBuffer(buffer);
    return 1;
}

// Takes down a whole set when the entry under the window's id goes. The flag is set before the
// loop so that finishing the last buffer does not free the set under it, and the block is freed at
// the end.
int DeleteWindowBufferSet(void* value, std::uint32_t)
{
    auto* set = static_cast<MultiBufferSet*>(value);
    set->windowEntryLive = false;
    set->tearingDown = true;
    for (int i = set->bufferCount - 1; i >= 0; --i) {
        ImageBuffer& buffer = set->buffers[i];
        // A buffer destroyed earlier through its own id has both flags false and is passed over.
        if (buffer.recordLive || buffer.drawableLive)
            DeleteResource(buffer.id, ResourceTypeNone);
    }
    if (WindowSet(set->window) == set)
        WindowSet(set->window) = nullptr;
    xfree(set);
    return 1;
}

int DeleteBufferSelection(void* value, std::uint32_t id)
{
    auto* buffer = static_cast<ImageBuffer*>(value);
    // Walks the links rather than the records, so the first record and later ones are unlinked the
    // same way.
    for (BufferEventSelection** link = &buffer->selections; *link != nullptr; link = &(*link)->next) {
        if ((*link)->id == id) {
            BufferEventSelection* selection = *link;
            *link = selection->next;
            xfree(selection);
            break;
        }
    }
    RecomputeBufferEventMask(buffer);
    return 1;
}

// Removes the window's set through its resource entry, with the delete procedure running this
// time, so buffers, pixmaps and selections go with it. A window without a set is left as it is.
void DestroyWindowBuffers(WindowNode* window)
{
    if (MultiBufferSet* set = WindowSet(window)) {
        if (set->windowEntryLive)
            DeleteResourceOfType(window->drawable.id, MultiBufferSetType, false);
        WindowSet(window) = nullptr;
    }
}

// Replaces the window's set with a new one of up to count buffers. When a buffer can't be made the
// loop stops and the earlier ones are kept, so Success may mean fewer buffers than asked for, or
// none.
int MakeWindowBuffers(WindowNode* window, int count, const std::uint32_t* ids, int action, int hint)
{
    DestroyWindowBuffers(window);
    MultiBufferSet* set = AllocateSet(count);
    if (set == nullptr)
        return BadAlloc;
    set->window = window;
    // Holds FinishBuffer back while building: a refused first buffer brings liveCount to 0, and
    // the set must survive until the end of this function.
    set->tearingDown = true;
    // A refused entry has run DeleteWindowBufferSet, which freed the set, so it must not be
    // touched or freed again here.
    if (!AddResource(window->drawable.id, MultiBufferSetType, set))
        return BadAlloc;
    set->windowEntryLive = true;
    WindowSet(window) = set;
    const int width = window->drawable.width;
    const int height = window->drawable.height;
    const int depth = window->drawable.depth;
    ScreenRecord* screen = window->drawable.screen;
    GCRecord* gc = nullptr;
    if (BackgroundKind(window) != BackgroundNone)
        gc = BorrowScratchGC(depth, screen);
    int made = 0;
    for (; made < count; ++made) {
        ImageBuffer& buffer = set->buffers[made];
        // The record flag is true before AddResource, so that the flags agree if the delete
        // procedure runs at once.
        buffer = ImageBuffer{set, ids[made], 0, 0, nullptr, made, 0, true, false, nullptr};
        // A refused entry has had its delete procedure, which takes the count back.
        ++set->liveCount;
        if (!AddResource(buffer.id, ImageBufferType, &buffer))
            break;
        PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, depth);
        if (pixmap == nullptr) {
            // The entry is removed without its procedure, so the live count is taken back by hand.
            buffer.recordLive = false;
            --set->liveCount;
            DeleteResourceOfType(buffer.id, ImageBufferType, true);
            break;
        }
        // The pixmap carries the buffer's id, so it names itself by the id the client uses.
        pixmap->drawable.id = buffer.id;
        buffer.pixmap = pixmap;
        buffer.drawableLive = true;
        // Refused, DeleteBufferResource has removed the record and destroyed the pixmap.
        if (!AddResource(buffer.id, ImageBufferDrawableType, pixmap))
            break;
        // Buffer 0 is not painted, because it becomes the displayed one and its id will lead to
        // the window, whose contents are kept.
        if (made > 0 && gc != nullptr)
            PaintBackground(window, &pixmap->drawable, gc, 0, 0, width, height);
    }
    if (gc != nullptr)
        ReturnScratchGC(gc);
    // Only complete buffers are counted: if the third of three fails, made is 2 and the reply
    // reports 2.
    set->bufferCount = made;
    set->tearingDown = false;
    set->updateAction = static_cast<std::uint8_t>(action);
    set->updateHint = static_cast<std::uint8_t>(hint);
    set->windowMode = 0;
    set->lastDisplay = WideTimeStamp{0, 0};
    set->width = static_cast<std::uint16_t>(width);
    set->height = static_cast<std::uint16_t>(height);
    set->x = window->drawable.x;
    set->y = window->drawable.y;
    // With no buffer there is nothing to hang the set on, so it is freed and the create reply
    // reports a count of 0.
    if (made == 0) {
        FreeSet(set);
        return Success;
    }
    SetDisplayedBuffer(set, 0);
    return Success;
}

// Settles what the buffer going off display holds, by the set's update action. It must run before
// the new contents reach the window, since the untouched case saves the window into the old
// pixmap. Both buffers must still have their pixmaps.
void UpdateOldBuffer(MultiBufferSet* set, ImageBuffer& old, ImageBuffer& shown, GCRecord* gc)
{
    WindowNode* window = set->window;
    DrawableHeader* oldDrawable = &old.pixmap->drawable;
    switch (set->updateAction) {
    case UpdateBackground:
        PaintBackground(window, oldDrawable, gc, 0, 0, oldDrawable->width, oldDrawable->height);
        break;
    case UpdateUntouched: {
        // Only the owner's mask decides whether the copy reports the parts it could not read.
        const bool expose = (old.ownerMask & ExposureMask) != 0;
        std::uint32_t on = expose ? 1 : 0;
        (void)ApplyGCValues(gc, GCGraphicsExposures, &on, GCValuesArePointers);
        ValidateGCFor(oldDrawable, gc);
        RegionRecord* exposed = gc->ops->CopyArea(&window->drawable, oldDrawable, gc, 0, 0, window->drawable.width,
                                                  window->drawable.height, 0, 0);
        ScreenRecord* screen = window->drawable.screen;
        if (exposed != nullptr) {
            if (expose) {
                if (RegionRecord* unclipped = UnclippedWindowRegion(window)) {
                    // Shifts the region from screen to window coordinates, which the exposed
                    // region uses: for a window at 100, 50 it moves by -100, -50.
                    screen->RgnTranslate(unclipped, -window->drawable.x, -window->drawable.y);
                    (void)screen->RgnIntersect(exposed, exposed, unclipped);
                    screen->RgnDestroy(unclipped);
                }
                SendRegionExposures(&old, exposed);
            }
            screen->RgnDestroy(exposed);
        }
        // Switched off again because the same scratch GC is used for the copy to the window and
        // then returned for others to borrow.
        on = 0;
        (void)ApplyGCValues(gc, GCGraphicsExposures, &on, GCValuesArePointers);
        break;
    }
    case UpdateCopied:
        // Source is the pixmap of the buffer about to be shown, so the old buffer ends up with the
        // same picture as the window.
        CopyWhole(&shown.pixmap->drawable, oldDrawable, gc, oldDrawable->width, oldDrawable->height);
        break;
    case UpdateUndefined:
        // The client said it does not care what the old buffer holds: leave it.
    default:
        break;
    }
}

// Shows each listed buffer in turn. The old contents are settled, the new pixmap is copied to the
// window, the time is stored and announced, and only then is the drawable entry switched. A buffer
// is skipped if it has no pixmap or no GC can be borrowed.
void DisplayBuffers(ImageBuffer** shown, int count)
{
    RefreshClockNow();
    for (int i = 0; i < count; ++i) {
        ImageBuffer& buffer = *shown[i];
        MultiBufferSet* set = buffer.set;
        WindowNode* window = set->window;
        if (buffer.pixmap == nullptr)
            continue;
        // The displayed buffer's drawing went to the window itself: nothing to show.
        if (set->displayed == buffer.index) {
            set->lastDisplay = ClockNow;
            SendUpdateNotify(&buffer);
            continue;
        }
        GCRecord* gc = BorrowScratchGC(window->drawable.depth, window->drawable.screen);
        if (gc == nullptr)
            continue;
        // The displayed index can outlive its buffer, whose pixmap is null once it was destroyed;
        // then there is nothing to update.
        if (set->displayed >= 0 && set->buffers[set->displayed].pixmap != nullptr)
            UpdateOldBuffer(set, set->buffers[set->displayed], buffer, gc);
        CopyWhole(&buffer.pixmap->drawable, &window->drawable, gc, window->drawable.width, window->drawable.height);
        ReturnScratchGC(gc);
        set->lastDisplay = ClockNow;
        SendUpdateNotify(&buffer);
        // Comes last because the steps above still need set->displayed to name the old buffer.
        SetDisplayedBuffer(set, buffer.index);
    }
}

// Puts the request back in the client's own order and to be read and numbered again.
bool DelayDisplayBuffers(ClientRecord* client, WideTimeStamp due)
{
    // If the client can't be put to sleep, the caller displays at once instead of failing the
    // request.
    if (!SleepClientUntil(client, due, nullptr, 0))
        return false;
    if (client->swapped) {
        // Undoes the swaps of DispatchSwappedMultiBuffering field by field, as the request will
        // pass through that function again. The two must cover the same offsets.
        SwapRequestCard16(client, 4);
        SwapRequestCard16(client, 6);
        SwapLongArray(client->request + DisplayIdsOffset, std::int64_t{client->requestLength} - 2);
    }
    RequeueCurrentRequest(client);
    // The request is counted again when it is run again, so its number is given back now.
    --client->sequence;
    return true;
}

// Reports the extension's single error, whose code is its error base, with the unknown id as the
// value.
int NoBuffer(ClientRecord* client, std::uint32_t id)
{
    client->errorValue = id;
    return mbufErrorBase;
}

// Looks under the record type, since the drawable entry may hold the window instead of anything
// tied to the buffer.
ImageBuffer* LookupBuffer(std::uint32_t id)
{
    return static_cast<ImageBuffer*>(LookupResourceByType(id, ImageBufferType));
}

int HandleGetBufferVersion(ClientRecord* client)
{
    if (!RequestHasUnits(client, 1))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    reply[8] = MbufMajorVersion;
    reply[9] = MbufMinorVersion;
    return SendExtensionReply(client, reply, {}, {});
}

int HandleCreateImageBuffers(ClientRecord* client)
{
    // Three units are the fixed part, so at least one id is required.
    if (client->requestLength <= 3)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    if (window->drawable.windowClass == InputOnly)
        return BadMatch;
    const int action = client->request[8];
    const int hint = client->request[9];
    if (action > UpdateCopied) {
        client->errorValue = static_cast<std::uint32_t>(action);
        return BadValue;
    }
    if (hint > LastUpdateHint) {
        client->errorValue = static_cast<std::uint32_t>(hint);
        return BadValue;
    }
    const std::int64_t count = std::int64_t{client->requestLength} - 3;
    auto* ids = static_cast<std::uint32_t*>(xalloc(count * 4));
    if (ids == nullptr)
        return BadAlloc;
    std::memcpy(ids, client->request + CreateIdsOffset, static_cast<std::size_t>(count * 4));
    // A repeated id would become two buffers under one id; sorted copies find it.
    auto* sorted = static_cast<std::uint32_t*>(xalloc(count * 4));
    if (sorted == nullptr) {
        xfree(ids);
        return BadAlloc;
    }
    // Sorting is done on a second copy because the order in ids sets the buffer indexes. Ids 5, 9,
    // 5 sort to 5, 5, 9, where the repeat is found by comparing neighbours.
    std::memcpy(sorted, ids, static_cast<std::size_t>(count * 4));
    std::sort(sorted, sorted + count);
    int error = Success;
    for (std::int64_t i = 0; i < count && error == Success; ++i) {
        if (!IsLegalNewId(ids[i], client)) {
            client->errorValue = ids[i];
            error = BadIDChoice;
        }
    }
    for (std::int64_t i = 1; i < count && error == Success; ++i) {
        if (sorted[i] == sorted[i - 1]) {
            client->errorValue = sorted[i];
            error = BadIDChoice;
        }
    }
    xfree(sorted);
    // Reached only when all ids have passed, so a bad list leaves the window's existing set in
    // place.
    if (error == Success)
        error = MakeWindowBuffers(window, static_cast<int>(count), ids, action, hint);
    xfree(ids);
    if (error != Success)
        return error;
    // Looked up afresh, as the slot is null when no buffer could be made.
    const MultiBufferSet* set = WindowSet(window);
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutCard16(reply, 8, static_cast<std::uint16_t>(set != nullptr ? set->bufferCount : 0));
    return SendExtensionReply(client, reply, {8}, {});
}

int HandleDestroyImageBuffers(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    DestroyWindowBuffers(window);
    return Success;
}

// A set named twice is found by its mark, in one pass over a list of up to 2^20 ids.
void ClearListedMarks(ImageBuffer** shown, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        shown[i]->set->listed = false;
}

// Checks the whole list before anything is shown, so an unknown id or two buffers of one set leave
// the windows unchanged. It also works out when the request is due, then displays now or puts the
// request off.
int HandleDisplayImageBuffers(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    const std::int64_t count = std::int64_t{client->requestLength} - 2;
    if (count == 0)
        return Success;
    auto** shown = static_cast<ImageBuffer**>(xalloc(count * std::int64_t{sizeof(ImageBuffer*)}));
    if (shown == nullptr) {
        client->errorValue = 0;
        return BadAlloc;
    }
    RefreshClockNow();
    const std::uint32_t minimumDelay = RequestCard16(client, 4);
    WideTimeStamp due{0, 0};
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t id = GetCard32(client->request, static_cast<int>(DisplayIdsOffset + 4 * i));
        ImageBuffer* buffer = LookupBuffer(id);
        if (buffer == nullptr) {
            // Only the first i entries of shown are filled in, so just those marks are cleared. A
            // mark left behind would make a later request fail.
            ClearListedMarks(shown, i);
            xfree(shown);
            return NoBuffer(client, id);
        }
        if (buffer->set->listed) {
            ClearListedMarks(shown, i);
            xfree(shown);
            client->errorValue = id;
            return BadMatch;
        }
        buffer->set->listed = true;
        shown[i] = buffer;
        // The latest of the sets' times wins: last displays at 1000 and 1200 with a delay of 500
        // give a due time of 1700, so at 1500 the request waits 200 milliseconds.
        WideTimeStamp setDue = buffer->set->lastDisplay;
        AddToTimeStamp(&setDue, minimumDelay);
        if (TimeStampOrder(setDue, due) > 0)
            due = setDue;
    }
    // Cleared before a possible delay, because a requeued request goes through the same check from
    // the start.
    ClearListedMarks(shown, count);
    if (TimeStampOrder(due, ClockNow) <= 0 || !DelayDisplayBuffers(client, due))
        DisplayBuffers(shown, static_cast<int>(count));
    xfree(shown);
    return Success;
}

// Only the lowest mask bit is known; the first other bit names the whole mask.
bool ValueMaskIsInvalid(ClientRecord* client, std::uint32_t mask, std::uint32_t known)
{
    if ((mask & ~known) == 0)
        return false;
    client->errorValue = mask;
    return true;
}

// One 4-byte value follows for each bit set in the mask, so mask 5 stands for two values.
int ValueCount(std::uint32_t mask)
{
    return std::popcount(mask);
}

int HandleSetMBufferAttributes(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    MultiBufferSet* set = WindowSet(window);
    if (set == nullptr)
        return BadMatch;
    const std::uint32_t mask = RequestCard32(client, 8);
    // The length is checked before the bits, so a mask with an unknown bit and a missing value
    // gives BadLength, not BadValue.
    if (client->requestLength != 3u + static_cast<std::uint32_t>(ValueCount(mask)))
        return BadLength;
    if (ValueMaskIsInvalid(client, mask, UpdateHintBit))
        return BadValue;
    if (mask & UpdateHintBit) {
        const std::uint32_t hint = RequestCard32(client, 12);
        if (hint > LastUpdateHint) {
            client->errorValue = hint;
            return BadValue;
        }
        set->updateHint = static_cast<std::uint8_t>(hint);
    }
    return Success;
}

int HandleGetMBufferAttributes(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const MultiBufferSet* set = WindowSet(window);
    // A window without buffers gives BadAccess here, whereas setting its attributes gives
    // BadMatch.
    if (set == nullptr)
        return BadAccess;
    const int count = set->bufferCount;
    auto* ids = static_cast<std::uint32_t*>(xalloc(std::int64_t{count} * 4));
    if (ids == nullptr)
        return BadAlloc;
    for (int i = 0; i < count; ++i)
        ids[i] = set->buffers[i].id;
    std::uint8_t reply[ReplySize] = {};
    // The extra reply length is in 4-byte units, which is one for each id written after the reply.
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>(count));
    PutCard16(reply, 8, static_cast<std::uint16_t>(set->displayed));
    reply[10] = set->updateAction;
    reply[11] = set->updateHint;
    reply[12] = set->windowMode;
    SendExtensionReply(client, reply, {8}, {});
    WriteListToClient(client, WriteSwapped32, count * 4, ids);
    xfree(ids);
    return client->exception;
}

// Returns the link that points at the client's selection, or null. The client is recognised by the
// index within the selection's id, which was made from that index.
BufferEventSelection** SelectionOf(ImageBuffer* buffer, const ClientRecord* client)
{
    for (BufferEventSelection** link = &buffer->selections; *link != nullptr; link = &(*link)->next) {
        if (ClientIndexOfId((*link)->id) == client->index)
            return link;
    }
    return nullptr;
}

// Stores the mask in the buffer itself for the owner and in a selection for another client. A zero
// mask removes an existing selection.
int SelectBufferEvents(ImageBuffer* buffer, ClientRecord* client, std::uint32_t mask)
{
    if (mask & ~BufferEventMasks) {
        client->errorValue = mask;
        return BadValue;
    }
    if (ClientIndexOfId(buffer->id) == client->index) {
        buffer->ownerMask = mask;
        return Success;
    }
    if (BufferEventSelection** link = SelectionOf(buffer, client)) {
        if (mask != 0)
            (*link)->eventMask = mask;
        else
            DeleteResource((*link)->id, ResourceTypeNone);
        // Needed after a changed mask; after a removal the link must not be read, since the record
        // it led to has been freed.
        RecomputeBufferEventMask(buffer);
        return Success;
    }
    auto* selection = static_cast<BufferEventSelection*>(xalloc(sizeof(BufferEventSelection)));
    if (selection == nullptr)
        return BadAlloc;
    *selection = BufferEventSelection{buffer->selections, FakeClientID(client->index), mask};
    // Linked before the entry is added, so that if it is refused the delete procedure finds the
    // record by its id and frees it.
    buffer->selections = selection;
    if (!AddResource(selection->id, BufferEventSelectionType, buffer))
        return BadAlloc;
    RecomputeBufferEventMask(buffer);
    return Success;
}

int HandleSetBufferAttributes(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    ImageBuffer* buffer = LookupBuffer(id);
    if (buffer == nullptr)
        return NoBuffer(client, id);
    const std::uint32_t mask = RequestCard32(client, 8);
    if (client->requestLength != 3u + static_cast<std::uint32_t>(ValueCount(mask)))
        return BadLength;
    if (ValueMaskIsInvalid(client, mask, EventMaskBit))
        return BadValue;
    if (mask & EventMaskBit)
        return SelectBufferEvents(buffer, client, RequestCard32(client, 12));
    return Success;
}

int HandleGetBufferAttributes(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    ImageBuffer* buffer = LookupBuffer(id);
    if (buffer == nullptr)
        return NoBuffer(client, id);
    // Stays 0 for a client that has not selected anything on this buffer.
    std::uint32_t mask = 0;
    if (ClientIndexOfId(buffer->id) == client->index)
        mask = buffer->ownerMask;
    else if (BufferEventSelection** link = SelectionOf(buffer, client))
        mask = (*link)->eventMask;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    PutCard32(reply, 8, buffer->set->window->drawable.id);
    PutCard32(reply, 12, mask);
    PutCard16(reply, 16, static_cast<std::uint16_t>(buffer->index));
    reply[18] = buffer->side;
    return SendExtensionReply(client, reply, {16}, {8, 12});
}

int HandleGetBufferInfo(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    auto* drawable = static_cast<DrawableHeader*>(LookupResourceByClass(id, ResourceClassDrawable));
    if (drawable == nullptr) {
        client->errorValue = id;
        return BadDrawable;
    }
    const ScreenRecord* screen = drawable->screen;
    // Visuals are totalled over all depths first, as the entries are sent as one flat list.
    int count = 0;
    for (int d = 0; d < screen->depthCount; ++d)
        count += screen->depths[d].visualCount;
    auto* entries = static_cast<std::uint8_t*>(xalloc(std::int64_t{count} * 8));
    // A null block is accepted when there are no entries to put in it.
    if (entries == nullptr && count > 0)
        return BadAlloc;
    int at = 0;
    for (int d = 0; d < screen->depthCount; ++d) {
        const DepthRecord& depth = screen->depths[d];
        for (int v = 0; v < depth.visualCount; ++v, ++at) {
            std::uint8_t* entry = entries + std::int64_t{at} * 8;
            std::memset(entry, 0, 8);
            // An entry is 8 bytes: the visual id at 0 and the depth at 6, with the rest zero.
            PutCard32(entry, 0, depth.visualIds[v]);
            entry[6] = depth.depth;
            // The entries are written as raw bytes below, so the id has to be swapped here.
            if (client->swapped)
                SwapCard32At(entry);
        }
    }
    std::uint8_t reply[ReplySize] = {};
    // Two units for each 8-byte entry: 5 visuals make 40 bytes and a length of 10.
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>(count) * 2);
    PutCard16(reply, 8, static_cast<std::uint16_t>(count));
    PutCard16(reply, 10, 0);
    SendExtensionReply(client, reply, {8, 10}, {});
    if (count > 0)
        (void)WriteClientOutput(client, count * 8, entries);
    xfree(entries);
    return client->exception;
}

int HandleClearImageBufferArea(ClientRecord* client)
{
    if (!RequestHasUnits(client, 5))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    ImageBuffer* buffer = LookupBuffer(id);
    if (buffer == nullptr)
        return NoBuffer(client, id);
    const std::uint8_t exposures = client->request[19];
    if (exposures > 1) {
        client->errorValue = exposures;
        return BadValue;
    }
    MultiBufferSet* set = buffer->set;
    WindowNode* window = set->window;
    const int x = RequestInt16(client, 8);
    const int y = RequestInt16(client, 10);
    int width = RequestCard16(client, 12);
    int height = RequestCard16(client, 14);
    // Zero means the full window size, not the rest from x: at x = 10 in a window 100 wide the box
    // runs to 110.
    if (width == 0)
        width = window->drawable.width;
    if (height == 0)
        height = window->drawable.height;
    if (BackgroundKind(window) != BackgroundNone && buffer->pixmap != nullptr) {
        // The displayed buffer's picture is on the window, so that is what gets cleared.
        DrawableHeader* target = set->displayed == buffer->index ? &window->drawable : &buffer->pixmap->drawable;
        if (GCRecord* gc = BorrowScratchGC(window->drawable.depth, window->drawable.screen)) {
            PaintBackground(window, target, gc, x, y, width, height);
            ReturnScratchGC(gc);
        }
    }
    if (exposures == 1) {
        // Summed in 64 bits before clamping, since 32767 + 65535 = 98302 does not fit 16-bit box
        // edges.
        const Box box = ClampedBox(x, y, std::int64_t{x} + width, std::int64_t{y} + height);
        SendBufferExposures(buffer, &box, 1);
    }
    return Success;
}

// The position is the minor opcode, with 9 filled by HandleBadRequest. The swapped dispatcher's
// case numbers and the count of 11 below depend on this order.
constexpr RequestHandler MultiBufferingHandlers[] = {
    HandleGetBufferVersion,     HandleCreateImageBuffers,   HandleDestroyImageBuffers,  HandleDisplayImageBuffers,
    HandleSetMBufferAttributes, HandleGetMBufferAttributes, HandleSetBufferAttributes,  HandleGetBufferAttributes,
    HandleGetBufferInfo,        HandleBadRequest,           HandleClearImageBufferArea,
};

int DispatchMultiBuffering(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, MultiBufferingHandlers, 11);
}

void SwapValueList(ClientRecord* client)
{
    const std::uint32_t units = client->requestLength;
    // Too short for the fixed fields; the handlers refuse the same lengths, so nothing unswapped
    // is read.
    if (units < 3)
        return;
    SwapRequestCard32(client, 4);
    SwapRequestCard32(client, 8);
    SwapLongArray(client->request + 12, std::int64_t{units} - 3);
}

// Swaps the fields of a request and then takes the common path. Each case swaps only at lengths
// its handler accepts, which keeps the swaps inside the request; otherwise the handler returns
// BadLength before reading the fields.
int DispatchSwappedMultiBuffering(ClientRecord* client)
{
    SwapRequestLength(client);
    const std::uint32_t units = client->requestLength;
    switch (client->request[1]) {
    case 1:
        if (units > 3) {
            SwapRequestCard32(client, 4);
            SwapLongArray(client->request + CreateIdsOffset, std::int64_t{units} - 3);
        }
        break;
    // These four share one layout: two units, with a single id at byte 4.
    case 2:
    case 5:
    case 7:
    case 8:
        if (units == 2)
            SwapRequestCard32(client, 4);
        break;
    case 3:
        if (units >= 2) {
            SwapRequestCard16(client, 4);
            SwapRequestCard16(client, 6);
            SwapLongArray(client->request + DisplayIdsOffset, std::int64_t{units} - 2);
        }
        break;
    case 4:
    case 6:
        SwapValueList(client);
        break;
    case 10:
        if (units == 5) {
            SwapRequestCard32(client, 4);
            // Covers x, y, width and height at bytes 8, 10, 12 and 14; the exposures flag at 19 is
            // one byte and needs no swap.
            for (int offset = 8; offset < 16; offset += 2)
                SwapRequestCard16(client, offset);
        }
        break;
    default:
        break;
    }
    return DispatchMultiBuffering(client);
}

// Works on a copy, so the event in the server's own order stays intact for other clients. Bytes
// past the id are copied as they are.
void SwapClobberNotifyEvent(const void* from, void* to)
{
    auto* swapped = static_cast<std::uint8_t*>(to);
    std::memcpy(swapped, from, EventSize);
    SwapCard16At(swapped + 2);
    SwapCard32At(swapped + 4);
}

void SwapUpdateNotifyEvent(const void* from, void* to)
{
    auto* swapped = static_cast<std::uint8_t*>(to);
    std::memcpy(swapped, from, EventSize);
    SwapCard16At(swapped + 2);
    SwapCard32At(swapped + 4);
    SwapCard32At(swapped + 8);
}

// Where the old contents' clipped copy lands in the new size.
struct ResizeCopy {
    int sourceX = 0;
    int sourceY = 0;
    int destinationX = 0;
    int destinationY = 0;
    int width = 0;
    int height = 0;
};

// Clips one axis of a copy to both old and new extents. An offset of -20 with sizes 100 and 60
// gives source 20, destination 0 and 80 pixels, then cut to 60. If nothing overlaps the size ends
// at 0.
void ClipAxis(int offset, int oldSize, int newSize, int* source, int* destination, int* size)
{
    *source = 0;
    *destination = offset;
    *size = oldSize;
    if (offset < 0) {
        *source = -offset;
        *size += offset;
        *destination = 0;
    }
    if (*destination + *size > newSize)
        *size = newSize - *destination;
    *size = std::max(*size, 0);
}

// Runs the saved hook first and returns its result. If the window's size changed, it gives each
// buffer a new pixmap, with the old contents placed by the window's bit gravity.
bool WrapMultiBufferingScreen(WindowNode* window, int x, int y)
{
    ScreenRecord* screen = window->drawable.screen;
    const bool result = ScreenPrivateOf(screen)->savedWindowPositioned(window, x, y);
    // A window may still lack its privates array, and WindowSet would read through it.
    MultiBufferSet* set = window->privates != nullptr ? WindowSet(window) : nullptr;
    if (set == nullptr || (set->width == window->drawable.width && set->height == window->drawable.height))
        return result;
    const int width = window->drawable.width;
    const int height = window->drawable.height;
    const unsigned gravity = (window->flags & BitGravityMask) >> BitGravityShift;
    int dx = 0;
    int dy = 0;
    TranslateByGravity(0, 0, set->x - window->drawable.x, set->y - window->drawable.y, width - set->width,
                       height - set->height, gravity, &dx, &dy);
    ResizeCopy copy;
    ClipAxis(dx, set->width, width, &copy.sourceX, &copy.destinationX, &copy.width);
    ClipAxis(dy, set->height, height, &copy.sourceY, &copy.destinationY, &copy.height);
    const bool forget = gravity == ForgetGravity;
    // Background is needed only where the copy may not reach: when old contents are dropped or the
    // window grew on either axis.
    const bool paint = forget || width > set->width || height > set->height;
    GCRecord* gc = BorrowScratchGC(window->drawable.depth, screen);
    // Stored only after the gravity and clipping steps, which work from the old size.
    set->width = static_cast<std::uint16_t>(width);
    set->height = static_cast<std::uint16_t>(height);
    set->x = window->drawable.x;
    set->y = window->drawable.y;
    for (int i = 0; i < set->bufferCount; ++i) {
        ImageBuffer& buffer = set->buffers[i];
        if (buffer.pixmap == nullptr)
            continue;
        PixmapRecord* pixmap = screen->CreatePixmap(screen, width, height, window->drawable.depth);
        // Failing for one buffer removes the whole set, so no set is left with pixmaps of mixed
        // sizes. The set is freed by that call, hence the immediate return.
        if (pixmap == nullptr || gc == nullptr) {
            if (pixmap != nullptr)
                (void)screen->DestroyPixmap(pixmap);
            if (gc != nullptr)
                ReturnScratchGC(gc);
            DestroyWindowBuffers(window);
            return result;
        }
        if (paint && BackgroundKind(window) != BackgroundNone)
            PaintBackground(window, &pixmap->drawable, gc, 0, 0, width, height);
        if (!forget && copy.width > 0 && copy.height > 0) {
            // Painting a background of None through a parent may have left the GC at GXnoop, so
            // the function is set again for the copy.
            const std::uint32_t copyMode = GXcopy;
            (void)ApplyGCValues(gc, GCFunction, &copyMode, GCValuesArePointers);
            ValidateGCFor(&pixmap->drawable, gc);
            RegionRecord* exposed = gc->ops->CopyArea(&buffer.pixmap->drawable, &pixmap->drawable, gc, copy.sourceX,
                                                      copy.sourceY, copy.width, copy.height, copy.destinationX,
                                                      copy.destinationY);
            if (exposed != nullptr)
                screen->RgnDestroy(exposed);
        }
        pixmap->drawable.id = buffer.id;
        (void)screen->DestroyPixmap(buffer.pixmap);
        buffer.pixmap = pixmap;
        // The displayed buffer's entry points at the window and must stay that way; its new pixmap
        // is reached through the buffer record.
        if (set->displayed != i && buffer.drawableLive)
            (void)SetResourceValue(buffer.id, ImageBufferDrawableType, pixmap);
    }
    if (gc != nullptr)
        ReturnScratchGC(gc);
    return result;
}

void ResetMultiBuffering(ExtensionRecord*)
{
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        // The slot or the array may be absent, so both are tested before the slot is read.
        if (mbufScreenPrivate < 0 || screen->privates == nullptr)
            continue;
        if (auto* own = ScreenPrivateOf(screen)) {
            screen->WindowPositioned = own->savedWindowPositioned;
            xfree(own);
            screen->privates[mbufScreenPrivate] = nullptr;
        }
    }
}

// Unwraps the first count screens after a failed start. Each of them must already have its private
// record, as it is read without a test.
void UndoScreens(int count)
{
    for (int i = 0; i < count; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        auto* own = ScreenPrivateOf(screen);
        screen->WindowPositioned = own->savedWindowPositioned;
        xfree(own);
        screen->privates[mbufScreenPrivate] = nullptr;
    }
}

}  // namespace

// Sets the extension up in steps: private slots, a wrapped hook on each screen, resource types,
// then registration. A failure after wrapping begins restores the hooks installed so far, and the
// extension stays absent.
void InitMultiBufferingExtension()
{
    mbufScreenPrivate = NewScreenPrivateIndex();
    if (mbufScreenPrivate < 0)
        return;
    mbufWindowPrivate = NewWindowPrivateIndex();
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        auto* own = mbufWindowPrivate >= 0 && ReserveWindowPrivate(screen, mbufWindowPrivate, 0)
                        ? static_cast<MbufScreenPrivate*>(xalloc(sizeof(MbufScreenPrivate)))
                        : nullptr;
        if (own == nullptr) {
            // Screen i itself was not wrapped yet, so only those before it are undone.
            UndoScreens(i);
            return;
        }
        // The old hook must be saved before it is replaced, or the wrapper would have nothing to
        // call.
        own->savedWindowPositioned = screen->WindowPositioned;
        screen->privates[mbufScreenPrivate] = own;
        screen->WindowPositioned = WrapMultiBufferingScreen;
    }
    ImageBufferDrawableType = NewResourceType(DeleteBufferResource) | ResourceClassDrawable | ResourceClassCached;
    ImageBufferType = NewResourceType(DeleteBufferRecord);
    MultiBufferSetType = NewResourceType(DeleteWindowBufferSet);
    BufferEventSelectionType = NewResourceType(DeleteBufferSelection);
    // The class flags make the drawable type nonzero even when no type was given out, so they are
    // masked off before the test.
    if ((ImageBufferDrawableType & resourceTypeMask) == 0 || ImageBufferType == 0 || MultiBufferSetType == 0 ||
        BufferEventSelectionType == 0) {
        UndoScreens(screenTable.screenCount);
        return;
    }
    ExtensionRecord* extension = RegisterExtension("Multi-Buffering", 2, 1, DispatchMultiBuffering,
                                                   DispatchSwappedMultiBuffering, ResetMultiBuffering,
                                                   SecondByteMinorOpcode, MultiBufferingRequestName);
    if (extension == nullptr) {
        UndoScreens(screenTable.screenCount);
        return;
    }
    mbufOpcode = extension->majorOpcode;
    mbufEventBase = extension->firstEvent;
    mbufErrorBase = extension->firstError;
    // Registration asked for two events and one error. The first event is the clobber notice and
    // the second the update notice, matching the code SendUpdateNotify writes.
    eventSwapTable[mbufEventBase] = SwapClobberNotifyEvent;
    eventSwapTable[mbufEventBase + 1] = SwapUpdateNotifyEvent;
}
