// The screen's own procedures and what its set-up leaves in the screen record.

#include <gtest/gtest.h>

#include <cstdint>

#include "gdi/screen_setup.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "tests/gdi/device_generation.h"

namespace {

using gditest::DeviceGeneration;

TEST(ScreenSetup, BestSizesFollowTheCursorSize)
{
    DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    // The expected sizes below are worked out for a 32 x 32 cursor, so any other size stops the
    // test here.
    ASSERT_EQ(DisplayInfo.maxCursorWidth, 32);
    ASSERT_EQ(DisplayInfo.maxCursorHeight, 32);
    const struct {
        // Class 0 limits each side to the cursor size, so 100 x 8 becomes 32 x 8. Classes 1 and 2
        // answer 32 x 32 whatever is asked, and class 3 leaves the request as it is.
        int sizeClass;
        std::uint16_t width, height, bestWidth, bestHeight;
    } cases[] = {
        {1, 100, 100, 32, 32}, {2, 3, 5, 32, 32}, {0, 16, 16, 16, 16}, {0, 100, 8, 32, 8}, {3, 100, 100, 100, 100},
    };
    for (const auto& c : cases) {
        // The procedure overwrites the sizes it is given, so it works on copies of the constant
        // case.
        std::uint16_t width = c.width, height = c.height;
        generation.Screen()->QueryBestSize(c.sizeClass, &width, &height, generation.Screen());
        EXPECT_EQ(width, c.bestWidth) << c.sizeClass << " " << c.width << "x" << c.height;
        EXPECT_EQ(height, c.bestHeight) << c.sizeClass << " " << c.width << "x" << c.height;
    }
}

TEST(ScreenSetup, RowBytesAndBitsPerPixelOfTheDescription)
{
    const struct {
        win32::desktop::PixelFormat format;
        int width;
        // Rows are padded to 32 bits: 1023 pixels of one bit need 32 words, or 128 bytes. The
        // packed 24-bit display is described with 32 bits per pixel, so 100 pixels take 400 bytes,
        // not 300.
        int rowBytes, bitsPerPixel;
    } cases[] = {
        {win32::desktop::PixelFormat::Pal8, 1024, 1024, 8},
        {win32::desktop::PixelFormat::Xrgb32, 100, 400, 32},
        {win32::desktop::PixelFormat::Rgb24, 100, 400, 32},
        {win32::desktop::PixelFormat::Mono, 1023, 128, 1},
    };
    for (const auto& c : cases) {
        gditest::DeviceOptions options;
        options.format = c.format;
        options.width = c.width;
        options.height = 64;
        DeviceGeneration generation(options);
        ASSERT_TRUE(generation.Ok()) << c.width;
        EXPECT_EQ(ScreenDescriptions[0].rowBytes, c.rowBytes) << c.width;
        EXPECT_EQ(ScreenDescriptions[0].bitsPerPixel, c.bitsPerPixel) << c.width;
        EXPECT_EQ(generation.Screen()->width, c.width);
        EXPECT_EQ(generation.Screen()->height, 64);
    }
}

}  // namespace
