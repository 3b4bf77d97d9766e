// Convolve of a 2048 x 2048 byte image on the one-element bench (a source of strips, the
// element, a sink), against a plain loop that computes the same double sums over a padded copy
// of the image with no edges to test: the 3 x 3 kernel, and the 9 x 9 one, whose middle zone
// has no edge tests either.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_bench.h"

namespace {

constexpr std::uint32_t Side = 2048;

const bench::Image& Picture()
{
    return bench::Picture(Side);
}

std::vector<float> Kernel(std::uint32_t k)
{
    std::vector<float> weights(std::size_t{k} * k);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = static_cast<float>((i % 5) + 1) / static_cast<float>(3 * k * k);
    return weights;
}

std::vector<std::uint8_t> ConvolveBytes(std::uint32_t k)
{
    const std::vector<float> weights = Kernel(k);
    const int at = 24 + 4 * static_cast<int>(weights.size());
    bench::Bytes e(at + 12);
    e.U16(0, 20).U16(4, 1).U8(18, 1).U8(19, static_cast<std::uint8_t>(k)).U16(20, 2).U16(22, 3);
    for (std::size_t i = 0; i < weights.size(); ++i)
        e.F32(24 + 4 * static_cast<int>(i), weights[i]);
    e.F32(at, 16.0f);
    return e.Take();
}

void ConvolveElement(benchmark::State& state)
{
    const auto k = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> element = ConvolveBytes(k);
    for (auto _ : state) {
        bench::ElementBench flo;
        flo.Source(Picture(), 16);
        flo.Element(element);
        if (!flo.Run())
            state.SkipWithError("the photoflo failed");
        benchmark::DoNotOptimize(flo.Output().data[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Side * Side);
}

// The same sums over an image padded by k / 2 on every side, stored as the element stores them.
void PlainLoop(benchmark::State& state)
{
    const auto k = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t half = k / 2;
    const std::uint32_t padded = Side + 2 * half;
    std::vector<std::uint8_t> source(std::size_t{padded} * padded, 16);
    for (std::uint32_t y = 0; y < Side; ++y)
        for (std::uint32_t x = 0; x < Side; ++x)
            source[std::size_t{y + half} * padded + x + half] = static_cast<std::uint8_t>(Picture().Get(0, x, y));
    const std::vector<float> weights = Kernel(k);
    std::vector<std::uint8_t> out(std::size_t{Side} * Side);
    for (auto _ : state) {
        for (std::uint32_t y = 0; y < Side; ++y)
            for (std::uint32_t x = 0; x < Side; ++x) {
                double sum = 0;
                for (std::uint32_t j = 0; j < k; ++j) {
                    const std::uint8_t* line = source.data() + std::size_t{y + j} * padded + x;
                    for (std::uint32_t c = 0; c < k; ++c)
                        sum += static_cast<double>(weights[j * k + c]) * static_cast<double>(line[c]);
                }
                const auto single = static_cast<float>(sum);
                out[std::size_t{y} * Side + x] =
                    static_cast<std::uint8_t>(single >= 0.0f ? std::min(single, 255.0f) : 0.0f);
            }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Side * Side);
}

BENCHMARK(ConvolveElement)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLoop)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
