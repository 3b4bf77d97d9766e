/*
 * Creates root and child windows, keeps them in a tree of ordered siblings, and walks that tree.
 * MakeScreenRootWindow must come first, then StartRootWindow, which maps the root. A child is
 * checked, allocated, linked and given its regions before the screen's hooks and the attribute
 * change see it. Less common attributes sit in an optional record; a window without one reads the
 * visual and colormap from the nearest ancestor that has one, which ends at the root. Counts of
 * marked and unclipped windows are adjusted in SetWindowValidation and SetWindowFlags.
 */
#include "windowing/window.h"
#include "windowing/root_tile.h"

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"
#include "windowing/window_map.h"
#include "windowing/screen_saver.h"
#include "windowing/events.h"
#include "windowing/cursor.h"
#include "windowing/window_attributes.h"
#include "windowing/window_geometry.h"

std::uint32_t SerialNumberSource = 0;
// When nonzero, applied to new windows whose creator gave no backing store value, together with
// ForcedBackingStoreFlag.
int NewWindowBackingStore = 0;
// As BackingStoreMode's default 0 sets them.
bool NoBackingStore = true;
bool NoSaveUnders = false;
int ViewableSaveUnderDelta = 0;

namespace {

// Windows whose validation data is not null (SetWindowValidation).
int markedWindows = 0;
// Viewable windows other than roots whose visibility is "not viewable" (SetWindowFlags).
int unclippedViewable = 0;
// Comparing a kept value with the current one tells whether a layout change was noted in between.
std::uint64_t layoutStamp = 0;

// The flags come separately from the window so that SetWindowFlags can test old and new values
// alike.
bool IsUnclippedViewable(const WindowNode* window, std::uint32_t flags)
{
    return window->parent != nullptr && (flags & ViewableFlag) != 0 &&
           ((flags & VisibilityMask) >> VisibilityShift) == VisibilityNotViewable;
}

constexpr std::int64_t PrivateAlignment = 8;

std::int64_t AlignedSize(std::int64_t size)
{
    // Rounds up to a multiple of 8: 20 gives 27 / 8 * 8 = 24, and 24 stays 24.
    return (size + PrivateAlignment - 1) / PrivateAlignment * PrivateAlignment;
}

bool DepthHasVisual(const ScreenRecord* screen, int depth, std::uint32_t visual)
{
    for (int d = 0; d < screen->depthCount; ++d) {
        const DepthRecord& entry = screen->depths[d];
        // Depth 0, as an InputOnly window has, matches each depth, so just the visual has to be
        // found.
        if (depth != 0 && entry.depth != depth)
            continue;
        for (int v = 0; v < entry.visualCount; ++v) {
            if (entry.visualIds[v] == visual)
                return true;
        }
    }
    return false;
}

std::uint8_t BitsPerPixelOfDepth(int depth)
{
    for (int i = 0; i < screenTable.pixmapFormatCount; ++i) {
        if (screenTable.formats[i].depth == depth)
            return screenTable.formats[i].bitsPerPixel;
    }
    // No pixmap format has this depth.
    return 0;
}

// A child passes a null box and has its two size regions computed once it is linked; the root
// passes the whole screen.
void InitEmptyRegions(ScreenRecord* screen, WindowNode* window, const Box* box)
{
    screen->RgnInit(&window->clipList, box, 1);
    screen->RgnInit(&window->borderClip, box, 1);
    screen->RgnInit(&window->windowSize, box, 1);
    screen->RgnInit(&window->borderSize, box, 1);
}

void LinkAsNewChild(WindowNode* parent, WindowNode* window)
{
    // firstChild is the top of the stack. New window N over A and B gives N, A, B, but with the
    // saver S on top it gives S, N, A, B, so the saver still covers everything.
    if (WindowNode* saver = SaverTopChild(parent)) {
        window->previousSibling = saver;
        window->nextSibling = saver->nextSibling;
        saver->nextSibling = window;
    } else {
        window->previousSibling = nullptr;
        window->nextSibling = parent->firstChild;
        parent->firstChild = window;
    }
    // Without a next sibling the new window is also the bottom one, so lastChild must follow.
    if (window->nextSibling != nullptr)
        window->nextSibling->previousSibling = window;
    else
        parent->lastChild = window;
}

void SendCreateNotify(WindowNode* parent, WindowNode* window, int x, int y, unsigned width, unsigned height,
                      unsigned borderWidth)
{
    CreateNotifyFields event{};
    event.code = CreateNotify;
    event.parent = parent->drawable.id;
    event.window = window->drawable.id;
    // The position is the requested outer corner, not the stored origin, which includes the
    // border.
    event.x = static_cast<std::int16_t>(x);
    event.y = static_cast<std::int16_t>(y);
    event.width = static_cast<std::uint16_t>(width);
    event.height = static_cast<std::uint16_t>(height);
    event.borderWidth = static_cast<std::uint16_t>(borderWidth);
    event.overrideRedirect = (window->flags & OverrideRedirectFlag) ? 1 : 0;
    (void)NotifyWindowClients(parent, &event, 1, nullptr);
}

WindowNode* FailCreation(WindowNode* window, int code, int* error)
{
    // By this point the window is linked and has regions, so it goes through the full destroy
    // function instead of a bare xfree.
    DestroyWindowResource(window, 0);
    *error = code;
    return nullptr;
}

}  // namespace

WindowNode* AllocWindowWithPrivates(ScreenRecord* screen)
{
    const std::int64_t count = screen->windowPrivateCount;
    // One block holds the WindowNode, the pointer array and the private areas, each rounded up to
    // 8 bytes, so a single xfree releases them together. With 8-byte pointers, privates of 12 and
    // 0 bytes add 16 for the array, 16 for the first area and nothing for the second.
    std::int64_t size = AlignedSize(sizeof(WindowNode)) + AlignedSize(count * std::int64_t{sizeof(void*)});
    for (std::int64_t i = 0; i < count; ++i)
        size += AlignedSize(screen->windowPrivateSizes[i]);
    auto* block = static_cast<std::uint8_t*>(xallocZeroed(size));
    if (block == nullptr)
        return nullptr;
    auto* window = reinterpret_cast<WindowNode*>(block);
    if (count > 0) {
        auto** privates = reinterpret_cast<void**>(block + AlignedSize(sizeof(WindowNode)));
        std::uint8_t* area =
            reinterpret_cast<std::uint8_t*>(privates) + AlignedSize(count * std::int64_t{sizeof(void*)});
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint32_t privateSize = screen->windowPrivateSizes[i];
            // An empty private gets null, as its address would otherwise be that of the next area.
            privates[i] = privateSize != 0 ? area : nullptr;
            area += AlignedSize(privateSize);
        }
        window->privates = privates;
    }
    return window;
}

void SetWindowValidation(WindowNode* window, void* validation)
{
    // The change is 1 when a mark is set, -1 when it is cleared and 0 when one mark replaces
    // another, so marking twice counts once. The parent's count moves by the same step.
    const int change = (validation != nullptr ? 1 : 0) - (window->validation != nullptr ? 1 : 0);
    markedWindows += change;
    if (window->parent != nullptr)
        window->parent->markedChildren += change;
    window->validation = validation;
}

int MarkedWindowCount()
{
    return markedWindows;
}

// Call this after window->parent has been changed: it carries a marked window's share from the old
// parent to the new one. The overall count stays the same.
void MoveMarkedChildCount(WindowNode* window, WindowNode* oldParent)
{
    if (window->validation == nullptr || oldParent == window->parent)
        return;
    if (oldParent != nullptr)
        --oldParent->markedChildren;
    if (window->parent != nullptr)
        ++window->parent->markedChildren;
}

void SetWindowFlags(WindowNode* window, std::uint32_t flags)
{
    // Adds the new state minus the old one, so it must run while window->flags still holds the old
    // value.
    unclippedViewable +=
        (IsUnclippedViewable(window, flags) ? 1 : 0) - (IsUnclippedViewable(window, window->flags) ? 1 : 0);
    window->flags = flags;
}

int UnclippedViewableCount()
{
    return unclippedViewable;
}

std::uint64_t WindowLayoutStamp()
{
    return layoutStamp;
}

void NoteWindowLayoutChange()
{
    ++layoutStamp;
}

// Meant for a window that is not marked, since validation is cleared without adjusting the counts.
// The callers set parent and nextSibling themselves. Of the earlier flags only the background kind
// and border kind survive.
void InitWindowDefaults(WindowNode* window)
{
    window->previousSibling = nullptr;
    window->firstChild = nullptr;
    window->lastChild = nullptr;
    window->validation = nullptr;
    window->markedChildren = 0;
    window->optional = nullptr;
    window->backingStore = nullptr;
    window->eventMask = 0;
    window->deliverableEvents = 0;
    window->flags = (window->flags & (BackgroundKindMask | BorderIsPixelFlag)) | CursorIsNoneFlag |
                    (NorthWestGravity << WindowGravityShift) | (VisibilityNotViewable << VisibilityShift);
}

// Returns null with *error set on failure, or the window with *error 0. The argument checks all
// come before the allocation, so a rejected request leaves the tree untouched.
WindowNode* dixCreateWindow(std::uint32_t id, WindowNode* parent, int x, int y, unsigned width, unsigned height,
                            unsigned borderWidth, int windowClass, std::uint32_t valueMask,
                            const std::uint32_t* values, int depth, ClientRecord* client, std::uint32_t visual,
                            int* error)
{
    ScreenRecord* screen = parent->drawable.screen;
    if (windowClass == CopyFromParent)
        windowClass = parent->drawable.windowClass;
    if (windowClass == InputOutput) {
        if (parent->drawable.windowClass == InputOnly) {
            *error = BadMatch;
            return nullptr;
        }
    } else if (windowClass == InputOnly) {
        if (borderWidth != 0 || depth != 0) {
            *error = BadMatch;
            return nullptr;
        }
    } else {
        client->errorValue = static_cast<std::uint32_t>(windowClass);
        *error = BadValue;
        return nullptr;
    }

    // For InputOutput a depth of 0 means the parent's depth; an InputOnly window keeps 0.
    if (windowClass == InputOutput && depth == 0)
        depth = parent->drawable.depth;
    // One look-up of what the parent inherits serves the visual and the colormap.
    const WindowInheritables* inherited = parent->optional ? parent->optional : AncestorWithOptional(parent);
    const std::uint32_t parentVisual = inherited != nullptr ? inherited->visual : 0;
    const std::uint32_t parentColormap =
        parent->drawable.windowClass == InputOnly || inherited == nullptr ? 0 : inherited->colormap;
    if (visual == CopyFromParent)
        visual = parentVisual;
    // The parent's own pair of visual and depth needs no look-up; any other must be offered by the
    // screen.
    if ((visual != parentVisual || depth != parent->drawable.depth) && !DepthHasVisual(screen, depth, visual)) {
        *error = BadMatch;
        return nullptr;
    }
    if (windowClass != InputOnly) {
        // A border pixmap has a depth of its own, so the parent's border cannot be inherited
        // across depths and the creator must name one.
        if (depth != parent->drawable.depth && !(valueMask & (CWBorderPixmap | CWBorderPixel))) {
            *error = BadMatch;
            return nullptr;
        }
        // A colormap belongs to one visual, so with another visual, or with no colormap to
        // inherit, the creator must supply it.
        if ((visual != parentVisual || parentColormap == 0) && !(valueMask & CWColormap)) {
            *error = BadMatch;
            return nullptr;
        }
    }

    WindowNode* window = AllocWindowWithPrivates(screen);
    if (window == nullptr) {
        *error = BadAlloc;
        return nullptr;
    }
    // Copies the parent's drawable whole, which brings the screen along; the members that differ
    // are overwritten below.
    window->drawable = parent->drawable;
    window->drawable.depth = static_cast<std::uint8_t>(depth);
    window->drawable.bitsPerPixel = depth == parent->drawable.depth ? parent->drawable.bitsPerPixel
                                                                    : BitsPerPixelOfDepth(depth);
    window->drawable.kind = windowClass == InputOnly ? DrawableInputOnly : DrawableWindow;
    window->drawable.serialNumber = NextSerialNumber();
    window->drawable.id = id;
    window->drawable.windowClass = static_cast<std::uint8_t>(windowClass);

    // Must be set before EnsureWindowOptional, which climbs through it to find the inherited
    // values.
    window->parent = parent;
    InitWindowDefaults(window);
    if (visual != parentVisual) {
        if (!EnsureWindowOptional(window)) {
            xfree(window);
            *error = BadAlloc;
            return nullptr;
        }
        window->optional->visual = visual;
        // The record was just filled with the ancestor's colormap, which belongs to another
        // visual. It stays 0 until CWColormap is applied further down.
        window->optional->colormap = 0;
    }

    window->borderWidth = static_cast<std::uint16_t>(borderWidth);
    window->flags &= ~BackgroundKindMask;
    window->border = parent->border;
    if (BorderIsPixel(parent)) {
        window->flags |= BorderIsPixelFlag;
    } else {
        window->flags &= ~BorderIsPixelFlag;
        // The window now shares the parent's border pixmap and needs its own reference, or the
        // pixmap could go while still in use.
        if (window->border.pixmap != nullptr)
            ++window->border.pixmap->referenceCount;
    }

    const std::int64_t originX = std::int64_t{x} + borderWidth;
    const std::int64_t originY = std::int64_t{y} + borderWidth;
    window->originX = ClampCoordinate(originX);
    window->originY = ClampCoordinate(originY);
    // Built from the unclamped origin: clamping first would misplace a window whose origin is out
    // of range but whose screen position is not.
    window->drawable.x = ClampCoordinate(originX + parent->drawable.x);
    window->drawable.y = ClampCoordinate(originY + parent->drawable.y);
    window->drawable.width = static_cast<std::uint16_t>(width);
    window->drawable.height = static_cast<std::uint16_t>(height);

    // The regions must be initialised before the two update calls below fill them.
    InitEmptyRegions(screen, window, nullptr);
    LinkAsNewChild(parent, window);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);

    if (!screen->WindowCreated(window))
        return FailCreation(window, BadAlloc, error);
    (void)screen->WindowPositioned(window, window->drawable.x, window->drawable.y);
    if (!(valueMask & CWEventMask))
        RecomputeDeliverableMasks(window);
    // Attributes are applied on behalf of the client whose id range holds the new id, which need
    // not be the requester; the requester steps in when that slot is empty.
    ClientRecord* owner = ClientInSlot(ClientIndexOfId(id));
    if (owner == nullptr)
        owner = client;
    if (valueMask != 0) {
        const int result = dixChangeWindowAttributes(window, valueMask, values, owner);
        if (result != 0)
            return FailCreation(window, result, error);
    }
    if (!(valueMask & CWBackingStore) && NewWindowBackingStore != 0) {
        const auto backingStore = static_cast<std::uint32_t>(NewWindowBackingStore);
        (void)dixChangeWindowAttributes(window, CWBackingStore, &backingStore, owner);
        window->flags |= ForcedBackingStoreFlag;
    }
    if (CombinedEventMask(parent) & SubstructureNotifyMask)
        SendCreateNotify(parent, window, x, y, width, height, borderWidth);
    *error = 0;
    return window;
}

// Runs once per screen and generation, before StartRootWindow. The root is allocated directly,
// since it has no parent to copy from or to be linked to.
bool MakeScreenRootWindow(ScreenRecord* screen)
{
    // The type registry starts each generation from its built-in table; windows are freed by
    // the tree's own delete function from here on.
    if (resourceDeleteFuncs != nullptr)
        resourceDeleteFuncs[ResourceTypeWindow & resourceTypeMask] = DestroyWindowResource;
    clientWindowsClosing = UnmapWindowsOfClosingClient;
    WindowNode* root = AllocWindowWithPrivates(screen);
    if (root == nullptr)
        return false;
    ScreenSaverSlot& saver = ScreenSaverSlots[screen->index];
    saver.window = nullptr;
    // An id is reserved for the saver window although the slot holds no window yet.
    saver.windowId = FakeClientID(0);
    saver.procedure = nullptr;
    ScreenSaverMode = 1;

    rootWindows[screen->index] = root;
    root->drawable.kind = DrawableWindow;
    root->drawable.depth = screen->rootDepth;
    root->drawable.bitsPerPixel = BitsPerPixelOfDepth(screen->rootDepth);
    root->drawable.screen = screen;
    root->drawable.serialNumber = NextSerialNumber();
    root->parent = nullptr;
    InitWindowDefaults(root);
    // Every root needs this record, because the climb for an inherited visual or colormap ends
    // here.
    root->optional = static_cast<WindowInheritables*>(xallocZeroed(sizeof(WindowInheritables)));
    if (root->optional == nullptr) {
        // The entry was filled above, so it must be cleared before the block is freed.
        rootWindows[screen->index] = nullptr;
        xfree(root);
        return false;
    }
    root->optional->visual = screen->rootVisual;
    root->optional->colormap = screen->defaultColormap;
    root->optional->backingBitPlanes = ~std::uint32_t{0};
    root->nextSibling = nullptr;

    root->drawable.id = FakeClientID(0);
    root->drawable.width = static_cast<std::uint16_t>(screen->width);
    root->drawable.height = static_cast<std::uint16_t>(screen->height);
    // The root covers the screen from the start, so its four regions all begin as the full box.
    const Box full = ClampedBoxOfRectangle(0, 0, screen->width, screen->height);
    InitEmptyRegions(screen, root, &full);

    root->drawable.windowClass = InputOutput;
    root->flags = (root->flags & ~BackgroundKindMask) | BackgroundPixel | BorderIsPixelFlag;
    root->background.pixel = screen->whitePixel;
    root->border.pixel = screen->blackPixel;
    root->borderWidth = 0;

    // A failed AddResource has already destroyed the root through the window delete
    // function, which also cleared its entry.
    if (!AddResource(root->drawable.id, ResourceTypeWindow, root))
        return false;

    // What the screen offers: the device's backing store unless the configuration turns it
    // off, and save-unders done through it.
    if (NoBackingStore)
        screen->backingStoreSupport = 0;
    // Comes after the NoBackingStore test, so turning backing store off also stops save-unders
    // from being offered through it.
    if (screen->backingStoreSupport != 0 && screen->saveUnderSupport == 0)
        screen->saveUnderSupport = SaveUnderByBackingStore;
    if (NoSaveUnders)
        screen->saveUnderSupport = 0;
    return true;
}

// Needs the optional record that MakeScreenRootWindow made, as the cursor is stored there. When
// WindowCreated returns false, the root gets no cursor or background tile and is not mapped.
void StartRootWindow(WindowNode* root)
{
    ScreenRecord* screen = root->drawable.screen;
    if (!screen->WindowCreated(root))
        return;
    (void)screen->WindowPositioned(root, 0, 0);
    if (rootCursor != nullptr) {
        // The root holds its own reference, which FreeWindowOptional gives back. The flag is
        // cleared with it so that flag and record agree.
        AddCursorReference(rootCursor);
        root->optional->cursor = rootCursor;
        root->flags &= ~CursorIsNoneFlag;
    }
    // The background has to be in place before mapping, which exposes the root.
    CreateRootBackgroundTile(root);
    root->flags = (root->flags & ~(BackingStoreMask | ForcedBackingStoreFlag)) |
                  ((static_cast<std::uint32_t>(NewWindowBackingStore) & 0x3u) << BackingStoreShift) |
                  (NewWindowBackingStore != 0 ? ForcedBackingStoreFlag : 0);
    (void)screen->WindowAttributesChanged(root, CWBackPixmap | CWBorderPixel | CWCursor | CWBackingStore);
    (void)dixMapWindow(root, serverClient);
}

// Returns null unless parent is a root, the saver is on (mode 0) and its window really is the
// first child. LinkAsNewChild relies on this to place new windows beneath it.
WindowNode* SaverTopChild(WindowNode* parent)
{
    if (parent == nullptr || parent->parent != nullptr || ScreenSaverMode != 0)
        return nullptr;
    const int index = parent->drawable.screen->index;
    if (index < 0 || index >= MaxScreens)
        return nullptr;
    WindowNode* saver = ScreenSaverSlots[index].window;
    // A client may have lowered the saver window; only on top does it hide what is above.
    return saver != nullptr && parent->firstChild == saver ? saver : nullptr;
}

// Visits parents before children without recursion, climbing by the parent links. WalkStop ends
// the walk and is returned; any result other than WalkDescend skips the children. Links are read
// after visit returns, so visit must not free the window it is given.
int VisitWindowSubtree(WindowNode* window, VisitWindowProc visit, void* data)
{
    if (window == nullptr)
        return WalkDone;
    WindowNode* current = window;
    for (;;) {
        const int result = visit(current, data);
        if (result == WalkStop)
            return WalkStop;
        if (result == WalkDescend && current->firstChild != nullptr) {
            current = current->firstChild;
            continue;
        }
        for (;;) {
            // Tested before nextSibling, so that the walk does not leave the subtree for the
            // siblings of its starting window.
            if (current == window)
                return WalkDone;
            if (current->nextSibling != nullptr) {
                current = current->nextSibling;
                break;
            }
            current = current->parent;
        }
    }
}

int VisitScreenWindows(ScreenRecord* screen, VisitWindowProc visit, void* data)
{
    return VisitWindowSubtree(rootWindows[screen->index], visit, data);
}

// A visit function whose data points to an id: the walk returns WalkStop when a window with that
// id exists, and WalkDone when none does.
int WindowIdDiffers(WindowNode* window, void* data)
{
    return window->drawable.id == *static_cast<const std::uint32_t*>(data) ? WalkStop : WalkDescend;
}

WindowInheritables* AncestorWithOptional(WindowNode* window)
{
    // Begins at the parent, so a caller that also wants the window's own record must check it
    // first.
    for (WindowNode* ancestor = window->parent; ancestor != nullptr; ancestor = ancestor->parent) {
        if (ancestor->optional != nullptr)
            return ancestor->optional;
    }
    return nullptr;
}

std::uint32_t EffectiveVisual(WindowNode* window)
{
    const WindowInheritables* optional = window->optional ? window->optional : AncestorWithOptional(window);
    return optional != nullptr ? optional->visual : 0;
}

std::uint32_t EffectiveColormap(WindowNode* window)
{
    // An InputOnly window has no colormap, even when an ancestor's record holds one.
    if (window->drawable.windowClass == InputOnly)
        return 0;
    const WindowInheritables* optional = window->optional ? window->optional : AncestorWithOptional(window);
    return optional != nullptr ? optional->colormap : 0;
}

// Gives the window its own record, filled with what it inherited until now, so its visual,
// colormap and cursor stay the same. Returns true at once if a record exists; on a failed
// allocation the window is unchanged.
bool EnsureWindowOptional(WindowNode* window)
{
    if (window->optional != nullptr)
        return true;
    auto* optional = static_cast<WindowInheritables*>(xallocZeroed(sizeof(WindowInheritables)));
    if (optional == nullptr)
        return false;
    if (const WindowInheritables* ancestor = AncestorWithOptional(window)) {
        optional->visual = ancestor->visual;
        optional->colormap = ancestor->colormap;
        // The cursor is copied only when the window has one by inheritance, and the copy takes its
        // own reference.
        if (!(window->flags & CursorIsNoneFlag) && ancestor->cursor != nullptr) {
            optional->cursor = ancestor->cursor;
            AddCursorReference(optional->cursor);
        }
    }
    // Starts from the shared mask that the window's slot selects, the same entry
    // DropWindowOptionalIfDefault compares with later.
    optional->doNotPropagateMask = NoPropagateMasks[DoNotPropagateSlot(window)];
    optional->backingBitPlanes = ~std::uint32_t{0};
    window->optional = optional;
    return true;
}

// Undoes EnsureWindowOptional once the record holds nothing that defaults, the mask slot or an
// ancestor cannot supply. The root keeps its record.
void DropWindowOptionalIfDefault(WindowNode* window)
{
    WindowInheritables* optional = window->optional;
    if (optional == nullptr || window->parent == nullptr)
        return;
    const WindowInheritables* ancestor = AncestorWithOptional(window);
    if (ancestor == nullptr)
        return;
    // A single difference keeps the record, as the value is held nowhere else.
    if (optional->doNotPropagateMask != NoPropagateMasks[DoNotPropagateSlot(window)] ||
        optional->otherEventMasks != 0 || optional->otherClients != nullptr || optional->passiveGrabs != nullptr ||
        optional->properties != nullptr || optional->backingBitPlanes != ~std::uint32_t{0} ||
        optional->backingPixel != 0 || optional->boundingShape != nullptr || optional->clipShape != nullptr ||
        optional->visual != ancestor->visual || optional->colormap != ancestor->colormap)
        return;
    // A cursor may go only when climbing finds the same one and the parent is not marked as having
    // none.
    if (optional->cursor != nullptr &&
        (optional->cursor != ancestor->cursor || (window->parent->flags & CursorIsNoneFlag)))
        return;
    FreeWindowOptional(window);
}

void FreeWindowOptional(WindowNode* window)
{
    WindowInheritables* optional = window->optional;
    if (optional == nullptr)
        return;
    // The flag outlives the record: cleared, it means the window goes on using an inherited
    // cursor; set, it means there is none. EnsureWindowOptional reads it when it builds a record
    // again.
    if (optional->cursor != nullptr) {
        (void)dixFreeCursor(optional->cursor, 0);
        window->flags &= ~CursorIsNoneFlag;
    } else {
        window->flags |= CursorIsNoneFlag;
    }
    xfree(optional);
    window->optional = nullptr;
}

void NotifyWindowVisibility(WindowNode* window)
{
    VisibilityNotifyFields event{};
    event.code = VisibilityNotify;
    event.window = window->drawable.id;
    // The state is read from the window's flags, so they must hold the new visibility before this
    // call.
    event.state = static_cast<std::uint8_t>(Visibility(window));
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}
