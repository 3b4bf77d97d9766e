// Images and copies inside the process: what GetImage sends when the device cannot read, and
// the area a window copy has the desktop expose when another Windows window hid its source.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gdi/bitmap_bits.h"
#include "gdi/copies.h"
#include "gdi/images.h"
#include "gdi/pixmaps.h"
#include "render/region/mi_region.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "shell/entry.h"
#include "shell/main_window.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

gditest::DeviceOptions Desktop()
{
    gditest::DeviceOptions options;
    options.width = 800;
    options.height = 600;
    return options;
}

TEST(ImageDevice, SizesOfClientImagesDoNotWrap)
{
    // 65535 + 31 = 65566 bits round up to 2049 words of 4 bytes for each row.
    EXPECT_EQ(ImagePlaneBytes(65535, 31, 65535), std::int64_t{4} * 2049 * 65535);
    // This is 17179344900 bytes, far past 32 bits, so the product has to be formed in 64 bits.
    EXPECT_EQ(GetImageBytes(24, 65535, 65535, ZPixmap, 0xFFFFFF), std::int64_t{4} * 65535 * 65535);
    // Depth 24 yields 24 planes though 32 mask bits are set: bits above the depth add nothing.
    EXPECT_EQ(GetImageBytes(24, 65535, 65535, XYPixmap, 0xFFFFFFFF), std::int64_t{4} * 2048 * 65535 * 24);
    // 33 pixels need 2 words a row, and the four bits of 0x0F ask for four planes: 8 * 2 * 4 = 64
    // bytes.
    EXPECT_EQ(GetImageBytes(8, 33, 2, XYPixmap, 0x0F), 4 * 2 * 2 * 4);
    EXPECT_EQ(GetImageBytes(1, 33, 2, XYPixmap, 1), 8 * 2);
}

TEST(ImageDevice, WhatCannotBeReadIsSentAsZeros)
{
    gditest::DeviceGeneration generation(Desktop());
    ASSERT_TRUE(generation.Ok());
    PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), 40, 10, 24);
    ASSERT_NE(pixmap, nullptr);
    // Filled with 0x77 so that zeros in the answer cannot come from the pixmap itself.
    std::vector<std::uint8_t> filled(static_cast<std::size_t>(ImageRowBytes(40, 24)) * 10, 0x77);
    ntfbPutImageBits(pixmap, 40, 0, 10, filled.data());
    const struct {
        int format;
        std::uint32_t mask;
        bool tinyPageFile;
    } cases[] = {
        {ZPixmap, 0, false},  // no plane asked for
        {ZPixmap, 0xFFFFFF, true},  // no scratch pixmap to read through
        {XYPixmap, 0x800001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::int64_t bytes = GetImageBytes(24, 40, 10, c.format, c.mask);
        // Filled with 0xAA, so zeros must have been written by the call; the 8 bytes past the
        // image catch a write that goes too far.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes) + 8, 0xAA);
        // Set around this one call, so that the pixmap above is created without the limit and the
        // next case starts without it.
        if (c.tinyPageFile)
            ::setenv("XSERVER_PAGEFILE", "1", 1);
        ntfbGetImage(&pixmap->drawable, 0, 0, 40, 10, c.format, c.mask, buffer.data());
        ::unsetenv("XSERVER_PAGEFILE");
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + bytes),
                  std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0));
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + bytes, buffer.end()), std::vector<std::uint8_t>(8, 0xAA))
            << "written past the image";
    }
    (void)ntfbDestroyPixmap(pixmap);
}

// A main window whose client area is half covered by a foreign window. The generation is a member,
// so it exists before SetUp and outlives the main window, which TearDown destroys.
class UncopiableArea : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation.Ok());
        ASSERT_TRUE(CreateMainWindow());
        win32::MoveWindow(DisplayInfo.mainWindow, 40, 30, 300, 200, win32::FALSE);
        win32::ShowWindow(DisplayInfo.mainWindow, win32::SW_SHOW);
        ASSERT_TRUE(win32::GetClientRect(DisplayInfo.mainWindow, &client));
        ASSERT_TRUE(win32::ClientToScreen(DisplayInfo.mainWindow, &origin));
        // Taken from the real client area, since a window frame can use up some of the 300 by 200;
        // the tests place their rectangles relative to it.
        half = client.right / 2;
        // A foreign window over the right half of the client area.
        win32::ForeignWindowDescription description;
        description.className = "Covering";
        // Reaches past the client area above, below and to the right, so everything from x = half
        // on is hidden.
        description.rect = {origin.x + half, origin.y - 5, origin.x + client.right + 20,
                            origin.y + client.bottom + 20};
        foreign = win32::AddForeignWindow(description);
        ASSERT_NE(foreign, nullptr);
    }
    // Runs even when an assertion in SetUp failed, so the foreign window may not be there.
    void TearDown() override
    {
        if (foreign != nullptr)
            win32::RemoveForeignWindow(foreign);
        DestroyMainWindow();
    }

    gditest::DeviceGeneration generation{Desktop()};
    win32::RECT client{};
    win32::POINT origin{0, 0};
    win32::HWND foreign = nullptr;
    int half = 0;
};

TEST_F(UncopiableArea, IsWhereTheHiddenSourceLandsAsFarAsTheDestinationShows)
{
    WindowNode* root = generation.Root();
    // Half the source under the foreign window, the destination in the shown half.
    RegionRecord* lost = ntfbUncopiableArea(root, root, half - 20, 10, 40, 30, 10, 100);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->data, nullptr) << "one box";
    // Of the 40 source columns the last 20, from half on, are hidden; with the destination at 10
    // they land on 30 to 50. The cover spans the full height, so all 30 rows from 100 are lost.
    EXPECT_EQ(lost->extents.x1, 30);
    EXPECT_EQ(lost->extents.y1, 100);
    EXPECT_EQ(lost->extents.x2, 50);
    EXPECT_EQ(lost->extents.y2, 130);
    miRgnDestroy(lost);
    // A destination reaching under the foreign window keeps only its shown part.
    lost = ntfbUncopiableArea(root, root, half + 10, 10, 40, 30, half - 10, 50);
    ASSERT_NE(lost, nullptr);
    // All 40 source columns are hidden and would land on half - 10 to half + 30, but from half on
    // the destination is itself covered.
    EXPECT_EQ(lost->extents.x1, half - 10);
    EXPECT_EQ(lost->extents.x2, half);
    miRgnDestroy(lost);
    // A wholly shown source, or a destination wholly hidden, exposes nothing.
    EXPECT_EQ(ntfbUncopiableArea(root, root, 0, 0, 40, 30, 60, 60), nullptr);
    EXPECT_EQ(ntfbUncopiableArea(root, root, half + 10, 10, 40, 30, half + 30, 60), nullptr);
}

TEST_F(UncopiableArea, ACopyPostsItToTheMainWindowForExposing)
{
    WindowNode* root = generation.Root();
    int error = 0;
    GCRecord* gc = dixCreateGC(&root->drawable, 0, nullptr, &error);
    ASSERT_NE(gc, nullptr);
    ValidateGCFor(&root->drawable, gc);
    RegionRecord* exposed = gc->ops->CopyArea(&root->drawable, &root->drawable, gc, half - 20, 10, 40, 30, 10, 100);
    if (exposed != nullptr)
        miRgnDestroy(exposed);
    win32::MSG message{};
    ASSERT_TRUE(win32::PeekMessage(&message, DisplayInfo.mainWindow, ExposeRegionMessage, ExposeRegionMessage,
                                   win32::PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u) << "root coordinates";
    // The message hands over a region handle, and whoever takes it must delete it.
    auto* region = reinterpret_cast<win32::HRGN>(message.lParam);
    win32::RECT box{};
    EXPECT_NE(win32::GetRgnBox(region, &box), win32::ERROR);
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.top, 100);
    EXPECT_EQ(box.right, 50);
    EXPECT_EQ(box.bottom, 130);
    (void)win32::DeleteObject(region);
    // A copy that could take everything posts nothing.
    exposed = gc->ops->CopyArea(&root->drawable, &root->drawable, gc, 0, 0, 40, 30, 60, 60);
    if (exposed != nullptr)
        miRgnDestroy(exposed);
    // PM_REMOVE above took the first message, so one found here could only come from the second
    // copy.
    EXPECT_FALSE(win32::PeekMessage(&message, DisplayInfo.mainWindow, ExposeRegionMessage, ExposeRegionMessage,
                                    win32::PM_REMOVE));
    (void)dixFreeGC(gc, 0);
}

}  // namespace
