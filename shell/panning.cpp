/*
 * Moves the view or a top-level window step by step, on a timer or by command. PanZoneFromCursor
 * turns a mouse position into PanKind, StartPan sets the timer, and each tick reaches PanWindow,
 * which checks the cursor again and then makes a step or ends the pan. Commands use the same
 * PanWindow through PanOnce, which swaps the shared pan state for the length of the call and
 * passes timer id 0. PanKind, PanTimerId, PanHwnd and timerOwner describe one pan, and EndPan
 * resets them together.
 */
#include "shell/panning.h"

#include <algorithm>
#include <cstdint>

#include "server/os/log.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/hwnd_records.h"
#include "shell/scrolling.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/scrollbars.h"
#include "win32/user32/windows.h"

using namespace win32;

int PanKind = PanNone;
UINT_PTR PanTimerId = 0;
HWND PanHwnd = nullptr;

namespace {

// How far a single step reaches at least in Local WM mode: a window moves a tenth of the
// root even when it is on the screen already.
constexpr int CommandReach = 5000;

// The window the timer runs on: the mouse may move on to another top-level while it runs,
// and the timer is killed where it was set.
HWND timerOwner = nullptr;

unsigned long Hex(UINT_PTR value)
{
    return static_cast<unsigned long>(value);
}

const char* KindName(int kind)
{
    switch (kind) {
    case PanLeft:
        return "Pan Left";
    case PanRight:
        return "Pan Right";
    case PanUp:
        return "Pan Up";
    case PanDown:
        return "Pan Down";
    default:
        return "No Pan";
    }
}

bool Inside(const RECT& area, POINT point)
{
    // All four edges belong to the area, in keeping with the multi-window area, which ends at
    // width - 1 and height - 1.
    return point.x >= area.left && point.x <= area.right && point.y >= area.top && point.y <= area.bottom;
}

// Where the cursor is, in the terms of the pan area: the window's client coordinates in
// single-window mode, the screen in the multi-window modes.
bool CursorInAreaTerms(HWND window, POINT* point)
{
    if (!GetCursorPos(point))
        return false;
    // In single-window mode the point is converted in place; a failed conversion counts as no
    // cursor, and PanWindow then ends the pan.
    return MultiWindowMode() || ScreenToClient(window, point);
}

void MoveTopLevel(HWND window, int kind, bool byCommand)
{
    RECT rect{};
    // A maximized window is left where it is.
    if (IsZoomed(window) || !GetWindowRect(window, &rect))
        return;
    const WinDisplayInfo& info = DisplayInfo;
    const int reach = byCommand ? CommandReach : 0;
    const int stepX = info.maxWidth / 10;
    const int stepY = info.maxHeight / 10;
    int dx = 0;
    int dy = 0;
    switch (kind) {
    case PanLeft:
        // With a step of 100 and the left edge at -30, a tick gives min(max(30, 0), 100) = 30 and
        // the edge lands on 0; at 20 it gives 0, no move. A command has a reach of 5000, so it
        // moves the full 100 in both cases.
        dx = std::min(std::max<int>(-rect.left, reach), stepX);
        break;
    case PanRight:
        // The mirror image, with negative steps: for a view width of 1000 and a right edge at
        // 1040, a tick gives max(min(-40, 0), -100) = -40.
        dx = std::max(std::min<int>(info.viewWidth - rect.right, -reach), -stepX);
        break;
    case PanUp:
        dy = std::min(std::max<int>(-rect.top, reach), stepY);
        break;
    case PanDown:
        dy = std::max(std::min<int>(info.viewHeight - rect.bottom, -reach), -stepY);
        break;
    case PanHome:
        // Home goes to the corner in one move, without the limit of a tenth.
        dx = -rect.left;
        dy = -rect.top;
        break;
    default:
        break;
    }
    // A window already in place is not moved, which spares a repaint on each tick; its size is
    // passed on unchanged.
    if (dx != 0 || dy != 0)
        MoveWindow(window, rect.left + dx, rect.top + dy, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

// The kind a command asks for: the multi-window modes move the window the other way, so that
// what lay beyond that edge comes in.
void Command(HWND window, int single, int multi)
{
    PanOnce(window, MultiWindowMode() ? multi : single);
}

}  // namespace

bool GetPanArea(HWND window, RECT* area)
{
    const WinDisplayInfo& info = DisplayInfo;
    if (MultiWindowMode()) {
        *area = RECT{0, 0, info.maxWidth - 1, info.maxHeight - 1};
        return true;
    }
    if (!GetClientRect(window, area))
        return false;
    if (info.hScrollWin != nullptr && IsWindowVisible(info.hScrollWin)) {
        // One pixel less than the bar is taken off: with a bar of 16 along the top, area->top goes
        // from 0 to 15, the bar's last row.
        if (ServerConfig.HScrollAlign == ScrollAlignTopOrLeft)
            area->top += info.scrollHeight - 1;
        else
            area->bottom -= info.scrollHeight - 1;
    }
    if (info.vScrollWin != nullptr && IsWindowVisible(info.vScrollWin)) {
        if (ServerConfig.VScrollAlign == ScrollAlignTopOrLeft)
            area->left += info.scrollWidth - 1;
        else
            area->right -= info.scrollWidth - 1;
    }
    return true;
}

bool PanZoneFromCursor(HWND window, POINT position)
{
    int kind = PanNone;
    RECT area{};
    // In Local WM mode the area is in screen terms, so the client position is converted first;
    // position is a copy, and the caller's point does not change.
    if (!RemoteWindowManager() && (!LocalWindowManager() || ClientToScreen(window, &position)) &&
        GetPanArea(window, &area)) {
        const int sw = DisplayInfo.scrollWidth;
        const int sh = DisplayInfo.scrollHeight;
        // The sides are tested before top and bottom, so a corner pans sideways. For an area of 0
        // to 999 and a scrollWidth of 16, x up to 16 is left and x from 983 is right.
        if (position.x <= area.left + sw)
            kind = PanLeft;
        else if (position.x >= area.right - sw)
            kind = PanRight;
        else if (position.y <= area.top + sh)
            kind = PanUp;
        else if (position.y >= area.bottom - sh)
            kind = PanDown;
    }
    // Written even when no zone was hit, so a tick that comes after the mouse left the zones makes
    // no step.
    PanKind = kind;
    return kind != PanNone;
}

void StartPan(HWND window)
{
    // Taken over even when a timer already runs: the pan then moves the new window while the timer
    // stays on the old one.
    PanHwnd = window;
    if (PanTimerId != 0)
        return;
    // An interval of 0 or below becomes 1; a negative value would turn into a huge one in the cast
    // to UINT.
    PanTimerId = SetTimer(window, PanTimer, static_cast<UINT>(std::max(1, ServerConfig.PanningInterval)), nullptr);
    timerOwner = PanTimerId != 0 ? window : nullptr;
    TraceLogF(TracePanning, "StartPan:  timer = %lx\n", Hex(PanTimerId));
}

void EndPan()
{
    if (PanTimerId != 0) {
        KillTimer(timerOwner, PanTimerId);
        TraceLogF(TracePanning, "EndPan:  timer = %lx\n", Hex(PanTimerId));
    }
    PanKind = PanNone;
    PanTimerId = 0;
    PanHwnd = nullptr;
    timerOwner = nullptr;
}

void PanWindow(UINT_PTR timerId)
{
    TraceLogF(TracePanning, "PanWindow:  timer = %lx, panMode = %s\n", Hex(timerId), KindName(PanKind));
    // A single step passes this test because PanOnce has set PanTimerId to 0.
    if (timerId != PanTimerId || PanKind == PanNone)
        return;
    // Only ticks depend on the cursor; a command works wherever the mouse is. A captured mouse, as
    // during a drag, ends the pan.
    if (timerId != 0) {
        RECT area{};
        POINT cursor{};
        if (!GetPanArea(PanHwnd, &area) || !CursorInAreaTerms(PanHwnd, &cursor) || GetCapture() != nullptr ||
            !Inside(area, cursor)) {
            EndPan();
            return;
        }
    }
    switch (ServerConfig.WindowMode) {
    case SingleWindowMode:
        switch (PanKind) {
        case PanLeft:
            ScrollHorizontally(SB_LINEUP, 0);
            break;
        case PanRight:
            ScrollHorizontally(SB_LINEDOWN, 0);
            break;
        case PanUp:
            ScrollVertically(SB_LINEUP, 0);
            break;
        case PanDown:
            ScrollVertically(SB_LINEDOWN, 0);
            break;
        // PanZoneFromCursor does not yield this kind; it comes from the Home command.
        case PanHome:
            ScrollHorizontally(SB_TOP, 0);
            ScrollVertically(SB_TOP, 0);
            break;
        default:
            break;
        }
        break;
    case LocalWMMode:
        if (PanHwnd != nullptr)
            MoveTopLevel(PanHwnd, PanKind, timerId == 0);
        break;
    default:
        break;
    }
}

void PanOnce(HWND window, int kind)
{
    const int savedKind = PanKind;
    const UINT_PTR savedTimer = PanTimerId;
    const HWND savedHwnd = PanHwnd;
    PanKind = kind;
    // With id 0, PanWindow skips the branch that calls EndPan, so a running timer is not killed
    // and the values restored below still hold.
    PanTimerId = 0;
    PanHwnd = window;
    PanWindow(0);
    PanKind = savedKind;
    PanTimerId = savedTimer;
    PanHwnd = savedHwnd;
}

void PanLeftCommand(HWND window)
{
    // In the multi-window modes PanRight gives a negative dx, so the window itself moves left.
    Command(window, PanLeft, PanRight);
}

void PanRightCommand(HWND window)
{
    Command(window, PanRight, PanLeft);
}

void PanUpCommand(HWND window)
{
    Command(window, PanUp, PanDown);
}

void PanDownCommand(HWND window)
{
    Command(window, PanDown, PanUp);
}

void PanHomeCommand(HWND window)
{
    Command(window, PanHome, PanHome);
}
