#include "shell/standin_shell_services.h"

#include <strings.h>

#include <string>

#include "server/os/log.h"
#include "shell/apply_config.h"
#include "shell/clipboard.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "win32/user32/messages.h"

namespace {

constexpr win32::WPARAM CheckConfigurationCommand = 1482;
constexpr win32::WPARAM ToClipboardCommand = 30007;
constexpr win32::WPARAM FromClipboardCommand = 30009;
constexpr win32::WPARAM ClearXSelectionCommand = 30013;
constexpr win32::WPARAM ClearWindowsClipboardCommand = 30014;
constexpr win32::WPARAM ExitCommand = 30015;

// 1 when the clipboard's text names the configuration in use, case aside ("xserver" or nothing
// for the default one). The text is read within its block, and only compared.
win32::LRESULT CheckConfiguration(win32::HWND window)
{
    std::string text;
    if (window != DisplayInfo.mainWindow || !ReadClipboardText(window, &text))
        return 0;
    TraceLogF(TraceStatistics, "Checking configuration\n");
    TraceLogF(TraceStatistics, "  local config = %s, clipboard config = %s\n",
              ConfigurationName != nullptr ? ConfigurationName : "Null", text.c_str());
    if (ConfigurationName != nullptr)
        return strcasecmp(ConfigurationName, text.c_str()) == 0 ? 1 : 0;
    return text.empty() || strcasecmp(text.c_str(), "xserver") == 0 ? 1 : 0;
}

}  // namespace

win32::LRESULT OnCommandMessage(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam)
{
    switch (win32::LOWORD(wParam)) {
    case QueryDisplayNumberCommand:
        return ServerConfig.DisplayNumber;
    case CheckConfigurationCommand:
        return CheckConfiguration(window);
    case ToClipboardCommand:
        CopySelectionToClipboard();
        return 0;
    case FromClipboardCommand:
        PasteFromClipboard();
        return 0;
    case ClearXSelectionCommand:
        ClearXSelection();
        return 0;
    case ClearWindowsClipboardCommand:
        ClearWindowsClipboard();
        return 0;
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
