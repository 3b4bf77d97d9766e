// A 1-bit pixmap as a region: the maximal runs of set pixels of each row, rows equal to the
// row above joined to its band.

#include <cstring>
#include <memory>

#include "gdi/bitmap_bits.h"
#include "gdi/region_cache.h"
#include "gdi/pixmaps.h"
#include "render/region/mi_region.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "windowing/pixmap.h"

namespace {

struct XFree {
    void operator()(void* block) const noexcept { xfree(block); }
};

// The boxes found so far, in a block of their own that may fail to grow: a bitmap of a
// client's choosing can hold more runs than the server has memory for, and that must end in
// "no region", never in the end of the server.
class BoxList {
public:
    ~BoxList() { xfree(boxes_); }
    [[nodiscard]] bool Add(int x1, int x2, int y)
    {
        if (count_ == capacity_) {
            const std::int64_t grown = capacity_ < 256 ? 256 : capacity_ * 2;
            void* block = xreallocate(boxes_, grown * static_cast<std::int64_t>(sizeof(Box)));
            if (block == nullptr)
                return false;
            boxes_ = static_cast<Box*>(block);
            capacity_ = grown;
        }
        boxes_[count_++] = Box{static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y),
                               static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y + 1)};
        return true;
    }
    [[nodiscard]] std::int64_t Count() const { return count_; }
    Box* Data() { return boxes_; }
    void Shrink(std::int64_t count) { count_ = count; }

private:
    Box* boxes_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t capacity_ = 0;
};

std::uint32_t WordAt(const std::uint8_t* row, int x)
{
    const std::uint8_t* p = row + x / 8;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Appends the runs of one row; false when memory ran out.
bool ScanRow(const std::uint8_t* row, int width, int y, BoxList* boxes)
{
    bool inRun = false;
    int runStart = 0;
    int x = 0;
    while (x < width) {
        // A whole word that can neither start nor end a run is passed over at once.
        if ((x & 31) == 0 && x + 32 <= width) {
            const std::uint32_t word = WordAt(row, x);
            if ((!inRun && word == 0) || (inRun && word == 0xFFFFFFFFu)) {
                x += 32;
                continue;
            }
        }
        const bool set = (row[x / 8] & (0x80 >> (x % 8))) != 0;
        if (set && !inRun) {
            inRun = true;
            runStart = x;
        } else if (!set && inRun) {
            inRun = false;
            if (!boxes->Add(runStart, x, y))
                return false;
        }
        ++x;
    }
    if (inRun)
        return boxes->Add(runStart, width, y);
    return true;
}

// When the row just scanned has exactly the spans of the row above, the row above grows by
// one and the new boxes go.
void JoinEqualRow(BoxList* boxes, std::int64_t previousStart, std::int64_t rowStart)
{
    const std::int64_t rowCount = boxes->Count() - rowStart;
    if (rowCount == 0 || rowStart - previousStart != rowCount)
        return;
    Box* data = boxes->Data();
    for (std::int64_t i = 0; i < rowCount; ++i) {
        if (data[previousStart + i].x1 != data[rowStart + i].x1 || data[previousStart + i].x2 != data[rowStart + i].x2)
            return;
    }
    for (std::int64_t i = 0; i < rowCount; ++i)
        ++data[previousStart + i].y2;
    boxes->Shrink(rowStart);
}

}  // namespace

RegionRecord* ntfbBitsToRegion(ScreenRecord* screen, const std::uint8_t* rows, int width, int height, int rowBytes)
{
    BoxList boxes;
    std::int64_t previousStart = 0;
    std::int64_t previousCount = -1;
    for (int y = 0; y < height; ++y) {
        const std::int64_t rowStart = boxes.Count();
        if (!ScanRow(rows + static_cast<std::int64_t>(y) * rowBytes, width, y, &boxes))
            return nullptr;
        const std::int64_t rowCount = boxes.Count() - rowStart;
        if (previousCount == rowCount && rowCount > 0 && boxes.Data()[previousStart].y2 == y) {
            JoinEqualRow(&boxes, previousStart, rowStart);
            if (boxes.Count() == rowStart)
                continue;
        }
        if (rowCount > 0) {
            previousStart = rowStart;
            previousCount = rowCount;
        } else {
            previousCount = -1;
        }
    }

    const std::int64_t count = boxes.Count();
    if (count > 0x7FFFFFFF)
        return nullptr;
    if (count <= 1) {
        RegionRecord* region = screen->RgnCreate(count == 1 ? boxes.Data() : nullptr, 1);
        if (region != nullptr && count == 0)
            region->extents = Box{0, 0, 0, 0};
        return region;
    }
    RegionRecord* region = screen->RgnCreate(nullptr, static_cast<int>(count));
    if (region == nullptr)
        return nullptr;
    if (region->data == nullptr || region->data->capacity < count) {
        screen->RgnDestroy(region);
        return nullptr;
    }
    const Box* data = boxes.Data();
    std::memcpy(RegionDataBoxes(region->data), data, static_cast<std::size_t>(count) * sizeof(Box));
    region->data->count = static_cast<std::int32_t>(count);
    Box extents{data[0].x1, data[0].y1, data[0].x2, data[count - 1].y2};
    for (std::int64_t i = 1; i < count; ++i) {
        if (data[i].x1 < extents.x1)
            extents.x1 = data[i].x1;
        if (data[i].x2 > extents.x2)
            extents.x2 = data[i].x2;
    }
    region->extents = extents;
    return region;
}

RegionRecord* ntfbBitmapToRegion(PixmapRecord* bitmap)
{
    const int width = bitmap->drawable.width;
    const int height = bitmap->drawable.height;
    const std::int64_t rowBytes = 4 * ((std::int64_t{width} + 31) / 32);
    if (width <= 0 || height <= 0)
        return ntfbBitsToRegion(bitmap->drawable.screen, nullptr, 0, 0, 0);
    std::unique_ptr<std::uint8_t[], XFree> rows{static_cast<std::uint8_t*>(xalloc(rowBytes * height))};
    if (!rows)
        return nullptr;
    ntfbRegionBits(bitmap, rows.get());
    return ntfbBitsToRegion(bitmap->drawable.screen, rows.get(), width, height, static_cast<int>(rowBytes));
}
