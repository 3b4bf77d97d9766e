#pragma once

// The test device: an in-memory device layer for the tests, in place of the Windows device
// layer. It sets a screen up in the device layer's order, keeps pixmaps and a frame buffer in
// memory, logs the window slots (each can be told to fail), records the slots the core only
// asks (the save-under slots and their like), and checks the cached region handles that the region slots keep.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/screen.h"

struct ColormapRecord;
struct FontRecord;
struct CursorRecord;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

namespace testdev {

enum class Profile { Depth8Palette, Depth8Static, Depth16, Depth24, Depth32 };

struct Options {
    Profile profile = Profile::Depth24;
    int width = 64;
    int height = 48;
    // When set, the bits-per-pixel mask given to the visual set-up (0 matches no format).
    bool overrideBitsPerPixelMask = false;
    // A further pixmap format of this depth at the screen's bits per pixel (0: none), so that
    // the screen has two depths with visuals.
    int extraDepth = 0;
    std::uint32_t bitsPerPixelMask = 0;
    // The tile and stipple size QueryBestSize answers (0: the size asked for).
    int preferredTileSize = 0;
    // The pointer layer's wait-for-update flag: set, as the Windows device sets it, the device
    // cursor moves only when input has been processed.
    bool pointerWaitsForUpdate = true;
    // Off: the screen keeps the device's own recording cursor slots ("CursorCreated N"...)
    // instead of the pointer layer's, for tests of what the core asks of every screen.
    bool pointerLayer = true;
    // On: the save-under slots only record their calls ("SaveUnderChanging <id>") and answer
    // false, for tests of when the core asks them; off: the backing-store layer's.
    bool recordSaveUnders = false;
};

// One call of a text slot: the slot, the GC's font at the time, the origin and the characters
// as the slot received them (two bytes each for the 16-bit slots).
struct TextCall {
    std::string slot;
    const FontRecord* font;
    int x;
    int y;
    std::vector<std::uint8_t> characters;
};

// One FillThroughBitmap call: the size and place, and the bitmap's rows as far as they were
// filled ('#' set, '.' clear).
struct BitmapFill {
    int width;
    int height;
    int x;
    int y;
    std::vector<std::string> rows;
};

struct State {
    Options options;
    // One line per logged or recorded slot call: the slot's name, then the window id in hex
    // where there is a window. GC and drawing slots write "name=arguments".
    std::vector<std::string> log;
    // Slots (by name) that answer false; a screen slot also by name and screen index.
    std::set<std::string> failing;
    int liveRegions = 0;  // made by RgnCreate and the other makers, not yet destroyed
    int initialisedRegions = 0;  // RgnInit minus RgnUninit
    int livePixmaps = 0;
    int liveGCs = 0;
    int liveHandles = 0;
    int staleHandleUses = 0;
    std::vector<std::uint8_t> frameBuffer;
    int frameBufferBytesPerRow = 0;
    int screenBitsPerPixel = 0;
    std::vector<ColorItem> colorStores;  // every item StoreColorCells received
    std::uint32_t installedColormap = 0;
    std::vector<TextCall> textCalls;
    std::vector<BitmapFill> bitmapFills;
    // Device cursors made by SpriteCursorCreated and not yet freed, by screen index, and the
    // one shown last (null when hidden or none).
    std::set<std::pair<int, const CursorRecord*>> deviceCursors;
    const CursorRecord* shownDeviceCursor = nullptr;
};

State& Device();
// Clears the log, the failures and the counters, and sets the options of the next set-up.
void Reset(const Options& options = Options{});

// The screen table's formats and one registered screen; the screen index or -1.
int SetUpScreens();
// The screen initialiser given to RegisterScreen.
bool ScreenSetup(int index, ScreenRecord* screen, int argc, char** argv);

// Gives a region a cached handle, as drawing with it would.
void AttachHandle(RegionRecord* region);

// What the colormap procedures do besides recording the call: the cells of a static class
// filled as a display without a palette fills them, and a colour rounded to what the visual
// shows.
void FillStaticCells(ColormapRecord* colormap);
void ResolveByVisual(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, const VisualRecord* visual);

// The default colormap as the device layer makes it: no cell allocated at creation, then
// white and black, whose pixels the screen keeps; installed.
bool MakeDefaultColormap(ScreenRecord* screen);

// The device's own ScreenClose, at the bottom of the close chain.
ScreenCloseProc DeviceScreenClose();

// The device's pixels of 8, 16 and 32 bits as its images hold them: most significant byte
// first, as the screen's image byte order says.
std::uint32_t ReadImagePixel(const std::uint8_t* row, int bitsPerPixel, int x);
void WriteImagePixel(std::uint8_t* row, int bitsPerPixel, int x, std::uint32_t pixel);

// Reads or sets one pixel of the frame buffer.
std::uint32_t FramePixel(int x, int y);
void SetFramePixel(int x, int y, std::uint32_t pixel);

// How the pointer procedures' log lines name a cursor: "none" for null, else its address.
std::string CursorText(const CursorRecord* cursor);

// The log lines that begin with `slot`.
std::vector<std::string> LogOf(const std::string& slot);

}  // namespace testdev
