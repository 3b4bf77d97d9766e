// The JPEG decompressor against libjpeg-turbo on the same streams: 2048 x 2048 at quality 75,
// grey and 4:2:0, every component delivered at full size. Run once as it is and once with
// JSIMD_FORCENONE=1, which keeps libjpeg-turbo to its C code.

#include <benchmark/benchmark.h>

#include "tests/xie/codecs/support/jpeg_decode_harness.h"
#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "tests/xie/codecs/support/libjpeg_oracle.h"

namespace {

constexpr int Size = 2048;

const std::vector<std::uint8_t>& TestStream(int bands)
{
    static const auto make = [](int count) {
        const jpegtest::Image image = jpegtest::MakeImage(Size, Size, count, jpegtest::Pattern::Texture, 1);
        std::vector<const std::uint8_t*> planes;
        for (const auto& band : image.bands)
            planes.push_back(band.data());
        return jpegtest::OracleEncode(Size, Size, planes, 75, count == 3 ? 2 : 1, count == 3 ? 2 : 1);
    };
    static const std::vector<std::uint8_t> grey = make(1);
    static const std::vector<std::uint8_t> colour = make(3);
    return bands == 1 ? grey : colour;
}

void Ours(benchmark::State& state)
{
    const auto& stream = TestStream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const jpegtest::DecodeResult result = jpegtest::Decode(stream, 8192, true);
        if (!result.ok)
            state.SkipWithError("the decode failed");
        benchmark::DoNotOptimize(result.planes.data());
    }
}

void LibjpegTurbo(benchmark::State& state)
{
    const auto& stream = TestStream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const jpegtest::OracleResult result = jpegtest::OracleDecodeFull(stream, true);
        if (!result.ok)
            state.SkipWithError("the decode failed");
        benchmark::DoNotOptimize(result.components.data());
    }
}

BENCHMARK(Ours)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegTurbo)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
