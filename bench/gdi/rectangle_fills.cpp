// Rectangle fills of the device layer beside what they are measured against: 100 rectangles
// of 8 x 8 per request against the platform's PatBlt of the same rectangles; a 1024 x 768
// fill with a 4 x 4 tile against a memset of the same bytes; a 65535 x 65535 tiled fill of a
// 100 x 100 drawable against a 100 x 100 one; a 100 x 100 fill through an 8 x 8 stipple
// against the 100 x 100 fill with a 4 x 4 tile; a grid of 36 such rectangles in one request
// (the fill through the rectangles as a clip), tiled, stippled with a blank stipple and with
// one of diagonal stripes (every row has set bits, as x11perf's has).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdi/bitmap_bits.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/gdi32.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

std::vector<RegionRectangle> SmallRectangles()
{
    std::vector<RegionRectangle> rectangles;
    for (int i = 0; i < 100; ++i)
        rectangles.push_back(
            RegionRectangle{static_cast<std::int16_t>((i % 10) * 12), static_cast<std::int16_t>((i / 10) * 12), 8, 8});
    return rectangles;
}

// A pixmap of the root depth and a GC of the device layer for it.
struct Target {
    Target(gditest::DeviceGeneration& generation, int width, int height)
    {
        pixmap = ntfbCreatePixmap(generation.Screen(), width, height, generation.Screen()->rootDepth);
        int error = 0;
        gc = dixCreateGC(&pixmap->drawable, 0, nullptr, &error);
        const std::uint32_t foreground[] = {0x00FF00};
        (void)dixChangeGCValues(gc, GCForeground, foreground);
        ValidateGCFor(&pixmap->drawable, gc);
    }
    ~Target()
    {
        (void)dixFreeGC(gc, 0);
        if (tile != nullptr)
            (void)ntfbDestroyPixmap(tile);
        (void)ntfbDestroyPixmap(pixmap);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    void Tiled(gditest::DeviceGeneration& generation, int side)
    {
        tile = ntfbCreatePixmap(generation.Screen(), side, side, generation.Screen()->rootDepth);
        const std::uint32_t style[] = {static_cast<std::uint32_t>(FillTiled)};
        (void)dixChangeGCValues(gc, GCFillStyle, style);
        void* pointers[] = {tile};
        (void)ApplyGCValues(gc, GCTile, nullptr, GCValuesArePointers, pointers);
        ValidateGCFor(&pixmap->drawable, gc);
    }
    void Stippled(gditest::DeviceGeneration& generation, int side, bool striped = false)
    {
        tile = ntfbCreatePixmap(generation.Screen(), side, side, 1);
        if (striped) {
            // Each row the one above it turned one pixel to the right.
            const auto rowBytes = static_cast<std::size_t>(ImageRowBytes(side, 1));
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(side) * rowBytes, 0);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (((x - y) & 3) < 2)
                        rows[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8)] |=
                            static_cast<std::uint8_t>(0x80 >> (x % 8));
            ntfbPutImageBits(tile, side, 0, side, rows.data());
        }
        const std::uint32_t style[] = {static_cast<std::uint32_t>(FillStippled)};
        (void)dixChangeGCValues(gc, GCFillStyle, style);
        void* pointers[] = {tile};
        (void)ApplyGCValues(gc, GCStipple, nullptr, GCValuesArePointers, pointers);
        ValidateGCFor(&pixmap->drawable, gc);
    }
    PixmapRecord* pixmap = nullptr;
    PixmapRecord* tile = nullptr;
    GCRecord* gc = nullptr;
};

void BM_DeviceFill100Rectangles(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    Target target(generation, 128, 128);
    const std::vector<RegionRectangle> rectangles = SmallRectangles();
    for (auto _ : state)
        target.gc->ops->PolyFillRectangle(&target.pixmap->drawable, target.gc, 100, rectangles.data());
}
BENCHMARK(BM_DeviceFill100Rectangles);

void BM_PlatformPatBlt100Rectangles(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    win32::HDC dc = win32::CreateCompatibleDC(nullptr);
    win32::HBITMAP bitmap = win32::CreateBitmap(128, 128, 1, 32, nullptr);
    win32::HGDIOBJ oldBitmap = win32::SelectObject(dc, bitmap);
    win32::HBRUSH brush = win32::CreateSolidBrush(win32::RGB(0, 255, 0));
    win32::HGDIOBJ oldBrush = win32::SelectObject(dc, brush);
    const std::vector<RegionRectangle> rectangles = SmallRectangles();
    for (auto _ : state)
        for (const RegionRectangle& r : rectangles)
            (void)win32::PatBlt(dc, r.x, r.y, r.width, r.height, win32::PATCOPY);
    win32::SelectObject(dc, oldBrush);
    win32::DeleteObject(brush);
    win32::SelectObject(dc, oldBitmap);
    win32::DeleteObject(bitmap);
    win32::DeleteDC(dc);
}
BENCHMARK(BM_PlatformPatBlt100Rectangles);

void BM_DeviceTiledFill1024x768(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    Target target(generation, 1024, 768);
    target.Tiled(generation, 4);
    const RegionRectangle area{0, 0, 1024, 768};
    for (auto _ : state)
        target.gc->ops->PolyFillRectangle(&target.pixmap->drawable, target.gc, 1, &area);
    state.SetBytesProcessed(state.iterations() * 1024 * 768 * 4);
}
BENCHMARK(BM_DeviceTiledFill1024x768);

void BM_Memset1024x768(benchmark::State& state)
{
    std::vector<std::uint32_t> pixels(1024 * 768);
    int value = 0;
    for (auto _ : state) {
        std::memset(pixels.data(), ++value & 0xFF, pixels.size() * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * 1024 * 768 * 4);
}
BENCHMARK(BM_Memset1024x768);

void BM_DeviceTiledFillOf100x100(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    Target target(generation, 100, 100);
    target.Tiled(generation, 4);
    const bool huge = state.range(0) != 0;
    const RegionRectangle area = huge ? RegionRectangle{-32768, -32768, 65535, 65535}
                                      : RegionRectangle{0, 0, 100, 100};
    for (auto _ : state)
        target.gc->ops->PolyFillRectangle(&target.pixmap->drawable, target.gc, 1, &area);
}
BENCHMARK(BM_DeviceTiledFillOf100x100)->Arg(0)->Arg(1)->ArgName("huge");

void BM_DeviceStippledFill100x100(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    Target target(generation, 100, 100);
    target.Stippled(generation, 8);
    const RegionRectangle area{0, 0, 100, 100};
    for (auto _ : state)
        target.gc->ops->PolyFillRectangle(&target.pixmap->drawable, target.gc, 1, &area);
}
BENCHMARK(BM_DeviceStippledFill100x100);

// 6 x 6 rectangles of 100 x 100, one pixel apart: more than the region cache's threshold. The
// second argument gives the target the rows of a 1280-pixel screen, whose rows lie farther
// apart than a page.
void BM_DeviceGridFill(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    Target target(generation, state.range(1) != 0 ? 1280 : 606, 606);
    if (state.range(0) != 0)
        target.Stippled(generation, 8, state.range(0) == 2);
    else
        target.Tiled(generation, 4);
    std::vector<RegionRectangle> grid;
    for (int i = 0; i < 36; ++i)
        grid.push_back(RegionRectangle{static_cast<std::int16_t>((i % 6) * 101),
                                       static_cast<std::int16_t>((i / 6) * 101), 100, 100});
    for (auto _ : state)
        target.gc->ops->PolyFillRectangle(&target.pixmap->drawable, target.gc, static_cast<int>(grid.size()),
                                          grid.data());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(grid.size()));
}
BENCHMARK(BM_DeviceGridFill)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"stippled", "screenwide"});

}  // namespace
