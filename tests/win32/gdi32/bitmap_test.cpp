// Device-dependent bitmaps: which formats CreateBitmap gives, raw row strides, the size limit
// and the raw bits functions.

#include "gdi_test_support.h"

#include "win32/gdi32/bitmap.h"

namespace {

using namespace gdi_test;
using namespace win32;

// Checks bitmap creation and raw bit access against display formats chosen per test with
// UseProfile. Each test sets the profile first, because the depths CreateBitmap accepts and the
// depth of a compatible bitmap both depend on it. Bitmaps are then created, read back through
// Describe or the raw bits functions, and deleted by the test itself. One test also lowers the
// size limit while it runs and sets it again before it ends.
class Bitmaps : public GdiTest {};

// Expects GetObject to report the full structure size, so a bad handle fails here as well as in
// the caller's comparisons. The failure is not fatal, and the structure starts zeroed.
BITMAP Describe(HBITMAP hbm)
{
    BITMAP bm{};
    EXPECT_EQ(GetObject(hbm, sizeof bm, &bm), static_cast<int>(sizeof bm));
    return bm;
}

TEST_F(Bitmaps, RowsArePaddedToSixteenBits)
{
    struct Case {
        PixelFormat display;
        int width;
        UINT bits;
        LONG stride;
    };
    // The stride is the row's bits rounded up to whole 16-bit words: 17 pixels of 1 bit need 3
    // bytes and take 4, and 3 pixels of 24 bits need 9 and take 10.
    const Case cases[] = {
        {PixelFormat::Xrgb32, 17, 1, 4},  {PixelFormat::Xrgb32, 8, 1, 2}, {PixelFormat::Rgb24, 3, 24, 10},
        {PixelFormat::Rgb24, 4, 24, 12},  {PixelFormat::Pal8, 3, 8, 4},   {PixelFormat::Rgb565, 3, 16, 6},
        {PixelFormat::Xrgb32, 3, 32, 12}, {PixelFormat::Mono, 1, 1, 2},
    };
    for (const Case& c : cases) {
        UseProfile(c.display);
        HBITMAP hbm = CreateBitmap(c.width, 2, 1, c.bits, nullptr);
        ASSERT_NE(hbm, nullptr);
        const BITMAP bm = Describe(hbm);
        EXPECT_EQ(bm.bmWidthBytes, c.stride) << "width " << c.width << " bits " << c.bits;
        EXPECT_EQ(bm.bmBitsPixel, c.bits);
        // The largest case holds 2 rows of 12 bytes, so a request for 100 always exceeds the
        // bitmap. The smallest holds 4, so the later request for 3 always falls short of it.
        std::vector<std::uint8_t> bytes(100, 0xEE);
        EXPECT_EQ(GetBitmapBits(hbm, 100, bytes.data()), 2 * c.stride) << "whole bitmap, no more";
        EXPECT_EQ(GetBitmapBits(hbm, 3, bytes.data()), 3) << "min(cb, size)";
        DeleteObject(hbm);
    }
}

TEST_F(Bitmaps, CreateBitmapGivesMonochromeOrTheDisplayFormatOnly)
{
    UseProfile(PixelFormat::Rgb565);
    struct Case {
        int w, h;
        UINT planes, bits;
        bool made;
        WORD bitsPixel;
        LONG width;
    };
    // Depth is planes times bits, so 2 x 8 passes as the display's 16. A zero in either dimension
    // gives a 1 x 1 monochrome bitmap whatever depth was asked for, while a negative width is
    // refused.
    const Case cases[] = {
        {5, 5, 1, 1, true, 1, 5},  {5, 5, 1, 16, true, 16, 5}, {5, 5, 1, 32, false, 0, 0}, {5, 5, 1, 8, false, 0, 0},
        {5, 5, 2, 8, true, 16, 5}, {0, 0, 1, 16, true, 1, 1},  {0, 9, 1, 16, true, 1, 1},  {-1, 5, 1, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        HBITMAP hbm = CreateBitmap(c.w, c.h, c.planes, c.bits, nullptr);
        EXPECT_EQ(hbm != nullptr, c.made) << c.w << "x" << c.h << " " << c.planes << "x" << c.bits;
        if (hbm == nullptr)
            continue;
        const BITMAP bm = Describe(hbm);
        EXPECT_EQ(bm.bmBitsPixel, c.bitsPixel);
        EXPECT_EQ(bm.bmWidth, c.width);
        // With no initial bits passed, every pixel must read as zero.
        for (std::uint32_t v : gdi::BitmapSnapshotDevice(hbm))
            EXPECT_EQ(v, 0u);
        DeleteObject(hbm);
    }
}

TEST_F(Bitmaps, SizesAreSixtyFourBitAndLimited)
{
    UseProfile(PixelFormat::Xrgb32);
    EXPECT_EQ(gdi::BitmapLimit(), std::int64_t{512} << 20);
    // 65535 x 65535 x 32 bits is 16 GiB: a 32-bit product would wrap to a small size.
    EXPECT_EQ(CreateBitmap(65535, 65535, 1, 32, nullptr), nullptr);
    // A row of 65536 one-bit pixels takes 8192 bytes, so 65536 rows fill the limit exactly and the
    // last one exceeds it.
    EXPECT_EQ(CreateBitmap(65536, 65537, 1, 1, nullptr), nullptr) << "one row past 512 MiB";
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 65535, 65535), nullptr);
    // The limit is inclusive: 32 x 32 x 4 bytes is 4096 and passes, while 33 x 32 x 4 is 4224 and
    // fails.
    gdi::SetBitmapLimit(4096);
    HBITMAP fits = CreateBitmap(32, 32, 1, 32, nullptr);  // exactly 4096 bytes
    EXPECT_NE(fits, nullptr);
    EXPECT_EQ(CreateBitmap(33, 32, 1, 32, nullptr), nullptr);
    gdi::SetBitmapLimit(0);
    DeleteObject(fits);
    DeleteDC(screen);
}

TEST_F(Bitmaps, CompatibleBitmapsFollowTheDCsSelectedBitmap)
{
    UseProfile(PixelFormat::Rgb24);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Must come before fromScreen is selected, while the memory DC still holds its initial bitmap.
    HBITMAP fromFresh = CreateCompatibleBitmap(memory, 4, 4);
    HBITMAP fromScreen = CreateCompatibleBitmap(screen, 4, 4);
    EXPECT_EQ(Describe(fromFresh).bmBitsPixel, 1) << "a fresh memory DC holds a monochrome bitmap";
    EXPECT_EQ(Describe(fromScreen).bmBitsPixel, 24);
    HGDIOBJ old = SelectObject(memory, fromScreen);
    HBITMAP fromColour = CreateCompatibleBitmap(memory, 4, 4);
    EXPECT_EQ(Describe(fromColour).bmBitsPixel, 24);
    HBITMAP empty = CreateCompatibleBitmap(screen, 0, 5);
    EXPECT_EQ(Describe(empty).bmBitsPixel, 1) << "a zero size gives 1 x 1 monochrome";
    EXPECT_EQ(Describe(empty).bmWidth, 1);
    // Takes fromScreen out of the DC first, since GDI does not delete a bitmap that is still
    // selected.
    SelectObject(memory, old);
    for (HBITMAP hbm : {fromFresh, fromScreen, fromColour, empty})
        DeleteObject(hbm);
    DeleteDC(memory);
    DeleteDC(screen);
}

TEST_F(Bitmaps, RawBitsRoundTripAndKeepOnlySignificantBits)
{
    UseProfile(PixelFormat::Xrgb32);
    HBITMAP hbm = CreateBitmap(2, 1, 1, 32, nullptr);
    const std::uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(SetBitmapBits(hbm, 8, in), 8);
    std::uint8_t out[8] = {};
    EXPECT_EQ(GetBitmapBits(hbm, 8, out), 8);
    // The fourth byte of each 32-bit pixel carries no colour, so the 4 and the 8 read back as 0.
    const std::uint8_t expected[8] = {1, 2, 3, 0, 5, 6, 7, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), std::vector<std::uint8_t>(expected, expected + 8));
    EXPECT_EQ(SetBitmapBits(hbm, 100, in), 8) << "no more than the bitmap holds";
    DeleteObject(hbm);
    EXPECT_EQ(GetBitmapBits(hbm, 8, out), 0) << "a deleted bitmap";
}

}  // namespace
