/*
 * Paints areas of a window that became visible and reports them to clients, and answers copies
 * with graphics exposures. In miExposeWindowRegion backing store first restores what it can, then
 * the remaining area is merged with the other exposures, collapsed if it has too many boxes,
 * painted and sent. miClearWindowArea clips its rectangle and reaches that path through the
 * screen's ExposeWindowRegion slot, or paints directly when no events are wanted. Regions are in
 * screen coordinates until the Expose events are built, while ClearBacking takes window-relative
 * ones.
 */
#include "render/expose/mi_expose.h"

#include <algorithm>

#include "render/validate/region_boxes.h"
#include "server/os/memory.h"
#include "server/protocol/event_fields.h"
#include "server/screen.h"
#include "windowing/events.h"
#include "windowing/window.h"
#include "windowing/window_geometry.h"

namespace {

// The count field of an event is 16 bits wide.
constexpr int MaxEventCount = 65535;

}  // namespace

// With an offset of 100, a box from 110 to 140 is sent as x 10, width 30. Three boxes carry the
// counts 2, 1 and 0, so a client can wait for 0 before it redraws.
void miSendExposeEvents(WindowNode* window, RegionRecord* region, int offsetX, int offsetY)
{
    ScreenRecord* screen = window->drawable.screen;
    if (!screen->RgnNotEmpty(region))
        return;
    const int count = RegionBoxCount(region);
    const Box* boxes = RegionBoxArray(region);
    auto* events = static_cast<ExposeFields*>(xallocZeroed(std::int64_t{count} * std::int64_t{sizeof(ExposeFields)}));
    // Without memory the events are dropped; the caller is not told.
    if (events == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        ExposeFields& event = events[i];
        event.code = Expose;
        event.window = window->drawable.id;
        event.x = static_cast<std::uint16_t>(std::int64_t{boxes[i].x1} - offsetX);
        event.y = static_cast<std::uint16_t>(std::int64_t{boxes[i].y1} - offsetY);
        event.width = static_cast<std::uint16_t>(boxes[i].x2 - boxes[i].x1);
        event.height = static_cast<std::uint16_t>(boxes[i].y2 - boxes[i].y1);
        event.count = static_cast<std::uint16_t>(count - 1 - i);
    }
    (void)NotifyWindowClients(window, events, count, nullptr);
    xfree(events);
}

void miExposeWindowRegion(WindowNode* window, RegionRecord* exposed, RegionRecord* otherExposed)
{
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* report = exposed;
    // The answer may be the same region, another one or null; only another one has to be destroyed
    // here.
    if (window->backingStore != nullptr && exposed != nullptr && screen->RestoreExposedAreas != nullptr)
        report = screen->RestoreExposedAreas(window, exposed);
    // A region of its own that backing store handed back.
    bool ownReport = report != nullptr && report != exposed;

    const bool exposedHasArea = exposed != nullptr && screen->RgnNotEmpty(exposed);
    const bool reportHasArea = report != nullptr && screen->RgnNotEmpty(report);
    // A non-null otherExposed goes on even when the rest is empty, because it may hold hidden
    // areas that still have to be reported.
    if (!exposedHasArea && !reportHasArea && otherExposed == nullptr) {
        if (ownReport)
            screen->RgnDestroy(report);
        return;
    }

    const bool interested = (CombinedEventMask(window) & ExposureMask) != 0;
    if (otherExposed != nullptr) {
        // The union is written into the caller's otherExposed, which stays the caller's. A region
        // from backing store must be destroyed now, since its pointer is lost below.
        if (report != nullptr) {
            (void)screen->RgnUnion(otherExposed, report, otherExposed);
            if (ownReport)
                screen->RgnDestroy(report);
        }
        report = otherExposed;
        ownReport = false;
    }

    RegionRecord box;
    bool boxInUse = false;
    if (interested && report != nullptr && RegionBoxCount(report) > ExposeCollapseLimit) {
        // Copied by value, because the resets below overwrite the region these extents belong to.
        const Box extents = *screen->RgnExtents(report);
        // Painting and reporting part ways here: exposed is cut to the clip list below, while the
        // report must stay the whole bounding box. It therefore moves to a local region.
        if (report == exposed) {
            screen->RgnReset(exposed, &extents);
            screen->RgnInit(&box, &extents, 1);
            boxInUse = true;
            report = &box;
        } else {
            // The report is already separate, so it becomes the box itself and exposed grows by
            // it; otherwise the added area would be reported but not painted.
            screen->RgnReset(report, &extents);
            if (exposed != nullptr)
                (void)screen->RgnUnion(exposed, exposed, report);
        }
        // The bounding box can reach over areas that other windows cover, which must not be
        // painted.
        if (exposed != nullptr)
            (void)screen->RgnIntersect(exposed, exposed, &window->clipList);
        // The box may also include saved, hidden parts, so backing store is told to clear the same
        // rectangle. Extents from 110 to 160 in a window at 100 become x 10, width 50.
        if (window->backingStore != nullptr && screen->ClearBacking != nullptr)
            screen->RgnDestroy(screen->ClearBacking(window, extents.x1 - window->drawable.x,
                                                    extents.y1 - window->drawable.y, extents.x2 - extents.x1,
                                                    extents.y2 - extents.y1, false));
    }

    // Painted before the events go out, so that what clients draw in answer lands on top of the
    // background.
    if (exposed != nullptr && screen->RgnNotEmpty(exposed))
        screen->PaintBackground(window, exposed, 0);
    if (interested && report != nullptr && screen->RgnNotEmpty(report))
        miSendExposeEvents(window, report, window->drawable.x, window->drawable.y);

    if (boxInUse)
        screen->RgnUninit(&box);
    else if (ownReport)
        screen->RgnDestroy(report);
    // Emptied last, since the report may be this very region.
    if (exposed != nullptr)
        screen->RgnEmpty(exposed);
}

void miClearWindowArea(WindowNode* window, int x, int y, int width, int height, bool generateExposures)
{
    ScreenRecord* screen = window->drawable.screen;
    // In 32 bits: a window reaching past the coordinate range would otherwise wrap the far
    // edge and leave visible area uncleared.
    const std::int64_t x1 = std::int64_t{window->drawable.x} + x;
    const std::int64_t y1 = std::int64_t{window->drawable.y} + y;
    // In a window at 100 that is 200 wide, x 50 with width 30 clears 150 to 180, and with width 0
    // it clears 150 to 300.
    const std::int64_t x2 = width != 0 ? x1 + width : std::int64_t{window->drawable.x} + window->drawable.width;
    const std::int64_t y2 = height != 0 ? y1 + height : std::int64_t{window->drawable.y} + window->drawable.height;
    Box box = ClampedBox(x1, y1, x2, y2);
    const Box* extents = screen->RgnExtents(&window->clipList);
    // Only the clip list's bounding box is used here; the exact intersection follows once the
    // region exists.
    box.x1 = std::max(box.x1, extents->x1);
    box.y1 = std::max(box.y1, extents->y1);
    box.x2 = std::min(box.x2, extents->x2);
    box.y2 = std::min(box.y2, extents->y2);
    // A rectangle wholly outside the clip comes out inverted, for example 150 to 100, and is made
    // a plain empty box before it reaches RgnInit.
    if (box.x1 >= box.x2 || box.y1 >= box.y2)
        box = Box{0, 0, 0, 0};

    RegionRecord region;
    screen->RgnInit(&region, &box, 1);
    RegionRecord* backing = nullptr;
    // Backing store gets the unclipped arguments, zero sizes included, because the parts it keeps
    // lie outside the visible area.
    if (window->backingStore != nullptr && screen->ClearBacking != nullptr)
        backing = screen->ClearBacking(window, x, y, width, height, generateExposures);
    (void)screen->RgnIntersect(&region, &region, &window->clipList);
    if (generateExposures)
        screen->ExposeWindowRegion(window, &region, backing);
    else if (BackgroundKind(window) != BackgroundNone && screen->RgnNotEmpty(&region))
        screen->PaintBackground(window, &region, 0);
    // ExposeWindowRegion only reports the backing region, so both regions are released here.
    screen->RgnUninit(&region);
    screen->RgnDestroy(backing);
}

void miSendGraphicsExposures(ClientRecord* client, RegionRecord* region, std::uint32_t drawable, int majorOpcode,
                             int minorOpcode)
{
    // Null data means a single box held in the extents, so it is not taken for empty.
    if (region == nullptr || region->data == &EmptyRegionData ||
        (region->data != nullptr && region->data->count == 0)) {
        NoExposeFields none{};
        none.code = NoExpose;
        none.drawable = drawable;
        none.minorOpcode = static_cast<std::uint16_t>(minorOpcode);
        none.majorOpcode = static_cast<std::uint8_t>(majorOpcode);
        (void)OfferEventToClient(client, &none, 1, 0, 0, nullptr);
        return;
    }
    int count = RegionBoxCount(region);
    const Box* boxes = RegionBoxArray(region);
    // Pixmap destinations are never collapsed by the copy: more rectangles than the count
    // field holds are reported as their bounding box.
    if (count > MaxEventCount) {
        // With 70000 boxes the first count would be 69999, which wraps to 4463 in 16 bits.
        count = 1;
        boxes = &region->extents;
    }
    auto* events = static_cast<GraphicsExposeFields*>(
        xallocZeroed(std::int64_t{count} * std::int64_t{sizeof(GraphicsExposeFields)}));
    if (events == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        GraphicsExposeFields& event = events[i];
        event.code = GraphicsExpose;
        event.drawable = drawable;
        // No offset is taken off: miCopyExposures returns its region in the destination's own
        // coordinates.
        event.x = static_cast<std::uint16_t>(boxes[i].x1);
        event.y = static_cast<std::uint16_t>(boxes[i].y1);
        event.width = static_cast<std::uint16_t>(boxes[i].x2 - boxes[i].x1);
        event.height = static_cast<std::uint16_t>(boxes[i].y2 - boxes[i].y1);
        event.minorOpcode = static_cast<std::uint16_t>(minorOpcode);
        event.count = static_cast<std::uint16_t>(count - 1 - i);
        event.majorOpcode = static_cast<std::uint8_t>(majorOpcode);
    }
    (void)OfferEventToClient(client, events, count, 0, 0, nullptr);
    xfree(events);
}
