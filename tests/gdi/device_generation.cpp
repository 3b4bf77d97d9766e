/*
 * Builds one server generation in the test process and takes it down again. The constructor goes
 * from display profile to configuration, caches, clients, screen and root window, and a failed
 * step returns early with Ok() still false. The destructor runs even then, and releases screens
 * and clients before the caches. The state is mostly process-wide globals, so two generations must
 * not overlap.
 */
#include "tests/gdi/device_generation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gdi/device_caches.h"
#include "gdi/fills.h"
#include "gdi/palettes.h"
#include "gdi/pens_brushes.h"
#include "gdi/screen_setup.h"
#include "server/atom.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "windowing/scratch.h"
#include "windowing/window.h"

namespace gditest {

DeviceGeneration::DeviceGeneration(const DeviceOptions& options)
{
    win32::desktop::DisplayProfile profile;
    profile.width = options.width;
    profile.height = options.height;
    profile.format = options.format;
    profile.platformId = options.platformId;
    win32::desktop::SelectDisplayProfile(profile);
    SetConfigDefaults(&ServerConfig);
    // The options go in after the defaults, which would otherwise overwrite them.
    ServerConfig.Color24Bit = options.color24Bit ? 1 : 0;
    ServerConfig.AllowDCCache = options.allowDCCache ? 1 : 0;
    ServerConfig.AllowScratchPixmap = options.allowScratchPixmap ? 1 : 0;
    ServerConfig.WindowMode = options.windowMode;
    DisplayInfo = WinDisplayInfo{};
    FillDisplayInfo(&DisplayInfo, false);
    DisplayInfo.maxWidth = options.width;
    DisplayInfo.maxHeight = options.height;
    ntfbSetReservedEntries(ServerConfig.PreserveSystemColors != 0);
    if (!ntfbBitmapCacheInit(BitmapCacheSize))
        return;
    ntfbDCCacheInit();
    ntfbClearBrushCache();
    ntfbResetPixmapStatistics();
    ntfbResetBitmapStatistics();

    ++serverGeneration;
    if (options.windowMode != 0) {
        InitAtomTable();
        // Remembered so that the destructor frees the atom table only if this generation started
        // it.
        atoms_ = true;
    }
    if (!clients_.Install())
        return;
    screenTable.screenCount = 0;
    screenTable.arraySize = MaxScreens;
    // These counts are global, so a previous generation's values would carry over without the
    // reset.
    screenPrivateCount = windowPrivateCount = gcPrivateCount = 0;
    ntfbSetUpScreens(&screenTable, 0, nullptr);
    // Everything below uses index 0, so exactly one screen must have been added.
    if (screenTable.screenCount != 1)
        return;
    ScreenRecord* screen = screenTable.screens[0];
    // The chain stops at the first failure; the root window comes last, just before it is started.
    if (!ResetScratchPixmapSlot(0) || !screen->MakeScreenResources(screen) || !MakeScratchGCs(0) ||
        !MakeDefaultStipple(0) || !MakeScreenRootWindow(screen))
        return;
    StartRootWindow(rootWindows[0]);
    ok_ = true;
}

void DeviceGeneration::TearDownScreens()
{
    DeleteAllResources();
    CloseAllScreens();
    // Done while the context and bitmap caches still exist; the destructor frees those later.
    ntfbScratchPixmapFreeAll();
}

DeviceGeneration::~DeviceGeneration()
{
    TearDownScreens();
    clients_.Uninstall();
    if (atoms_)
        FreeAtomTable();
    ntfbFreeRectsRegionCache();
    ntfbFreeBrushCache();
    ntfbFreePenCache();
    ntfbDCCacheFree();
    ntfbBitmapCacheFree();
    FreeConfigStrings(&ServerConfig);
    DisplayInfo = WinDisplayInfo{};
}

ScreenRecord* DeviceGeneration::Screen() const
{
    // Meaningful only once Ok() is true, as nothing is checked here.
    return screenTable.screens[0];
}

WindowNode* DeviceGeneration::Root() const
{
    return clients_.FirstRoot();
}

ClientRecord* DeviceGeneration::AddClient(int index)
{
    return clients_.Add(index);
}

}  // namespace gditest
