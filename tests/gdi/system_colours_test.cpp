// In the test process: AbortDDX gives back the system palette use and the desktop colours, the
// 4-bit display's colours, and the device cursors' life (realised count, no repeated showing,
// monochrome cursors at depth 4).

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gdi/abort_ddx.h"
#include "gdi/cursors.h"
#include "gdi/palettes.h"
#include "gdi/system_colours.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "windowing/cursor.h"

namespace {

using gditest::DeviceGeneration;
using gditest::DeviceOptions;
using win32::desktop::PixelFormat;

// Leaves the window in the global DisplayInfo.mainWindow; the calling test destroys it and sets
// the field back to null. Win32 refuses to register a class name twice in one process, so callers
// pass different names. A failed assertion returns from this helper alone, not from the calling
// test.
void MakeMainWindow(const char* className)
{
    win32::WNDCLASS windowClass{};
    windowClass.lpfnWndProc = win32::DefWindowProc;
    windowClass.lpszClassName = className;
    ASSERT_NE(win32::RegisterClass(&windowClass), 0);
    DisplayInfo.mainWindow = win32::CreateWindowEx(0, className, "", win32::WS_POPUP | win32::WS_VISIBLE, 0, 0, 160,
                                                   120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(DisplayInfo.mainWindow, nullptr);
}

TEST(SystemColoursInProcess, AbortDdxGivesBackTheStaticsAndTheDesktopColours)
{
    DeviceOptions options;
    options.format = PixelFormat::Pal8;
    DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    MakeMainWindow("AbortDdxMain");
    // Read before anything changes, as the values that the end of the test compares with.
    const win32::COLORREF face = win32::GetSysColor(win32::COLOR_BTNFACE);
    const win32::COLORREF desktop = win32::GetSysColor(win32::COLOR_BACKGROUND);
    // Saving has to come before the switch to black and white, so that the ordinary colours are
    // what gets saved.
    SaveMSSystemColors();
    SetBWSystemColors();
    // Shows that the switch took hold; otherwise the comparisons after AbortDDX could pass with
    // nothing restored.
    ASSERT_EQ(win32::GetSysColor(win32::COLOR_BTNFACE), 0xFFFFFFu);
    win32::HDC context = win32::GetDC(DisplayInfo.mainWindow);
    ASSERT_NE(context, nullptr);
    win32::SetSystemPaletteUse(context, win32::SYSPAL_NOSTATIC);
    // Set by hand, because this test takes the palette directly and not through a colour store.
    SystemColors.StaticColorsTaken = true;

    AbortDDX();
    // The context stays open across AbortDDX so that the palette use can be read back through it.
    EXPECT_EQ(win32::GetSystemPaletteUse(context), win32::SYSPAL_STATIC);
    win32::ReleaseDC(DisplayInfo.mainWindow, context);
    EXPECT_EQ(win32::GetSysColor(win32::COLOR_BTNFACE), face);
    EXPECT_EQ(win32::GetSysColor(win32::COLOR_BACKGROUND), desktop);
    EXPECT_FALSE(SystemColors.StaticColorsTaken);
    win32::DestroyWindow(DisplayInfo.mainWindow);
    DisplayInfo.mainWindow = nullptr;
}

TEST(SystemColoursInProcess, AFourBitDisplayDrawsItsSixteenStandardColours)
{
    DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    DisplayInfo.depth = 4;
    // No pixmap stands behind this header: kind, depth and screen are filled in and the rest stays
    // zero.
    DrawableHeader drawable{};
    drawable.kind = DrawablePixmap;
    drawable.depth = 4;
    drawable.screen = generation.Screen();
    struct Case {
        std::uint32_t pixel;
        // Red is the low byte, then green, then blue, and 2 in the top byte marks a
        // palette-relative colour, as PALETTERGB does: 0x020000FF is red and 0x02FF0000 is blue.
        // Pixel 0x19 has a bit above the four planes and must give the colour of pixel 9, since
        // 0x19 & 0xF is 9.
        win32::COLORREF color;
    };
    // 0 and all planes are black and white relative to the palette; the rest from the table.
    for (const Case& c : {Case{0, 0x02000000}, Case{1, 0x02000080}, Case{7, 0x02C0C0C0}, Case{9, 0x020000FF},
                          Case{12, 0x02FF0000}, Case{14, 0x02FFFF00}, Case{15, 0x02FFFFFF}, Case{0x19, 0x020000FF}})
        EXPECT_EQ(ntfbGetColor(&drawable, c.pixel), c.color) << c.pixel;
}

// A 16 x 16 cursor, source and mask all set.
struct TestCursor {
    // A row of 16 one-bit pixels takes 2 bytes, padded to 4, so 16 rows make 64 bytes.
    std::vector<std::uint8_t> source = std::vector<std::uint8_t>(4 * 16, 0xFF);
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(4 * 16, 0xFF);
    CursorBitsRecord bits{};
    CursorRecord cursor{};
    // The records point into this object's own members, so a copy would still point at the
    // original's. The device privates start out null.
    TestCursor()
    {
        bits.source = source.data();
        bits.mask = mask.data();
        bits.width = bits.height = 16;
        cursor.bits = &bits;
        cursor.foreRed = cursor.foreGreen = cursor.foreBlue = 0xFFFF;
    }
};

TEST(DeviceCursors, RealisedCursorsAreCountedShownOnceAndMonochromeAtFourBits)
{
    for (int depth : {24, 4}) {
        SCOPED_TRACE(depth);
        DeviceGeneration generation;
        ASSERT_TRUE(generation.Ok());
        MakeMainWindow(depth == 24 ? "CursorMain24" : "CursorMain4");
        DisplayInfo.depth = depth;
        ScreenRecord* screen = generation.Screen();
        // Both counts are taken once the generation is up, so that the later sums measure the two
        // test cursors and not cursors that existed before.
        const int live = win32::LiveCursors();
        const int realised = RealizedCursorCount();
        TestCursor first, second;
        ASSERT_TRUE(ntfbCursorCreated(screen, &first.cursor));
        ASSERT_TRUE(ntfbCursorCreated(screen, &second.cursor));
        EXPECT_EQ(RealizedCursorCount(), realised + 2);
        EXPECT_EQ(win32::LiveCursors(), live + 2);
        auto* made = static_cast<win32::HCURSOR>(first.cursor.devicePrivates[screen->index]);
        win32::ICONINFO info{};
        ASSERT_TRUE(win32::GetIconInfo(made, &info));
        // GetIconInfo reports a monochrome cursor by a null colour bitmap. The bitmaps it does
        // return belong to the caller, who deletes them here.
        EXPECT_EQ(info.hbmColor == nullptr, depth == 4);
        win32::DeleteObject(info.hbmMask);
        if (info.hbmColor != nullptr)
            win32::DeleteObject(info.hbmColor);

        ASSERT_TRUE(ntfbShowCursorShape(screen, &second.cursor, 0, 0));
        EXPECT_EQ(win32::GetCursor(), second.cursor.devicePrivates[screen->index]);
        // Shown already: the platform is not asked again.
        win32::SetCursor(nullptr);
        ASSERT_TRUE(ntfbShowCursorShape(screen, &second.cursor, 0, 0));
        EXPECT_EQ(win32::GetCursor(), nullptr);

        ASSERT_TRUE(ntfbCursorFreed(screen, &first.cursor));
        ASSERT_TRUE(ntfbCursorFreed(screen, &second.cursor));
        EXPECT_EQ(first.cursor.devicePrivates[screen->index], nullptr);
        EXPECT_EQ(RealizedCursorCount(), realised);
        EXPECT_EQ(win32::LiveCursors(), live);
        win32::DestroyWindow(DisplayInfo.mainWindow);
        DisplayInfo.mainWindow = nullptr;
    }
}

}  // namespace
