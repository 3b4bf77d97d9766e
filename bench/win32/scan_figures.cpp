// Client-chosen figures of the largest sizes the protocol allows, under a screen-sized clip:
// a polyline of 65,535 points at width 65,535 and an ellipse 60,000 pixels wide. Each should
// take well under a second, since the scan converters visit only the clipped rows.

#include "server/os/memory.h"
#include "win32/gdi32/scan_ellipse.h"
#include "win32/gdi32/scan_lines.h"
#include "win32/gdi32/scan_polygon.h"
#include "win32/gdi32/scan_wide_pen.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace win32::gdi;

// Times the scan converters alone: figures far larger than the clip, or with very many edges, are
// turned into spans, and a sink adds up the span widths instead of drawing. Input points are
// prepared before the timed loop, and each iteration starts a fresh Count whose total is handed to
// DoNotOptimize so that the work is kept. A converter that reports failure ends the run with an
// error rather than a misleading time.
constexpr ScanBox kScreen{0, 0, 1280, 1024};

struct Count {
    std::int64_t pixels = 0;
    SpanSink Sink()
    {
        // The lambda captures nothing and reaches its Count through the context pointer, so the
        // Count must outlive the scan. The end x2 is exclusive: a span from 10 to 15 adds 5.
        return SpanSink{[](void* context, std::int32_t, std::int32_t x1, std::int32_t x2) {
                            static_cast<Count*>(context)->pixels += x2 - x1;
                        },
                        this};
    }
};

std::vector<ScanPoint> ZigZag(int count)
{
    std::vector<ScanPoint> points;
    // Scatters points over -32768 to 32767 in both axes, the same on every run; k = 1 gives
    // (-24849, 6425). The products are 64-bit because 65534 * 104729 exceeds 32 bits.
    for (int k = 0; k < count; ++k)
        points.push_back({(std::int64_t{k} * 7919) % 65536 - 32768, (std::int64_t{k} * 104729) % 65536 - 32768});
    return points;
}

// The benchmark argument is the pen width; the 0 after it means whole-pixel coordinates, with no
// subpixel bits.
void StrokeEachIteration(benchmark::State& state, const std::vector<ScanPoint>& points)
{
    for (auto _ : state) {
        Count count;
        if (!ScanWidePath(points.data(), static_cast<std::int64_t>(points.size()), state.range(0), 0, kScreen,
                          count.Sink()))
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(count.pixels);
    }
}

void WidePolylineHugeWidth(benchmark::State& state)
{
    StrokeEachIteration(state, ZigZag(65535));
}
BENCHMARK(WidePolylineHugeWidth)->Arg(65535)->Arg(9)->Unit(benchmark::kMillisecond);

void WidePolylineOnScreen(benchmark::State& state)
{
    std::vector<ScanPoint> points;
    // Every point lies inside the clip, so no segment can be skipped as off screen. The sequence
    // repeats after 5,120 points.
    for (int k = 0; k < 65535; ++k)
        points.push_back({(k * 37) % 1280, (k * 101) % 1024});
    StrokeEachIteration(state, points);
}
BENCHMARK(WidePolylineOnScreen)->Arg(3)->Arg(65535)->Unit(benchmark::kMillisecond);

void HugeEllipse(benchmark::State& state)
{
    const FigureBox box{-29000, -100, 31001, 40001};
    for (auto _ : state) {
        Count count;
        ScanEllipseFill(box, FigurePart::Pie, {0, 0}, {-7, 50000}, kScreen, count.Sink());
        ScanEllipseRing(box, false, {}, {}, kScreen, count.Sink());
        ScanPoint* path = nullptr;
        std::int64_t points = 0;
        ScanPoint startPixel{}, endPixel{};
        // The path is scanned only if it was built, and carries kCurveSubpixelBits of fraction.
        // The argument sets this stroke's width alone; the fill and ring above do the same work
        // for both arguments.
        if (!EllipsePath(box, false, {}, {}, &path, &points, &startPixel, &endPixel) ||
            !ScanWidePath(path, points, state.range(0), kCurveSubpixelBits, kScreen, count.Sink()))
            state.SkipWithError("scan failed");
        xfree(path);
        benchmark::DoNotOptimize(count.pixels);
    }
}
BENCHMARK(HugeEllipse)->Arg(2)->Arg(65535)->Unit(benchmark::kMillisecond);

void ManyEdgedPolygon(benchmark::State& state)
{
    const std::vector<ScanPoint> points = ZigZag(65535);
    for (auto _ : state) {
        Count count;
        if (!ScanPolygon(points.data(), static_cast<std::int64_t>(points.size()), kFillWinding, kScreen, count.Sink()))
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(count.pixels);
    }
}
BENCHMARK(ManyEdgedPolygon)->Unit(benchmark::kMillisecond);

void LongClippedLines(benchmark::State& state)
{
    for (auto _ : state) {
        Count count;
        // The ends lie 4,000,000,000 columns apart, more than a signed 32-bit difference holds.
        // Yet each line crosses the screen: line k meets x = 0 near y = k / 4.
        for (int k = 0; k < 1000; ++k)
            ScanCosmeticLine({-2000000000LL + k, -1000000000}, {2000000000, 1000000000LL + k}, kScreen, count.Sink());
        benchmark::DoNotOptimize(count.pixels);
    }
}
BENCHMARK(LongClippedLines)->Unit(benchmark::kMillisecond);

}  // namespace
