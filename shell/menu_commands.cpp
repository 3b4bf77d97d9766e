/*
 * Maps the low word of a command message to an action: one switch picks the case, and the work is
 * done by the small helpers here or passed to the clipboard, panning and side-tool code. A second
 * path sets the grey state of the menu items from the same configuration. Commands can also arrive
 * as plain messages that no menu item holds back, so reset and saving the geometry test their
 * conditions again when they run. Nothing is kept here between calls; the state lives in
 * DisplayInfo, ServerConfig and SideToolMask.
 */
#include "shell/menu_commands.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "shell/apply_config.h"
#include "shell/clipboard.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "shell/main_window.h"
#include "shell/hwnd_records.h"
#include "shell/panning.h"
#include "shell/resource_texts.h"
#include "shell/side_tools.h"
#include "win32/kernel32/modules.h"
#include "win32/user32/help.h"
#include "win32/user32/menus.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"

using namespace win32;

namespace {

constexpr UINT StringResetWarning = 366;
constexpr UINT StringResetText = 367;
constexpr const char* ResetWarningText = "Warning";
constexpr const char* ResetText = "This will kill all clients that are\ncurrently running.\nContinue?";
constexpr const char* AboutLibraryFile = "Sofrin.dll";
constexpr WORD AboutOrdinal = 2;
// Runs parallel to SideToolCommands: entry i of one belongs to entry i of the other, so both must
// grow together. A SideToolMask of 5 enables ConfigurationCommand and KeymapEditorCommand and
// greys the other two.
constexpr std::uint32_t SideToolBits[] = {1u << 0, 1u << 1, 1u << 2, 1u << 3};
constexpr WPARAM SideToolCommands[] = {ConfigurationCommand, ApplicationManagerCommand, KeymapEditorCommand,
                                       TraceToolCommand};
constexpr const char* ClassName = "PernockXserver";

// 1 when the clipboard's text names the configuration in use, case aside ("xserver" or nothing
// for the default one). The text is read within its block, and only compared.
LRESULT CheckConfiguration(HWND window)
{
    std::string text;
    // Only the main window answers; a clipboard that cannot be read gives the same 0 as a
    // different name.
    if (window != DisplayInfo.mainWindow || !ReadClipboardText(window, &text))
        return 0;
    TraceLogF(TraceStatistics, "Checking configuration\n");
    TraceLogF(TraceStatistics, "  local config = %s, clipboard config = %s\n",
              ConfigurationName != nullptr ? ConfigurationName : "Null", text.c_str());
    if (ConfigurationName != nullptr)
        return strcasecmp(ConfigurationName, text.c_str()) == 0 ? 1 : 0;
    // The || binds tighter than the ?:, so both tests together choose the result: "" and "XServer"
    // give 1, "other" gives 0.
    return text.empty() || strcasecmp(text.c_str(), "xserver") == 0 ? 1 : 0;
}

void ShowAboutBox(HWND window)
{
    const HMODULE library = LoadLibrary(AboutLibraryFile);
    if (library == nullptr)
        return;
    using AboutBox = void (*)(HMODULE resourceModule, HWND owner);
    // The function is found by number: GetProcAddress takes a pointer whose high part is zero as
    // an ordinal, not as a name.
    if (const FARPROC entry = GetProcAddress(library, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(AboutOrdinal))))
        reinterpret_cast<AboutBox>(reinterpret_cast<void (*)()>(entry))(DisplayInfo.ResourceModule, window);
    // Reached whether or not the entry was found, so a successful load is paired with a free. The
    // box must be finished with the library's code when its call returns.
    FreeLibrary(library);
}

void ConfirmReset()
{
    if (!ServerConfig.EnableServerReset)
        return;
    // The request may come from another program, so the main window is brought forward before it
    // asks.
    SetForegroundWindow(DisplayInfo.mainWindow);
    const std::string caption = ResourceText(StringResetWarning, ResetWarningText);
    const std::string text = ResourceText(StringResetText, ResetText);
    // Anything but Yes leaves the clients running, a message box that failed and returned 0
    // included.
    if (MessageBox(DisplayInfo.mainWindow, text.c_str(), caption.c_str(), MB_YESNO) != IDYES)
        return;
    TraceLogF(TraceGeneral, "Server Reset\n");
    RequestReset();
}

// Other programs may send this command with any value: the value is never taken for a file
// name (the server deletes its own files), so nothing is deleted or freed.
void RefuseFileDeletion(LPARAM lParam)
{
    if (lParam == 0)
        TraceLogF(TraceErrors, "Null parameter in FontCleanup\n");
    else
        TraceLogF(TraceErrors, "Delete request %lx from another program ignored\n",
                  static_cast<unsigned long>(static_cast<std::uintptr_t>(lParam)));
}

void Help(HWND window, UINT command, ULONG_PTR data)
{
    WinHelp(window, HelpFilePath, command, data);
}

BOOL InvalidateServerWindow(HWND window, LPARAM)
{
    // A class name longer than the buffer is cut to 31 characters, which cannot equal the 14 of
    // ClassName, so the cut causes no false match.
    char name[32] = "";
    if (GetClassName(window, name, sizeof name) > 0 && strcasecmp(name, ClassName) == 0)
        InvalidateRect(window, nullptr, TRUE);
    // TRUE keeps the enumeration going; FALSE would stop it at this window.
    return TRUE;
}

void Grey(HMENU menu, WPARAM id, bool greyed)
{
    // One of the two flags is passed each time, so an item greyed at one opening of the menu is
    // enabled again at a later one.
    EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (greyed ? MF_GRAYED : MF_ENABLED));
}

}  // namespace

void RepaintAll()
{
    if (!MultiWindowMode()) {
        InvalidateRect(DisplayInfo.mainWindow, nullptr, TRUE);
        return;
    }
    // The enumeration covers the top-level windows of other programs too, hence the test of the
    // class name in the callback.
    EnumWindows(InvalidateServerWindow, 0);
}

void UpdateMenuState(HWND window, HMENU menu)
{
    const bool multi = MultiWindowMode();
    // Restore and Maximize are only ever greyed here; in the other cases their state stays as it
    // was found, unlike the items below, which are set both ways.
    if (multi && window == DisplayInfo.mainWindow) {
        Grey(menu, SC_RESTORE, true);
        Grey(menu, SC_MAXIMIZE, true);
    }
    Grey(menu, ResetCommand, !ServerConfig.EnableServerReset);
    Grey(menu, ExitCommand, !ServerConfig.ShowMenu);
    Grey(menu, SaveGeometryCommand, multi || ServerConfig.SaveGeomAtExit);
    for (std::size_t index = 0; index < std::size(SideToolCommands); ++index)
        Grey(menu, SideToolCommands[index], (SideToolMask & SideToolBits[index]) == 0);
}

LRESULT OnCommandMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only the low word counts, since Windows puts a notification code or an accelerator mark in
    // the high one: 0x17531 still picks ResetCommand, 0x7531 being 30001.
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
    case AboutCommand:
        ShowAboutBox(window);
        return 0;
    case QueryDisplayNumberCommand:
        // The number travels back as the message's result, so the asking program has to send the
        // message, not post it.
        return ServerConfig.DisplayNumber;
    case ResetServerCommand:
    case ResetCommand:
        ConfirmReset();
        return 0;
    case CheckConfigurationCommand:
        return CheckConfiguration(window);
    case DeleteFileCommand:
        RefuseFileDeletion(lParam);
        return 0;
    case RefreshCommand:
        RepaintAll();
        return 0;
    case ConfigurationCommand:
        // The temporary argument string lives until the call returns, so the pointer is good only
        // that long. The same holds for the two tools below.
        LaunchSideTool("Hestara", ConfigurationToolArguments().c_str(), window);
        return 0;
    case ApplicationManagerCommand:
        LaunchSideTool("Lunomi", ApplicationManagerArguments().c_str(), window);
        return 0;
    case KeymapEditorCommand:
        LaunchSideTool("Tarvik", KeymapEditorArguments().c_str(), window);
        return 0;
    case TraceToolCommand:
        LaunchSideTool("Zolmer", "", window);
        return 0;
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
    case CaptureDisplayCommand:
        CaptureDisplay();
        return 0;
    case 30008:
    case 30010:
    case 30017:
    case 30019:
        return 0;  // no menu item carries them
    case ExitCommand:
        // Posted, not sent: this command returns first, and the main window then closes by the
        // same message its system menu gives.
        PostMessage(DisplayInfo.mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case HelpContentsCommand:
        Help(window, HELP_FINDER, 0);
        return 0;
    case HelpOnHelpCommand:
        Help(window, HELP_HELPONHELP, 0);
        return 0;
    case HelpSearchCommand:
        Help(window, HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>(""));
        return 0;
    case SaveGeometryCommand:
        if (!MultiWindowMode())
            SaveGeometry(&DisplayInfo, &ServerConfig, ConfigurationName);
        return 0;
    case PanRightCommandId:
        PanRightCommand(window);
        return 0;
    case PanLeftCommandId:
        PanLeftCommand(window);
        return 0;
    case PanDownCommandId:
        PanDownCommand(window);
        return 0;
    case PanUpCommandId:
        PanUpCommand(window);
        return 0;
    case PanHomeCommandId:
        PanHomeCommand(window);
        return 0;
    default:
        return MainWindowDefault(window, message, wParam, lParam);
    }
}
