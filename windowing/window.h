#pragma once

// The window record shared by the whole server, the optional record of attributes windows
// usually inherit, and the window tree: creation, the root of a screen, stacking links,
// window-size and border-size regions, walks and destruction.

#include <cstdint>

#include "render/region/region.h"
#include "server/drawable.h"
#include "server/protocol/events.h"
#include "server/protocol/values.h"

struct ClientRecord;
struct CursorRecord;
struct PixmapRecord;
struct ScreenRecord;
struct EventSelection;
struct GrabEntry;
struct WindowProperty;

// Attributes a window takes from its nearest ancestor that has a record of its own.
struct WindowInheritables {
    std::uint32_t visual;
    CursorRecord* cursor;  // holds one reference, or null
    std::uint32_t colormap;
    std::uint32_t doNotPropagateMask;
    std::uint32_t otherEventMasks;  // combined event mask of the other clients
    EventSelection* otherClients;
    GrabEntry* passiveGrabs;
    WindowProperty* properties;
    std::uint32_t backingBitPlanes;
    std::uint32_t backingPixel;
    RegionRecord* boundingShape;
    RegionRecord* clipShape;
};

union WindowPaint {
    std::uint32_t pixel;
    PixmapRecord* pixmap;
};

struct WindowNode {
    DrawableHeader drawable;
    WindowNode* parent;  // null only for a root
    WindowNode* nextSibling;  // directly below
    WindowNode* previousSibling;  // directly above
    WindowNode* firstChild;  // top of the children's stack
    WindowNode* lastChild;  // bottom
    RegionRecord clipList;
    RegionRecord borderClip;
    void* validation;  // ValidationMark: must be revalidated
    RegionRecord windowSize;
    RegionRecord borderSize;
    std::int16_t originX;  // inside, relative to the parent's inside
    std::int16_t originY;
    std::uint16_t borderWidth;
    std::uint16_t deliverableEvents;
    std::uint32_t eventMask;  // of the owner client
    WindowPaint background;
    WindowPaint border;
    void* backingStore;
    WindowInheritables* optional;  // null: everything inherited or default
    std::uint32_t flags;
    void* hwndRecord;
    void** privates;
    // Children whose validation data is not null, kept by SetWindowValidation: the walks of
    // revalidation end at the last of them instead of visiting every sibling.
    std::int32_t markedChildren;
};

inline void* const ValidationMark = reinterpret_cast<void*>(1);

// Every change of a window's validation data after its creation goes through here, so that
// the number of windows holding any is known: walks that look for marked windows end once
// none is left.
void SetWindowValidation(WindowNode* window, void* validation);
// Windows on every screen whose validation data is not null.
int MarkedWindowCount();
// After a marked window moved to another parent: its place in the parents' counts moves too.
void MoveMarkedChildCount(WindowNode* window, WindowNode* oldParent);

// Flag word fields.
constexpr std::uint32_t BackgroundKindMask = 0x3;  // bits 0-1
constexpr std::uint32_t BackgroundNone = 0;
constexpr std::uint32_t BackgroundParentRelative = 1;
constexpr std::uint32_t BackgroundPixel = 2;
constexpr std::uint32_t BackgroundPixmap = 3;
constexpr std::uint32_t BorderIsPixelFlag = 1u << 2;
constexpr std::uint32_t CursorIsNoneFlag = 1u << 3;
constexpr int BackingStoreShift = 4;  // bits 4-5
constexpr std::uint32_t BackingStoreMask = 0x3u << BackingStoreShift;
constexpr std::uint32_t SaveUnderFlag = 1u << 6;
constexpr std::uint32_t ServerSaveUnderFlag = 1u << 7;
constexpr int BitGravityShift = 8;
constexpr std::uint32_t BitGravityMask = 0xFu << BitGravityShift;
constexpr int WindowGravityShift = 12;
constexpr std::uint32_t WindowGravityMask = 0xFu << WindowGravityShift;
constexpr std::uint32_t OverrideRedirectFlag = 1u << 16;
constexpr int VisibilityShift = 17;
constexpr std::uint32_t VisibilityMask = 0x3u << VisibilityShift;
constexpr std::uint32_t VisibilityNotViewable = 3;
constexpr std::uint32_t MappedFlag = 1u << 19;
constexpr std::uint32_t RealizedFlag = 1u << 20;
constexpr std::uint32_t ViewableFlag = 1u << 21;
constexpr int DoNotPropagateShift = 22;
constexpr std::uint32_t DoNotPropagateMask = 0x7u << DoNotPropagateShift;
constexpr std::uint32_t ForcedBackingStoreFlag = 1u << 25;

inline bool IsMapped(const WindowNode* window)
{
    return (window->flags & MappedFlag) != 0;
}
inline bool IsRealized(const WindowNode* window)
{
    return (window->flags & RealizedFlag) != 0;
}
inline bool IsViewable(const WindowNode* window)
{
    return (window->flags & ViewableFlag) != 0;
}
inline std::uint32_t BackgroundKind(const WindowNode* window)
{
    return window->flags & BackgroundKindMask;
}
inline bool BorderIsPixel(const WindowNode* window)
{
    return (window->flags & BorderIsPixelFlag) != 0;
}
inline std::uint32_t DoNotPropagateSlot(const WindowNode* window)
{
    return (window->flags & DoNotPropagateMask) >> DoNotPropagateShift;
}
inline std::uint32_t Visibility(const WindowNode* window)
{
    return (window->flags & VisibilityMask) >> VisibilityShift;
}
// The owner's mask together with the other clients' masks.
inline std::uint32_t CombinedEventMask(const WindowNode* window)
{
    return window->eventMask | (window->optional != nullptr ? window->optional->otherEventMasks : 0);
}
inline RegionRecord* BoundingShape(const WindowNode* window)
{
    return window->optional != nullptr ? window->optional->boundingShape : nullptr;
}
inline RegionRecord* ClipShape(const WindowNode* window)
{
    return window->optional != nullptr ? window->optional->clipShape : nullptr;
}

// Changes with every change of what decides which window lies under a point: a mapped bit, the
// stacking order, the geometry or border-size region of a mapped window. The pointer code
// compares it to know that the windows it found last still stand.
std::uint64_t WindowLayoutStamp();
void NoteWindowLayoutChange();

// Every change of the viewable bit or the visibility of a window made goes through here, so that
// the number of viewable children (roots aside) whose visibility is still "not viewable" is
// known: revalidation looks for those among the siblings it visits, and while there are none
// it need not visit the siblings that hold nothing else for it.
void SetWindowFlags(WindowNode* window, std::uint32_t flags);
int UnclippedViewableCount();

// Server defaults of a generation, set from the configuration at its start.
extern int NewWindowBackingStore;  // 0 NotUseful, 1 WhenMapped, 2 Always
extern bool NoBackingStore;
extern bool NoSaveUnders;
// Viewable windows with save-under set.
extern int ViewableSaveUnderDelta;

[[nodiscard]] WindowNode* AllocWindowWithPrivates(ScreenRecord* screen);
void InitWindowDefaults(WindowNode* window);
// The new window, or null with the X error code in `error`.
WindowNode* dixCreateWindow(std::uint32_t id, WindowNode* parent, int x, int y, unsigned width, unsigned height,
                            unsigned borderWidth, int windowClass, std::uint32_t valueMask,
                            const std::uint32_t* values, int depth, ClientRecord* client, std::uint32_t visual,
                            int* error);
[[nodiscard]] bool MakeScreenRootWindow(ScreenRecord* screen);
void StartRootWindow(WindowNode* root);

void UpdateWindowSizeRegion(WindowNode* window);
void UpdateBorderSizeRegion(WindowNode* window);
// The box (x, y, width, height, in screen coordinates) clipped to the parent's window-size
// region, computed in 32 bits.
void RegionFromBoxInParent(WindowNode* parent, RegionRecord* region, int x, int y, int width, int height);
// New regions the caller destroys.
[[nodiscard]] RegionRecord* UnclippedWindowRegion(WindowNode* window);
[[nodiscard]] RegionRecord* VisibleAreaIgnoringChildren(WindowNode* window);

// The saver window while it is the root's top child and the saver is on; otherwise null.
WindowNode* SaverTopChild(WindowNode* parent);

// Walk answers of a visit callback.
constexpr int WalkStop = 0;
constexpr int WalkDescend = 1;
constexpr int WalkSkipChildren = 2;
constexpr int WalkDone = 3;
using VisitWindowProc = int (*)(WindowNode* window, void* data);
// Pre-order, children top to bottom, without recursion: the depth of the tree is a
// client's choice.
int VisitWindowSubtree(WindowNode* window, VisitWindowProc visit, void* data);
int VisitScreenWindows(ScreenRecord* screen, VisitWindowProc visit, void* data);
// Stops at the window whose id is *data (a std::uint32_t).
int WindowIdDiffers(WindowNode* window, void* data);

[[nodiscard]] bool EnsureWindowOptional(WindowNode* window);
WindowInheritables* AncestorWithOptional(WindowNode* window);
void DropWindowOptionalIfDefault(WindowNode* window);
void FreeWindowOptional(WindowNode* window);
std::uint32_t EffectiveVisual(WindowNode* window);
std::uint32_t EffectiveColormap(WindowNode* window);

// The delete function of windows; id 0 discards a window whose creation failed.
int DestroyWindowResource(void* window, std::uint32_t id);
void DestroyWindowSubtree(WindowNode* window);
void ReleaseWindowState(WindowNode* window);
void dixDestroySubwindows(WindowNode* window, ClientRecord* client);
void NotifyWindowVisibility(WindowNode* window);
