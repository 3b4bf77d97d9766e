/*
 * Ties X colormaps to Windows palettes and turns pixels into the COLORREFs that GDI draws with. On
 * an 8-bit palette display each colormap gets a GDI palette and a LOGPALETTE copy at
 * initialization; installing the map selects that palette into the cached contexts, and storing
 * colours updates both. On other displays no palette is made, and the colormap's device private
 * stays null. The installed map of each screen and the active palette are shared state: install,
 * uninstall and uninitialize change them, and ntfbGetColor and ntfbSetPalette read them.
 */
#include "gdi/palettes.h"

#include <algorithm>
#include <cstring>

#include "gdi/device_caches.h"
#include "gdi/system_colours.h"
#include "gdi/window_paint.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/hwnd_records.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "windowing/colormap.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

using namespace win32;

// One slot per screen, null while nothing is installed. The slots do not own the colormaps, so
// ntfbUninitializeColormap has to empty the slot of a map that is going away.
ColormapRecord* InstalledColormaps[MaxScreens] = {};
// Borrowed from the installed colormap's device private, and set and cleared together with
// ActiveColormapPalette. It stays null on displays without a palette, which is why drawing code
// tests it before it selects anything.
HPALETTE ActiveWindowsPalette = nullptr;
ntfbColormapPalette* ActiveColormapPalette = nullptr;
int LowReservedEntries = 10;
int HighReservedEntries = 10;
// The first installation on a palette display only clears this flag; later ones send
// WM_REALIZE_PALETTE to the main window.
SystemColorsState SystemColors = [] {
    SystemColorsState state{};
    state.suppressRealizeMessage = true;
    return state;
}();

void ntfbSetReservedEntries(bool preserveSystemColors)
{
    // The counts bound what ntfbStoreColors may write: with 256 entries, 10 leaves 10 to 245
    // writable and 1 leaves 1 to 254. They have to be set before a colormap is initialized,
    // because MakeColormapPalette fixes the entry flags from them.
    LowReservedEntries = HighReservedEntries = preserveSystemColors ? 10 : 1;
}

namespace {

// A high byte of 2 makes a COLORREF palette-relative: GDI takes the nearest colour of the logical
// palette selected in the context instead of a dithered one.
constexpr COLORREF PaletteRelativeBlack = 0x02000000;

// The standard colours of a 4-bit display, (red, green, blue) by pixel.
constexpr BYTE StandardColors16[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};
constexpr COLORREF PaletteRelativeWhite = 0x02FFFFFF;

// True only for an 8-bit display that reports a palette. Palette creation, storing and selection
// on installation hang on this test.
bool PaletteDisplay()
{
    return DisplayInfo.depth == 8 && DisplayInfo.sizePalette != 0;
}

int ScreenIndex(const ScreenRecord* screen)
{
    // A null screen or an index out of range falls back to slot 0, so the result can index the
    // per-screen arrays without a further check.
    return screen != nullptr && screen->index >= 0 && screen->index < MaxScreens ? screen->index : 0;
}

std::uint32_t Quantise(std::uint32_t x, int bits)
{
    if (bits <= 0 || bits > 16)
        return x;
    // Keeps the top bits and spreads them over 0 to 0xFFFF again, so that full intensity stays
    // full: 0x8000 at 6 bits is 32, and 32 * 0xFFFF / 63 = 33287. For 16-bit input the product
    // fits in 32 bits even at 16 bits. A bit count outside 1 to 16 returns the value unchanged.
    return (x >> (16 - bits)) * 0xFFFF / ((1u << bits) - 1);
}

std::uint16_t Q16(std::uint32_t x, int bits)
{
    return static_cast<std::uint16_t>(Quantise(x, bits));
}

}  // namespace

void ntfbFillStaticCells(ColormapRecord* colormap)
{
    const VisualRecord* visual = colormap->visual;
    const int v = visual->bitsPerRgbValue;
    const std::uint32_t n = static_cast<std::uint32_t>(visual->colormapEntries);
    // Only the classes with fixed colours are filled here. The cells of the dynamic classes are
    // left alone.
    switch (visual->visualClass) {
    case StaticGray:
        // An even ramp from black to white: with 4 entries, cell 1 is 0xFFFF / 3 = 0x5555. The n >
        // 1 test keeps a single-entry map from dividing by zero.
        for (std::uint32_t i = 0; i < n && n > 1; ++i) {
            const std::uint16_t grey = Q16(i * 0xFFFF / (n - 1), v);
            colormap->redCells[i].color.own = {grey, grey, grey};
        }
        break;
    case StaticColor: {
        // Shares the planes out among the channels, with red in the lowest bits and blue getting
        // what is left: 8 planes give 3, 3 and 2, and 4 planes give 2, 1 and 1.
        const int d = visual->planes;
        const int r = (d + 2) / 3;
        const int g = (d - r + 1) / 2;
        const int b = d - r - g;
        const auto field = [v](std::uint32_t value, int bits) {
            // With few planes a channel can end up with no bits at all; it is then 0 instead of a
            // division by zero.
            return bits <= 0 ? std::uint16_t{0} : Q16(value * 0xFFFF / ((1u << bits) - 1), v);
        };
        for (std::uint32_t i = 0; i < n; ++i)
            colormap->redCells[i].color.own = {field(i & ((1u << r) - 1), r), field((i >> r) & ((1u << g) - 1), g),
                                               field((i >> (r + g)) & ((1u << b) - 1), b)};
        break;
    }
    case TrueColor: {
        // A mask shifted down is the channel's highest cell index: a 5-bit mask gives 31, so cells
        // 0 to 31 are filled. Each channel has its own cell array, and only that channel's member
        // is written, which is how CellColor reads them back. An empty mask fills nothing.
        const std::uint32_t rm = visual->redMask >> visual->redOffset;
        const std::uint32_t gm = visual->greenMask >> visual->greenOffset;
        const std::uint32_t bm = visual->blueMask >> visual->blueOffset;
        for (std::uint32_t i = 0; i <= rm && rm > 0; ++i)
            colormap->redCells[i].color.own.red = Q16(i * 0xFFFF / rm, v);
        for (std::uint32_t i = 0; i <= gm && gm > 0; ++i)
            colormap->greenCells[i].color.own.green = Q16(i * 0xFFFF / gm, v);
        for (std::uint32_t i = 0; i <= bm && bm > 0; ++i)
            colormap->blueCells[i].color.own.blue = Q16(i * 0xFFFF / bm, v);
        break;
    }
    default:
        break;
    }
}

namespace {

// The colour a TrueColor-style cell set gives pixel i of each channel.
RgbValue CellColor(const ColormapRecord* colormap, std::uint32_t pixel)
{
    const VisualRecord* visual = colormap->visual;
    if (visual->visualClass == TrueColor || visual->visualClass == DirectColor) {
        const std::uint32_t r = (pixel & visual->redMask) >> visual->redOffset;
        const std::uint32_t g = (pixel & visual->greenMask) >> visual->greenOffset;
        const std::uint32_t b = (pixel & visual->blueMask) >> visual->blueOffset;
        return {colormap->redCells[r].color.own.red, colormap->greenCells[g].color.own.green,
                colormap->blueCells[b].color.own.blue};
    }
    // The other classes keep whole colours in the red cells, indexed by the pixel itself, so the
    // pixel has to be below the number of entries.
    return colormap->redCells[pixel].color.own;
}

LOGPALETTE* NewLogPalette(int entries)
{
    // LOGPALETTE already holds one entry, so there is room for one more than asked for. The memory
    // comes zeroed, and the caller gives it back with xfree.
    const std::int64_t size = std::int64_t{sizeof(LOGPALETTE)} + std::int64_t{entries} * sizeof(PALETTEENTRY);
    auto* logPalette = static_cast<LOGPALETTE*>(xallocZeroed(size));
    if (logPalette == nullptr)
        return nullptr;
    logPalette->palVersion = 0x300;
    logPalette->palNumEntries = static_cast<WORD>(entries);
    return logPalette;
}

PALETTEENTRY* Entries(LOGPALETTE* logPalette)
{
    return logPalette->palPalEntry;
}

bool Equal(const PALETTEENTRY& entry, BYTE red, BYTE green, BYTE blue)
{
    // The flags are left out on purpose of the comparison: two entries of one colour count as
    // equal even when only one is PC_NOCOLLAPSE.
    return entry.peRed == red && entry.peGreen == green && entry.peBlue == blue;
}

// The palette entries a colormap's cells become: the cells 10 to n - 11 with their colours.
void LoadPaletteFromCells(ColormapRecord* colormap, int n)
{
    const int visualClass = colormap->visual->visualClass;
    // With 256 entries this covers 10 to 245, leaving the 20 static ones alone; with 20 or fewer
    // the loop does not run.
    for (int j = 10; j <= n - 11; ++j) {
        ColorItem item{};
        item.pixel = static_cast<std::uint32_t>(j);
        item.flags = DoAllChannels;
        // Multiplying by 257 repeats a byte in both halves of the 16-bit value, so the high byte
        // that ntfbStoreColors keeps is the byte itself: entry 10 asks for (10, 9, 8) and entry 11
        // for (11, 10, 9).
        if (IsDynamicClass(visualClass)) {
            // Placeholders that are all different, so that no two entries collapse.
            item.red = static_cast<std::uint16_t>((j & 0xFF) * 257);
            item.green = static_cast<std::uint16_t>(((j - 1) & 0xFF) * 257);
            item.blue = static_cast<std::uint16_t>(((j - 2) & 0xFF) * 257);
        } else {
            const RgbValue color = CellColor(colormap, static_cast<std::uint32_t>(j));
            item.red = color.red;
            item.green = color.green;
            item.blue = color.blue;
        }
        // Storing writes the GDI palette and its copy together, but does nothing while the device
        // private is null. The private therefore has to be attached to the colormap before this
        // function is called.
        ntfbStoreColors(colormap, 1, &item);
    }
}

// The 20 static cells hold what Windows shows there.
void AllocateSystemColors(ColormapRecord* colormap, const PALETTEENTRY* system, int n)
{
    TraceLogF(TraceColors, "ntfbInitializeColormap: allocate system colors\n");
    const int visualClass = colormap->visual->visualClass;
    for (int j = 0; j < n; ++j) {
        // Only the first ten and last ten entries are handled; the cells between them come from
        // LoadPaletteFromCells.
        if (j >= 10 && j < n - 10)
            continue;
        std::uint16_t red = static_cast<std::uint16_t>(system[j].peRed * 257);
        std::uint16_t green = static_cast<std::uint16_t>(system[j].peGreen * 257);
        std::uint16_t blue = static_cast<std::uint16_t>(system[j].peBlue * 257);
        switch (visualClass) {
        case GrayScale:
            // A grey map keeps just two of these colours, white in the last cell and black in the
            // others, and is then allocated like the colour classes.
            red = green = blue = j == n - 1 ? 0xFFFF : 0;
            [[fallthrough]];
        case PseudoColor:
        case DirectColor: {
            std::uint32_t pixel = static_cast<std::uint32_t>(j);
            // Dynamic maps go through the allocator instead of having their cells written
            // directly, so the cells are taken as well as coloured. The static classes below have
            // nothing to allocate and are written in place.
            static_cast<void>(AllocColor(colormap, &red, &green, &blue, &pixel, 0));
            break;
        }
        case StaticColor:
            colormap->redCells[j].color.own = {red, green, blue};
            break;
        case StaticGray:
            if (j == n - 1)
                colormap->redCells[j].color.own = {0xFFFF, 0xFFFF, 0xFFFF};
            break;
        default:
            break;
        }
    }
}

// A dynamic map starts with the Windows colours in its static entries (with ChangeWhitePixel
// entry 1 is white instead).
void WriteBackWindowsStatics(ColormapRecord* colormap, int n)
{
    // Needs the saved Windows colours, and at least 20 entries so that the lower and upper ten do
    // not overlap.
    if (!SystemColors.staticSaved || n < 20)
        return;
    auto* device = static_cast<ntfbColormapPalette*>(colormap->devicePrivate);
    PALETTEENTRY* entries = Entries(device->logPalette);
    const bool whiteAtOne = ServerConfig.ChangeWhitePixel != 0;
    // Entry 0 is left alone, and entry 1 too when it is to be white. With 256 entries, saved
    // colours 1 or 2 to 9 go to the same places and 10 to 18 go to 246 to 254; entry 255 keeps
    // what it has.
    const int first = whiteAtOne ? 2 : 1;
    for (int i = first; i <= 9; ++i)
        entries[i] = SystemColors.staticEntries[i];
    for (int i = 0; i < 9; ++i)
        entries[n - 10 + i] = SystemColors.staticEntries[10 + i];
    // Written straight to the palette. Through ntfbStoreColors these entries would count as a
    // client's write to the static colours, and their colours could be shifted to make them
    // unique.
    const UINT lower =
        SetPaletteEntries(device->palette, static_cast<UINT>(first), static_cast<UINT>(10 - first), &entries[first]);
    const UINT upper = SetPaletteEntries(device->palette, static_cast<UINT>(n - 10), 9, &entries[n - 10]);
    TraceLogF(TraceColors,
              "ntfbInitializeColormap: successfully set <%d> Win entries in lower and <%d> in upper static colors\n",
              static_cast<int>(lower), static_cast<int>(upper));
    if (whiteAtOne) {
        ColorItem white{};
        white.pixel = 1;
        white.red = white.green = white.blue = 0xFFFF;
        white.flags = DoAllChannels;
        ntfbStoreColors(colormap, 1, &white);
    }
}

// A 4-bit display's cells hold its 16 colours: StaticGray keeps only the grey ones.
void EnterStandardColors(ColormapRecord* colormap)
{
    const int visualClass = colormap->visual->visualClass;
    // The colour table has 16 rows, so a larger map is filled only that far.
    const int n = std::min<int>(colormap->visual->colormapEntries, 16);
    for (int i = 0; i < n; ++i) {
        std::uint16_t red = static_cast<std::uint16_t>(StandardColors16[i][0] * 257);
        std::uint16_t green = static_cast<std::uint16_t>(StandardColors16[i][1] * 257);
        std::uint16_t blue = static_cast<std::uint16_t>(StandardColors16[i][2] * 257);
        switch (visualClass) {
        case StaticGray:
            // This keeps pixels 0, 7, 8 and 15, which are black, two greys and white. The other
            // cells stay on the ramp that ntfbFillStaticCells gave them.
            if (red == green && green == blue)
                colormap->redCells[i].color.own = {red, green, blue};
            break;
        case StaticColor:
            colormap->redCells[i].color.own = {red, green, blue};
            break;
        case GrayScale:
        case PseudoColor: {
            std::uint32_t pixel = static_cast<std::uint32_t>(i);
            static_cast<void>(AllocColor(colormap, &red, &green, &blue, &pixel, 0));
            break;
        }
        default:
            break;
        }
    }
}

bool MakeColormapPalette(ColormapRecord* colormap)
{
    const int n = colormap->visual->colormapEntries;
    // The upper limit is the size of the local array the system entries are read into.
    if (n <= 0 || n > 256)
        return false;
    LOGPALETTE* logPalette = NewLogPalette(n);
    if (logPalette == nullptr)
        return false;
    PALETTEENTRY* entries = Entries(logPalette);
    // Starts zeroed, so without a device context the palette is built from black instead of stack
    // contents.
    PALETTEENTRY system[256] = {};
    HDC context = GetDC(DisplayInfo.mainWindow);
    if (context != nullptr) {
        GetSystemPaletteEntries(context, 0, static_cast<UINT>(n), system);
        ReleaseDC(DisplayInfo.mainWindow, context);
    }
    const bool takeStatics = ServerConfig.PreserveSystemColors == 0;
    if (takeStatics) {
        SaveMSSystemColors();
        SaveStaticEntries(system, n);
    }
    std::memcpy(entries, system, sizeof(PALETTEENTRY) * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // With 256 entries and one reserved at either end, 1 to 254 are marked PC_NOCOLLAPSE,
        // which asks GDI for a system entry of their own rather than a match with an existing
        // colour. Only 10 to 245 are blanked; 1 to 9 and 246 to 254 keep the system colours just
        // copied.
        if (i >= LowReservedEntries && i <= n - HighReservedEntries - 1) {
            entries[i].peFlags = PC_NOCOLLAPSE;
            if (i >= 10 && i <= n - 11)
                entries[i].peRed = entries[i].peGreen = entries[i].peBlue = 0;
        } else {
            entries[i].peFlags = 0;
        }
    }
    if (takeStatics && ServerConfig.ChangeWhitePixel != 0)
        entries[n - 1].peRed = entries[n - 1].peGreen = entries[n - 1].peBlue = 255;
    HPALETTE palette = CreatePalette(logPalette);
    auto* device = static_cast<ntfbColormapPalette*>(xalloc(sizeof(ntfbColormapPalette)));
    // Either allocation can fail without the other, so whatever was made is given back. The
    // colormap's device private is still null then, and ntfbUninitializeColormap finds nothing to
    // free.
    if (palette == nullptr || device == nullptr) {
        if (palette != nullptr)
            DeleteObject(palette);
        xfree(device);
        xfree(logPalette);
        return false;
    }
    // From here the colormap owns the GDI palette, the LOGPALETTE and this record, until
    // ntfbUninitializeColormap frees all three. The LOGPALETTE is kept because ntfbStoreColors
    // compares new colours with it and writes from it.
    device->palette = palette;
    device->logPalette = logPalette;
    colormap->devicePrivate = device;
    if (ServerConfig.PreserveSystemColors != 0)
        AllocateSystemColors(colormap, system, n);
    LoadPaletteFromCells(colormap, n);
    if (takeStatics && IsDynamicClass(colormap->visual->visualClass))
        WriteBackWindowsStatics(colormap, n);
    return true;
}

bool SelectedInCache(HPALETTE palette)
{
    // Asks GDI what each context really holds rather than relying on the cache's own record of
    // palettes.
    for (const DCCacheEntry& entry : DCCache) {
        if (entry.deviceContext != nullptr && GetCurrentObject(entry.deviceContext, OBJ_PAL) == palette)
            return true;
    }
    return false;
}

void NotifyWindows(ScreenRecord* screen, VisitWindowProc visit, std::uint32_t id)
{
    // Without a root window on the screen there is no tree to walk, and nobody is told.
    if (rootWindows != nullptr && rootWindows[ScreenIndex(screen)] != nullptr)
        VisitScreenWindows(screen, visit, &id);
}

}  // namespace

bool ntfbInitializeColormap(ColormapRecord* colormap)
{
    TraceLogF(TraceColors, "ntfbInitializeColormap: entry ---> \n");
    // Cleared first, because a null private is how the other functions know that a map has no
    // palette.
    colormap->devicePrivate = nullptr;
    // Has to come before the palette is made: LoadPaletteFromCells reads the cells of the static
    // classes to fill the entries.
    if (!IsDynamicClass(colormap->visual->visualClass))
        ntfbFillStaticCells(colormap);
    if (PaletteDisplay()) {
        if (!MakeColormapPalette(colormap))
            return false;
    } else if (DisplayInfo.depth == 4) {
        EnterStandardColors(colormap);
    }
    TraceLogF(TraceColors, "ntfbInitializeColormap: return TRUE - exit <<< \n");
    return true;
}

void ntfbUninitializeColormap(ColormapRecord* colormap)
{
    const int screen = ScreenIndex(colormap->screen);
    TraceLogF(TraceColors, "ntfbUninitializeColormap: colormap - %d  current - %d\n", colormap->id,
              InstalledColormaps[screen] != nullptr ? InstalledColormaps[screen]->id : 0);
    // The slot is emptied without telling windows or choosing another map; ntfbUninstallColormap
    // is the one that does both.
    if (InstalledColormaps[screen] == colormap)
        InstalledColormaps[screen] = nullptr;
    auto* device = static_cast<ntfbColormapPalette*>(colormap->devicePrivate);
    if (device == nullptr)
        return;
    // The globals only borrow this palette, so they have to let go of it before it is deleted.
    if (ActiveWindowsPalette == device->palette) {
        ActiveWindowsPalette = nullptr;
        ActiveColormapPalette = nullptr;
    }
    // An uninstalled map's palette can still sit in the cached contexts, where it could not be
    // deleted.
    if (SelectedInCache(device->palette))
        ntfbChangePalette(nullptr);
    DeleteObject(device->palette);
    xfree(device->logPalette);
    xfree(device);
    colormap->devicePrivate = nullptr;
}

void ntfbChangePalette(HPALETTE palette)
{
    for (DCCacheEntry& entry : DCCache) {
        if (entry.deviceContext == nullptr)
            continue;
        if (palette != nullptr) {
            HPALETTE previous = SelectPalette(entry.deviceContext, palette, FALSE);
            // Only the first palette found is remembered. When map A is installed and then map B,
            // the entry still holds what the context had before A, and that is what a null
            // argument puts back.
            if (entry.earlierPalette == nullptr)
                entry.earlierPalette = previous;
            // Selecting alone does not map the logical entries to the system palette; realizing
            // does.
            const UINT realized = RealizePalette(entry.deviceContext);
            if (realized == GDI_ERROR)
                TraceLogF(TraceColors, "ntfbChangePalette: ERROR realizing foreground palette\n");
            else
                TraceLogF(TraceColors, "ntfbChangePalette: Realized <%d> colors in foreground palette\n",
                          static_cast<int>(realized));
        } else if (entry.earlierPalette != nullptr) {
            SelectPalette(entry.deviceContext, entry.earlierPalette, FALSE);
            RealizePalette(entry.deviceContext);
        }
    }
}

void ntfbInstallColormap(ColormapRecord* colormap)
{
    const int screen = ScreenIndex(colormap->screen);
    ColormapRecord* current = InstalledColormaps[screen];
    TraceLogF(TraceColors, "ntfbInstallColormap: colormap - %d  current - %d\n", colormap->id,
              current != nullptr ? current->id : 0);
    if (current == colormap)
        return;
    // Windows hear of the outgoing map first and then of the new one, both before the slot
    // changes. Installing the map that is already there sends nothing.
    if (current != nullptr)
        NotifyWindows(colormap->screen, NotifyColormapUninstalled, current->id);
    NotifyWindows(colormap->screen, NotifyColormapInstalled, colormap->id);
    InstalledColormaps[screen] = colormap;
    auto* device = static_cast<ntfbColormapPalette*>(colormap->devicePrivate);
    // Without a palette, installing a map is bookkeeping only: the slot and the notices are all
    // there is.
    if (!PaletteDisplay() || device == nullptr)
        return;
    ActiveWindowsPalette = device->palette;
    ActiveColormapPalette = device;
    ntfbChangePalette(device->palette);
    if (SystemColors.suppressRealizeMessage)
        SystemColors.suppressRealizeMessage = false;
    else if (DisplayInfo.mainWindow != nullptr)
        SendMessage(DisplayInfo.mainWindow, WM_REALIZE_PALETTE, 0, 0);
}

void ntfbUninstallColormap(ColormapRecord* colormap)
{
    const int screen = ScreenIndex(colormap->screen);
    ColormapRecord* current = InstalledColormaps[screen];
    TraceLogF(TraceColors, "ntfbUninstallColormap: colormap - %d  current - %d\n", colormap->id,
              current != nullptr ? current->id : 0);
    // A map that is not the installed one is left alone, and no window is told.
    if (current != colormap)
        return;
    auto* device = static_cast<ntfbColormapPalette*>(colormap->devicePrivate);
    if (device != nullptr && ActiveWindowsPalette == device->palette) {
        ActiveWindowsPalette = nullptr;
        ActiveColormapPalette = nullptr;
    }
    // The slot is emptied before a replacement is installed, so ntfbInstallColormap finds no
    // current map and does not announce this removal a second time.
    InstalledColormaps[screen] = nullptr;
    NotifyWindows(colormap->screen, NotifyColormapUninstalled, colormap->id);
    // The default map is itself the last resort, so removing it leaves the screen with none
    // installed.
    if (colormap->id == colormap->screen->defaultColormap)
        return;
    // In the multi-window mode the map of the active window's X top-level takes its place,
    // else the default colormap.
    ColormapRecord* fallback = nullptr;
    if (ServerConfig.WindowMode == 1 && rootWindows != nullptr && rootWindows[screen] != nullptr) {
        if (WindowNode* topLevel = FindTopLevelByHwnd(GetActiveWindow()); topLevel != nullptr && screen == 0)
            fallback =
                static_cast<ColormapRecord*>(LookupResourceByType(EffectiveColormap(topLevel), ResourceTypeColormap));
    }
    if (fallback == nullptr)
        fallback = static_cast<ColormapRecord*>(
            LookupResourceByType(colormap->screen->defaultColormap, ResourceTypeColormap));
    if (fallback != nullptr && colormap->screen->InstallColormap != nullptr)
        colormap->screen->InstallColormap(fallback);
}

int ntfbListInstalledColormaps(ScreenRecord* screen, std::uint32_t* ids)
{
    // At most one map is installed per screen, so the caller's array needs room for one id. It is
    // not written when the result is 0.
    const ColormapRecord* installed = InstalledColormaps[ScreenIndex(screen)];
    if (installed == nullptr)
        return 0;
    ids[0] = installed->id;
    return 1;
}

void MakeColorUnique(const PALETTEENTRY* entries, int count, int skip, const PALETTEENTRY* extra, int extraCount,
                     BYTE* red, BYTE* green, BYTE* blue)
{
    // Decided once, before anything moves: a grey shifts only its red channel, so (128, 128, 128)
    // becomes (129, 128, 128), while (10, 20, 30) becomes (11, 21, 31).
    const bool grey = *red == *green && *green == *blue;
    bool up[3] = {true, true, true};
    BYTE* channels[3] = {red, green, blue};
    const auto taken = [&] {
        for (int i = 0; i < count; ++i) {
            // The entry about to be written is passed over, or its own old colour would count as
            // taken.
            if (i != skip && Equal(entries[i], *red, *green, *blue))
                return true;
        }
        for (int i = 0; i < extraCount; ++i) {
            if (Equal(extra[i], *red, *green, *blue))
                return true;
        }
        return false;
    };
    // The search is bounded, so when the steps run out the colour can still equal another entry.
    for (int step = 0; step < UniqueColorSteps && taken(); ++step) {
        for (int c = 0; c < (grey ? 1 : 3); ++c) {
            BYTE& value = *channels[c];
            // Each channel turns round at its end instead of wrapping: (255, 0, 0) goes to (254,
            // 1, 1) and then to (253, 2, 2).
            if (up[c] && value == 255)
                up[c] = false;
            else if (!up[c] && value == 0)
                up[c] = true;
            value = static_cast<BYTE>(up[c] ? value + 1 : value - 1);
        }
    }
}

namespace {

bool IsStaticEntry(int pixel, int n)
{
    // With 256 entries these are 1 to 9 and 246 to 254. The first and last entries do not count,
    // and neither does the -1 that ntfbStoreColors uses for a pixel outside the palette.
    return (pixel >= 1 && pixel <= 9) || (pixel >= n - 10 && pixel <= n - 2);
}

// A client writes a static entry: while the server has the focus it takes the static entries
// and paints the desktop in black and white.
void TakeStaticColors(ntfbColormapPalette* device, int pixel)
{
    TraceLogF(TraceColors, "ntfbStoreColors: writing to static colors has been requested on pixel <%d>\n", pixel);
    // Recorded before the checks, so the wish stands even when the entries cannot be taken now.
    // StaticColorsTaken is set only at the very end, so after an early return the next write to a
    // static entry tries again.
    SystemColors.StaticColorsWanted = true;
    if (SystemColors.StaticColorsTaken)
        return;
    TraceLogF(TraceColors, "ntfbStoreColors: writing to system colors not currently enabled\n");
    if (!SystemColors.ServerInForeground) {
        TraceLogF(TraceColors, "ntfbStoreColors: WARNING: no focus - cannot enable writing to syste colors now\n");
        return;
    }
    if (device == nullptr || device->palette == nullptr) {
        TraceLogF(TraceColors, "ntfbStoreColors: ERROR: We cannot get the palette at this moment.\n");
        return;
    }
    const HWND active = GetActiveWindow();
    const HDC context = active != nullptr ? GetDC(active) : nullptr;
    if (context == nullptr) {
        TraceLogF(TraceColors, "ntfbStoreColors: ERROR: cannot get the active window?\n");
        return;
    }
    // SYSPAL_NOSTATIC cuts the static system colours down to black and white. The palette is then
    // unrealized, because realizing it again would otherwise keep the mapping made while the other
    // static entries were reserved.
    const UINT previous = SetSystemPaletteUse(context, SYSPAL_NOSTATIC);
    TraceLogF(TraceColors, "ntfbStoreColors: SetSystemPaletteUse NOSTATIC: last value <%u>\n", previous);
    UnrealizeObject(device->palette);
    const HPALETTE earlier = SelectPalette(context, device->palette, FALSE);
    const UINT foreground = RealizePalette(context);
    TraceLogF(TraceColors, "ntfbStoreColors: Realized <%d> colors in foreground palette\n",
              foreground == GDI_ERROR ? -1 : static_cast<int>(foreground));
    if (earlier != nullptr) {
        // The context gets its earlier palette back in the background, which does not push out the
        // colours just realized.
        SelectPalette(context, earlier, TRUE);
        const UINT background = RealizePalette(context);
        TraceLogF(TraceColors, "ntfbStoreColors: Realized <%d> colors in background palette\n",
                  background == GDI_ERROR ? -1 : static_cast<int>(background));
    }
    ReleaseDC(active, context);
    // What is already on the screen was drawn under the old mapping, so the whole window is
    // repainted.
    InvalidateRect(active, nullptr, TRUE);
    SetBWSystemColors();
    SetXSysPalColors();
    SystemColors.StaticColorsTaken = true;
}

}  // namespace

void ntfbStoreColors(ColormapRecord* colormap, int count, ColorItem* items)
{
    auto* device = static_cast<ntfbColormapPalette*>(colormap->devicePrivate);
    if (!PaletteDisplay() || device == nullptr) {
        TraceLogF(TraceColors, "ntfbStoreColors: ERROR: no palette\n");
        return;
    }
    const int n = device->logPalette->palNumEntries;
    PALETTEENTRY* entries = Entries(device->logPalette);
    for (int i = 0; i < count; ++i) {
        const ColorItem& item = items[i];
        // The comparison is unsigned, so a huge pixel cannot turn into a valid index. The -1 fails
        // both range tests below, and the item is skipped.
        const int pixel = item.pixel < static_cast<std::uint32_t>(n) ? static_cast<int>(item.pixel) : -1;
        if (ServerConfig.PreserveSystemColors == 0 && IsStaticEntry(pixel, n))
            TakeStaticColors(device, pixel);
        // Outside the server's writable entries the Windows palette stays as it is.
        if (pixel < LowReservedEntries || pixel > n - HighReservedEntries - 1)
            continue;
        // Starts from the present entry, so channels without their flag keep their value and the
        // entry keeps its flags. Of the 16-bit values only the high byte is used: 0xABCD becomes
        // 0xAB.
        PALETTEENTRY wanted = entries[pixel];
        if (item.flags & DoRed)
            wanted.peRed = static_cast<BYTE>(item.red >> 8);
        if (item.flags & DoGreen)
            wanted.peGreen = static_cast<BYTE>(item.green >> 8);
        if (item.flags & DoBlue)
            wanted.peBlue = static_cast<BYTE>(item.blue >> 8);
        if (Equal(entries[pixel], wanted.peRed, wanted.peGreen, wanted.peBlue))
            continue;
        // While the server may take over the static entries, the saved Windows colours are kept
        // clear of as well, although the palette itself may no longer hold them.
        const PALETTEENTRY* saved =
            SystemColors.staticSaved && ServerConfig.PreserveSystemColors == 0 ? SystemColors.staticEntries : nullptr;
        MakeColorUnique(entries, n, pixel, saved, saved != nullptr ? SavedStaticEntries : 0, &wanted.peRed,
                        &wanted.peGreen, &wanted.peBlue);
        TraceLogF(TraceColors, "ntfbStoreColors: Need to call SetPaletteEntries with <%d>,<%d>,<%d>, at pixel <%d>\n",
                  wanted.peRed, wanted.peGreen, wanted.peBlue, pixel);
        // The copy is updated first because SetPaletteEntries reads from it, and because later
        // items in the same call have to differ from this one too.
        entries[pixel].peRed = wanted.peRed;
        entries[pixel].peGreen = wanted.peGreen;
        entries[pixel].peBlue = wanted.peBlue;
        const UINT set = SetPaletteEntries(device->palette, static_cast<UINT>(pixel), 1, &entries[pixel]);
        TraceLogF(TraceColors, "ntfbStoreColors: Successfully set <%d> values in Windows palette\n",
                  static_cast<int>(set));
    }
}

void ntfbResolveRGB(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual)
{
    const int v = visual->bitsPerRgbValue;
    switch (visual->visualClass) {
    case StaticGray: {
        const std::uint32_t n = static_cast<std::uint32_t>(visual->colormapEntries);
        const std::uint32_t grey = (30u * *red + 59u * *green + 11u * *blue) / 100;
        // The weighted grey picks one of n equal cells, whose value is then spread over the full
        // range: pure red gives grey 19660, which with 4 entries is cell 1, or 21845.
        const std::uint32_t cell = n > 1 ? ((n * grey) >> 16) * 0xFFFF / (n - 1) : grey;
        *red = *green = *blue = Q16(cell, v);
        break;
    }
    case GrayScale:
        *red = *green = *blue = Q16((30u * *red + 59u * *green + 11u * *blue) / 100, v);
        break;
    case StaticColor:
    case PseudoColor:
        *red = Q16(*red, v);
        *green = Q16(*green, v);
        *blue = Q16(*blue, v);
        break;
    case TrueColor:
    case DirectColor: {
        const auto channel = [v](std::uint16_t value, std::uint32_t mask, std::uint32_t shift) {
            // The largest value the channel can hold. With a 5-bit mask it is 31, and 0x8000
            // becomes 32 * 0x8000 >> 16 = 16, then 16 * 0xFFFF / 31 = 33824 before the rounding to
            // the visual's bits. An empty mask or a shift of 32 or more gives 0.
            const std::uint32_t most = shift < 32 ? mask >> shift : 0;
            if (most == 0)
                return std::uint16_t{0};
            return Q16((((most + 1) * value) >> 16) * 0xFFFF / most, v);
        };
        *red = channel(*red, visual->redMask, visual->redOffset);
        *green = channel(*green, visual->greenMask, visual->greenOffset);
        *blue = channel(*blue, visual->blueMask, visual->blueOffset);
        break;
    }
    default:
        break;
    }
}

void ntfbColormapMasks(ScreenRecord* screen, std::uint32_t* red, std::uint32_t* green, std::uint32_t* blue)
{
    // With no map installed on the screen all three masks come back as 0.
    const ColormapRecord* installed = InstalledColormaps[ScreenIndex(screen)];
    const VisualRecord* visual = installed != nullptr ? installed->visual : nullptr;
    *red = visual != nullptr ? visual->redMask : 0;
    *green = visual != nullptr ? visual->greenMask : 0;
    *blue = visual != nullptr ? visual->blueMask : 0;
}

namespace {

BYTE ChannelByte(std::uint32_t pixel, std::uint32_t mask, std::uint32_t shift, std::uint32_t bits)
{
    if (mask == 0 || shift >= 32)
        return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    // Lines the channel up with the top of a byte: a 5-bit 31 becomes 248, not 255, and a 10-bit
    // 1023 becomes 255.
    return static_cast<BYTE>(bits <= 8 ? value << (8 - bits) : value >> (bits - 8));
}

}  // namespace

COLORREF ntfbGetColor(DrawableHeader* drawable, std::uint32_t pixel)
{
    const int depth = drawable->depth;
    // Bits above the depth are dropped, so that the comparison with all planes below works. Depth
    // 32 is kept apart because a 32-bit value cannot be shifted by 32.
    if (depth < 32)
        pixel &= (1u << depth) - 1;
    COLORREF color = 0;
    const std::uint32_t allPlanes = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    const ColormapRecord* installed = InstalledColormaps[ScreenIndex(drawable->screen)];
    const VisualRecord* installedVisual = installed != nullptr ? installed->visual : nullptr;
    const std::uint32_t lowBits = installedVisual != nullptr ? installedVisual->channelPrecision : 0;
    // The order of the cases matters. 1-bit drawables get plain black or white, and in deeper ones
    // pixel 0 and the pixel with all planes set are black and white before any colormap is asked,
    // whatever its cells hold.
    if (depth == 1) {
        color = pixel == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255);
    } else if (pixel == 0) {
        color = PaletteRelativeBlack;
    } else if (pixel == allPlanes) {
        color = PaletteRelativeWhite;
    } else if (PaletteDisplay()) {
        // Names an entry of the logical palette instead of a colour, so the result is right only
        // in a context that has the colormap's palette selected.
        color = PALETTEINDEX(static_cast<WORD>(pixel));
    } else if (depth == 4) {
        const BYTE* standard = StandardColors16[pixel & 15];
        color = 0x02000000u | RGB(standard[0], standard[1], standard[2]);
    } else if (drawable->kind == DrawablePixmap) {
        // A pixmap has no colormap of its own, so its pixel is split by the masks of the installed
        // map's visual. With none installed the colour is black.
        if (installedVisual != nullptr) {
            const BYTE red =
                ChannelByte(pixel, installedVisual->redMask, installedVisual->redOffset, installedVisual->redBits);
            const BYTE green = ChannelByte(pixel, installedVisual->greenMask, installedVisual->greenOffset,
                                           installedVisual->greenBits);
            const BYTE blue =
                ChannelByte(pixel, installedVisual->blueMask, installedVisual->blueOffset, installedVisual->blueBits);
            color = 0x02000000u | (static_cast<COLORREF>(blue) << 16) | (static_cast<COLORREF>(green) << 8) | red;
        } else {
            color = PaletteRelativeBlack;
        }
        color |= lowBits;
    } else {
        auto* window = reinterpret_cast<WindowNode*>(drawable);
        ColormapRecord* colormap = const_cast<ColormapRecord*>(installed);
        const std::uint32_t id = EffectiveColormap(window);
        // The installed map is used directly when it is the window's own; otherwise the window's
        // map is looked up by id, and the installed one still serves if that finds nothing.
        if (installed == nullptr || id != installed->id) {
            auto* found = static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
            if (found != nullptr)
                colormap = found;
        }
        RgbItem rgb{};
        // QueryColors returns 0 on success. The 16-bit channels are cut to their high bytes and
        // packed with blue highest and red lowest, as a COLORREF wants them.
        if (colormap != nullptr && QueryColors(colormap, 1, &pixel, &rgb) == 0)
            color = 0x02000000u | (static_cast<COLORREF>(rgb.blue >> 8) << 16) |
                    (static_cast<COLORREF>(rgb.green >> 8) << 8) | (rgb.red >> 8);
        else
            color = PaletteRelativeBlack;
        color |= lowBits;
    }
    TraceLogF(TraceColors, "ntfbGetColor: exit <<<: Got Color: pixel=%08x color=%08x\n", pixel, color);
    return color;
}

HPALETTE ntfbSetPalette(HDC context, DrawableHeader* drawable)
{
    if (ActiveWindowsPalette == nullptr || context == nullptr)
        return nullptr;
    // ntfbChangePalette already keeps the active palette selected in the cached contexts. Null
    // tells the caller that nothing was changed and nothing has to be restored.
    if (drawable != nullptr && drawable->kind == DrawablePixmap &&
        reinterpret_cast<PixmapRecord*>(drawable)->contextCacheSlot >= 0)
        return nullptr;
    HPALETTE previous = SelectPalette(context, ActiveWindowsPalette, FALSE);
    const UINT realized = RealizePalette(context);
    if (realized == GDI_ERROR)
        TraceLogF(TraceColors, "ntfbSetPalette: ERROR realizing foreground palette\n");
    else
        TraceLogF(TraceColors, "ntfbSetPalette: Realized <%d> colors in foreground palette\n",
                  static_cast<int>(realized));
    return previous;
}

void ntfbRestorePalette(HDC context, HPALETTE previous)
{
    if (previous == nullptr || context == nullptr)
        return;
    // Put back as a background palette, so that it does not take system entries from the active
    // colormap. A null previous palette, as ntfbSetPalette returns when it did nothing, ends the
    // call early.
    SelectPalette(context, previous, TRUE);
    const UINT realized = RealizePalette(context);
    if (realized == GDI_ERROR)
        TraceLogF(TraceColors, "ntfbRestorePalette: ERROR realizing background palette\n");
    else
        TraceLogF(TraceColors, "ntfbRestorePalette: Realized <%d> colors in background palette\n",
                  static_cast<int>(realized));
}
