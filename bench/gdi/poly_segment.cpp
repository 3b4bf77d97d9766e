// 1,000 segments of 10 pixels through the device layer's PolySegment into a pixmap, beside the
// same segments drawn by the platform's LineTo straight into a memory context.

#include <benchmark/benchmark.h>

#include <vector>

#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/figures.h"
#include "win32/gdi32/gdi32.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

// Compares the cost of short line segments in the device layer with that of direct GDI calls. Both
// benchmarks draw the list from TenPixelSegments in green on a 256 x 192 surface: one hands it
// over in a single PolySegment call, the other makes a MoveToEx and LineTo pair per segment.
constexpr int Segments = 1000;

std::vector<GCSegment> TenPixelSegments()
{
    std::vector<GCSegment> segments;
    // The start stays below x = 240 and y = 180, and the ends reach at most 239 + 9 = 248 and 179
    // + 7 = 186, so no segment leaves the surface.
    for (int i = 0; i < Segments; ++i) {
        const auto x = static_cast<std::int16_t>((i * 13) % 240);
        const auto y = static_cast<std::int16_t>((i * 7) % 180);
        segments.push_back(i % 2
                               ? GCSegment{x, y, static_cast<std::int16_t>(x + 9), y}
                               : GCSegment{x, y, static_cast<std::int16_t>(x + 6), static_cast<std::int16_t>(y + 7)});
    }
    return segments;
}

void BM_DevicePolySegment(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    if (!generation.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), 256, 192, generation.Screen()->rootDepth);
    int error = 0;
    GCRecord* gc = dixCreateGC(&pixmap->drawable, 0, nullptr, &error);
    const std::uint32_t foreground[] = {0x00FF00};
    (void)dixChangeGCValues(gc, GCForeground, foreground);
    // Comes after the foreground change, so that the ops called in the loop match the GC's final
    // values.
    ValidateGCFor(&pixmap->drawable, gc);
    const std::vector<GCSegment> segments = TenPixelSegments();
    for (auto _ : state)
        gc->ops->PolySegment(&pixmap->drawable, gc, Segments, segments.data());
    (void)dixFreeGC(gc, 0);
    (void)ntfbDestroyPixmap(pixmap);
}
BENCHMARK(BM_DevicePolySegment);

void BM_PlatformLineTo(benchmark::State& state)
{
    gditest::DeviceGeneration generation;
    win32::HDC dc = win32::CreateCompatibleDC(nullptr);
    win32::HBITMAP bitmap = win32::CreateBitmap(256, 192, 1, 32, nullptr);
    win32::HGDIOBJ oldBitmap = win32::SelectObject(dc, bitmap);
    win32::HPEN pen = win32::CreatePen(win32::PS_SOLID, 0, win32::RGB(0, 255, 0));
    win32::HGDIOBJ oldPen = win32::SelectObject(dc, pen);
    const std::vector<GCSegment> segments = TenPixelSegments();
    for (auto _ : state) {
        // LineTo leaves out its end point, while the segment's own end is to be drawn, so the
        // target lies one step further. A horizontal segment from x = 13 to 22 goes to 23 on the
        // same row and covers 10 pixels; a slanted one is moved on in y as well.
        for (const GCSegment& s : segments) {
            (void)win32::MoveToEx(dc, s.x1, s.y1, nullptr);
            (void)win32::LineTo(dc, s.x2 + 1, s.y2 + (s.y2 > s.y1 ? 1 : 0));
        }
    }
    // The old objects go back in first, since a pen or bitmap should not be deleted while it is
    // selected into a context.
    win32::SelectObject(dc, oldPen);
    win32::DeleteObject(pen);
    win32::SelectObject(dc, oldBitmap);
    win32::DeleteObject(bitmap);
    win32::DeleteDC(dc);
}
BENCHMARK(BM_PlatformLineTo);

}  // namespace
