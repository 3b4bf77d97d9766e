// Mapping and unmapping one window over 500 mapped, non-overlapping siblings on the test
// device, with validation and exposure.

#include <benchmark/benchmark.h>

#include "server/resource.h"
#include "tests/testdev/test_generation.h"
#include "windowing/window.h"
#include "windowing/window_map.h"

namespace {

void BM_MapOverManySiblings(benchmark::State& state)
{
    testdev::Options options;
    options.width = 1024;
    options.height = 768;
    testdev::Generation generation(options);
    if (!generation.Ok()) {
        state.SkipWithError("no test device");
        return;
    }
    ClientRecord* client = generation.AddClient(1);
    WindowNode* root = generation.Root();
    std::uint32_t id = 0;
    auto create = [&](int x, int y, unsigned width, unsigned height) {
        int error = 0;
        WindowNode* window = dixCreateWindow(client->idBase | ++id, root, x, y, width, height, 0, CopyFromParent, 0,
                                             nullptr, 0, client, 0, &error);
        if (window != nullptr)
            (void)AddResource(window->drawable.id, ResourceTypeWindow, window);
        return window;
    };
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
