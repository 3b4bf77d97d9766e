/*
 * Runs the set-up steps in the constructor and undoes them in the destructor, working on the
 * server's global tables. The first step that fails ends the constructor and leaves Ok() false, so
 * a test asks Ok() before using the screen or the root. The destructor runs either way and deletes
 * the resources before it closes the screens.
 */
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
    if (!clients_.Install())
        return;
    // These are globals, so whatever an earlier generation in the same process left is cleared
    // before screens are added.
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
    clients_.Uninstall();
}

ScreenRecord* Generation::Screen() const
{
    return screenTable.screens[0];
}

WindowNode* Generation::Root() const
{
    return clients_.FirstRoot();
}

ClientRecord* Generation::AddClient(int index)
{
    return clients_.Add(index);
}

}  // namespace testdev
