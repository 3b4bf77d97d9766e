// Drawing of the test device: window painting and copying in the frame buffer, images out of
// windows and pixmaps, and regions from bitmaps.

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/region/mi_region.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_device_internal.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace testdev {

namespace {

constexpr int ZPixmap = 2;

std::uint32_t ReadPixel(const std::uint8_t* bits, int bytesPerRow, int bitsPerPixel, int x, int y)
{
    const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
    switch (bitsPerPixel) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 8:
        return row[x];
    case 16: {
        std::uint16_t value;
        std::memcpy(&value, row + 2 * x, sizeof value);
        return value;
    }
    default: {
        std::uint32_t value;
        std::memcpy(&value, row + 4 * x, sizeof value);
        return value;
    }
    }
}

void WritePixel(std::uint8_t* bits, int bytesPerRow, int bitsPerPixel, int x, int y, std::uint32_t pixel)
{
    std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
    switch (bitsPerPixel) {
    case 1:
        row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~(0x80u >> (x % 8))) | ((pixel & 1u) << (7 - x % 8)));
        break;
    case 8:
        row[x] = static_cast<std::uint8_t>(pixel);
        break;
    case 16: {
        const auto value = static_cast<std::uint16_t>(pixel);
        std::memcpy(row + 2 * x, &value, sizeof value);
        break;
    }
    default:
        std::memcpy(row + 4 * x, &pixel, sizeof pixel);
        break;
    }
}

std::vector<Box> BoxesOf(const RegionRecord* region)
{
    if (region->data == nullptr)
        return region->extents.x1 < region->extents.x2 ? std::vector<Box>{region->extents} : std::vector<Box>{};
    const Box* boxes = RegionDataBoxes(region->data);
    return std::vector<Box>(boxes, boxes + region->data->count);
}

// Fills the region (screen coordinates, clipped to the frame buffer) with a pixel, or with a
// pixmap tiled from the window's origin.
void Paint(WindowNode* window, RegionRecord* region, bool isPixel, WindowPaint paint)
{
    State& device = Device();
    const int width = device.options.width;
    const int height = device.options.height;
    for (const Box& box : BoxesOf(region)) {
        for (int y = std::max<int>(box.y1, 0); y < std::min<int>(box.y2, height); ++y) {
            for (int x = std::max<int>(box.x1, 0); x < std::min<int>(box.x2, width); ++x) {
                std::uint32_t pixel = paint.pixel;
                if (!isPixel) {
                    const PixmapRecord* tile = paint.pixmap;
                    if (tile == nullptr || tile->drawable.width == 0 || tile->drawable.height == 0)
                        continue;
                    const int tx = ((x - window->drawable.x) % tile->drawable.width + tile->drawable.width) %
                                   tile->drawable.width;
                    const int ty = ((y - window->drawable.y) % tile->drawable.height + tile->drawable.height) %
                                   tile->drawable.height;
                    pixel = ReadPixel(static_cast<const std::uint8_t*>(tile->bits), static_cast<int>(tile->bytesPerRow),
                                      tile->drawable.bitsPerPixel, tx, ty);
                }
                WritePixel(device.frameBuffer.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, x, y,
                           pixel);
            }
        }
    }
}

void PaintBackground(WindowNode* window, RegionRecord* region, int)
{
    Record("PaintBackground", window);
    const std::uint32_t kind = BackgroundKind(window);
    if (kind == BackgroundPixel || kind == BackgroundPixmap)
        Paint(window, region, kind == BackgroundPixel, window->background);
}

void PaintBorder(WindowNode* window, RegionRecord* region, int)
{
    Record("PaintBorder", window);
    Paint(window, region, BorderIsPixel(window), window->border);
}

// Copies what lay in the old region, moved with the window, to its new place inside the
// window's border clip.
void CopyWindowBits(WindowNode* window, int oldX, int oldY, RegionRecord* oldRegion)
{
    Record("CopyWindowBits", window);
    ScreenRecord* screen = window->drawable.screen;
    State& device = Device();
    const int dx = window->drawable.x - oldX;
    const int dy = window->drawable.y - oldY;
    RegionRecord* target = screen->RgnCreate(nullptr, 1);
    (void)screen->RgnCopy(target, oldRegion);
    screen->RgnTranslate(target, dx, dy);
    (void)screen->RgnIntersect(target, target, &window->borderClip);
    const std::vector<std::uint8_t> before = device.frameBuffer;
    for (const Box& box : BoxesOf(target)) {
        for (int y = std::max<int>(box.y1, 0); y < std::min<int>(box.y2, device.options.height); ++y) {
            for (int x = std::max<int>(box.x1, 0); x < std::min<int>(box.x2, device.options.width); ++x) {
                const int sx = x - dx;
                const int sy = y - dy;
                if (sx < 0 || sy < 0 || sx >= device.options.width || sy >= device.options.height)
                    continue;
                WritePixel(device.frameBuffer.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, x, y,
                           ReadPixel(before.data(), device.frameBufferBytesPerRow, device.screenBitsPerPixel, sx, sy));
            }
        }
    }
    screen->RgnDestroy(target);
}

// ZPixmap images only, rows padded to 32 bits.
void GetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
              std::uint8_t* destination)
{
    Record("GetImage");
    if (format != ZPixmap)
        return;
    State& device = Device();
    const std::uint8_t* bits = device.frameBuffer.data();
    int bytesPerRow = device.frameBufferBytesPerRow;
    int bitsPerPixel = device.screenBitsPerPixel;
    int originX = drawable->x;
    int originY = drawable->y;
    int limitX = device.options.width;
    int limitY = device.options.height;
    if (drawable->kind == DrawablePixmap) {
        const auto* pixmap = reinterpret_cast<const PixmapRecord*>(drawable);
        bits = static_cast<const std::uint8_t*>(pixmap->bits);
        bytesPerRow = static_cast<int>(pixmap->bytesPerRow);
        bitsPerPixel = pixmap->drawable.bitsPerPixel;
        originX = originY = 0;
        limitX = pixmap->drawable.width;
        limitY = pixmap->drawable.height;
    }
    const int outRow = 4 * ((bitsPerPixel * width + 31) / 32);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int sx = originX + x + column;
            const int sy = originY + y + row;
            const std::uint32_t pixel = sx >= 0 && sy >= 0 && sx < limitX && sy < limitY
                                            ? ReadPixel(bits, bytesPerRow, bitsPerPixel, sx, sy)
                                            : 0;
            WritePixel(destination, outRow, bitsPerPixel, column, row, pixel & planeMask);
        }
    }
}

RegionRecord* RgnFromBitmap(PixmapRecord* bitmap)
{
    std::vector<RegionRectangle> runs;
    const auto* bits = static_cast<const std::uint8_t*>(bitmap->bits);
    for (int y = 0; y < bitmap->drawable.height; ++y) {
        for (int x = 0; x < bitmap->drawable.width;) {
            if (!ReadPixel(bits, static_cast<int>(bitmap->bytesPerRow), 1, x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < bitmap->drawable.width && ReadPixel(bits, static_cast<int>(bitmap->bytesPerRow), 1, x, y))
                ++x;
            runs.push_back(RegionRectangle{static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                                           static_cast<std::uint16_t>(x - start), 1});
        }
    }
    RegionRecord* region = bitmap->drawable.screen->RgnFromRects(static_cast<int>(runs.size()), runs.data(), 0);
    return region;
}

}  // namespace

void FillDrawingSlots(ScreenRecord* screen)
{
    screen->PaintBackground = PaintBackground;
    screen->PaintBorder = PaintBorder;
    screen->CopyWindowBits = CopyWindowBits;
    screen->GetImage = GetImage;
    screen->RgnFromBitmap = RgnFromBitmap;
}

}  // namespace testdev
