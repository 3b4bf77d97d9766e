// Reading windows whose obscured parts backing store holds: images are put together in a
// pixmap from the screen and the saved contents, spans are read from the backing pixmap.

#include <algorithm>
#include <vector>

#include "render/backing/backing_internal.h"
#include "render/screen/screen_wrap.h"
#include "render/validate/region_boxes.h"
#include "server/protocol/events.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "windowing/window_geometry.h"

namespace {

std::vector<Box> BoxesOf(const RegionRecord* region)
{
    if (region->data != nullptr && region->data->count == 0)
        return {};
    return std::vector<Box>(RegionBoxArray(region), RegionBoxArray(region) + RegionBoxCount(region));
}

// The image being put together: a pixmap of the request's size with the screen's pixels in
// it, and the part that still has to come from backing store (screen coordinates).
struct ImageAssembly {
    WindowNode* target;
    int sx;
    int sy;
    int width;
    int height;
    Box request;  // screen coordinates
    // Starts as the whole request and loses what the screen shows once the assembly starts. The
    // saved contents painted later are not taken out of it, so an upper window can still paint
    // over a lower one.
    RegionRecord* missing;
    PixmapRecord* pixmap = nullptr;
    GCRecord* gc = nullptr;
    bool failed = false;
};

// Makes pixmap and GC together or neither: when the GC cannot be had, the pixmap is destroyed and
// cleared again. Callers can therefore take a non-null pixmap as proof that the GC exists. The
// failed flag keeps the walk from trying again.
bool StartAssembly(ImageAssembly& image)
{
    ScreenRecord* screen = image.target->drawable.screen;
    image.pixmap = screen->CreatePixmap(screen, image.width, image.height, image.target->drawable.depth);
    image.gc = image.pixmap != nullptr ? BorrowScratchGC(image.target->drawable.depth, screen) : nullptr;
    if (image.gc == nullptr) {
        if (image.pixmap != nullptr)
            (void)screen->DestroyPixmap(image.pixmap);
        image.pixmap = nullptr;
        image.failed = true;
        return false;
    }
    // By default a GC leaves child windows out of what it reads from a window; this mode takes
    // their pixels too, as an image of the screen needs.
    const std::uint32_t include = IncludeInferiors;
    (void)ApplyGCValues(image.gc, GCSubwindowMode, &include, GCValuesAreIds);
    ValidateGCFor(&image.pixmap->drawable, image.gc);
    // What the screen shows of the window and its children; the rest comes from backing store
    // or is not defined, so it is not copied.
    WindowNode* target = image.target;
    // The border lies outside the window's own drawable, so pixels are read through the parent, in
    // whose area the border falls. A window without a parent is read directly.
    DrawableHeader* from = target->parent != nullptr ? &target->parent->drawable : &target->drawable;
    RegionRecord* shown = screen->RgnCreate(&image.request, 1);
    (void)screen->RgnIntersect(shown, shown, &target->borderClip);
    for (const Box& box : BoxesOf(shown)) {
        // The boxes are in screen coordinates, so the source subtracts the origin of the drawable
        // read from and the destination subtracts the corner of the request. For a request
        // starting at x 110, a box at x 130 goes to x 20 in the image.
        RegionRecord* exposed = image.gc->ops->CopyArea(from, &image.pixmap->drawable, image.gc, box.x1 - from->x,
                                                        box.y1 - from->y, box.x2 - box.x1, box.y2 - box.y1,
                                                        box.x1 - image.request.x1, box.y1 - image.request.y1);
        if (exposed != nullptr)
            screen->RgnDestroy(exposed);
    }
    screen->RgnDestroy(shown);
    (void)screen->RgnSubtract(image.missing, image.missing, &target->borderClip);
    return true;
}

// Paints what one window's backing store has of the missing part into the image.
void AddSavedContents(ImageAssembly& image, WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    const WindowBackingRecord* record = BackingRecordOf(window);
    // The step from this window's coordinates to the image's. With the target at x 100, sx 10 and
    // this window at 150, ox is 40: a saved box at x 5 is screen x 155 and lands at 45, just as
    // 155 less the request's left edge of 110 gives.
    const int ox = window->drawable.x - image.target->drawable.x - image.sx;
    const int oy = window->drawable.y - image.target->drawable.y - image.sy;
    RegionRecord* part = screen->RgnCreate(nullptr, 1);
    (void)screen->RgnIntersect(part, image.missing, &window->windowSize);
    // missing and windowSize are in screen coordinates but savedRegion is in window coordinates,
    // so the part must be moved between the two intersections.
    screen->RgnTranslate(part, -window->drawable.x, -window->drawable.y);
    (void)screen->RgnIntersect(part, part, &record->savedRegion);
    if (screen->RgnNotEmpty(part)) {
        // Contents known to be plain background are painted from the values in the record, with no
        // need for a pixmap. A kind other than pixel or pixmap has nothing to paint, and the image
        // keeps what it had there.
        if ((record->status == BSStatusBackground || record->status == BSStatusBackgroundDrawn) &&
            (record->backgroundKind == BackgroundPixel || record->backgroundKind == BackgroundPixmap)) {
            miBSFillBackground(&image.pixmap->drawable, image.gc, part, ox, oy, record->backgroundKind,
                               record->background.pixel, record->background.pixmap, ~std::uint32_t{0});
        } else if (record->status == BSStatusPixmap && record->pixmap != nullptr) {
            // The same GC also serves the background fills, which can leave it with other values,
            // so it is validated again before it copies.
            ValidateGCFor(&image.pixmap->drawable, image.gc);
            for (const Box& box : BoxesOf(part)) {
                RegionRecord* more = image.gc->ops->CopyArea(&record->pixmap->drawable, &image.pixmap->drawable,
                                                             image.gc, box.x1 - record->x, box.y1 - record->y,
                                                             box.x2 - box.x1, box.y2 - box.y1, box.x1 + ox,
                                                             box.y1 + oy);
                if (more != nullptr)
                    screen->RgnDestroy(more);
            }
        }
    }
    // The border, where it lies in the missing part.
    (void)screen->RgnSubtract(part, &window->borderSize, &window->windowSize);
    (void)screen->RgnIntersect(part, part, image.missing);
    // part was built anew in screen coordinates from the border ring, so it needs its own move
    // into window coordinates before the fill. The border comes from the window's border pixel or
    // pixmap and not from the saved contents.
    if (screen->RgnNotEmpty(part)) {
        screen->RgnTranslate(part, -window->drawable.x, -window->drawable.y);
        miBSFillBackground(&image.pixmap->drawable, image.gc, part, ox, oy,
                           BorderIsPixel(window) ? BackgroundPixel : BackgroundPixmap, window->border.pixel,
                           window->border.pixmap, ~std::uint32_t{0});
    }
    screen->RgnDestroy(part);
}

// Called once for each window the walk reaches. A window that is not viewable is skipped with its
// children; one without a record or of another depth adds nothing itself, yet its children are
// still visited.
int VisitForImage(WindowNode* window, void* data)
{
    auto& image = *static_cast<ImageAssembly*>(data);
    if (image.failed)
        return WalkStop;
    if (!IsViewable(window))
        return WalkSkipChildren;
    const WindowBackingRecord* record = BackingRecordOf(window);
    ScreenRecord* screen = window->drawable.screen;
    if (record != nullptr && window->drawable.depth == image.target->drawable.depth) {
        // The request is moved into the window's coordinates to be tested against savedRegion. The
        // subtraction is done in 64 bits and then clamped, so a far-off window cannot wrap it
        // round.
        const Box request = ClampedBox(std::int64_t{image.request.x1} - window->drawable.x,
                                       std::int64_t{image.request.y1} - window->drawable.y,
                                       std::int64_t{image.request.x2} - window->drawable.x,
                                       std::int64_t{image.request.y2} - window->drawable.y);
        const bool savedMeets = screen->RgnRectIn(&record->savedRegion, &request) != RegionRectOut;
        const bool borderMeets = screen->RgnRectIn(image.missing, &window->borderSize.extents) != RegionRectOut;
        if (savedMeets || borderMeets) {
            // The first window with something to add starts the assembly, so a request that needs
            // no saved contents never pays for a pixmap.
            if (image.pixmap == nullptr && !StartAssembly(image))
                return WalkStop;
            AddSavedContents(image, window);
        }
    }
    return WalkDescend;
}

// Pre-order with the children bottom to top, so that where saved windows overlap the upper
// one's contents are painted last and win. The depth of the tree is a client's choice: no
// recursion.
void VisitBottomToTop(WindowNode* top, ImageAssembly& image)
{
    WindowNode* window = top;
    while (window != nullptr) {
        const int answer = VisitForImage(window, &image);
        if (answer == WalkStop)
            return;
        if (answer == WalkDescend && window->lastChild != nullptr) {
            window = window->lastChild;
            continue;
        }
        // With no child to go down to, the walk climbs until a window has a sibling above it in
        // the stack. It stops at top, whose own siblings are outside the request and must not be
        // visited.
        while (window != top && window->previousSibling == nullptr)
            window = window->parent;
        if (window == top)
            return;
        window = window->previousSibling;
    }
}

}  // namespace

void miBSGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
                  std::uint8_t* destination)
{
    ScreenRecord* screen = drawable->screen;
    BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    WindowNode* window = drawable->kind == DrawableWindow ? reinterpret_cast<WindowNode*>(drawable) : nullptr;
    // An unobscured window has all its pixels on the screen, and an empty request has none to look
    // for, so both go straight to the wrapped procedure, as a pixmap does.
    if (window == nullptr || Visibility(window) == VisibilityUnobscured || width <= 0 || height <= 0) {
        CallWrapped(screen->GetImage, priv->GetImage, &miBSGetImage, drawable, x, y, width, height, format, planeMask,
                    destination);
        return;
    }
    ImageAssembly image{window,
                        x,
                        y,
                        width,
                        height,
                        ClampedBoxOfRectangle(std::int64_t{window->drawable.x} + x,
                                              std::int64_t{window->drawable.y} + y, width, height),
                        nullptr};
    image.missing = screen->RgnCreate(&image.request, 1);
    if (image.missing != nullptr)
        VisitBottomToTop(window, image);
    if (image.pixmap != nullptr) {
        // The image pixmap begins at the corner of the request, so it is read from 0, 0 and not
        // from x, y.
        CallWrapped(screen->GetImage, priv->GetImage, &miBSGetImage, &image.pixmap->drawable, 0, 0, width, height,
                    format, planeMask, destination);
        (void)screen->DestroyPixmap(image.pixmap);
        ReturnFillGC(image.gc);
    } else {
        CallWrapped(screen->GetImage, priv->GetImage, &miBSGetImage, drawable, x, y, width, height, format, planeMask,
                    destination);
    }
    if (image.missing != nullptr)
        screen->RgnDestroy(image.missing);
}

void miBSGetSpans(DrawableHeader* drawable, int maxWidth, const SpanPoint* points, const int* widths, int count,
                  std::uint8_t* destination)
{
    ScreenRecord* screen = drawable->screen;
    BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    WindowNode* window = drawable->kind == DrawableWindow ? reinterpret_cast<WindowNode*>(drawable) : nullptr;
    WindowBackingRecord* record = window != nullptr ? BackingRecordOf(window) : nullptr;
    if (record == nullptr || count <= 0) {
        CallWrapped(screen->GetSpans, priv->GetSpans, &miBSGetSpans, drawable, maxWidth, points, widths, count,
                    destination);
        return;
    }
    // Span starts are window coordinates, the system of savedRegion.
    std::int64_t x1 = points[0].x, y1 = points[0].y, x2 = x1, y2 = y1;
    // Grows one box around all the spans, each one row high. Spans at (5, 3) with width 10 and at
    // (2, 7) with width 4 give x 2 to 15 and y 3 to 8. The 64-bit sums cannot overflow before
    // ClampedBox cuts them.
    for (int i = 0; i < count; ++i) {
        x1 = std::min<std::int64_t>(x1, points[i].x);
        x2 = std::max<std::int64_t>(x2, std::int64_t{points[i].x} + widths[i]);
        y1 = std::min<std::int64_t>(y1, points[i].y);
        y2 = std::max<std::int64_t>(y2, std::int64_t{points[i].y} + 1);
    }
    const Box bounds = ClampedBox(x1, y1, x2, y2);
    const int inside = screen->RgnRectIn(&record->savedRegion, &bounds);
    // Three cases follow from this test: outside the saved region the screen alone answers, wholly
    // inside it the pixmap alone, and for a partial overlap the pixmap is first filled up from the
    // screen.
    if (inside == RegionRectOut) {
        CallWrapped(screen->GetSpans, priv->GetSpans, &miBSGetSpans, drawable, maxWidth, points, widths, count,
                    destination);
        return;
    }
    if (record->pixmap == nullptr)
        miBSCreatePixmap(window, nullptr);
    // Fetched again because making the pixmap may have changed the window's record.
    record = BackingRecordOf(window);
    if (record == nullptr || record->pixmap == nullptr)
        return;
    PixmapRecord* pixmap = record->pixmap;
    if (inside == RegionRectPart) {
        // Only what backing store does not hold comes from the screen.
        RegionRecord* fromScreen = screen->RgnCreate(&bounds, 1);
        (void)screen->RgnSubtract(fromScreen, fromScreen, &record->savedRegion);
        GCRecord* gc = BorrowScratchGC(pixmap->drawable.depth, screen);
        if (gc != nullptr && fromScreen != nullptr) {
            const std::uint8_t status = record->status;
            record->status = BSStatusNone;
            ValidateGCFor(&pixmap->drawable, gc);
            for (const Box& box : BoxesOf(fromScreen)) {
                RegionRecord* more = gc->ops->CopyArea(drawable, &pixmap->drawable, gc, box.x1, box.y1,
                                                       box.x2 - box.x1, box.y2 - box.y1, box.x1 - record->x,
                                                       box.y1 - record->y);
                if (more != nullptr)
                    screen->RgnDestroy(more);
            }
            record->status = status == BSStatusPixmap ? status : BSStatusPixmap;
        }
        if (gc != nullptr)
            ReturnScratchGC(gc);
        if (fromScreen != nullptr)
            screen->RgnDestroy(fromScreen);
    }
    // The caller's points are constant and in window coordinates, so a copy is moved by the
    // pixmap's origin. The widths hold for both and are passed as they are.
    std::vector<SpanPoint> moved(points, points + count);
    for (SpanPoint& point : moved) {
        point.x = static_cast<std::int16_t>(point.x - record->x);
        point.y = static_cast<std::int16_t>(point.y - record->y);
    }
    CallWrapped(screen->GetSpans, priv->GetSpans, &miBSGetSpans, &pixmap->drawable, maxWidth, moved.data(), widths,
                count, destination);
}
