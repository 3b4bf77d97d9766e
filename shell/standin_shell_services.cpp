#include "shell/standin_shell_services.h"

#include "shell/config.h"
#include "shell/entry.h"
#include "win32/user32/messages.h"

namespace {

constexpr win32::WPARAM ExitCommand = 30015;

}  // namespace

win32::LRESULT OnCommandMessage(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam)
{
    switch (win32::LOWORD(wParam)) {
    case QueryDisplayNumberCommand:
        return ServerConfig.DisplayNumber;
    case ExitCommand:
        win32::PostMessage(DisplayInfo.mainWindow, win32::WM_SYSCOMMAND, win32::SC_CLOSE, 0);
        return 0;
    default:
        return win32::DefWindowProc(window, message, wParam, lParam);
    }
}

void OnTopLevelMoved(win32::HWND)
{
}

void MinimizeWindow(win32::HWND)
{
}

void RestoreTopLevel(win32::HWND)
{
}

void RestackAllTopLevels()
{
}

void ForgetDestroyedHwnd(win32::HWND)
{
}

void CloseTopLevel(win32::HWND)
{
}

void ntfbSetFocus(win32::HWND)
{
}

void ntfbMoveWindow(win32::HWND, int, int, int, int)
{
}

win32::HICON TopLevelIcon(win32::HWND)
{
    return nullptr;
}

void ntfbTempFontListInit()
{
}

void ntfbTempFontListDelete()
{
}
