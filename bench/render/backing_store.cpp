// What backing store costs on the test device: filling rectangles on a window without a record,
// with backing store off (argument 0) and on (1), where the target is at most 1.05 times; and
// GetImage of a 512 x 512 Always window, uncovered (0) and half covered (1), where the target is
// at most 3 times.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/render/bench_screen.h"
#include "windowing/gc.h"
#include "windowing/window.h"
#include "windowing/window_attributes.h"
#include "windowing/window_geometry.h"
#include "windowing/window_map.h"

namespace {

// The generation made while it lives offers backing store or not.
struct BackingStoreChoice {
    explicit BackingStoreChoice(bool on) { NoBackingStore = !on; }
    ~BackingStoreChoice() { NoBackingStore = true; }
};

void BM_FillWindowWithoutRecord(benchmark::State& state)
{
    BackingStoreChoice choice(state.range(0) != 0);
    benchscreen::BenchScreen bench(state);
    if (!bench.Ok())
        return;
    WindowNode* window = bench.Create(bench.Root(), 10, 10, 200, 150);
    if (window == nullptr || dixMapWindow(window, bench.Client()) != 0) {
        state.SkipWithError("no window");
        return;
    }
    int error = 0;
    GCRecord* gc = dixCreateGC(&window->drawable, 0, nullptr, &error);
    if (gc == nullptr) {
        state.SkipWithError("no GC");
        return;
    }
    std::vector<RegionRectangle> rectangles;
    for (int i = 0; i < 10; ++i)
        rectangles.push_back(
            RegionRectangle{static_cast<std::int16_t>(i * 15), static_cast<std::int16_t>(i * 10), 12, 8});
    for (auto _ : state) {
        ValidateGCFor(&window->drawable, gc);
        gc->ops->PolyFillRectangle(&window->drawable, gc, static_cast<int>(rectangles.size()), rectangles.data());
    }
    (void)dixFreeGC(gc, 0);
}
BENCHMARK(BM_FillWindowWithoutRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GetImageOfAnAlwaysWindow(benchmark::State& state)
{
    BackingStoreChoice choice(true);
    benchscreen::BenchScreen bench(state);
    if (!bench.Ok())
        return;
    WindowNode* window = bench.Create(bench.Root(), 0, 0, 512, 512);
    if (window == nullptr) {
        state.SkipWithError("no window");
        return;
    }
    const std::uint32_t attributes[2] = {0x336699, 2};
    (void)dixChangeWindowAttributes(window, CWBackPixel | CWBackingStore, attributes, bench.Client());
    (void)dixMapWindow(window, bench.Client());
    if (state.range(0) != 0) {
        WindowNode* cover = bench.Create(bench.Root(), 256, 0, 400, 600);
        if (cover != nullptr)
            (void)dixMapWindow(cover, bench.Client());
    }
    // The client's drawing, half of it under the cover: backing store keeps that half.
    int error = 0;
    const std::uint32_t foreground = 0xCC8844;
    if (GCRecord* gc = dixCreateGC(&window->drawable, GCForeground, &foreground, &error)) {
        ValidateGCFor(&window->drawable, gc);
        const RegionRectangle whole{0, 0, 512, 512};
        gc->ops->PolyFillRectangle(&window->drawable, gc, 1, &whole);
        (void)dixFreeGC(gc, 0);
    }
    std::vector<std::uint8_t> image(std::size_t{512} * 512 * 4);
    ScreenRecord* screen = bench.Screen();
    for (auto _ : state) {
        screen->GetImage(&window->drawable, 0, 0, 512, 512, 2, ~std::uint32_t{0}, image.data());
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_GetImageOfAnAlwaysWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
