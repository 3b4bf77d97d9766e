#include "tests/windowing/colormap_fixture.h"

namespace colormap_test {

DeviceRecord* device = nullptr;

namespace {

std::uint32_t ChannelMax(std::uint32_t mask, std::uint32_t shift)
{
    return mask >> shift;
}

std::uint16_t ResolveChannel(std::uint32_t value, std::uint32_t max, int v)
{
    return static_cast<std::uint16_t>(Quantise((((max + 1) * value) >> 16) * 0xFFFF / max, v));
}

bool FakeColormapCreated(ColormapRecord* colormap)
{
    if (device->refuseCreation)
        return false;
    const VisualRecord* visual = colormap->visual;
    const int v = visual->bitsPerRgbValue;
    const std::uint32_t n = static_cast<std::uint32_t>(visual->colormapEntries);
    switch (visual->visualClass) {
    case StaticGray:
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto grey = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / (n - 1), v));
            colormap->redCells[i].color.own = {grey, grey, grey};
        }
        break;
    case StaticColor: {
        const int d = visual->planes;
        const int r = (d + 2) / 3;
        const int g = (d - r + 1) / 2;
        const int b = d - r - g;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t rf = i & ((1u << r) - 1);
            const std::uint32_t gf = (i >> r) & ((1u << g) - 1);
            const std::uint32_t bf = (i >> (r + g)) & ((1u << b) - 1);
            colormap->redCells[i].color.own = {
                static_cast<std::uint16_t>(Quantise(rf * 0xFFFF / ((1u << r) - 1), v)),
                static_cast<std::uint16_t>(Quantise(gf * 0xFFFF / ((1u << g) - 1), v)),
                static_cast<std::uint16_t>(Quantise(bf * 0xFFFF / ((1u << b) - 1), v))};
        }
        break;
    }
    case TrueColor: {
        const std::uint32_t rm = ChannelMax(visual->redMask, visual->redOffset);
        const std::uint32_t gm = ChannelMax(visual->greenMask, visual->greenOffset);
        const std::uint32_t bm = ChannelMax(visual->blueMask, visual->blueOffset);
        for (std::uint32_t i = 0; i <= rm; ++i)
            colormap->redCells[i].color.own.red = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / rm, v));
        for (std::uint32_t i = 0; i <= gm; ++i)
            colormap->greenCells[i].color.own.green = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / gm, v));
        for (std::uint32_t i = 0; i <= bm; ++i)
            colormap->blueCells[i].color.own.blue = static_cast<std::uint16_t>(Quantise(i * 0xFFFF / bm, v));
        break;
    }
    default:
        break;
    }
    device->shown[colormap->id].clear();
    return true;
}

void FakeColormapFreed(ColormapRecord* colormap)
{
    device->freed.push_back(colormap->id);
    device->shown.erase(colormap->id);
}

void FakeInstallColormap(ColormapRecord* colormap)
{
    device->installed = {colormap->id};
}

void FakeUninstallColormap(ColormapRecord* colormap)
{
    if (!device->installed.empty() && device->installed[0] == colormap->id)
        device->installed.clear();
}

int FakeListInstalledColormaps(ScreenRecord*, std::uint32_t* ids)
{
    if (device->installed.empty())
        return 0;
    ids[0] = device->installed[0];
    return 1;
}

void FakeStoreColorCells(ColormapRecord* colormap, int count, ColorItem* items)
{
    device->batchSizes.push_back(count);
    auto& shown = device->shown[colormap->id];
    const VisualRecord* visual = colormap->visual;
    for (int i = 0; i < count; ++i) {
        const ColorItem& item = items[i];
        device->stores.push_back(item);
        if (colormap->visualClass >= TrueColor) {
            // One entry per channel index, kept apart in the key's top bits.
            if (item.flags & DoRed)
                shown[(0u << 24) | ((item.pixel & visual->redMask) >> visual->redOffset)].red = item.red;
            if (item.flags & DoGreen)
                shown[(1u << 24) | ((item.pixel & visual->greenMask) >> visual->greenOffset)].green = item.green;
            if (item.flags & DoBlue)
                shown[(2u << 24) | ((item.pixel & visual->blueMask) >> visual->blueOffset)].blue = item.blue;
        } else {
            RgbValue& value = shown[item.pixel];
            if (item.flags & DoRed)
                value.red = item.red;
            if (item.flags & DoGreen)
                value.green = item.green;
            if (item.flags & DoBlue)
                value.blue = item.blue;
        }
    }
}

}  // namespace

void FakeResolveRGB(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual)
{
    const int v = visual->bitsPerRgbValue;
    const std::uint32_t n = static_cast<std::uint32_t>(visual->colormapEntries);
    switch (visual->visualClass) {
    case StaticGray: {
        const std::uint32_t grey = (30u * *red + 59u * *green + 11u * *blue) / 100;
        const auto value = static_cast<std::uint16_t>(Quantise(((n * grey) >> 16) * 0xFFFF / (n - 1), v));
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
        *red = ResolveChannel(*red, ChannelMax(visual->redMask, visual->redOffset), v);
        *green = ResolveChannel(*green, ChannelMax(visual->greenMask, visual->greenOffset), v);
        *blue = ResolveChannel(*blue, ChannelMax(visual->blueMask, visual->blueOffset), v);
        break;
    }
}

void ColormapTest::SetUp()
{
    device = &record;
    ServerConfig.PreserveSystemColors = 1;
    ServerConfig.ChangeWhitePixel = 0;
    for (int kind = 0; kind < VisualKinds; ++kind)
        visuals[kind] = MakeVisual(kind);
    screen.index = 0;
    screen.visualCount = VisualKinds;
    screen.visuals = visuals;
    screen.defaultColormap = FakeClientID(0);
    screen.maxInstalledColormaps = 1;
    screen.minInstalledColormaps = 1;
    screen.ColormapCreated = FakeColormapCreated;
    screen.ColormapFreed = FakeColormapFreed;
    screen.InstallColormap = FakeInstallColormap;
    screen.UninstallColormap = FakeUninstallColormap;
    screen.ListInstalledColormaps = FakeListInstalledColormaps;
    screen.StoreColorCells = FakeStoreColorCells;
    screen.ResolveRGB = FakeResolveRGB;
    // The state's root is a drawable header only: no window walk may reach it.
    rootWindows[0] = nullptr;
    for (int i = 1; i < 5; ++i)
        clients[i] = state.AddClient(i);
}

void ColormapTest::TearDown()
{
    DeleteAllResources();
    device = nullptr;
}

ColormapRecord* ColormapTest::Create(int kind, int client, int alloc, std::uint32_t n)
{
    ColormapRecord* colormap = nullptr;
    const int result = CreateColormap(IdOf(client, n), &screen, &visuals[kind], &colormap, alloc, client);
    EXPECT_EQ(result, 0) << VisualName(kind);
    return colormap;
}

}  // namespace colormap_test
