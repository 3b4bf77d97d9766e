#include "tests/gdi/device_generation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gdi/device_caches.h"
#include "gdi/fills.h"
#include "gdi/palettes.h"
#include "gdi/pens_brushes.h"
#include "gdi/screen_setup.h"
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
    ServerConfig.Color24Bit = options.color24Bit ? 1 : 0;
    ServerConfig.AllowDCCache = options.allowDCCache ? 1 : 0;
    ServerConfig.AllowScratchPixmap = options.allowScratchPixmap ? 1 : 0;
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
    clientSlots = slots_.data();
    rootWindows = roots_.data();
    clientSlotsInUse = 1;
    firstFreeClientSlot = 1;
    clients_[0] = std::make_unique<ClientRecord>();
    serverClient = clients_[0].get();
    InitClientRecord(serverClient, 0, nullptr);
    slots_[0] = serverClient;
    if (!InitClientResourceTable(serverClient))
        return;
    screenTable.screenCount = 0;
    screenTable.arraySize = MaxScreens;
    screenPrivateCount = windowPrivateCount = gcPrivateCount = 0;
    ntfbSetUpScreens(&screenTable, 0, nullptr);
    if (screenTable.screenCount != 1)
        return;
    ScreenRecord* screen = screenTable.screens[0];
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
    ntfbScratchPixmapFreeAll();
}

DeviceGeneration::~DeviceGeneration()
{
    TearDownScreens();
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    clientSlotsInUse = 0;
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
    return screenTable.screens[0];
}

WindowNode* DeviceGeneration::Root() const
{
    return roots_[0];
}

ClientRecord* DeviceGeneration::AddClient(int index)
{
    clients_[index] = std::make_unique<ClientRecord>();
    ClientRecord* client = clients_[index].get();
    InitClientRecord(client, index, nullptr);
    slots_[index] = client;
    clientSlotsInUse = std::max(clientSlotsInUse, index + 1);
    if (!InitClientResourceTable(client))
        ADD_FAILURE() << "no resource table for client " << index;
    return client;
}

}  // namespace gditest
