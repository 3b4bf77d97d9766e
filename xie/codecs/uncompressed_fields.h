#pragma once

// The general field reader and writer of the uncompressed layouts, specialised per fill order F
// and pixel order P so that the loops over pixels test neither: a field is cut at byte
// boundaries into pieces; with P = 1 the earliest piece holds the value's least significant
// bits, with P = 2 its most significant; within a byte a piece keeps its significance, and F
// says from which end of the byte the stream's bits count.

#include <algorithm>
#include <cstdint>

namespace xie_fields {

template <int F, int P>
struct Reader {
    const std::uint8_t* at;
    std::uint32_t offset;  // stream bits already used of *at, 0 to 7

    std::uint32_t Take(std::uint32_t depth)
    {
        std::uint32_t value = 0;
        std::uint32_t left = depth;
        while (left != 0) {
            const std::uint32_t length = std::min(8 - offset, left);
            const std::uint32_t low = F == 1 ? offset : 8 - offset - length;
            const std::uint32_t piece = (static_cast<std::uint32_t>(*at) >> low) & ((1u << length) - 1);
            if constexpr (P == 1)
                value |= piece << (depth - left);
            else
                value |= piece << (left - length);
            left -= length;
            offset += length;
            if (offset == 8) {
                offset = 0;
                ++at;
            }
        }
        return value;
    }

    void Skip(std::uint32_t bits)
    {
        bits += offset;
        at += bits >> 3;
        offset = bits & 7;
    }
};

template <int F, int P>
struct Writer {
    std::uint8_t* at;
    std::uint32_t offset;  // stream bits already filled of the byte being assembled
    std::uint32_t partial;

    void Put(std::uint32_t value, std::uint32_t depth)
    {
        std::uint32_t left = depth;
        while (left != 0) {
            const std::uint32_t length = std::min(8 - offset, left);
            const std::uint32_t low = F == 1 ? offset : 8 - offset - length;
            std::uint32_t piece;
            if constexpr (P == 1)
                piece = value >> (depth - left);
            else
                piece = value >> (left - length);
            partial |= (piece & ((1u << length) - 1)) << low;
            left -= length;
            offset += length;
            if (offset == 8) {
                *at++ = static_cast<std::uint8_t>(partial);
                partial = 0;
                offset = 0;
            }
        }
    }

    // Zero bits: the padding between fields and at the end of a line.
    void Skip(std::uint64_t bits)
    {
        if (offset != 0) {
            const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(8 - offset, bits));
            offset += length;
            bits -= length;
            if (offset < 8)
                return;
            *at++ = static_cast<std::uint8_t>(partial);
            partial = 0;
            offset = 0;
        }
        for (; bits >= 8; bits -= 8)
            *at++ = 0;
        offset = static_cast<std::uint32_t>(bits);
    }
};

}  // namespace xie_fields
