// The test server: the server program as it runs, with the test device's screen in place of
// the device layer's. The screen's profile comes from XSERVER_TEST_PROFILE (see
// test_server.h); an unknown profile ends the program before anything starts. With
// XSERVER_TEST_XIE_KIT set, the image extension runs the test elements of tests/xie/support.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/os/fatal_error.h"
#include "server/server_main.h"
#include "shell/entry.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_server/test_server.h"
#include "tests/xie/support/xie_test_kit.h"
#include "win32/desktop/desktop.h"
#include "win32/kernel32/process.h"
#include "win32/libraries/dialogs/dialog_library.h"
#include "win32/user32/windows.h"

namespace {

constexpr int StringCannotAddScreen = 311;

testdev::Options screenOptions;

// Every generation starts from a fresh device with the chosen profile, and its screen gets its
// default colormap as a device's screen set-up makes it (before the root window, so the root
// starts with the colormap installed). A screen without one would answer BadColor to every
// client that uses the set-up block's colormap id.
void SetUpTestScreens(ScreenTable* screens, int, char**)
{
    testdev::Reset(screenOptions);
    if (testdev::SetUpScreens() < 0)
        FatalErrorById(StringCannotAddScreen, 0);
    for (int i = 0; i < screens->screenCount; ++i) {
        if (!testdev::MakeDefaultColormap(screens->screens[i]))
            FatalErrorById(StringCannotAddScreen, 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* name = std::getenv(testdev::ProfileVariable);
    if (name != nullptr && name[0] != '\0') {
        const testdev::ProfileName* entry = testdev::FindProfile(name);
        if (entry == nullptr) {
            std::fprintf(stderr, "%s: unknown %s \"%s\"\n", argv[0], testdev::ProfileVariable, name);
            return 2;
        }
        screenOptions.profile = entry->profile;
    }
    const char* kit = std::getenv(testdev::XieKitVariable);
    if (kit != nullptr && kit[0] != '\0')
        xiekit::InstallKitAtEverySetUp();
    screenOptions.width = testdev::ScreenWidth;
    screenOptions.height = testdev::ScreenHeight;
    screenSetUpHook = SetUpTestScreens;
    static_cast<void>(win32::desktop::StartDesktop());
    RegisterLibraryStandIns();
    const int status = win32::RunWinMain(argc, argv, WinMain);
    win32::desktop::StopDesktop();
    return status;
}
