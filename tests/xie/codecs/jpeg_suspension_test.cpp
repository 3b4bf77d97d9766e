// Every stop of the compressor for a full buffer, and the bytes after it: a stream coded
// through small buffers must be the stream one unlimited buffer gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "xie/engine/counted_memory.h"

namespace {

using jpegtest::Encode;
using jpegtest::EncodeParameters;
using jpegtest::MakeImage;
using jpegtest::Pattern;

TEST(JpegSuspension, EveryBufferSizeGivesTheBytesOfOneLargeBuffer)
{
    // A texture: MCUs of some tens of bytes, so that the buffers end at every place of the
    // stream, and MCU rows of more than the small buffers hold.
    const auto image = MakeImage(400, 24, 3, Pattern::Texture, 11);
    EncodeParameters parameters;
    parameters.horizontal = {2, 1, 1};
    parameters.vertical = {2, 1, 1};
    parameters.bufferSize = 1 << 20;
    const auto reference = Encode(image, parameters);
    ASSERT_TRUE(reference.ok);
    jpegtest::Stops total;
    for (int size = 190; size < 900; ++size) {
        SCOPED_TRACE(size);
        parameters.bufferSize = size;
        parameters.rowsPerStrip = 1 + size % 5;
        const auto result = Encode(image, parameters);
        if (!result.ok) {
            // Only an MCU that cannot fit in an empty buffer is refused.
            EXPECT_TRUE(result.error == 7 || result.error == 10) << result.error;
            ASSERT_LT(size, 900) << "a buffer this size holds every MCU of the image";
            continue;
        }
        ASSERT_EQ(result.bytes, reference.bytes);
        total.header += result.stops.header;
        total.rows += result.stops.rows;
        total.lastRows += result.stops.lastRows;
        total.flush += result.stops.flush;
        total.trailer += result.stops.trailer;
    }
    EXPECT_GT(total.header, 0) << "a stop inside a marker";
    EXPECT_GT(total.rows, 0) << "a stop inside an MCU row";
    EXPECT_GT(total.lastRows, 0) << "a stop inside the last MCU row";
}

TEST(JpegSuspension, AStopAtAnyByteOfTheHeadersOrTheFinishGivesTheSameBytes)
{
    for (const int bands : {1, 3}) {
        SCOPED_TRACE(bands);
        const auto image = MakeImage(64, 24, bands, Pattern::Texture, 5);
        EncodeParameters parameters;
        parameters.horizontal = {2, 1, 1};
        parameters.vertical = {1, 1, 1};
        const auto reference = Encode(image, parameters);
        ASSERT_TRUE(reference.ok);
        ASSERT_EQ(reference.stops.header + reference.stops.rows + reference.stops.lastRows, 0);
        jpegtest::Stops total;
        // The headers: every size from the largest segment, a DHT of 162 values, up to all
        // of them.
        for (int space = 183; space <= 623; ++space) {
            parameters.headerSpace = space;
            const auto result = Encode(image, parameters);
            ASSERT_TRUE(result.ok) << space;
            ASSERT_EQ(result.bytes, reference.bytes) << space;
            total.header += result.stops.header;
        }
        parameters.headerSpace = 0;
        // The finish: the last MCU row, the flush and EOI, cut at each of their bytes.
        int finishBytes = 0;
        for (int space = 1;; ++space) {
            parameters.finishSpace = space;
            const auto result = Encode(image, parameters);
            if (!result.ok) {
                // Refused only while the first MCU does not fit into the space.
                ASSERT_EQ(total.lastRows, 0) << space;
                continue;
            }
            ASSERT_EQ(result.bytes, reference.bytes) << space;
            const int stops = result.stops.lastRows + result.stops.flush + result.stops.trailer;
            total.lastRows += result.stops.lastRows;
            total.flush += result.stops.flush;
            total.trailer += result.stops.trailer;
            if (stops == 0) {
                finishBytes = space;
                break;
            }
        }
        EXPECT_GT(finishBytes, 20);
        EXPECT_GT(total.header, 0) << "a stop inside a marker";
        EXPECT_GT(total.lastRows, 0) << "a stop inside the last MCU row";
        EXPECT_EQ(total.trailer, 2) << "inside EOI: after none or one of its bytes";
        EXPECT_GE(total.flush, 1) << "a stop inside the final flush";
    }
}

TEST(JpegSuspension, AnMcuRowLargerThanTheGluesBufferCompletesOverSeveralCalls)
{
    const auto image = MakeImage(1024, 32, 3, Pattern::Noise, 3);
    EncodeParameters parameters;
    parameters.quantization.assign(64, 1);
    const auto result = Encode(image, parameters);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_GT(result.stops.rows + result.stops.lastRows, 2);
    parameters.bufferSize = 1 << 22;
    EXPECT_EQ(Encode(image, parameters).bytes, result.bytes);
}

TEST(JpegSuspension, TheWorstMcuFitsTheGluesBuffer)
{
    // Ten blocks of random samples under quantisation 1 and 16-bit codes that start with 0xFF.
    const auto image = MakeImage(64, 32, 3, Pattern::Noise, 9);
    EncodeParameters parameters;
    parameters.horizontal = {2, 2, 1};
    parameters.vertical = {2, 2, 2};
    jpegtest::UseLongestCodes(parameters);
    const auto result = Encode(image, parameters);
    ASSERT_TRUE(result.ok) << result.error;
    // Eight MCUs of ten blocks, 63 coefficients each under 16-bit codes.
    EXPECT_GT(result.bytes.size(), 8u * 10 * 63 * 2);
}

TEST(JpegSuspension, AnMcuThatCannotFitAnEmptyBufferIsRefused)
{
    const auto image = MakeImage(64, 32, 3, Pattern::Noise, 4);
    EncodeParameters parameters;
    parameters.horizontal = {2, 2, 1};
    parameters.vertical = {2, 2, 2};
    jpegtest::UseLongestCodes(parameters);
    parameters.bufferSize = 1000;  // each header segment fits, an MCU of ten noisy blocks does not
    const auto result = Encode(image, parameters);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, 7) << "refused in the row that completes the second MCU row";
}

TEST(JpegSuspension, ThreeCompressorsInTurnKeepTheirOwnState)
{
    // One method table shared as the glue shares it; the compressors advance a call at a time
    // in turn, and each stream is the one its compressor gives alone.
    const auto image = MakeImage(37, 29, 3, Pattern::Texture, 2);
    std::vector<jpegtest::Image> bands;
    for (int band = 0; band < 3; ++band)
        bands.push_back({image.width, image.height, {image.bands[band]}});
    EncodeParameters parameters;
    parameters.bufferSize = 300;
    parameters.rowsPerStrip = 3;
    JpegCompressMethods shared{};
    std::vector<std::unique_ptr<jpegtest::StreamEncoder>> encoders;
    for (int band = 0; band < 3; ++band) {
        EncodeParameters own = parameters;
        own.quantization.assign(64, static_cast<std::uint8_t>(1 + band * 7));
        encoders.push_back(std::make_unique<jpegtest::StreamEncoder>(bands[band], own, &shared));
    }
    for (bool busy = true; busy;) {
        busy = false;
        for (auto& encoder : encoders)
            busy |= encoder->Step();
    }
    for (int band = 0; band < 3; ++band) {
        SCOPED_TRACE(band);
        ASSERT_TRUE(encoders[band]->Done());
        EncodeParameters own = parameters;
        own.quantization.assign(64, static_cast<std::uint8_t>(1 + band * 7));
        own.bufferSize = 1 << 20;
        EXPECT_EQ(encoders[band]->Bytes(), Encode(bands[band], own).bytes);
    }
}

TEST(JpegSuspension, AllMemoryIsGivenBackAtTheEndAndOnRelease)
{
    const std::int32_t before = XieAllocationCount;
    const auto image = MakeImage(40, 40, 3, Pattern::Smooth);
    EncodeParameters parameters;
    parameters.horizontal = {2, 1, 1};
    parameters.vertical = {2, 1, 1};
    {
        jpegtest::StreamEncoder encoder(image, parameters);
        ASSERT_TRUE(encoder.Step());
        ASSERT_TRUE(encoder.Step());
        EXPECT_GT(XieAllocationCount, before);
        while (encoder.Step()) {
        }
        ASSERT_TRUE(encoder.Done());
        EXPECT_EQ(XieAllocationCount, before) << "the finish frees everything";
    }
    {
        jpegtest::StreamEncoder aborted(image, parameters);
        ASSERT_TRUE(aborted.Step());
        ASSERT_TRUE(aborted.Step());
    }  // released half-way, as a photoflo's abort does
    EXPECT_EQ(XieAllocationCount, before);
}

}  // namespace
