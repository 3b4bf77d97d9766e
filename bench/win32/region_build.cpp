// Building a region by one union per rectangle in y-x order, as the device layer turns an X
// region into a platform region. The cost per rectangle should stay flat as the count grows.

#include "win32/gdi32/region_set.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using win32::gdi::kCombineOr;
using win32::gdi::RegionSet;

// A square grid of rectangles with gaps, shifted every other band so that bands never join:
// the worst case for the band being extended.
void BuildByUnion(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const int side = static_cast<int>(std::lround(std::sqrt(count)));
    for (auto _ : state) {
        RegionSet region;
        RegionSet box;
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column) {
                const int x = column * 8 + (row % 2) * 2, y = row * 5;
                if (!box.SetRect(x, y, x + 5, y + 4) || !region.Combine(region, box, kCombineOr))
                    state.SkipWithError("region build failed");
            }
        benchmark::DoNotOptimize(region.Boxes().data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BuildByUnion)->Arg(256)->Arg(4096)->Arg(65536);

// The same with identical rows, which join into one band at every row's end.
void BuildByUnionJoiningBands(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const int side = static_cast<int>(std::lround(std::sqrt(count)));
    for (auto _ : state) {
        RegionSet region;
        RegionSet box;
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column) {
                const int x = column * 8;
                if (!box.SetRect(x, row, x + 5, row + 1) || !region.Combine(region, box, kCombineOr))
                    state.SkipWithError("region build failed");
            }
        benchmark::DoNotOptimize(region.Boxes().data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BuildByUnionJoiningBands)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace
