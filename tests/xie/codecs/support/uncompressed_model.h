#pragma once

// A slow model of the uncompressed photo layouts, bit by bit: where every bit of every field
// of every pixel lies in the stream, for the routines' tests to compare against.

#include <cstdint>
#include <vector>

namespace uncompressedtest {

struct Stream {
    int fields = 1;  // 1, or 3 interleaved by pixel
    std::uint32_t depths[3] = {8, 0, 0};  // in stream order
    int fill = 2;
    int pixel = 2;
    std::uint32_t stride = 8;
    std::uint32_t leftPad = 0;
    std::uint32_t scanlinePad = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool import = true;

    std::uint64_t Pitch() const;
    std::uint64_t Bytes() const;
};

// values[field][y * width + x]
using Values = std::vector<std::vector<std::uint32_t>>;

std::vector<std::uint8_t> Encode(const Stream& stream, const Values& values);
Values Decode(const Stream& stream, const std::vector<std::uint8_t>& bytes);
// 1 in every stream bit that holds a bit of a field's value.
std::vector<std::uint8_t> SignificantBits(const Stream& stream);

}  // namespace uncompressedtest
