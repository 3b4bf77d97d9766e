/*
 * Calls a screen's colormap procedures through pointers that may be null, and starts the walk that
 * tells windows a colormap is gone. The functions that take a colormap read its screen first, then
 * test the screen and the procedure, so either one may be missing, but the colormap itself must
 * not be null.
 */
#include "windowing/colormap_device.h"

#include "server/drawable.h"
#include "windowing/colormap.h"
#include "windowing/window.h"

bool DeviceColormapCreated(ColormapRecord* colormap)
{
    ScreenRecord* screen = colormap->screen;
    return screen != nullptr && screen->ColormapCreated != nullptr && screen->ColormapCreated(colormap);
}

void DeviceColormapFreed(ColormapRecord* colormap)
{
    ScreenRecord* screen = colormap->screen;
    if (screen != nullptr && screen->ColormapFreed != nullptr)
        screen->ColormapFreed(colormap);
}

void DeviceInstallColormap(ColormapRecord* colormap)
{
    ScreenRecord* screen = colormap->screen;
    if (screen != nullptr && screen->InstallColormap != nullptr)
        screen->InstallColormap(colormap);
}

void DeviceUninstallColormap(ColormapRecord* colormap)
{
    ScreenRecord* screen = colormap->screen;
    if (screen != nullptr && screen->UninstallColormap != nullptr)
        screen->UninstallColormap(colormap);
}

int DeviceListInstalledColormaps(ScreenRecord* screen, std::uint32_t* ids)
{
    // The zero returned here leaves ids unwritten, so the result says how many entries may be
    // read.
    if (screen == nullptr || screen->ListInstalledColormaps == nullptr)
        return 0;
    return screen->ListInstalledColormaps(screen, ids);
}

void DeviceStoreColorCells(ColormapRecord* colormap, int count, ColorItem* items)
{
    ScreenRecord* screen = colormap->screen;
    if (screen != nullptr && screen->StoreColorCells != nullptr)
        screen->StoreColorCells(colormap, count, items);
}

void DeviceResolveRGB(ScreenRecord* screen, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue,
                      VisualRecord* visual)
{
    if (screen != nullptr && screen->ResolveRGB != nullptr)
        screen->ResolveRGB(red, green, blue, visual);
}

void DeviceColormapWindowsFreed(ScreenRecord* screen, std::uint32_t colormapId)
{
    // The index range is tested before rootWindows is indexed with it; the order of the terms
    // matters.
    if (screen == nullptr || rootWindows == nullptr || screen->index < 0 || screen->index >= MaxScreens ||
        rootWindows[screen->index] == nullptr)
        return;
    // The id is passed as the address of this parameter, which is valid only until this function
    // returns.
    VisitScreenWindows(screen, NotifyColormapFreed, &colormapId);
}
