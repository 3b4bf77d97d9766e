#include "tests/testdev/test_generation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/scratch.h"
#include "windowing/window.h"

namespace testdev {

Generation::Generation(const Options& options)
{
    Reset(options);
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
    if (SetUpScreens() != 0)
        return;
    ScreenRecord* screen = screenTable.screens[0];
    if (!ResetScratchPixmapSlot(0))
        return;
    if (screen->MakeScreenResources != nullptr && !screen->MakeScreenResources(screen))
        return;
    if (!MakeScratchGCs(0) || !MakeDefaultStipple(0))
        return;
    if (!MakeScreenRootWindow(screen))
        return;
    StartRootWindow(rootWindows[0]);
    if (!MakeDefaultColormap(screen))
        return;
    ok_ = true;
}

Generation::~Generation()
{
    DeleteAllResources();
    CloseAllScreens();
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    clientSlotsInUse = 0;
}

ScreenRecord* Generation::Screen() const
{
    return screenTable.screens[0];
}

WindowNode* Generation::Root() const
{
    return roots_[0];
}

ClientRecord* Generation::AddClient(int index)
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

}  // namespace testdev
