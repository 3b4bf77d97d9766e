/*
 * Rebuilds a line of pixels from its change positions: the line is first filled with the colour
 * polarity selects, then the span between the two changes of a pair is inverted, so one routine
 * serves both polarities.
 */
#include <cstring>

#include "xie/codecs/fax_coder.h"

namespace {

// Inverts pixels first to end - 1 of the line, bytes at once in between.
void InvertSpan(std::uint8_t* line, int first, int end)
{
    if (first >= end)
        return;
    int firstByte = first >> 3;
    const int lastByte = (end - 1) >> 3;
    // Pixel 0 is a byte's top bit. For first 3 and end 6, head 0x1F and the low byte of tail,
    // 0xFC, leave 0x1C: pixels 3 to 5.
    const unsigned head = 0xFFu >> (first & 7);
    const unsigned tail = 0xFFu << (7 - ((end - 1) & 7));
    if (firstByte == lastByte) {
        line[firstByte] ^= static_cast<std::uint8_t>(head & tail);
        return;
    }
    line[firstByte++] ^= static_cast<std::uint8_t>(head);
    // memcpy because the address need not be aligned.
    for (; firstByte + 8 <= lastByte; firstByte += 8) {
        std::uint64_t word;
        std::memcpy(&word, line + firstByte, 8);
        word = ~word;
        std::memcpy(line + firstByte, &word, 8);
    }
    for (; firstByte < lastByte; ++firstByte)
        line[firstByte] = static_cast<std::uint8_t>(~line[firstByte]);
    line[lastByte] ^= static_cast<std::uint8_t>(tail);
}

}  // namespace

void FaxFillRuns(std::uint8_t* line, const std::int32_t* changes, int count, int width, int polarity)
{
    std::memset(line, polarity ? 0xFF : 0x00, static_cast<std::size_t>((width + 7) / 8));
    for (int index = 0; index + 1 < count; index += 2) {
        // Changes outside the line, or out of order, invert nothing beyond it.
        const int first = changes[index] < 0 ? 0 : changes[index];
        const int end = changes[index + 1] > width ? width : changes[index + 1];
        InvertSpan(line, first, end);
    }
}
