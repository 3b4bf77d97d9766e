// FIXME: stand-in for the device layer's pixel-format probe and its bits-per-pixel table,
// which come with the device layer's screen: the display is taken to be a 5-6-5 display at
// depth 16 and an 8-8-8 one at depths 24 and 32.

#include "render/screen/visuals.h"

#include "shell/standin_entry.h"

const int BitsPerPixelByDepth[33] = {
    -1, 1,  -1, -1, 4,  -1, -1, -1, 8,  -1, -1, -1, -1, -1, -1, 16, 16,
    -1, -1, -1, -1, -1, -1, -1, 32, -1, -1, -1, -1, -1, -1, -1, 32,
};

namespace {

std::uint32_t LowestBit(std::uint32_t mask)
{
    std::uint32_t offset = 0;
    while (mask != 0 && !(mask & 1u)) {
        mask >>= 1;
        ++offset;
    }
    return offset;
}

std::uint32_t BitCount(std::uint32_t mask)
{
    std::uint32_t count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

void SetMasks(PendingDepth* depth, std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    depth->redMask = red;
    depth->greenMask = green;
    depth->blueMask = blue;
    depth->redOffset = LowestBit(red);
    depth->greenOffset = LowestBit(green);
    depth->blueOffset = LowestBit(blue);
    depth->redBits = BitCount(red);
    depth->greenBits = BitCount(green);
    depth->blueBits = BitCount(blue);
    depth->channelPrecision = ((255u >> depth->redBits) << 16) | ((255u >> depth->greenBits) << 8) |
                              (255u >> depth->blueBits);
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
        // A TrueColor visual without masks would show nothing; depth 15 is 5-5-5.
        depth->bitsPerRgbValue = 5;
        SetMasks(depth, 0x7C00, 0x03E0, 0x001F);
        break;
    case 16:
        SetMasks(depth, 0xF800, 0x07E0, 0x001F);
        depth->bitsPerRgbValue = depth->redBits + depth->greenBits + depth->blueBits == 15 ? 5 : 6;
        break;
    case 24:
        depth->bitsPerRgbValue = 8;
        SetMasks(depth, 0xFF0000, 0xFF00, 0xFF);
        break;
    case 32:
        // The device has no wider channels: depth 32 is the 24-bit layout.
        depth->bitsPerRgbValue = 11;
        SetMasks(depth, 0xFF0000, 0xFF00, 0xFF);
        break;
    default:
        break;
    }
}
