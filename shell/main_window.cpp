/*
 * Turns Windows messages into X server work. MainWndProc switches on the message and calls a
 * helper, which mostly branches on the window mode and on whether the window is the main one.
 * Input, paint, move and size messages go on to the input, exposure and window code, while a case
 * that ends in break also reaches MainWindowDefault. The palette helpers share SystemColors:
 * activation and WM_QUERYNEWPALETTE may take the static colours, and deactivation, destruction of
 * main or closing it gives them back. processSys decides whether keyboard-made system commands and
 * accelerators get through.
 */
#include "shell/main_window.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gdi/palettes.h"
#include "gdi/system_colours.h"
#include "gdi/window_paint.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "shell/clipboard.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "shell/event/keyboard.h"
#include "shell/event/mouse_input.h"
#include "shell/ntfbxdmcp/host_chooser.h"
#include "shell/menu_commands.h"
#include "shell/panning.h"
#include "shell/scrolling.h"
#include "shell/top_level_events.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/clipboard.h"
#include "win32/user32/icons.h"
#include "win32/user32/input.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/strings.h"
#include "win32/user32/windows.h"

using namespace win32;

// OnActivateApp reads this to decide on a full repaint and does not clear it, so each later
// activation repaints until a WM_QUERYNEWPALETTE realises 0 colours.
bool ForegroundRealizeChanged = false;
// Set when a minimised window is deactivated and used up by the next WM_ERASEBKGND that finds no
// pending sync or reset: that one erase goes to Windows instead of being suppressed.
bool EraseNextBackground = false;
bool processSys = false;
// OnCommand sets it when it lets an accelerator through; deactivation clears it together with
// processSys.
bool AcceleratorUsedWithPassKey = false;
WNDPROC MainWindowDefault = DefWindowProc;

namespace {

// Compared with ServerConfig.WindowMode, so these must keep the same values as SingleWindowMode,
// LocalWMMode and RemoteWMMode in shell/hwnd_records.h.
constexpr int SingleWindow = 0;
constexpr int LocalWM = 1;
constexpr int RemoteWM = 2;
constexpr int PlatformWin32s = 0;
constexpr int PlatformNT = 2;

// String resource numbers in DisplayInfo.ResourceModule. ConfirmExit uses the English texts below
// when a string cannot be loaded.
constexpr UINT StringWarning = 364;
constexpr UINT StringExitNow = 365;
constexpr const char* WarningText = "Warning";
constexpr const char* ExitNowText = "This will exit the server.\nExit now?";

// Room for 128 characters and the closing null. OnPositionChanged sizes its own copy the same, so
// copying a name there cannot cut it.
constexpr int NameBufferSize = 129;
char nameBuffer[NameBufferSize];

int Mode()
{
    return ServerConfig.WindowMode;
}

bool IsMain(HWND window)
{
    return window != nullptr && window == DisplayInfo.mainWindow;
}

// For log lines only: unsigned long has 32 bits on Windows and matches %lx, so the upper half of a
// 64-bit handle is dropped.
unsigned long Hex(const void* handle)
{
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle));
}

bool ResetOrTerminateRequested()
{
    return (dispatchFlags & (ResetRequested | TerminateRequested)) != 0;
}

LRESULT Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return MainWindowDefault(window, message, wParam, lParam);
}

// GDI_ERROR is the largest unsigned value; mapping it to -1 lets callers test for failure with a
// plain "< 0" and still tell it from 0, which means no entry changed.
int RealizedCount(UINT count)
{
    return count == GDI_ERROR ? -1 : static_cast<int>(count);
}

// The static colours given back and the desktop's own colours restored.
void GiveBackStaticColors(HWND window)
{
    // The flag makes repeated calls harmless: WM_ACTIVATEAPP, SC_CLOSE and WM_DESTROY can each get
    // here in one shutdown, and only the first restores the colours.
    if (!SystemColors.StaticColorsTaken)
        return;
    ReleaseColors(window);
    RestoreMSSystemColors();
    SystemColors.StaticColorsTaken = false;
}

// Step 1 of the foreground realisation: the previous use of the system palette, 0 on error.
UINT SwitchToNoStatic(HDC context, const char* name)
{
    const UINT previous = SetSystemPaletteUse(context, SYSPAL_NOSTATIC);
    switch (previous) {
    case SYSPAL_ERROR:
        TraceLogF(TraceColors, "MainWndProc: %s: ERROR setting system palette to NOSTATIC\n", name);
        break;
    case SYSPAL_STATIC:
        TraceLogF(TraceColors, "MainWndProc: %s: successfully set system palette to NOSTATIC, last value was STATIC\n",
                  name);
        break;
    case SYSPAL_NOSTATIC:
        TraceLogF(TraceColors,
                  "MainWndProc: %s: DUPLICATE SETTING: set system palette to NOSTATIC, last value was also "
                  "NOSTATIC\n",
                  name);
        break;
    default:
        TraceLogF(TraceColors, "MainWndProc: %s: ERROR: illegal return value after setting palette to NOSTATIC\n",
                  name);
        break;
    }
    return previous;
}

// Steps 2 and 3: the screen palette realised in the foreground, the earlier one in the
// background; the foreground count, -1 on error.
int RealizeBoth(HDC context, const char* name)
{
    // Unrealizing makes GDI map the palette afresh. Without it a palette that is already realised
    // could report 0 colours although the system palette use has just changed.
    UnrealizeObject(ActiveWindowsPalette);
    const HPALETTE previous = SelectPalette(context, ActiveWindowsPalette, FALSE);
    const int foreground = RealizedCount(RealizePalette(context));
    if (foreground < 0)
        TraceLogF(TraceColors, "MainWndProc: %s: ERROR realizing foreground palette\n", name);
    else
        TraceLogF(TraceColors, "MainWndProc: %s: Realized <%d> colors in foreground palette\n", name, foreground);
    // Selecting the earlier palette back also leaves the context as it was found, as it must be
    // before ReleaseDC or deletion of the palette.
    SelectPalette(context, previous, TRUE);
    const int background = RealizedCount(RealizePalette(context));
    if (background < 0)
        TraceLogF(TraceColors, "MainWndProc: %s: ERROR realizing background palette\n", name);
    else
        TraceLogF(TraceColors, "MainWndProc: %s: Realized <%d> colors in background palette\n", name, background);
    return foreground;
}

// The foreground realisation on the target; with `statics` steps 1 and 4 too. The
// foreground count, -1 on error.
int RealizeForeground(HWND target, const char* name, bool statics)
{
    if (ActiveWindowsPalette == nullptr) {
        TraceLogF(TraceColors, "MainWndProc: %s: ERROR: ActiveWindowsPalette not set\n", name);
        return -1;
    }
    const HDC context = GetDC(target);
    if (context == nullptr)
        return -1;
    // The system palette use has to change before the palette is realised, because it decides how
    // many static entries the realisation may overwrite.
    if (statics)
        static_cast<void>(SwitchToNoStatic(context, name));
    const int foreground = RealizeBoth(context, name);
    ReleaseDC(target, context);
    // The black and white system colours are set only on the first taking, the palette colours
    // each time. StaticColorsTaken is what GiveBackStaticColors later checks, so it is set here
    // even when the realisation gave -1.
    if (statics) {
        if (!SystemColors.StaticColorsTaken)
            SetBWSystemColors();
        SetXSysPalColors();
        SystemColors.StaticColorsTaken = true;
    }
    return foreground;
}

// The realisation on the active window with its repaint, when a client wants static colours.
void RealizeOnActiveWindow(const char* name, const char* missingText)
{
    const HWND active = GetActiveWindow();
    if (active == nullptr) {
        TraceLogF(TraceColors, "MainWndProc: %s: %s\n", name, missingText);
        return;
    }
    static_cast<void>(RealizeForeground(active, name, true));
    InvalidateRect(active, nullptr, TRUE);
}

void OnDestroy(HWND window)
{
    TraceLogF(TraceWindowsEvents, "Event:  WM_DESTROY\n");
    // Only the main window's end stops the message loop. On NT the loss of another window instead
    // realises the palettes once more through that window's context, which is still valid during
    // WM_DESTROY, provided a client wants static colours.
    if (IsMain(window)) {
        SystemColors.ServerInForeground = false;
        TraceLogF(TraceWindowsEvents, "X lost focus - destruction of root window\n");
        GiveBackStaticColors(window);
        // The server has no message target left: it ends rather than wait on nothing.
        PostQuitMessage(0);
    } else if (DisplayInfo.WindowsPlatformId == PlatformNT && ActiveWindowsPalette != nullptr &&
               SystemColors.StaticColorsWanted) {
        if (const HDC context = GetDC(window); context != nullptr) {
            if (SwitchToNoStatic(context, "WM_DESTROY") != SYSPAL_ERROR) {
                static_cast<void>(RealizeBoth(context, "WM_DESTROY"));
                SetXSysPalColors();
                SystemColors.StaticColorsTaken = true;
                SystemColors.ServerInForeground = true;
            }
            ReleaseDC(window, context);
        }
    }
    if (Mode() == LocalWM)
        ForgetDestroyedHwnd(window);
}

// Callers record the rectangle only in single-window mode and only for a window neither minimised
// nor maximised, so the stored geometry is the restored one.
void KeepGeometry(HWND window)
{
    RECT rect{};
    if (GetWindowRect(window, &rect))
        RecordWindowGeometry(&ServerConfig, rect);
}

void OnSize(HWND window, WPARAM kind, LPARAM size)
{
    TraceLogF(TraceWindowsEvents, "Event:  SIZE      %s\n", HwndNameForLog(window));
    const int mode = Mode();
    // Remote WM mode leaves here before any state is stored or any X window touched.
    if (mode == RemoteWM)
        return;
    // In Local WM mode the message belongs to one X top-level, so the change goes to that window.
    // In single-window mode it is the server's own state, kept in WindowState as 1 for maximised,
    // 2 for minimised and 3 for restored.
    if (kind == SIZE_MAXIMIZED) {
        if (mode == LocalWM)
            SendMessage(window, SyncFromHwndMessage, 0, 0);
        else
            ServerConfig.WindowState = 1;
    } else if (kind == SIZE_MINIMIZED) {
        if (mode == LocalWM)
            MinimizeWindow(window);
        else
            ServerConfig.WindowState = 2;
    } else if (kind == SIZE_RESTORED) {
        if (mode == LocalWM) {
            OnTopLevelMoved(window);
        } else {
            ServerConfig.WindowState = 3;
            KeepGeometry(window);
        }
    }
    // The scroll bars follow every kind of size message in this mode. The low word is the new
    // client width and the high word its height: 0x02580320 gives 800 by 600.
    if (mode == SingleWindow)
        MoveScrollbars(LOWORD(static_cast<DWORD_PTR>(size)), HIWORD(static_cast<DWORD_PTR>(size)));
}

void OnActivate(HWND window, WPARAM wParam, LPARAM lParam)
{
    // wParam packs two values: how the window was activated in the low word, and a non-zero high
    // word when it is minimised.
    const WORD active = LOWORD(wParam);
    const WORD minimized = HIWORD(wParam);
    TraceLogF(TraceWindowsEvents, "Event: ACTIVATE  %s hWnd=%lx, fActive=%x, fMin=%x, lParam=%lx\n",
              HwndNameForLog(window), Hex(window), active, minimized,
              static_cast<unsigned long>(static_cast<std::uintptr_t>(lParam)));
    if (active != WA_INACTIVE) {
        SystemColors.ServerInForeground = true;
        if (SystemColors.StaticColorsWanted)
            RealizeOnActiveWindow("WM_ACTIVATE", "ERROR: failed to get active window");
        // Remote WM mode restacks all top-levels whatever the window's state. In the other modes a
        // minimised window does not mark the server active, and only an X top-level, not main, is
        // restored.
        if (Mode() == RemoteWM) {
            DisplayInfo.serverActive = 1;
            RestackAllTopLevels();
        } else if (!IsIconic(window)) {
            DisplayInfo.serverActive = 1;
            if (!IsMain(window) && Mode() != SingleWindow)
                RestoreTopLevel(window);
        }
        return;
    }
    DisplayInfo.serverActive = 0;
    if (IsIconic(window))
        EraseNextBackground = true;
    // From here key releases go to another window, so a pass key held now would never be seen
    // going up. Clearing both flags keeps it from counting as held on return.
    EndPan();
    processSys = false;
    AcceleratorUsedWithPassKey = false;
}

void OnActivateApp(HWND window, bool active)
{
    // The colours are given back as the whole application loses the foreground, not on each
    // WM_ACTIVATE, so moving between the server's own windows does not switch the desktop's
    // colours back and forth.
    if (!active) {
        SystemColors.ServerInForeground = false;
        GiveBackStaticColors(window);
        return;
    }
    SystemColors.ServerInForeground = true;
    if (ForegroundRealizeChanged)
        InvalidateRect(window, nullptr, TRUE);
    if (Mode() == RemoteWM && IsMain(window))
        RestackAllTopLevels();
    SyncToggleKeys();
    if (SystemColors.StaticColorsWanted)
        RealizeOnActiveWindow("WM_ACTIVATEAPP", "ERROR: Failed to get active window");
}

// Root coordinates of a client point of the window.
void ToRoot(HWND window, LONG* x, LONG* y)
{
    // In the multi-window modes root coordinates are taken from screen coordinates. In
    // single-window mode the client area shows a panned part of the root: client x 10 with
    // curOffsetX 200 is root x 210.
    if (Mode() != SingleWindow) {
        POINT point{*x, *y};
        ClientToScreen(window, &point);
        *x = point.x;
        *y = point.y;
        return;
    }
    *x += DisplayInfo.curOffsetX;
    *y += DisplayInfo.curOffsetY;
}

void OnMouseMoveMessage(HWND window, WPARAM keyFlags, LPARAM lParam)
{
    // A held press happened before this move: X sees it first.
    FlushHeldButton();
    const POINT root = MouseRootPosition(window, lParam);
    OnMouseMove(keyFlags, root.x, root.y);
    if (!ServerConfig.AllowPanning)
        return;
    // A coordinate above 40000 is a negative one, as a captured mouse left of or above the
    // client area gives it.
    auto coordinate = [](WORD value) { return value > 40000 ? static_cast<LONG>(value) - 65536 : value; };
    // For example, a low word of 65531 becomes 65531 - 65536 = -5, five pixels left of the client
    // area, while 1200 stays 1200.
    const POINT client{coordinate(LOWORD(static_cast<DWORD_PTR>(lParam))),
                       coordinate(HIWORD(static_cast<DWORD_PTR>(lParam)))};
    // Each move decides afresh: a held capture or a cursor outside the pan zones ends panning, so
    // a drag does not scroll the view. Once started, panning goes on through WM_TIMER and
    // PanWindow.
    if (GetCapture() != nullptr || !PanZoneFromCursor(window, client))
        EndPan();
    else
        StartPan(window);
}

void OnPaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // While a reset or termination is pending nothing is exposed to X. The default handler
    // validates the window, so Windows does not keep sending WM_PAINT.
    if (ResetOrTerminateRequested()) {
        static_cast<void>(Default(window, message, wParam, lParam));
        return;
    }
    if (IsIconic(window)) {
        PaintIconicWindow(window);
        return;
    }
    RECT rect{};
    // Must be read before BeginPaint, which validates the window and empties the update region.
    GetUpdateRect(window, &rect, FALSE);
    TraceLogF(TraceWindowsEvents, "PAINT:  %s,  rect (tblr) %d, %d, %d, %d\n", HwndNameForLog(window),
              static_cast<int>(rect.top), static_cast<int>(rect.bottom), static_cast<int>(rect.left),
              static_cast<int>(rect.right));
    // With a non-empty rectangle, returning before BeginPaint leaves the update region in place,
    // so Windows sends WM_PAINT again and the exposure is put off, not lost.
    if (rect.left >= rect.right || rect.top >= rect.bottom || PendingSyncWindow != nullptr || !InMessagePump)
        return;
    PAINTSTRUCT paint{};
    // Nothing is drawn between the two calls: they only validate the window. The drawing follows
    // from the exposure passed on below.
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    if (DisplayInfo.WindowsPlatformId == PlatformWin32s || DisplayInfo.oldShell)
        rect.bottom += 1;
    ToRoot(window, &rect.left, &rect.top);
    ToRoot(window, &rect.right, &rect.bottom);
    ntfbExposeRectangle(window, rect.left, rect.top, rect.right, rect.bottom);
}

void OnExposeRegion(HWND window, WPARAM clientCoordinates, LPARAM lParam)
{
    const auto region = reinterpret_cast<HRGN>(lParam);
    RECT box{};
    // Only the bounding box is passed on, so an L-shaped region also exposes the empty corner of
    // the L. The region must live until the box is read and is deleted last.
    if (GetRgnBox(region, &box) == ERROR)
        return;
    if (clientCoordinates != 0) {
        ToRoot(window, &box.left, &box.top);
        ToRoot(window, &box.right, &box.bottom);
    }
    ntfbExposeRectangle(window, box.left, box.top, box.right, box.bottom);
    DeleteObject(region);
}

void OnRealizePalette(LPARAM lParam)
{
    // Cleared before any early return, so the sender's byte becomes 0 even when there is no
    // palette or active window to realise on.
    if (lParam != 0)
        *reinterpret_cast<std::uint8_t*>(lParam) = 0;
    const HWND active = GetActiveWindow();
    if (ActiveWindowsPalette == nullptr || active == nullptr)
        return;
    if (const HDC context = GetDC(active); context != nullptr) {
        static_cast<void>(RealizeBoth(context, "WM_REALIZE_PALETTE"));
        ReleaseDC(active, context);
    }
}

LRESULT OnQueryNewPalette(HWND window)
{
    if (ActiveWindowsPalette == nullptr) {
        // The misspelt message name is the text the trace readers know.
        TraceLogF(TraceColors, "MainWndProc: WM_QUERYNEPALETTE: ERROR: ActiveWindowsPalette not set\n");
        return 0;
    }
    SystemColors.ServerInForeground = true;
    const int count = RealizeForeground(window, "WM_QUERYNEWPALETTE", SystemColors.StaticColorsWanted);
    // A failure gives -1 and so counts as a change too; only a realisation of 0 colours leaves the
    // flag false.
    ForegroundRealizeChanged = count != 0;
    return count;
}

void OnMinMaxInfo(HWND window, LPARAM lParam)
{
    TraceLogF(TraceWindowsEvents, "Event:  MINMAX    %s\n", HwndNameForLog(window));
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    const WinDisplayInfo& display = DisplayInfo;
    // A maxWidth of 0 means the limits are not filled in yet; going on would shrink the window to
    // little more than its frame.
    if (info == nullptr || Mode() != SingleWindow || display.maxWidth == 0)
        return;
    // The limit is a client size, so the frame is added on both sides. With maxWidth 1024,
    // frameWidth 4 and a proposed 1288, both the maximised and the tracking width become 1024 + 8
    // = 1032. A proposal of 1024 or less is left alone.
    if (display.maxWidth < info->ptMaxSize.x)
        info->ptMaxSize.x = info->ptMaxTrackSize.x = display.maxWidth + 2 * display.frameWidth;
    // The height also needs the caption and menu, but only when shown: 768 with a frame of 4, a
    // caption of 20 and a menu of 19 gives 768 + 8 + 20 + 19 = 815.
    if (display.maxHeight < info->ptMaxSize.y)
        info->ptMaxSize.y = info->ptMaxTrackSize.y = display.maxHeight + 2 * display.frameHeight +
                                                     (ServerConfig.ShowTitle ? display.captionHeight : 0) +
                                                     (ServerConfig.ShowMenu ? display.menuHeight : 0);
}

struct PositionFlagName {
    UINT flag;
    const char* name;
};

// Each name ends in a space so that they can be joined directly. All nine together take 78
// characters, well within the 160 of the buffer in OnPositionChanged; check that when adding one.
constexpr PositionFlagName PositionFlagNames[] = {
    {SWP_DRAWFRAME, "drawframe "},   {SWP_HIDEWINDOW, "hide "},
    {SWP_NOACTIVATE, "noactivate "}, {SWP_NOCOPYBITS, "nocopybits "},
    {SWP_NOMOVE, "nomove "},         {SWP_NOSIZE, "nosize "},
    {SWP_NOREDRAW, "noredraw "},     {SWP_NOREPOSITION, "noreposition "},
    {SWP_SHOWWINDOW, "show "},
};

// These four values are markers, not windows, and HwndNameForLog can only show them as a number.
// HWND_TOP is null and is logged as "hWnd 0 (top)"; a real window gets no suffix.
const char* InsertAfterText(HWND after)
{
    if (after == HWND_TOP)
        return "(top)";
    if (after == HWND_BOTTOM)
        return "(bottom)";
    if (after == HWND_TOPMOST)
        return "(topmost)";
    if (after == HWND_NOTOPMOST)
        return "(notopmost)";
    return "";
}

void OnPositionChanged(HWND window, LPARAM lParam)
{
    const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
    // Only changes of stacking order are logged; plain moves and resizes carry SWP_NOZORDER.
    if (position == nullptr || (position->flags & SWP_NOZORDER))
        return;
    char flags[160] = "";
    for (const PositionFlagName& entry : PositionFlagNames) {
        if (position->flags & entry.flag)
            std::strncat(flags, entry.name, sizeof flags - std::strlen(flags) - 1);
    }
    // Both names come from one buffer: the first is copied before the second is asked for.
    char name[NameBufferSize];
    std::snprintf(name, sizeof name, "%s", HwndNameForLog(window));
    TraceLogF(TraceWindowsEvents, "Event:  POSCHANGED %s, %safter %s %s\n", name, flags,
              HwndNameForLog(position->hwndInsertAfter), InsertAfterText(position->hwndInsertAfter));
}

bool IsPassedSystemCommand(WPARAM command)
{
    constexpr WPARAM commands[] = {SC_SIZE,       SC_MOVE,    SC_MINIMIZE, SC_MAXIMIZE,  SC_NEXTWINDOW,
                                   SC_PREVWINDOW, SC_VSCROLL, SC_HSCROLL,  SC_MOUSEMENU, SC_KEYMENU,
                                   SC_ARRANGE,    SC_RESTORE, SC_TASKLIST, SC_HOTKEY};
    for (const WPARAM entry : commands) {
        if (command == entry)
            return true;
    }
    return false;
}

// Takes both WM_COMMAND and WM_SYSCOMMAND. The low bits are masked only from SC_SIZE to 0xFFFF:
// 0xF012 becomes 0xF010, while a menu id such as 0x65 and an accelerator such as 0x10065 keep all
// their bits.
LRESULT OnCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The low four bits of a system command say how it was chosen (0xF012 is SC_MOVE from
    // the caption).
    const WPARAM command = wParam >= SC_SIZE && wParam <= 0xFFFF ? wParam & 0xFFF0 : wParam;
    if (IsPassedSystemCommand(command)) {
        const int ypos = static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(lParam)));
        TraceLogF(TraceWindowsEvents, "SysCmd:  cmd = %lx, ypos = %d, processSys = %d\n",
                  static_cast<unsigned long>(wParam), ypos, processSys ? 1 : 0);
        // A system command made with the mouse has a non-zero ypos and goes to Windows. One made
        // from the keyboard, such as Alt+Space with ypos 0, passes only for a minimised window or
        // while processSys is set. An X top-level in Remote WM mode passes none of them.
        const bool remoteTopLevel = Mode() == RemoteWM && !IsMain(window);
        if (!remoteTopLevel && (IsIconic(window) || ypos != 0 || processSys))
            return Default(window, message, wParam, lParam);
        return 0;
    }
    if (command == SC_CLOSE) {
        if (IsMain(window)) {
            // Nothing changes until the exit goes ahead: a No leaves the server as it was.
            if (ServerConfig.EnableCloseWarning && !ConfirmExit())
                return 0;
            SystemColors.ServerInForeground = false;
            // StaticColorsWanted is cleared as well, or an activation during the shutdown would
            // take the static colours again.
            if (SystemColors.StaticColorsTaken) {
                GiveBackStaticColors(window);
                SystemColors.StaticColorsWanted = false;
                ServerConfig.PreserveSystemColors = 1;
            }
            RequestServerExit();
        }
        // DefWindowProc turns SC_CLOSE into WM_CLOSE, so the close comes back to MainWndProc:
        // there a Local WM top-level goes to CloseTopLevel, and main does nothing more because its
        // exit is already requested.
        return Default(window, message, wParam, lParam);
    }
    if (command == SC_SCREENSAVE)
        return Default(window, message, wParam, lParam);
    TraceLogF(TraceWindowsEvents, "Cmd:  cmd = %lx, processSys = %d\n", static_cast<unsigned long>(wParam),
              processSys ? 1 : 0);
    // A menu choice has 0 in the high word and so needs no pass key.
    if (HIWORD(wParam) == 1) {
        // An accelerator counts only while a pass key is held.
        if (!processSys)
            return 0;
        AcceleratorUsedWithPassKey = true;
    }
    return OnCommandMessage(window, message, wParam, lParam);
}

// The Control press Windows makes in front of a right Alt press (AltGr) goes only to Windows.
bool IsAltGrControl(HWND window, WPARAM wParam)
{
    if (wParam != VK_CONTROL)
        return false;
    MSG next{};
    // Looks without removing, so the Alt press is still delivered as its own message afterwards.
    // With an empty queue the Control press counts as an ordinary one.
    if (!PeekMessage(&next, window, 0, 0, PM_NOREMOVE))
        return false;
    return (next.message == WM_KEYDOWN || next.message == WM_SYSKEYDOWN) && next.wParam == VK_MENU;
}

// A minimised window, or main in a multi-window mode, gives its keys to Windows alone.
bool TakesKeys(HWND window)
{
    return !IsIconic(window) && !(IsMain(window) && Mode() != SingleWindow);
}

}  // namespace

// How a case ends matters: break passes the message on to the default handler after the server's
// own work, return keeps it from Windows. Several cases depend on this, so do not swap one for the
// other when changing them.
LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        OnDestroy(window);
        break;
    case WM_MOVE:
        TraceLogF(TraceWindowsEvents, "Event:  MOVE      %s\n", HwndNameForLog(window));
        // Windows parks a minimised window at a position off the screen, which must neither be
        // recorded as geometry nor reach the X window.
        if (IsIconic(window))
            return 0;
        if (Mode() == LocalWM)
            OnTopLevelMoved(window);
        else if (Mode() == SingleWindow && !IsZoomed(window))
            KeepGeometry(window);
        break;
    case WM_SIZE:
        OnSize(window, wParam, lParam);
        break;
    case WM_ACTIVATE:
        OnActivate(window, wParam, lParam);
        break;
    case WM_SETFOCUS:
        if (Mode() == LocalWM && !IsMain(window)) {
            TraceLogF(TraceWindowsEvents, "Event:  SETFOCUS   %s\n", HwndNameForLog(window));
            ntfbSetFocus(window);
        }
        SampleToggleKeys();
        return 0;
    case WM_PAINT:
        OnPaint(window, message, wParam, lParam);
        return 0;
    case WM_CLOSE:
        TraceLogF(TraceWindowsEvents, "Event:  DESTROY   %s, wParam %lx, lParam %lx\n", HwndNameForLog(window),
                  static_cast<unsigned long>(wParam), static_cast<unsigned long>(static_cast<std::uintptr_t>(lParam)));
        // The message does not go on to DefWindowProc, which would destroy the window at once. The
        // X side decides what a close means for a top-level.
        if (Mode() == LocalWM && !IsMain(window))
            CloseTopLevel(window);
        return 0;
    case WM_QUERYOPEN:
        // Answering 0 refuses to open the minimised main window in the multi-window modes, where
        // the top-levels have windows of their own.
        return IsMain(window) && Mode() != SingleWindow ? 0 : 1;
    case WM_ERASEBKGND:
        // Returning 1 tells Windows the background is done, which avoids a flash of the class
        // brush before X repaints. During a pending sync or a reset no X repaint can be counted
        // on, so Windows erases.
        if (PendingSyncWindow != nullptr || ResetOrTerminateRequested())
            break;
        if (EraseNextBackground) {
            EraseNextBackground = false;
            break;
        }
        return 1;
    case WM_SYSCOLORCHANGE:
        NotifyCtl3dColorChange();
        return 0;
    case WM_WININICHANGE:
        NotifyCtl3dSettingChange();
        return 0;
    case WM_ACTIVATEAPP:
        OnActivateApp(window, wParam != 0);
        return 0;
    case WM_GETMINMAXINFO:
        OnMinMaxInfo(window, lParam);
        return 0;
    case WM_PAINTICON:
        PaintIconicWindow(window);
        return 0;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(IconForHwnd(window));
    case WM_GETICON:
        return wParam == ICON_BIG ? reinterpret_cast<LRESULT>(IconForHwnd(window)) : 0;
    case WM_WINDOWPOSCHANGED:
        // Must go on to the default handler: DefWindowProc makes WM_SIZE and WM_MOVE out of this
        // message, and without them OnSize and the geometry record would not run.
        OnPositionChanged(window, lParam);
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (IsAltGrControl(window, wParam))
            break;
        // A result of 0 means the key was used up. Any other goes to Windows, which makes menu and
        // system commands out of Alt combinations; OnCommand then sees those.
        if (TakesKeys(window) && OnKeyDown(static_cast<std::uint32_t>(wParam), static_cast<std::int32_t>(lParam)) == 0)
            return 0;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (TakesKeys(window) && OnKeyUp(static_cast<std::uint32_t>(wParam), static_cast<std::int32_t>(lParam)) == 0)
            return 0;
        break;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        return OnCommand(window, message, wParam, lParam);
    case WM_MOUSEMOVE:
        OnMouseMoveMessage(window, wParam, lParam);
        break;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
        ProcessButtonDown(window, message, wParam, lParam);
        return 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        ProcessButtonUp(window, message, wParam, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        OnCaptureChanged(window, reinterpret_cast<HWND>(lParam));
        return 0;
    case HostLookupDoneMessage:
        OnHostNameResolved(wParam, lParam);
        return 0;
    case WM_MOUSEACTIVATE:
        if (Mode() == RemoteWM && !IsMain(window))
            return OnMouseActivate(window);
        break;
    case PostedFocusMessage:
        OnPostedSetFocus(static_cast<std::uint32_t>(lParam));
        return 0;
    case RestackMessage:
        SetStack();
        return 0;
    case AlsoMapMessage:
        MapOwnedWindows(static_cast<std::uint32_t>(lParam));
        return 0;
    case AlsoMinimizeMessage:
        UnmapOwnedWindows(static_cast<std::uint32_t>(lParam));
        return 0;
    case SyncFromHwndMessage: {
        RECT rect{};
        if (GetWindowRect(window, &rect))
            ntfbMoveWindow(window, rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
        return 0;
    }
    case WM_TIMER:
        PanWindow(wParam);
        return 0;
    case WM_HSCROLL:
        ScrollHorizontally(wParam, lParam);
        return 0;
    case WM_VSCROLL:
        ScrollVertically(wParam, lParam);
        return 0;
    case WM_INITMENU:
        UpdateMenuState(window, reinterpret_cast<HMENU>(wParam));
        return 0;
    case SocketNotifyMessage:
        OnSocketNotify(wParam, lParam);
        return 0;
    case WM_DRAWCLIPBOARD:
        // Whether or not main pastes, the message must be passed on, or the viewers after this one
        // in the clipboard chain would stop hearing of changes.
        if (IsMain(window) && ServerConfig.EnableAutoPaste != 0)
            PasteFromClipboard();
        if (NextClipboardViewer != nullptr)
            SendMessage(NextClipboardViewer, message, wParam, lParam);
        return 0;
    case WM_CHANGECBCHAIN:
        // If the viewer leaving the chain is the one after this window, its successor in lParam
        // takes its place, possibly null at the end of the chain. Otherwise a later viewer has to
        // make the change, so the message travels on.
        if (reinterpret_cast<HWND>(wParam) == NextClipboardViewer)
            NextClipboardViewer = reinterpret_cast<HWND>(lParam);
        else if (NextClipboardViewer != nullptr)
            SendMessage(NextClipboardViewer, message, wParam, lParam);
        return 0;
    case WM_QUERYNEWPALETTE:
        return OnQueryNewPalette(window);
    case WM_PALETTECHANGED:
        TraceLogF(TraceColors, "MainWndProc: WM_PALETTECHANGED: ActiveWindowsPalette - %d\n",
                  static_cast<int>(reinterpret_cast<std::intptr_t>(ActiveWindowsPalette)));
        return 0;
    case WM_REALIZE_PALETTE:
        OnRealizePalette(lParam);
        return 0;
    case ExposeRegionMessage:
        OnExposeRegion(window, wParam, lParam);
        return 0;
    default:
        // The test for 0 is needed because WM_NULL is message 0 and would otherwise set off a dump
        // while no trace message is set.
        if (TraceCommandMessage != 0 && message == TraceCommandMessage) {
            if (wParam == 0) {
                displayInfo(&DisplayInfo);
                DumpConfiguration(&ServerConfig, ConfigurationName);
            }
            return 0;
        }
        break;
    }
    return Default(window, message, wParam, lParam);
}

void PaintIconicWindow(HWND window)
{
    // With a null rectangle this only asks whether anything needs painting; nothing is drawn or
    // validated when the update region is empty.
    if (!GetUpdateRect(window, nullptr, FALSE))
        return;
    PAINTSTRUCT paint{};
    const HDC context = BeginPaint(window, &paint);
    if (context == nullptr)
        return;
    // The palette is switched for the background and the icon and put back before EndPaint, after
    // which the context may no longer be used.
    const HPALETTE previous = ntfbSetPalette(context, nullptr);
    SendMessage(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    DrawIcon(context, 0, 0, IconForHwnd(window));
    ntfbRestorePalette(context, previous);
    EndPaint(window, &paint);
}

HICON IconForHwnd(HWND window)
{
    // Only Local WM mode asks for an icon of the window's own; a top-level without one, and every
    // window in the other modes, shows the server's icon.
    if (Mode() == LocalWM) {
        if (const HICON icon = TopLevelIcon(window); icon != nullptr)
            return icon;
    }
    return ServerIcon;
}

const char* HwndNameForLog(HWND window)
{
    // An untitled window, or a null handle, yields no text and is named by its number; a longer
    // title is cut at 128 characters.
    if (IsMain(window))
        std::snprintf(nameBuffer, sizeof nameBuffer, "Root Window");
    else if (GetWindowText(window, nameBuffer, NameBufferSize) <= 0)
        std::snprintf(nameBuffer, sizeof nameBuffer, "hWnd %lx", Hex(window));
    return nameBuffer;
}

bool ConfirmExit()
{
    char caption[256];
    char text[512];
    if (LoadString(DisplayInfo.ResourceModule, StringWarning, caption, sizeof caption) == 0)
        std::snprintf(caption, sizeof caption, "%s", WarningText);
    if (LoadString(DisplayInfo.ResourceModule, StringExitNow, text, sizeof text) == 0)
        std::snprintf(text, sizeof text, "%s", ExitNowText);
    // Anything but Yes keeps the server running, including a message box that could not be shown
    // and returns 0.
    return MessageBox(DisplayInfo.mainWindow, text, caption, MB_YESNO) == IDYES;
}

void RequestServerExit()
{
    TraceLogF(TraceGeneral, "quit:\n");
    // The main window leaves the clipboard chain while it still exists, handing its place to
    // NextClipboardViewer; otherwise the chain would break at a destroyed window.
    RequestTerminate();
    (void)ChangeClipboardChain(DisplayInfo.mainWindow, NextClipboardViewer);
}
