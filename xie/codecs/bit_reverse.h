#pragma once

// Encoded order 1 (least significant bit first) is the coders' most-significant-first stream
// with every byte's bits reversed; the glue and the decode activation pass the bytes through
// this table.

#include <array>
#include <cstddef>
#include <cstdint>

extern const std::array<std::uint8_t, 256> XieBitReverseTable;

// Reverses the bit order of every byte in place.
void XieReverseBits(std::uint8_t* bytes, std::size_t count);
