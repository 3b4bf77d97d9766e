#pragma once

// Screens of a generation: the screen record with its depths and visuals, the table of screens
// and image formats, their registration, and the private indices through which the layers
// reserve per-screen, per-window and per-GC areas.

#include <cstdint>

#include "server/os/socket_set.h"

struct GCRecord;
struct PixmapRecord;
struct ScreenRecord;
struct WaitDelay;

struct DepthRecord {
    std::uint8_t depth;
    std::int16_t visualCount;
    std::uint32_t* visualIds;
};

struct VisualRecord {
    std::uint32_t visualId;
    std::int16_t visualClass;  // 0 StaticGray ... 5 DirectColor
    std::int16_t bitsPerRgbValue;
    std::int16_t colormapEntries;
    std::int16_t planes;  // the depth
    std::uint32_t redMask;
    std::uint32_t greenMask;
    std::uint32_t blueMask;
    std::uint32_t redOffset;
    std::uint32_t greenOffset;
    std::uint32_t blueOffset;
    std::uint32_t redBits;
    std::uint32_t greenBits;
    std::uint32_t blueBits;
    std::uint32_t channelPrecision;
};

constexpr int StaticGray = 0;
constexpr int GrayScale = 1;
constexpr int StaticColor = 2;
constexpr int PseudoColor = 3;
constexpr int TrueColor = 4;
constexpr int DirectColor = 5;

constexpr int ScratchGCCount = 9;

using ScreenCloseProc = bool (*)(int index, ScreenRecord* screen);
using ClipChangedProc = void (*)(void* window, int dx, int dy);
using ScreenBeforeWaitProc = void (*)(int index, void* data, WaitDelay** timeout, SocketSet* readySockets);
using ScreenAfterWaitProc = void (*)(int index, void* data, int result, SocketSet* readySockets);
using MakeScreenResourcesProc = bool (*)(ScreenRecord* screen);

struct ScreenRecord {
    std::int32_t index;
    std::int16_t width;
    std::int16_t height;
    std::int16_t widthMM;
    std::int16_t heightMM;
    std::int16_t depthCount;
    std::uint8_t rootDepth;
    DepthRecord* depths;
    std::uint32_t rootVisual;
    std::uint32_t defaultColormap;
    std::int16_t minInstalledColormaps;
    std::int16_t maxInstalledColormaps;
    std::uint8_t backingStoreSupport;
    std::uint8_t saveUnderSupport;
    std::uint32_t whitePixel;
    std::uint32_t blackPixel;
    std::uint32_t scratchGCInUse;  // bit i + 1 while scratch GC i is handed out
    GCRecord* scratchGCs[ScratchGCCount];
    PixmapRecord* defaultStipple;
    void* devicePrivate;
    std::int16_t visualCount;
    VisualRecord* visuals;
    std::int32_t windowPrivateCount;
    std::uint32_t* windowPrivateSizes;
    std::int32_t windowRecordSize;
    std::int32_t gcPrivateCount;
    std::uint32_t* gcPrivateSizes;
    std::int32_t gcRecordSize;

    // Procedure and data slots, in table order. FIXME: only the slots that the generation
    // cycle and the wait use are here yet; the window, pixmap, GC, cursor, font, colormap and
    // region slots take their places with the window tree and the rendering layer.
    ScreenCloseProc ScreenClose;
    ClipChangedProc ClipChanged;
    ScreenBeforeWaitProc BeforeWait;
    ScreenAfterWaitProc AfterWait;
    void* beforeWaitData;
    void* afterWaitData;
    void** privates;  // one pointer per screen private index
    MakeScreenResourcesProc MakeScreenResources;
};

constexpr int MaxPixmapFormats = 8;

struct PixmapFormat {
    std::uint8_t depth;
    std::uint8_t bitsPerPixel;
    std::uint8_t scanlinePad;
};

// The screens and image formats of the generation.
struct ScreenTable {
    std::int32_t imageByteOrder;
    std::int32_t bitmapScanlineUnit;
    std::int32_t bitmapScanlinePad;
    std::int32_t bitmapBitOrder;
    std::int32_t pixmapFormatCount;
    PixmapFormat formats[MaxPixmapFormats];
    std::int32_t arraySize;  // always 3
    std::int32_t screenCount;
    ScreenRecord* screens[3];
};

extern ScreenTable screenTable;

// Counters of private indices, reset at each generation.
extern int screenPrivateCount;
extern int windowPrivateCount;
extern int gcPrivateCount;

using ScreenInitProc = bool (*)(int index, ScreenRecord* screen, int argc, char** argv);

// The new screen's index, or -1 (three screens already, no memory, or the init procedure
// refused, in which case the record is taken back).
int RegisterScreen(ScreenInitProc init, int argc, char** argv);
void FreeScreenRecord(ScreenRecord* screen);

// -1 when a screen's private array could not grow; the count is then taken back.
int NewScreenPrivateIndex();
int NewWindowPrivateIndex();
int NewGCPrivateIndex();
// False when the screen's size table cannot grow.
[[nodiscard]] bool ReserveWindowPrivate(ScreenRecord* screen, int index, std::uint32_t size);
[[nodiscard]] bool ReserveGCPrivate(ScreenRecord* screen, int index, std::uint32_t size);

// Sizes of the bare window and GC records, before any private area.
extern std::int32_t bareWindowRecordSize;
extern std::int32_t bareGCRecordSize;
