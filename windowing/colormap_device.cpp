#include "windowing/colormap_device.h"

#include "server/screen.h"
#include "windowing/colormap.h"

ColormapDeviceProcs colormapDeviceProcs[ColormapDeviceScreens] = {};

namespace {

ColormapDeviceProcs* ProcsOf(const ScreenRecord* screen)
{
    if (screen == nullptr || screen->index < 0 || screen->index >= ColormapDeviceScreens)
        return nullptr;
    return &colormapDeviceProcs[screen->index];
}

}  // namespace

bool DeviceColormapCreated(ColormapRecord* colormap)
{
    ColormapDeviceProcs* procs = ProcsOf(colormap->screen);
    return procs != nullptr && procs->ColormapCreated != nullptr && procs->ColormapCreated(colormap);
}

void DeviceColormapFreed(ColormapRecord* colormap)
{
    ColormapDeviceProcs* procs = ProcsOf(colormap->screen);
    if (procs != nullptr && procs->ColormapFreed != nullptr)
        procs->ColormapFreed(colormap);
}

void DeviceInstallColormap(ColormapRecord* colormap)
{
    ColormapDeviceProcs* procs = ProcsOf(colormap->screen);
    if (procs != nullptr && procs->InstallColormap != nullptr)
        procs->InstallColormap(colormap);
}

void DeviceUninstallColormap(ColormapRecord* colormap)
{
    ColormapDeviceProcs* procs = ProcsOf(colormap->screen);
    if (procs != nullptr && procs->UninstallColormap != nullptr)
        procs->UninstallColormap(colormap);
}

int DeviceListInstalledColormaps(ScreenRecord* screen, std::uint32_t* ids)
{
    ColormapDeviceProcs* procs = ProcsOf(screen);
    if (procs == nullptr || procs->ListInstalledColormaps == nullptr)
        return 0;
    return procs->ListInstalledColormaps(screen, ids);
}

void DeviceStoreColorCells(ColormapRecord* colormap, int count, ColorItem* items)
{
    ColormapDeviceProcs* procs = ProcsOf(colormap->screen);
    if (procs != nullptr && procs->StoreColorCells != nullptr)
        procs->StoreColorCells(colormap, count, items);
}

void DeviceResolveRGB(ScreenRecord* screen, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue,
                      VisualRecord* visual)
{
    ColormapDeviceProcs* procs = ProcsOf(screen);
    if (procs != nullptr && procs->ResolveRGB != nullptr)
        procs->ResolveRGB(red, green, blue, visual);
}

void DeviceColormapWindowsFreed(ScreenRecord* screen, std::uint32_t colormapId)
{
    ColormapDeviceProcs* procs = ProcsOf(screen);
    if (procs != nullptr && procs->WindowsFreed != nullptr)
        procs->WindowsFreed(screen, colormapId);
}
