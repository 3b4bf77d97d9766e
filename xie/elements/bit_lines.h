#pragma once

// Lines of one-bit pixels (the Bit class, and control planes). Pixel x of a line is bit
// 31 - (x mod 32) of the 32-bit word x / 32, and the words are stored most significant byte
// first: pixel x is therefore also bit 7 - (x mod 8) of byte x / 8, the layout of client
// bitmaps, server images and the coders, so none of them converts. A line's pitch is a whole
// number of words; everything here reads and writes a word at a time through big-endian loads
// and stores, so a line needs no alignment and the machine's byte order does not matter.

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr std::uint32_t XieBitWordBits = 32;

// Words (of 4 bytes) holding `width` pixels.
constexpr std::uint32_t XieBitLineWords(std::uint32_t width)
{
    return width / XieBitWordBits + (width % XieBitWordBits != 0);
}

inline std::uint32_t XieLoadBitWord(const void* line, std::uint32_t word)
{
    std::uint32_t value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(line) + std::size_t{word} * 4, 4);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap32(value);
    return value;
}

inline void XieStoreBitWord(void* line, std::uint32_t word, std::uint32_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap32(value);
    std::memcpy(static_cast<std::uint8_t*>(line) + std::size_t{word} * 4, &value, 4);
}

// The word bit of pixel x, and the bits of pixels `from`..31 or 0..`to` - 1 of a word.
constexpr std::uint32_t XieBitMask(std::uint32_t x)
{
    return 0x80000000u >> (x % XieBitWordBits);
}
constexpr std::uint32_t XieBitsFrom(std::uint32_t from)
{
    return 0xFFFFFFFFu >> from;  // from < 32
}
constexpr std::uint32_t XieBitsBefore(std::uint32_t to)
{
    return to == 0 ? 0 : 0xFFFFFFFFu << (XieBitWordBits - to);  // to <= 32
}

inline bool XieGetBit(const void* line, std::uint32_t x)
{
    return (XieLoadBitWord(line, x / XieBitWordBits) & XieBitMask(x)) != 0;
}

inline void XieSetBit(void* line, std::uint32_t x, bool value)
{
    const std::uint32_t word = x / XieBitWordBits;
    const std::uint32_t bits = XieLoadBitWord(line, word);
    XieStoreBitWord(line, word, value ? bits | XieBitMask(x) : bits & ~XieBitMask(x));
}

// Sets (`value` true) or clears the `count` pixels from x on; the other pixels of the words
// it touches keep their values.
inline void XieFillBitRun(void* line, std::uint32_t x, std::uint32_t count, bool value)
{
    if (count == 0)
        return;
    std::uint32_t word = x / XieBitWordBits;
    const std::uint64_t end = std::uint64_t{x} + count;
    const std::uint32_t lastWord = static_cast<std::uint32_t>((end - 1) / XieBitWordBits);
    const std::uint32_t head = XieBitsFrom(x % XieBitWordBits);
    const std::uint32_t tail = XieBitsBefore(static_cast<std::uint32_t>((end - 1) % XieBitWordBits) + 1);
    auto apply = [&](std::uint32_t at, std::uint32_t mask) {
        if (mask == 0xFFFFFFFFu) {
            XieStoreBitWord(line, at, value ? 0xFFFFFFFFu : 0);
            return;
        }
        const std::uint32_t bits = XieLoadBitWord(line, at);
        XieStoreBitWord(line, at, value ? bits | mask : bits & ~mask);
    };
    if (word == lastWord) {
        apply(word, head & tail);
        return;
    }
    apply(word, head);
    for (++word; word < lastWord; ++word)
        XieStoreBitWord(line, word, value ? 0xFFFFFFFFu : 0);
    apply(lastWord, tail);
}

// Copies pixels x .. x + count - 1 of `from` into the same pixels of `to` (the lines do not
// overlap); the other pixels of `to` are kept.
inline void XieCopyBitRun(void* to, const void* from, std::uint32_t x, std::uint32_t count)
{
    if (count == 0)
        return;
    const std::uint64_t end = std::uint64_t{x} + count;
    const std::uint32_t firstWord = x / XieBitWordBits;
    const std::uint32_t lastWord = static_cast<std::uint32_t>((end - 1) / XieBitWordBits);
    for (std::uint32_t word = firstWord; word <= lastWord; ++word) {
        std::uint32_t mask = 0xFFFFFFFFu;
        if (word == firstWord)
            mask &= XieBitsFrom(x % XieBitWordBits);
        if (word == lastWord)
            mask &= XieBitsBefore(static_cast<std::uint32_t>((end - 1) % XieBitWordBits) + 1);
        const std::uint32_t source = XieLoadBitWord(from, word);
        const std::uint32_t kept = mask == 0xFFFFFFFFu ? 0 : XieLoadBitWord(to, word) & ~mask;
        XieStoreBitWord(to, word, kept | (source & mask));
    }
}

namespace xie_bit_lines_detail {

// Pixels equal to `set` from `from` on, stopping at the first other pixel or at `to`.
inline std::uint32_t CountRun(const void* line, std::uint32_t from, std::uint32_t to, bool set)
{
    if (from >= to)
        return 0;
    std::uint32_t x = from;
    while (x < to) {
        const std::uint32_t offset = x % XieBitWordBits;
        std::uint32_t bits = XieLoadBitWord(line, x / XieBitWordBits);
        if (!set)
            bits = ~bits;
        // Shift the word so pixel x is the top bit; the run within the word is the count of
        // leading ones, of at most the 32 - offset pixels the word still holds.
        const std::uint32_t available = XieBitWordBits - offset;
        const std::uint32_t shifted = bits << offset;
        std::uint32_t run = static_cast<std::uint32_t>(std::countl_one(shifted));
        if (run > available)
            run = available;
        x += run;
        if (run < available)
            break;
    }
    return (x < to ? x : to) - from;
}

}  // namespace xie_bit_lines_detail

// Consecutive set pixels from `from` on, stopping at the first clear pixel or at `to`;
// 0 when `from` >= `to`.
inline std::uint32_t XieCountSetBits(const void* line, std::uint32_t from, std::uint32_t to)
{
    return xie_bit_lines_detail::CountRun(line, from, to, true);
}

// Consecutive clear pixels from `from` on, stopping at the first set pixel or at `to`.
inline std::uint32_t XieCountClearBits(const void* line, std::uint32_t from, std::uint32_t to)
{
    return xie_bit_lines_detail::CountRun(line, from, to, false);
}
