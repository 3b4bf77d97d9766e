#pragma once

// What the backing-store files share: the screen private with the wrapped procedures, the
// record of a window, and the region helpers they all use.

#include <algorithm>
#include <cstdint>

#include "render/backing/backing_store.h"
#include "server/protocol/values.h"
#include "server/screen.h"
#include "windowing/window.h"

struct BackingStoreScreenPrivate {
    ScreenCloseProc ScreenClose;
    GetImageProc GetImage;
    GetSpansProc GetSpans;
    WindowAttributesChangedProc WindowAttributesChanged;
    CreateGCProc CreateGC;
    WindowProc WindowDestroyed;
    const DeviceBackingStoreTable* deviceProcedures;
};

BackingStoreScreenPrivate* BackingScreenPrivateOf(const ScreenRecord* screen);

inline WindowBackingRecord* BackingRecordOf(const WindowNode* window)
{
    return static_cast<WindowBackingRecord*>(window->backingStore);
}

inline unsigned BackingStoreAttribute(const WindowNode* window)
{
    return (window->flags & BackingStoreMask) >> BackingStoreShift;
}


// Drawing clips and contents changed: GCs validated for the window validate again.
void GiveNewSerialNumber(WindowNode* window);

// A new region holding the region moved by (dx, dy); the caller's region stays where it is,
// so that nothing of it is lost to the coordinate range. Null when it cannot be made.
[[nodiscard]] RegionRecord* TranslatedCopy(ScreenRecord* screen, const RegionRecord* region, int dx, int dy);

// A new region: the window's inside not in its clip list, in window coordinates, cut to its
// shapes. Null when it cannot be made.
[[nodiscard]] RegionRecord* NotVisiblePart(WindowNode* window);

// Which background a clear of saved contents paints: the window's own (ClearBacking), or the
// one the record holds for background-only contents (a pixmap made for them).
enum class SavedFill { Window, Recorded };
// ClearBacking's work: the cleared part of savedRegion in screen coordinates when asked for,
// else null.
[[nodiscard]] RegionRecord* miBSClearSaved(WindowNode* window, int x, int y, int width, int height, bool exposures,
                                           SavedFill fill);

// miBSFillBackground with a tile origin of its own.
void miBSFillBackgroundAt(DrawableHeader* drawable, GCRecord* gc, RegionRecord* region, int x, int y, int kind,
                          std::uint32_t pixel, PixmapRecord* pixmap, std::uint32_t planeMask, int tileX, int tileY);

// Gives back a scratch GC a background fill used, without the tile it was given: a scratch GC
// must not keep a window's pixmap alive.
void ReturnFillGC(GCRecord* gc);

// The screen procedure wrappers that read from backing store.
void miBSGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
                  std::uint8_t* destination);
void miBSGetSpans(DrawableHeader* drawable, int maxWidth, const SpanPoint* points, const int* widths, int count,
                  std::uint8_t* destination);
bool miBSCreateGC(GCRecord* gc);
