/*
 * Checks the root window of a fresh server generation: its record and regions, the device calls
 * that start it, a start the device refuses, and its tile as painted into the frame buffer. Each
 * test builds its own testdev::Generation and goes on only if Ok() holds, since the screen and
 * root come from it. Building it already starts, maps and paints the root, so a test that wants
 * only its own effects clears the device's log or frame buffer first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/region/mi_region.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "windowing/screen_saver.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

TEST(RootWindow, IsMadeStartedAndMapped)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    WindowNode* root = generation.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(LookupResourceByType(root->drawable.id, ResourceTypeWindow), root);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->drawable.windowClass, InputOutput);
    EXPECT_EQ(root->drawable.depth, screen->rootDepth);
    EXPECT_EQ(root->drawable.bitsPerPixel, 32);
    EXPECT_EQ(root->drawable.width, screen->width);
    EXPECT_EQ(root->drawable.height, screen->height);
    // Started, the root's background is its 4 x 4 tile.
    EXPECT_EQ(BackgroundKind(root), BackgroundPixmap);
    ASSERT_NE(root->background.pixmap, nullptr);
    EXPECT_EQ(root->background.pixmap->drawable.width, 4);
    EXPECT_EQ(root->background.pixmap->drawable.depth, screen->rootDepth);
    EXPECT_TRUE(BorderIsPixel(root));
    EXPECT_EQ(root->border.pixel, screen->blackPixel);
    EXPECT_EQ(root->optional->colormap, screen->defaultColormap);
    EXPECT_EQ(root->optional->backingBitPlanes, ~std::uint32_t{0});
    // Box ends are exclusive, so x2 and y2 equal the width and height, not one less. All four
    // regions agree because nothing clips the root and no border widens it.
    for (RegionRecord* region : {&root->clipList, &root->borderClip, &root->windowSize, &root->borderSize}) {
        const Box* extents = miRgnExtents(region);
        EXPECT_EQ(extents->x1, 0);
        EXPECT_EQ(extents->y1, 0);
        EXPECT_EQ(extents->x2, screen->width);
        EXPECT_EQ(extents->y2, screen->height);
    }
    EXPECT_TRUE(IsMapped(root));
    EXPECT_TRUE(IsRealized(root));
    EXPECT_TRUE(IsViewable(root));
    EXPECT_EQ(ScreenSaverMode, 1);
    EXPECT_EQ(ScreenSaverSlots[0].window, nullptr);
    EXPECT_NE(ScreenSaverSlots[0].windowId, 0u);
    // The device sees the root in this order; the whole screen is exposed, and painted, once.
    std::vector<std::string> seen;
    // Only the call name before the first space is kept, so "WindowCreated 2b" counts as
    // "WindowCreated" whatever the id; lines without a space are skipped.
    for (const std::string& line : testdev::Device().log) {
        if (line.find(' ') != std::string::npos)
            seen.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"WindowCreated", "WindowPositioned", "WindowAttributesChanged",
                                              "WindowRealized", "PaintBackground"}));
}

TEST(RootWindow, ARefusedRootIsNotStarted)
{
    testdev::Generation generation;  // the device accepts it first
    ASSERT_TRUE(generation.Ok());
    char id[16];
    std::snprintf(id, sizeof id, "%x", generation.Root()->drawable.id);
    testdev::Device().log.clear();
    testdev::Device().failing.insert("WindowCreated");
    StartRootWindow(generation.Root());
    // A single line shows that the start stopped at the refusal: no positioning, realizing or
    // painting followed.
    EXPECT_EQ(testdev::Device().log, (std::vector<std::string>{std::string("WindowCreated ") + id}));
    testdev::Device().failing.clear();
}

TEST(RootWindow, PaintsItsTileAndReadsItBack)
{
    testdev::Options options;
    options.profile = testdev::Profile::Depth16;
    testdev::Generation generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    WindowNode* root = generation.Root();
    // The root was painted when it was mapped: start from a cleared frame buffer.
    std::fill(testdev::Device().frameBuffer.begin(), testdev::Device().frameBuffer.end(), std::uint8_t{0});
    ASSERT_EQ(BackgroundKind(root), BackgroundPixmap);
    // Nine by six is no multiple of the tile, so the pattern must repeat and be cut off in both
    // directions.
    const Box part{0, 0, 9, 6};
    RegionRecord* region = screen->RgnCreate(&part, 1);
    screen->PaintBackground(root, region, 0);
    screen->RgnDestroy(region);
    // One white pixel per row of the 4 x 4 tile, at columns 3, 1, 2, 0, on black.
    constexpr int whiteColumn[4] = {3, 1, 2, 0};
    // Row 5 takes entry 5 % 4 = 1, for example, so its white pixels are at x = 1 and x = 5.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            ASSERT_EQ(testdev::FramePixel(x, y), x % 4 == whiteColumn[y % 4] ? 0xFFFFu : 0u) << x << "," << y;
    EXPECT_EQ(testdev::FramePixel(9, 0), 0u);  // outside the painted part
    std::uint8_t image[8] = {};
    // Reads two pixels from (3,0): column 3 is white in row 0, and column 4 wraps to tile column
    // 0, which is black. At 16 bits each they fill the first 4 bytes of the image.
    screen->GetImage(&root->drawable, 3, 0, 2, 1, 2, 0xFFFFFFFF, image);
    std::uint16_t pixels[2];
    std::memcpy(pixels, image, sizeof pixels);
    EXPECT_EQ(pixels[0], 0xFFFFu);
    EXPECT_EQ(pixels[1], 0u);
}

}  // namespace
