// The pixel conversions of ExportDrawable into the server's image layout: the inverses of the
// drawable imports' widening and expansion, in place as into another buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "xie/elements/export_drawable.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Conversion = void (*)(std::uint8_t*, const std::uint8_t*, std::uint32_t);

// Copies the words in host byte order. The swapped cases below therefore hold on a little-endian
// host, where 0x1234 lies in memory as 34 12 and has to leave as 12 34.
Bytes Native32(const std::vector<std::uint32_t>& values)
{
    Bytes bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

Bytes Native16(const std::vector<std::uint16_t>& values)
{
    Bytes bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(ExportDrawableConversions, PixelsLeaveInTheServersImageLayout)
{
    struct Case {
        const char* name;
        Conversion convert;
        Bytes source;
        std::uint32_t count;
        Bytes expected;
    };
    // In the 4-bit cases the first pixel of a pair takes the high nibble: 7, 8, 9 become 0x78 and
    // 0x90, the odd pixel leaving a zero low nibble.
    const Case cases[] = {
        {"32 to 24",
         XieNarrowPixels32To24,
         Native32({0x00112233, 0xFFA0B0C0}),
         2,
         {0x11, 0x22, 0x33, 0xA0, 0xB0, 0xC0}},
        {"8 to 4, even", XieNarrowPixels8To4, {0x1, 0x2, 0xF, 0x0}, 4, {0x12, 0xF0}},
        {"8 to 4, odd", XieNarrowPixels8To4, {0x7, 0x8, 0x9}, 3, {0x78, 0x90}},
        {"16 swapped", XieSwapPixels16, Native16({0x1234, 0xF800}), 2, {0x12, 0x34, 0xF8, 0x00}},
        {"32 swapped", XieSwapPixels32, Native32({0x00FF8001}), 1, {0x00, 0xFF, 0x80, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE filler makes an output byte the conversion fails to write show up as a
        // mismatch.
        Bytes apart(c.expected.size(), 0xEE);
        c.convert(apart.data(), c.source.data(), c.count);
        EXPECT_EQ(apart, c.expected);
        // No case's output is longer than its input, so the source copy can hold it; bytes past
        // the expected size are leftovers and are not compared.
        Bytes inPlace = c.source;
        c.convert(inPlace.data(), inPlace.data(), c.count);
        EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(c.expected.size())),
                  c.expected);
    }
}

}  // namespace
