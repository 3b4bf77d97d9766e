// Full revalidation of a 5,000-window tree on the test device: every window marked, the
// tree revalidated under the root, the exposures reported.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/render/bench_screen.h"
#include "render/validate/mi_validate.h"
#include "server/screen.h"
#include "windowing/window.h"

namespace {

int MarkViewable(WindowNode* window, void*)
{
    if (!IsViewable(window))
        return WalkSkipChildren;
    window->drawable.screen->MarkForRevalidation(window);
    return WalkDescend;
}

int Realize(WindowNode* window, void*)
{
    SetWindowFlags(window, window->flags | MappedFlag | RealizedFlag | ViewableFlag);
    return WalkDescend;
}

// 50 top-level windows in a loose, overlapping grid, each with 99 children tiled inside it.
void BM_FullRevalidation(benchmark::State& state)
{
    benchscreen::BenchScreen bench(state);
    if (!bench.Ok())
        return;
    WindowNode* root = bench.Root();
    auto create = [&](WindowNode* parent, int x, int y, int width, int height, int border) {
        return bench.Create(parent, x, y, width, height, border);
    };
    for (int top = 0; top < 50; ++top) {
        WindowNode* frame = create(root, (top % 10) * 100, (top / 10) * 150, 120, 170, 2);
        for (int child = 0; child < 99; ++child)
            (void)create(frame, (child % 9) * 13, (child / 9) * 15, 12, 14, 1);
    }
    for (WindowNode* top = root->firstChild; top != nullptr; top = top->nextSibling)
        (void)VisitWindowSubtree(top, Realize, nullptr);
    ScreenRecord* screen = bench.Screen();
    for (auto _ : state) {
        (void)VisitWindowSubtree(root, MarkViewable, nullptr);
        (void)screen->ValidateTree(root, nullptr, ValidateOther);
        screen->ExposeMarkedWindows(root);
    }
    state.counters["windows"] = static_cast<double>(bench.WindowCount());
}
BENCHMARK(BM_FullRevalidation)->Unit(benchmark::kMillisecond);

}  // namespace
