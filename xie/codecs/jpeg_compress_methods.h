#pragma once

// The compressor's own methods, installed into its method slots by its set-up; only the
// compressor's files and their tests call them by name.

#include <cstdint>

#include "xie/codecs/jpeg_compress.h"

// Slot 2.
int JpegBeginEncode(JpegCompressor* compressor);

// Slots 22, 23, 25 and 26.
void JpegInstallStreamWriter(JpegCompressMethods* methods);

// Slots 19 to 21.
void JpegInstallHuffmanEncoder(JpegCompressMethods* methods);
// Codes and lengths by symbol value from the counts and values.
void JpegDeriveHuffmanCodes(JpegHuffmanTable* table);

// Slots 8 to 14 for the compressor's components; false when a component's factors do not
// divide the maximum factors, so that no method fits.
[[nodiscard]] bool JpegSelectDownsampling(JpegCompressor* compressor);

// Slots 15 to 17.
void JpegInstallMcuBuilder(JpegCompressMethods* methods);

// The integer forward DCT of one block of level-shifted samples, in natural order, in place;
// the results have the scale of the JPEG standard's DCT, a flat block giving 8 times its level.
void JpegForwardDct(std::int32_t block[64]);
// Quantisation rounding half away from zero, into zig-zag order.
void JpegQuantize(const std::int32_t coefficients[64], const JpegQuantizationTable& table, std::int16_t output[64]);
