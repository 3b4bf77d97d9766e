#pragma once

// Tables both JPEG directions share: the zig-zag order of the coefficients and the default
// quantisation and Huffman tables of the JPEG standard (its example tables for luminance and
// chrominance).

#include <array>
#include <cstdint>

// The natural (row-major) position of each zig-zag index.
constexpr std::array<std::uint8_t, 64> JpegZigZagToNatural = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18,
                                                              11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20,
                                                              13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43,
                                                              36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45,
                                                              38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The zig-zag index of each natural position.
constexpr std::array<std::uint8_t, 64> JpegNaturalToZigZag = [] {
    std::array<std::uint8_t, 64> inverse{};
    for (int index = 0; index < 64; ++index)
        inverse[JpegZigZagToNatural[index]] = static_cast<std::uint8_t>(index);
    return inverse;
}();

// The luminance and chrominance quantisation tables in zig-zag order, as a DQT segment carries
// them.
extern const std::array<std::uint16_t, 64> JpegLuminanceQuantization;
extern const std::array<std::uint16_t, 64> JpegChrominanceQuantization;

// A Huffman table as a DHT segment carries it: the number of codes of each length 1 to 16,
// then the symbol values in code order.
struct JpegHuffmanSpec {
    std::array<std::uint8_t, 16> counts;
    const std::uint8_t* values;
};

// The luminance and chrominance DC and AC tables.
extern const JpegHuffmanSpec JpegLuminanceDc;
extern const JpegHuffmanSpec JpegChrominanceDc;
extern const JpegHuffmanSpec JpegLuminanceAc;
extern const JpegHuffmanSpec JpegChrominanceAc;

// Whether counts can be given canonical codes: no length holds more codes than remain, and no
// code is all 1-bits, which baseline decoders refuse since it would collide with the fill
// bits before a marker.
[[nodiscard]] bool JpegHuffmanCountsValid(const std::uint8_t counts[16]);
