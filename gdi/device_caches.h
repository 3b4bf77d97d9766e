#pragma once

// The device layer's three small caches: memory device contexts handed out for pixmaps, the
// table of pixmaps whose GDI bitmap is alive, and the small scratch pixmaps of the drawing
// operations; with the generation's counts of pixmaps, bitmaps and contexts.

#include <cstdint>

#include "win32/base/types.h"

struct PixmapRecord;
struct ScreenRecord;

constexpr int DCCacheSize = 5;
constexpr int BitmapCacheSize = 64;
constexpr int ScratchPixmapCount = 5;
constexpr int ScratchPixmapMaxSide = 64;

struct DCCacheEntry {
    win32::HDC deviceContext;
    win32::HBITMAP currentBitmap;
    win32::HBITMAP ownBitmap;  // 1 x 1 monochrome, selected while no pixmap's bitmap is
    win32::HPALETTE earlierPalette;  // before the first colormap palette went in; null till then
    win32::HRGN clipCopy;  // copy of the last clip region selected into the context, or null
    std::uint8_t free;
    DCCacheEntry* next;
};

struct BitmapCacheEntry {
    PixmapRecord* pixmap;
    std::uint8_t useCount;  // raised at each last release; wraps after 255
};

struct ScratchPixmapEntry {
    PixmapRecord* pixmap;
    std::uint8_t free;
    std::uint8_t useCount;
};

// The context cache: the array and the head of its list (most recently released first).
extern DCCacheEntry DCCache[DCCacheSize];
extern DCCacheEntry* DCCacheHead;
extern BitmapCacheEntry* BitmapCache;
extern int BitmapCacheCount;
extern ScratchPixmapEntry ScratchPixmaps[ScratchPixmapCount];

// Made once for the process (whether or not AllowDCCache is on) and freed at its end; an
// entry whose context or bitmap cannot be made stays empty and is never handed out.
void ntfbDCCacheInit();
void ntfbDCCacheFree();
// Null when no context can be made; the slot is -1 for a context outside the cache.
win32::HDC ntfbDCCacheGet(win32::HBITMAP bitmap, int* slot);
void ntfbDCCacheRelease(win32::HDC deviceContext);
// Before a bitmap goes to GetDIBits/SetDIBits or is deleted: no cached context keeps it.
void ntfbDCCacheForgetBitmap(win32::HBITMAP bitmap);
void ntfbDCSelect(win32::HDC deviceContext, win32::HBITMAP bitmap);

[[nodiscard]] bool ntfbBitmapCacheInit(int entryCount);
void ntfbBitmapCacheFree();
// A free slot, evicting the least used bitmap that nobody holds; -1 when every one is held.
int ntfbBitmapCacheSlot();

PixmapRecord* ntfbScratchPixmapGet(ScreenRecord* screen, int width, int height, int depth);
// For a caller that writes every pixel before it reads any (image staging): a reused pixmap may
// come back with the pixels of its last use.
PixmapRecord* ntfbScratchPixmapGetOverwritten(ScreenRecord* screen, int width, int height, int depth);
void ntfbScratchPixmapRelease(PixmapRecord* pixmap);
void ntfbScratchPixmapFreeAll();

// A scratch pixmap given back with its pixels worth keeping: whoever gave it back may take it
// again as it was, as long as nobody was handed its entry in between (being handed out clears
// it) and the cache was not emptied.
struct ScratchPixmapMark {
    PixmapRecord* pixmap = nullptr;  // null: the pixmap was not cached, nothing to take back
    int slot = -1;
    std::uint64_t handOut = 0;  // the entry's hand-out when it was given back
};
[[nodiscard]] ScratchPixmapMark ntfbScratchPixmapReleaseMarked(PixmapRecord* pixmap);
// The marked pixmap, its pixels untouched and taken again, or null.
[[nodiscard]] PixmapRecord* ntfbScratchPixmapTakeBack(const ScratchPixmapMark& mark);

// The generation's counts ("total" creations, "in use" now, "maximum" in use).
struct DeviceCounts {
    std::int32_t total;
    std::int32_t maximum;
    std::int32_t inUse;
};
extern DeviceCounts PixmapCounts;
extern DeviceCounts BitmapCounts;
extern DeviceCounts ContextCounts;
void CountUp(DeviceCounts* counts);
// False when the count went below zero (the caller traces it).
bool CountDown(DeviceCounts* counts);

void ntfbPixmapStatistics();
void ntfbBitmapStatistics();
void ntfbResetPixmapStatistics();
void ntfbResetBitmapStatistics();
