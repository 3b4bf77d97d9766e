#pragma once

// The test server program ("test_server_program" in the build directory): the server with the
// test device's screen, the wire target of tests until the device layer is written. Its screen
// is ScreenWidth x ScreenHeight in the profile named by XSERVER_TEST_PROFILE (default rgb24).

#include <cstring>
#include <string>

#include "tests/support/server_process.h"
#include "tests/testdev/test_device.h"

namespace testdev {

constexpr const char* ProfileVariable = "XSERVER_TEST_PROFILE";
// Set (to anything not empty), the image extension runs the test elements of tests/xie/support.
constexpr const char* XieKitVariable = "XSERVER_TEST_XIE_KIT";
constexpr const char* TestServerProgram = "test_server_program";
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

struct ProfileName {
    const char* name;
    Profile profile;
};

// pal8 is the 8-bit display with a palette, static8 the one without.
inline constexpr ProfileName ProfileNames[] = {
    {"pal8", Profile::Depth8Palette}, {"static8", Profile::Depth8Static}, {"rgb16", Profile::Depth16},
    {"rgb24", Profile::Depth24},      {"rgb32", Profile::Depth32},
};

inline const ProfileName* FindProfile(const char* name)
{
    for (const ProfileName& entry : ProfileNames) {
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

// The launcher's options for the test server on its own display with this profile.
inline ovx::test::ServerProcessOptions TestServerOptions(const std::string& profile)
{
    ovx::test::ServerProcessOptions options;
    options.program = ovx::test::BuildPath(TestServerProgram);
    options.environment = {{ProfileVariable, profile}};
    return options;
}

}  // namespace testdev
