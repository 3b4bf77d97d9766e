// Mapping and unmapping one window over 500 mapped, non-overlapping siblings on the test
// device, with validation and exposure; creating and mapping one window in a free cell of a
// grid of N mapped siblings, the cost that should not grow with N.

#include <benchmark/benchmark.h>

#include "bench/render/bench_screen.h"
#include "server/resource.h"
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

// N children of 8 by 8 pixels in cells of 10 (as x11perf lays out its subwindows) in one mapped
// parent; each iteration creates and maps one more in the first free cell, and destroys it
// untimed.
void BM_CreateAndMapAmongSiblings(benchmark::State& state)
{
    constexpr int columns = 100;
    constexpr int rows = 70;
    const int siblings = static_cast<int>(state.range(0));
    benchscreen::BenchScreen bench(state);
    if (!bench.Ok())
        return;
    ClientRecord* client = bench.Client();
    WindowNode* parent = bench.Create(bench.Root(), 0, 0, columns * 10, rows * 10);
    if (parent == nullptr || siblings >= columns * rows) {
        state.SkipWithError("no parent");
        return;
    }
    (void)dixMapWindow(parent, client);
    for (int i = 0; i < siblings; ++i) {
        if (WindowNode* sibling = bench.Create(parent, (i % columns) * 10, (i / columns) * 10, 8, 8))
            (void)dixMapWindow(sibling, client);
    }
    const int x = (siblings % columns) * 10;
    const int y = (siblings / columns) * 10;
    for (auto _ : state) {
        WindowNode* window = bench.Create(parent, x, y, 8, 8);
        if (window == nullptr) {
            state.SkipWithError("no window");
            return;
        }
        (void)dixMapWindow(window, client);
        state.PauseTiming();
        DeleteResource(window->drawable.id, ResourceTypeNone);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateAndMapAmongSiblings)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
