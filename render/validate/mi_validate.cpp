// Marking, revalidation and reporting of the window tree. The tree's depth is a client's
// choice, so nothing here recurses: subtree walks go through VisitWindowSubtree and the clip
// computation keeps its own stack of frames.

#include "render/validate/mi_validate.h"

#include <algorithm>
#include <utility>

#include "render/validate/region_boxes.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "windowing/serial_number.h"
#include "windowing/window.h"
#include "windowing/window_geometry.h"

namespace {

bool IsMarked(const WindowNode* window)
{
    return window->validation != nullptr;
}

bool HasBorder(const WindowNode* window)
{
    return window->borderWidth != 0 || ClipShape(window) != nullptr;
}

void SetVisibility(WindowNode* window, std::uint32_t visibility)
{
    SetWindowFlags(window, (window->flags & ~VisibilityMask) | (visibility << VisibilityShift));
}

// Stores the new visibility and tells the clients that asked, when it changed.
void ChangeVisibility(WindowNode* window, std::uint32_t visibility)
{
    const std::uint32_t old = Visibility(window);
    SetVisibility(window, visibility);
    if (old != visibility && (CombinedEventMask(window) & VisibilityChangeMask) != 0)
        NotifyWindowVisibility(window);
}

// A record for the window, made when it has none or only the unmap mark.
ValidationRecord* EnsureValidation(WindowNode* window)
{
    if (ValidationRecord* record = ValidationOf(window))
        return record;
    ScreenRecord* screen = window->drawable.screen;
    auto* record = static_cast<ValidationRecord*>(xallocOrAbort(sizeof(ValidationRecord)));
    record->oldX = window->drawable.x;
    record->oldY = window->drawable.y;
    record->borderVisible = nullptr;
    record->resized = false;
    screen->RgnInit(&record->exposed, nullptr, 1);
    screen->RgnInit(&record->borderExposed, nullptr, 1);
    SetWindowValidation(window, record);
    return record;
}

// The position test that picks the order in which siblings are appended: appending boxes in
// roughly ascending y keeps the validation of the appended list cheap.
bool AppendForward(const WindowNode* first, const WindowNode* last)
{
    return first->drawable.y < last->drawable.y ||
           (first->drawable.y == last->drawable.y && first->drawable.x < last->drawable.x);
}

int ReleaseSubtreeValidation(WindowNode* window, void*)
{
    ReleaseValidation(window);
    return WalkDescend;
}

// Marked windows below the parent that are no longer viewable give up their clips. Their
// descendants may have been marked before the window went away (a configure that unmaps):
// nothing reports those, so their records go too.
void DropUnviewableClips(ScreenRecord* screen, WindowNode* window)
{
    screen->RgnEmpty(&window->clipList);
    if (screen->ClipChanged != nullptr)
        screen->ClipChanged(window, 0, 0);
    screen->RgnEmpty(&window->borderClip);
    (void)VisitWindowSubtree(window, ReleaseSubtreeValidation, nullptr);
}

struct MarkWalk {
    MarkForRevalidationProc mark;
    Box box;
    bool any;
};

int MarkViewable(WindowNode* window, void* data)
{
    if (!IsViewable(window))
        return WalkSkipChildren;
    static_cast<MarkWalk*>(data)->mark(window);
    return WalkDescend;
}

// A region whose extents miss the box cannot meet it: the slot would answer RegionRectOut.
bool ExtentsMiss(const WindowNode* window, const Box& box)
{
    const Box& extents = window->borderSize.extents;
    return extents.x2 <= box.x1 || box.x2 <= extents.x1 || extents.y2 <= box.y1 || box.y2 <= extents.y1;
}

int MarkViewableInBox(WindowNode* window, void* data)
{
    auto* walk = static_cast<MarkWalk*>(data);
    if (!IsViewable(window) || ExtentsMiss(window, walk->box))
        return WalkSkipChildren;
    ScreenRecord* screen = window->drawable.screen;
    if (screen->RgnRectIn(&window->borderSize, &walk->box) == RegionRectOut)
        return WalkSkipChildren;
    walk->mark(window);
    walk->any = true;
    return WalkDescend;
}

// The parent's clip list leaves out the border-size region of every viewable child, and the
// siblings below a window keep the regions the parent was validated with while that window
// changes. So a box wholly inside the parent's clip list meets none of them, and the walk over
// them, which grows with their number, can be spared.
bool NoSiblingBelowMeets(const WindowNode* window, const Box& box)
{
    const WindowNode* parent = window->parent;
    if (parent == nullptr || !IsViewable(parent))
        return false;
    return parent->drawable.screen->RgnRectIn(&parent->clipList, &box) == RegionRectIn;
}

int ObscureViewable(WindowNode* window, void*)
{
    if (!IsViewable(window))
        return WalkSkipChildren;
    ChangeVisibility(window, VisibilityFullyObscured);
    return WalkDescend;
}

struct MoveWalk {
    int dx;
    int dy;
};

// The pure move of a window that stays wholly visible or wholly obscured: its clips and
// those of its viewable descendants only travel with it.
int TranslateClips(WindowNode* window, void* data)
{
    if (!IsViewable(window))
        return WalkSkipChildren;
    const auto* move = static_cast<const MoveWalk*>(data);
    ScreenRecord* screen = window->drawable.screen;
    if (Visibility(window) != VisibilityFullyObscured) {
        screen->RgnTranslate(&window->borderClip, move->dx, move->dy);
        screen->RgnTranslate(&window->clipList, move->dx, move->dy);
        window->drawable.serialNumber = NextSerialNumber();
        if (screen->ClipChanged != nullptr)
            screen->ClipChanged(window, move->dx, move->dy);
    }
    if (ValidationRecord* record = ValidationOf(window)) {
        screen->RgnEmpty(&record->borderExposed);
        if (!BorderIsPixel(window) && HasBorder(window) && BackgroundKind(window) == BackgroundParentRelative)
            (void)screen->RgnSubtract(&record->borderExposed, &window->borderClip, &window->windowSize);
        screen->RgnEmpty(&record->exposed);
    }
    return WalkDescend;
}

// One window of the clip computation. The frame lives on the computation's own stack while
// the window's marked children are computed.
struct ClipFrame {
    WindowNode* window;
    RegionRecord* universe;
    std::uint32_t oldVisibility;
    std::uint32_t newVisibility;
    int dx;
    int dy;
    bool resized;
    RegionRecord* childUniverse;
    RegionRecord* childUnion;
    bool overlap;
    WindowNode* nextChild;
    WindowNode* pending;  // the child computed last, still to be subtracted
};

// Steps up to the children: visibility, the old clips moved, the border. False when the
// window was handled whole (the pure-move case).
bool BeginClips(ClipFrame& frame, ScreenRecord* screen, int kind, RegionRecord* scratch)
{
    WindowNode* window = frame.window;
    RegionRecord* universe = frame.universe;
    const int border = window->borderWidth;
    const Box borderBox = ClampedBox(std::int64_t{window->drawable.x} - border,
                                     std::int64_t{window->drawable.y} - border,
                                     std::int64_t{window->drawable.x} + window->drawable.width + border,
                                     std::int64_t{window->drawable.y} + window->drawable.height + border);

    frame.oldVisibility = Visibility(window);
    std::uint32_t visibility = VisibilityFullyObscured;
    switch (screen->RgnRectIn(universe, &borderBox)) {
    case RegionRectIn:
        visibility = VisibilityUnobscured;
        break;
    case RegionRectPart:
        visibility = VisibilityPartiallyObscured;
        if (const RegionRecord* shape = BoundingShape(window)) {
            switch (miShapeRectIn(screen, universe, shape, &borderBox, window->drawable.x, window->drawable.y)) {
            case RegionRectIn:
                visibility = VisibilityUnobscured;
                break;
            case RegionRectOut:
                visibility = VisibilityFullyObscured;
                break;
            default:
                break;
            }
        }
        break;
    default:
        break;
    }
    frame.newVisibility = visibility;
    ChangeVisibility(window, visibility);

    ValidationRecord* record = EnsureValidation(window);
    frame.dx = window->drawable.x - record->oldX;
    frame.dy = window->drawable.y - record->oldY;

    if (kind == ValidateMove && frame.oldVisibility == frame.newVisibility &&
        (visibility == VisibilityUnobscured || visibility == VisibilityFullyObscured)) {
        MoveWalk move{frame.dx, frame.dy};
        (void)VisitWindowSubtree(window, TranslateClips, &move);
        return false;
    }
    if (kind != ValidateStack && kind != ValidateUnmap && kind != ValidateMap && (frame.dx != 0 || frame.dy != 0)) {
        screen->RgnTranslate(&window->borderClip, frame.dx, frame.dy);
        screen->RgnTranslate(&window->clipList, frame.dx, frame.dy);
    }

    RegionRecord* borderVisible = record->borderVisible;
    record->borderVisible = nullptr;
    frame.resized = record->resized;
    screen->RgnEmpty(&record->exposed);
    screen->RgnEmpty(&record->borderExposed);

    if (HasBorder(window)) {
        if (borderVisible != nullptr)
            (void)screen->RgnSubtract(scratch, universe, borderVisible);
        else
            (void)screen->RgnSubtract(scratch, universe, &window->borderClip);
        if (BackgroundKind(window) == BackgroundParentRelative && !BorderIsPixel(window) &&
            (frame.dx != 0 || frame.dy != 0))
            (void)screen->RgnSubtract(&record->borderExposed, universe, &window->windowSize);
        else
            (void)screen->RgnSubtract(&record->borderExposed, scratch, &window->windowSize);
        (void)screen->RgnCopy(&window->borderClip, universe);
        (void)screen->RgnIntersect(universe, universe, &window->windowSize);
    } else {
        (void)screen->RgnCopy(&window->borderClip, universe);
    }
    screen->RgnDestroy(borderVisible);

    frame.childUniverse = nullptr;
    frame.childUnion = nullptr;
    frame.overlap = false;
    frame.pending = nullptr;
    frame.nextChild = nullptr;
    if (window->firstChild != nullptr && IsMapped(window)) {
        frame.childUniverse = screen->RgnCreate(nullptr, 1);
        frame.childUnion = screen->RgnCreate(nullptr, 1);
        if (AppendForward(window->firstChild, window->lastChild)) {
            for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
                if (IsViewable(child))
                    (void)screen->RgnAppend(frame.childUnion, &child->borderSize);
            }
        } else {
            for (WindowNode* child = window->lastChild; child != nullptr; child = child->previousSibling) {
                if (IsViewable(child))
                    (void)screen->RgnAppend(frame.childUnion, &child->borderSize);
            }
        }
        (void)screen->RgnValidate(frame.childUnion, &frame.overlap);
        frame.nextChild = window->firstChild;
    }
    return true;
}

// After the children: the exposed area, what backing store keeps, the new clip list.
void FinishClips(ClipFrame& frame, ScreenRecord* screen, RegionRecord* scratch)
{
    WindowNode* window = frame.window;
    RegionRecord* universe = frame.universe;
    if (frame.childUnion != nullptr) {
        if (!frame.overlap)
            (void)screen->RgnSubtract(universe, universe, frame.childUnion);
        screen->RgnDestroy(frame.childUnion);
        screen->RgnDestroy(frame.childUniverse);
    }
    ValidationRecord* record = ValidationOf(window);
    if (frame.oldVisibility == VisibilityFullyObscured || frame.oldVisibility == VisibilityNotViewable)
        (void)screen->RgnCopy(&record->exposed, universe);
    else if (frame.newVisibility != VisibilityFullyObscured && frame.newVisibility != VisibilityNotViewable)
        (void)screen->RgnSubtract(&record->exposed, universe, &window->clipList);
    if (window->backingStore != nullptr && !frame.resized && screen->SaveObscuredAreas != nullptr) {
        (void)screen->RgnSubtract(scratch, &window->clipList, universe);
        screen->SaveObscuredAreas(window, scratch, frame.dx, frame.dy);
    }
    std::swap(window->clipList, *universe);
    window->drawable.serialNumber = NextSerialNumber();
    if (screen->ClipChanged != nullptr)
        screen->ClipChanged(window, frame.dx, frame.dy);
}

// A growable stack of frames; its allocations must succeed like the regions'.
class FrameStack {
public:
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    ~FrameStack() { xfree(frames_); }

    ClipFrame& Push(WindowNode* window, RegionRecord* universe)
    {
        if (count_ == capacity_) {
            const std::int64_t capacity = capacity_ == 0 ? 16 : 2 * std::int64_t{capacity_};
            const bool before = abortOnAllocFailure;
            abortOnAllocFailure = true;
            frames_ = static_cast<ClipFrame*>(xreallocate(frames_, capacity * std::int64_t{sizeof(ClipFrame)}));
            abortOnAllocFailure = before;
            capacity_ = static_cast<int>(capacity);
        }
        ClipFrame& frame = frames_[count_++];
        frame = ClipFrame{};
        frame.window = window;
        frame.universe = universe;
        return frame;
    }
    void Pop() { --count_; }
    bool Empty() const { return count_ == 0; }
    ClipFrame& Top() { return frames_[count_ - 1]; }

private:
    ClipFrame* frames_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// Once no window of any screen holds validation data, the rest of the walk would find nothing
// to report: it ends there instead of visiting every sibling of the windows it reported.
int ReportExposures(WindowNode* window, void*)
{
    if (window->validation == ValidationMark) {
        ReleaseValidation(window);
        return MarkedWindowCount() == 0 ? WalkStop : WalkSkipChildren;
    }
    ValidationRecord* record = ValidationOf(window);
    if (record == nullptr)
        return MarkedWindowCount() == 0 ? WalkStop : WalkSkipChildren;
    ScreenRecord* screen = window->drawable.screen;
    if (screen->RgnNotEmpty(&record->borderExposed))
        screen->PaintBorder(window, &record->borderExposed, 1);
    screen->RgnEmpty(&record->borderExposed);
    screen->ExposeWindowRegion(window, &record->exposed, nullptr);
    ReleaseValidation(window);
    return MarkedWindowCount() == 0 ? WalkStop : WalkDescend;
}

}  // namespace

ValidationRecord* ValidationOf(const WindowNode* window)
{
    if (window->validation == nullptr || window->validation == ValidationMark)
        return nullptr;
    return static_cast<ValidationRecord*>(window->validation);
}

void ReleaseValidation(WindowNode* window)
{
    ValidationRecord* record = ValidationOf(window);
    SetWindowValidation(window, nullptr);
    if (record == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    screen->RgnDestroy(record->borderVisible);
    screen->RgnUninit(&record->exposed);
    screen->RgnUninit(&record->borderExposed);
    xfree(record);
}

void miMarkForRevalidation(WindowNode* window)
{
    (void)EnsureValidation(window);
}

bool miMarkOverlapped(WindowNode* window, WindowNode* first, WindowNode** layer)
{
    if (layer != nullptr)
        *layer = window;
    ScreenRecord* screen = window->drawable.screen;
    MarkWalk walk{screen->MarkForRevalidation, {}, false};
    if (first == window) {
        (void)VisitWindowSubtree(window, MarkViewable, &walk);
        walk.any = true;
        first = window->nextSibling;
    }
    if (first != nullptr) {
        walk.box = *screen->RgnExtents(&window->borderSize);
        if (first != window->nextSibling || !NoSiblingBelowMeets(window, walk.box)) {
            for (WindowNode* sibling = first; sibling != nullptr; sibling = sibling->nextSibling) {
                if (IsViewable(sibling) && !ExtentsMiss(sibling, walk.box))
                    (void)VisitWindowSubtree(sibling, MarkViewableInBox, &walk);
            }
        }
    }
    if (walk.any && window->parent != nullptr)
        walk.mark(window->parent);
    return walk.any;
}

WindowNode* miLayerWindow(WindowNode* window)
{
    return window->firstChild;
}

void miComputeWindowClips(WindowNode* window, ScreenRecord* screen, RegionRecord* universe, int kind,
                          RegionRecord* scratch)
{
    FrameStack stack;
    if (!BeginClips(stack.Push(window, universe), screen, kind, scratch))
        return;
    while (!stack.Empty()) {
        ClipFrame& frame = stack.Top();
        if (frame.pending != nullptr) {
            if (frame.overlap)
                (void)screen->RgnSubtract(frame.universe, frame.universe, &frame.pending->borderSize);
            frame.pending = nullptr;
        }
        WindowNode* descend = nullptr;
        while (frame.nextChild != nullptr) {
            WindowNode* child = frame.nextChild;
            frame.nextChild = child->nextSibling;
            if (!IsViewable(child)) {
                // A child marked and unmapped inside this window: its old clips go too.
                if (IsMarked(child))
                    DropUnviewableClips(screen, child);
                continue;
            }
            if (IsMarked(child)) {
                (void)screen->RgnIntersect(frame.childUniverse, frame.universe, &child->borderSize);
                frame.pending = child;
                descend = child;
                break;
            }
            if (frame.overlap)
                (void)screen->RgnSubtract(frame.universe, frame.universe, &child->borderSize);
        }
        if (descend != nullptr) {
            RegionRecord* childUniverse = frame.childUniverse;
            // The reference into the stack may move when it grows: nothing of `frame` is used
            // after the push.
            ClipFrame& child = stack.Push(descend, childUniverse);
            if (!BeginClips(child, screen, kind, scratch))
                stack.Pop();
            continue;
        }
        FinishClips(frame, screen, scratch);
        stack.Pop();
    }
}

namespace {

// The marked children of a parent from one of them down, in stacking order, found by a walk
// that ends at the last of them (the parent counts its marked children). `complete` is false
// when there are more than the list holds: the callers then visit every sibling.
struct MarkedSiblings {
    static constexpr int Capacity = 32;
    WindowNode* windows[Capacity];
    int count = 0;
    bool complete = false;
};

void ListMarkedSiblings(const WindowNode* parent, WindowNode* first, MarkedSiblings* list)
{
    list->count = 0;
    list->complete = false;
    for (WindowNode* sibling = first; sibling != nullptr && list->count < parent->markedChildren;
         sibling = sibling->nextSibling) {
        if (!IsMarked(sibling))
            continue;
        if (list->count == MarkedSiblings::Capacity)
            return;
        list->windows[list->count++] = sibling;
    }
    list->complete = true;
}

}  // namespace

int miRevalidateTree(WindowNode* parent, WindowNode* child, int kind)
{
    ScreenRecord* screen = parent->drawable.screen;
    WindowNode* first = child != nullptr ? child : parent->firstChild;
    RegionRecord totalClip;
    RegionRecord childClip;
    RegionRecord scratch;
    screen->RgnInit(&totalClip, nullptr, 1);
    screen->RgnInit(&childClip, nullptr, 1);
    screen->RgnInit(&scratch, nullptr, 1);

    const bool forward = first != nullptr && parent->lastChild != nullptr && AppendForward(first, parent->lastChild);
    MarkedSiblings marked;
    ListMarkedSiblings(parent, first, &marked);
    // Visits the marked siblings from `first` to the bottom, in the chosen direction (and, when
    // they are too many to list, the others too, which `visit` passes over).
    auto eachSibling = [&](auto&& visit) {
        if (first == nullptr)
            return;
        if (marked.complete) {
            if (forward) {
                for (int i = 0; i < marked.count; ++i)
                    visit(marked.windows[i]);
            } else {
                for (int i = marked.count - 1; i >= 0; --i)
                    visit(marked.windows[i]);
            }
            return;
        }
        if (forward) {
            for (WindowNode* sibling = first; sibling != nullptr; sibling = sibling->nextSibling)
                visit(sibling);
        } else {
            for (WindowNode* sibling = parent->lastChild; sibling != nullptr; sibling = sibling->previousSibling) {
                visit(sibling);
                if (sibling == first)
                    break;
            }
        }
    };

    int viewableMarked = 0;
    bool overlap = false;
    eachSibling([&](WindowNode* sibling) {
        if (!IsMarked(sibling))
            return;
        (void)screen->RgnAppend(&totalClip, &sibling->borderClip);
        if (IsViewable(sibling))
            ++viewableMarked;
    });
    (void)screen->RgnValidate(&totalClip, &overlap);

    RegionRecord* childUnion = nullptr;
    // While the marked siblings' border clips add nothing, the union is the parent's clip list
    // itself: the total is read from there until the first subtraction makes one of its own,
    // sparing a copy of a region as large as the parent's children are many.
    const RegionRecord* total = &totalClip;
    if (kind != ValidateStack) {
        if (screen->RgnNotEmpty(&totalClip))
            (void)screen->RgnUnion(&totalClip, &totalClip, &parent->clipList);
        else
            total = &parent->clipList;
        if (viewableMarked > 1) {
            childUnion = screen->RgnCreate(nullptr, 1);
            eachSibling([&](WindowNode* sibling) {
                if (IsMarked(sibling) && IsViewable(sibling))
                    (void)screen->RgnAppend(childUnion, &sibling->borderSize);
            });
            (void)screen->RgnValidate(childUnion, &overlap);
            if (overlap) {
                screen->RgnDestroy(childUnion);
                childUnion = nullptr;
            }
        }
    }

    // A mapping with no obscured areas to save reads the old clip list no more once the total
    // has its own boxes, so the subtractions work on the clip list itself, in place, sparing
    // a copy of a region as large as the parent's children are many.
    const bool subtractInPlace = kind == ValidateMap &&
                                 !(parent->backingStore != nullptr && screen->SaveObscuredAreas != nullptr);
    RegionRecord* const into = subtractInPlace && total == &parent->clipList ? &parent->clipList : &totalClip;

    // Past the last marked sibling only an unmarked viewable one still without its visibility
    // has anything to be done to it; while no window is in that state the walk ends there.
    WindowNode* lastMarked = marked.complete && marked.count > 0 ? marked.windows[marked.count - 1] : nullptr;
    bool pastMarked = marked.complete && marked.count == 0;
    for (WindowNode* sibling = first; sibling != nullptr; sibling = sibling->nextSibling) {
        if (pastMarked && UnclippedViewableCount() == 0)
            break;
        if (sibling == lastMarked)
            pastMarked = true;
        if (IsViewable(sibling)) {
            if (IsMarked(sibling)) {
                (void)screen->RgnIntersect(&childClip, total, &sibling->borderSize);
                miComputeWindowClips(sibling, screen, &childClip, kind, &scratch);
                if (childUnion == nullptr) {
                    (void)screen->RgnSubtract(into, total, &sibling->borderSize);
                    total = into;
                }
            } else if (Visibility(sibling) == VisibilityNotViewable) {
                miMarkSubtreeObscured(sibling);
            }
        } else if (IsMarked(sibling)) {
            DropUnviewableClips(screen, sibling);
        }
    }

    screen->RgnUninit(&childClip);
    if (childUnion != nullptr) {
        (void)screen->RgnSubtract(into, total, childUnion);
        total = into;
        screen->RgnDestroy(childUnion);
    }

    ValidationRecord* record = EnsureValidation(parent);
    screen->RgnEmpty(&record->exposed);
    screen->RgnEmpty(&record->borderExposed);
    if (kind != ValidateStack) {
        if (kind != ValidateMap)
            (void)screen->RgnSubtract(&record->exposed, total, &parent->clipList);
        if (parent->backingStore != nullptr && screen->SaveObscuredAreas != nullptr) {
            (void)screen->RgnSubtract(&scratch, &parent->clipList, total);
            screen->SaveObscuredAreas(parent, &scratch, 0, 0);
        }
        // The total clip is not used again: its records are exchanged rather than its boxes
        // copied (the old clip list, with any cached GDI region, goes out with the total). A
        // clip list subtracted from in place already is the new one.
        if (total != &parent->clipList) {
            if (total != &totalClip)
                (void)screen->RgnCopy(&totalClip, total);
            std::swap(parent->clipList, totalClip);
        }
        parent->drawable.serialNumber = NextSerialNumber();
    }
    screen->RgnUninit(&totalClip);
    screen->RgnUninit(&scratch);
    if (screen->ClipChanged != nullptr)
        screen->ClipChanged(parent, 0, 0);
    return 1;
}

void miExposeMarkedWindows(WindowNode* window)
{
    (void)VisitWindowSubtree(window, ReportExposures, nullptr);
}

void miMarkUnrealized(WindowNode* window, WindowNode* start, bool fromConfigure)
{
    if (window == start && !fromConfigure)
        return;
    ScreenRecord* screen = window->drawable.screen;
    screen->RgnEmpty(&window->clipList);
    if (screen->ClipChanged != nullptr)
        screen->ClipChanged(window, 0, 0);
    screen->RgnEmpty(&window->borderClip);
}

void miMarkSubtreeObscured(WindowNode* window)
{
    (void)VisitWindowSubtree(window, ObscureViewable, nullptr);
}

int miShapeRectIn(ScreenRecord* screen, const RegionRecord* universe, const RegionRecord* boundingShape,
                  const Box* box, int x, int y)
{
    bool sawIn = false;
    bool sawOut = false;
    if (!screen->RgnNotEmpty(boundingShape))
        return RegionRectOut;
    const int count = RegionBoxCount(boundingShape);
    const Box* boxes = RegionBoxArray(boundingShape);
    for (int i = 0; i < count; ++i) {
        const Box moved = ClampedBox(std::int64_t{boxes[i].x1} + x, std::int64_t{boxes[i].y1} + y,
                                     std::int64_t{boxes[i].x2} + x, std::int64_t{boxes[i].y2} + y);
        const Box clipped{std::max(moved.x1, box->x1), std::max(moved.y1, box->y1), std::min(moved.x2, box->x2),
                          std::min(moved.y2, box->y2)};
        // A shape box wholly outside the border box covers nothing the test is about.
        if (clipped.x2 <= clipped.x1 || clipped.y2 <= clipped.y1)
            continue;
        switch (screen->RgnRectIn(universe, &clipped)) {
        case RegionRectIn:
            if (sawOut)
                return RegionRectPart;
            sawIn = true;
            break;
        case RegionRectOut:
            if (sawIn)
                return RegionRectPart;
            sawOut = true;
            break;
        default:
            return RegionRectPart;
        }
    }
    return sawIn ? RegionRectIn : RegionRectOut;
}
