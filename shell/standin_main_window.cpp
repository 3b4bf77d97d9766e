/*
 * Registers the main window's class, makes and destroys the window, and answers its messages. The
 * handle is kept in DisplayInfo.mainWindow, which the window procedure and DestroyMainWindow both
 * read. Paint and expose messages end in ntfbExposeRectangle, while a close command only asks for
 * the server's end through RequestTerminate.
 */
#include "gdi/window_paint.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "shell/standin_entry.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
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
        // Windows uses the low four bits of wParam itself, so they are masked off before the
        // comparison.
        if ((wParam & 0xFFF0) == win32::SC_CLOSE && window == DisplayInfo.mainWindow)
            RequestServerExit();
        break;
    case win32::WM_PAINT: {
        // The X windows under the update rectangle are exposed (root coordinates: the
        // client area shows the root at the pan offsets).
        win32::RECT update{};
        if (dispatchFlags != 0)
            break;
        // The rectangle must be read before BeginPaint, which validates the update region and
        // would leave it empty. Outside the pump nothing is validated, so the region stays
        // pending.
        if (win32::GetUpdateRect(window, &update, win32::FALSE) == win32::FALSE || !InMessagePump)
            return 0;
        win32::PAINTSTRUCT paint{};
        (void)win32::BeginPaint(window, &paint);
        (void)win32::EndPaint(window, &paint);
        // With curOffsetX at 100, an update starting at client x 10 exposes from root x 110.
        ntfbExposeRectangle(window, update.left + DisplayInfo.curOffsetX, update.top + DisplayInfo.curOffsetY,
                            update.right + DisplayInfo.curOffsetX, update.bottom + DisplayInfo.curOffsetY);
        return 0;
    }
    case ExposeRegionMessage: {
        auto* region = reinterpret_cast<win32::HRGN>(lParam);
        win32::RECT box{};
        if (win32::GetRgnBox(region, &box) != win32::ERROR) {
            // A non-zero wParam means the region is in client coordinates and has to be moved by
            // the pan offsets; otherwise its box is used as it stands.
            if (wParam != 0) {
                box.left += DisplayInfo.curOffsetX;
                box.right += DisplayInfo.curOffsetX;
                box.top += DisplayInfo.curOffsetY;
                box.bottom += DisplayInfo.curOffsetY;
            }
            ntfbExposeRectangle(window, box.left, box.top, box.right, box.bottom);
        }
        // The message hands the region over, so it is deleted here even when its box could not be
        // read.
        win32::DeleteObject(region);
        return 0;
    }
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
        // The class is taken back, so a failed call leaves nothing registered.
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
