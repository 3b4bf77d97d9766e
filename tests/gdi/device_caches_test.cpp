// The device-context, bitmap and scratch pixmap caches, watched through the platform's call
// counters and live object counts.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gdi/bitmap_bits.h"
#include "gdi/device_caches.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/pixmap.h"

namespace {

using gditest::DeviceGeneration;
using gditest::DeviceOptions;
using win32::gdi::CallCount;
using win32::gdi::LiveObjects;
using win32::gdi::ObjectKind;

// Depth-1 image rows of a pixmap of this width, 32-bit padded, with a pattern of its own.
std::vector<std::uint8_t> Pattern(int width, int height, int seed)
{
    const int rowBytes = (width + 31) / 32 * 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (((x * 7 + y * 3 + seed) % 5) < 2)
                bytes[static_cast<std::size_t>(y * rowBytes + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return bytes;
}

std::vector<std::uint8_t> ReadBack(PixmapRecord* pixmap)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ImageRowBytes(pixmap->drawable.width, 1) *
                                                             pixmap->drawable.height),
                                    0xAA);
    ntfbGetImageBits(pixmap, pixmap->drawable.width, 0, pixmap->drawable.height, bytes.data());
    return bytes;
}

class Caches : public ::testing::Test {
protected:
    void Start(const DeviceOptions& options = DeviceOptions{})
    {
        generation = std::make_unique<DeviceGeneration>(options);
        ASSERT_TRUE(generation->Ok());
        screen = generation->Screen();
        pixmapsAtStart = PixmapCounts.inUse;
        bitmapsAtStart = BitmapCounts.inUse;
    }
    PixmapRecord* Make(int width, int height, int depth = 1)
    {
        PixmapRecord* pixmap = ntfbCreatePixmap(screen, width, height, depth);
        EXPECT_NE(pixmap, nullptr);
        return pixmap;
    }
    std::unique_ptr<DeviceGeneration> generation;
    ScreenRecord* screen = nullptr;
    // The generation's own: the screen pixmap, the default stipple.
    int pixmapsAtStart = 0;
    int bitmapsAtStart = 0;
};

TEST_F(Caches, APixmapUsedTwiceFindsItsContextWithItsBitmapStillSelected)
{
    Start();
    PixmapRecord* pixmap = Make(8, 8);
    win32::HDC first = ntfbPixmapGetDC(pixmap);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(pixmap->contextCacheSlot, 0);
    ntfbPixmapReleaseDC(pixmap);
    win32::gdi::ResetCallCounts();
    win32::HDC second = ntfbPixmapGetDC(pixmap);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CallCount("SelectObject"), 0u);
    EXPECT_EQ(CallCount("CreateCompatibleDC"), 0u);
    EXPECT_EQ(CallCount("CreateBitmap"), 0u);
    EXPECT_EQ(CallCount("SetBitmapBits"), 0u);
    ntfbPixmapReleaseDC(pixmap);
    ntfbDestroyPixmap(pixmap);
}

TEST_F(Caches, ASixthContextAtOnceIsMadeAndDeletedAtItsRelease)
{
    Start();
    std::vector<PixmapRecord*> pixmaps;
    for (int i = 0; i < DCCacheSize + 1; ++i)
        pixmaps.push_back(Make(4, 4));
    for (int i = 0; i < DCCacheSize; ++i) {
        ASSERT_NE(ntfbPixmapGetDC(pixmaps[static_cast<std::size_t>(i)]), nullptr);
        EXPECT_GE(pixmaps[static_cast<std::size_t>(i)]->contextCacheSlot, 0);
    }
    const int contexts = LiveObjects(ObjectKind::Dc);
    win32::gdi::ResetCallCounts();
    PixmapRecord* sixth = pixmaps.back();
    ASSERT_NE(ntfbPixmapGetDC(sixth), nullptr);
    EXPECT_EQ(sixth->contextCacheSlot, -1);
    EXPECT_EQ(CallCount("CreateCompatibleDC"), 1u);
    EXPECT_EQ(LiveObjects(ObjectKind::Dc), contexts + 1);
    ntfbPixmapReleaseDC(sixth);
    EXPECT_EQ(CallCount("DeleteDC"), 1u);
    EXPECT_EQ(LiveObjects(ObjectKind::Dc), contexts);
    for (int i = 0; i < DCCacheSize; ++i)
        ntfbPixmapReleaseDC(pixmaps[static_cast<std::size_t>(i)]);
    EXPECT_EQ(LiveObjects(ObjectKind::Dc), contexts);
    for (PixmapRecord* pixmap : pixmaps)
        ntfbDestroyPixmap(pixmap);
}

TEST_F(Caches, WithoutTheContextCacheEveryUseMakesAndDeletesAContext)
{
    DeviceOptions options;
    options.allowDCCache = false;
    Start(options);
    PixmapRecord* pixmap = Make(4, 4);
    win32::gdi::ResetCallCounts();
    for (int use = 0; use < 3; ++use) {
        ASSERT_NE(ntfbPixmapGetDC(pixmap), nullptr);
        EXPECT_EQ(pixmap->contextCacheSlot, -1);
        ntfbPixmapReleaseDC(pixmap);
    }
    EXPECT_EQ(CallCount("CreateCompatibleDC"), 3u);
    EXPECT_EQ(CallCount("DeleteDC"), 3u);
    ntfbDestroyPixmap(pixmap);
}

TEST_F(Caches, HundredPixmapsUsedInTurnKeepTheirPixelsThroughEviction)
{
    Start();
    constexpr int Count = 100;
    std::vector<PixmapRecord*> pixmaps;
    for (int i = 0; i < Count; ++i) {
        pixmaps.push_back(Make(21, 5));
        std::vector<std::uint8_t> bytes = Pattern(21, 5, i);
        ntfbPutImageBits(pixmaps.back(), 21, 0, 5, bytes.data());
    }
    // More pixmaps than slots: bitmaps were evicted on the way and made again now.
    EXPECT_GT(BitmapCounts.total, BitmapCacheSize);
    EXPECT_LE(BitmapCounts.inUse, BitmapCacheSize);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < Count; ++i)
            EXPECT_EQ(ReadBack(pixmaps[static_cast<std::size_t>(i)]), Pattern(21, 5, i)) << "pixmap " << i;
    for (PixmapRecord* pixmap : pixmaps)
        ntfbDestroyPixmap(pixmap);
    EXPECT_EQ(BitmapCounts.inUse, bitmapsAtStart);
    EXPECT_EQ(PixmapCounts.inUse, pixmapsAtStart);
}

TEST_F(Caches, WithEverySlotHeldTheNextBitmapIsEvictedAtItsReleaseAndKeepsItsPixels)
{
    Start();
    std::vector<PixmapRecord*> held;
    for (int i = 0; i < BitmapCacheSize; ++i) {
        held.push_back(Make(3, 3));
        ntfbPixmapGetBitmap(held.back());
        ASSERT_GE(held.back()->bitmapTableSlot, 0);
    }
    EXPECT_EQ(ntfbBitmapCacheSlot(), -1);
    PixmapRecord* extra = Make(17, 4);
    std::vector<std::uint8_t> bytes = Pattern(17, 4, 9);
    ntfbPutImageBits(extra, 17, 0, 4, bytes.data());
    EXPECT_EQ(extra->bitmap, nullptr);
    EXPECT_EQ(extra->bitmapTableSlot, -1);
    EXPECT_EQ(ReadBack(extra), bytes);
    for (PixmapRecord* pixmap : held) {
        ntfbPixmapReleaseBitmap(pixmap);
        EXPECT_NE(pixmap->bitmap, nullptr);
    }
    // Now a slot is free for it again.
    ntfbPixmapGetBitmap(extra);
    EXPECT_GE(extra->bitmapTableSlot, 0);
    ntfbPixmapReleaseBitmap(extra);
    EXPECT_EQ(ReadBack(extra), bytes);
    for (PixmapRecord* pixmap : held)
        ntfbDestroyPixmap(pixmap);
    ntfbDestroyPixmap(extra);
    // Filling every slot evicts the bitmaps the start-up left without holders (the screen's
    // default stipple), so fewer may be alive now; none of the test's may be.
    EXPECT_LE(BitmapCounts.inUse, bitmapsAtStart);
}

TEST_F(Caches, ScratchPixmapsUpTo64AreCachedAndComeBackCleared)
{
    Start();
    // Painting the root at start-up may have left a scratch pixmap cached.
    ntfbScratchPixmapFreeAll();
    pixmapsAtStart = PixmapCounts.inUse;
    PixmapRecord* wide = ntfbScratchPixmapGet(screen, 65, 10, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->scratchCacheSlot, -1);
    ntfbScratchPixmapRelease(wide);

    PixmapRecord* square = ntfbScratchPixmapGet(screen, 64, 64, 1);
    ASSERT_NE(square, nullptr);
    EXPECT_GE(square->scratchCacheSlot, 0);
    ntfbScratchPixmapRelease(square);

    // Dirtied while realised (cleared through its context) and while only in memory (cleared
    // in memory): both come back all zeros.
    for (bool evict : {false, true}) {
        PixmapRecord* scratch = ntfbScratchPixmapGet(screen, 24, 6, 1);
        ASSERT_NE(scratch, nullptr);
        std::vector<std::uint8_t> bytes = Pattern(24, 6, 1);
        ntfbPutImageBits(scratch, 24, 0, 6, bytes.data());
        if (evict)
            ntfbBitmapEvict(scratch);
        ntfbScratchPixmapRelease(scratch);
        PixmapRecord* again = ntfbScratchPixmapGet(screen, 24, 6, 1);
        EXPECT_EQ(again, scratch);
        EXPECT_EQ(ReadBack(again), std::vector<std::uint8_t>(bytes.size(), 0)) << "evicted " << evict;
        ntfbScratchPixmapRelease(again);
    }
    ntfbScratchPixmapFreeAll();
    EXPECT_EQ(PixmapCounts.inUse, pixmapsAtStart);
}

// Above the cached sizes the last scratch pixmap given back is kept for a request of exactly
// its size, and comes back cleared; the staging of a caller that writes every pixel may come
// back as it was left while its bitmap is alive, but never holds an earlier request's pixels
// once only its memory is left.
TEST_F(Caches, TheLastLargeScratchPixmapGivenBackServesTheNextRequestOfItsSize)
{
    Start();
    ntfbScratchPixmapFreeAll();
    pixmapsAtStart = PixmapCounts.inUse;
    const std::vector<std::uint8_t> bytes = Pattern(100, 70, 3);
    const std::vector<std::uint8_t> zeros(bytes.size(), 0);

    PixmapRecord* first = ntfbScratchPixmapGet(screen, 100, 70, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->scratchCacheSlot, -1);
    ntfbPutImageBits(first, 100, 0, 70, const_cast<std::uint8_t*>(bytes.data()));
    ntfbScratchPixmapRelease(first);
    EXPECT_EQ(PixmapCounts.inUse, pixmapsAtStart + 1);

    const int made = PixmapCounts.total;
    PixmapRecord* again = ntfbScratchPixmapGet(screen, 100, 70, 1);
    EXPECT_EQ(again, first);
    EXPECT_EQ(PixmapCounts.total, made);
    EXPECT_EQ(ReadBack(again), zeros);
    ntfbPutImageBits(again, 100, 0, 70, const_cast<std::uint8_t*>(bytes.data()));
    ntfbScratchPixmapRelease(again);

    PixmapRecord* staged = ntfbScratchPixmapGetOverwritten(screen, 100, 70, 1);
    EXPECT_EQ(staged, first);
    ASSERT_NE(staged->bitmap, nullptr);
    ntfbScratchPixmapRelease(staged);
    ntfbBitmapEvict(staged);
    staged = ntfbScratchPixmapGetOverwritten(screen, 100, 70, 1);
    EXPECT_EQ(staged, first);
    EXPECT_EQ(ReadBack(staged), zeros) << "only its memory was left";
    ntfbScratchPixmapRelease(staged);

    // Another size or depth is made anew, and the one given back last is the one kept.
    PixmapRecord* other = ntfbScratchPixmapGet(screen, 70, 100, 1);
    EXPECT_NE(other, first);
    PixmapRecord* deep = ntfbScratchPixmapGet(screen, 100, 70, 24);
    EXPECT_NE(deep, first);
    ntfbScratchPixmapRelease(deep);
    ntfbScratchPixmapRelease(other);
    EXPECT_EQ(PixmapCounts.inUse, pixmapsAtStart + 1);
    EXPECT_EQ(ntfbScratchPixmapGet(screen, 70, 100, 1), other);
    ntfbScratchPixmapRelease(other);

    // Large ones are not kept, nor anything with the cache switched off.
    PixmapRecord* large = ntfbScratchPixmapGet(screen, 400, 400, 24);
    ASSERT_NE(large, nullptr);
    ntfbScratchPixmapRelease(large);
    const int madeBefore = PixmapCounts.total;
    EXPECT_EQ(ntfbScratchPixmapGet(screen, 70, 100, 1), other);
    EXPECT_EQ(PixmapCounts.total, madeBefore);
    ntfbScratchPixmapRelease(other);
    ntfbScratchPixmapFreeAll();
    EXPECT_EQ(PixmapCounts.inUse, pixmapsAtStart);
}

TEST_F(Caches, WithScratchPixmapsSwitchedOffNoLargeOneIsKept)
{
    DeviceOptions options;
    options.allowScratchPixmap = false;
    Start(options);
    PixmapRecord* first = ntfbScratchPixmapGet(screen, 100, 70, 1);
    ASSERT_NE(first, nullptr);
    ntfbScratchPixmapRelease(first);
    EXPECT_EQ(PixmapCounts.inUse, pixmapsAtStart);
}

}  // namespace
