#pragma once

// The device layer's output set-up: the image and pixmap formats, the one screen with every
// procedure slot filled, its visuals and its default colormap, once per generation.

#include <cstdint>

struct ScreenRecord;
struct ScreenTable;

// The screen as set up; the table can describe three, only the first is used.
struct ScreenDescription {
    std::int32_t index;
    std::int32_t width;
    std::int32_t rowBytes;
    std::int32_t height;
    std::int32_t depth;
    std::int32_t bitsPerPixel;
    std::uint32_t blackPixel;
    std::uint32_t whitePixel;
};
extern ScreenDescription ScreenDescriptions[3];
extern int ScreenDescriptionCount;

// Called by the server main once per generation. A screen that cannot be added ends the
// server (fatal error 311).
void ntfbSetUpScreens(ScreenTable* table, int argc, char** argv);
bool ntfbScreenSetup(int index, ScreenRecord* screen, int argc, char** argv);
bool ntfbScreenInit(ScreenRecord* screen, int width, int height, int rowBytes);
bool ntfbCreateDefColormap(ScreenRecord* screen);
// The per-argument hook of the option parser: consumes nothing; the first call resets the
// descriptions to their defaults.
int ntfbSetDefaultScreens(int argc, char** argv, int index);

void ntfbQueryBestSize(int sizeClass, std::uint16_t* width, std::uint16_t* height, ScreenRecord* screen);
bool ntfbBlankScreen(ScreenRecord* screen, int on);
bool ntfbScreenClose(int index, ScreenRecord* screen);
