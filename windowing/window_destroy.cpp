/*
 * Tears down windows, their subtrees and the state attached to them. A window is unmapped, its
 * descendants are freed from the leaves up, its listeners are told, its state is released, and at
 * last it is unlinked and freed. Descendants share the notification and release steps but skip
 * unlinking, because the walk clears their parent's child pointers once the last sibling is gone.
 */
#include "server/os/memory.h"
#include "server/protocol/event_fields.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/property.h"
#include "server/selection.h"
#include "windowing/pixmap.h"
#include "windowing/window_map.h"
#include "windowing/save_sets.h"
#include "windowing/screen_saver.h"
#include "windowing/events.h"
#include "windowing/window_attributes.h"
#include "windowing/window.h"

namespace {

// Checks both masks before building the event: the window's own and, where there is a parent, that
// parent's.
void SendDestroyNotifyIfSelected(WindowNode* window)
{
    if (!(CombinedEventMask(window) & StructureNotifyMask) &&
        !(window->parent != nullptr && (CombinedEventMask(window->parent) & SubstructureNotifyMask)))
        return;
    DestroyNotifyFields event{};
    event.code = DestroyNotify;
    event.window = window->drawable.id;
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}

// One descendant of a window being destroyed; its own children are gone already.
void DestroyDescendant(WindowNode* window)
{
    // Sent first, while the window's id, parent and event masks are still in place.
    SendDestroyNotifyIfSelected(window);
    // The steps below still use the record, so this must take away the id without freeing the
    // window.
    DeleteResource(window->drawable.id, ResourceTypeWindow);
    // The count depends on the viewable flag, so it is adjusted before that flag is cleared.
    if (IsViewable(window) && (window->flags & SaveUnderFlag))
        --ViewableSaveUnderDelta;
    const bool wasRealized = IsRealized(window);
    SetWindowFlags(window, window->flags & ~(ViewableFlag | RealizedFlag));
    if (wasRealized)
        (void)window->drawable.screen->WindowUnrealized(window);
    ReleaseWindowState(window);
    xfree(window);
}

// Repairs the neighbours and the parent but leaves the window's own pointers as they are, which is
// why the caller can still test its parent afterwards. A root has nothing to leave.
void Unlink(WindowNode* window)
{
    WindowNode* parent = window->parent;
    if (parent == nullptr)
        return;
    NoteWindowLayoutChange();
    if (window->previousSibling != nullptr)
        window->previousSibling->nextSibling = window->nextSibling;
    else
        parent->firstChild = window->nextSibling;
    if (window->nextSibling != nullptr)
        window->nextSibling->previousSibling = window->previousSibling;
    else
        parent->lastChild = window->previousSibling;
}

}  // namespace

int DestroyWindowResource(void* value, std::uint32_t id)
{
    auto* window = static_cast<WindowNode*>(value);
    (void)dixUnmapWindow(window, false);
    DestroyWindowSubtree(window);
    // An id of 0 suppresses the notification for the window itself, though not those for its
    // descendants.
    if (id != 0 && window->parent != nullptr)
        SendDestroyNotifyIfSelected(window);
    ReleaseWindowState(window);
    Unlink(window);
    ScreenRecord* screen = window->drawable.screen;
    // A destroyed root must leave its slot, or the table would keep pointing at freed memory.
    if (window->parent == nullptr && rootWindows != nullptr && rootWindows[screen->index] == window)
        rootWindows[screen->index] = nullptr;
    xfree(window);
    return 0;
}

void DestroyWindowSubtree(WindowNode* window)
{
    // Children before their parents, siblings from the top down, without recursion.
    WindowNode* current = window->firstChild;
    if (current == nullptr)
        return;
    for (;;) {
        while (current->firstChild != nullptr)
            current = current->firstChild;
        // Both links are read before the call, which frees the current record.
        WindowNode* next = current->nextSibling;
        WindowNode* parent = current->parent;
        DestroyDescendant(current);
        if (next != nullptr) {
            current = next;
            continue;
        }
        // With its last child gone, the parent counts as a leaf, so the descent stops there and
        // the parent is destroyed next. For children A and D, where A holds B and C, the order is
        // B, C, A, D.
        parent->firstChild = nullptr;
        parent->lastChild = nullptr;
        if (parent == window)
            return;
        current = parent;
    }
}

// References held elsewhere go first, then the regions, pixmaps and properties. The record itself
// stays allocated for the caller to free.
void ReleaseWindowState(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    DropWindowFromSaveSets(window);
    ClearSelectionsOfWindow(window);
    ForgetWindowInEvents(window, true);
    screen->RgnUninit(&window->clipList);
    screen->RgnUninit(&window->windowSize);
    screen->RgnUninit(&window->borderClip);
    screen->RgnUninit(&window->borderSize);
    if (window->optional != nullptr) {
        if (window->optional->boundingShape != nullptr)
            screen->RgnDestroy(window->optional->boundingShape);
        if (window->optional->clipShape != nullptr)
            screen->RgnDestroy(window->optional->clipShape);
        // Cleared because the optional record outlives its shapes until it is freed further down.
        window->optional->boundingShape = nullptr;
        window->optional->clipShape = nullptr;
    }
    // The kind is checked before the pointer, since the border may hold a plain pixel value
    // instead of a pixmap.
    if (!BorderIsPixel(window) && window->border.pixmap != nullptr) {
        (void)screen->DestroyPixmap(window->border.pixmap);
        window->border.pixmap = nullptr;
    }
    if (BackgroundKind(window) == BackgroundPixmap && window->background.pixmap != nullptr) {
        (void)screen->DestroyPixmap(window->background.pixmap);
        window->background.pixmap = nullptr;
    }
    RemoveAllWindowProperties(window);
    (void)screen->WindowDestroyed(window);
    FreeWindowOptional(window);
    // A client may destroy the saver window; the slot must not keep the freed record.
    if (screen->index >= 0 && screen->index < MaxScreens && ScreenSaverSlots[screen->index].window == window)
        ScreenSaverSlots[screen->index].window = nullptr;
}

void dixDestroySubwindows(WindowNode* window, ClientRecord*)
{
    dixUnmapSubwindows(window);
    // Works from the bottom child upwards, and each pass has to remove the last child for the loop
    // to end. After the resource is deleted the child may be freed, so the test compares its
    // address without reading through it.
    while (window->lastChild != nullptr) {
        WindowNode* child = window->lastChild;
        DeleteResource(child->drawable.id, ResourceTypeNone);
        // A child that is no resource would stay put; it goes directly instead of looping.
        if (window->lastChild == child)
            DestroyWindowResource(child, child->drawable.id);
    }
}
