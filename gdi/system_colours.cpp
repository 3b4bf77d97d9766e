/*
 * Keeps two sets of Windows colours, the desktop element colours and the static palette entries,
 * so that each can be replaced and later put back. Both live in the shared SystemColors record,
 * each with a flag that lets the first successful save stand and makes the matching restore refuse
 * to run before it. The palette functions only edit entries of ActiveWindowsPalette; the change
 * reaches the display when RealizeScreenPalette realizes that palette. ReleaseColors joins these
 * steps, writing the Windows entries back, returning the system palette to static use and then
 * realizing.
 */
#include "gdi/system_colours.h"

#include "gdi/palettes.h"
#include "server/os/log.h"
#include "shell/display_info.h"
#include "win32/user32/painting.h"

using namespace win32;

namespace {

// Pairs a GetSysColor index with its colour in the two-colour desktop. The order of the table is
// also the order of SystemColors.desktopColors, so both must change together.
struct DesktopElement {
    int index;
    COLORREF blackAndWhite;
};

constexpr COLORREF White = 0xFFFFFF;
constexpr COLORREF Black = 0x000000;

// COLOR_3DFACE, COLOR_3DHILIGHT and COLOR_3DSHADOW share their index with the button
// elements, which are listed too.
constexpr DesktopElement DesktopElements[DesktopElementCount] = {
    {COLOR_3DDKSHADOW, White},
    {COLOR_3DFACE, White},
    {COLOR_3DHILIGHT, Black},
    {COLOR_3DLIGHT, Black},
    {COLOR_3DSHADOW, Black},
    {COLOR_ACTIVEBORDER, White},
    {COLOR_ACTIVECAPTION, White},
    {COLOR_APPWORKSPACE, White},
    {COLOR_BACKGROUND, White},
    {COLOR_BTNFACE, White},
    {COLOR_BTNHIGHLIGHT, Black},
    {COLOR_BTNSHADOW, Black},
    {COLOR_BTNTEXT, Black},
    {COLOR_CAPTIONTEXT, Black},
    {COLOR_HIGHLIGHT, White},
    {COLOR_HIGHLIGHTTEXT, Black},
    {COLOR_INACTIVEBORDER, White},
    {COLOR_INACTIVECAPTION, White},
    {COLOR_INACTIVECAPTIONTEXT, Black},
    {COLOR_INFOBK, White},
    {COLOR_MENU, White},
    {COLOR_MENUTEXT, Black},
    {COLOR_SCROLLBAR, White},
    {COLOR_WINDOW, White},
    {COLOR_WINDOWFRAME, Black},
    {COLOR_WINDOWTEXT, Black},
};

// Expects DesktopElementCount colours in table order. Indices that occur twice, such as
// COLOR_3DFACE and COLOR_BTNFACE, must carry equal colours, or the result would depend on their
// order.
void SetDesktopColors(const COLORREF* colors)
{
    INT indices[DesktopElementCount];
    for (int i = 0; i < DesktopElementCount; ++i)
        indices[i] = DesktopElements[i].index;
    SetSysColors(DesktopElementCount, indices, colors);
}

// The saved array holds entries 0 to 9 at 0 and n - 10 to n - 2 from 10 on.
int PaletteSize()
{
    // With no active colormap palette the size is 0, so the callers' n < 20 test also keeps them
    // from dereferencing a null pointer.
    return ActiveColormapPalette != nullptr ? ActiveColormapPalette->logPalette->palNumEntries : 0;
}

}  // namespace

void SaveMSSystemColors()
{
    // A second save after SetBWSystemColors would overwrite the user's colours with black and
    // white.
    if (SystemColors.desktopSaved)
        return;
    TraceLogF(TraceColors, "SaveMSSystemColors: save desktop colors\n");
    for (int i = 0; i < DesktopElementCount; ++i)
        SystemColors.desktopColors[i] = GetSysColor(DesktopElements[i].index);
    SystemColors.desktopSaved = true;
}

// Saves nothing itself: SaveMSSystemColors has to run first, or the earlier colours cannot be
// brought back.
void SetBWSystemColors()
{
    TraceLogF(TraceColors, "SetBWSystemColors: Repaint desktop in black/white\n");
    COLORREF colors[DesktopElementCount];
    for (int i = 0; i < DesktopElementCount; ++i)
        colors[i] = DesktopElements[i].blackAndWhite;
    SetDesktopColors(colors);
}

void RestoreMSSystemColors()
{
    if (!SystemColors.desktopSaved) {
        TraceLogF(TraceErrors, "ERROR: RestoreMSSystemColors() called prior to saving colors\n");
        return;
    }
    TraceLogF(TraceColors, "RestoreMSSystemColors: restoring desktop colors\n");
    // The saved flag stays set, so the same colours can be restored again after a later switch.
    SetDesktopColors(SystemColors.desktopColors);
}

void SaveStaticEntries(const PALETTEENTRY* system, int n)
{
    // Below 20 entries the low and high ranges would overlap. The flag stays clear then, so a
    // later call with a larger palette can still save.
    if (SystemColors.staticSaved || n < 20)
        return;
    for (int i = 0; i < 10; ++i) {
        SystemColors.staticEntries[i] = system[i];
        SystemColors.staticEntries[i].peFlags = 0;
    }
    for (int i = 0; i < 9; ++i) {
        // With n = 256, system entries 246 to 254 go to slots 10 to 18; entry 255 is not saved.
        SystemColors.staticEntries[10 + i] = system[n - 10 + i];
        SystemColors.staticEntries[10 + i].peFlags = 0;
    }
    SystemColors.staticSaved = true;
}

void SetXSysPalColors()
{
    const int n = PaletteSize();
    if (ActiveWindowsPalette == nullptr || n < 20) {
        TraceLogF(TraceColors, "SetXSysPalColors: ERROR: there is no palette.\n");
        return;
    }
    const PALETTEENTRY* entries = ActiveColormapPalette->logPalette->palPalEntry;
    // Writing starts at 1 and covers nine entries, so entry 0 keeps its colour, as does the last
    // one: with n = 256 the ranges are 1 to 9 and 246 to 254.
    const UINT lower = SetPaletteEntries(ActiveWindowsPalette, 1, 9, &entries[1]);
    const UINT upper = SetPaletteEntries(ActiveWindowsPalette, static_cast<UINT>(n - 10), 9, &entries[n - 10]);
    TraceLogF(TraceColors,
              "SetXSysPalColors: restored <%d> entries in lower and <%d> in upper static colors in Windows palette\n",
              static_cast<int>(lower), static_cast<int>(upper));
}

void UnsetXSysPalColors()
{
    const int n = PaletteSize();
    if (ActiveWindowsPalette == nullptr || n < 20 || !SystemColors.staticSaved) {
        TraceLogF(TraceColors, "UnsetXSysPalColors: ERROR: we do not have a palette\n");
        return;
    }
    TraceLogF(TraceColors, "UnsetXSysPalColors: writing out Windows colors\n");
    for (int i = 0; i < SavedStaticEntries; ++i) {
        const PALETTEENTRY& entry = SystemColors.staticEntries[i];
        // Turns the slot back into a palette index: slot 10 with n = 256 gives 246.
        TraceLogF(TraceColors, "UnsetXSysPalColors: entry <%d>: <%d>,<%d>,<%d>\n", i < 10 ? i : n - 20 + i,
                  entry.peRed, entry.peGreen, entry.peBlue);
    }
    const UINT lower = SetPaletteEntries(ActiveWindowsPalette, 1, 9, &SystemColors.staticEntries[1]);
    const UINT upper =
        SetPaletteEntries(ActiveWindowsPalette, static_cast<UINT>(n - 10), 9, &SystemColors.staticEntries[10]);
    TraceLogF(TraceColors,
              "UnsetXSysPalColors: set <%d> entries in lower and <%d> in upper static colors in Windows palette\n",
              static_cast<int>(lower), static_cast<int>(upper));
}

int RealizeScreenPalette(HDC context, const char* name)
{
    if (ActiveWindowsPalette == nullptr || context == nullptr)
        return -1;
    // Makes the next RealizePalette map the palette afresh, as its entries may have changed since
    // it was last realized.
    UnrealizeObject(ActiveWindowsPalette);
    const HPALETTE previous = SelectPalette(context, ActiveWindowsPalette, FALSE);
    const UINT foreground = RealizePalette(context);
    if (foreground == GDI_ERROR)
        TraceLogF(TraceColors, "%s: ERROR realizing foreground palette\n", name);
    else
        TraceLogF(TraceColors, "%s: Realized <%d> colors in foreground palette\n", name, static_cast<int>(foreground));
    // Selecting the earlier palette again leaves ActiveWindowsPalette unselected in the caller's
    // context. The answer still reports the foreground count, even if this second realization
    // fails.
    if (previous != nullptr) {
        SelectPalette(context, previous, TRUE);
        const UINT background = RealizePalette(context);
        if (background == GDI_ERROR)
            TraceLogF(TraceColors, "%s: ERROR realizing background palette\n", name);
        else
            TraceLogF(TraceColors, "%s: Realized <%d> colors in background palette\n", name,
                      static_cast<int>(background));
    }
    return foreground == GDI_ERROR ? -1 : static_cast<int>(foreground);
}

void ReleaseColors(HWND window)
{
    if (ActiveWindowsPalette == nullptr)
        return;
    // Must precede the realization below, which would otherwise show the old entries. It happens
    // even when no device context can be had afterwards.
    UnsetXSysPalColors();
    const HWND target = window != nullptr ? window : DisplayInfo.mainWindow;
    const HDC context = GetDC(target);
    if (context == nullptr)
        return;
    // The call answers the previous use, so the cases tell what was set before, not what is set
    // now.
    switch (SetSystemPaletteUse(context, SYSPAL_STATIC)) {
    case SYSPAL_NOSTATIC:
        TraceLogF(TraceColors, "ReleaseColors: successfully set system palette to STATIC, last value was NOSTATIC\n");
        break;
    case SYSPAL_STATIC:
        TraceLogF(TraceColors,
                  "ReleaseColors: DUPLICATE SETTING: set system palette to STATIC, last value was also STATIC\n");
        break;
    default:
        TraceLogF(TraceColors, "ReleaseColors: ERROR setting system palette to STATIC\n");
        break;
    }
    static_cast<void>(RealizeScreenPalette(context, "ReleaseColors"));
    ReleaseDC(target, context);
}
