// Mapping and unmapping one window over 500 mapped, non-overlapping siblings on the test
// device, with validation and exposure.

#include <benchmark/benchmark.h>

#include "bench/render/bench_screen.h"
#include "windowing/window.h"
#include "windowing/window_map.h"

namespace {

void BM_MapOverManySiblings(benchmark::State& state)
{
    benchscreen::BenchScreen bench(state);
    if (!bench.Ok())
        return;
    ClientRecord* client = bench.Client();
    WindowNode* root = bench.Root();
    auto create = [&](int x, int y, int width, int height) { return bench.Create(root, x, y, width, height); };
    // A 25 by 20 grid of 40 by 38 windows.
    for (int i = 0; i < 500; ++i) {
        WindowNode* sibling = create((i % 25) * 40, (i / 25) * 38, 39, 37);
        if (sibling != nullptr)
            (void)dixMapWindow(sibling, client);
    }
    WindowNode* window = create(100, 100, 200, 150);
    if (window == nullptr) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) {
        (void)dixMapWindow(window, client);
        state.PauseTiming();
        (void)dixUnmapWindow(window, false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MapOverManySiblings)->Unit(benchmark::kMicrosecond);

}  // namespace
