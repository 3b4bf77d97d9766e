#pragma once

// libtiff as the oracle of the fax and PackBits coders' tests and the reference of their
// benchmarks: a one-strip TIFF written and read in memory, our streams decoded by it and its
// own streams taken raw from the strip it encoded.

#include <cstdint>
#include <vector>

namespace tifftest {

// The compressions and Group 3 options of the TIFF tags.
constexpr int Rle = 2;  // modified Huffman, TIFF-2
constexpr int Group3 = 3;
constexpr int Group4 = 4;
constexpr int PackBits = 32773;
constexpr std::uint32_t TwoDimensional = 1;
constexpr std::uint32_t FillBits = 4;  // EOLs aligned to end on a byte boundary

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;  // (width + 7) / 8 bytes a line, most significant bit first
};

// Decodes a stream of the compression (fill order 2 unless lsbFirst) into bits as libtiff
// gives them; false when libtiff refuses it.
bool Decode(int compression, std::uint32_t group3Options, bool lsbFirst, int width, int height,
            const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>* bits);
// Encodes the bits with libtiff and returns the strip's raw bytes.
std::vector<std::uint8_t> Encode(int compression, std::uint32_t group3Options, const Image& image);

}  // namespace tifftest
