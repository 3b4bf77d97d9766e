// Colour resolution: the colour the device layer makes for a pixel gives that pixel back,
// palette indexes and the default palette on a palette display, and the monochrome rule.

#include "gdi_test_support.h"

namespace {

using namespace gdi_test;
using namespace win32;

// A 1 x 1 display-format bitmap in a memory DC, read back raw.
class OnePixel {
public:
    // The memory DC takes its depth from the current display, so a test has to call UseProfile
    // before it constructs a OnePixel. A bitmap made under one profile doesn't follow a later
    // switch.
    OnePixel()
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(1, 1, 1, static_cast<UINT>(GetDeviceCaps(dc, BITSPIXEL)), nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~OnePixel()
    {
        // GDI won't delete a bitmap that is still selected, so the original one goes back in
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Draws through colour resolution, then reads the stored bytes without any conversion. A
    // 16-bit pixel fills two of the four bytes and the rest keep their initial 0, so the result
    // compares directly with a pixel value. A monochrome pixel is the top bit of the first byte,
    // so white shows up as 0x80.
    std::uint32_t Set(COLORREF color)
    {
        SetPixelV(dc, 0, 0, color);
        std::uint8_t bytes[4] = {};
        GetBitmapBits(bitmap, 4, bytes);
        return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

class ColourResolution : public GdiTest {};

TEST_F(ColourResolution, EverySixteenBitPixelSurvivesTheDeviceLayersColour)
{
    for (PixelFormat format : {PixelFormat::Rgb565, PixelFormat::Rgb555}) {
        UseProfile(format);
        OnePixel pixel;
        // 5-5-5 leaves the top bit of the word unused, so its pixel values stop at 0x7FFF.
        const std::uint32_t limit = format == PixelFormat::Rgb565 ? 0x10000 : 0x8000;
        for (std::uint32_t p = 0; p < limit; ++p)
            ASSERT_EQ(pixel.Set(ColorForPixel(format, p)), p) << desktop::FormatName(format) << " pixel " << p;
    }
}

TEST_F(ColourResolution, SampledDeepPixelsSurviveTheDeviceLayersColour)
{
    for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Xrgb32}) {
        UseProfile(format);
        OnePixel pixel;
        // The step is 0x3030A, which adds 3, 3 and 10 to the three channel bytes. That gives 85
        // samples spread over the 24-bit range instead of 16 million draws.
        for (std::uint32_t p = 0; p < 0x1000000; p += 0x10101 * 3 + 7)
            ASSERT_EQ(pixel.Set(ColorForPixel(format, p)) & 0xFFFFFF, p) << desktop::FormatName(format);
        // The unused byte of a 32-bit pixel is always written 0.
        EXPECT_EQ(pixel.Set(RGB(255, 255, 255)), 0xFFFFFFu);
    }
}

TEST_F(ColourResolution, ProbeOfPrimaryColoursGivesTheChannelMasks)
{
    struct Case {
        PixelFormat format;
        std::uint32_t red, green, blue;
    };
    // A full channel with the other two at 0 sets just that channel's bits, so the stored pixel
    // equals the mask.
    for (const Case& c :
         {Case{PixelFormat::Rgb565, 0xF800, 0x07E0, 0x001F}, Case{PixelFormat::Rgb555, 0x7C00, 0x03E0, 0x001F}}) {
        UseProfile(c.format);
        OnePixel pixel;
        EXPECT_EQ(pixel.Set(RGB(255, 0, 0)), c.red);
        EXPECT_EQ(pixel.Set(RGB(0, 255, 0)), c.green);
        EXPECT_EQ(pixel.Set(RGB(0, 0, 255)), c.blue);
    }
}

TEST_F(ColourResolution, PaletteIndexIsTheDevicePixelOnAPaletteDisplay)
{
    UseProfile(PixelFormat::Pal8);
    OnePixel pixel;
    HPALETTE palette = MakeIdentityPalette();
    HPALETTE old = SelectPalette(pixel.dc, palette, FALSE);
    for (WORD i = 0; i < 256; ++i)
        ASSERT_EQ(pixel.Set(PALETTEINDEX(i)), i);
    EXPECT_EQ(pixel.Set(PALETTEINDEX(300)), 0u) << "past the palette";
    SelectPalette(pixel.dc, old, FALSE);
    DeleteObject(palette);
}

TEST_F(ColourResolution, DefaultPaletteSitsAtBothEndsOfTheSystemPalette)
{
    UseProfile(PixelFormat::Pal8);
    OnePixel pixel;
    for (WORD i = 0; i < 10; ++i)
        EXPECT_EQ(pixel.Set(PALETTEINDEX(i)), i);
    // Logical entries 10 to 19 land on device pixels 246 to 255, for example 10 + 236 = 246.
    for (WORD i = 10; i < 20; ++i)
        EXPECT_EQ(pixel.Set(PALETTEINDEX(i)), 236u + i);
    EXPECT_EQ(pixel.Set(PALETTEINDEX(20)), 0u);
    EXPECT_EQ(pixel.Set(RGB(255, 255, 255)), 255u);
    EXPECT_EQ(pixel.Set(RGB(250, 0, 10)), 249u) << "nearest static colour: red";
    EXPECT_EQ(pixel.Set(PALETTERGB(0, 0, 120)), 4u) << "nearest static colour: dark blue";
}

TEST_F(ColourResolution, NearestColourTiesGoToTheLowestIndex)
{
    UseProfile(PixelFormat::Pal8);
    OnePixel pixel;
    // LOGPALETTE already holds one entry, so three more make room for four.
    std::vector<std::uint8_t> storage(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(storage.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 4;
    lp->palPalEntry[0] = {100, 0, 0, 0};
    lp->palPalEntry[1] = {0, 0, 100, 0};
    lp->palPalEntry[2] = {0, 0, 100, 0};
    lp->palPalEntry[3] = {0, 100, 0, 0};
    HPALETTE palette = CreatePalette(lp);
    HPALETTE old = SelectPalette(pixel.dc, palette, FALSE);
    EXPECT_EQ(pixel.Set(RGB(0, 0, 100)), 1u) << "exact duplicates";
    // Squared distance to entry 0 is 50² + 50² = 5000, and the same to entries 1 and 2, while
    // entry 3 is 15000 away. The lowest index of the tie wins.
    EXPECT_EQ(pixel.Set(RGB(50, 0, 50)), 0u) << "equally far from entries 0, 1 and 2";
    // Here entries 1, 2 and 3 tie at 5000 and entry 0 is at 15000.
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(0, 50, 50)), 1u);
    EXPECT_EQ(GetNearestPaletteIndex(palette, RGB(0, 90, 0)), 3u);
    SelectPalette(pixel.dc, old, FALSE);
    DeleteObject(palette);
}

TEST_F(ColourResolution, MonochromeIsWhiteFromHalfLuminanceUp)
{
    UseProfile(PixelFormat::Mono);
    OnePixel pixel;
    struct Case {
        COLORREF color;
        std::uint32_t bit;
    };
    // (30R + 59G + 11B) / 100 >= 128.
    const Case cases[] = {
        {RGB(0, 0, 0), 0},       {RGB(255, 255, 255), 0x80}, {RGB(128, 128, 128), 0x80},
        {RGB(127, 128, 128), 0}, {RGB(0, 217, 0), 0x80},     {RGB(0, 216, 0), 0},
        {RGB(255, 0, 0), 0},     {RGB(0, 0, 255), 0},        {PALETTERGB(255, 255, 255), 0x80},
    };
    // The cases sit right at the threshold: (127, 128, 128) gives 12770 / 100 = 127.7 and stays
    // black, green 217 gives 128.03 and turns white, green 216 gives 127.44. Full red reaches just
    // 76.5.
    for (const Case& c : cases)
        EXPECT_EQ(pixel.Set(c.color) & 0x80, c.bit) << std::hex << c.color;
}

}  // namespace
