/*
 * Brings a configuration into force in two separate passes. SetupMainWindowFromConfig measures the
 * display into DisplayInfo, reads the record into ServerConfig, corrects the root height, caption
 * style and view offsets, and then has the main window shown and its scrollbars placed.
 * ApplyConfiguration copies a record into the globals and setters of the server core, the fonts,
 * the colour database and XDMCP. Neither pass calls the other, so new values reach the server
 * settings only if the record was read beforehand.
 */
#include "shell/apply_config.h"

#include <cstdio>
#include <cstring>

#include "gdi/device_caches.h"
#include "gdi/font_export.h"
#include "gdi/region_cache.h"
#include "server/os/access.h"
#include "server/os/authorization.h"
#include "server/os/client_io.h"
#include "server/os/color_database.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/server_settings.h"
#include "server/os/xdmcp.h"
#include "server/server_main.h"
#include "server/keyboard_requests.h"
#include "shell/display_info.h"
#include "shell/ntfbxdmcp/host_chooser.h"
#include "shell/panning.h"
#include "shell/scrolling.h"
#include "win32/user32/icons.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/strings.h"
#include "win32/user32/windows.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/window.h"

const char* ConfigurationName = nullptr;

namespace {

constexpr win32::UINT StringCannotOpenConfiguration = 376;
// Stands in when the string resource cannot be loaded; %s takes the configuration name.
constexpr char CannotOpenConfigurationText[] = "Cannot open configuration %s";
constexpr char FallbackCaption[] = "Vantrel/X";
constexpr char FallbackManufacturerId[] = "VantrelX";
// Scrollbar commands the platform layer's headers do not name.
constexpr win32::WPARAM ScrollToTop = 6;  // SB_TOP
constexpr win32::WPARAM ScrollToLeft = 6;  // SB_LEFT
// The value of HScrollAlign and VScrollAlign that puts a scrollbar before the view, which then
// needs an offset.
constexpr int AlignTopOrLeft = 2;

// The font path text in force, owned here.
char* appliedFontPath = nullptr;

// Changes maxHeight in place, so it has to follow a fresh measurement; a second run on the same
// figures would apply the corrections twice.
void AdjustRootHeight(WinDisplayInfo& info, const ServerConfigRecord& config)
{
    if (config.WindowMode != 0) {
        info.maxHeight += info.captionHeight;
        return;
    }
    // The menu and the caption are corrected independently. With maxHeight 1000, menuHeight 19 and
    // captionHeight 20, a shown menu and a hidden title give 1000 - 19 + 20 = 1001.
    if (config.ShowMenu)
        info.maxHeight -= info.menuHeight;
    else if (info.oldShell)
        info.maxHeight += 1;
    if (!config.ShowTitle)
        info.maxHeight += info.captionHeight;
}

void UpdateMainWindow(WinDisplayInfo& info, const ServerConfigRecord& config)
{
    const win32::HWND window = info.mainWindow;
    const win32::HICON icon = win32::LoadIcon(ResourceModule, "ICON1");
    // Shown first, because the IsIconic test below has to see the state this call produces.
    win32::ShowWindow(window, MainWindowShowCommand(config));
    win32::SetWindowText(window, config.Title != nullptr ? config.Title : "");
    // A minimised window has an empty client area, and placing the scrollbars by it would give
    // them zero sizes.
    if (!win32::IsIconic(window)) {
        win32::RECT client{};
        win32::GetClientRect(window, &client);
        MoveScrollbars(client.right - client.left, client.bottom - client.top);
    }
    // Any one of these three conditions clears the class icon; GCL_HICON belongs to the window
    // class, so the change reaches other windows of that class too.
    const bool noClassIcon = info.WindowsPlatformId == 0 || info.oldShell || config.WindowMode == 1;
    win32::SetClassLong(window, win32::GCL_HICON,
                        noClassIcon ? 0 : static_cast<win32::LONG>(reinterpret_cast<win32::ULONG_PTR>(icon)));
    // Posted rather than sent, so the scrolling happens when the message loop gets to it, after
    // this setup code has returned.
    win32::PostMessage(window, win32::WM_VSCROLL, ScrollToTop, 0);
    win32::PostMessage(window, win32::WM_HSCROLL, ScrollToLeft, 0);
}

// The colour database's path: its extension goes, but only one in the last component, so a
// dot in a directory name stays.
void ApplyColorDatabasePath(const ServerConfigRecord& config)
{
    char* path = BuildFilePath(nullptr, config.RGBFile, nullptr);
    if (path == nullptr)
        path = BuildFilePath(nullptr, "%XINSTALLDIR%\\rgb", nullptr);
    // Emptied first, so that a path that cannot be built or is too long leaves an empty name and
    // not the one from an earlier call.
    rgbFilePath[0] = '\0';
    if (path == nullptr)
        return;
    // The later of the last backslash and the last slash starts the final component, as both may
    // occur in one path: in C:\x.d/rgb.txt the slash wins, and the result is C:\x.d/rgb.
    char* separator = std::strrchr(path, '\\');
    if (char* slash = std::strrchr(path, '/'); slash != nullptr && (separator == nullptr || slash > separator))
        separator = slash;
    if (separator != nullptr)
        if (char* dot = std::strrchr(separator, '.'))
            *dot = '\0';
    // A path too long for the database is dropped rather than cut into another path.
    if (std::strlen(path) < static_cast<std::size_t>(RgbFilePathSize))
        std::memcpy(rgbFilePath, path, std::strlen(path) + 1);
    xfree(path);
}

void ApplyFontPath(const ServerConfigRecord& config)
{
    char* path = BuildFilePath(nullptr, config.FontPath != nullptr ? config.FontPath : "", nullptr);
    if (path == nullptr)
        path = DuplicateString("");
    // The global is pointed at the new text before the old one is freed, so it does not refer to
    // released memory in between. If even the empty copy cannot be allocated, it points to a
    // literal, which appliedFontPath does not record and which is therefore not freed later.
    DefaultFontPathText = path != nullptr ? path : "";
    xfree(appliedFontPath);
    appliedFontPath = path;
}

}  // namespace

void ShowMissingConfiguration(const char* name)
{
    char format[256];
    // LoadString returns 0 when it finds no string; the built-in text then fills the same buffer.
    if (win32::LoadString(ResourceModule, StringCannotOpenConfiguration, format, sizeof format) == 0)
        std::snprintf(format, sizeof format, "%s", CannotOpenConfigurationText);
    char text[1024];
    std::snprintf(text, sizeof text, format, name);
    const char* title = ServerConfig.Title;
    win32::MessageBox(DisplayInfo.mainWindow, text, title != nullptr && title[0] != '\0' ? title : FallbackCaption,
                      win32::MB_OK);
}

int MainWindowShowCommand(const ServerConfigRecord& config)
{
    if (config.WindowMode != 0)
        return win32::SW_SHOWMINNOACTIVE;
    // StartMaximized outranks WindowState: with it set, a WindowState of 2 still gives a maximised
    // window. Values other than 1 and 2 give a normal one.
    if (config.StartMaximized || config.WindowState == 1)
        return win32::SW_SHOWMAXIMIZED;
    return config.WindowState == 2 ? win32::SW_SHOWMINIMIZED : win32::SW_SHOWNORMAL;
}

void SetupMainWindowFromConfig()
{
    WinDisplayInfo& info = DisplayInfo;
    FillDisplayInfo(&info, true);
    // Nonzero means the read failed. The return below then skips the height correction, the window
    // update and the statistics resets.
    if (ReadConfiguration(&info, &ServerConfig, ConfigurationName, true, false) != 0) {
        ShowMissingConfiguration(ConfigurationName != nullptr ? ConfigurationName : "xserver");
        return;
    }
    const ServerConfigRecord& config = ServerConfig;
    AdjustRootHeight(info, config);
    if (config.WindowMode == 0 && info.mainWindow != nullptr) {
        // The present style is read and written back so that unrelated bits survive. WS_CAPTION
        // includes WS_BORDER, so hiding the title also clears the border bit.
        auto style = static_cast<win32::DWORD>(win32::GetWindowLong(info.mainWindow, win32::GWL_STYLE));
        style = config.ShowTitle ? style | win32::WS_VISIBLE | win32::WS_CAPTION
                                 : (style & ~win32::WS_CAPTION) | win32::WS_VISIBLE;
        win32::SetWindowLong(info.mainWindow, win32::GWL_STYLE, static_cast<win32::LONG>(style));
    }
    // A leading scrollbar covers the start of the view, hence the negative offset: a scrollHeight
    // of 17 gives 1 - 17 = -16. It is needed only where the view is smaller than the root in that
    // direction.
    if (config.WindowMode == 0) {
        // Set, not added: the offset would otherwise grow at every generation.
        if (info.viewHeight < info.maxHeight && config.HScrollAlign == AlignTopOrLeft)
            info.curOffsetY = 1 - info.scrollHeight;
        if (info.viewWidth < info.maxWidth && config.VScrollAlign == AlignTopOrLeft)
            info.curOffsetX = 1 - info.scrollWidth;
    }
    if (info.mainWindow != nullptr)
        UpdateMainWindow(info, config);
    ntfbResetRegionStatistics();
    ntfbResetPixmapStatistics();
    ntfbResetBitmapStatistics();
    ntfbResetFontStatistics();
}

void ApplyConfiguration(const ServerConfigRecord* config)
{
    const ServerConfigRecord& c = *config;
    // Decimal, so that display numbers of two or three digits name their own port.
    std::snprintf(displayName, DisplayNameSize, "%d", c.DisplayNumber);
    accessControlDefeated = c.EnableAccessControl == 0;
    // Only negative modes carry over: -2 sets AuditLevel to -2, while 3 sets it to 0.
    AuditLevel = c.LoggingMode < 0 ? c.LoggingMode : 0;
    // With user control off, a file named before is no longer read.
    SetAuthorityFile(c.EnableUserControl ? c.UserControlFile : nullptr);
    BugCompatibility = c.EnableX11Bug != 0;
    KeymapChangesAllowed = c.AllowKeymapChanges != 0;
    // Mode 0 switches backing store off altogether; the same number is also the setting for new
    // windows.
    NoBackingStore = c.BackingStoreMode == 0;
    NewWindowBackingStore = c.BackingStoreMode;
    ApplyColorDatabasePath(c);
    ApplyFontPath(c);
    AutoAliasing = c.AutoAliasing;
    EnableFontScale = c.EnableFontScale;
    NoSaveUnders = c.EnableSaveUnder == 0;
    TerminateAtReset = c.EnableExitAtReset != 0;
    XTestDisabled = c.EnableExtXtest == 0;

    // Closed before the switch, since mode 2 may call AddHostToChooser again.
    CloseHostChooser();
    // XdmcpSetManagerHost takes an array, so the single name is wrapped in one; a null name
    // becomes an empty string.
    const char* const server[] = {c.XdmServer != nullptr ? c.XdmServer : ""};
    switch (c.XdmStartupMode) {
    case 1:
        XdmcpSetManagerHost(1, server, 0);
        xdmcpInitialState = 0;
        break;
    case 2:
        // With XdmFirstAvail set, the chooser is left alone in this mode.
        if (!c.XdmFirstAvail)
            AddHostToChooser(nullptr, 0, {}, {}, {});
        xdmcpInitialState = 1;
        break;
    case 3:
        XdmcpSetManagerHost(1, server, 0);
        xdmcpInitialState = 2;
        break;
    default:
        xdmcpInitialState = XdmcpStateOff;
        break;
    }
    if (c.XdmStartupMode != 0)
        UseXdmcpAccessControl();
    // Only a null pointer selects the fallback; an empty string is passed on with length 0.
    const char* manufacturer = c.XdmManufacturerDisplayID != nullptr ? c.XdmManufacturerDisplayID
                                                                     : FallbackManufacturerId;
    XdmcpSetManufacturerId(manufacturer, static_cast<int>(std::strlen(manufacturer)));
    // A null or empty class makes no call, so a class set earlier stays in force.
    if (c.XdmClass != nullptr && c.XdmClass[0] != '\0')
        XdmcpSetDisplayClass(c.XdmClass, static_cast<int>(std::strlen(c.XdmClass)));
    ApplyOneSessionFlag();
    EndPan();
}

// Takes the flag from the global ServerConfig, not from the record handed to ApplyConfiguration.
void ApplyOneSessionFlag()
{
    if (ServerConfig.XdmOneSession)
        xdmcpOneSession = true;
}
