#pragma once

// The decompressor's own methods and its byte source, for the decompressor's files and their
// tests.

#include <cstdint>

#include "xie/codecs/jpeg_decompress.h"

// One byte of the buffer; false, with nothing changed, when none is left.
inline bool JpegNextByte(JpegDecompressor* decompressor, int* byte)
{
    if (decompressor->bytesLeft <= 0)
        return false;
    *byte = decompressor->input[decompressor->readOffset++];
    --decompressor->bytesLeft;
    return true;
}

inline void JpegTakeCheckpoint(JpegDecompressor* decompressor)
{
    decompressor->checkpointOffset = decompressor->readOffset;
    decompressor->checkpointLeft = decompressor->bytesLeft;
}

inline void JpegRewind(JpegDecompressor* decompressor)
{
    decompressor->readOffset = decompressor->checkpointOffset;
    decompressor->bytesLeft = decompressor->checkpointLeft;
}

// Slots of the marker reader.
void JpegInstallMarkerReader(JpegDecompressMethods* methods);
// The next marker code: fill bytes and stuffed zeros are passed over.
int JpegSearchMarker(JpegDecompressor* decompressor, int* marker);

// Slots of the Huffman decoder and the MCU decoding.
void JpegInstallHuffmanDecoder(JpegDecompressMethods* methods);
// False for counts that cannot be decoded.
[[nodiscard]] bool JpegDeriveDecodingTable(JpegDecodeHuffmanTable* table);

// The inverse DCT of one block into 8 rows of samples, clamped through the range limit.
void JpegInverseDct(const std::int32_t block[64], const std::uint8_t* rangeLimit, std::uint8_t* const* rows,
                    int column);
void JpegFillRangeLimit(std::uint8_t table[1024]);
void JpegInstallInverseDct(JpegDecompressMethods* methods);

// The upsampling methods of the decompressor's components; false when a component's factors
// do not divide the maximum ones.
[[nodiscard]] bool JpegSelectUpsampling(JpegDecompressor* decompressor);
