// The uncompressed photo line routines against memcpy of the same bytes: the 8-bit copy
// unpacker and packer, and the general field routines (depth 5, stride 6, and three bands in
// an unaligned stride) on lines of 4096 pixels. The field routines run on the build of their
// word kernels the processor takes, and on the baseline build (third argument 0).

#include <benchmark/benchmark.h>

#include "xie/codecs/uncompressed_layout.h"
#include "xie/codecs/uncompressed_word_plans.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A multiple of 8, so a line of 6-bit strides fills whole bytes: 4096 * 6 / 8 = 3072.
constexpr std::uint32_t Width = 4096;

// Keeps the chosen build of the word kernels, or takes the baseline one, while it lives.
class KernelBuild {
public:
    // WideWordKernels() hands back a reference to a flag that outlives this object, so the old
    // value is saved before the baseline choice overwrites it.
    explicit KernelBuild(bool chosen) : saved_(xie_words::WideWordKernels())
    {
        // A chosen build leaves the flag as it was found rather than forcing it on, because the
        // processor may not take the wide kernels.
        if (!chosen)
            xie_words::WideWordKernels() = false;
    }
    // Puts the flag back so that a baseline run does not slow the benchmarks that follow it.
    ~KernelBuild() { xie_words::WideWordKernels() = saved_; }
    KernelBuild(const KernelBuild&) = delete;
    KernelBuild& operator=(const KernelBuild&) = delete;

private:
    bool saved_;
};

// Fills a buffer with k * 37 + 11 modulo 256: 11, 48, 85, and at k = 7 the sum 270 wraps to 14. As
// 37 is odd, the values repeat only after 256 bytes.
std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<std::uint8_t>(k * 37 + 11);
    return bytes;
}

void Memcpy(benchmark::State& state)
{
    const auto source = Pattern(Width);
    std::vector<std::uint8_t> destination(Width);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), Width);
        // Together these two calls make the compiler treat the destination as read, so the copy
        // can't be dropped from the loop.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Width);
}
BENCHMARK(Memcpy);

void UnpackBytes(benchmark::State& state)
{
    const auto source = Pattern(Width);
    std::vector<std::uint8_t> line(Width);
    // The routine is chosen once, outside the timed loop, so only the line work is measured.
    const XieSingleUnpacker unpack = XieChooseSingleUnpacker(8, 8, 0, 2, 2);
    for (auto _ : state) {
        unpack(source.data(), line.data(), Width, 0, 8, 8);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Width);
}
BENCHMARK(UnpackBytes);

void PackBytes(benchmark::State& state)
{
    const auto line = Pattern(Width);
    std::vector<std::uint8_t> destination(Width);
    XieExportBand band;
    // Fills in band, including the routine pointer, which the loop then calls with the same band
    // as its argument. The line length is passed in bits, 8 * 4096 = 32768.
    XieChooseSinglePacker(band, 8, 8, 2, 2, Width, 8ull * Width, false);
    for (auto _ : state) {
        band.routine(line.data(), destination.data(), band);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Width);
}
BENCHMARK(PackBytes);

// Depth 5 in a 6-bit stride, each order; bytes counted as the stream's.
void UnpackFields(benchmark::State& state)
{
    const auto fill = static_cast<std::uint8_t>(state.range(0));
    const auto pixel = static_cast<std::uint8_t>(state.range(1));
    // Must stand before the routine is chosen and live to the end of the loop, so that both the
    // choice and the calls see the same flag.
    const KernelBuild build(state.range(2) != 0);
    const auto source = Pattern(Width * 6 / 8);
    std::vector<std::uint8_t> line(Width);
    const XieSingleUnpacker unpack = XieChooseSingleUnpacker(5, 6, 0, fill, pixel);
    for (auto _ : state) {
        unpack(source.data(), line.data(), Width, 0, 5, 6);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    // Counts 4096 bytes a pass, one for each unpacked pixel, although the packed source holds
    // 3072.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Width);
}
// The arguments are fill order, pixel order and kernel build. The same three order pairs run first
// on the chosen build and then on the baseline, so the rows can be compared pairwise.
BENCHMARK(UnpackFields)
    ->Args({1, 1, 1})
    ->Args({2, 2, 1})
    ->Args({1, 2, 1})
    ->Args({1, 1, 0})
    ->Args({2, 2, 0})
    ->Args({1, 2, 0});

void PackFields(benchmark::State& state)
{
    const auto fill = static_cast<std::uint8_t>(state.range(0));
    const auto pixel = static_cast<std::uint8_t>(state.range(1));
    const KernelBuild build(state.range(2) != 0);
    std::vector<std::uint8_t> line(Width);
    // Keeps each pixel within the 5 bits of its depth, 0 to 31.
    for (std::uint32_t k = 0; k < Width; ++k)
        line[k] = static_cast<std::uint8_t>(k % 32);
    std::vector<std::uint8_t> destination(Width * 6 / 8);
    XieExportBand band;
    XieChooseSinglePacker(band, 5, 6, fill, pixel, Width, 6ull * Width, false);
    for (auto _ : state) {
        band.routine(line.data(), destination.data(), band);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Width);
}
BENCHMARK(PackFields)
    ->Args({1, 1, 1})
    ->Args({2, 2, 1})
    ->Args({1, 2, 1})
    ->Args({1, 1, 0})
    ->Args({2, 2, 0})
    ->Args({1, 2, 0});

void UnpackGeneralTriple(benchmark::State& state)
{
    const std::uint32_t depths[3] = {5, 6, 5};
    // 4096 pixels of 17 bits take 8704 bytes, and one spare byte follows them. With a 17-bit
    // stride the second pixel starts one bit into byte 2, so pixels drift across byte boundaries.
    const auto source = Pattern(Width * 17 / 8 + 1);
    std::vector<std::uint8_t> lines[3] = {std::vector<std::uint8_t>(Width), std::vector<std::uint8_t>(Width),
                                          std::vector<std::uint8_t>(Width)};
    XieTripleUnpacker chosen;
    XieChooseTripleUnpacker(depths, 17, 0, 2, 2, chosen);
    for (auto _ : state) {
        // Calls the general member directly, whatever else the chooser filled in.
        chosen.general(source.data(), lines[0].data(), lines[1].data(), lines[2].data(), Width, 0, 5, 6, 5, 17);
        benchmark::ClobberMemory();
    }
    // Three lines are written in each pass, hence 12288 bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Width * 3);
}
BENCHMARK(UnpackGeneralTriple);

}  // namespace
