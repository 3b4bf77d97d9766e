// The test device's colormap procedures: static cells filled as the Windows device layer
// fills them on a display without a palette, colours rounded by the visual's bits, stores
// recorded, one installed colormap per screen with its ColormapNotify walks, and the default
// colormap made as the device layer makes it.

#include <cstdint>

#include "gdi/palettes.h"
#include "server/screen.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_device_internal.h"
#include "windowing/colormap.h"
#include "windowing/window.h"

namespace testdev {

// The static cells are filled as the device layer fills them.
void FillStaticCells(ColormapRecord* colormap)
{
    ntfbFillStaticCells(colormap);
}

namespace {

bool ColormapCreated(ColormapRecord* colormap)
{
    if (Fails("ColormapCreated"))
        return false;
    FillStaticCells(colormap);
    return true;
}

void ColormapFreed(ColormapRecord* colormap)
{
    Record("ColormapFreed");
    State& state = Device();
    if (state.installedColormap == colormap->id)
        state.installedColormap = 0;
}

void InstallColormap(ColormapRecord* colormap)
{
    Record("InstallColormap");
    State& state = Device();
    if (state.installedColormap == colormap->id)
        return;
    std::uint32_t old = state.installedColormap;
    std::uint32_t id = colormap->id;
    if (old != 0)
        VisitScreenWindows(colormap->screen, NotifyColormapUninstalled, &old);
    VisitScreenWindows(colormap->screen, NotifyColormapInstalled, &id);
    state.installedColormap = id;
}

void UninstallColormap(ColormapRecord* colormap)
{
    Record("UninstallColormap");
    State& state = Device();
    if (state.installedColormap != colormap->id)
        return;
    std::uint32_t id = colormap->id;
    VisitScreenWindows(colormap->screen, NotifyColormapUninstalled, &id);
    state.installedColormap = 0;
}

int ListInstalledColormaps(ScreenRecord*, std::uint32_t* ids)
{
    Record("ListInstalledColormaps");
    if (Device().installedColormap == 0)
        return 0;
    ids[0] = Device().installedColormap;
    return 1;
}

void StoreColorCells(ColormapRecord*, int count, ColorItem* items)
{
    Record("StoreColorCells");
    for (int i = 0; i < count; ++i)
        Device().colorStores.push_back(items[i]);
}

void ResolveRGB(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual)
{
    Record("ResolveRGB");
    ResolveByVisual(red, green, blue, visual);
}

}  // namespace

// Colours are brought to what the visual shows as the device layer brings them.
void ResolveByVisual(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, const VisualRecord* visual)
{
    VisualRecord copy = *visual;
    ntfbResolveRGB(red, green, blue, &copy);
}

void FillColormapSlots(ScreenRecord* screen)
{
    screen->ColormapCreated = ColormapCreated;
    screen->ColormapFreed = ColormapFreed;
    screen->InstallColormap = InstallColormap;
    screen->UninstallColormap = UninstallColormap;
    screen->ListInstalledColormaps = ListInstalledColormaps;
    screen->StoreColorCells = StoreColorCells;
    screen->ResolveRGB = ResolveRGB;
}

bool MakeDefaultColormap(ScreenRecord* screen)
{
    VisualRecord* visual = nullptr;
    for (int i = 0; i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId == screen->rootVisual)
            visual = &screen->visuals[i];
    }
    if (visual == nullptr)
        return false;
    ColormapRecord* colormap = nullptr;
    if (CreateColormap(screen->defaultColormap, screen, visual, &colormap, AllocNone, 0) != 0)
        return false;
    std::uint16_t red = 0xFFFF;
    std::uint16_t green = 0xFFFF;
    std::uint16_t blue = 0xFFFF;
    if (AllocColor(colormap, &red, &green, &blue, &screen->whitePixel, 0) != 0)
        return false;
    red = green = blue = 0;
    if (AllocColor(colormap, &red, &green, &blue, &screen->blackPixel, 0) != 0)
        return false;
    screen->InstallColormap(colormap);
    return true;
}

}  // namespace testdev
