// Building a region by one union per rectangle in y-x order, as the device layer turns an X
// region into a platform region. The cost per rectangle should stay flat as the count grows.

#include "win32/gdi32/region_set.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using win32::gdi::kCombineOr;
using win32::gdi::RegionSet;

// One union per box of a side x side grid, in y-x order; box(row, column) gives its corners.
template <class BoxOf>
void BuildGrid(benchmark::State& state, BoxOf box)
{
    const int side = static_cast<int>(std::lround(std::sqrt(state.range(0))));
    for (auto _ : state) {
        RegionSet region;
        RegionSet one;
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column) {
                const auto [left, top, right, bottom] = box(row, column);
                if (!one.SetRect(left, top, right, bottom) || !region.Combine(region, one, kCombineOr))
                    state.SkipWithError("region build failed");
            }
        benchmark::DoNotOptimize(region.Boxes().data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

struct Corners {
    int left, top, right, bottom;
};

// Boxes with gaps, shifted every other band so that bands never join: the worst case for
// the band being extended.
void BuildByUnion(benchmark::State& state)
{
    BuildGrid(state, [](int row, int column) {
        const int x = column * 8 + (row % 2) * 2, y = row * 5;
        return Corners{x, y, x + 5, y + 4};
    });
}
BENCHMARK(BuildByUnion)->Arg(256)->Arg(4096)->Arg(65536);

// Identical rows, which join into one band at every row's end.
void BuildByUnionJoiningBands(benchmark::State& state)
{
    BuildGrid(state, [](int row, int column) { return Corners{column * 8, row, column * 8 + 5, row + 1}; });
}
BENCHMARK(BuildByUnionJoiningBands)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace
