/*
 * Checks that the system queries follow the environment: the reported platform, the free page file
 * size and the lookup of variables. Settings are changed between calls in one process, so the test
 * passes only if each query reads them anew.
 */
#include "win32/kernel32/system_info.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "win32/kernel32/errors.h"

using namespace win32;

namespace {

TEST(SystemInfo, SettingsChoosePlatformPageFileAndEnvironment)
{
    struct PlatformCase {
        const char* setting;  // null: unset
        DWORD platform;
    };
    for (const PlatformCase& c : {PlatformCase{nullptr, VER_PLATFORM_WIN32_NT}, PlatformCase{"nt", 2},
                                  PlatformCase{"95", 1}, PlatformCase{"win32s", 0}, PlatformCase{"WIN32S", 0}}) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting)
            ::setenv("XSERVER_PLATFORM", c.setting, 1);
        else
            ::unsetenv("XSERVER_PLATFORM");
        OSVERSIONINFO version{};
        version.dwOSVersionInfoSize = sizeof version;
        ASSERT_TRUE(GetVersionEx(&version));
        EXPECT_EQ(version.dwPlatformId, c.platform);
    }
    // The caller's size field must be right before the call; 12 is too small for the structure and
    // is refused.
    OSVERSIONINFO wrong{};
    wrong.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionEx(&wrong));

    ::setenv("XSERVER_PAGEFILE", "4096", 1);
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    EXPECT_EQ(status.dwAvailPageFile, 4096u);
    ::unsetenv("XSERVER_PAGEFILE");
    GlobalMemoryStatus(&status);
    EXPECT_GT(status.dwAvailPageFile, 0u);
    EXPECT_GE(status.dwTotalPhys, status.dwAvailPhys);

    ::setenv("OvxMixedCase", "value", 1);
    char buffer[16];
    EXPECT_EQ(GetEnvironmentVariable("OvxMixedCase", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "value");
    EXPECT_EQ(GetEnvironmentVariable("OVXMIXEDCASE", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(win32::getenv("ovxmixedcase"), "value");
    buffer[0] = 'z';
    // "value" needs 6 bytes with its terminator, so 5 is one short. Success returns the length
    // without the terminator, failure the size with it.
    EXPECT_EQ(GetEnvironmentVariable("OvxMixedCase", buffer, 5), 6u);  // short: nothing, the size
    EXPECT_EQ(buffer[0], 'z');
    // Cleared first, so that the code checked below can only come from the failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariable("OvxSurelyUnset", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(win32::getenv("OvxSurelyUnset"), nullptr);
}

}  // namespace
