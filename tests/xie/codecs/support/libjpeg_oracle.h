#pragma once

// libjpeg-turbo as the oracle of the JPEG codecs' tests and the reference of their benchmarks:
// our streams decoded with it, its own streams encoded from the same samples. Its errors come
// back as text, its warnings are counted.

#include <cstdint>
#include <string>
#include <vector>

namespace jpegtest {

struct OracleComponent {
    int id = 0;
    int horizontalFactor = 1;
    int verticalFactor = 1;
    int width = 0;  // samples of the component
    int height = 0;
    int blocksWide = 0;
    int blocksHigh = 0;
    std::vector<std::int16_t> coefficients;  // 64 a block, natural order, block rows in turn
    std::uint16_t quantization[64] = {};  // natural order
    std::vector<std::uint8_t> samples;  // width * height, when decoded
};

struct OracleResult {
    bool ok = false;
    std::string error;
    int warnings = 0;
    int width = 0;
    int height = 0;
    std::vector<OracleComponent> components;
};

// The quantised coefficients as the stream carries them.
OracleResult OracleReadCoefficients(const std::vector<std::uint8_t>& stream);
// The components' samples at their own resolution, with the integer inverse DCT.
OracleResult OracleDecodeRaw(const std::vector<std::uint8_t>& stream);

// The samples at full size, without colour conversion: every component upsampled (with the
// triangle filters when `fancy`), one plane per component.
OracleResult OracleDecodeFull(const std::vector<std::uint8_t>& stream, bool fancy);

struct OracleEncodeOptions {
    int quality = 75;
    bool forceBaseline = true;
    int horizontal[3] = {1, 1, 1};
    int vertical[3] = {1, 1, 1};
    int restartInterval = 0;  // in MCUs
    int restartRows = 0;  // in MCU rows
    bool optimize = false;
    bool jfif = true;
    bool progressive = false;
    bool arithmetic = false;
    bool scanPerComponent = false;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> markers;  // written after the header
};

std::vector<std::uint8_t> OracleEncodeWith(int width, int height, const std::vector<const std::uint8_t*>& bands,
                                           const OracleEncodeOptions& options);

// libjpeg-turbo's encode of one or three bands (taken as YCbCr, so nothing is converted) at a
// quality with its standard tables; band 0's factors, the others 1 x 1.
std::vector<std::uint8_t> OracleEncode(int width, int height, const std::vector<const std::uint8_t*>& bands,
                                       int quality, int horizontal = 1, int vertical = 1);

}  // namespace jpegtest
