/*
 * Plays the device behind a test screen: the screen's colormap hooks point at functions that note
 * what they are told in a DeviceRecord, which the tests read back. SetUp aims the global device
 * pointer at the fixture's own record before it installs the hooks. TearDown deletes the resources
 * while that pointer is still set, because freeing a colormap reaches a hook that writes through
 * it.
 */
#include "tests/windowing/colormap_fixture.h"

#include "tests/testdev/test_device.h"

namespace colormap_test {

DeviceRecord* device = nullptr;

namespace {

bool FakeColormapCreated(ColormapRecord* colormap)
{
    // A refusal returns before anything is filled or recorded, so the colormap gets no entry in
    // shown.
    if (device->refuseCreation)
        return false;
    testdev::FillStaticCells(colormap);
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
    // The screen allows one installed colormap, so a new one replaces the last.
    device->installed = {colormap->id};
}

void FakeUninstallColormap(ColormapRecord* colormap)
{
    // Uninstalling a colormap that isn't the installed one changes nothing.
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
            // For 5-6-5 the pixel 0x07E0 has green index 0x07E0 >> 5 = 63, stored under key
            // 0x0100003F. The colormap model test builds its keys the same way, so both must
            // change together.
            if (item.flags & DoGreen)
                shown[(1u << 24) | ((item.pixel & visual->greenMask) >> visual->greenOffset)].green = item.green;
            if (item.flags & DoBlue)
                shown[(2u << 24) | ((item.pixel & visual->blueMask) >> visual->blueOffset)].blue = item.blue;
        } else {
            // Channels whose flag is clear keep the value shown before.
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
    testdev::ResolveByVisual(red, green, blue, visual);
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
    // Slot 0 stays null; tests use clients 1 to 4.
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
