// The fax and PackBits coders against libtiff on the same page: a 1728 x 2200 text-like page
// (the width of an A4 fax line), coded as Group 4 and as PackBits, in one strip.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tests/xie/codecs/support/libtiff_oracle.h"
#include "xie/codecs/fax_coder.h"

namespace {

// Builds one synthetic black and white page and times coding and decoding it with the fax coder
// and with libtiff. EncodeOurs and DecodeOurs drive the resumable coder: output leaves it and
// input enters it in pieces of at most 8192 bytes, and each call tells how many lines it got
// through. Both decode benchmarks read a stream that libtiff encoded, so the two decoders work on
// identical bytes. The technique arrives as the benchmark's argument, and Compression turns it
// into libtiff's scheme.
constexpr int Width = 1728;
constexpr int Height = 2200;
constexpr int Stride = Width / 8;

const tifftest::Image& Page()
{
    static const tifftest::Image page = [] {
        tifftest::Image image{Width, Height, std::vector<std::uint8_t>(static_cast<std::size_t>(Stride * Height))};
        unsigned state = 1;
        for (int y = 0; y < Height; ++y) {
            // Rows go in bands of 40, with text in the first 28 rows of two bands out of three: 0
            // to 27 and 40 to 67 are written, 68 to 119 stay blank, and 120 starts again.
            const bool textLine = (y / 40) % 3 != 2 && y % 40 < 28;
            for (int x = 96; x < Width - 96 && textLine; ++x) {
                // A fixed seed and wrapping unsigned arithmetic give the same speckle on each run;
                // the draw below takes the high bits, as the low bits of such a generator repeat
                // quickly.
                state = state * 1103515245u + 12345u;
                const bool glyph = (x / 18) % 7 != 6;  // words and spaces
                const bool ink = glyph &&
                                 (((x + y / 2) % 9 < 2) || (y % 40 < 3 && x % 18 < 12) || (state >> 16) % 23 == 0);
                // The leftmost pixel is the top bit of its byte: x = 98 lands in byte 12 under
                // mask 0x20.
                if (ink)
                    image.bits[static_cast<std::size_t>(y * Stride + x / 8)] |=
                        static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        return image;
    }();
    return page;
}

std::vector<std::uint8_t> EncodeOurs(int technique)
{
    const tifftest::Image& page = Page();
    FaxEncodeParameters parameters{};
    parameters.technique = technique;
    parameters.width = Width;
    FaxEncodeIo io{};
    FaxEncodeFunction encoder = nullptr;
    std::vector<std::uint8_t> out;
    if (!FaxBeginEncoder(&io, parameters, &encoder))
        return out;
    std::vector<const std::uint8_t*> lines;
    for (int y = 0; y < Height; ++y)
        lines.push_back(page.bits.data() + static_cast<std::size_t>(y * Stride));
    std::vector<std::uint8_t> buffer(8192);
    io.buffer = buffer.data();
    io.bufferSize = static_cast<std::int32_t>(buffer.size());
    io.bufferState = FaxBufferNew;
    int done = 0;
    // All lines can be taken while coded bytes still wait for room, so a full buffer keeps the
    // loop going even with no lines left to give.
    while (done < Height || io.full) {
        io.linePointers = lines.data() + done;
        io.linesGiven = Height - done;
        const int result = encoder(&io);
        if (result < 0)
            break;
        done += result;
        if (io.full) {
            out.insert(out.end(), buffer.begin(), buffer.end());
            io.bufferState = FaxBufferNew;
        }
    }
    // The last buffer is filled only up to the cursor; bits short of a whole byte are fetched
    // separately, before the encoder is ended.
    out.insert(out.end(), io.buffer, io.cursor);
    std::uint8_t last = 0;
    if (FaxPendingByte(&io, &last))
        out.push_back(last);
    FaxEndEncoder(&io, technique);
    return out;
}

bool DecodeOurs(int technique, const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>* bits)
{
    bits->resize(static_cast<std::size_t>(Stride * Height));
    FaxDecodeState state{};
    if (!FaxBeginDecoder(&state, technique, Width, Height, 0))
        return false;
    std::vector<std::uint8_t*> lines;
    for (int y = 0; y < Height; ++y)
        lines.push_back(bits->data() + static_cast<std::size_t>(y * Stride));
    std::size_t position = 0;
    int done = 0;
    state.inputState = FaxInputNew;
    // Marking the input as used up makes the first pass load a piece.
    state.usedUp = 1;
    while (done < Height) {
        if (state.usedUp) {
            if (position == stream.size())
                break;
            // A 20000-byte stream goes in as 8192, 8192 and 3616 bytes, and only the last piece is
            // flagged final.
            const std::size_t taken = stream.size() - position < 8192 ? stream.size() - position : 8192;
            state.input = stream.data() + position;
            state.inputLength = static_cast<std::int32_t>(taken);
            position += taken;
            state.inputFinal = position == stream.size() ? 1 : 0;
            state.inputState = FaxInputNew;
        }
        state.lines = lines.data() + done;
        state.linesGiven = Height - done;
        const int result = state.decoder(&state);
        // A negative result or a status above 1 discards this call's lines, while status 1 counts
        // them and then stops; either way the decode succeeds only if all 2200 rows arrived.
        if (result < 0 || state.status > 1)
            break;
        done += result;
        if (state.status == 1)
            break;
    }
    FaxEndDecoder(&state);
    return done == Height;
}

int Compression(int technique)
{
    return technique == FaxTechniqueG42D ? tifftest::Group4 : tifftest::PackBits;
}

void EncodeOursBench(benchmark::State& state)
{
    const int technique = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeOurs(technique).data());
}

void EncodeLibtiff(benchmark::State& state)
{
    const int technique = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(tifftest::Encode(Compression(technique), 0, Page()).data());
}

void DecodeOursBench(benchmark::State& state)
{
    const int technique = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> stream = tifftest::Encode(Compression(technique), 0, Page());
    std::vector<std::uint8_t> bits;
    for (auto _ : state) {
        // Both codings are lossless, so the rows must equal the page bit for bit.
        if (!DecodeOurs(technique, stream, &bits) || bits != Page().bits)
            state.SkipWithError("the decode failed");
        benchmark::DoNotOptimize(bits.data());
    }
}

void DecodeLibtiff(benchmark::State& state)
{
    const int technique = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> stream = tifftest::Encode(Compression(technique), 0, Page());
    std::vector<std::uint8_t> bits;
    for (auto _ : state) {
        if (!tifftest::Decode(Compression(technique), 0, false, Width, Height, stream, &bits))
            state.SkipWithError("the decode failed");
        benchmark::DoNotOptimize(bits.data());
    }
}

}  // namespace

BENCHMARK(EncodeOursBench)->Name("G4Encode/Ours")->Arg(FaxTechniqueG42D)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLibtiff)->Name("G4Encode/Libtiff")->Arg(FaxTechniqueG42D)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOursBench)->Name("G4Decode/Ours")->Arg(FaxTechniqueG42D)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibtiff)->Name("G4Decode/Libtiff")->Arg(FaxTechniqueG42D)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOursBench)->Name("PackBitsDecode/Ours")->Arg(FaxTechniquePackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibtiff)->Name("PackBitsDecode/Libtiff")->Arg(FaxTechniquePackBits)->Unit(benchmark::kMillisecond);
