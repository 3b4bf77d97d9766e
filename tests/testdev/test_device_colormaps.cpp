// The test device's colormap procedures: static cells filled as the Windows device layer
// fills them on a display without a palette, colours rounded by the visual's bits, stores
// recorded, one installed colormap per screen with its ColormapNotify walks, and the default
// colormap made as the device layer makes it.

#include <cstdint>

#include "server/screen.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_device_internal.h"
#include "windowing/colormap.h"
#include "windowing/window.h"

namespace testdev {
namespace {

std::uint32_t Quantise(std::uint32_t x, int v)
{
    if (v <= 0 || v > 16)
        return x;
    return (x >> (16 - v)) * 0xFFFF / ((1u << v) - 1);
}

std::uint16_t ResolveChannel(std::uint32_t value, std::uint32_t max, int v)
{
    if (max == 0)
        return 0;
    return static_cast<std::uint16_t>(Quantise((((max + 1) * value) >> 16) * 0xFFFF / max, v));
}

}  // namespace

void FillStaticCells(ColormapRecord* colormap)
{
    const VisualRecord* visual = colormap->visual;
    const int v = visual->bitsPerRgbValue;
    const std::uint32_t n = static_cast<std::uint32_t>(visual->colormapEntries);
    switch (visual->visualClass) {
    case StaticGray:
        for (std::uint32_t i = 0; i < n && n > 1; ++i) {
            const auto grey = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / (n - 1), v));
            colormap->redCells[i].color.own = {grey, grey, grey};
        }
        break;
    case StaticColor: {
        const int d = visual->planes;
        const int r = (d + 2) / 3;
        const int g = (d - r + 1) / 2;
        const int b = d - r - g;
        const auto field = [v](std::uint32_t value, int bits) {
            return bits <= 0 ? std::uint16_t{0}
                             : static_cast<std::uint16_t>(Quantise(value * 0xFFFF / ((1u << bits) - 1), v));
        };
        for (std::uint32_t i = 0; i < n; ++i)
            colormap->redCells[i].color.own = {field(i & ((1u << r) - 1), r),
                                               field((i >> r) & ((1u << g) - 1), g),
                                               field((i >> (r + g)) & ((1u << b) - 1), b)};
        break;
    }
    case TrueColor: {
        const std::uint32_t rm = visual->redMask >> visual->redOffset;
        const std::uint32_t gm = visual->greenMask >> visual->greenOffset;
        const std::uint32_t bm = visual->blueMask >> visual->blueOffset;
        for (std::uint32_t i = 0; i <= rm && rm > 0; ++i)
            colormap->redCells[i].color.own.red = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / rm, v));
        for (std::uint32_t i = 0; i <= gm && gm > 0; ++i)
            colormap->greenCells[i].color.own.green = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / gm, v));
        for (std::uint32_t i = 0; i <= bm && bm > 0; ++i)
            colormap->blueCells[i].color.own.blue = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / bm, v));
        break;
    }
    default:
        break;
    }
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

void ResolveByVisual(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, const VisualRecord* visual)
{
    const int v = visual->bitsPerRgbValue;
    const std::uint32_t n = static_cast<std::uint32_t>(visual->colormapEntries);
    switch (visual->visualClass) {
    case StaticGray: {
        const std::uint32_t grey = (30u * *red + 59u * *green + 11u * *blue) / 100;
        const auto value =
            n > 1 ? static_cast<std::uint16_t>(Quantise(((n * grey) >> 16) * 0xFFFF / (n - 1), v)) : std::uint16_t{0};
        *red = *green = *blue = value;
        break;
    }
    case GrayScale: {
        const auto value = static_cast<std::uint16_t>(Quantise((30u * *red + 59u * *green + 11u * *blue) / 100, v));
        *red = *green = *blue = value;
        break;
    }
    case StaticColor:
    case PseudoColor:
        *red = static_cast<std::uint16_t>(Quantise(*red, v));
        *green = static_cast<std::uint16_t>(Quantise(*green, v));
        *blue = static_cast<std::uint16_t>(Quantise(*blue, v));
        break;
    default:
        *red = ResolveChannel(*red, visual->redMask >> visual->redOffset, v);
        *green = ResolveChannel(*green, visual->greenMask >> visual->greenOffset, v);
        *blue = ResolveChannel(*blue, visual->blueMask >> visual->blueOffset, v);
        break;
    }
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
