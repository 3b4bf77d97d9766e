/*
 * Measures the display and the Windows platform into one record, and can print that record under
 * TraceStatistics. The platform is settled first because both the depth and the shell answer
 * depend on it; system metrics follow, then the capabilities of a display context that is created
 * and deleted here. The depth also takes Color24Bit from ServerConfig, so it reflects the
 * configuration in force at the time of the call, and a later change needs another fill. Fields
 * that the fill does not set, such as the window handles and current offsets, keep the values they
 * had.
 */
#include "shell/display_info.h"

#include <cstdint>
#include <strings.h>

#include "server/os/log.h"
#include "shell/config.h"
#include "win32/advapi32/registry.h"
#include "win32/gdi32/gdi32.h"
#include "win32/kernel32/system_info.h"
#include "win32/libraries/trace/trace_library.h"
#include "win32/user32/windows.h"

WinDisplayInfo DisplayInfo;

namespace {

// Metrics whose names the platform layer's headers do not give.
constexpr int MetricVerticalScrollWidth = 2;  // SM_CXVSCROLL
constexpr int MetricHorizontalScrollHeight = 3;  // SM_CYHSCROLL
constexpr int MetricIconWidth = 11;  // SM_CXICON
constexpr int MetricIconHeight = 12;  // SM_CYICON
constexpr int MetricCursorWidth = 13;  // SM_CXCURSOR
constexpr int MetricCursorHeight = 14;  // SM_CYCURSOR
constexpr int MetricSwapButton = 23;  // SM_SWAPBUTTON

constexpr char WinlogonKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// The old Program Manager shell: on NT when the Winlogon "Shell" value is missing or names it.
// The key is only opened for reading, so asking never creates it.
int NtRunsOldShell()
{
    // A key that cannot be opened counts the same as a missing value: the old shell is assumed.
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyEx(win32::HKEY_LOCAL_MACHINE, WinlogonKey, 0, win32::KEY_READ, &key) != win32::ERROR_SUCCESS)
        return 1;
    // The query is offered 512 of the 513 zeroed bytes, because a registry string may be stored
    // without its terminator; the last byte stays zero and ends the text for the comparison. A
    // longer value makes the query fail and so counts as missing.
    char shell[513] = {};
    win32::DWORD size = 512;
    win32::DWORD type = 0;
    const bool present = win32::RegQueryValueEx(key, "Shell", nullptr, &type, reinterpret_cast<win32::BYTE*>(shell),
                                                &size) == win32::ERROR_SUCCESS;
    win32::RegCloseKey(key);
    // The whole value must match, ignoring case. "PROGMAN.EXE" is the old shell, but a value with
    // a path or arguments around that name is not.
    if (!present || ::strcasecmp(shell, "progman.exe") == 0)
        return 1;
    TraceLogF(TraceGeneral, "Changing shell to Win95\n");
    return 0;
}

// Colour counts of 2, 16 and 256 decide the depth by themselves. Any other count, including the -1
// that devices of more than 8 bits per pixel report, falls back on the bits per pixel, capped at
// 24 so that a 32-bit display gives 24.
int DepthFor(int numColors, int bitsPerPixel, int platform)
{
    int depth = 0;
    if (numColors == 2)
        depth = 1;
    else if (numColors == 16)
        depth = 4;
    else if (numColors == 256)
        depth = 8;
    else
        depth = bitsPerPixel > 24 ? 24 : bitsPerPixel;
    // A 16-bit display becomes depth 24 when Color24Bit is set or the platform is Win32s, and
    // stays 16 otherwise. Depths of 8 and below are never raised.
    if (depth > 8 && (ServerConfig.Color24Bit || platform == win32::VER_PLATFORM_WIN32s))
        depth = 24;
    return depth;
}

// Handles print as the whole number behind them.
template <typename Handle>
unsigned long HandleBits(Handle handle)
{
    // The handle goes through an integer of pointer size first, then to unsigned long, the type
    // that %lx expects.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace

void FillDisplayInfo(WinDisplayInfo* info, bool dump)
{
    win32::OSVERSIONINFO version{};
    // GetVersionEx checks this size to learn which structure it was given, so it must be set
    // before the call.
    version.dwOSVersionInfoSize = sizeof version;
    // If the version query fails, the platform counts as NT, and the shell is then looked up in
    // the registry as well.
    info->WindowsPlatformId = win32::GetVersionEx(&version) ? static_cast<int>(version.dwPlatformId)
                                                            : win32::VER_PLATFORM_WIN32_NT;

    // These two metrics give the client area of a full-screen window, which is smaller than the
    // screen itself by at least the caption.
    info->maxWidth = win32::GetSystemMetrics(win32::SM_CXFULLSCREEN);
    info->maxHeight = win32::GetSystemMetrics(win32::SM_CYFULLSCREEN);
    info->menuHeight = win32::GetSystemMetrics(win32::SM_CYMENU);
    info->captionHeight = win32::GetSystemMetrics(win32::SM_CYCAPTION);
    info->frameWidth = win32::GetSystemMetrics(win32::SM_CXFRAME);
    info->frameHeight = win32::GetSystemMetrics(win32::SM_CYFRAME);
    info->dlgFrameWidth = win32::GetSystemMetrics(win32::SM_CXDLGFRAME);
    info->dlgFrameHeight = win32::GetSystemMetrics(win32::SM_CYDLGFRAME);
    info->swapButton = win32::GetSystemMetrics(MetricSwapButton);
    info->scrollWidth = win32::GetSystemMetrics(MetricVerticalScrollWidth);
    info->scrollHeight = win32::GetSystemMetrics(MetricHorizontalScrollHeight);
    info->iconWidth = win32::GetSystemMetrics(MetricIconWidth);
    info->iconHeight = win32::GetSystemMetrics(MetricIconHeight);
    info->maxCursorWidth = win32::GetSystemMetrics(MetricCursorWidth);
    info->maxCursorHeight = win32::GetSystemMetrics(MetricCursorHeight);

    // The main window shows on the one display, so the display's context answers for it too.
    win32::HDC dc = win32::CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    info->widthInMM = win32::GetDeviceCaps(dc, win32::HORZSIZE);
    info->heightInMM = win32::GetDeviceCaps(dc, win32::VERTSIZE);
    info->ppiX = win32::GetDeviceCaps(dc, win32::LOGPIXELSX);
    info->ppiY = win32::GetDeviceCaps(dc, win32::LOGPIXELSY);
    info->bitsPerPixel = win32::GetDeviceCaps(dc, win32::BITSPIXEL);
    info->planes = win32::GetDeviceCaps(dc, win32::PLANES);
    info->numColors = win32::GetDeviceCaps(dc, win32::NUMCOLORS);
    info->numSysColors = win32::GetDeviceCaps(dc, win32::NUMRESERVED);
    // The depth needs the colour count as the device reported it, so this comes before a count of
    // -1 is replaced further down.
    info->depth = DepthFor(info->numColors, info->bitsPerPixel, info->WindowsPlatformId);
    // The palette size is asked for only at depth 8; every other depth records 0.
    info->sizePalette = info->depth == 8 ? win32::GetDeviceCaps(dc, win32::SIZEPALETTE) : 0;
    if (dc != nullptr)
        win32::DeleteDC(dc);
    // A count of -1 is replaced by the number that the depth allows: 65536 for 16, 16777216 for
    // 24. The cap keeps the shift within the range of an int.
    if (info->numColors == -1)
        info->numColors = 1 << (info->depth < 24 ? info->depth : 24);

    // Only NT needs a lookup. Win32s is taken to run the old shell, and any remaining platform,
    // such as Windows 95, the new one.
    switch (info->WindowsPlatformId) {
    case win32::VER_PLATFORM_WIN32s:
        info->oldShell = 1;
        break;
    case win32::VER_PLATFORM_WIN32_NT:
        info->oldShell = NtRunsOldShell();
        break;
    default:
        info->oldShell = 0;
        break;
    }
    if (dump)
        displayInfo(info);
}

void displayInfo(const WinDisplayInfo* info)
{
    if (!TrInFilter(TraceStatistics))
        return;
    // The numbers are the platform ids of Win32s (0) and NT (2); Windows 95 reports 1 and falls
    // into the last case.
    const char* os = info->WindowsPlatformId == 0   ? "Win32s"
                     : info->WindowsPlatformId == 2 ? "Win NT"
                                                    : "Other (Win 95)";
    // The conversions and arguments must stay in step: three handles as %lx, then integers as %d.
    // Some measured fields are not printed, among them the icon size, the dialog frame and
    // oldShell.
    TraceLogF(TraceStatistics,
              "displayInfo:\n\tOS              = %s\n\thScrollWin      = %lx\n\tvScrollWin      = %lx\n\tresizeWin    "
              " "
              "  = %lx\n\tcurOffsetX      = %d\n\tcurOffsetY      = %d\n\tmaxWidth        = %d\n\tmaxHeight       = "
              "%d\n\tmenuHeight      = %d\n\tcaptionHeight   = %d\n\tframeWidth      = %d\n\tframeHeight     = "
              "%d\n\tswapButton      = %d\n\tscrollWidth     = %d\n\tscrollHeight    = %d\n\tmaxCursorWidth  = "
              "%d\n\tmaxCursorHeight = %d\n\twidthInMM       = %d\n\theightInMM      = %d\n\tppiX            = "
              "%d\n\tppiY            = %d\n\tdepth           = %d\n\tbitsPerPixel    = %d\n\tplanes          = "
              "%d\n\tnumColors       = %d\n\tnumSysColors    = %d\n\tsizePalette     = %d\n",
              os, HandleBits(info->hScrollWin), HandleBits(info->vScrollWin), HandleBits(info->resizeWin),
              info->curOffsetX, info->curOffsetY, info->maxWidth, info->maxHeight, info->menuHeight,
              info->captionHeight, info->frameWidth, info->frameHeight, info->swapButton, info->scrollWidth,
              info->scrollHeight, info->maxCursorWidth, info->maxCursorHeight, info->widthInMM, info->heightInMM,
              info->ppiX, info->ppiY, info->depth, info->bitsPerPixel, info->planes, info->numColors,
              info->numSysColors, info->sizePalette);
}
