#pragma once

// Colormaps: the cells of one visual on one screen and, per client, the cells the client
// holds; read-only and writable allocation, freeing, storing and querying of colours.
// Functions answer X error codes and leave the value that made them fail in
// pendingErrorValue.

#include <cstdint>

#include "server/protocol/values.h"
#include "windowing/colormap_device.h"

struct ScreenRecord;
struct VisualRecord;

// Channels: the three of TrueColor and DirectColor, and the single set of cells of the
// other classes, which lives in the red slots.
constexpr int RedChannel = 0;
constexpr int GreenChannel = 1;
constexpr int BlueChannel = 2;
constexpr int PseudoChannel = 3;

// Colormap flags.
constexpr std::uint16_t ColormapIsDefault = 1;
constexpr std::uint16_t ColormapAllAllocated = 2;
constexpr std::uint16_t ColormapBeingCreated = 4;

// Cell reference counts besides the read-only count n > 0.
constexpr std::int16_t CellFree = 0;
constexpr std::int16_t CellWritable = -1;
constexpr std::int16_t CellTemporary = -2;

// Flags of a colour item.
constexpr std::uint8_t DoAllChannels = DoRed | DoGreen | DoBlue;

struct SharedColorValue {
    std::uint16_t value;
    std::int16_t refCount;  // the number of cells that point to it
};

struct RgbValue {
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
};

struct SharedRgb {
    SharedColorValue* red;
    SharedColorValue* green;
    SharedColorValue* blue;
};

struct ColormapCell {
    union {
        RgbValue own;
        SharedRgb shared;  // while isShared
    } color;
    std::int16_t refCount;
    std::uint8_t isShared;
};

struct ClientCellsRecord {
    std::uint32_t colormapId;
    std::int32_t clientIndex;
};

constexpr int ColormapClientSlots = 128;

// One block: this record, then per channel present the cells, the 128 list pointers and the
// 128 counts.
struct ColormapRecord {
    VisualRecord* visual;
    std::int16_t visualClass;
    std::uint32_t id;
    ScreenRecord* screen;
    std::uint16_t flags;
    std::uint32_t freeRed;
    std::uint32_t freeGreen;
    std::uint32_t freeBlue;
    std::int32_t* redCounts;
    std::int32_t* greenCounts;
    std::int32_t* blueCounts;
    std::uint32_t** redLists;
    std::uint32_t** greenLists;
    std::uint32_t** blueLists;
    ColormapCell* redCells;
    ColormapCell* greenCells;
    ColormapCell* blueCells;
    void* devicePrivate;
    // Unique among the colormaps of the server's life: a record that outlives its id (an
    // image extension's colour list) tells a later colormap of the same id, even at the same
    // address, from the one it allocated in.
    std::uint32_t serial;
    // The one ClientCellsRecord of each client that has one in this colormap, so that a
    // client never gets a second and a record left from an earlier colormap of the same id
    // is recognised as stale.
    ClientCellsRecord* clientCells[ColormapClientSlots];
};

// RGB item of QueryColors.
struct RgbItem {
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
    std::uint16_t pad;
};

inline bool IsDynamicClass(int visualClass)
{
    return (visualClass & 1) != 0;
}

// The client that created the colormap.
int ColormapCreator(const ColormapRecord* colormap);
// Number of cells of a channel: the visual's colormap entries for the pseudo channel, the
// span of the channel's mask for the others.
std::uint32_t ChannelCellCount(const ColormapRecord* colormap, int channel);

// The delete functions of the colormap and colormap entry resource types, installed with
// the built-in types.
int dixFreeColormap(void* colormap, std::uint32_t id);
int FreeClientColorCells(void* record, std::uint32_t id);

// Lifecycle.
int CreateColormap(std::uint32_t id, ScreenRecord* screen, VisualRecord* visual, ColormapRecord** out, int alloc,
                   int clientIndex);
int dixCopyColormapAndFree(std::uint32_t newId, ColormapRecord* source, int clientIndex);
void MoveClientCells(int channel, int clientIndex, ColormapRecord* source, ColormapRecord* destination);
void PushAllColors(ColormapRecord* colormap);

// Read-only allocation.
int AllocColor(ColormapRecord* colormap, std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue,
               std::uint32_t* pixel, int clientIndex);
using ColorComparator = bool (*)(const ColormapCell* cell, const RgbValue* color);
bool SameRGB(const ColormapCell* cell, const RgbValue* color);
bool SameRed(const ColormapCell* cell, const RgbValue* color);
bool SameGreen(const ColormapCell* cell, const RgbValue* color);
bool SameBlue(const ColormapCell* cell, const RgbValue* color);
int FindColor(ColormapRecord* colormap, ColormapCell* cells, std::uint32_t count, RgbValue* color,
              std::uint32_t* pixel, int channel, int clientIndex, ColorComparator comparator);
std::uint32_t NearestCellIndex(const ColormapCell* cells, std::uint32_t count, const RgbValue* color, int channel);
struct WideDistance {
    std::uint16_t high;
    std::uint32_t low;  // 24 bits
};
void AddWide48(WideDistance a, WideDistance b, WideDistance* sum);

// Writable cells and planes.
int dixAllocColorCells(int clientIndex, ColormapRecord* colormap, int colors, int planes, bool contiguous,
                       std::uint32_t* pixels, std::uint32_t* masks);
int dixAllocColorPlanes(int clientIndex, ColormapRecord* colormap, int colors, int reds, int greens, int blues,
                        bool contiguous, std::uint32_t* pixels, std::uint32_t* redMask, std::uint32_t* greenMask,
                        std::uint32_t* blueMask);
// Cell indices of count groups of 2^planes free cells: the bases first, then the rest.
[[nodiscard]] bool AllocCP(ColormapRecord* colormap, ColormapCell* cells, std::uint32_t cellCount, int depth,
                           int count, int planes, bool contiguous, std::uint32_t* list, std::uint32_t* mask);

// Freeing, storing and querying.
int dixFreeColors(ColormapRecord* colormap, int clientIndex, int count, const std::uint32_t* pixels,
                  std::uint32_t mask);
int FreeChannelCells(ColormapRecord* colormap, int clientIndex, int channel, int count, const std::uint32_t* pixels,
                     std::uint32_t mask);
void ReleaseCell(ColormapRecord* colormap, std::uint32_t index, int channel);
void ReleaseClientCells(ColormapRecord* colormap, int clientIndex);
int QueryColors(ColormapRecord* colormap, int count, const std::uint32_t* pixels, RgbItem* items);
int StoreColors(ColormapRecord* colormap, int count, ColorItem* items);

// Window-walk callbacks for VisitScreenWindows, with a pointer to the colormap id: each sends
// ColormapNotify to the windows using the colormap and walks on into the children.
struct WindowNode;
int NotifyColormapInstalled(WindowNode* window, void* colormapId);
int NotifyColormapUninstalled(WindowNode* window, void* colormapId);
int NotifyColormapFreed(WindowNode* window, void* colormapId);
