// Geometry of a 2048 x 2048 byte image on the one-element bench (a source of strips, the
// element, a sink), beside a Point element over the same image on the same bench: the
// separable point techniques, NEAREST-NEIGHBOR of a 30 degree rotation, ANTIALIAS halving;
// and GAUSSIAN of radius 2 beside a plain loop that evaluates the same window sums.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_bench.h"

namespace {

// Times geometric resampling of one 2048 x 2048 image and sets a table lookup and a hand-written
// Gaussian beside it. GeometryBytes packs the output size, six coefficients and the technique into
// an element, and Run sends the image through a fresh source, element and sink on each iteration,
// so building the flow is part of the time. PointElement repeats that loop itself because it also
// needs a table source. Rates are reported in pixels, which lets the rows be compared directly.
constexpr std::uint32_t Side = 2048;

const bench::Image& Picture()
{
    return bench::Picture(Side);
}

std::vector<std::uint8_t> GeometryBytes(std::uint32_t width, std::uint32_t height, const double m[6],
                                        std::uint16_t technique, bool gaussian = false)
{
    // The Gaussian form is 12 bytes longer, for the parameters written from offset 56; the six
    // coefficients fill bytes 16 to 39 as floats.
    bench::Bytes e(gaussian ? 68 : 56);
    e.U16(0, 22).U16(4, 1).U8(6, 1).U32(8, width).U32(12, height);
    for (int i = 0; i < 6; ++i)
        e.F32(16 + 4 * i, static_cast<float>(m[i]));
    e.F32(40, 7).U16(52, technique).U16(54, gaussian ? 3 : 0);
    if (gaussian)
        e.U8(56, 2).F32(60, 1).F32(64, 0.1f);
    return e.Take();
}

void Run(benchmark::State& state, const std::vector<std::uint8_t>& element, std::uint64_t pixels)
{
    for (auto _ : state) {
        bench::ElementBench flo;
        flo.Source(Picture(), 16);
        flo.Element(element);
        if (!flo.Run())
            state.SkipWithError("the photoflo failed");
        benchmark::DoNotOptimize(flo.Output().data[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

void PointElement(benchmark::State& state)
{
    bench::Lut lut;
    // The table inverts: 0 becomes 255 and 200 becomes 55.
    for (std::uint32_t i = 0; i < 256; ++i)
        lut.entries.push_back(255 - i);
    const std::vector<std::uint8_t> element = bench::Bytes(20).U16(0, 27).U16(4, 1).U16(6, 2).U8(18, 1).Take();
    for (auto _ : state) {
        bench::ElementBench flo;
        flo.Source(Picture(), 16);
        flo.LutSource({lut});
        flo.Element(element);
        if (!flo.Run())
            state.SkipWithError("the photoflo failed");
        benchmark::DoNotOptimize(flo.Output().data[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Side * Side);
}

void NearestSeparable(benchmark::State& state)
{
    // The second and third coefficients, the cross terms, are zero, so the source column depends
    // on the output column alone and the source row on the output row alone.
    const double m[6] = {1, 0, 0, 1, 0.5, 0.5};
    Run(state, GeometryBytes(Side, Side, m, 12), std::uint64_t{Side} * Side);
}

void BilinearSeparable(benchmark::State& state)
{
    const double m[6] = {1, 0, 0, 1, 0.5, 0.5};
    Run(state, GeometryBytes(Side, Side, m, 8), std::uint64_t{Side} * Side);
}

void NearestRotation(benchmark::State& state)
{
    // With cross terms of 0.5 beside 0.866, a step along an output row moves both source
    // coordinates, so rows and columns cannot be worked out apart.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const double m[6] = {c, s, -s, c, -500, 500};
    Run(state, GeometryBytes(Side, Side, m, 12), std::uint64_t{Side} * Side);
}

// Counted per input pixel.
void AntialiasHalving(benchmark::State& state)
{
    // Output column 1023 maps to input column 2046, so the 1024 x 1024 result spans the whole
    // picture.
    const double m[6] = {2, 0, 0, 2, 0, 0};
    Run(state, GeometryBytes(Side / 2, Side / 2, m, 2), std::uint64_t{Side} * Side);
}

void GaussianRadius2(benchmark::State& state)
{
    const double m[6] = {1, 0, 0, 1, 0, 0};
    Run(state, GeometryBytes(Side, Side, m, 10, true), std::uint64_t{Side} * Side);
}

// The window sums of GAUSSIAN radius 2 over the image with every window inside it.
void GaussianPlainLoop(benchmark::State& state)
{
    std::vector<std::uint8_t> source(std::size_t{Side} * Side);
    for (std::uint32_t y = 0; y < Side; ++y)
        for (std::uint32_t x = 0; x < Side; ++x)
            source[std::size_t{y} * Side + x] = static_cast<std::uint8_t>(Picture().Get(0, x, y));
    std::vector<std::uint8_t> out(std::size_t{Side} * Side);
    for (auto _ : state) {
        // The window reaches one pixel back and two ahead, so centres from 1 to 2045 keep it
        // within 0 to 2047; the border of the output stays zero.
        for (std::uint32_t y = 1; y + 2 < Side; ++y)
            for (std::uint32_t x = 1; x + 2 < Side; ++x) {
                double sum = 0;
                for (int r = -1; r <= 2; ++r)
                    for (int k = -1; k <= 2; ++k) {
                        const double dist2 = r * r + k * k;
                        sum += std::exp(-dist2 / 2) * source[std::size_t{y + r} * Side + x + k];
                    }
                // On a flat area of 200 the sixteen weights add up to about 5.515, so the sum is
                // about 1103 and the stored byte 110. Even an area of 255 gives only 140, below
                // the clamp.
                out[std::size_t{y} * Side + x] = static_cast<std::uint8_t>(std::min(sum * 0.1, 255.0));
            }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Side * Side);
}

BENCHMARK(PointElement)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestSeparable)->Unit(benchmark::kMillisecond);
BENCHMARK(BilinearSeparable)->Unit(benchmark::kMillisecond);
BENCHMARK(NearestRotation)->Unit(benchmark::kMillisecond);
BENCHMARK(AntialiasHalving)->Unit(benchmark::kMillisecond);
BENCHMARK(GaussianRadius2)->Unit(benchmark::kMillisecond);
BENCHMARK(GaussianPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
