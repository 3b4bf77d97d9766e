/*
 * Switches the mapped, realized and viewable bits of windows and has the screen procedures bring
 * clip lists and exposures into line with them. A change to the mapped bit is followed by a note
 * that the layout changed, then by a subtree walk that carries the realized and viewable bits
 * down. Where something viewable is affected, the screen marks windows, validates the tree,
 * exposes what appeared and finishes with its post-validation hook, in that order. Save-under
 * hooks run around these steps on screens that keep save-unders through backing store. The window
 * under the pointer is looked up again last, when the new clip lists are in place.
 */
#include "windowing/window_map.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "render/validate/mi_validate.h"
#include "server/client.h"
#include "server/protocol/event_fields.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/events.h"
#include "windowing/serial_number.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

namespace {

bool SaveUndersByBackingStore(const ScreenRecord* screen)
{
    return screen->saveUnderSupport == SaveUnderByBackingStore;
}

bool IsOverrideRedirect(const WindowNode* window)
{
    return (window->flags & OverrideRedirectFlag) != 0;
}

// 1 when the window manager took the request and the window stays unmapped.
int RedirectMapRequest(WindowNode* parent, WindowNode* window, ClientRecord* client)
{
    MapRequestFields event{};
    event.code = MapRequest;
    event.parent = parent->drawable.id;
    event.window = window->drawable.id;
    return RedirectToSelector(parent, &event, 1, SubstructureRedirectMask, client);
}

void SendMapNotify(WindowNode* window)
{
    MapNotifyFields event{};
    event.code = MapNotify;
    event.window = window->drawable.id;
    event.overrideRedirect = IsOverrideRedirect(window) ? 1 : 0;
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}

void SendUnmapNotify(WindowNode* window, bool fromConfigure)
{
    UnmapNotifyFields event{};
    event.code = UnmapNotify;
    event.window = window->drawable.id;
    event.fromConfigure = fromConfigure ? 1 : 0;
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}

bool WantsStructureNotify(const WindowNode* window)
{
    return (CombinedEventMask(window) & StructureNotifyMask) != 0;
}

// A root window has no parent that could select for the event, hence the null check.
bool ParentWantsSubstructureNotify(const WindowNode* window)
{
    return window->parent != nullptr && (CombinedEventMask(window->parent) & SubstructureNotifyMask) != 0;
}

// The old field is cleared before the new value is put in, since or-ing alone would mix them: 1
// followed by 2 would read as 3. The value isn't masked, so it must fit the field.
void SetVisibility(WindowNode* window, std::uint32_t visibility)
{
    SetWindowFlags(window, (window->flags & ~VisibilityMask) | (visibility << VisibilityShift));
}

// Visitor for MarkSubtreeRealized. An unmapped window ends the descent, so mapped windows below it
// stay unrealized until it is mapped itself.
int Realize(WindowNode* window, void*)
{
    if (!IsMapped(window))
        return WalkSkipChildren;
    window->flags |= RealizedFlag;
    // The count goes down only for a window that was viewable, so only a viewable one adds to it.
    if (window->drawable.windowClass == InputOutput) {
        SetWindowFlags(window, window->flags | ViewableFlag);
        if (window->flags & SaveUnderFlag)
            ++ViewableSaveUnderDelta;
    } else {
        // Windows of another class are realized but never viewable, which keeps them out of the
        // marking and validation that the map and unmap functions do for viewable windows.
        SetWindowFlags(window, window->flags & ~ViewableFlag);
    }
    (void)window->drawable.screen->WindowRealized(window);
    return WalkDescend;
}

// Passed to each visit of the unrealizing walk: the window the walk began at and whether a
// configure caused it, both of which MarkUnrealized needs.
struct Unrealizing {
    WindowNode* start;
    bool fromConfigure;
};

int Unrealize(WindowNode* window, void* data)
{
    if (!IsRealized(window))
        return WalkSkipChildren;
    const auto* unrealizing = static_cast<const Unrealizing*>(data);
    ScreenRecord* screen = window->drawable.screen;
    window->flags &= ~RealizedFlag;
    SetVisibility(window, VisibilityNotViewable);
    (void)screen->WindowUnrealized(window);
    ForgetWindowInEvents(window, false);
    // The viewable bit still has its value from before the walk, so the save-under count goes down
    // only for windows that were viewable, matching how Realize raises it.
    if (IsViewable(window)) {
        if (window->flags & SaveUnderFlag)
            --ViewableSaveUnderDelta;
        SetWindowFlags(window, window->flags & ~ViewableFlag);
        if (window->backingStore != nullptr && screen->SaveObscuredAreas != nullptr)
            screen->SaveObscuredAreas(window, &window->clipList, 0, 0);
        screen->MarkUnrealized(window, unrealizing->start, unrealizing->fromConfigure);
        // Graphics contexts validated against the old clip compare serial numbers, so a new one
        // makes them validate again before drawing.
        window->drawable.serialNumber = NextSerialNumber();
    }
    return WalkDescend;
}

// A root has no parent to notify, redirect to or validate under, so its bits are set directly and
// its children are not walked. The whole clip list is then exposed.
int MapRootWindow(WindowNode* root)
{
    ScreenRecord* screen = root->drawable.screen;
    SetWindowFlags(root, root->flags | MappedFlag | RealizedFlag);
    NoteWindowLayoutChange();
    if (root->drawable.windowClass == InputOutput)
        SetWindowFlags(root, root->flags | ViewableFlag);
    (void)screen->WindowRealized(root);
    if (screen->ClipChanged != nullptr)
        screen->ClipChanged(root, 0, 0);
    if (screen->PostValidateTree != nullptr)
        screen->PostValidateTree(nullptr, root, ValidateMap);
    if (screen->ExposeWindowRegion != nullptr) {
        // The exposure works on a copy, so whatever it does to the region leaves the root's clip
        // list intact. If no region can be made, the root stays mapped but nothing is exposed.
        RegionRecord* exposed = screen->RgnCreate(nullptr, 1);
        if (exposed == nullptr)
            return 0;
        (void)screen->RgnCopy(exposed, &root->clipList);
        screen->ExposeWindowRegion(root, exposed, nullptr);
        screen->RgnDestroy(exposed);
    }
    return 0;
}

// A screen without the hook counts as having no change.
bool SaveUnderChanging(ScreenRecord* screen, WindowNode* window, WindowNode* first)
{
    return screen->SaveUnderChanging != nullptr && screen->SaveUnderChanging(window, first);
}

void SaveUnderChanged(ScreenRecord* screen, WindowNode* window, WindowNode* first)
{
    if (screen->SaveUnderChanged != nullptr)
        screen->SaveUnderChanged(window, first);
}

}  // namespace

// The window's own mapped bit must be set first, or the walk stops at once. Whether the parent is
// realized is not tested here; the callers do that.
void MarkSubtreeRealized(WindowNode* window)
{
    (void)VisitWindowSubtree(window, Realize, nullptr);
}

// The walk goes by the realized bit because the unmapping functions have already cleared the
// mapped bit of the top window when they call this.
void MarkSubtreeUnrealized(WindowNode* window, bool fromConfigure)
{
    Unrealizing unrealizing{window, fromConfigure};
    (void)VisitWindowSubtree(window, Unrealize, &unrealizing);
}

// Returns 0 on every path, including a window that is already mapped and a request that was
// redirected.
int dixMapWindow(WindowNode* window, ClientRecord* client)
{
    if (IsMapped(window))
        return 0;
    WindowNode* parent = window->parent;
    if (parent == nullptr)
        return MapRootWindow(window);
    // Override-redirect windows skip the window manager. Any result other than 1 means nobody took
    // the request, and the mapping goes ahead here.
    if (!IsOverrideRedirect(window) && (CombinedEventMask(parent) & SubstructureRedirectMask) &&
        RedirectMapRequest(parent, window, client) == 1)
        return 0;
    // Read before this call notes its own layout change, so the pointer check at the end receives
    // the stamp of the layout as it was.
    const std::uint64_t stamp = WindowLayoutStamp();
    window->flags |= MappedFlag;
    NoteWindowLayoutChange();
    if (WantsStructureNotify(window) || ParentWantsSubstructureNotify(window))
        SendMapNotify(window);
    // Under an unrealized parent the mapped bit is all that changes; the walk that later realizes
    // the parent picks this window up.
    if (!IsRealized(parent))
        return 0;
    MarkSubtreeRealized(window);
    ScreenRecord* screen = window->drawable.screen;
    if (IsViewable(window)) {
        // MarkOverlapped may replace the layer with another window. Validation and exposure
        // therefore start from the layer's parent, not from the window's own.
        WindowNode* layer = window;
        const bool anyMarked = screen->MarkOverlapped(window, window, &layer);
        bool dosave = false;
        if (SaveUndersByBackingStore(screen))
            dosave = SaveUnderChanging(screen, layer, window->nextSibling);
        if (anyMarked) {
            (void)screen->ValidateTree(layer->parent, layer, ValidateMap);
            screen->ExposeMarkedWindows(layer->parent);
        }
        if (dosave)
            SaveUnderChanged(screen, layer, window->nextSibling);
        if (anyMarked && screen->PostValidateTree != nullptr)
            screen->PostValidateTree(layer->parent, layer, ValidateMap);
    }
    RecheckPointerWindowAfterMapping(window, stamp);
    return 0;
}

// Maps the children from the first sibling to the last, with marking done per child but
// validation, exposure and the pointer check done once for all of them.
void dixMapSubwindows(WindowNode* window, ClientRecord* client)
{
    ScreenRecord* screen = window->drawable.screen;
    const std::uint32_t mask = CombinedEventMask(window);
    const bool redirect = (mask & SubstructureRedirectMask) != 0;
    const bool notify = (mask & SubstructureNotifyMask) != 0;
    WindowNode* firstMapped = nullptr;
    bool anyMarked = false;
    bool dosave = false;
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        if (IsMapped(child))
            continue;
        if (redirect && !IsOverrideRedirect(child) && RedirectMapRequest(window, child, client) == 1)
            continue;
        child->flags |= MappedFlag;
        NoteWindowLayoutChange();
        if (notify || WantsStructureNotify(child))
            SendMapNotify(child);
        // Validation later starts at the first child mapped here, as the siblings before it did
        // not change.
        if (firstMapped == nullptr)
            firstMapped = child;
        if (IsRealized(window)) {
            MarkSubtreeRealized(child);
            if (IsViewable(child)) {
                anyMarked |= screen->MarkOverlapped(child, child, nullptr);
                if (SaveUndersByBackingStore(screen))
                    dosave = true;
            }
        }
    }
    if (firstMapped == nullptr)
        return;
    WindowNode* layer = screen->LayerWindow(window);
    // When the layer is not a child of this window, it has to be marked itself, and validation
    // starts there instead of at the first mapped child.
    if (layer->parent != window) {
        anyMarked |= screen->MarkOverlapped(layer, layer, nullptr);
        firstMapped = layer;
    }
    WindowNode* saveFrom = layer;
    if (anyMarked) {
        if (layer->parent == window) {
            if (dosave) {
                dosave = false;
                for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
                    if (!SaveUndersByBackingStore(child->drawable.screen))
                        continue;
                    // The hook stands before the test of dosave, so every child is asked, while
                    // only the first one reporting a change becomes the starting point for
                    // SaveUnderChanged.
                    if (SaveUnderChanging(screen, child, child->nextSibling) && !dosave) {
                        dosave = true;
                        saveFrom = child;
                    }
                }
            }
        } else if (dosave || SaveUndersByBackingStore(screen)) {
            dosave = SaveUnderChanging(screen, layer, layer);
        }
        (void)screen->ValidateTree(layer->parent, firstMapped, ValidateMap);
        screen->ExposeMarkedWindows(layer->parent);
    }
    if (dosave)
        SaveUnderChanged(screen, layer, saveFrom->nextSibling);
    if (anyMarked && screen->PostValidateTree != nullptr)
        screen->PostValidateTree(layer->parent, firstMapped, ValidateMap);
    RecheckPointerWindow();
}

// With fromConfigure set, only the event, the bits and the save-under work are handled; marking,
// validation, exposure and the pointer check are skipped. A root or an unmapped window is left
// alone.
int dixUnmapWindow(WindowNode* window, bool fromConfigure)
{
    if (!IsMapped(window) || window->parent == nullptr)
        return 0;
    ScreenRecord* screen = window->drawable.screen;
    if (WantsStructureNotify(window) || ParentWantsSubstructureNotify(window))
        SendUnmapNotify(window, fromConfigure);
    // Both bits are kept because the unrealizing walk clears them before they are last needed.
    const bool wasViewable = IsViewable(window);
    const bool wasRealized = IsRealized(window);
    WindowNode* layer = window;
    if (wasViewable && !fromConfigure) {
        // Marking has to come before the bits are cleared below, while the window still counts as
        // viewable.
        SetWindowValidation(window, ValidationMark);
        (void)screen->MarkOverlapped(window, window->nextSibling, &layer);
        screen->MarkForRevalidation(layer->parent);
    }
    window->flags &= ~MappedFlag;
    NoteWindowLayoutChange();
    if (wasRealized)
        MarkSubtreeUnrealized(window, fromConfigure);
    if (wasViewable) {
        if (!fromConfigure) {
            (void)screen->ValidateTree(layer->parent, window, ValidateUnmap);
            screen->ExposeMarkedWindows(layer->parent);
        }
        if (SaveUndersByBackingStore(screen) && SaveUnderChanging(screen, layer, window->nextSibling))
            SaveUnderChanged(screen, layer, window->nextSibling);
        // Cleared after the save-under hooks, so they can still read it.
        window->flags &= ~ServerSaveUnderFlag;
        if (!fromConfigure && screen->PostValidateTree != nullptr)
            screen->PostValidateTree(layer->parent, window, ValidateUnmap);
    }
    if (wasRealized && !fromConfigure)
        RecheckPointerWindow();
    return 0;
}

void dixUnmapSubwindows(WindowNode* window)
{
    UnmapChildrenOf(window, AllOwners);
}

void UnmapChildrenOf(WindowNode* window, int ownerIndex)
{
    if (window->firstChild == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const bool wasRealized = IsRealized(window);
    const bool wasViewable = IsViewable(window);
    const bool notify = (CombinedEventMask(window) & SubstructureNotifyMask) != 0;
    // The loop runs from the last child upward and ends at this one, so it and the siblings before
    // it stay mapped. With null, the loop reaches the first child.
    WindowNode* stop = SaverTopChild(window);
    WindowNode* layer = wasViewable ? screen->LayerWindow(window) : nullptr;
    bool anyMarked = false;
    for (WindowNode* child = window->lastChild; child != stop && child != nullptr;) {
        WindowNode* above = child->previousSibling;
        if (IsMapped(child) && (ownerIndex == AllOwners || ClientIndexOfId(child->drawable.id) == ownerIndex)) {
            if (notify || WantsStructureNotify(child))
                SendUnmapNotify(child, false);
            if (IsViewable(child)) {
                // The mark must be set before the unrealizing walk takes the viewable bit away.
                SetWindowValidation(child, ValidationMark);
                anyMarked = true;
            }
            child->flags &= ~MappedFlag;
            NoteWindowLayoutChange();
            if (IsRealized(child))
                MarkSubtreeUnrealized(child, false);
            if (wasViewable) {
                child->flags &= ~ServerSaveUnderFlag;
                if (child->backingStore != nullptr && screen->SaveObscuredAreas != nullptr)
                    screen->SaveObscuredAreas(child, &child->clipList, 0, 0);
            }
        }
        child = above;
    }
    if (wasViewable) {
        WindowNode* first = stop;
        if (anyMarked) {
            if (layer->parent == window) {
                screen->MarkForRevalidation(window);
            } else {
                (void)screen->MarkOverlapped(window, layer, nullptr);
                screen->MarkForRevalidation(layer->parent);
                // Validation starts at the layer's parent, so each window on the way down to this
                // one is marked as well. The loop ends before the layer's parent, which the call
                // above it has marked.
                for (WindowNode* w = window; w != layer->parent; w = w->parent)
                    screen->MarkForRevalidation(w);
                first = window->firstChild;
            }
            (void)screen->ValidateTree(layer->parent, first, ValidateUnmap);
            screen->ExposeMarkedWindows(layer->parent);
        }
        if (SaveUndersByBackingStore(screen) && SaveUnderChanging(screen, layer, layer))
            SaveUnderChanged(screen, layer, layer);
        if (anyMarked && screen->PostValidateTree != nullptr)
            screen->PostValidateTree(layer->parent, first, ValidateUnmap);
    }
    if (wasRealized)
        RecheckPointerWindow();
}

namespace {

// Collects one entry per mapped window, so a parent can appear several times until the list is
// reduced.
struct ClosingParents {
    int ownerIndex;
    std::vector<WindowNode*> parents;
};

// Only takes notes, so nothing is unmapped while the client's resources are being walked. Roots
// have no parent and are passed over.
void NoteParentOfMapped(void* value, std::uint32_t, void* data)
{
    auto* closing = static_cast<ClosingParents*>(data);
    const auto* window = static_cast<WindowNode*>(value);
    if (window->parent != nullptr && IsMapped(window) &&
        ClientIndexOfId(window->parent->drawable.id) != closing->ownerIndex)
        closing->parents.push_back(window->parent);
}

}  // namespace

void UnmapWindowsOfClosingClient(ClientRecord* client)
{
    // One by one, each unmap would revalidate and expose under its parent again, so a client
    // with many mapped windows under the root would take time growing with their square.
    ClosingParents closing{client->index, {}};
    ForEachResourceOfType(client->index, ResourceTypeWindow, NoteParentOfMapped, &closing);
    // Sorting brings equal pointers together, which is what unique needs: parents A, B, A become
    // A, A, B and then A, B, so each parent gets a single pass.
    std::sort(closing.parents.begin(), closing.parents.end());
    closing.parents.erase(std::unique(closing.parents.begin(), closing.parents.end()), closing.parents.end());
    for (WindowNode* parent : closing.parents)
        UnmapChildrenOf(parent, client->index);
}
