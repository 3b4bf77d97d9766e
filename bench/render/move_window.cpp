// Moving a fully visible top-level window with 200 descendants on the test device: marking,
// the pure-move revalidation and the exposure of the strip it uncovers. The device's own work
// (the copy, the painting, its call log) is left out: its slots do nothing here.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/render/bench_screen.h"
#include "render/move/mi_move.h"
#include "server/screen.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

void NoCopy(WindowNode*, int, int, RegionRecord*)
{
}
void NoPaint(WindowNode*, RegionRecord*, int)
{
}
bool Positioned(WindowNode*, int, int)
{
    return true;
}

void BM_MoveVisibleTopLevel(benchmark::State& state)
{
    benchscreen::BenchScreen bench(state);
    if (!bench.Ok())
        return;
    ClientRecord* client = bench.Client();
    auto create = [&](WindowNode* parent, int x, int y, int width, int height, int border) {
        WindowNode* window = bench.Create(parent, x, y, width, height, border);
        if (window != nullptr)
            (void)dixMapWindow(window, client);
        return window;
    };
    WindowNode* top = create(bench.Root(), 100, 100, 400, 300, 1);
    if (top == nullptr) {
        state.SkipWithError("no window");
        return;
    }
    // 100 children in a 10 by 10 grid, each with one child of its own: 200 descendants.
    for (int i = 0; i < 100; ++i) {
        WindowNode* child = create(top, (i % 10) * 40, (i / 10) * 30, 38, 28, 1);
        if (child != nullptr)
            (void)create(child, 4, 4, 20, 12, 0);
    }
    ScreenRecord* screen = bench.Screen();
    const ScreenRecord device = *screen;
    screen->CopyWindowBits = NoCopy;
    screen->PaintBackground = NoPaint;
    screen->PaintBorder = NoPaint;
    screen->WindowPositioned = Positioned;
    screen->MoveWindowTo = miMoveWindowTo;
    std::uint32_t x = 100;
    for (auto _ : state) {
        x = x == 100 ? 101 : 100;
        (void)ConfigureWindow(top, CWX, &x, client);
    }
    screen->CopyWindowBits = device.CopyWindowBits;
    screen->PaintBackground = device.PaintBackground;
    screen->PaintBorder = device.PaintBorder;
    screen->WindowPositioned = device.WindowPositioned;
    screen->MoveWindowTo = device.MoveWindowTo;
}
BENCHMARK(BM_MoveVisibleTopLevel)->Unit(benchmark::kMicrosecond);

}  // namespace
