/*
 * Keeps GDI objects for reuse, so that drawing need not make and delete one per request: memory
 * contexts, the table of pixmaps with a live bitmap, and small scratch pixmaps. A context or
 * scratch pixmap goes out through a Get, which marks its entry not free, and comes back through
 * the matching Release. When no entry can serve, the Get makes an object outside the cache, and
 * the Release finds by lookup whether to keep or destroy what it is given. The settings that
 * switch the caches on are read at each call. All state is in plain globals without locking.
 */
#include "gdi/device_caches.h"

#include <cstring>

#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "gdi/region_cache.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "shell/config.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "windowing/pixmap.h"

using namespace win32;

DCCacheEntry DCCache[DCCacheSize] = {};
DCCacheEntry* DCCacheHead = nullptr;
BitmapCacheEntry* BitmapCache = nullptr;
int BitmapCacheCount = 0;
ScratchPixmapEntry ScratchPixmaps[ScratchPixmapCount] = {
    {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0},
};

DeviceCounts PixmapCounts = {};
DeviceCounts BitmapCounts = {};
DeviceCounts ContextCounts = {};

// With maximum 2 and inUse 2, the next creation makes inUse 3 and lifts maximum to 3; when inUse
// falls again, maximum stays at 3.
void CountUp(DeviceCounts* counts)
{
    ++counts->total;
    if (++counts->inUse > counts->maximum)
        counts->maximum = counts->inUse;
}

// Lowers the count even from zero: a release with no counted creation leaves -1 and returns false,
// and the next CountUp only brings it back to 0.
bool CountDown(DeviceCounts* counts)
{
    return --counts->inUse >= 0;
}

namespace {

bool CacheOn()
{
    return ServerConfig.AllowDCCache != 0;
}

// Serves one use, since no entry owns the context and the release deletes it. Unlike ntfbDCSelect
// it sets no palette. With a null bitmap the context keeps the 1 x 1 monochrome bitmap that GDI
// gives a new memory context.
HDC NewUncachedContext(HBITMAP bitmap)
{
    HDC context = CreateCompatibleDC(nullptr);
    if (context != nullptr && bitmap != nullptr)
        SelectObject(context, bitmap);
    return context;
}

DCCacheEntry* EntryOf(HDC context)
{
    for (DCCacheEntry& entry : DCCache) {
        // An emptied entry holds a null context; without the first test a null argument would
        // match it.
        if (entry.deviceContext != nullptr && entry.deviceContext == context)
            return &entry;
    }
    return nullptr;
}

}  // namespace

void ntfbDCCacheInit()
{
    for (int i = 0; i < DCCacheSize; ++i) {
        DCCacheEntry& entry = DCCache[i];
        entry = DCCacheEntry{};
        entry.deviceContext = CreateCompatibleDC(nullptr);
        entry.ownBitmap = CreateBitmap(1, 1, 1, 1, nullptr);
        if (entry.deviceContext != nullptr && entry.ownBitmap != nullptr)
            SelectObject(entry.deviceContext, entry.ownBitmap);
        // currentBitmap mirrors what is selected into the context. ntfbDCCacheGet compares against
        // it instead of asking GDI, so it must change with each selection.
        entry.currentBitmap = entry.ownBitmap;
        entry.free = entry.deviceContext != nullptr && entry.ownBitmap != nullptr ? 1 : 0;
        entry.next = i + 1 < DCCacheSize ? &DCCache[i + 1] : nullptr;
    }
    DCCacheHead = &DCCache[0];
}

void ntfbDCCacheFree()
{
    for (DCCacheEntry& entry : DCCache) {
        // The context goes first: GDI does not delete a bitmap that is still selected into a
        // context.
        if (entry.deviceContext != nullptr)
            DeleteDC(entry.deviceContext);
        if (entry.ownBitmap != nullptr)
            DeleteObject(entry.ownBitmap);
        if (entry.clipCopy != nullptr)
            DeleteObject(entry.clipCopy);
        entry = DCCacheEntry{};
    }
    DCCacheHead = nullptr;
}

void ntfbDCSelect(HDC context, HBITMAP bitmap)
{
    SelectObject(context, bitmap);
    // The palette goes in together with the bitmap, which lets ntfbDCCacheGet hand out an entry
    // that already holds the wanted bitmap without selecting anything.
    if (ActiveWindowsPalette != nullptr) {
        SelectPalette(context, ActiveWindowsPalette, FALSE);
        RealizePalette(context);
    }
}

// Prefers the free entry that still has this bitmap selected, then the free entry released longest
// ago, then a new context outside the cache. An entry handed out keeps its place in the list and
// is only marked not free.
HDC ntfbDCCacheGet(HBITMAP bitmap, int* slot)
{
    *slot = -1;
    HDC context = nullptr;
    if (!CacheOn() || DCCacheHead == nullptr) {
        context = NewUncachedContext(bitmap);
    } else {
        DCCacheEntry* oldest = nullptr;
        DCCacheEntry* chosen = nullptr;
        for (DCCacheEntry* entry = DCCacheHead; entry != nullptr; entry = entry->next) {
            if (!entry->free)
                continue;
            if (bitmap != nullptr && entry->currentBitmap == bitmap) {
                chosen = entry;
                break;
            }
            // No break here: the last free entry reached wins. Releases move entries to the head,
            // so the one nearest the tail has waited longest and its bitmap is the least likely to
            // be wanted again.
            oldest = entry;
        }
        if (chosen != nullptr) {
            // Still selected, with the palette realised when it went in.
            chosen->free = 0;
            *slot = static_cast<int>(chosen - DCCache);
            context = chosen->deviceContext;
        } else if (oldest != nullptr) {
            oldest->free = 0;
            // A request without a bitmap puts the entry's own bitmap back, so the context does not
            // hold on to the bitmap of an earlier pixmap.
            oldest->currentBitmap = bitmap != nullptr ? bitmap : oldest->ownBitmap;
            ntfbDCSelect(oldest->deviceContext, oldest->currentBitmap);
            *slot = static_cast<int>(oldest - DCCache);
            context = oldest->deviceContext;
        } else {
            // Reached when every entry is in use or could not be made; the slot stays -1.
            context = NewUncachedContext(bitmap);
            if (context == nullptr)
                TraceLogF(TraceErrors, "FATAL ERROR: CreateCompatibleDC() failed.\n");
        }
    }
    if (context == nullptr)
        TraceLogF(TraceErrors, "FATAL ERROR: returning NULL for hDC.\n");
    return context;
}

void ntfbDCCacheRelease(HDC context)
{
    DCCacheEntry* entry = CacheOn() ? EntryOf(context) : nullptr;
    // A context that belongs to no entry came from NewUncachedContext and ends here.
    if (entry == nullptr) {
        if (context != nullptr)
            DeleteDC(context);
        return;
    }
    // The bitmap stays selected, so that a later request for the same one finds it in place.
    entry->free = 1;
    if (DCCacheHead == entry)
        return;
    // Unlinks the entry and puts it at the head. From the order 0 1 2 3 4, releasing 2 gives 2 0 1
    // 3 4, and with all of them free a request for an unknown bitmap then takes 4.
    for (DCCacheEntry* previous = DCCacheHead; previous != nullptr; previous = previous->next) {
        if (previous->next == entry) {
            previous->next = entry->next;
            break;
        }
    }
    entry->next = DCCacheHead;
    DCCacheHead = entry;
}

void ntfbDCCacheForgetBitmap(HBITMAP bitmap)
{
    if (!CacheOn() || bitmap == nullptr)
        return;
    // Looks at entries in use as well as free ones. The first match ends the search, because GDI
    // lets a bitmap be selected into only one memory context at a time.
    for (DCCacheEntry* entry = DCCacheHead; entry != nullptr; entry = entry->next) {
        if (entry->currentBitmap == bitmap) {
            ntfbDCSelect(entry->deviceContext, entry->ownBitmap);
            entry->currentBitmap = entry->ownBitmap;
            return;
        }
    }
}

bool ntfbBitmapCacheInit(int entryCount)
{
    // An earlier table is dropped first, so a failed or zero-sized call leaves no table and a
    // count of 0, and ntfbBitmapCacheSlot then returns -1.
    ntfbBitmapCacheFree();
    if (entryCount <= 0)
        return false;
    // Zeroed memory makes each slot start empty, with a null pixmap. The count is widened first so
    // that the product is not computed in int.
    BitmapCache = static_cast<BitmapCacheEntry*>(xallocZeroed(std::int64_t{entryCount} * sizeof(BitmapCacheEntry)));
    if (BitmapCache == nullptr)
        return false;
    BitmapCacheCount = entryCount;
    return true;
}

void ntfbBitmapCacheFree()
{
    xfree(BitmapCache);
    BitmapCache = nullptr;
    BitmapCacheCount = 0;
}

// Returns an emptied slot that the caller has to fill. With use counts 3, 1, 1 on unheld pixmaps
// and no empty slot, the second is evicted: only a strictly lower count replaces the choice.
int ntfbBitmapCacheSlot()
{
    int choice = -1;
    for (int i = 0; i < BitmapCacheCount; ++i) {
        const BitmapCacheEntry& entry = BitmapCache[i];
        // An empty slot overrides any choice made so far, and the test below lets no occupied slot
        // replace it. Among several empty slots the last one is taken.
        if (entry.pixmap == nullptr) {
            choice = i;
            continue;
        }
        // A nonzero count means somebody is using the bitmap, so it must not be evicted.
        if (entry.pixmap->bitmapUseCount != 0)
            continue;
        if (choice < 0 || (BitmapCache[choice].pixmap != nullptr && entry.useCount < BitmapCache[choice].useCount))
            choice = i;
    }
    if (choice < 0)
        return -1;
    BitmapCacheEntry& chosen = BitmapCache[choice];
    if (chosen.pixmap != nullptr) {
        ntfbBitmapEvict(chosen.pixmap);
        chosen.pixmap = nullptr;
    }
    chosen.useCount = 0;
    return choice;
}

namespace {

// Every handing out of a scratch entry, and every emptying of the cache, draws the next number
// here: a mark whose number still stands proves that nobody had the pixmap since.
std::uint64_t ScratchHandOuts = 0;
// The number of the latest hand-out for each entry, compared with the one stored in a
// ScratchPixmapMark.
std::uint64_t ScratchEntryHandOut[ScratchPixmapCount] = {};

bool ScratchOn()
{
    return ServerConfig.AllowScratchPixmap != 0;
}

// A cached pixmap goes out all zeros, as a new one is; one whose every pixel the caller writes
// first need not be cleared through its context, which costs more than the writing. Its
// memory alone is still cleared, at little cost, so that a write that does not reach the
// bitmap shows zeros rather than an earlier request's pixels.
void ClearScratch(PixmapRecord* pixmap, bool reused, bool overwritten = false)
{
    if (pixmap->bitmap != nullptr && overwritten)
        return;
    // While a GDI bitmap exists the clearing goes through its context; otherwise the bits are
    // cleared directly, and only for a pixmap that had an earlier use.
    if (pixmap->bitmap != nullptr) {
        HDC context = ntfbPixmapGetDC(pixmap);
        if (context != nullptr) {
            // Through the clip copy of the cached context, so the copy tells the truth later.
            ntfbSelectClipRegion(context, nullptr, &pixmap->drawable);
            PatBlt(context, 0, 0, pixmap->drawable.width, pixmap->drawable.height, BLACKNESS);
        }
        ntfbPixmapReleaseDC(pixmap);
    } else if (reused && pixmap->bits != nullptr) {
        std::memset(pixmap->bits, 0, pixmap->bitsSize);
    }
}

// A scratch pixmap above the cached sizes is made for one use; the last one given back is
// kept for a request of exactly its size, so that work staged in many pieces of one size (the
// planes of an XYPixmap image, most of all) makes it once rather than for every piece. Only a
// small one is kept, not to hold much memory between requests.
constexpr std::int64_t KeptScratchMostBytes = 256 * 1024;
// Owned here only while nobody uses it: TakeKeptScratch empties the pointer when it hands the
// pixmap out, so it cannot go to two callers.
PixmapRecord* KeptScratch = nullptr;

void DropKeptScratch()
{
    if (KeptScratch == nullptr)
        return;
    PixmapRecord* pixmap = KeptScratch;
    KeptScratch = nullptr;
    ntfbDestroyPixmap(pixmap);
}

PixmapRecord* TakeKeptScratch(ScreenRecord* screen, int width, int height, int depth, bool overwritten)
{
    PixmapRecord* pixmap = KeptScratch;
    // Size, depth and screen must all agree; on a mismatch the pixmap stays kept for a later
    // request.
    if (pixmap == nullptr || pixmap->drawable.width != width || pixmap->drawable.height != height ||
        pixmap->drawable.depth != depth || pixmap->drawable.screen != screen)
        return nullptr;
    KeptScratch = nullptr;
    ClearScratch(pixmap, true, overwritten);
    return pixmap;
}

// Small requests go to the table and larger ones to the single kept pixmap. With the setting off,
// or no free entry, the caller gets an ordinary new pixmap.
PixmapRecord* ScratchPixmapGet(ScreenRecord* screen, int width, int height, int depth, bool overwritten)
{
    if (!ScratchOn())
        return ntfbCreatePixmap(screen, width, height, depth);
    // One side above the limit is enough: 65 x 1 bypasses the table, while 64 x 64 still uses it.
    if (width > ScratchPixmapMaxSide || height > ScratchPixmapMaxSide) {
        if (PixmapRecord* kept = TakeKeptScratch(screen, width, height, depth, overwritten))
            return kept;
        return ntfbCreatePixmap(screen, width, height, depth);
    }
    int chosen = -1;
    for (int i = 0; i < ScratchPixmapCount; ++i) {
        const ScratchPixmapEntry& entry = ScratchPixmaps[i];
        if (!entry.free)
            continue;
        const PixmapRecord* pixmap = entry.pixmap;
        if (pixmap != nullptr && pixmap->drawable.width == width && pixmap->drawable.height == height &&
            pixmap->drawable.depth == depth && pixmap->drawable.screen == screen) {
            // Drawing a new number makes marks from earlier releases of this entry stale before
            // its pixels are cleared.
            ScratchPixmaps[i].free = 0;
            ScratchEntryHandOut[i] = ++ScratchHandOuts;
            ClearScratch(ScratchPixmaps[i].pixmap, true, overwritten);
            return ScratchPixmaps[i].pixmap;
        }
        // Without an exact match, the free entry with the fewest releases is replaced, the first
        // of them on a tie.
        if (chosen < 0 || entry.useCount < ScratchPixmaps[chosen].useCount)
            chosen = i;
    }
    if (chosen < 0)
        return ntfbCreatePixmap(screen, width, height, depth);
    ScratchPixmapEntry& entry = ScratchPixmaps[chosen];
    if (entry.pixmap != nullptr) {
        // Detached from the entry before it is destroyed, so the dying pixmap no longer names a
        // slot that is about to get another one.
        entry.pixmap->scratchCacheSlot = -1;
        ntfbDestroyPixmap(entry.pixmap);
        entry.pixmap = nullptr;
    }
    PixmapRecord* pixmap = ntfbCreatePixmap(screen, width, height, depth);
    // The entry is still empty and free here, so it can serve a later request; a pixmap from this
    // second attempt belongs to no entry.
    if (pixmap == nullptr)
        return ntfbCreatePixmap(screen, width, height, depth);
    pixmap->scratchCacheSlot = chosen;
    entry.pixmap = pixmap;
    entry.useCount = 0;
    entry.free = 0;
    ScratchEntryHandOut[chosen] = ++ScratchHandOuts;
    return pixmap;
}

}  // namespace

PixmapRecord* ntfbScratchPixmapGet(ScreenRecord* screen, int width, int height, int depth)
{
    return ScratchPixmapGet(screen, width, height, depth, false);
}

PixmapRecord* ntfbScratchPixmapGetOverwritten(ScreenRecord* screen, int width, int height, int depth)
{
    return ScratchPixmapGet(screen, width, height, depth, true);
}

void ntfbScratchPixmapRelease(PixmapRecord* pixmap)
{
    if (pixmap == nullptr)
        return;
    const int slot = pixmap->scratchCacheSlot;
    // The slot number alone is not trusted: the entry must also still hold this very pixmap.
    if (ScratchOn() && slot >= 0 && slot < ScratchPixmapCount && ScratchPixmaps[slot].pixmap == pixmap) {
        ScratchPixmaps[slot].free = 1;
        ++ScratchPixmaps[slot].useCount;
        return;
    }
    // Kept only when the caller has the sole reference and the size is beyond the table. At four
    // bytes a pixel, 300 x 200 takes 240000 bytes and is kept; 300 x 300 takes 360000 and is
    // destroyed.
    if (ScratchOn() && slot < 0 && pixmap->referenceCount == 1 && pixmap->bitsSize <= KeptScratchMostBytes &&
        (pixmap->drawable.width > ScratchPixmapMaxSide || pixmap->drawable.height > ScratchPixmapMaxSide)) {
        DropKeptScratch();
        KeptScratch = pixmap;
        return;
    }
    ntfbDestroyPixmap(pixmap);
}

void ntfbScratchPixmapFreeAll()
{
    // A pixmap left in an entry would outlive its screen: the entries are emptied whatever the
    // setting says now.
    for (ScratchPixmapEntry& entry : ScratchPixmaps) {
        if (entry.pixmap != nullptr) {
            entry.pixmap->scratchCacheSlot = -1;
            ntfbDestroyPixmap(entry.pixmap);
        }
        entry = ScratchPixmapEntry{nullptr, 1, 0};
    }
    DropKeptScratch();
    // A later pixmap may be allocated at the address of a destroyed one, so comparing pointers
    // would not be enough to refuse an old mark.
    for (std::uint64_t& handOut : ScratchEntryHandOut)
        handOut = ++ScratchHandOuts;
}

ScratchPixmapMark ntfbScratchPixmapReleaseMarked(PixmapRecord* pixmap)
{
    ScratchPixmapMark mark;
    if (pixmap == nullptr)
        return mark;
    const int slot = pixmap->scratchCacheSlot;
    // The mark is filled before the release, which may destroy the pixmap. A pixmap outside the
    // table gives an empty mark, even if it becomes the kept one.
    if (ScratchOn() && slot >= 0 && slot < ScratchPixmapCount && ScratchPixmaps[slot].pixmap == pixmap)
        mark = ScratchPixmapMark{pixmap, slot, ScratchEntryHandOut[slot]};
    ntfbScratchPixmapRelease(pixmap);
    return mark;
}

PixmapRecord* ntfbScratchPixmapTakeBack(const ScratchPixmapMark& mark)
{
    if (mark.pixmap == nullptr || !ScratchOn() || mark.slot < 0 || mark.slot >= ScratchPixmapCount)
        return nullptr;
    ScratchPixmapEntry& entry = ScratchPixmaps[mark.slot];
    // The entry must hold the same pixmap, be free, and not have been handed out since.
    if (entry.pixmap != mark.pixmap || entry.free == 0 || ScratchEntryHandOut[mark.slot] != mark.handOut)
        return nullptr;
    entry.free = 0;
    // A mark works once: released under number 7 and taken back as, say, 8, the entry refuses the
    // same mark afterwards.
    ScratchEntryHandOut[mark.slot] = ++ScratchHandOuts;
    return entry.pixmap;
}

void ntfbPixmapStatistics()
{
    TraceLogF(TraceStatistics,
              "Pixmap Statistics\nTotal Pixmaps Used:    %d\nMax Pixmaps Used:      %d\nPixmaps Still Used:    %d\n\n"
              "Total DCs Used:        %d\nMax DCs Used:          %d\nDCs Still Used:        %d\n",
              PixmapCounts.total, PixmapCounts.maximum, PixmapCounts.inUse, ContextCounts.total, ContextCounts.maximum,
              ContextCounts.inUse);
}

void ntfbBitmapStatistics()
{
    TraceLogF(TraceStatistics,
              "Bitmap Statistics\nTotal Bitmaps Used:    %d\nMax Bitmaps Used:      %d\nBitmaps Still Used:    %d\n",
              BitmapCounts.total, BitmapCounts.maximum, BitmapCounts.inUse);
}

// The in-use counts return to zero too, so releasing something counted before the reset takes them
// below zero and makes CountDown return false.
void ntfbResetPixmapStatistics()
{
    PixmapCounts = DeviceCounts{};
    ContextCounts = DeviceCounts{};
}

void ntfbResetBitmapStatistics()
{
    BitmapCounts = DeviceCounts{};
}
