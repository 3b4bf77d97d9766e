#include "shell/standin_shell_services.h"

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
