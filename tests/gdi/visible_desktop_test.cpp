// The part of the X screen the desktop shows, in single-window mode.

#include <gtest/gtest.h>

#include "render/region/mi_region.h"
#include "render/region/region.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "shell/visible_desktop.h"
#include "tests/gdi/device_generation.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/windows.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

struct Boxes {
    int count;
    Box extents;
};

// A region without a data block is a single box held in its extents, so it counts as 1. The
// miRgnNotEmpty check then gives 0 for an empty region whatever its data pointer says.
Boxes Of(RegionRecord* region)
{
    const int count = region->data == nullptr ? 1 : static_cast<int>(region->data->count);
    return {miRgnNotEmpty(region) ? count : 0, region->extents};
}

class VisibleDesktop : public ::testing::Test {
protected:
    // The client rectangle and its desktop origin are read after the move and the show, because
    // the tests place foreign windows and work out expected boxes from them.
    void SetUp() override
    {
        ASSERT_TRUE(generation.Ok());
        ASSERT_TRUE(CreateMainWindow());
        win32::MoveWindow(DisplayInfo.mainWindow, 40, 30, 300, 200, win32::FALSE);
        win32::ShowWindow(DisplayInfo.mainWindow, win32::SW_SHOW);
        ASSERT_TRUE(win32::GetClientRect(DisplayInfo.mainWindow, &client));
        ASSERT_TRUE(win32::ClientToScreen(DisplayInfo.mainWindow, &origin));
        result = miRgnCreate(nullptr, 1);
    }
    // A test that adds a foreign window stores it in the fixture, so it is removed here even when
    // an assertion ends the test early.
    void TearDown() override
    {
        miRgnDestroy(result);
        if (foreign != nullptr)
            win32::RemoveForeignWindow(foreign);
        DestroyMainWindow();
    }

    // Static, since the initializer of generation calls it while the fixture is still being built.
    static gditest::DeviceOptions Desktop()
    {
        gditest::DeviceOptions options;
        options.width = 800;
        options.height = 600;
        return options;
    }
    gditest::DeviceGeneration generation{Desktop()};
    win32::RECT client{};
    win32::POINT origin{0, 0};
    RegionRecord* result = nullptr;
    win32::HWND foreign = nullptr;
};

TEST_F(VisibleDesktop, AForeignWindowOverTheRightHalfLeavesTheLeftHalf)
{
    const int half = client.right / 2;
    win32::ForeignWindowDescription description;
    description.className = "Covering";
    // The rectangle overshoots the client area by 5 above and 20 to the right and below. What
    // stays visible is then one full-height box from 0 to half, with no slivers at the edges.
    description.rect = {origin.x + half, origin.y - 5, origin.x + client.right + 20, origin.y + client.bottom + 20};
    foreign = win32::AddForeignWindow(description);
    ASSERT_NE(foreign, nullptr);
    ClipToVisibleDesktop(generation.Root(), nullptr, result, false);
    const Boxes boxes = Of(result);
    EXPECT_EQ(boxes.count, 1);
    EXPECT_EQ(boxes.extents.x1, 0);
    EXPECT_EQ(boxes.extents.y1, 0);
    EXPECT_EQ(boxes.extents.x2, half);
    EXPECT_EQ(boxes.extents.y2, client.bottom);
}

TEST_F(VisibleDesktop, TheClipAndTheScrollOffsetsChooseThePartOfTheRoot)
{
    DisplayInfo.curOffsetX = 50;
    DisplayInfo.curOffsetY = 10;
    const Box box{0, 0, 100, 100};
    RegionRecord* clip = miRgnCreate(&box, 1);
    ClipToVisibleDesktop(generation.Root(), clip, result, false);
    const Boxes boxes = Of(result);
    EXPECT_EQ(boxes.count, 1);
    EXPECT_EQ(boxes.extents.x1, 50);
    EXPECT_EQ(boxes.extents.y1, 10);
    EXPECT_EQ(boxes.extents.x2, 100);
    EXPECT_EQ(boxes.extents.y2, 100);
    miRgnDestroy(clip);
    DisplayInfo.curOffsetX = DisplayInfo.curOffsetY = 0;
}

TEST_F(VisibleDesktop, OnlyAMinimizedMainWindowSkipsWindowDrawing)
{
    PixmapRecord pixmap{};
    pixmap.drawable.kind = DrawablePixmap;
    EXPECT_FALSE(IsDrawableMinimized(WindowDrawable(generation.Root())));
    // State 2 counts as minimized for the root, while a pixmap is unaffected because it has no
    // place on the desktop. The state is global and goes back to 0 at the end.
    ServerConfig.WindowState = 2;
    EXPECT_TRUE(IsDrawableMinimized(WindowDrawable(generation.Root())));
    EXPECT_FALSE(IsDrawableMinimized(&pixmap.drawable));
    ServerConfig.WindowState = 0;
}

}  // namespace
