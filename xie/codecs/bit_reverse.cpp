/*
 * Reverses bits within bytes through a table built at compile time, at one lookup a byte.
 */
#include "xie/codecs/bit_reverse.h"

constexpr std::array<std::uint8_t, 256> XieBitReverseTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned reversed = 0;
        // Bit 0 moves to bit 7, so 0x06 becomes 0x60.
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((value >> bit) & 1u) << (7 - bit);
        table[value] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

void XieReverseBits(std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t index = 0; index < count; ++index)
        bytes[index] = XieBitReverseTable[bytes[index]];
}
