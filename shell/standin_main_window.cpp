#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "shell/standin_entry.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

constexpr const char* MainWindowClass = "PernockXserver";

}  // namespace

win32::LRESULT MainWndProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam)
{
    switch (message) {
    case SocketNotifyMessage:
        OnSocketNotify(wParam, lParam);
        return 0;
    case win32::WM_TIMER:
        // The wait's own timer only ends the wait.
        if (wParam == WaitWakeTimer)
            return 0;
        break;
    case win32::WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == win32::SC_CLOSE && window == DisplayInfo.mainWindow)
            RequestServerExit();
        break;
    case win32::WM_CLOSE:
        // No window is destroyed by a close: the server ends through the dispatch loop.
        return 0;
    default:
        break;
    }
    return win32::DefWindowProc(window, message, wParam, lParam);
}

void RequestServerExit()
{
    TraceLogF(TraceGeneral, "quit:\n");
    RequestTerminate();
}

bool CreateMainWindow()
{
    win32::WNDCLASS windowClass{};
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.lpszClassName = MainWindowClass;
    if (win32::RegisterClass(&windowClass) == 0)
        return false;
    DisplayInfo.mainWindow = win32::CreateWindowEx(0, MainWindowClass, "Ovela X", win32::WS_OVERLAPPEDWINDOW, 0, 0,
                                                   600, 400, nullptr, nullptr, nullptr, nullptr);
    if (DisplayInfo.mainWindow == nullptr) {
        win32::UnregisterClass(MainWindowClass, nullptr);
        return false;
    }
    return true;
}

void DestroyMainWindow()
{
    if (DisplayInfo.mainWindow != nullptr)
        win32::DestroyWindow(DisplayInfo.mainWindow);
    DisplayInfo.mainWindow = nullptr;
    win32::UnregisterClass(MainWindowClass, nullptr);
}
