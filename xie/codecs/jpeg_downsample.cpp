// Edge expansion and downsampling of the full-size rows of one MCU row. None of the methods
// reads the rows above or below its group; they are passed for methods that would smooth.

#include <cstring>

#include "xie/codecs/jpeg_compress_methods.h"

namespace {

// Brings the full-size rows of one MCU row to each component's resolution. JpegSelectDownsampling
// compares each component's sampling factors with the largest ones and stores one routine per
// component in the method table. ExpandEdges has to run before those routines, because they read
// up to the padded width without looking at the image width. The routines keep no state between
// calls: they read the group, write the output and take their sizes from the compressor.
void ExpandEdges(JpegCompressor* compressor)
{
    // The width must be at least 1, since the sample at width - 1 is repeated. With width 13 and
    // padded 16, samples 13 to 15 take the value of sample 12.
    const int width = compressor->imageWidth;
    const int padded = compressor->paddedRowWidth;
    for (int index = 0; index < compressor->componentCount; ++index) {
        JpegSampleRow* rows = compressor->fullSizeRows[index][compressor->rowList];
        for (int row = 0; row < compressor->rowsInMcuRow; ++row)
            std::memset(rows[row] + width, rows[row][width - 1], static_cast<std::size_t>(padded - width));
        // Missing rows at the bottom repeat the last real one. This comes after the loop above, so
        // the copied row already has its right edge filled. With 5 of 8 rows present, rows 5 to 7
        // copy row 4.
        for (int row = compressor->rowsInMcuRow; row < compressor->rowsPerMcuRow; ++row)
            std::memcpy(rows[row], rows[compressor->rowsInMcuRow - 1], static_cast<std::size_t>(padded));
    }
}

void FullSize(JpegCompressor* compressor, int component, JpegSampleRow*, JpegSampleRow* group, JpegSampleRow*,
              JpegSampleRow* output)
{
    const auto bytes = static_cast<std::size_t>(compressor->components[component].paddedWidth);
    for (int row = 0; row < compressor->maxVerticalFactor; ++row)
        std::memcpy(output[row], group[row], bytes);
}

// Each pair of samples gives (a + b + 1) / 2: rounding half up, one bias for every sample.
void HalfWidth(JpegCompressor* compressor, int component, JpegSampleRow*, JpegSampleRow* group, JpegSampleRow*,
               JpegSampleRow* output)
{
    // Counted in output samples, so each input row must hold twice as many.
    const int width = compressor->components[component].paddedWidth;
    for (int row = 0; row < compressor->maxVerticalFactor; ++row) {
        const std::uint8_t* in = group[row];
        std::uint8_t* out = output[row];
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>((in[2 * x] + in[2 * x + 1] + 1) >> 1);
    }
}

void HalfWidthHalfHeight(JpegCompressor* compressor, int component, JpegSampleRow*, JpegSampleRow* group,
                         JpegSampleRow*, JpegSampleRow* output)
{
    const int width = compressor->components[component].paddedWidth;
    // Two input rows make one output row. The maximum factor is even here, because this method is
    // chosen only when it is twice the component's own.
    for (int row = 0; row < compressor->maxVerticalFactor / 2; ++row) {
        const std::uint8_t* upper = group[2 * row];
        const std::uint8_t* lower = group[2 * row + 1];
        std::uint8_t* out = output[row];
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(
                (upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1] + 2) >> 2);
    }
}

// The average of each box of (H / h) x (V / v) samples, rounded half up.
void BoxAverage(JpegCompressor* compressor, int component, JpegSampleRow*, JpegSampleRow* group, JpegSampleRow*,
                JpegSampleRow* output)
{
    const JpegComponent& target = compressor->components[component];
    // Both divisions are exact, as the selection checks the remainders first. Maxima of 4 x 2 with
    // factors 1 x 1 give a box of 4 x 2, or 8 samples.
    const int boxWidth = compressor->maxHorizontalFactor / target.horizontalFactor;
    const int boxHeight = compressor->maxVerticalFactor / target.verticalFactor;
    const int samples = boxWidth * boxHeight;
    for (int row = 0; row < target.verticalFactor; ++row) {
        std::uint8_t* out = output[row];
        for (int x = 0; x < target.paddedWidth; ++x) {
            // Starting from half the divisor makes the truncating division round: 8 samples adding
            // up to 100 give (4 + 100) / 8 = 13 for 12.5.
            int sum = samples / 2;
            for (int dy = 0; dy < boxHeight; ++dy) {
                const std::uint8_t* in = group[row * boxHeight + dy] + x * boxWidth;
                for (int dx = 0; dx < boxWidth; ++dx)
                    sum += in[dx];
            }
            out[x] = static_cast<std::uint8_t>(sum / samples);
        }
    }
}

void Nothing(JpegCompressor*)
{
}

}  // namespace

// Fails when a ratio is not whole, such as a maximum of 3 over a factor of 2; components before
// that one have their routine set by then. The factors must not be zero, since they are divisors.
bool JpegSelectDownsampling(JpegCompressor* compressor)
{
    JpegCompressMethods* methods = compressor->methods;
    methods->expandEdges = ExpandEdges;
    methods->downsampleStart = Nothing;
    methods->downsampleEnd = Nothing;
    const int maxH = compressor->maxHorizontalFactor;
    const int maxV = compressor->maxVerticalFactor;
    for (int index = 0; index < compressor->componentCount; ++index) {
        const int h = compressor->components[index].horizontalFactor;
        const int v = compressor->components[index].verticalFactor;
        // The order matters: BoxAverage would accept the ratios of the first three cases too, so
        // it comes last.
        if (h == maxH && v == maxV)
            methods->downsample[index] = FullSize;
        else if (2 * h == maxH && v == maxV)
            methods->downsample[index] = HalfWidth;
        else if (2 * h == maxH && 2 * v == maxV)
            methods->downsample[index] = HalfWidthHalfHeight;
        else if (maxH % h == 0 && maxV % v == 0)
            methods->downsample[index] = BoxAverage;
        else
            return false;
    }
    return true;
}
