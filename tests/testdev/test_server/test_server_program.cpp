// The test server: the server program as it runs, with the test device's screen in place of
// the device layer's. The screen's profile comes from XSERVER_TEST_PROFILE (see
// test_server.h); an unknown profile ends the program before anything starts.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/os/fatal_error.h"
#include "server/server_main.h"
#include "shell/standin_entry.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_server/test_server.h"

namespace {

constexpr int StringCannotAddScreen = 311;

testdev::Options screenOptions;

// Every generation starts from a fresh device with the chosen profile.
void SetUpTestScreens(ScreenTable*, int, char**)
{
    testdev::Reset(screenOptions);
    if (testdev::SetUpScreens() < 0)
        FatalErrorById(StringCannotAddScreen, 0);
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
    screenOptions.width = testdev::ScreenWidth;
    screenOptions.height = testdev::ScreenHeight;
    screenSetUpHook = SetUpTestScreens;
    return RunServerProgram(argc, argv);
}
