/*
 * Keeps each Windows window in step with its X window in the multi-window modes. Creation gives a
 * window its record, and the later hooks work through that record, most of them by way of
 * ShownTopLevel, so windows below a top-level and single-window mode fall out early. While a
 * record's syncFromWindowsCount is above zero, the hooks skip moving, showing, hiding or
 * destroying the Windows window but still do their bookkeeping, such as freeing the record or
 * setting the WM state. Reparenting ties these together: it drops the old Windows window, then
 * either runs creation again or hands the subtree the new parent's handle.
 */
#include "shell/window_hooks.h"

#include <cstdio>

#include "gdi/region_cache.h"
#include "render/region/region.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "server/protocol/values.h"
#include "shell/hwnd_records.h"
#include "shell/main_window.h"
#include "shell/visible_desktop.h"
#include "shell/window_stack.h"
#include "shell/wm_properties.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"

using namespace win32;

namespace {

// The frameless style, for override-redirect top-levels and for every top-level when the local
// window manager is not running.
constexpr DWORD PopupStyle = WS_POPUP | WS_SYSMENU;
// This is the record's own code for minimised, kept in record->state. The WM_STATE property and
// the initial state hint use IconicState instead.
constexpr std::uint32_t MinimizedState = 2;

bool OverrideRedirect(const WindowNode* window)
{
    return (window->flags & OverrideRedirectFlag) != 0;
}

// The record of a top-level that has its Windows window, in a multi-window mode.
WindowHwndRecord* ShownTopLevel(const WindowNode* window)
{
    if (!MultiWindowMode() || !IsTopLevel(window))
        return nullptr;
    // A record can exist without a Windows window, because CreateWindowHook goes on when
    // CreateTopLevelHwnd fails, so both are tested.
    WindowHwndRecord* record = HwndRecordOf(window);
    return record != nullptr && record->hwnd != nullptr ? record : nullptr;
}

// Lets ReparentWindowHook leave the Windows windows alone once a reset or shutdown is pending.
bool ResetOrTerminateRequested()
{
    return (dispatchFlags & (ResetRequested | TerminateRequested)) != 0;
}

// The part of the Windows window visible on the desktop at its present place, in client
// coordinates.
RegionRecord* VisibleAtPresentPlace(WindowNode* window, HWND hwnd, bool skipOwnWindows)
{
    ScreenRecord* screen = window->drawable.screen;
    RECT client{};
    POINT origin{0, 0};
    // A null answer is harmless to PositionWindow: GdiRegionOf turns it into an empty region, so
    // nothing counts as having been visible and the whole update region is exposed.
    if (!GetClientRect(hwnd, &client) || !ClientToScreen(hwnd, &origin))
        return nullptr;
    // A client rectangle starts at 0,0, so its right and bottom are width and height: an origin of
    // 100,50 and a 300x200 client area give the box 100,50 to 400,250.
    const Box box{static_cast<std::int16_t>(origin.x), static_cast<std::int16_t>(origin.y),
                  static_cast<std::int16_t>(origin.x + client.right),
                  static_cast<std::int16_t>(origin.y + client.bottom)};
    // A box without area, as a window shrunk to its frame has, is passed as null to get an empty
    // region.
    RegionRecord* visible = screen->RgnCreate(box.x1 < box.x2 && box.y1 < box.y2 ? &box : nullptr, 1);
    // Left empty on purpose: an empty clip means no further narrowing in ClipToVisibleDesktop.
    RegionRecord* clip = screen->RgnCreate(nullptr, 1);
    if (visible != nullptr && clip != nullptr && screen->RgnNotEmpty(visible))
        (void)ClipToVisibleDesktop(window, clip, visible, skipOwnWindows);
    if (clip != nullptr)
        screen->RgnDestroy(clip);
    // GetUpdateRgn answers in client coordinates, so the region must be moved there before
    // PositionWindow can subtract one from the other.
    if (visible != nullptr)
        screen->RgnTranslate(visible, -origin.x, -origin.y);
    return visible;
}

// A GDI copy of the region (empty for none), or null.
HRGN GdiRegionOf(RegionRecord* region)
{
    // CombineRgn needs an existing region as its destination. The handle from ntfbBuildGdiRegion
    // is read and not freed here, while the copy belongs to the caller, who must delete it.
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    if (result != nullptr && region != nullptr &&
        CombineRgn(result, ntfbBuildGdiRegion(region), nullptr, RGN_COPY) == ERROR) {
        DeleteObject(result);
        return nullptr;
    }
    return result;
}

// Posts the region to be exposed (client coordinates) when it is not empty; else frees it.
void PostExposure(HWND hwnd, HRGN region)
{
    if (region == nullptr)
        return;
    RECT box{};
    // Once posted, the region belongs to whoever handles the message. It is deleted here when it
    // is empty or when posting fails, so the caller must not touch it afterwards in either case.
    if (GetRgnBox(region, &box) == NULLREGION || box.left >= box.right || box.top >= box.bottom ||
        !PostMessage(hwnd, ExposeRegionMessage, 1, reinterpret_cast<LPARAM>(region)))
        DeleteObject(region);
}

}  // namespace

// Answers false when the record cannot be allocated. A top-level whose Windows window cannot be
// made still answers true and keeps a null hwnd, which the other hooks test for.
bool CreateWindowHook(WindowNode* window)
{
    // Cleared before the mode is tested, so that a window without a record can be told by its null
    // pointer in single-window mode too. An old record must be freed before this call, or it is
    // lost.
    window->hwndRecord = nullptr;
    if (!MultiWindowMode())
        return true;
    WindowHwndRecord* record = NewHwndRecord(window);
    if (record == nullptr)
        return false;
    // The root gets a record but no Windows window here. Its creation is also the moment when the
    // window manager atoms are set up.
    if (window->parent == nullptr) {
        if (!RemoteWindowManager()) {
            InitWmAtoms(window);
            if (LocalWindowManager())
                RedirectRootSubstructure(window);
        }
        return true;
    }
    if (IsTopLevel(window)) {
        // A normal Windows frame is given just where the local window manager is in charge of the
        // window; override-redirect windows ask to be left unmanaged.
        const DWORD style = LocalWindowManager() && !OverrideRedirect(window) ? WS_OVERLAPPEDWINDOW : PopupStyle;
        TraceLogF(TraceWindowsEvents, "CreateWindow:  %s  %dx%d%+d%+d\n", WindowNameForLog(window),
                  window->drawable.width, window->drawable.height, window->drawable.x, window->drawable.y);
        (void)CreateTopLevelHwnd(window, style, nullptr, 0);
        return true;
    }
    // A lower window holds copies of its parent's handle and top-level, which saves a walk up the
    // tree. The price is that SetSubtreeHwnd has to refresh the copies whenever the top-level's
    // handle changes.
    if (const WindowHwndRecord* parent = HwndRecordOf(window->parent); parent != nullptr) {
        record->hwnd = parent->hwnd;
        record->topLevel = parent->topLevel;
    }
    return true;
}

bool ntfbDestroyWindow(WindowNode* window)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (!MultiWindowMode() || record == nullptr)
        return true;
    // The dialog boxes it owns outlive it, in Windows windows of their own; none may keep
    // pointing at it.
    if (IsTopLevel(window) && TopLevelsRoot() == window->parent) {
        // This must come before DestroyTopLevelHwnd below: Windows destroys owned windows along
        // with their owner, and the siblings' records would be left with dead handles.
        for (WindowNode* sibling = window->parent->firstChild; sibling != nullptr; sibling = sibling->nextSibling) {
            if (const WindowHwndRecord* owned = HwndRecordOf(sibling); owned != nullptr && owned->owner == window)
                ReleaseFromOwner(sibling);
        }
    }
    // The test of record->topLevel makes sure the handle is the window's own and not one copied
    // from a parent. The record is freed below whether or not the Windows window is destroyed
    // here.
    if (record->syncFromWindowsCount == 0 && IsTopLevel(window) && record->hwnd != nullptr &&
        record->topLevel == window) {
        TraceLogF(TraceWindowsEvents, "DestroyWindow:  %s\n", WindowNameForLog(window));
        DestroyTopLevelHwnd(window);
    }
    FreeHwndRecord(window);
    return true;
}

// Moves the Windows window and then exposes just the parts that were not on screen before. The
// visible parts are measured at the old place, Windows reports after the move what needs painting,
// and the difference is posted. The two coordinates go unused, since OuterRectangle works from the
// window itself.
bool PositionWindow(WindowNode* window, int, int)
{
    WindowHwndRecord* record = ShownTopLevel(window);
    if (record == nullptr || record->syncFromWindowsCount > 0)
        return true;
    const HWND hwnd = record->hwnd;
    const RECT outer = OuterRectangle(window);
    TraceLogF(TraceWindowsEvents, "PositionWindow:  %s, %dx%d%+d%+d\n", WindowNameForLog(window),
              static_cast<int>(outer.right - outer.left), static_cast<int>(outer.bottom - outer.top),
              static_cast<int>(outer.left), static_cast<int>(outer.top));
    const auto busy = Busy(record);
    // Drops paint requests still pending from earlier, so that the update region read after the
    // move stems from the move.
    if (RemoteWindowManager())
        ValidateRect(hwnd, nullptr);
    ScreenRecord* screen = window->drawable.screen;
    // What showed at the old place; the remote window manager's frames hide nothing of their
    // own windows there.
    RegionRecord* v1 = VisibleAtPresentPlace(window, hwnd, true);
    // Here the server's own windows do hide parts, so what v1 has beyond v0 was covered by one of
    // them. Both must be measured before MoveWindow, because they read the window's present place.
    RegionRecord* v0 = VisibleAtPresentPlace(window, hwnd, false);
    MoveWindow(hwnd, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, TRUE);
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    HRGN r1 = nullptr;
    HRGN r2 = nullptr;
    // The results above NULLREGION are a simple or complex region. On an error or an empty update
    // region r1 and r2 stay null, and PostExposure then does nothing.
    if (update != nullptr && GetUpdateRgn(hwnd, update, FALSE) > NULLREGION) {
        HRGN visible1 = GdiRegionOf(v1);
        HRGN visible0 = GdiRegionOf(v0);
        r1 = CreateRectRgn(0, 0, 0, 0);
        r2 = CreateRectRgn(0, 0, 0, 0);
        // r1 is what was out of sight even with the server's own windows ignored; r2 is the rest
        // that one of them hid. If the update spans columns 0 to 100, v1 0 to 80 and v0 0 to 50,
        // then r1 is 80 to 100 and r2 is 50 to 80. Taking r1 out of r2 keeps any pixel from being
        // exposed twice.
        if (r1 != nullptr && visible1 != nullptr)
            (void)CombineRgn(r1, update, visible1, RGN_DIFF);
        if (r2 != nullptr && visible0 != nullptr) {
            (void)CombineRgn(r2, update, visible0, RGN_DIFF);
            if (r1 != nullptr)
                (void)CombineRgn(r2, r2, r1, RGN_DIFF);
        }
        if (visible1 != nullptr)
            DeleteObject(visible1);
        if (visible0 != nullptr)
            DeleteObject(visible0);
    }
    if (update != nullptr)
        DeleteObject(update);
    // The posted regions stand in for the normal painting. Without this, a WM_PAINT would follow
    // for the whole update region as well.
    ValidateRect(hwnd, nullptr);
    PostExposure(hwnd, r1);
    PostExposure(hwnd, r2);
    if (v1 != nullptr)
        screen->RgnDestroy(v1);
    if (v0 != nullptr)
        screen->RgnDestroy(v0);
    return true;
}

// Works from a mask of changed attributes: CWOverrideRedirect restyles the window, while
// CWWinGravity and CWBackingStore merely give a trace line. The new override-redirect value is
// read from window->flags, so it must be stored there before this is called.
bool ChangeStackMode(WindowNode* window, std::uint32_t mask)
{
    if (!LocalWindowManager())
        return true;
    WindowHwndRecord* record = ShownTopLevel(window);
    if (record != nullptr && (mask & CWOverrideRedirect)) {
        const bool on = OverrideRedirect(window);
        TraceLogF(TraceWindowManager, "SetOverrideRedirect:  %s, %s\n", WindowNameForLog(window), on ? "On" : "Off");
        // Read back and handed on unchanged, so that a WS_EX_TOOLWINDOW added at mapping is not
        // dropped by the new style.
        const auto exStyle = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_EXSTYLE));
        // A window that stops being override-redirect gets its frame back; a dialog box
        // keeps the styles it was made with.
        if (on)
            RestyleTopLevel(window, PopupStyle, exStyle);
        else if (record->owner == nullptr)
            RestyleTopLevel(window, WS_OVERLAPPEDWINDOW, exStyle);
    }
    if (window->parent != nullptr && window->parent->firstChild == window && IsTopLevel(window) &&
        (mask & (CWWinGravity | CWBackingStore)))
        TraceLogF(TraceWindowManager, "ChangeStackMode:  pWin %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
    return true;
}

// Settles title, style and place before the window is shown, then records the result in WM_STATE.
// The state is recorded even when the sync count keeps ShowWindow from being called.
bool MapWindowHook(WindowNode* window)
{
    WindowHwndRecord* record = ShownTopLevel(window);
    if (record == nullptr)
        return true;
    const HWND hwnd = record->hwnd;
    int show = SW_SHOWNORMAL;
    // In the ICCCM's WM_STATE, 1 is the normal state. It changes together with `show`, so that the
    // property and the Windows window agree.
    std::uint32_t wmState = 1;
    if (LocalWindowManager() && !OverrideRedirect(window) && (record->wmHintFlags & HintInitialState) &&
        record->initialState == IconicState) {
        show = SW_SHOWMINNOACTIVE;
        wmState = IconicState;
        // Iconic once: the next map shows the window.
        record->wmHintFlags &= ~HintInitialState;
    }
    TraceLogF(TraceWindowsEvents, "MapWindow:  %s, %dx%d%+d%+d\n", WindowNameForLog(window), window->drawable.width,
              window->drawable.height, window->drawable.x, window->drawable.y);
    // This has to precede the text length test below, or a window that does have a name would be
    // taken for an untitled one.
    SetTitleFromWmName(window);
    // No text, or another window manager's frame: no taskbar button. The small caption of a
    // tool window changes the frame, so the window is placed again for it.
    const auto exStyle = static_cast<DWORD>(GetWindowLong(hwnd, GWL_EXSTYLE));
    if ((GetWindowTextLength(hwnd) == 0 || RemoteWindowManager()) && !(exStyle & WS_EX_TOOLWINDOW))
        RestyleTopLevel(window, static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)), exStyle | WS_EX_TOOLWINDOW);
    // Done once for each record, and not at all when OffsetTopLevelForFrame has already marked the
    // window as positioned.
    if (LocalWindowManager() && record->positioned == 0) {
        // The drawable's origin lies inside the X border, and the outer corner is wanted: an x of
        // 110 with a border of 2 gives 108.
        const int x = window->drawable.x - window->borderWidth;
        const int y = window->drawable.y - window->borderWidth;
        TraceLogF(TraceWindowManager, "Moving window %s to %+d%+d\n", WindowNameForLog(window), x, y);
        record->positioned = 1;
        {
            const auto busy = Busy(record);
            SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The frame now stands where the client placed its window: X learns where the window
        // lies inside it once this request is done.
        PostMessage(hwnd, SyncFromHwndMessage, 0, 0);
    }
    if (show == SW_SHOWMINNOACTIVE) {
        // Shown as an icon from the start: X keeps the window mapped while it is one (its
        // drawing is skipped), and the minimising is the server's own, not a user's.
        record->state = MinimizedState;
        if (record->syncFromWindowsCount == 0) {
            const auto busy = Busy(record);
            ShowWindow(hwnd, show);
        }
        // An icon shows its icon name. When that property is absent or empty, the title set from
        // WM_NAME above stays.
        if (const WindowProperty* iconName = FindWindowProperty(window, WmIconNameAtom);
            iconName != nullptr && iconName->size > 0)
            SetTitleFromProperty(window, WmIconNameAtom);
    } else if (record->syncFromWindowsCount == 0) {
        ShowWindow(hwnd, show);
    }
    if (show != SW_SHOWMINNOACTIVE) {
        if (record->syncFromWindowsCount == 0)
            ValidateRect(hwnd, nullptr);
        // The message carries the X id and not the pointer, because the window may be gone by the
        // time it is handled.
        if (LocalWindowManager() && record->busyCount == 0)
            PostMessage(DisplayInfo.mainWindow, AlsoMapMessage, 0, static_cast<LPARAM>(window->drawable.id));
    }
    if (LocalWindowManager())
        SetWmStateProperty(window, wmState);
    return true;
}

bool UnmapWindowHook(WindowNode* window)
{
    WindowHwndRecord* record = ShownTopLevel(window);
    if (record == nullptr)
        return true;
    if (record->syncFromWindowsCount == 0) {
        TraceLogF(TraceWindowsEvents, "UnmapWindow:  %s\n", WindowNameForLog(window));
        {
            const auto busy = Busy(record);
            // SW_HIDE lets Windows activate another window. Under a remote window manager the
            // window is hidden without any change of activation, place or order.
            if (RemoteWindowManager())
                SetWindowPos(record->hwnd, nullptr, 0, 0, 0, 0,
                             SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
            else
                ShowWindow(record->hwnd, SW_HIDE);
        }
        TraceLogF(TraceWindowsEvents, "UnmapWindow:  %s, DONE\n", WindowNameForLog(window));
    }
    if (LocalWindowManager()) {
        if (record->busyCount == 0)
            PostMessage(DisplayInfo.mainWindow, AlsoMinimizeMessage, 0, static_cast<LPARAM>(window->drawable.id));
        // In the ICCCM, 0 is the withdrawn state, that of a window neither shown nor iconic.
        SetWmStateProperty(window, 0);
    }
    return true;
}

void ReparentWindowHook(WindowNode* window, WindowNode* oldParent)
{
    if (!MultiWindowMode() || ResetOrTerminateRequested() || HwndRecordOf(window) == nullptr)
        return;
    TraceLogF(TraceWindowManager, "ReparentWindow:  %s, oldParent %lx\n", WindowNameForLog(window),
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(oldParent)));
    // A former child of the root had a Windows window of its own, which fits neither of the two
    // cases below.
    if (oldParent != nullptr && oldParent->parent == nullptr)
        DestroyTopLevelHwnd(window);
    if (IsTopLevel(window)) {
        // The record is replaced as a whole, since CreateWindowHook begins by clearing the pointer
        // to it. The hints it held are won back from the properties below.
        FreeHwndRecord(window);
        if (!CreateWindowHook(window) || HwndRecordOf(window) == nullptr)
            return;
        // The windows below still hold the old handle and top-level, so they are given the new
        // ones.
        SetSubtreeHwnd(window, HwndRecordOf(window)->hwnd, window);
        CopyPropertiesExceptTransient(window, window);
        return;
    }
    const WindowHwndRecord* parent = HwndRecordOf(window->parent);
    if (parent == nullptr)
        return;
    WindowNode* topLevel = parent->topLevel;
    SetSubtreeHwnd(window, parent->hwnd, topLevel);
    // The window is now shown inside another top-level's Windows window, so its properties are
    // stored on that top-level.
    if (topLevel != nullptr && topLevel != window)
        CopyPropertiesExceptTransient(window, topLevel);
}
