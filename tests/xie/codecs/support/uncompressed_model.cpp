#include "tests/xie/codecs/support/uncompressed_model.h"

#include <algorithm>

namespace uncompressedtest {

namespace {

struct BitPlace {
    std::uint64_t byte;
    unsigned position;
};

// Stream bit n: bit n mod 8 of byte n / 8, counted from the end of the byte the fill order says.
BitPlace StreamBit(const Stream& s, std::uint64_t n)
{
    return {n / 8, s.fill == 1 ? unsigned(n % 8) : unsigned(7 - n % 8)};
}

// The place of bit j (0 = least significant) of a field of depth d starting at stream bit b,
// its pieces cut at byte boundaries, ordered by P, each keeping its significance.
BitPlace GeneralPlace(const Stream& s, std::uint64_t b, std::uint32_t d, std::uint32_t j)
{
    std::uint32_t before = 0;  // value bits held by the pieces before this one (in P's order)
    for (std::uint64_t start = b; start < b + d;) {
        const std::uint64_t end = std::min<std::uint64_t>((start / 8 + 1) * 8, b + d);
        const auto length = std::uint32_t(end - start);
        const std::uint32_t base = s.pixel == 1 ? before : d - before - length;
        before += length;
        if (j >= base && j < base + length) {
            const std::uint32_t rank = j - base;  // significance within the piece
            return StreamBit(s, s.fill == 1 ? start + rank : start + length - 1 - rank);
        }
        start = end;
    }
    return {0, 0};
}

// The whole-byte and whole-word paths of byte-aligned fields: the place of bit j of field f of the pixel starting at stream bit p,
// or false when the general placement holds. whole: the bytes of the field are taken whole on import.
bool ExceptionPlace(const Stream& s, int f, std::uint64_t p, std::uint32_t j, BitPlace& place, bool& whole)
{
    whole = false;
    const std::uint32_t d = s.depths[f];
    const std::uint64_t byte = p / 8;
    if (s.fields == 1) {
        const std::uint32_t limit = s.import ? 24 : 32;
        auto aligned = [&](std::uint32_t unit) { return s.stride % unit == 0 && s.leftPad % unit == 0; };
        std::uint32_t size = 0;
        if (d >= 2 && d <= 8 && aligned(8))
            size = 1;
        else if (d >= 9 && d <= 16 && aligned(16))
            size = 2;
        else if (d >= 17 && d <= limit && aligned(32))
            size = 4;
        if (size == 0)
            return false;
        whole = true;
        const std::uint32_t k = j / 8;  // byte of the value, least significant first
        place = {byte + (s.fill == 2 ? k : size - 1 - k), j % 8};
        return true;
    }
    if (s.stride % 8 != 0 || s.leftPad % 8 != 0)
        return false;
    const std::uint32_t total = s.depths[0] + s.depths[1] + s.depths[2];
    if (s.depths[0] == 16 && s.depths[1] == 16 && s.depths[2] == 16) {
        const std::uint32_t k = j / 8;
        place = {byte + 2 * f + (s.pixel == 2 ? k : 1 - k), j % 8};
        return true;
    }
    if (total <= 8 && s.fill == 1) {
        std::uint32_t low = 0;
        for (int g = 2; g > f; --g)
            low += s.depths[g];
        place = {byte, low + j};
        return true;
    }
    return false;
}

std::uint64_t FieldStart(const Stream& s, std::uint32_t y, std::uint32_t x, int f)
{
    std::uint64_t bit = y * s.Pitch() + s.leftPad + std::uint64_t(x) * s.stride;
    for (int g = 0; g < f; ++g)
        bit += s.depths[g];
    return bit;
}

std::uint64_t PixelStart(const Stream& s, std::uint32_t y, std::uint32_t x)
{
    return FieldStart(s, y, x, 0);
}

template <typename Visit>
void EachBit(const Stream& s, Visit visit)
{
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x)
            for (int f = 0; f < s.fields; ++f) {
                const std::uint32_t d = s.depths[f];
                bool whole = false;
                BitPlace place{};
                const bool exception = ExceptionPlace(s, f, PixelStart(s, y, x), 0, place, whole);
                const std::uint32_t bits = exception && whole && s.import ? (d <= 8 ? 8 : d <= 16 ? 16 : 32) : d;
                for (std::uint32_t j = 0; j < bits; ++j) {
                    if (exception)
                        ExceptionPlace(s, f, PixelStart(s, y, x), j, place, whole);
                    else
                        place = GeneralPlace(s, FieldStart(s, y, x, f), d, j);
                    visit(f, y * s.width + x, j, place);
                }
            }
}

}  // namespace

std::uint64_t Stream::Pitch() const
{
    std::uint64_t pitch = std::uint64_t(width) * stride + (import ? leftPad : 0);
    if (scanlinePad != 0)
        pitch = (pitch + 8 * scanlinePad - 1) / (8 * scanlinePad) * (8 * scanlinePad);
    return pitch;
}

std::uint64_t Stream::Bytes() const
{
    return (Pitch() * height + 7) / 8;
}

std::vector<std::uint8_t> Encode(const Stream& stream, const Values& values)
{
    std::vector<std::uint8_t> bytes(stream.Bytes(), 0);
    EachBit(stream, [&](int f, std::size_t index, std::uint32_t j, BitPlace place) {
        if ((values[f][index] >> j) & 1)
            bytes[place.byte] |= std::uint8_t(1u << place.position);
    });
    return bytes;
}

Values Decode(const Stream& stream, const std::vector<std::uint8_t>& bytes)
{
    Values values(stream.fields, std::vector<std::uint32_t>(std::size_t(stream.width) * stream.height, 0));
    EachBit(stream, [&](int f, std::size_t index, std::uint32_t j, BitPlace place) {
        if ((bytes[place.byte] >> place.position) & 1)
            values[f][index] |= 1u << j;
    });
    return values;
}

std::vector<std::uint8_t> SignificantBits(const Stream& stream)
{
    Stream exported = stream;
    std::vector<std::uint8_t> bytes(stream.Bytes(), 0);
    EachBit(exported, [&](int f, std::size_t, std::uint32_t j, BitPlace place) {
        if (j < stream.depths[f])
            bytes[place.byte] |= std::uint8_t(1u << place.position);
    });
    return bytes;
}

}  // namespace uncompressedtest
