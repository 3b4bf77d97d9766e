/*
 * Fills a pending depth with what a visual of that depth needs: channel masks, their offsets and
 * widths, and the low bits a channel cannot show. For depth 16 the masks are measured from the
 * display when its pixels are 16 bits wide, by drawing pure colours and reading the raw pixel
 * back. Depths 24 and 32 get fixed 8-8-8 masks, and depth 24 uses the same measurement only to
 * find the precision lost on a narrower display. Depths up to 15 get no masks here, just
 * bitsPerRgbValue.
 */
#include "gdi/pixel_masks.h"

#include <bit>

#include "render/screen/visuals.h"
#include "shell/display_info.h"
#include "win32/gdi32/gdi32.h"

using namespace win32;

// Indexed by depth, 0 to 32; -1 marks a depth without a pixel format. Depth 15 is stored in 16
// bits and depth 24 in 32, so the index and the entry often differ.
const int BitsPerPixelByDepth[33] = {
    -1, 1,  -1, -1, 4,  -1, -1, -1, 8,  -1, -1, -1, -1, -1, -1, 16, 16,
    -1, -1, -1, -1, -1, -1, -1, 32, -1, -1, -1, -1, -1, -1, -1, 32,
};

namespace {

struct Masks {
    std::uint32_t red, green, blue;
};

// Sets, in each byte of an 8-8-8 pixel, the low bits a narrower channel has no room for. Widths 5,
// 6 and 5 give 255 >> 5 = 7, 255 >> 6 = 3 and 7, so 0x070307; a channel of 8 bits or more gives 0.
std::uint32_t LowBitFill(std::uint32_t redBits, std::uint32_t greenBits, std::uint32_t blueBits)
{
    const auto fill = [](std::uint32_t bits) { return bits >= 8 ? 0u : 255u >> bits; };
    return (fill(redBits) << 16) | (fill(greenBits) << 8) | fill(blueBits);
}

// Pure red, green and blue drawn into a 1 x 1 bitmap of the display's format and read back.
// False when the display's pixels are not 16 bits wide or the bitmap cannot be had.
bool MeasureMasks(Masks* masks)
{
    const int planes = DisplayInfo.planes;
    const int bits = DisplayInfo.bitsPerPixel;
    if (planes * bits != 16)
        return false;
    HDC context = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(1, 1, static_cast<UINT>(planes), static_cast<UINT>(bits), nullptr);
    bool measured = false;
    if (context != nullptr && bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(context, bitmap);
        // A COLORREF keeps red in its lowest byte, so the order here is red, green, blue, matching
        // outs.
        const COLORREF colours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
        std::uint32_t* outs[3] = {&masks->red, &masks->green, &masks->blue};
        measured = true;
        for (int i = 0; i < 3; ++i) {
            SetPixel(context, 0, 0, colours[i]);
            std::uint8_t bytes[2] = {};
            measured = measured && GetBitmapBits(bitmap, 2, bytes) == 2;
            *outs[i] = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8));
        }
        // GDI does not delete a bitmap that is still selected into a context, so the old one goes
        // back first.
        SelectObject(context, previous);
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (context != nullptr)
        DeleteDC(context);
    return measured && masks->red != 0 && masks->green != 0 && masks->blue != 0;
}

void SetMasks(PendingDepth* depth, const Masks& masks)
{
    depth->redMask = masks.red;
    depth->greenMask = masks.green;
    depth->blueMask = masks.blue;
    // The top bit is a stop for an empty mask, whose offset becomes 31 instead of 32; other masks
    // keep their true offset, such as 11 for 0xF800.
    depth->redOffset = static_cast<std::uint32_t>(std::countr_zero(masks.red | 0x80000000u));
    depth->greenOffset = static_cast<std::uint32_t>(std::countr_zero(masks.green | 0x80000000u));
    depth->blueOffset = static_cast<std::uint32_t>(std::countr_zero(masks.blue | 0x80000000u));
    depth->redBits = static_cast<std::uint32_t>(std::popcount(masks.red));
    depth->greenBits = static_cast<std::uint32_t>(std::popcount(masks.green));
    depth->blueBits = static_cast<std::uint32_t>(std::popcount(masks.blue));
}

}  // namespace

void ntfbProbePixelMasks(PendingDepth* depth)
{
    switch (depth->depth) {
    case 1:
        depth->bitsPerRgbValue = 1;
        break;
    case 4:
        depth->bitsPerRgbValue = 4;
        break;
    case 8:
        depth->bitsPerRgbValue = 8;
        break;
    case 15:
        depth->bitsPerRgbValue = 5;
        break;
    case 16: {
        // Without a 16-bit display to measure, the usual 5-6-5 layout.
        Masks masks{0xF800, 0x07E0, 0x001F};
        static_cast<void>(MeasureMasks(&masks));
        SetMasks(depth, masks);
        // A 5-5-5 layout adds up to 15 bits and gives 5; 5-6-5 adds up to 16 and gives 6, the
        // width of its widest channel.
        depth->bitsPerRgbValue = depth->redBits + depth->greenBits + depth->blueBits == 15 ? 5 : 6;
        depth->channelPrecision = LowBitFill(depth->redBits, depth->greenBits, depth->blueBits);
        break;
    }
    case 24: {
        depth->bitsPerRgbValue = 8;
        SetMasks(depth, Masks{0xFF0000, 0x00FF00, 0x0000FF});
        depth->channelPrecision = 0;
        // A 24-bit visual on a 16-bit display shows only the channel bits the display has.
        Masks measured{};
        if (DisplayInfo.planes * DisplayInfo.bitsPerPixel < 24 && MeasureMasks(&measured))
            depth->channelPrecision = LowBitFill(static_cast<std::uint32_t>(std::popcount(measured.red)),
                                                 static_cast<std::uint32_t>(std::popcount(measured.green)),
                                                 static_cast<std::uint32_t>(std::popcount(measured.blue)));
        break;
    }
    case 32:
        // Only the test device offers depth 32; the display has no wider channels than 8.
        depth->bitsPerRgbValue = 11;
        SetMasks(depth, Masks{0xFF0000, 0x00FF00, 0x0000FF});
        depth->channelPrecision = 0;
        break;
    default:
        break;
    }
}
