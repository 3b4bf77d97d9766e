#pragma once

// What the image extension's coders share with the element runtimes that drive them.

#include <array>
#include <cstdint>

// Maps a byte to the byte with its bit order reversed: encoded data of order 1 (least
// significant bit first) and 1-bit lines filled least significant bit first pass through it.
inline constexpr std::array<std::uint8_t, 256> XieBitReverseTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (value & (1u << bit))
                reversed |= 0x80u >> bit;
        table[value] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();
