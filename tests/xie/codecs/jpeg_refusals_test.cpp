// Parameters the compressor refuses at its start, before any byte is written; the glue reports
// the strip driver's error as FloImplementation.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "xie/codecs/jpeg_tables.h"
#include "xie/engine/counted_memory.h"

namespace {

using jpegtest::EncodeParameters;
using Bytes = std::vector<std::uint8_t>;

// Builds a table in the form a client passes it: 16 counts, one for each code length, then as many
// values as the counts add up to. There is no class byte in front, unlike in a DHT segment.
Bytes AnnexKTable(const JpegHuffmanSpec& spec)
{
    Bytes bytes(spec.counts.begin(), spec.counts.end());
    int total = 0;
    for (std::uint8_t count : spec.counts)
        total += count;
    bytes.insert(bytes.end(), spec.values, spec.values + total);
    return bytes;
}

TEST(JpegRefusals, BadParametersEndTheStreamBeforeItsFirstByte)
{
    struct Case {
        const char* what;
        int bands;
        int width;
        int height;
        // Changes the default parameters, so that a case departs from an acceptable set only in
        // what it names.
        std::function<void(EncodeParameters&)> set;
    };
    // An interleaved MCU may hold at most 10 blocks, and 2 x 2 for three components makes 12.
    // Factors run from 1 to 4, which rules out 0 and 5. A quantisation table takes 64 bytes, so 40
    // don't fill one and 320 make five. The frame header stores the width in 16 bits, too few for
    // 65536.
    const Case cases[] = {
        {"factors 2 x 2 for all three components: 12 blocks", 3, 32, 32,
         [](EncodeParameters& p) {
             p.horizontal = {2, 2, 2};
             p.vertical = {2, 2, 2};
         }},
        {"factors 3, 2, 1 do not divide 3", 3, 32, 32,
         [](EncodeParameters& p) {
             // The largest factor is 3, and 3 / 2 is no whole number.
             p.horizontal = {3, 2, 1};
         }},
        {"a vertical factor of 5", 3, 32, 32,
         [](EncodeParameters& p) {
             p.vertical = {5, 1, 1};
         }},
        {"a factor of 0", 3, 32, 32,
         [](EncodeParameters& p) {
             p.horizontal = {0, 1, 1};
         }},
        {"one AC table only", 1, 16, 16, [](EncodeParameters& p) { p.ac = AnnexKTable(JpegLuminanceAc); }},
        {"the second DC table cut short", 1, 16, 16,
         [](EncodeParameters& p) {
             p.dc = AnnexKTable(JpegLuminanceDc);
             const Bytes second = AnnexKTable(JpegChrominanceDc);
             // Dropping the last value leaves counts that promise one more byte than there is.
             p.dc.insert(p.dc.end(), second.begin(), second.end() - 1);
         }},
        {"40 bytes of quantisation data", 1, 16, 16, [](EncodeParameters& p) { p.quantization.assign(40, 8); }},
        {"five quantisation tables", 1, 16, 16, [](EncodeParameters& p) { p.quantization.assign(320, 8); }},
        {"an over-subscribed AC table", 1, 16, 16,
         [](EncodeParameters& p) {
             Bytes table(16, 0);
             table[1] = 5;  // five codes of 2 bits
             for (int value = 0; value < 5; ++value)
                 table.push_back(static_cast<std::uint8_t>(value));
             p.ac = table;
             // The table is given twice so that the number of tables is right and only the excess
             // of codes is left to refuse.
             p.ac.insert(p.ac.end(), table.begin(), table.end());
         }},
        {"a width above 65535", 1, 65536, 1, [](EncodeParameters&) {}},
    };
    const std::int32_t before = XieAllocationCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jpegtest::Image image{c.width, c.height, {}};
        // The samples are plain grey, since a refusal must come from the parameters alone.
        for (int band = 0; band < c.bands; ++band)
            image.bands.emplace_back(std::size_t(c.width) * c.height, 128);
        EncodeParameters parameters;
        c.set(parameters);
        const auto result = jpegtest::Encode(image, parameters);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, 4);
        // Checks that the refusal came before the headers: a caller must not be left with the
        // start of a stream.
        EXPECT_TRUE(result.bytes.empty());
        // Compared inside the loop, so that a leak is reported under the case that caused it.
        EXPECT_EQ(XieAllocationCount, before) << "a refused start keeps no memory";
    }
}

TEST(JpegRefusals, TheLargestAcceptedLayoutsCode)
{
    struct Case {
        std::array<std::int16_t, 3> horizontal;
        std::array<std::int16_t, 3> vertical;
    };
    // The layouts have 6, 7, 7, 10 and 10 blocks in an MCU, the last two being exactly at the
    // limit: 4 + 4 + 2. In each direction the factors divide the largest one.
    const Case cases[] = {{{2, 1, 1}, {2, 1, 1}},
                          {{4, 2, 1}, {1, 1, 1}},
                          {{1, 1, 1}, {4, 2, 1}},
                          {{2, 2, 1}, {2, 2, 2}},
                          {{4, 4, 2}, {1, 1, 1}}};
    for (const Case& c : cases) {
        EncodeParameters parameters;
        parameters.horizontal = c.horizontal;
        parameters.vertical = c.vertical;
        // Neither 21 nor 19 is a multiple of 8, so the MCUs at the right and bottom edges are only
        // partly covered by the image.
        const auto result = jpegtest::Encode(jpegtest::MakeImage(21, 19, 3, jpegtest::Pattern::Smooth), parameters);
        EXPECT_TRUE(result.ok) << c.horizontal[0] << c.horizontal[1] << c.horizontal[2] << " x " << c.vertical[0]
                               << c.vertical[1] << c.vertical[2];
    }
}

}  // namespace
