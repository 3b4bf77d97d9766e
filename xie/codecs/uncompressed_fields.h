#pragma once

// The general field reader and writer of the uncompressed layouts, specialised per fill order F
// and pixel order P so that the loops over pixels test neither: a field is cut at byte
// boundaries into pieces; with P = 1 the earliest piece holds the value's least significant
// bits, with P = 2 its most significant; within a byte a piece keeps its significance, and F
// says from which end of the byte the stream's bits count.

#include <algorithm>
#include <cstdint>

namespace xie_fields {

// The member of a per-order table: 2 x [P != 1] + [F != 1].
constexpr int OrderIndex(std::uint8_t fill, std::uint8_t pixel)
{
    return 2 * (pixel != 1) + (fill != 1);
}

// The member of a general three-field table: 16 x [P != 1] + 8 x [F != 1] + 4 x [D0 > 8] +
// 2 x [D1 > 8] + [D2 > 8].
constexpr int GeneralIndex(std::uint8_t fill, std::uint8_t pixel, const std::uint32_t depths[3])
{
    return 8 * OrderIndex(fill, pixel) + 4 * (depths[0] > 8) + 2 * (depths[1] > 8) + (depths[2] > 8);
}

template <int F, int P>
struct Reader {
    const std::uint8_t* at;
    std::uint32_t offset;  // stream bits already used of *at, 0 to 7

    Reader(const std::uint8_t* source, std::uint32_t used) : at(source), offset(used) {}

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

    Writer(std::uint8_t* destination, std::uint32_t filled, std::uint32_t carried)
        : at(destination), offset(filled), partial(carried)
    {
    }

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

    std::uint32_t Offset() const { return offset; }
    std::uint32_t Partial() const { return partial; }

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


// With F = P the stream is one run of bits, least significant first (1) or most significant
// first (2): an accumulator takes whole fields. Bytes are read only as fields reach them.
template <>
struct Reader<1, 1> {
    const std::uint8_t* at;
    std::uint64_t bits = 0;
    std::uint32_t count = 0;

    Reader(const std::uint8_t* source, std::uint32_t offset) : at(source)
    {
        if (offset != 0) {
            bits = *at++ >> offset;
            count = 8 - offset;
        }
    }

    std::uint32_t Take(std::uint32_t depth)
    {
        while (count < depth) {
            bits |= static_cast<std::uint64_t>(*at++) << count;
            count += 8;
        }
        const auto value = static_cast<std::uint32_t>(bits & ((1ull << depth) - 1));
        bits >>= depth;
        count -= depth;
        return value;
    }

    void Skip(std::uint32_t skipped)
    {
        if (skipped <= count) {
            bits >>= skipped;
            count -= skipped;
            return;
        }
        skipped -= count;
        at += skipped >> 3;
        bits = 0;
        count = 0;
        if (skipped & 7) {
            bits = *at++ >> (skipped & 7);
            count = 8 - (skipped & 7);
        }
    }
};

template <>
struct Reader<2, 2> {
    const std::uint8_t* at;
    std::uint64_t bits = 0;  // the low `count` bits are the stream's next ones
    std::uint32_t count = 0;

    Reader(const std::uint8_t* source, std::uint32_t offset) : at(source)
    {
        if (offset != 0) {
            bits = *at++;
            count = 8 - offset;
        }
    }

    std::uint32_t Take(std::uint32_t depth)
    {
        while (count < depth) {
            bits = bits << 8 | *at++;
            count += 8;
        }
        count -= depth;
        return static_cast<std::uint32_t>((bits >> count) & ((1ull << depth) - 1));
    }

    void Skip(std::uint32_t skipped)
    {
        if (skipped <= count) {
            count -= skipped;
            return;
        }
        skipped -= count;
        at += skipped >> 3;
        count = 0;
        if (skipped & 7) {
            bits = *at++;
            count = 8 - (skipped & 7);
        }
    }
};

template <>
struct Writer<1, 1> {
    std::uint8_t* at;
    std::uint64_t bits;
    std::uint32_t count;

    Writer(std::uint8_t* destination, std::uint32_t offset, std::uint32_t carried)
        : at(destination), bits(carried & ((1u << offset) - 1)), count(offset)
    {
    }

    void Put(std::uint32_t value, std::uint32_t depth)
    {
        bits |= static_cast<std::uint64_t>(value & ((1ull << depth) - 1)) << count;
        count += depth;
        while (count >= 8) {
            *at++ = static_cast<std::uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
    }

    void Skip(std::uint64_t skipped)
    {
        if (count + skipped < 8) {
            count += static_cast<std::uint32_t>(skipped);
            return;
        }
        *at++ = static_cast<std::uint8_t>(bits);
        skipped -= 8 - count;
        bits = 0;
        for (; skipped >= 8; skipped -= 8)
            *at++ = 0;
        count = static_cast<std::uint32_t>(skipped);
    }

    std::uint32_t Offset() const { return count; }
    std::uint32_t Partial() const { return static_cast<std::uint32_t>(bits & 0xFF); }
};

template <>
struct Writer<2, 2> {
    std::uint8_t* at;
    std::uint64_t bits;  // the low `count` bits are the stream's pending ones
    std::uint32_t count;

    Writer(std::uint8_t* destination, std::uint32_t offset, std::uint32_t carried)
        : at(destination), bits(offset != 0 ? carried >> (8 - offset) : 0), count(offset)
    {
    }

    void Put(std::uint32_t value, std::uint32_t depth)
    {
        bits = bits << depth | (value & ((1ull << depth) - 1));
        count += depth;
        while (count >= 8) {
            count -= 8;
            *at++ = static_cast<std::uint8_t>(bits >> count);
        }
    }

    void Skip(std::uint64_t skipped)
    {
        if (count + skipped < 8) {
            bits <<= skipped;
            count += static_cast<std::uint32_t>(skipped);
            return;
        }
        *at++ = static_cast<std::uint8_t>(bits << (8 - count));
        skipped -= 8 - count;
        bits = 0;
        for (; skipped >= 8; skipped -= 8)
            *at++ = 0;
        count = static_cast<std::uint32_t>(skipped);
    }

    std::uint32_t Offset() const { return count; }
    std::uint32_t Partial() const { return count != 0 ? static_cast<std::uint32_t>((bits << (8 - count)) & 0xFF) : 0; }
};

}  // namespace xie_fields
