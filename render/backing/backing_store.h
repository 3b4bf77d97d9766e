#pragma once

// Backing store: the contents of the obscured parts of windows kept in pixmaps, so that a
// window that comes into view again is repainted by copying instead of by Expose events. The
// layer wraps six screen procedures and fills the screen's six backing-store slots; the device
// gives only two copies (window to pixmap and back). Save-unders ride on it: the windows under
// a save-under window get a record for as long as they are covered.

#include <cstdint>

#include "render/region/region.h"

struct DrawableHeader;
struct GCRecord;
struct PixmapRecord;
struct ScreenRecord;
struct WindowNode;

// The device's half, in table order. The last three slots are never called.
struct DeviceBackingStoreTable {
    // The window's screen pixels at (pixmap position + origin) into the pixmap, clipped to the
    // region (pixmap coordinates).
    void (*SaveAreas)(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window);
    // The pixmap's pixels at (screen position - origin) into the window, clipped to the region
    // (screen coordinates).
    void (*RestoreAreas)(PixmapRecord* pixmap, RegionRecord* region, int xOrigin, int yOrigin, WindowNode* window);
    void (*SetClipmaskRgn)();
    void (*GetImagePixmap)();
    void (*GetSpansPixmap)();
};

// Statuses of a window's record.
constexpr std::uint8_t BSStatusNone = 1;  // no pixmap, nothing usable saved
constexpr std::uint8_t BSStatusBackground = 2;  // no pixmap; savedRegion holds the recorded background
constexpr std::uint8_t BSStatusBackgroundDrawn = 3;  // as 2, but the screen may carry drawing
constexpr std::uint8_t BSStatusFailed = 4;  // the pixmap could not be made
constexpr std::uint8_t BSStatusPixmap = 5;  // the pixmap holds savedRegion's contents

// The record of a window with backing store (the window's backingStore field).
struct WindowBackingRecord {
    PixmapRecord* pixmap;
    std::int16_t x;  // window position of the pixmap's column 0
    std::int16_t y;  // and of its row 0
    RegionRecord savedRegion;  // window coordinates
    std::uint8_t wasViewable;
    std::uint8_t status;
    std::uint8_t backgroundKind;  // 0 none, 1 parent-relative, 2 pixel, 3 pixmap
    union {
        std::uint32_t pixel;
        PixmapRecord* pixmap;  // holds one reference
    } background;
};

// The GC private of a fully wrapped GC.
struct GCFunctionTable;
struct GCDrawingOps;
struct BackingStoreGCPrivate {
    GCRecord* backingGC;  // draws into the backing pixmap; made on demand
    std::int32_t guarantee;  // 1: draw on the window only
    std::uint32_t windowSerial;  // of the window the backing clip was computed for
    std::uint32_t pendingChanges;  // GC changes not yet copied to the backing GC
    GCDrawingOps* wrappedOps;
    GCFunctionTable* wrappedFuncs;
};

extern int BackingStoreScreenIndex;
extern int BackingStoreGCIndex;
extern std::uint32_t BackingStoreGeneration;

extern GCFunctionTable BackingStoreCheapGCFunctions;
extern GCFunctionTable BackingStoreGCFunctions;
extern GCDrawingOps BackingStoreGCOps;

// Called by the device's screen set-up after its own procedures are in place; a screen whose
// set-up cannot finish here runs without backing store.
void miInitBackingStore(ScreenRecord* screen, const DeviceBackingStoreTable* device);

// Record operations.
void miBSWindowRecordSetup(WindowNode* window);
void miBSFreeWindowRecord(WindowNode* window);
void miBSDropPixmap(WindowNode* window);
void miBSTakeBackground(WindowNode* window);
void miBSCreatePixmap(WindowNode* window, const Box* area);
void miBSResizePixmap(WindowNode* window, int dx, int dy, bool keepContents);

// GC states.
[[nodiscard]] bool miBSNewGCPrivate(GCRecord* gc);
void miBSUnwrapGC(GCRecord* gc);
// The full state's private, or null for a cheap or unwrapped GC.
BackingStoreGCPrivate* miBSGCPrivateOf(GCRecord* gc);

// The backing-store slots.
void miBSSaveObscuredAreas(WindowNode* window, RegionRecord* region, int dx, int dy);
RegionRecord* miBSRestoreExposedAreas(WindowNode* window, RegionRecord* exposed);
void miBSExposeCopiedArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, RegionRecord* exposed,
                          int sourceX, int sourceY, int destinationX, int destinationY, std::uint32_t plane);
RegionRecord* miBSMoveBackingStore(WindowNode* window, int dx, int dy, RegionRecord* oldClip, int oldX, int oldY);
RegionRecord* miBSClearBacking(WindowNode* window, int x, int y, int width, int height, bool exposures);
void miBSGuaranteeDrawing(WindowNode* window, GCRecord* gc, int guarantee);

void miBSClearRegion(WindowNode* window, RegionRecord* region);
void miBSFillBackground(DrawableHeader* drawable, GCRecord* gc, RegionRecord* region, int x, int y, int kind,
                        std::uint32_t pixel, PixmapRecord* pixmap, std::uint32_t planeMask);

// The copy within one window whose source lies partly in backing store; false when no part
// of the source is saved (the caller copies as usual).
bool miBSCopyBoth(WindowNode* window, GCRecord* gc, int sourceX, int sourceY, int width, int height, int destinationX,
                  int destinationY, std::uint32_t plane, bool planeCopy, RegionRecord** out);

// Save-unders.
bool miSaveUnderChanging(WindowNode* window, WindowNode* first);
void miSaveUnderChanged(WindowNode* window, WindowNode* first);
bool miCheckSubtreeSaveUnder(WindowNode* parent, WindowNode* first, RegionRecord* region);
extern int ViewableSaveUnderCount;
