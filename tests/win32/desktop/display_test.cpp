// The display profile setting and the framebuffer's PNG snapshots.

#include "win32/desktop/display_profile.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/test_hooks.h"
#include "tests/support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace win32;
using desktop::PixelFormat;

// A size without a format means Xrgb32, but a trailing comma with no format after it is an error.
// Sides of 1 and 32767 are accepted, 0 and 32768 are not. In the invalid rows the size and format
// are fillers that the loop never reads.
TEST(DisplayProfile, ParsesSizeAndFormat)
{
    struct Case {
        const char* text;
        bool valid;
        int width, height;
        PixelFormat format;
    };
    const Case cases[] = {
        {"1280x1024", true, 1280, 1024, PixelFormat::Xrgb32},
        {"640x480,pal8", true, 640, 480, PixelFormat::Pal8},
        {"8x8,mono", true, 8, 8, PixelFormat::Mono},
        {"800x600,rgb565", true, 800, 600, PixelFormat::Rgb565},
        {"800x600,rgb555", true, 800, 600, PixelFormat::Rgb555},
        {"1x1,rgb24", true, 1, 1, PixelFormat::Rgb24},
        {"32767x2,xrgb32", true, 32767, 2, PixelFormat::Xrgb32},
        {"0x480", false, 0, 0, PixelFormat::Mono},
        {"640x", false, 0, 0, PixelFormat::Mono},
        {"640x480,vga16", false, 0, 0, PixelFormat::Mono},
        {"640*480", false, 0, 0, PixelFormat::Mono},
        {"32768x10", false, 0, 0, PixelFormat::Mono},
        {"-5x10", false, 0, 0, PixelFormat::Mono},
        {"640x480,", false, 0, 0, PixelFormat::Mono},
    };
    for (const Case& c : cases) {
        const auto parsed = desktop::ParseDisplayProfile(c.text);
        // This has to be an ASSERT: the lines below dereference parsed, which must hold a value
        // for them.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->width, c.width) << c.text;
        EXPECT_EQ(parsed->height, c.height) << c.text;
        EXPECT_EQ(parsed->format, c.format) << c.text;
        // The text has no part for the platform, so each valid setting gets 2.
        EXPECT_EQ(parsed->platformId, 2);
    }
}

TEST(DisplayProfile, DefaultComesFromTheSettingOrIsXrgb32)
{
    // The ctest environment sets nothing, so the process starts on the default profile
    // unless a test changed it first.
    if (std::getenv("XSERVER_DESKTOP") == nullptr) {
        // With the variable set, the test passes without checking anything. It also has to run
        // before the snapshot test when both share a process, since that one selects other
        // profiles.
        const desktop::DisplayProfile& p = desktop::CurrentProfile();
        EXPECT_EQ(p.width, 1280);
        EXPECT_EQ(p.height, 1024);
        EXPECT_EQ(p.format, PixelFormat::Xrgb32);
    }
}

// The width of 23 is no multiple of eight, so a monochrome row ends inside a byte.
TEST(Snapshot, PngReadsBackAsTheFramebuffersRgb)
{
    for (PixelFormat format : {PixelFormat::Pal8, PixelFormat::Rgb555, PixelFormat::Mono}) {
        desktop::DisplayProfile profile;
        profile.width = 23;
        profile.height = 11;
        profile.format = format;
        desktop::SelectDisplayProfile(profile);
        HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        // The patches run down the diagonal and the last ones cross the edges: at i = 19 the patch
        // spans x 19 to 23 and y 9 to 11, outside a 23x11 screen, and must be clipped.
        for (int i = 0; i < 20; ++i) {
            HBRUSH brush = CreateSolidBrush(RGB(i * 13, 255 - i * 11, i * 37));
            HGDIOBJ old = SelectObject(screen, brush);
            PatBlt(screen, i, i / 2, 5, 3, PATCOPY);
            // The brush has to leave the device context before it is deleted.
            SelectObject(screen, old);
            DeleteObject(brush);
        }
        DeleteDC(screen);
        TemporaryDirectory directory;
        const std::string path = directory.File("screen.png");
        ASSERT_TRUE(desktop::SaveScreenPng(path));
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        ASSERT_TRUE(desktop::ReadPng(path, &width, &height, &rgb));
        EXPECT_EQ(width, 23);
        EXPECT_EQ(height, 11);
        // Both sides hold the colours as reduced by the format, so this checks the file's round
        // trip and not the choice of the nearest colour.
        EXPECT_EQ(rgb, desktop::SnapshotRgb(desktop::Framebuffer())) << desktop::FormatName(format);
    }
    EXPECT_FALSE(desktop::WritePng("/nonexistent-directory/x.png", 1, 1, {0, 0, 0}));

    // A bitmap, monochrome here, likewise.
    HBITMAP hbm = CreateBitmap(9, 2, 1, 1, "\xA5\x80\x0F\x00");
    TemporaryDirectory directory;
    ASSERT_TRUE(gdi::SaveBitmapPng(hbm, directory.File("bitmap.png")));
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(desktop::ReadPng(directory.File("bitmap.png"), &width, &height, &rgb));
    EXPECT_EQ(width, 9);
    EXPECT_EQ(rgb, gdi::BitmapSnapshotRgb(hbm));
    EXPECT_EQ(rgb[0], 255) << "bit 7 of the first byte is the leftmost pixel, 1 white";
    // Three bytes per pixel put the second pixel's red at index 3.
    EXPECT_EQ(rgb[3], 0);
    DeleteObject(hbm);
    // The handle is dead by now, and saving has to report that instead of writing a file.
    EXPECT_FALSE(gdi::SaveBitmapPng(hbm, directory.File("gone.png")));
}

}  // namespace
