#pragma once

// Shared by the GDI tests: a fixture that picks a display profile and checks that every test
// gives back every object it made, and the colour a device pixel is drawn with.

#include "win32/desktop/display_profile.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gdi_test {

using win32::desktop::PixelFormat;

inline constexpr PixelFormat kAllFormats[] = {PixelFormat::Mono,   PixelFormat::Pal8,  PixelFormat::Rgb565,
                                              PixelFormat::Rgb555, PixelFormat::Rgb24, PixelFormat::Xrgb32};

inline void UseProfile(PixelFormat format, int width = 64, int height = 48)
{
    win32::desktop::DisplayProfile profile;
    profile.width = width;
    profile.height = height;
    profile.format = format;
    win32::desktop::SelectDisplayProfile(profile);
}

// The colour the device layer asks for when it wants device pixel p: channels moved up to
// the top of each byte with the low bits filled, PALETTEINDEX on a palette display.
inline win32::COLORREF ColorForPixel(PixelFormat format, std::uint32_t p)
{
    switch (format) {
    case PixelFormat::Mono:
        return p & 1 ? win32::RGB(255, 255, 255) : win32::RGB(0, 0, 0);
    case PixelFormat::Pal8:
        return win32::PALETTEINDEX(static_cast<win32::WORD>(p & 0xFF));
    default:
        break;
    }
    int rBits = 8, gBits = 8, bBits = 8, rShift = 16, gShift = 8;
    if (format == PixelFormat::Rgb565)
        rBits = 5, gBits = 6, bBits = 5, rShift = 11, gShift = 5;
    if (format == PixelFormat::Rgb555)
        rBits = 5, gBits = 5, bBits = 5, rShift = 10, gShift = 5;
    auto channel = [](std::uint32_t v, int bits) {
        return static_cast<win32::BYTE>((v << (8 - bits)) | (255 >> bits));
    };
    const std::uint32_t r = (p >> rShift) & ((1u << rBits) - 1);
    const std::uint32_t g = (p >> gShift) & ((1u << gBits) - 1);
    const std::uint32_t b = p & ((1u << bBits) - 1);
    return 0x02000000u | win32::RGB(channel(r, rBits), channel(g, gBits), channel(b, bBits));
}

// A 256-entry palette whose entries are all different, selected by tests that need
// PALETTEINDEX(i) to be device i for every i.
inline win32::HPALETTE MakeIdentityPalette()
{
    std::vector<std::uint8_t> storage(sizeof(win32::LOGPALETTE) + 255 * sizeof(win32::PALETTEENTRY));
    auto* lp = reinterpret_cast<win32::LOGPALETTE*>(storage.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    for (int i = 0; i < 256; ++i)
        lp->palPalEntry[i] = win32::PALETTEENTRY{static_cast<win32::BYTE>(i), static_cast<win32::BYTE>(255 - i),
                                                 static_cast<win32::BYTE>(i * 7), 0};
    return win32::CreatePalette(lp);
}

class GdiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::gdi::ResetMisuse();
        win32::gdi::ResetCallCounts();
        liveAtStart = win32::gdi::LiveObjectsTotal();
    }
    void TearDown() override { EXPECT_EQ(win32::gdi::LiveObjectsTotal(), liveAtStart) << "objects left alive"; }
    int liveAtStart = 0;
};

}  // namespace gdi_test
