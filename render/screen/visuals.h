#pragma once

// Depths and visuals of a screen, chosen from the pixmap formats and the display, the root
// depth and visual, and the screen pixmap made once every screen is registered.

#include <cstdint>

struct DepthRecord;
struct PixmapRecord;
struct ScreenRecord;
struct VisualRecord;

// Settings that the configuration and the server options fill; until they do, the defaults.
// The class order (digits '0' to '5', up to six of them) of the connection set-up.
extern const char* VisualOrder;
// Offer DirectColor besides TrueColor at the deep depths.
extern bool AllowDirectColor;
// The wanted class of the root visual, -1 for any ("-cc").
extern int DefaultColorVisualClass;

// The class order as the last set-up left it; it lives for the process, and each set-up
// overwrites the positions its VisualOrder setting covers.
extern int visualClassOrder[6];

// A depth waiting to be turned into its depth and visual records, with the pixel format the
// device layer's probe fills in.
struct PendingDepth {
    PendingDepth* next;
    std::uint8_t depth;
    std::uint32_t classMask;  // bit n: class n offered
    int visualCount;
    std::int16_t bitsPerRgbValue;
    std::uint32_t redMask, greenMask, blueMask;
    std::uint32_t redOffset, greenOffset, blueOffset;
    std::uint32_t redBits, greenBits, blueBits;
    std::uint32_t channelPrecision;
};

// Bits per pixel by depth 0 to 32, -1 where the device has no format.
extern const int BitsPerPixelByDepth[33];

[[nodiscard]] bool miAddDepthVisuals(int depth, std::uint32_t classMask);
// `bitsPerPixelMask` holds the bit (b - 1) for the screen's bits per pixel b. A root depth
// of 0 on entry means any; the chosen one is written back.
[[nodiscard]] bool miSetupVisuals(VisualRecord** visuals, DepthRecord** depths, int* visualCount, int* depthCount,
                                  int* rootDepth, std::uint32_t* rootVisual, std::uint32_t bitsPerPixelMask);
// Keeps the row width (in pixels) and the frame-buffer value until the screen pixmap is made.
[[nodiscard]] bool miInitScreenPixmapInfo(ScreenRecord* screen, int rowWidthPixels, void* bits);
[[nodiscard]] bool miMakeScreenResources(ScreenRecord* screen);
[[nodiscard]] bool miSetPixmapHeader(PixmapRecord* pixmap, int width, int height, int depth, int bitsPerPixel,
                                     int bytesPerRow, void* bits);
// Frees the depth and visual arrays that miSetupVisuals made, for the device layer's close.
void miFreeVisuals(VisualRecord* visuals, DepthRecord* depths, int depthCount);

// The screen pixmap information kept in devicePrivate during set-up.
struct ScreenPixmapInfo {
    void* bits;
    int rowWidthPixels;
};
