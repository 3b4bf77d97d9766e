#pragma once

// The device side of colormaps as the colormap layer reaches it: the screen's colormap
// procedures and the walk that tells windows their colormap went away.
// FIXME: the screen record does not hold its colormap procedures yet; until it does, each
// screen's procedures sit in this table, filled by whoever sets the screen up. Once the
// record has the slots, these calls read them instead.

#include <cstdint>

struct ColormapRecord;
struct ScreenRecord;
struct VisualRecord;

// One colour cell to store: pixel, the 16-bit channels, and which of them to write
// (bit 0 red, bit 1 green, bit 2 blue).
struct ColorItem {
    std::uint32_t pixel;
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
    std::uint8_t flags;
    std::uint8_t pad;
};

using ColormapCreatedProc = bool (*)(ColormapRecord* colormap);
using ColormapProc = void (*)(ColormapRecord* colormap);
using ListInstalledColormapsProc = int (*)(ScreenRecord* screen, std::uint32_t* ids);
using StoreColorCellsProc = void (*)(ColormapRecord* colormap, int count, ColorItem* items);
using ResolveRGBProc = void (*)(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual);
// Sends ColormapNotify (None, new) to every window of the screen using the colormap and
// takes it out of the windows that name it themselves.
using ColormapWindowsFreedProc = void (*)(ScreenRecord* screen, std::uint32_t colormapId);

struct ColormapDeviceProcs {
    ColormapCreatedProc ColormapCreated;
    ColormapProc ColormapFreed;
    ColormapProc InstallColormap;
    ColormapProc UninstallColormap;
    ListInstalledColormapsProc ListInstalledColormaps;
    StoreColorCellsProc StoreColorCells;
    ResolveRGBProc ResolveRGB;
    ColormapWindowsFreedProc WindowsFreed;  // optional
};

constexpr int ColormapDeviceScreens = 3;
// Per screen index; a screen without procedures refuses colormaps.
extern ColormapDeviceProcs colormapDeviceProcs[ColormapDeviceScreens];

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
void DeviceColormapWindowsFreed(ScreenRecord* screen, std::uint32_t colormapId);
