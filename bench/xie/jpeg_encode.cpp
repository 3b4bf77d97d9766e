// The JPEG compressor against libjpeg-turbo on the same 2048 x 2048 images at quality 75:
// grey, and three bands with band 0 at 2 x 2. Run once as it is and once with
// JSIMD_FORCENONE=1, which keeps libjpeg-turbo to its C code.

#include <benchmark/benchmark.h>

#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "tests/xie/codecs/support/libjpeg_oracle.h"

namespace {

// Times compressing the same images with the JPEG encoder and with libjpeg-turbo, for one band and
// for three. Each benchmark fetches its shared image before its timed loop starts, then encodes
// the whole of it once per iteration. The size of the last stream is reported as a counter, so a
// difference in speed can be read against the size of the result.
constexpr int Size = 2048;

const jpegtest::Image& TestImage(int bands)
{
    static const jpegtest::Image grey = jpegtest::MakeImage(Size, Size, 1, jpegtest::Pattern::Texture, 1);
    static const jpegtest::Image colour = jpegtest::MakeImage(Size, Size, 3, jpegtest::Pattern::Texture, 1);
    return bands == 1 ? grey : colour;
}

jpegtest::EncodeParameters Parameters(int bands)
{
    jpegtest::EncodeParameters parameters;
    if (bands == 3) {
        // Bands 1 and 2 are coded at half size each way, 1024 x 1024; LibjpegTurbo passes the same
        // factors to its encoder.
        parameters.horizontal = {2, 1, 1};
        parameters.vertical = {2, 1, 1};
    }
    // The 2048 rows make 32 strips, and 64 is a whole number of the 16-row units that 2 x 2
    // sampling codes together.
    parameters.rowsPerStrip = 64;
    return parameters;
}

void Ours(benchmark::State& state)
{
    const int bands = static_cast<int>(state.range(0));
    const jpegtest::Image& image = TestImage(bands);
    const jpegtest::EncodeParameters parameters = Parameters(bands);
    std::size_t bytes = 0;
    for (auto _ : state) {
        jpegtest::StreamEncoder encoder(image, parameters);
        // Stepping can stop on a failure as well as on completion, so Done is asked afterwards.
        while (encoder.Step()) {
        }
        if (!encoder.Done())
            state.SkipWithError("the encode failed");
        bytes = encoder.Bytes().size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void LibjpegTurbo(benchmark::State& state)
{
    const int bands = static_cast<int>(state.range(0));
    const jpegtest::Image& image = TestImage(bands);
    std::vector<const std::uint8_t*> planes;
    for (const auto& band : image.bands)
        planes.push_back(band.data());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto stream = jpegtest::OracleEncode(Size, Size, planes, 75, bands == 3 ? 2 : 1, bands == 3 ? 2 : 1);
        if (stream.empty())
            state.SkipWithError("the encode failed");
        bytes = stream.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(Ours)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegTurbo)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
