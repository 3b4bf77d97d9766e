#include "shell/scrolling.h"

#include <algorithm>

#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "shell/hwnd_records.h"
#include "win32/user32/menus.h"
#include "win32/user32/painting.h"
#include "win32/user32/scrollbars.h"
#include "win32/user32/windows.h"

using namespace win32;

namespace {

constexpr int MenuTextLimit = 100;
constexpr const char* MenuName = "GenericMenu";

bool HorizontalAtTop()
{
    return ServerConfig.HScrollAlign == ScrollAlignTopOrLeft;
}

bool VerticalAtLeft()
{
    return ServerConfig.VScrollAlign == ScrollAlignTopOrLeft;
}

// Without a bar the popups join the system menu after a separator, each under its own text;
// they leave the loaded menu, so the system menu alone owns them.
void AppendToSystemMenu(HMENU system, HMENU menu)
{
    AppendMenu(system, MF_SEPARATOR, 0, nullptr);
    while (GetMenuItemCount(menu) > 0) {
        char text[MenuTextLimit + 1] = "";
        GetMenuString(menu, 0, text, sizeof text, MF_BYPOSITION);
        const HMENU popup = GetSubMenu(menu, 0);
        RemoveMenu(menu, 0, MF_BYPOSITION);
        if (popup != nullptr)
            AppendMenu(system, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
    }
    DestroyMenu(menu);
}

void BuildMenus()
{
    const HWND main = DisplayInfo.mainWindow;
    GetSystemMenu(main, TRUE);
    const HMENU system = GetSystemMenu(main, FALSE);
    if (system == nullptr) {
        TraceLogF(TraceErrors, "Cannot get system menu\n");
        EndProcessEarly(-1);
    }
    // A resource library without the menu leaves the program's own in force, as for its texts.
    HMENU menu = LoadMenu(DisplayInfo.ResourceModule, MenuName);
    if (menu == nullptr)
        menu = LoadMenu(nullptr, MenuName);
    const HMENU previousBar = GetMenu(main);
    if (!ServerConfig.ShowMenu || MultiWindowMode()) {
        if (menu != nullptr)
            AppendToSystemMenu(system, menu);
        SetMenu(main, nullptr);
    } else {
        SetMenu(main, menu);
    }
    if (previousBar != nullptr && previousBar != GetMenu(main))
        DestroyMenu(previousBar);
}

HWND MakeChild(const char* className, const char* text, DWORD style, int id, const char* failure)
{
    const HWND made = CreateWindowEx(0, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 1, 1,
                                     DisplayInfo.mainWindow, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                     DisplayInfo.programInstance, nullptr);
    if (made == nullptr)
        TraceLogF(TraceErrors, "%s", failure);
    return made;
}

void ShowBar(HWND bar, bool shown)
{
    if (bar != nullptr)
        ShowWindow(bar, shown ? SW_SHOWNOACTIVATE : SW_HIDE);
}

struct BarPlace {
    int x, y, width, height;  // in the main window's client area
};

// A bar put in its place, its range (0 to `excess`, what of the root the view cannot show)
// and its position set from the offset, and shown when wanted. `shift`: how far the view
// starts inside the root's corner when the other bar lies before it.
void PlaceBar(HWND bar, BarPlace place, char name, int excess, int shift, int* offset, bool shown)
{
    if (bar == nullptr)
        return;
    MoveWindow(bar, place.x, place.y, place.width, place.height, TRUE);
    const int maximum = std::max(0, excess);
    const int position = std::clamp(*offset + shift, 0, maximum);
    TraceLogF(TraceWindowsEvents, "SetScrollRange: (%c) %d-%d-%d\n", name, 0, position, maximum);
    SetScrollRange(bar, SB_CTL, 0, maximum, FALSE);
    SetScrollPos(bar, SB_CTL, position, FALSE);
    *offset = position - shift;
    ShowBar(bar, shown);
}

// One axis of ScrollHorizontally and ScrollVertically.
struct Axis {
    int root;
    int view;
    int* offset;
    HWND bar;
    bool barBefore;  // the other bar lies before the view on this axis
    int barSize;
    bool horizontal;
};

void Scroll(const Axis& axis, WPARAM request)
{
    const int code = LOWORD(static_cast<DWORD_PTR>(request));
    const int thumb = static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(request)));
    const int shift = axis.view < axis.root && axis.barBefore ? axis.barSize - 1 : 0;
    int position = 0;
    if (!ScrollTarget(code, *axis.offset + shift, thumb, axis.root, axis.view, &position))
        return;
    if (axis.bar != nullptr)
        SetScrollPos(axis.bar, SB_CTL, position, TRUE);
    const int offset = position - shift;
    const int old = *axis.offset;
    if (old != offset) {
        const int delta = old - offset;
        ScrollWindowEx(DisplayInfo.mainWindow, axis.horizontal ? delta : 0, axis.horizontal ? 0 : delta, nullptr,
                       nullptr, nullptr, nullptr, SW_INVALIDATE);
    }
    TraceLogF(TraceWindowsEvents, axis.horizontal ? "new X offset: %d\n" : "new Y offset: %d\n", offset);
    *axis.offset = offset;
    ViewChangedStub();
}

}  // namespace

bool ScrollTarget(int code, int current, int thumb, int root, int view, int* target)
{
    int position = 0;
    switch (code) {
    case SB_LINEUP:
        position = current - root / 10;
        break;
    case SB_LINEDOWN:
        position = current + root / 10;
        break;
    case SB_PAGEUP:
        position = current - view;
        break;
    case SB_PAGEDOWN:
        position = current + view;
        break;
    case SB_THUMBPOSITION:
        position = thumb;
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        position = root - view;
        break;
    default:
        return false;
    }
    // The limit lets the root's last column and row into view; a root that fits has none.
    *target = std::clamp(position, 0, std::max(0, root - view));
    return true;
}

void CreateMenusAndScrollbars()
{
    // The device layer may set up screens without the program's window (its own tests):
    // there is nothing to hang menus or bars on then.
    if (DisplayInfo.mainWindow == nullptr)
        return;
    BuildMenus();
    WinDisplayInfo& info = DisplayInfo;
    if (!IsWindow(info.hScrollWin))
        info.hScrollWin = MakeChild("SCROLLBAR", "hScroll", static_cast<DWORD>(ServerConfig.HScrollAlign),
                                    HorizontalScrollBarId, "Cannot create horizontal scrollbar\n");
    if (!IsWindow(info.vScrollWin))
        info.vScrollWin = MakeChild("SCROLLBAR", "vScroll", SBS_VERT | static_cast<DWORD>(ServerConfig.VScrollAlign),
                                    VerticalScrollBarId, "Cannot create vertical scrollbar\n");
    if (!IsWindow(info.resizeWin))
        info.resizeWin = MakeChild(ResizeWindowClass, " ", 0, ResizeBoxId, "Cannot create resize scrollbar\n");
    if (MultiWindowMode()) {
        MoveScrollbars(info.maxWidth, info.maxHeight);
        return;
    }
    // From the client area: the view is what is left of it once the bars have their room,
    // and taking that room from the view again would leave a strip of it unused.
    RECT client{};
    if (!IsIconic(info.mainWindow) && GetClientRect(info.mainWindow, &client))
        MoveScrollbars(client.right - client.left, client.bottom - client.top);
    else
        MoveScrollbars(info.viewWidth, info.viewHeight);
}

void MoveScrollbars(int width, int height)
{
    WinDisplayInfo& info = DisplayInfo;
    const int sw = info.scrollWidth;
    const int sh = info.scrollHeight;
    const int rootWidth = info.maxWidth;
    const int rootHeight = info.maxHeight;
    int w = width;
    int h = height;
    if (info.resizeWin != nullptr) {
        if (h < rootHeight)
            w = w - sw + 1;
        if (w < rootWidth)
            h = h - sh + 1;
        if (h < rootHeight)
            w = width - (sw - 1);
    }
    TraceLogF(TraceWindowsEvents, "MoveScrollbars   %+d%+d\n", w, h);
    const bool showBars = ServerConfig.ShowScrollbars != 0;
    const bool vertical = h < rootHeight;
    const bool horizontal = w < rootWidth;

    PlaceBar(info.hScrollWin, BarPlace{VerticalAtLeft() ? sw - 2 : -1, HorizontalAtTop() ? -1 : h, w + 2, sh}, 'h',
             rootWidth - w, horizontal && VerticalAtLeft() ? sw - 1 : 0, &info.curOffsetX, horizontal && showBars);
    PlaceBar(info.vScrollWin, BarPlace{VerticalAtLeft() ? -1 : w, HorizontalAtTop() ? sh - 2 : -1, sw, h + 2}, 'v',
             rootHeight - h, vertical && HorizontalAtTop() ? sh - 1 : 0, &info.curOffsetY, vertical && showBars);
    if (info.resizeWin != nullptr) {
        if (horizontal && vertical && showBars) {
            MoveWindow(info.resizeWin, VerticalAtLeft() ? 0 : w, HorizontalAtTop() ? 0 : h, sw - 1, sh - 1, TRUE);
            ShowWindow(info.resizeWin, SW_SHOWNOACTIVATE);
        } else {
            ShowWindow(info.resizeWin, SW_HIDE);
        }
    }
    info.viewWidth = w;
    info.viewHeight = h;
}

void ScrollHorizontally(WPARAM request, LPARAM)
{
    WinDisplayInfo& info = DisplayInfo;
    Scroll(Axis{info.maxWidth, info.viewWidth, &info.curOffsetX, info.hScrollWin, VerticalAtLeft(), info.scrollWidth,
                true},
           request);
}

void ScrollVertically(WPARAM request, LPARAM)
{
    WinDisplayInfo& info = DisplayInfo;
    Scroll(Axis{info.maxHeight, info.viewHeight, &info.curOffsetY, info.vScrollWin, HorizontalAtTop(),
                info.scrollHeight, false},
           request);
}

void ViewChangedStub()
{
}
