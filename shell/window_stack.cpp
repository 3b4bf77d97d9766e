/*
 * Carries an X restack over to the Windows Z order, turns a client's position into one inside the
 * frame, and names windows for the trace. A restack places the Windows window behind that of the
 * nearest higher sibling that has one. In Local WM mode it then posts RestackMessage, and while
 * such a message is queued further restacks return early.
 */
#include "shell/window_stack.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "server/os/log.h"
#include "shell/hwnd_records.h"
#include "shell/display_info.h"
#include "shell/main_window.h"
#include "shell/top_level_events.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"

using namespace win32;

namespace {

// The Windows window of the nearest window above that has one.
HWND HwndAbove(const WindowNode* window)
{
    // Siblings run from top to bottom, so previousSibling leads upwards. Those without a Windows
    // window are passed over: if A has one and B below it has none, C below B goes behind A.
    for (const WindowNode* above = window->previousSibling; above != nullptr; above = above->previousSibling) {
        if (const WindowHwndRecord* record = HwndRecordOf(above); record != nullptr && record->hwnd != nullptr)
            return record->hwnd;
    }
    return nullptr;
}

}  // namespace

void ChangeWindowStack(WindowNode* window, WindowNode*, int validate)
{
    if (!MultiWindowMode() || !IsTopLevel(window))
        return;
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr || record->hwnd == nullptr || record->syncFromWindowsCount > 0)
        return;
    MSG queued{};
    // PM_NOREMOVE just looks: the message stays queued for its handler.
    if (PeekMessage(&queued, nullptr, RestackMessage, RestackMessage, PM_NOREMOVE))
        return;
    const HWND above = HwndAbove(window);
    if (above == record->hwnd)
        return;
    char name[160];
    // Copied because WindowNameForLog reuses one buffer, and the trace line below may need two
    // names at once.
    std::snprintf(name, sizeof name, "%s", WindowNameForLog(window));
    TraceLogF(TraceWindowManager, "ChangeWindowStack:  %s, after %s\n", name,
              window->previousSibling != nullptr ? WindowNameForLog(window->previousSibling) : "Top");
    {
        const auto busy = Busy(record);
        BeforeRestackStub();
        // SetWindowPos puts the window directly below the one given. With none above, it goes to
        // the top.
        SetWindowPos(record->hwnd, above != nullptr ? above : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        if (validate != 0)
            ValidateRestackedWindows(nullptr);
    }
    if (LocalWindowManager())
        PostMessage(DisplayInfo.mainWindow, RestackMessage, 0, 0);
}

void OffsetTopLevelForFrame(int* x, int* y, WindowNode* window)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (!LocalWindowManager() || record == nullptr)
        return;
    *x += record->frameLeft;
    *y += record->frameTop;
    // Tells MapWindowHook that the place is settled, so the first map does not move the window
    // again. With a frame 4 wide at the left and 23 high at the top, a request for 100,100 has
    // become 104,123.
    record->positioned = 1;
    TraceLogF(TraceWindowManager, "  Offset %s to %+d%+d\n", WindowNameForLog(window), *x, *y);
}

const char* WindowNameForLog(const WindowNode* window)
{
    static char name[160];
    if (window == nullptr)
        return "Desktop Window";
    if (window->parent == nullptr)
        return "Root Window";
    const auto pointer = reinterpret_cast<std::uintptr_t>(window);
    if (!MultiWindowMode()) {
        std::snprintf(name, sizeof name, "pWin %" PRIxPTR, pointer);
        return name;
    }
    const WindowHwndRecord* record = HwndRecordOf(window);
    const HWND hwnd = record != nullptr ? record->hwnd : nullptr;
    // The limit of 129 includes the closing NUL, so at most 128 characters are shown. An untitled
    // window gives 0 and falls through to the pointers.
    if (hwnd != nullptr && GetWindowText(hwnd, name, 129) > 0)
        return name;
    std::snprintf(name, sizeof name, "pWin %" PRIxPTR ", hWnd %" PRIxPTR, pointer,
                  reinterpret_cast<std::uintptr_t>(hwnd));
    return name;
}
