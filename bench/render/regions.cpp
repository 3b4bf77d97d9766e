// Speed of the region algebra. Targets, for reading the numbers: fast paths under 30 ns
// without allocating; a one-box create and destroy under 60 ns with one allocation; sweeps
// under 15 ns per input box; FromRects of 10,000 unsorted rectangles under 3 ms, both for
// overlapping random rectangles (the result holds some 72,000 boxes, the counter says how
// many) and for a shuffled grid, where the work is a radix sort and one pass over the boxes
// alive at each row where a box starts or ends; lists that keep many boxes alive across
// many rows for few result boxes (the staircase) go on with a coverage tree, n log n plus
// the result, where merging partial regions would be quadratic; of 10,000 banded ones
// under 100 us; translation under 2 ns per box; rectangle and point tests on 1,000 boxes
// under 1 us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "render/region/mi_region.h"
#include "render/region/region_alloc.h"
#include "server/os/memory.h"

namespace {

std::int64_t allocations = 0;

void* CountingAllocate(std::int64_t size)
{
    ++allocations;
    return xalloc(size);
}

void* CountingReallocate(void* block, std::int64_t size)
{
    ++allocations;
    return xreallocate(block, size);
}

// Counts the region allocations of a benchmark, reported per iteration.
struct AllocationCounter {
    explicit AllocationCounter(benchmark::State& state) : state(state), saved(regionAllocator)
    {
        regionAllocator = RegionAllocator{CountingAllocate, CountingReallocate};
        allocations = 0;
    }
    ~AllocationCounter()
    {
        state.counters["allocations"] =
            benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
        regionAllocator = saved;
    }
    benchmark::State& state;
    RegionAllocator saved;
};

std::int16_t S(int value)
{
    return static_cast<std::int16_t>(value);
}

// A region of about `boxes` boxes: rows of boxes in separate bands, shifted by (dx, dy) so
// that two of them overlap in every band.
std::vector<RegionRectangle> Grid(int boxes, int dx, int dy)
{
    int perBand = 1;
    while (perBand * perBand < boxes)
        ++perBand;
    std::vector<RegionRectangle> rectangles;
    for (int i = 0; i < boxes; ++i) {
        const int band = i / perBand, column = i % perBand;
        rectangles.push_back(RegionRectangle{S(column * 6 + dx), S(band * 5 + dy), 4, 3});
    }
    return rectangles;
}

RegionRecord* GridRegion(int boxes, int dx, int dy)
{
    const std::vector<RegionRectangle> rectangles = Grid(boxes, dx, dy);
    return miRgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), RegionOrderingYXBanded);
}

using BinaryOp = bool (*)(RegionRecord*, const RegionRecord*, const RegionRecord*);

void FastPath(benchmark::State& state, BinaryOp op, const Box* a, const Box* b)
{
    RegionRecord* region1 = miRgnCreate(a, 0);
    RegionRecord* region2 = miRgnCreate(b, 0);
    RegionRecord* result = miRgnCreate(nullptr, 0);
    {
        AllocationCounter counter(state);
        for (auto _ : state) {
            op(result, region1, region2);
            benchmark::DoNotOptimize(result->extents);
        }
    }
    miRgnDestroy(region1);
    miRgnDestroy(region2);
    miRgnDestroy(result);
}

const Box kOuter{0, 0, 100, 100};
const Box kInner{10, 10, 20, 20};
const Box kFar{200, 200, 300, 300};

void BM_IntersectEmpty(benchmark::State& state)
{
    FastPath(state, miRgnIntersect, nullptr, &kOuter);
}
void BM_IntersectBoxes(benchmark::State& state)
{
    FastPath(state, miRgnIntersect, &kInner, &kOuter);
}
void BM_IntersectDisjoint(benchmark::State& state)
{
    FastPath(state, miRgnIntersect, &kFar, &kOuter);
}
void BM_UnionEmpty(benchmark::State& state)
{
    FastPath(state, miRgnUnion, nullptr, &kOuter);
}
void BM_UnionBoxInside(benchmark::State& state)
{
    FastPath(state, miRgnUnion, &kInner, &kOuter);
}
void BM_SubtractEmpty(benchmark::State& state)
{
    FastPath(state, miRgnSubtract, &kOuter, nullptr);
}
void BM_SubtractDisjoint(benchmark::State& state)
{
    FastPath(state, miRgnSubtract, &kFar, &kOuter);
}
BENCHMARK(BM_IntersectEmpty);
BENCHMARK(BM_IntersectBoxes);
BENCHMARK(BM_IntersectDisjoint);
BENCHMARK(BM_UnionEmpty);
BENCHMARK(BM_UnionBoxInside);
BENCHMARK(BM_SubtractEmpty);
BENCHMARK(BM_SubtractDisjoint);

void BM_CreateDestroyOneBox(benchmark::State& state)
{
    AllocationCounter counter(state);
    for (auto _ : state) {
        RegionRecord* region = miRgnCreate(&kInner, 0);
        benchmark::DoNotOptimize(region);
        miRgnDestroy(region);
    }
}
BENCHMARK(BM_CreateDestroyOneBox);

void Sweep(benchmark::State& state, BinaryOp op)
{
    const int boxes = static_cast<int>(state.range(0));
    RegionRecord* a = GridRegion(boxes, 0, 0);
    RegionRecord* b = GridRegion(boxes, 3, 2);
    RegionRecord* result = miRgnCreate(nullptr, 0);
    for (auto _ : state) {
        op(result, a, b);
        benchmark::DoNotOptimize(result->data);
    }
    state.SetItemsProcessed(state.iterations() * 2 * boxes);  // input boxes per second
    miRgnDestroy(a);
    miRgnDestroy(b);
    miRgnDestroy(result);
}

void BM_SweepIntersect(benchmark::State& state)
{
    Sweep(state, miRgnIntersect);
}
void BM_SweepUnion(benchmark::State& state)
{
    Sweep(state, miRgnUnion);
}
void BM_SweepSubtract(benchmark::State& state)
{
    Sweep(state, miRgnSubtract);
}
BENCHMARK(BM_SweepIntersect)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SweepUnion)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SweepSubtract)->Arg(100)->Arg(1000)->Arg(10000);

void BM_FromRectsUnsorted(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coordinate(0, 2000), size(1, 40);
    std::vector<RegionRectangle> rectangles;
    for (int i = 0; i < 10000; ++i)
        rectangles.push_back(RegionRectangle{S(coordinate(rng)), S(coordinate(rng)),
                                             static_cast<std::uint16_t>(size(rng)),
                                             static_cast<std::uint16_t>(size(rng))});
    std::int64_t resultBoxes = 0;
    for (auto _ : state) {
        RegionRecord* region = miRgnFromRects(10000, rectangles.data(), 6);
        benchmark::DoNotOptimize(region->data);
        resultBoxes = region->data != nullptr ? region->data->count : 1;
        miRgnDestroy(region);
    }
    // The size of what is built: the part of the time that writing the result takes.
    state.counters["result_boxes"] = static_cast<double>(resultBoxes);
}
BENCHMARK(BM_FromRectsUnsorted)->Unit(benchmark::kMicrosecond);

// Unsorted, but the rectangles do not overlap: a grid in random order.
void BM_FromRectsShuffledGrid(benchmark::State& state)
{
    std::vector<RegionRectangle> rectangles = Grid(10000, 0, 0);
    std::shuffle(rectangles.begin(), rectangles.end(), std::mt19937(5));
    for (auto _ : state) {
        RegionRecord* region = miRgnFromRects(10000, rectangles.data(), 6);
        benchmark::DoNotOptimize(region->data);
        miRgnDestroy(region);
    }
}
BENCHMARK(BM_FromRectsShuffledGrid)->Unit(benchmark::kMicrosecond);

// 30,000 boxes that share their top and grow in height, side by side: a small result that
// pairwise merging of partial results would make quadratic work of.
void BM_FromRectsStaircase(benchmark::State& state)
{
    std::vector<RegionRectangle> rectangles;
    for (int i = 0; i < 30000; ++i)
        rectangles.push_back(RegionRectangle{S(i), 0, 1, static_cast<std::uint16_t>(i + 1)});
    for (auto _ : state) {
        RegionRecord* region = miRgnFromRects(30000, rectangles.data(), 6);
        benchmark::DoNotOptimize(region->data);
        miRgnDestroy(region);
    }
}
BENCHMARK(BM_FromRectsStaircase)->Unit(benchmark::kMillisecond);

void BM_FromRectsBanded(benchmark::State& state)
{
    const std::vector<RegionRectangle> rectangles = Grid(10000, 0, 0);
    for (auto _ : state) {
        RegionRecord* region = miRgnFromRects(10000, rectangles.data(), RegionOrderingYXBanded);
        benchmark::DoNotOptimize(region->data);
        miRgnDestroy(region);
    }
}
BENCHMARK(BM_FromRectsBanded)->Unit(benchmark::kMicrosecond);

void BM_Translate(benchmark::State& state)
{
    const int boxes = static_cast<int>(state.range(0));
    RegionRecord* region = GridRegion(boxes, 0, 0);
    int step = 1;
    for (auto _ : state) {
        miRgnTranslate(region, step, -step);
        step = -step;
        benchmark::DoNotOptimize(region->data);
    }
    state.SetItemsProcessed(state.iterations() * boxes);
    miRgnDestroy(region);
}
BENCHMARK(BM_Translate)->Arg(1000)->Arg(10000);

void BM_RectIn(benchmark::State& state)
{
    RegionRecord* region = GridRegion(1000, 0, 0);
    const Box boxes[] = {{1, 1, 3, 3}, {90, 150, 94, 153}, {0, 0, 200, 200}, {186, 155, 190, 158}};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(miRgnRectIn(region, &boxes[i]));
        i = (i + 1) % 4;
    }
    miRgnDestroy(region);
}
BENCHMARK(BM_RectIn);

void BM_PointIn(benchmark::State& state)
{
    RegionRecord* region = GridRegion(1000, 0, 0);
    const int points[][2] = {{1, 1}, {91, 151}, {187, 156}, {5, 3}};
    std::size_t i = 0;
    Box found;
    for (auto _ : state) {
        benchmark::DoNotOptimize(miRgnPointIn(region, points[i][0], points[i][1], &found));
        i = (i + 1) % 4;
    }
    miRgnDestroy(region);
}
BENCHMARK(BM_PointIn);

}  // namespace
