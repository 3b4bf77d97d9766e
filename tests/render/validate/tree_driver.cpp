#include "tests/render/validate/tree_driver.h"

#include "render/validate/mi_validate.h"
#include "server/screen.h"
#include "windowing/serial_number.h"
#include "windowing/standin_save_sets.h"
#include "windowing/window.h"

namespace treedriver {

namespace {

void SetVisibility(WindowNode* window, std::uint32_t visibility)
{
    window->flags = (window->flags & ~VisibilityMask) | (visibility << VisibilityShift);
}

int Realize(WindowNode* window, void*)
{
    if (!IsMapped(window))
        return WalkSkipChildren;
    window->flags |= RealizedFlag;
    if (window->drawable.windowClass == InputOutput)
        window->flags |= ViewableFlag;
    (void)window->drawable.screen->WindowRealized(window);
    return WalkDescend;
}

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
    if (IsViewable(window)) {
        window->flags &= ~ViewableFlag;
        if (window->backingStore != nullptr && screen->SaveObscuredAreas != nullptr)
            screen->SaveObscuredAreas(window, &window->clipList, 0, 0);
        screen->MarkUnrealized(window, unrealizing->start, unrealizing->fromConfigure);
        window->drawable.serialNumber = NextSerialNumber();
    }
    return WalkDescend;
}

void MarkSubtreeRealized(WindowNode* window)
{
    (void)VisitWindowSubtree(window, Realize, nullptr);
}

void MarkSubtreeUnrealized(WindowNode* window, bool fromConfigure)
{
    Unrealizing unrealizing{window, fromConfigure};
    (void)VisitWindowSubtree(window, Unrealize, &unrealizing);
}

void Revalidate(WindowNode* layer, WindowNode* first, int kind)
{
    ScreenRecord* screen = layer->drawable.screen;
    (void)screen->ValidateTree(layer->parent, first, kind);
    screen->ExposeMarkedWindows(layer->parent);
    if (screen->PostValidateTree != nullptr)
        screen->PostValidateTree(layer->parent, first, kind);
}

// The first window whose clipping may change.
WindowNode* Relink(WindowNode* window, WindowNode* nextSibling)
{
    WindowNode* parent = window->parent;
    WindowNode* oldNext = window->nextSibling;
    if (nextSibling == oldNext)
        return window;
    if (window->previousSibling != nullptr)
        window->previousSibling->nextSibling = window->nextSibling;
    else
        parent->firstChild = window->nextSibling;
    if (window->nextSibling != nullptr)
        window->nextSibling->previousSibling = window->previousSibling;
    else
        parent->lastChild = window->previousSibling;
    window->nextSibling = nextSibling;
    if (nextSibling != nullptr) {
        window->previousSibling = nextSibling->previousSibling;
        nextSibling->previousSibling = window;
    } else {
        window->previousSibling = parent->lastChild;
        parent->lastChild = window;
    }
    if (window->previousSibling != nullptr)
        window->previousSibling->nextSibling = window;
    else
        parent->firstChild = window;
    if (oldNext == nullptr)
        return window;
    for (WindowNode* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
        if (child == window || child == oldNext)
            return child;
    }
    return window;
}

}  // namespace

void MapWindow(WindowNode* window)
{
    if (IsMapped(window))
        return;
    window->flags |= MappedFlag;
    if (!IsRealized(window->parent))
        return;
    MarkSubtreeRealized(window);
    if (!IsViewable(window))
        return;
    ScreenRecord* screen = window->drawable.screen;
    WindowNode* layer = nullptr;
    if (screen->MarkOverlapped(window, window, &layer))
        Revalidate(layer, layer, ValidateMap);
}

void MapSubwindows(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    WindowNode* firstMapped = nullptr;
    bool anyMarked = false;
    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
        if (IsMapped(child))
            continue;
        child->flags |= MappedFlag;
        if (firstMapped == nullptr)
            firstMapped = child;
        if (IsRealized(window)) {
            MarkSubtreeRealized(child);
            if (IsViewable(child))
                anyMarked |= screen->MarkOverlapped(child, child, nullptr);
        }
    }
    if (firstMapped == nullptr)
        return;
    WindowNode* layer = screen->LayerWindow(window);
    if (layer->parent != window) {
        anyMarked |= screen->MarkOverlapped(layer, layer, nullptr);
        firstMapped = layer;
    }
    if (anyMarked)
        Revalidate(layer, firstMapped, ValidateMap);
}

void UnmapWindow(WindowNode* window)
{
    if (!IsMapped(window) || window->parent == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const bool wasViewable = IsViewable(window);
    const bool wasRealized = IsRealized(window);
    WindowNode* layer = window;
    if (wasViewable) {
        window->validation = ValidationMark;
        (void)screen->MarkOverlapped(window, window->nextSibling, &layer);
        screen->MarkForRevalidation(layer->parent);
    }
    window->flags &= ~MappedFlag;
    if (wasRealized)
        MarkSubtreeUnrealized(window, false);
    if (wasViewable)
        Revalidate(layer, window, ValidateUnmap);
}

void UnmapSubwindows(WindowNode* window)
{
    if (window->firstChild == nullptr)
        return;
    ScreenRecord* screen = window->drawable.screen;
    const bool wasViewable = IsViewable(window);
    WindowNode* stop = SaverTopChild(window);
    WindowNode* layer = wasViewable ? screen->LayerWindow(window) : nullptr;
    bool anyMarked = false;
    for (WindowNode* child = window->lastChild; child != stop; child = child->previousSibling) {
        if (!IsMapped(child))
            continue;
        if (IsViewable(child)) {
            child->validation = ValidationMark;
            anyMarked = true;
        }
        child->flags &= ~MappedFlag;
        if (IsRealized(child))
            MarkSubtreeUnrealized(child, false);
    }
    if (!wasViewable || !anyMarked)
        return;
    WindowNode* first = stop;
    if (layer->parent == window) {
        screen->MarkForRevalidation(window);
    } else {
        (void)screen->MarkOverlapped(window, layer, nullptr);
        screen->MarkForRevalidation(layer->parent);
        for (WindowNode* w = window; w != layer->parent; w = w->parent)
            screen->MarkForRevalidation(w);
        first = window->firstChild;
    }
    Revalidate(layer, first, ValidateUnmap);
}

void Restack(WindowNode* window, WindowNode* nextSibling, int kind)
{
    if (window->parent == nullptr)
        return;
    WindowNode* firstChange = Relink(window, nextSibling);
    if (!IsViewable(window))
        return;
    ScreenRecord* screen = window->drawable.screen;
    WindowNode* layer = nullptr;
    const bool anyMarked = screen->MarkOverlapped(window, firstChange, &layer);
    if (layer != window)
        firstChange = layer;
    if (anyMarked)
        Revalidate(layer, firstChange, kind);
}

}  // namespace treedriver
