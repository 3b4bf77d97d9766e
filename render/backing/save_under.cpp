// Save-unders through backing store: a window under a viewable save-under window that some
// client wants exposures of gets a backing record for as long as it is covered.

#include <vector>

#include "render/backing/backing_internal.h"
#include "server/protocol/events.h"

int ViewableSaveUnderCount = 0;

namespace {

bool WantsExposures(const WindowNode* window)
{
    return (CombinedEventMask(window) & ExposureMask) != 0;
}

// A window's own step: it is covered by the save-under area above it, or no longer. True
// when it lost its flag.
bool CheckWindow(WindowNode* window, const RegionRecord* covered)
{
    ScreenRecord* screen = window->drawable.screen;
    if (IsViewable(window) && WantsExposures(window) && screen->RgnNotEmpty(&window->borderSize) &&
        screen->RgnRectIn(covered, &window->borderSize.extents) != RegionRectOut) {
        if (!(window->flags & ServerSaveUnderFlag)) {
            window->flags |= ServerSaveUnderFlag;
            (void)screen->WindowAttributesChanged(window, CWBackingStore);
        }
        return false;
    }
    if (window->flags & ServerSaveUnderFlag) {
        window->flags &= ~ServerSaveUnderFlag;
        return true;
    }
    return false;
}

bool IsViewableSaveUnder(const WindowNode* window)
{
    return IsViewable(window) && (window->flags & SaveUnderFlag) != 0;
}

// One level of the walk: the children of a parent from one child down, with the area the
// save-under windows above them cover.
struct Level {
    WindowNode* parent;
    WindowNode* next;  // the next child to check, or null when the parent itself is next
    RegionRecord* covered;
    bool ownsRegion;
};

}  // namespace

bool miCheckSubtreeSaveUnder(WindowNode* parent, WindowNode* first, RegionRecord* region)
{
    ScreenRecord* screen = parent->drawable.screen;
    bool result = false;
    // The walk iterates: the depth of the tree is a client's choice.
    std::vector<Level> stack;
    const auto enter = [&](WindowNode* window, WindowNode* from, RegionRecord* covered, bool owns) {
        for (WindowNode* child = window->firstChild; child != nullptr && child != from; child = child->nextSibling) {
            if (IsViewableSaveUnder(child))
                (void)screen->RgnUnion(covered, covered, &child->borderSize);
        }
        stack.push_back(Level{window, from, covered, owns});
    };
    enter(parent, first, region, false);
    while (!stack.empty()) {
        Level& level = stack.back();
        WindowNode* child = level.next;
        if (child == nullptr) {
            result = CheckWindow(level.parent, level.covered) || result;
            if (level.ownsRegion)
                screen->RgnDestroy(level.covered);
            stack.pop_back();
            // The finished child's own save-under area covers its siblings below it.
            if (!stack.empty()) {
                Level& above = stack.back();
                WindowNode* done = above.next;
                if (IsViewableSaveUnder(done))
                    (void)screen->RgnUnion(above.covered, above.covered, &done->borderSize);
                above.next = done->nextSibling;
            }
            continue;
        }
        if (!IsViewable(child)) {
            level.next = child->nextSibling;
            continue;
        }
        if (child->firstChild != nullptr) {
            // Save-under windows inside this child do not count for its siblings.
            RegionRecord* copy = TranslatedCopy(screen, level.covered, 0, 0);
            if (copy == nullptr) {
                level.next = child->nextSibling;
                continue;
            }
            enter(child, child->firstChild, copy, true);
            continue;
        }
        result = CheckWindow(child, level.covered) || result;
        if (IsViewableSaveUnder(child))
            (void)screen->RgnUnion(level.covered, level.covered, &child->borderSize);
        level.next = child->nextSibling;
    }
    return result;
}

bool miSaveUnderChanging(WindowNode* window, WindowNode* first)
{
    if (ViewableSaveUnderDelta == 0 && ViewableSaveUnderCount == 0)
        return false;
    ViewableSaveUnderCount += ViewableSaveUnderDelta;
    ViewableSaveUnderDelta = 0;
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* covered = screen->RgnCreate(nullptr, 1);
    if (covered == nullptr)
        return false;
    WindowNode* start = (window->flags & SaveUnderFlag) ? first : window->nextSibling;
    const bool result = window->parent != nullptr ? miCheckSubtreeSaveUnder(window->parent, start, covered) : false;
    screen->RgnDestroy(covered);
    return result;
}

void miSaveUnderChanged(WindowNode* window, WindowNode* first)
{
    WindowNode* parent = window->parent;
    if (parent == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const auto release = [screen](WindowNode* at) {
        if (!(at->flags & ServerSaveUnderFlag) && BackingStoreAttribute(at) == 0 && at->backingStore != nullptr)
            (void)screen->WindowAttributesChanged(at, CWBackingStore);
    };
    release(parent);
    for (WindowNode* top = first; top != nullptr; top = top->nextSibling) {
        // Pre-order through the subtree, entering every window's children.
        WindowNode* at = top;
        while (at != nullptr) {
            release(at);
            if (at->firstChild != nullptr) {
                at = at->firstChild;
                continue;
            }
            while (at != top && at->nextSibling == nullptr)
                at = at->parent;
            at = at == top ? nullptr : at->nextSibling;
        }
    }
}
