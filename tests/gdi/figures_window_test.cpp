// Figures on a window, read from the desktop: the main window shows the root scrolled by the
// pan offsets, and clipping follows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "win32/desktop/framebuffer.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/gc.h"
#include "windowing/window.h"

namespace {

using namespace figure_test;

constexpr char TestWindowClass[] = "FigureTestMain";

// A borderless main window over the whole desktop, its client corner at the desktop's.
class WindowFigures : public ::testing::Test {
protected:
    void SetUp() override
    {
        gditest::DeviceOptions options;
        options.width = 160;
        options.height = 120;
        generation = std::make_unique<gditest::DeviceGeneration>(options);
        ASSERT_TRUE(generation->Ok());
        win32::WNDCLASS windowClass{};
        windowClass.lpfnWndProc = win32::DefWindowProc;
        windowClass.lpszClassName = TestWindowClass;
        ASSERT_NE(win32::RegisterClass(&windowClass), 0);
        DisplayInfo.mainWindow = win32::CreateWindowEx(0, TestWindowClass, "", win32::WS_POPUP | win32::WS_VISIBLE, 0,
                                                       0, 160, 120, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(DisplayInfo.mainWindow, nullptr);
        root = generation->Root();
    }
    void TearDown() override
    {
        win32::DestroyWindow(DisplayInfo.mainWindow);
        DisplayInfo.mainWindow = nullptr;
        win32::UnregisterClass(TestWindowClass, nullptr);
    }
    std::vector<std::uint32_t> Desktop() { return win32::desktop::SnapshotDevice(win32::desktop::Framebuffer()); }
    std::unique_ptr<gditest::DeviceGeneration> generation;
    WindowNode* root = nullptr;
};

TEST_F(WindowFigures, DrawingAndClippingLandAtThePanOffset)
{
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    TestGC gc(&root->drawable);
    gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    const RegionRectangle clip{45, 25, 20, 100};
    ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
    ValidateGCFor(&root->drawable, gc.gc);
    const SpanPoint square[] = {{40, 30}, {80, 30}, {80, 50}, {40, 50}};
    gc.gc->ops->FillPoly(&root->drawable, gc.gc, 0, 0, 4, square);
    const std::vector<std::uint32_t> desktop = Desktop();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const int rx = x + 30, ry = y + 20;  // the root pixel shown here
            const bool lit = rx >= 45 && rx < 65 && ry >= 30 && ry < 50;
            ASSERT_EQ(desktop[y * 160 + x] != 0, lit) << x << "," << y;
        }
}

TEST_F(WindowFigures, ADrawWithoutItsScratchPixmapLeavesTheNextDrawClippedRight)
{
    DisplayInfo.curOffsetX = 30;
    DisplayInfo.curOffsetY = 20;
    TestGC gc(&root->drawable);
    const RegionRectangle clip{50, 40, 10, 10};
    ASSERT_EQ(dixSetClipRectangles(gc.gc, 0, 0, 1, &clip, 0), 0);
    // A partial plane mask needs a scratch pixmap, which a tiny page file refuses.
    ::setenv("XSERVER_PAGEFILE", "1", 1);
    gc.Set(GXcopy, 0x00FF00, 0xFFFFFF, 0);
    const SpanPoint square[] = {{0, 0}, {150, 0}, {150, 110}, {0, 110}};
    gc.gc->ops->PolyLine(&root->drawable, gc.gc, 0, 4, square);
    ::unsetenv("XSERVER_PAGEFILE");
    gc.Set(GXcopy, 0xFFFFFFFF, 0xFFFFFF, 0);
    gc.gc->ops->FillPoly(&root->drawable, gc.gc, 0, 0, 4, square);
    const std::vector<std::uint32_t> desktop = Desktop();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const int rx = x + 30, ry = y + 20;
            const bool lit = rx >= 50 && rx < 60 && ry >= 40 && ry < 50;
            ASSERT_EQ(desktop[y * 160 + x] != 0, lit) << x << "," << y;
        }
}

}  // namespace
