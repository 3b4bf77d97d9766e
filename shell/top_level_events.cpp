/*
 * Turns what the user does to a top-level's Windows window into operations on its X window.
 * Handlers find the X window and its record from the HWND, and those that go through UserTopLevel
 * drop notifications arriving while busyCount is raised. The X calls then run under a
 * SyncingFromWindows or Busy guard that lasts to the end of its scope. Moves, focus changes and
 * restacking may be put off by posting a message, which later leads to ntfbMoveWindow,
 * OnPostedSetFocus or SetStack.
 */
#include "shell/top_level_events.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "server/client.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "shell/hwnd_records.h"
#include "shell/main_window.h"
#include "shell/window_stack.h"
#include "shell/wm_properties.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "windowing/colormap.h"
#include "windowing/events.h"
#include "windowing/focus.h"
#include "windowing/input_device.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

using namespace win32;

namespace {

// The record's state while the window is an icon; RestoreTopLevel sets it back to 0.
constexpr int MinimizedState = 2;
constexpr int RevertToParentMode = 2;
constexpr std::size_t CollectedLimit = 256;

WindowNode* Root()
{
    return TopLevelsRoot();
}

// Posted messages and work lists carry ids, not pointers, so a window destroyed in the meantime is
// simply not found. Only direct children of the root are accepted.
WindowNode* TopLevelById(std::uint32_t id)
{
    auto* window = static_cast<WindowNode*>(LookupResourceByType(id, ResourceTypeWindow));
    return IsTopLevel(window) && window->parent == Root() ? window : nullptr;
}

// The top-level of a Windows window whose notifications are not the server's own.
WindowNode* UserTopLevel(HWND hwnd, WindowHwndRecord** record)
{
    // The record is written even when null is returned, so callers have to test the window and not
    // the record.
    WindowNode* window = FindTopLevelByHwnd(hwnd);
    *record = HwndRecordOf(window);
    return window != nullptr && *record != nullptr && (*record)->busyCount == 0 ? window : nullptr;
}

// Takes out every queued message of this number, whichever of the thread's windows it was meant
// for, so that the one posted next is the only one waiting.
void RemoveQueued(UINT message)
{
    MSG queued{};
    while (PeekMessage(&queued, nullptr, message, message, PM_REMOVE)) {
    }
}

BOOL CollectServerHwnds(HWND hwnd, LPARAM data)
{
    auto* collected = reinterpret_cast<std::vector<HWND>*>(data);
    // FALSE ends the enumeration, so at most 256 windows are collected, the topmost ones.
    if (collected->size() >= CollectedLimit)
        return FALSE;
    char className[32] = "";
    // The main window is left out by its handle. A window of the class that shows no X window
    // still passes here and is skipped later in SetStack.
    if (hwnd != DisplayInfo.mainWindow && GetClassName(hwnd, className, sizeof className) > 0 &&
        std::string_view(className) == MainWindowClass)
        collected->push_back(hwnd);
    return TRUE;
}

}  // namespace

void OnTopLevelMoved(HWND hwnd)
{
    WindowHwndRecord* record = nullptr;
    if (UserTopLevel(hwnd, &record) == nullptr)
        return;
    // In the pump the handle is only noted, so repeated moves of one window just store the same
    // value again.
    if (InMessagePump) {
        PendingSyncWindow = hwnd;
        return;
    }
    // Outside the pump the move comes from inside an X request: X follows after it, not
    // from within it.
    PostMessage(hwnd, SyncFromHwndMessage, 0, 0);
}

void ntfbMoveWindow(HWND hwnd, int x, int y, int width, int height)
{
    WindowHwndRecord* record = nullptr;
    WindowNode* window = UserTopLevel(hwnd, &record);
    // Still an icon: nothing of the window's place has changed for X.
    if (window == nullptr || IsIconic(hwnd))
        return;
    // The record still says minimised but the window is no longer an icon, so this is a restore.
    // The size passed in is not used.
    if (record->state == MinimizedState) {
        RestoreTopLevel(hwnd);
        return;
    }
    // In Local WM mode the size includes the Windows frame, which is taken off to leave the X
    // window with its border.
    if (LocalWindowManager()) {
        width -= record->frameLeft + record->frameRight;
        height -= record->frameTop + record->frameBottom;
    }
    TraceLogF(TraceWindowManager, "MoveWindow:  %s, %dx%d%+d%+d\n", WindowNameForLog(window), width, height, x, y);
    // ConfigureWindow takes the size inside the border. With a border of 1, a width of 203 gives
    // 203 - 2 - 1 = 200, while a width of 2 gives -1 and is raised to 1.
    const int border = window->borderWidth;
    // A window sized down to its frame still has an inside: X has no empty windows.
    const int insideWidth = std::max(width - 2 * border - 1, 1);
    const int insideHeight = std::max(height - 2 * border - 1, 1);
    // The values must stand in the order of the mask bits: x, y, width, height. A negative
    // position keeps its bit pattern through the cast.
    const std::uint32_t values[4] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                     static_cast<std::uint32_t>(insideWidth),
                                     static_cast<std::uint32_t>(insideHeight)};
    const auto sync = SyncingFromWindows(record);
    (void)ConfigureWindow(window, CWX | CWY | CWWidth | CWHeight, values, serverClient);
}

void MinimizeWindow(HWND hwnd)
{
    WindowHwndRecord* record = nullptr;
    WindowNode* window = UserTopLevel(hwnd, &record);
    if (window == nullptr)
        return;
    TraceLogF(TraceWindowManager, "MinimizeWindow:  %s\n", WindowNameForLog(window));
    // Set before the unmap, so that whatever tests the state during it already finds an icon.
    record->state = MinimizedState;
    // An icon shows its icon name if there is one that is not empty; otherwise the title stays.
    // RestoreTopLevel puts the WM_NAME title back.
    if (const WindowProperty* iconName = FindWindowProperty(window, WmIconNameAtom);
        iconName != nullptr && iconName->size > 0)
        SetTitleFromProperty(window, WmIconNameAtom);
    const auto sync = SyncingFromWindows(record);
    (void)dixUnmapWindow(window, false);
    // Without a sibling, BottomIf lowers the window only if it covers another one.
    const std::uint32_t bottomIf = StackBottomIf;
    (void)ConfigureWindow(window, CWStackMode, &bottomIf, serverClient);
    SetWmStateProperty(window, IconicState);
}

void RestoreTopLevel(HWND hwnd)
{
    // UserTopLevel is not used here, so a restore goes through even while busyCount is raised.
    WindowNode* window = FindTopLevelByHwnd(hwnd);
    WindowHwndRecord* record = HwndRecordOf(window);
    if (window == nullptr || record == nullptr)
        return;
    if (record->state == MinimizedState) {
        const auto sync = SyncingFromWindows(record);
        SetTitleFromWmName(window);
        if (IsMapped(window)) {
            // Shown as an icon from its first map: X never unmapped it, but drew nothing.
            record->state = 0;
            SetWmStateProperty(window, 1);
            InvalidateRect(hwnd, nullptr, FALSE);
        } else {
            (void)dixMapWindow(window, serverClient);
        }
    }
    record->state = 0;
    if (LocalWindowManager()) {
        ScreenRecord* screen = window->drawable.screen;
        // An InputOnly window has no colormap of its own, so the screen's default is installed for
        // it, as it is when the window's colormap id is no longer found.
        ColormapRecord* colormap = nullptr;
        if (window->drawable.windowClass != InputOnly)
            colormap =
                static_cast<ColormapRecord*>(LookupResourceByType(EffectiveColormap(window), ResourceTypeColormap));
        if (colormap == nullptr)
            colormap =
                static_cast<ColormapRecord*>(LookupResourceByType(screen->defaultColormap, ResourceTypeColormap));
        if (colormap != nullptr && screen->InstallColormap != nullptr)
            screen->InstallColormap(colormap);
        // One restack reads the whole Z order, so older requests still in the queue would add
        // nothing.
        RemoveQueued(RestackMessage);
        PostMessage(hwnd, RestackMessage, 0, 0);
        return;
    }
    if (RemoteWindowManager())
        ChangeWindowStack(window, nullptr, 1);
}

void SetStack()
{
    // The handles are collected first, so that no X window is restacked while the enumeration is
    // still running.
    std::vector<HWND> collected;
    EnumWindows(CollectServerHwnds, reinterpret_cast<LPARAM>(&collected));
    // The handles come from the top down. For A, B and C, A is raised if something covers it, B is
    // put just below A, and C just below B.
    WindowNode* previous = nullptr;
    for (const HWND hwnd : collected) {
        WindowNode* window = FindTopLevelByHwnd(hwnd);
        WindowHwndRecord* record = HwndRecordOf(window);
        if (window == nullptr || record == nullptr)
            continue;
        // WindowNameForLog's text lives only until its next call, and the trace line may need two
        // names, so the first is copied.
        char name[160];
        std::snprintf(name, sizeof name, "%s", WindowNameForLog(window));
        TraceLogF(TraceWindowManager, "SetStack:  %s %s %s\n", name, previous == nullptr ? "on top" : "below",
                  previous != nullptr ? WindowNameForLog(previous) : "");
        const auto sync = SyncingFromWindows(record);
        if (previous == nullptr) {
            const std::uint32_t topIf = StackTopIf;
            (void)ConfigureWindow(window, CWStackMode, &topIf, serverClient);
        } else {
            const std::uint32_t values[2] = {previous->drawable.id, static_cast<std::uint32_t>(StackBelow)};
            (void)ConfigureWindow(window, CWSibling | CWStackMode, values, serverClient);
        }
        // Only a window that was placed becomes the sibling for the next; skipped handles leave
        // the chain unbroken.
        previous = window;
    }
}

void RestackAllTopLevels()
{
    WindowNode* root = Root();
    if (root == nullptr)
        return;
    // The children are copied first, because restacking could relink the list and make a walk
    // along nextSibling skip or repeat windows.
    std::vector<WindowNode*> children;
    for (WindowNode* child = root->firstChild; child != nullptr; child = child->nextSibling)
        children.push_back(child);
    for (WindowNode* child : children)
        ChangeWindowStack(child, nullptr, 0);
}

namespace {

// Each root child the window owns for which `takes` holds, then those they own in turn, given
// to `act`. A work list, not recursion: how deep dialog boxes own one another is a client's
// choice.
template <typename Takes, typename Act>
void ForOwnedWindows(std::uint32_t id, Takes takes, Act act)
{
    WindowNode* root = Root();
    // If A owns B and B owns C, the list holds A, then B, then C, and ends empty. Ids are kept
    // rather than pointers because each is looked up again after act has run on other windows.
    std::vector<std::uint32_t> owners{id};
    while (!owners.empty() && root != nullptr) {
        WindowNode* owner = TopLevelById(owners.back());
        owners.pop_back();
        if (owner == nullptr)
            continue;
        // Gathered before act is called, since mapping or unmapping could change the list being
        // walked.
        std::vector<WindowNode*> owned;
        for (WindowNode* child = root->firstChild; child != nullptr; child = child->nextSibling) {
            const WindowHwndRecord* record = HwndRecordOf(child);
            // A child that takes refuses is not followed further, so the windows it owns are left
            // as they are.
            if (record != nullptr && record->owner == owner && takes(child, record))
                owned.push_back(child);
        }
        for (WindowNode* child : owned) {
            owners.push_back(child->drawable.id);
            act(child, HwndRecordOf(child));
        }
    }
}

}  // namespace

void MapOwnedWindows(std::uint32_t id)
{
    ForOwnedWindows(
        id, [](WindowNode*, const WindowHwndRecord* record) { return record->hiddenWithOwner != 0; },
        [](WindowNode* child, WindowHwndRecord* record) {
            // Cleared before the map, so the child no longer passes the test and is not taken a
            // second time.
            record->hiddenWithOwner = 0;
            TraceLogF(TraceWindowManager, "  Also mapped %s\n", WindowNameForLog(child));
            const auto busy = Busy(record);
            (void)dixMapWindow(child, serverClient);
        });
}

void UnmapOwnedWindows(std::uint32_t id)
{
    ForOwnedWindows(
        id, [](WindowNode* child, const WindowHwndRecord*) { return IsRealized(child); },
        [](WindowNode* child, WindowHwndRecord* record) {
            TraceLogF(TraceWindowManager, "  Also minimized %s\n", WindowNameForLog(child));
            // Marks the child as hidden along with its owner. MapOwnedWindows brings back just the
            // marked ones, so a dialog box that was already unmapped stays that way.
            record->hiddenWithOwner = 1;
            const auto busy = Busy(record);
            (void)dixUnmapWindow(child, false);
        });
}

void ntfbSetFocus(HWND hwnd)
{
    WindowHwndRecord* record = nullptr;
    WindowNode* window = UserTopLevel(hwnd, &record);
    if (window == nullptr)
        return;
    TraceLogF(TraceWindowManager, "ntfbSetFocus:  %s\n", WindowNameForLog(window));
    // Only the latest request counts, even if earlier ones were for other windows. The id is
    // posted because the window may be gone when the message is handled.
    RemoveQueued(PostedFocusMessage);
    PostMessage(hwnd, PostedFocusMessage, 0, static_cast<LPARAM>(window->drawable.id));
}

void OnPostedSetFocus(std::uint32_t id)
{
    TraceLogF(TraceWindowManager, "SetFocus, Posted:  id %lx\n", static_cast<unsigned long>(id));
    // If the window has gone since the message was posted, the focus stays where it is.
    if (serverClient == nullptr || TopLevelById(id) == nullptr)
        return;
    (void)dixSetInputFocus(serverClient, CoreKeyboardDevice(), id, RevertToParentMode, 0, false);
}

void CloseTopLevel(HWND hwnd)
{
    WindowHwndRecord* record = nullptr;
    WindowNode* window = UserTopLevel(hwnd, &record);
    if (window == nullptr)
        return;
    TraceLogF(TraceWindowManager, "CloseWindow:  %s\n", WindowNameForLog(window));
    if (record->supportsDeleteWindow != 0) {
        ClientMessageFields event{};
        event.code = ClientMessage;
        event.format = 32;
        event.window = window->drawable.id;
        event.type = WmAtoms.protocols;
        // ICCCM puts the protocol atom in the first data word and a timestamp in the second; the
        // remaining words stay zero from the initialiser.
        const std::uint32_t data[2] = {WmAtoms.deleteWindow, ClockNow.milliseconds};
        std::memcpy(event.data, data, sizeof data);
        (void)DeliverToWindowSelectors(window, &event, 1, 0, nullptr, 0);
        return;
    }
    record->syncFromWindowsCount = 0;
    // Only a client of its own: the server's windows, and windows whose owner is gone, stay.
    ClientRecord* owner = LookupClientById(window->drawable.id);
    if (owner != nullptr && owner != serverClient && (window->drawable.id & ServerInternalIdBit) == 0)
        CloseClient(owner);
}

void ForgetDestroyedHwnd(HWND hwnd)
{
    // Windows may give the same handle value to a later window, so it must not stay behind on the
    // X window or its children.
    if (WindowNode* window = FindTopLevelByHwnd(hwnd); window != nullptr)
        SetSubtreeHwnd(window, nullptr, window);
}

void ValidateRestackedWindows(HWND hwnd)
{
    WindowNode* root = Root();
    if (root == nullptr)
        return;
    // With children A, B and C, the handle of B validates B and C, and null validates all three. A
    // handle that matches no child validates nothing.
    bool started = hwnd == nullptr;
    for (WindowNode* child = root->firstChild; child != nullptr; child = child->nextSibling) {
        const WindowHwndRecord* record = HwndRecordOf(child);
        if (record == nullptr || record->hwnd == nullptr)
            continue;
        started = started || record->hwnd == hwnd;
        if (started)
            ValidateRect(record->hwnd, nullptr);
    }
}

void BeforeRestackStub()
{
}

HICON TopLevelIcon(HWND hwnd)
{
    const WindowHwndRecord* record = HwndRecordOf(FindTopLevelByHwnd(hwnd));
    return record != nullptr ? record->icon : nullptr;
}

LRESULT OnMouseActivate(HWND hwnd)
{
    WindowNode* window = FindTopLevelByHwnd(hwnd);
    const HWND active = GetActiveWindow();
    // While another of the server's top-levels is active, a click does not move the activation.
    if (active != nullptr && active != DisplayInfo.mainWindow && active != hwnd && IsServerHwnd(active))
        return MA_NOACTIVATE;
    // An override-redirect window for which no events are selected has no use for the activation,
    // so the main window gets it. MA_NOACTIVATE still lets the click itself through.
    if (window != nullptr && (window->flags & OverrideRedirectFlag) != 0 && CombinedEventMask(window) == 0) {
        TraceLogF(TraceWindowsEvents, "Event:  MOUSEACTIVATE  hWnd=%lx, pWin=%lx, activating rootWin instead\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)),
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)));
        SetActiveWindow(DisplayInfo.mainWindow);
        return MA_NOACTIVATE;
    }
    return MA_ACTIVATE;
}
