/*
 * Ties X windows to Windows windows through the record each X window may carry in hwndRecord. A
 * record starts zeroed, gets its handle from CreateTopLevelHwnd, and SetSubtreeHwnd spreads or
 * clears a handle over the windows below. The frame widths kept in the record convert between the
 * X window's area and the outer rectangle Windows works with. InitWmAtoms must run for the root
 * before the top-level windows, whose state property uses an atom interned there.
 */
#include "shell/hwnd_records.h"

#include <algorithm>
#include <cstring>

#include "server/atom.h"
#include "server/client.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "shell/main_window.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/events.h"
#include "windowing/window.h"

using namespace win32;

// An atom of 0 means not interned yet. The inner braces are the mouse capture's state: no level,
// not captured, no X grab.
WmAtomState WmAtoms = {0, 0, 0, 0, {0, false, 0}};

namespace {

constexpr int PlatformWin32s = 0;

// A failed allocation becomes 0, so that InitWmAtoms has one value to test for a missing atom.
std::uint32_t Intern(const char* name)
{
    const std::uint32_t atom = FindOrCreateAtom(name, static_cast<std::uint32_t>(std::strlen(name)), true);
    return atom == AtomAllocFailed ? 0 : atom;
}

}  // namespace

bool MultiWindowMode()
{
    return ServerConfig.WindowMode == LocalWMMode || ServerConfig.WindowMode == RemoteWMMode;
}

bool LocalWindowManager()
{
    return ServerConfig.WindowMode == LocalWMMode;
}

bool RemoteWindowManager()
{
    return ServerConfig.WindowMode == RemoteWMMode;
}

// Null for a null window as well as for one without a record, so callers need a single test.
WindowHwndRecord* HwndRecordOf(const WindowNode* window)
{
    return window != nullptr ? static_cast<WindowHwndRecord*>(window->hwndRecord) : nullptr;
}

// The root has no parent, so a top-level window is one whose parent has none; the root itself does
// not count.
bool IsTopLevel(const WindowNode* window)
{
    return window != nullptr && window->parent != nullptr && window->parent->parent == nullptr;
}

// The zeroed record has no handle, icon or frame, and names the window as its own top level. When
// memory runs out, hwndRecord is null and so is the result.
WindowHwndRecord* NewHwndRecord(WindowNode* window)
{
    auto* record = static_cast<WindowHwndRecord*>(xallocZeroed(sizeof(WindowHwndRecord)));
    window->hwndRecord = record;
    if (record != nullptr)
        record->topLevel = window;
    return record;
}

// Frees the icon and the record but does not destroy the Windows window. DestroyTopLevelHwnd has
// to come first, since the handle is lost with the record.
void FreeHwndRecord(WindowNode* window)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr)
        return;
    if (record->icon != nullptr)
        DestroyIcon(record->icon);
    xfree(record);
    window->hwndRecord = nullptr;
}

void SetSubtreeHwnd(WindowNode* window, HWND hwnd, WindowNode* topLevel)
{
    struct Target {
        HWND hwnd;
        WindowNode* topLevel;
    } target{hwnd, topLevel};
    // A walk, not recursion: the depth of the tree is a client's choice.
    (void)VisitWindowSubtree(
        window,
        [](WindowNode* visited, void* data) {
            const auto* wanted = static_cast<const Target*>(data);
            // A window without a record is passed over, but the walk still goes on to its
            // children.
            if (WindowHwndRecord* record = HwndRecordOf(visited); record != nullptr) {
                record->hwnd = wanted->hwnd;
                record->topLevel = wanted->topLevel;
            }
            return WalkDescend;
        },
        &target);
}

void TakeFrameFromStyles(WindowHwndRecord* record)
{
    if (record == nullptr)
        return;
    // Cleared first, so that a missing handle, another window mode or a failed call leaves no
    // stale frame behind.
    record->frameTop = record->frameBottom = record->frameLeft = record->frameRight = 0;
    if (record->hwnd == nullptr || !LocalWindowManager())
        return;
    // Growing an empty rectangle yields the frame itself: a result of -4, -23, 4, 4 means 4 left,
    // 23 top, 4 right and 4 bottom.
    RECT frame{0, 0, 0, 0};
    const auto style = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_EXSTYLE));
    if (!AdjustWindowRectEx(&frame, style, FALSE, exStyle))
        return;
    record->frameLeft = -frame.left;
    record->frameTop = -frame.top;
    record->frameRight = frame.right;
    record->frameBottom = frame.bottom;
}

// The X window with its border, plus the frame under the local window manager. At 100, 50 with
// size 200 by 80 and border 1 it spans 99, 49 to 301, 131; frame widths of 4 and a top of 23 make
// that 95, 26 to 305, 135. The window must not be null.
RECT OuterRectangle(const WindowNode* window)
{
    const int border = window->borderWidth;
    RECT outer{window->drawable.x - border, window->drawable.y - border,
               window->drawable.x + window->drawable.width + border,
               window->drawable.y + window->drawable.height + border};
    const WindowHwndRecord* record = HwndRecordOf(window);
    if (record != nullptr && LocalWindowManager()) {
        outer.left -= record->frameLeft;
        outer.top -= record->frameTop;
        outer.right += record->frameRight;
        outer.bottom += record->frameBottom;
    }
    return outer;
}

void RestyleTopLevel(WindowNode* window, DWORD style, DWORD exStyle)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr || record->hwnd == nullptr)
        return;
    // SetWindowLong replaces the whole style, so the current show state is carried over; a visible
    // window would otherwise lose WS_VISIBLE.
    const auto visible = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_STYLE)) &
                         (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    // The calls below send messages to the window before they return, so the guard stays in scope
    // to the end of the function.
    const auto busy = Busy(record);
    SetWindowLong(record->hwnd, GWL_STYLE, static_cast<LONG>(style | visible));
    SetWindowLong(record->hwnd, GWL_EXSTYLE, static_cast<LONG>(exStyle));
    TakeFrameFromStyles(record);
    // A minimized window gets its new styles and frame widths but is not moved or resized.
    if (IsIconic(record->hwnd))
        return;
    const RECT outer = OuterRectangle(window);
    // Windows keeps using the old frame after a style change until SWP_FRAMECHANGED makes it
    // recalculate.
    SetWindowPos(record->hwnd, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

HWND CreateTopLevelHwnd(WindowNode* window, DWORD style, WindowNode* owner, DWORD exStyle)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr)
        return nullptr;
    const WindowHwndRecord* ownerRecord = HwndRecordOf(owner);
    // A null owner, or one without a handle yet, gives an unowned window.
    const HWND ownerHwnd = ownerRecord != nullptr ? ownerRecord->hwnd : nullptr;
    // The frame of the styles first, so that the client area lands on the X window.
    RECT frame{0, 0, 0, 0};
    // TakeFrameFromStyles reads the styles from a handle, which does not exist yet, so the frame
    // is worked out from the arguments here.
    record->frameTop = record->frameBottom = record->frameLeft = record->frameRight = 0;
    if (LocalWindowManager() && AdjustWindowRectEx(&frame, style, FALSE, exStyle)) {
        record->frameLeft = -frame.left;
        record->frameTop = -frame.top;
        record->frameRight = frame.right;
        record->frameBottom = frame.bottom;
    }
    const RECT outer = OuterRectangle(window);
    HWND hwnd = nullptr;
    {
        const auto busy = Busy(record);
        hwnd = CreateWindowEx(exStyle, MainWindowClass, "", style, outer.left, outer.top, outer.right - outer.left,
                              outer.bottom - outer.top, ownerHwnd, nullptr, DisplayInfo.programInstance, nullptr);
    }
    // Stored only after CreateWindowEx returns: messages sent during creation do not find this
    // window through FindTopLevelByHwnd.
    record->hwnd = hwnd;
    if (hwnd == nullptr)
        return nullptr;
    // Windows may adjust the styles while creating the window, so the frame is taken again from
    // the ones it really has.
    TakeFrameFromStyles(record);
    if (!RemoteWindowManager())
        InitWmAtoms(window);
    if (LocalWindowManager() && DisplayInfo.WindowsPlatformId != PlatformWin32s && !DisplayInfo.oldShell) {
        const auto busy = Busy(record);
        SendMessage(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ServerIcon));
    }
    return hwnd;
}

void DestroyTopLevelHwnd(WindowNode* window)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr || record->hwnd == nullptr)
        return;
    const HWND hwnd = record->hwnd;
    MSG queued{};
    // Each queued message carries a region handle in lParam. They are taken out and the regions
    // deleted before the window goes, because its queued messages vanish with it and the regions
    // would leak.
    while (PeekMessage(&queued, hwnd, ExposeRegionMessage, ExposeRegionMessage, PM_REMOVE))
        DeleteObject(reinterpret_cast<HRGN>(queued.lParam));
    {
        const auto busy = Busy(record);
        DestroyWindow(hwnd);
    }
    // Deeper windows drew into it: none of them may draw into a handle that is gone.
    SetSubtreeHwnd(window, nullptr, window);
}

WindowNode* TopLevelsRoot()
{
    // At the end of a generation the tree is freed a window at a time, its links to the last:
    // what Windows says then must not walk it.
    if ((dispatchFlags & (ResetRequested | TerminateRequested)) != 0)
        return nullptr;
    // Only the first screen's root is used.
    return rootWindows != nullptr ? rootWindows[0] : nullptr;
}

// Searches the root's direct children. The topLevel test skips a child that merely shares a handle
// belonging to another top-level window. Null also while a reset or termination is pending.
WindowNode* FindTopLevelByHwnd(HWND hwnd)
{
    WindowNode* root = TopLevelsRoot();
    if (root == nullptr || hwnd == nullptr)
        return nullptr;
    for (WindowNode* child = root->firstChild; child != nullptr; child = child->nextSibling) {
        const WindowHwndRecord* record = HwndRecordOf(child);
        if (record != nullptr && record->hwnd == hwnd && record->topLevel == child)
            return child;
    }
    return nullptr;
}

bool IsServerHwnd(HWND hwnd)
{
    return FindTopLevelByHwnd(hwnd) != nullptr;
}

// For the root it interns the atoms and publishes the icon sizes; for any other window it sets the
// initial state property, or nothing if that atom is missing.
void InitWmAtoms(WindowNode* window)
{
    if (window->parent == nullptr) {
        WmAtoms.protocols = Intern("WM_PROTOCOLS");
        WmAtoms.deleteWindow = Intern("WM_DELETE_WINDOW");
        WmAtoms.state = Intern("WM_STATE");
        WmAtoms.iconSize = Intern("WM_ICON_SIZE");
        if (WmAtoms.iconSize == 0)
            return;
        // The order is minimum width and height, maximum width and height, then the two
        // increments; the cursor's limits serve as the maximum.
        const std::uint32_t sizes[6] = {0,
                                        0,
                                        static_cast<std::uint32_t>(DisplayInfo.maxCursorWidth),
                                        static_cast<std::uint32_t>(DisplayInfo.maxCursorHeight),
                                        0,
                                        0};
        (void)SetWindowProperty(window, WmAtoms.iconSize, CardinalAtom, 32, PropModeReplace, 6, sizes, true);
        return;
    }
    if (WmAtoms.state == 0)
        return;
    // Withdrawn state and no icon window.
    const std::uint32_t state[2] = {0, 0};
    (void)SetWindowProperty(window, WmAtoms.state, WmAtoms.state, 32, PropModeReplace, 2, state, true);
}

// Makes the server's own client receive the map and configure requests for the root's children.
// The mask it already selected is merged in, because selecting replaces the old one.
void RedirectRootSubstructure(WindowNode* root)
{
    if (serverClient == nullptr)
        return;
    (void)SelectWindowEvents(root, serverClient, ClientEventMask(root, serverClient) | SubstructureRedirectMask);
}
