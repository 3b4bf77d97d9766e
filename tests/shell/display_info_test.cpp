/*
 * Checks what FillDisplayInfo reports about the screen, the platform and the Windows shell. Fill
 * prepares a simulated display, the XSERVER_PLATFORM variable and the 24-bit colour setting, then
 * fills the fixture's info from them. The shell tests also change the Winlogon registry key, and
 * the last test looks at the optional dump.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/config.h"
#include "shell/display_info.h"
#include "tests/server/trace_capture.h"
#include "tests/shell/shell_test_support.h"
#include "win32/desktop/display_profile.h"
#include "win32/user32/windows.h"

namespace {

constexpr char WinlogonKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

class DisplayFacts : public ConfigurationTest {
protected:
    // The variable and the display profile belong to the process, so both are put back before the
    // base fixture finishes.
    void TearDown() override
    {
        unsetenv("XSERVER_PLATFORM");
        win32::desktop::SelectDisplayProfile(win32::desktop::DisplayProfile{});
        ConfigurationTest::TearDown();
    }
    // Everything FillDisplayInfo depends on must be in place before the call. Clearing info first
    // keeps results of an earlier case from passing for new ones.
    void Fill(win32::desktop::PixelFormat format, const char* platform, bool color24)
    {
        win32::desktop::DisplayProfile profile;
        profile.width = 800;
        profile.height = 600;
        profile.format = format;
        win32::desktop::SelectDisplayProfile(profile);
        setenv("XSERVER_PLATFORM", platform, 1);
        ServerConfig.Color24Bit = color24 ? 1 : 0;
        info = WinDisplayInfo{};
        FillDisplayInfo(&info, false);
    }
};

TEST_F(DisplayFacts, DepthAndPaletteByProfile)
{
    using win32::desktop::PixelFormat;
    // A 16-bit format reports depth 24 when 24-bit colour is on, and on win32s even when it is
    // off; otherwise it reports 16, also for Rgb555. Palette and mono displays ignore the setting.
    // numColors is 20 for a palette of 256 and otherwise 1 << depth.
    const struct {
        PixelFormat format;
        const char* platform;
        bool color24;
        int depth;
        int sizePalette;
        int numColors;
    } cases[] = {
        {PixelFormat::Pal8, "nt", true, 8, 256, 20},
        {PixelFormat::Rgb565, "nt", true, 24, 0, 1 << 24},
        {PixelFormat::Rgb565, "95", false, 16, 0, 1 << 16},
        {PixelFormat::Rgb555, "nt", false, 16, 0, 1 << 16},
        {PixelFormat::Xrgb32, "nt", false, 24, 0, 1 << 24},
        {PixelFormat::Rgb24, "nt", false, 24, 0, 1 << 24},
        {PixelFormat::Rgb565, "win32s", false, 24, 0, 1 << 24},
        {PixelFormat::Pal8, "win32s", false, 8, 256, 20},
        {PixelFormat::Mono, "nt", true, 1, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(win32::desktop::FormatName(c.format)) + " " + c.platform);
        Fill(c.format, c.platform, c.color24);
        EXPECT_EQ(info.depth, c.depth);
        EXPECT_EQ(info.sizePalette, c.sizePalette);
        EXPECT_EQ(info.numColors, c.numColors);
    }
    // These checks see the last case only, which ran as "nt"; hence platform id 2.
    EXPECT_EQ(info.maxWidth, win32::GetSystemMetrics(win32::SM_CXFULLSCREEN));
    EXPECT_GT(info.widthInMM, 0);
    EXPECT_EQ(info.WindowsPlatformId, 2);
}

TEST_F(DisplayFacts, OldShellByPlatformAndWinlogon)
{
    using win32::desktop::PixelFormat;
    Fill(PixelFormat::Xrgb32, "nt", true);
    EXPECT_EQ(info.oldShell, 0);  // a fresh registry runs the new shell
    Fill(PixelFormat::Xrgb32, "95", true);
    EXPECT_EQ(info.oldShell, 0);
    Fill(PixelFormat::Xrgb32, "win32s", true);
    EXPECT_EQ(info.oldShell, 1);

    // On "nt" the Shell value decides, so naming the old program manager changes the answer from 0
    // to 1.
    win32::HKEY key = MakeKey(win32::HKEY_LOCAL_MACHINE, WinlogonKey);
    SetText(key, "Shell", "PROGMAN.EXE");
    win32::RegCloseKey(key);
    Fill(PixelFormat::Xrgb32, "nt", true);
    EXPECT_EQ(info.oldShell, 1);

    // Without the key: the old shell, and asking does not make the key.
    ASSERT_EQ(win32::RegDeleteKey(win32::HKEY_LOCAL_MACHINE, WinlogonKey), win32::ERROR_SUCCESS);
    // Capturing starts before the call so that a message about changing the shell would be
    // noticed.
    TraceCapture trace("general");
    Fill(PixelFormat::Xrgb32, "nt", true);
    EXPECT_EQ(info.oldShell, 1);
    EXPECT_FALSE(KeyExists(win32::HKEY_LOCAL_MACHINE, WinlogonKey));
    EXPECT_EQ(trace.Text().find("Changing shell"), std::string::npos);
}

TEST_F(DisplayFacts, DumpOnRequest)
{
    TraceCapture trace("statistics");
    Fill(win32::desktop::PixelFormat::Pal8, "95", true);
    // Statistics are wanted here, but Fill passes false for the dump, so nothing may appear yet.
    EXPECT_EQ(trace.Text(), "");
    FillDisplayInfo(&info, true);
    const std::string text = trace.Text();
    // Searching backwards from position 0 can match only at the start, so the dump must open with
    // these lines.
    EXPECT_EQ(text.rfind("displayInfo:\n\tOS              = Other (Win 95)\n", 0), 0u) << text;
    EXPECT_NE(text.find("\tdepth           = 8\n"), std::string::npos);
    EXPECT_NE(text.find("\tsizePalette     = 256\n"), std::string::npos);
}

}  // namespace
