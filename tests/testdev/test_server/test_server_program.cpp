// The test server: the server program as it runs, with the test device's screen in place of
// the device layer's. The screen's profile comes from XSERVER_TEST_PROFILE (see
// test_server.h); an unknown profile ends the program before anything starts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/os/fatal_error.h"
#include "server/os/wait.h"
#include "server/server_main.h"
#include "shell/display_info.h"
#include "shell/event/input_devices.h"
#include "shell/entry.h"
#include "shell/main_window.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_server/test_server.h"
#include "win32/desktop/desktop.h"
#include "win32/kernel32/process.h"
#include "win32/libraries/dialogs/dialog_library.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

constexpr int StringCannotAddScreen = 311;

testdev::Options screenOptions;

// FIXME(#43): until the shell handles the mouse, its window procedure leaves the mouse
// messages to DefWindowProc. The test server follows the desktop pointer instead:
// after each wait (a mouse move ends one), a pointer that moved over the main window's client
// area is handed to OnMouseMove in client coordinates, as the shell's WM_MOUSEMOVE handling
// will hand it; and the button messages the main window's procedure hands on reach the
// shell's button entries.
win32::POINT lastPointer{};

void FollowDesktopPointer(void*, int, SocketSet*)
{
    win32::POINT point{};
    if (!win32::GetCursorPos(&point) || (point.x == lastPointer.x && point.y == lastPointer.y))
        return;
    lastPointer = point;
    const win32::HWND window = DisplayInfo.mainWindow;
    win32::RECT client{};
    if (window == nullptr || !win32::ScreenToClient(window, &point) || !win32::GetClientRect(window, &client))
        return;
    if (point.x < client.left || point.x >= client.right || point.y < client.top || point.y >= client.bottom)
        return;
    OnMouseMove(point.x, point.y);
}

// A button press is where the pointer is: a move the wait handler did not follow is handed on
// first.
win32::LRESULT HandOnInput(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam)
{
    switch (message) {
    case win32::WM_LBUTTONDOWN:
    case win32::WM_MBUTTONDOWN:
    case win32::WM_RBUTTONDOWN:
        FollowDesktopPointer(nullptr, 0, nullptr);
        generateButtonDownEvent(message == win32::WM_LBUTTONDOWN ? 1 : message == win32::WM_MBUTTONDOWN ? 2 : 3);
        return 0;
    case win32::WM_LBUTTONUP:
    case win32::WM_MBUTTONUP:
    case win32::WM_RBUTTONUP:
        FollowDesktopPointer(nullptr, 0, nullptr);
        generateButtonUpEvent(message == win32::WM_LBUTTONUP ? 1 : message == win32::WM_MBUTTONUP ? 2 : 3);
        return 0;
    default:
        break;
    }
    return win32::DefWindowProc(window, message, wParam, lParam);
}

// Every generation starts from a fresh device with the chosen profile, and its screen gets its
// default colormap as a device's screen set-up makes it (before the root window, so the root
// starts with the colormap installed). A screen without one would answer BadColor to every
// client that uses the set-up block's colormap id.
void SetUpTestScreens(ScreenTable* screens, int, char**)
{
    testdev::Reset(screenOptions);
    if (testdev::SetUpScreens() < 0)
        FatalErrorById(StringCannotAddScreen, 0);
    for (int i = 0; i < screens->screenCount; ++i) {
        if (!testdev::MakeDefaultColormap(screens->screens[i]))
            FatalErrorById(StringCannotAddScreen, 0);
    }
    // Wait handlers go with each generation; only moves made from now on count.
    win32::GetCursorPos(&lastPointer);
    if (!AddWaitHandlers(nullptr, FollowDesktopPointer, nullptr))
        FatalErrorById(StringCannotAddScreen, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* name = std::getenv(testdev::ProfileVariable);
    if (name != nullptr && name[0] != '\0') {
        const testdev::ProfileName* entry = testdev::FindProfile(name);
        if (entry == nullptr) {
            std::fprintf(stderr, "%s: unknown %s \"%s\"\n", argv[0], testdev::ProfileVariable, name);
            return 2;
        }
        screenOptions.profile = entry->profile;
    }
    screenOptions.width = testdev::ScreenWidth;
    screenOptions.height = testdev::ScreenHeight;
    screenSetUpHook = SetUpTestScreens;
    MainWindowDefault = HandOnInput;
    static_cast<void>(win32::desktop::StartDesktop());
    RegisterLibraryStandIns();
    const int status = win32::RunWinMain(argc, argv, WinMain);
    win32::desktop::StopDesktop();
    return status;
}
