#pragma once

// The device side of colormaps as the colormap layer reaches it: the screen's colormap
// procedures, each tested before it is called, and the walk that tells windows about a
// colormap.

#include <cstdint>

#include "server/screen.h"

struct ColormapRecord;

// Each answers as the procedure would when the screen has none: creation refused, nothing
// installed, nothing stored, the colour left as it is.
[[nodiscard]] bool DeviceColormapCreated(ColormapRecord* colormap);
void DeviceColormapFreed(ColormapRecord* colormap);
void DeviceInstallColormap(ColormapRecord* colormap);
void DeviceUninstallColormap(ColormapRecord* colormap);
int DeviceListInstalledColormaps(ScreenRecord* screen, std::uint32_t* ids);
void DeviceStoreColorCells(ColormapRecord* colormap, int count, ColorItem* items);
void DeviceResolveRGB(ScreenRecord* screen, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue,
                      VisualRecord* visual);
// Sends ColormapNotify (None, new) to every window of the screen using the colormap and
// takes it out of the windows that name it themselves; nothing before the root exists.
void DeviceColormapWindowsFreed(ScreenRecord* screen, std::uint32_t colormapId);
