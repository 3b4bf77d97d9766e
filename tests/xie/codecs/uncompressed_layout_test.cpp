/*
 * Tests the routines that unpack photo streams into lines of pixel values and pack them back, by
 * comparing them with the bit-by-bit model. The layout sweeps build a Stream and hand it to
 * CheckLayout, which runs one set of comparisons on each available kernel build. UnpackAll and
 * PackAll choose a routine once per stream and run it line by line, with ToLine and FromLine
 * converting between model values and the lines the routines use. The remaining tests pin exact
 * bytes worked out by hand and the routines the choosers return. A sweep's random generator is
 * shared by all its layouts, so changing one draw changes the data that follows.
 */
#include "xie/codecs/uncompressed_layout.h"

#include "tests/xie/codecs/support/uncompressed_model.h"
#include "xie/codecs/uncompressed_word_plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using uncompressedtest::Stream;
using uncompressedtest::Values;

// Sizes a line by depth class: packed bits for depth 1, otherwise elements of 1, 2 or 4 bytes. Ten
// pixels take 2 bytes at depth 1, 10 at depth 5, 20 at depth 12 and 40 at depth 17.
std::size_t LineBytes(std::uint32_t depth, std::uint32_t width)
{
    if (depth == 1)
        return (width + 7) / 8;
    return std::size_t(width) * (depth <= 8 ? 1 : depth <= 16 ? 2 : 4);
}

// A canonical line of the depth's class from model values, and back.
std::vector<std::uint8_t> ToLine(std::uint32_t depth, const std::uint32_t* values, std::uint32_t width)
{
    // Starting from zero matters at depth 1, where only the set pixels are written: clear pixels
    // and the bits past the width stay 0.
    std::vector<std::uint8_t> line(LineBytes(depth, width), 0);
    for (std::uint32_t x = 0; x < width; ++x) {
        if (depth == 1) {
            if (values[x] & 1)
                line[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        } else if (depth <= 8) {
            line[x] = std::uint8_t(values[x]);
        } else if (depth <= 16) {
            // Narrowed to a 16-bit variable first, so that memcpy stores the value in the host's
            // byte order whatever that order is.
            const auto value = std::uint16_t(values[x]);
            std::memcpy(&line[2 * x], &value, 2);
        } else {
            std::memcpy(&line[4 * x], &values[x], 4);
        }
    }
    return line;
}

// The depth only selects the element size and nothing is masked to it. Bits an unpacker leaves
// above the depth therefore reach the comparison, as they must where the model takes whole bytes.
std::vector<std::uint32_t> FromLine(std::uint32_t depth, const std::vector<std::uint8_t>& line, std::uint32_t width)
{
    std::vector<std::uint32_t> values(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        if (depth == 1) {
            values[x] = (line[x / 8] >> (7 - x % 8)) & 1;
        } else if (depth <= 8) {
            values[x] = line[x];
        } else if (depth <= 16) {
            std::uint16_t value;
            std::memcpy(&value, &line[2 * x], 2);
            values[x] = value;
        } else {
            std::memcpy(&values[x], &line[4 * x], 4);
        }
    }
    return values;
}

std::string Describe(const Stream& s)
{
    std::ostringstream out;
    out << "depths " << s.depths[0];
    if (s.fields == 3)
        out << "," << s.depths[1] << "," << s.depths[2];
    out << " stride " << s.stride << " left " << s.leftPad << " pad " << s.scanlinePad << " F " << s.fill << " P "
        << s.pixel << " width " << s.width;
    return out.str();
}

// Unpacks every line of the stream with the chosen routines, each line given in a buffer of
// exactly its bytes and unpacked into lines of exactly their size, so that the sanitizer sees
// any byte touched outside them.
Values UnpackAll(const Stream& s, const std::vector<std::uint8_t>& bytes)
{
    Values values(s.fields, std::vector<std::uint32_t>(std::size_t(s.width) * s.height));
    const std::uint64_t pitch = s.Pitch();
    XieSingleUnpacker single = nullptr;
    XieTripleUnpacker triple;
    if (s.fields == 1)
        single =
            XieChooseSingleUnpacker(s.depths[0], s.stride, s.leftPad, std::uint8_t(s.fill), std::uint8_t(s.pixel));
    else
        EXPECT_TRUE(XieChooseTripleUnpacker(s.depths, s.stride, s.leftPad, std::uint8_t(s.fill), std::uint8_t(s.pixel),
                                            triple));
    // A missing routine is recorded as a failure and zeros are returned, so that the null pointer
    // is not called in the loop below.
    if (s.fields == 1 && single == nullptr) {
        ADD_FAILURE() << "no unpacker";
        return values;
    }
    for (std::uint32_t y = 0; y < s.height; ++y) {
        const std::uint64_t start = y * pitch;
        const std::uint64_t end = (start + pitch + 7) / 8;
        std::vector<std::uint8_t> source(bytes.begin() + std::ptrdiff_t(start / 8),
                                         bytes.begin() + std::ptrdiff_t(end));
        // The routine gets the first pixel's bit offset from the start of the copied bytes: the
        // line's position within its first byte plus the left pad. It can exceed 7, for instance 6
        // + 15 = 21.
        const auto offset = std::uint32_t(start % 8 + s.leftPad);
        std::vector<std::vector<std::uint8_t>> lines(3), scratch(3);
        void* targets[3] = {};
        std::uint8_t* scratches[3] = {};
        for (int f = 0; f < s.fields; ++f) {
            // The nonzero filling exposes elements the unpacker fails to write, which zeros could
            // hide.
            lines[f].assign(LineBytes(s.depths[f], s.width), 0xA5);
            scratch[f].assign(s.width, 0);
            targets[f] = lines[f].data();
            scratches[f] = scratch[f].data();
        }
        if (s.fields == 1)
            single(source.data(), targets[0], s.width, offset, s.depths[0], s.stride);
        else
            XieRunTripleUnpacker(triple, source.data(), targets, s.width, offset, s.depths, s.stride, scratches);
        for (int f = 0; f < s.fields; ++f) {
            const auto line = FromLine(s.depths[f], lines[f], s.width);
            std::copy(line.begin(), line.end(), values[f].begin() + std::ptrdiff_t(y) * s.width);
            // At depth 1 the unpacker must also clear the unused low bits of the last byte. For
            // width 10 the mask is 0xFF >> 2 = 0x3F, and the filling 0xA5 has bits set there, so
            // untouched padding fails.
            if (s.depths[f] == 1 && s.width % 8 != 0) {
                EXPECT_EQ(lines[f].back() & (0xFF >> (s.width % 8)), 0) << "bits past the width in the bit line";
            }
        }
    }
    return values;
}

// Packs every line into an output of exactly the stream's bytes, filled first with a pattern
// that the packers must overwrite. Each line is packed into a buffer of its own whole bytes, so
// that the sanitizer sees any byte touched outside them.
std::vector<std::uint8_t> PackAll(const Stream& s, const Values& values)
{
    std::vector<std::uint8_t> bytes(s.Bytes(), 0x5A);
    const std::uint64_t pitch = s.Pitch();
    XieExportBand single;
    XieTriplePacker triple;
    std::vector<std::vector<std::uint8_t>> expanded(3, std::vector<std::uint8_t>(s.width));
    if (s.fields == 1) {
        // The final false asks for a routine even where the stream equals the canonical line; with
        // true the routine may be null, as the table test shows, and could not be called below.
        EXPECT_TRUE(XieChooseSinglePacker(single, s.depths[0], s.stride, std::uint8_t(s.fill), std::uint8_t(s.pixel),
                                          s.width, pitch, false));
    } else {
        EXPECT_TRUE(XieChooseTriplePacker(triple, s.depths, s.stride, std::uint8_t(s.fill), std::uint8_t(s.pixel),
                                          s.width, pitch));
        // The caller owns these buffers of one byte a pixel, and they must be attached before the
        // packer runs and outlive every line.
        for (int f = 0; f < 3; ++f)
            triple.bands[f].expanded = expanded[f].data();
    }
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < s.height; ++y) {
        std::vector<std::vector<std::uint8_t>> lines(3);
        const void* sources[3] = {};
        for (int f = 0; f < s.fields; ++f) {
            lines[f] = ToLine(s.depths[f], &values[f][std::size_t(y) * s.width], s.width);
            sources[f] = lines[f].data();
        }
        // For three bands the bit position of the interleaved line is read from band 0's record,
        // which also serves the flush at the end.
        const XieExportBand& record = s.fields == 1 ? single : triple.bands[0];
        const auto whole = std::size_t((record.bitOffset + pitch) / 8);
        // A short line may complete no byte at all, such as one pixel of stride 1 without padding.
        // An array new of size 0 still gives a non-null pointer, which an empty vector's data()
        // need not do.
        std::unique_ptr<std::uint8_t[]> line(new std::uint8_t[whole]);
        std::fill_n(line.get(), whole, std::uint8_t(0x5A));
        const std::size_t stored = s.fields == 1 ? single.routine(sources[0], line.get(), single)
                                                 : XieRunTriplePacker(triple, sources, line.get());
        std::copy_n(line.get(), std::min(stored, whole), bytes.begin() + std::ptrdiff_t(at));
        at += stored;
    }
    // The flush writes the last partial byte, and is needed only when the stream's bit count is
    // not a multiple of 8. For two lines of 10 bits it supplies the third byte.
    if (at < bytes.size())
        at += XieFlushPackedBand(s.fields == 1 ? single : triple.bands[0], bytes.data() + at);
    EXPECT_EQ(at, bytes.size());
    return bytes;
}

// Values stay within the depth because the model's Encode ignores higher bits.
Values RandomValues(const Stream& s, std::mt19937& random)
{
    Values values(s.fields, std::vector<std::uint32_t>(std::size_t(s.width) * s.height));
    for (int f = 0; f < s.fields; ++f) {
        // The shift is done in 64 bits, since shifting a 32-bit 1 by 32 would be undefined at
        // depth 32; there the limit comes out as 0xFFFFFFFF.
        const std::uint64_t limit = (1ull << s.depths[f]) - 1;
        for (auto& value : values[f])
            value = std::uint32_t(std::uniform_int_distribution<std::uint64_t>(0, limit)(random));
    }
    return values;
}

// Pads and gaps between fields get random bits too, so an unpacker that lets them leak into a
// value disagrees with the model.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::mt19937& random)
{
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = std::uint8_t(random());
    return bytes;
}

// Gives every stride from the depth to 9 bits above it, then the larger multiples of 8, 16 and 32
// up to 64. For 5 bits that is 5 to 14, then 16, 24 and so on. A stride such as 32 appears once
// per unit that divides it, and is then tested again with other random data.
std::vector<std::uint32_t> Strides(std::uint32_t bits)
{
    std::vector<std::uint32_t> strides;
    for (std::uint32_t stride = bits; stride <= bits + 9; ++stride)
        strides.push_back(stride);
    for (std::uint32_t unit : {8u, 16u, 32u})
        for (std::uint32_t stride = (bits + unit - 1) / unit * unit; stride <= 64; stride += unit)
            if (stride > bits + 9)
                strides.push_back(stride);
    return strides;
}

// Only the single-band sweep runs all six widths; the other sweeps draw an index from 0 to 4 and
// so leave out 135.
constexpr std::uint32_t Widths[] = {1, 7, 31, 33, 70, 135};
// In bytes, with 0 for lines that are not padded. A line of 35 bits becomes 64 bits with a pad of
// 4, and stays 35 with 0.
constexpr std::uint32_t ScanlinePads[] = {0, 1, 2, 4, 8, 16};

// The builds of the routines' word kernels this processor runs: the baseline one, and the one
// for AVX2 where it has it.
std::vector<bool> KernelBuilds()
{
    std::vector<bool> builds = {false};
    if (xie_words::WideWordKernelsAvailable())
        builds.push_back(true);
    return builds;
}

// Runs the routines on one build of the word kernels while it lives.
class KernelBuild {
public:
    // The switch is global to the process, so its old value is kept and put back by the
    // destructor, also when a failed assertion returns early. Copying is deleted so that the value
    // is restored only once.
    explicit KernelBuild(bool wide) : saved_(xie_words::WideWordKernels()) { xie_words::WideWordKernels() = wide; }
    ~KernelBuild() { xie_words::WideWordKernels() = saved_; }
    KernelBuild(const KernelBuild&) = delete;
    KernelBuild& operator=(const KernelBuild&) = delete;

private:
    bool saved_;
};

void CheckLayoutOnce(Stream s, std::mt19937& random);

// Every layout of the generated table, on every build of the word kernels: the unpackers agree
// with the model on random data, the packers on random values, and packing what was unpacked
// keeps the significant bits.
void CheckLayout(const Stream& s, std::mt19937& random)
{
    for (bool wide : KernelBuilds()) {
        KernelBuild build(wide);
        SCOPED_TRACE(wide ? "AVX2 word kernels" : "baseline word kernels");
        CheckLayoutOnce(s, random);
        // A fatal assertion leaves only the function it stands in, so the caller has to look for
        // the failure itself to stop before the next build.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// Runs up to three comparisons on one kernel build: unpacking against the model, packing against
// the model, then unpacking and packing again. The stream is taken by value because its direction
// is changed here.
void CheckLayoutOnce(Stream s, std::mt19937& random)
{
    s.import = true;
    {
        const auto bytes = RandomBytes(s.Bytes(), random);
        const Values expected = uncompressedtest::Decode(s, bytes);
        ASSERT_EQ(UnpackAll(s, bytes), expected) << "unpack " << Describe(s);
    }
    bool packable = true;
    // Packing takes a single band of up to 32 bits, but at most 16 bits for each of three bands.
    for (int f = 0; f < s.fields; ++f)
        packable = packable && s.depths[f] <= (s.fields == 1 ? 32u : 16u);
    if (!packable)
        return;
    Stream out = s;
    // An exported line has no left pad. It must be zeroed here because the model's Pitch leaves it
    // out for export while its field positions would still add it, pushing the last pixels past
    // the line.
    out.leftPad = 0;
    out.import = false;
    const Values values = RandomValues(out, random);
    ASSERT_EQ(PackAll(out, values), uncompressedtest::Encode(out, values)) << "pack " << Describe(out);
    bool unpackable = true;
    // Unpacking a single band stops at 24 bits where packing goes to 32, so the round trip has a
    // tighter limit than the packing check.
    for (int f = 0; f < s.fields; ++f)
        unpackable = unpackable && s.depths[f] <= (s.fields == 1 ? 24u : 16u);
    if (!unpackable)
        return;
    // Copied from the export stream, so the left pad is 0 and both directions have the same pitch
    // and byte count; the bytes can then be compared directly.
    Stream in = out;
    in.import = true;
    auto bytes = RandomBytes(in.Bytes(), random);
    // Packers write 0 in bits that belong to no field, so those bits are cleared before the
    // comparison. With depth 4 in stride 8 the mask is 0x0F: 0xF9 becomes 0x09, and the high bits
    // that import would take along are gone too.
    const auto significant = uncompressedtest::SignificantBits(in);
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] &= significant[k];
    ASSERT_EQ(PackAll(out, UnpackAll(in, bytes)), bytes) << "round trip " << Describe(in);
}

TEST(UncompressedLayout, SingleBandsAgreeWithTheModel)
{
    std::mt19937 random(54);
    for (std::uint32_t depth = 1; depth <= 32; ++depth)
        for (std::uint32_t stride : Strides(depth))
            for (int order = 0; order < 4; ++order)
                for (std::uint32_t width : Widths) {
                    Stream s;
                    s.depths[0] = depth;
                    s.stride = stride;
                    // The two bits of order run through the four combinations: order 2, for
                    // example, gives fill 1 and pixel 2.
                    s.fill = 1 + (order & 1);
                    s.pixel = 1 + (order >> 1);
                    s.width = width;
                    s.height = 3;
                    s.leftPad = random() % 16;
                    s.scanlinePad = ScanlinePads[random() % 6];
                    if (depth <= 24) {
                        CheckLayout(s, random);
                    } else {
                        // Depths 25 to 32 can be packed but not unpacked, so the packers alone are
                        // compared with the model and the unpacker's chooser must return null.
                        Stream out = s;
                        out.leftPad = 0;
                        out.import = false;
                        const Values values = RandomValues(out, random);
                        ASSERT_EQ(PackAll(out, values), uncompressedtest::Encode(out, values)) << Describe(out);
                        EXPECT_EQ(XieChooseSingleUnpacker(depth, stride, 0, 2, 2), nullptr);
                    }
                    if (HasFatalFailure())
                        return;
                }
}

TEST(UncompressedLayout, LeftPadsAndScanlinePadsAllAgree)
{
    std::mt19937 random(4);
    // Strides are the depth itself, 3 bits more, the depth rounded up to whole bytes, and 32.
    // Depth 12 gives 12, 15, 16 and 32; depth 8 gives 8 twice.
    for (std::uint32_t depth : {1u, 3u, 8u, 12u, 16u, 20u, 24u})
        for (std::uint32_t stride : {depth, depth + 3, (depth + 7) / 8 * 8, 32u})
            for (std::uint32_t left = 0; left < 16; ++left)
                for (std::uint32_t pad : ScanlinePads) {
                    Stream s;
                    s.depths[0] = depth;
                    s.stride = stride;
                    s.leftPad = left;
                    s.scanlinePad = pad;
                    s.fill = 1 + int(random() % 2);
                    s.pixel = 1 + int(random() % 2);
                    s.width = Widths[random() % 5];
                    s.height = 3;
                    CheckLayout(s, random);
                    if (HasFatalFailure())
                        return;
                }
}

TEST(UncompressedLayout, ThreeBandsInterleavedByPixelAgreeWithTheModel)
{
    std::mt19937 random(3);
    const std::uint32_t depths[] = {1, 2, 3, 4, 5, 8, 9, 12, 16};
    for (std::uint32_t d0 : depths)
        for (std::uint32_t d1 : depths)
            for (std::uint32_t d2 : depths) {
                const std::uint32_t total = d0 + d1 + d2;
                // Tight, loose by 1 to 9 bits, rounded up to whole bytes, and one byte beyond
                // that. Depths 5, 8 and 9 total 22, giving 22, something from 23 to 31, 24 and 32.
                std::vector<std::uint32_t> strides = {total, total + 1 + std::uint32_t(random() % 9),
                                                      (total + 7) / 8 * 8, (total + 7) / 8 * 8 + 8};
                for (std::uint32_t stride : strides)
                    for (int order = 0; order < 4; ++order) {
                        Stream s;
                        s.fields = 3;
                        s.depths[0] = d0;
                        s.depths[1] = d1;
                        s.depths[2] = d2;
                        s.stride = stride;
                        s.fill = 1 + (order & 1);
                        s.pixel = 1 + (order >> 1);
                        s.width = Widths[random() % 5];
                        s.height = 2;
                        // One time in three the pad is 0 or 8, so that the byte-aligned paths,
                        // which need a left pad of whole bytes, come up more often than the plain
                        // draw from 0 to 15 would bring them.
                        s.leftPad = random() % 3 == 0 ? 8 * (random() % 2) : random() % 16;
                        s.scanlinePad = ScanlinePads[random() % 6];
                        CheckLayout(s, random);
                        if (HasFatalFailure())
                            return;
                    }
            }
}

// One line of one band: the bytes a packer writes for the given pixel values.
std::vector<std::uint8_t> PackOne(std::uint32_t depth, std::uint32_t stride, int fill, int pixel,
                                  std::vector<std::uint32_t> values)
{
    Stream s;
    s.depths[0] = depth;
    s.stride = stride;
    s.fill = fill;
    s.pixel = pixel;
    s.width = std::uint32_t(values.size());
    s.import = false;
    return PackAll(s, Values{values});
}

TEST(UncompressedLayout, DepthFiveStrideSixPlacesPixelOneByFillAndPixelOrder)
{
    // v = 0b10110: bits 4..0 = 1, 0, 1, 1, 0.
    struct Case {
        int fill, pixel;
        std::uint8_t byte0, mask0, byte1, mask1;
    };
    const Case cases[] = {
        {1, 1, 0b1000'0000, 0xC0, 0b0000'0101, 0x07},  // bits 6-7 = v1-0, bits 0-2 = v4-2
        {2, 1, 0b0000'0010, 0x03, 0b1010'0000, 0xE0},  // bits 1-0 = v1-0, bits 7-5 = v4-2
        {1, 2, 0b1000'0000, 0xC0, 0b0000'0110, 0x07},  // bits 7-6 = v4-3, bits 2-0 = v2-0
        {2, 2, 0b0000'0010, 0x03, 0b1100'0000, 0xE0},  // bits 1-0 = v4-3, bits 7-5 = v2-0
    };
    for (const Case& c : cases) {
        // Pixel 0 is zero, so the set bits belong to pixel 1. It occupies stream bits 6 to 10 and
        // is split into 2 bits in byte 0 and 3 in byte 1; which bits of the value go first depends
        // on the pixel order.
        const auto bytes = PackOne(5, 6, c.fill, c.pixel, {0, 0b10110});
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[0] & c.mask0, c.byte0) << "F " << c.fill << " P " << c.pixel;
        EXPECT_EQ(bytes[1] & c.mask1, c.byte1) << "F " << c.fill << " P " << c.pixel;
        std::uint8_t line[2] = {};
        XieChooseSingleUnpacker(5, 6, 0, std::uint8_t(c.fill), std::uint8_t(c.pixel))(bytes.data(), line, 2, 0, 5, 6);
        EXPECT_EQ(line[1], 0b10110);
    }
}

TEST(UncompressedLayout, WholeWordPathsTakeByteOrderFromFillOrder)
{
    // Both pixel orders must give the same bytes, because a field in a whole unit is not cut into
    // pieces. Fill order 2 puts the low byte first; a field of one byte has nothing to swap.
    for (int pixel : {1, 2}) {
        EXPECT_EQ(PackOne(16, 16, 2, pixel, {0x1234}), (std::vector<std::uint8_t>{0x34, 0x12}));
        EXPECT_EQ(PackOne(16, 16, 1, pixel, {0x1234}), (std::vector<std::uint8_t>{0x12, 0x34}));
        EXPECT_EQ(PackOne(4, 8, 2, pixel, {0x9, 0x6}), (std::vector<std::uint8_t>{0x09, 0x06}));
        EXPECT_EQ(PackOne(4, 8, 1, pixel, {0x9, 0x6}), (std::vector<std::uint8_t>{0x09, 0x06}));
    }
    // Stride 6 is not a whole unit, so the general placement applies and the value lands in the
    // top four bits; at stride 8 above it sat in the low four.
    EXPECT_EQ(PackOne(4, 6, 2, 2, {0x9}).at(0) >> 4, 0x9);
    // Import takes the byte whole, bits above the depth included.
    const std::uint8_t source[2] = {0xF9, 0x16};
    std::uint8_t line[2] = {};
    XieChooseSingleUnpacker(4, 8, 0, 1, 1)(source, line, 2, 0, 4, 8);
    EXPECT_EQ(line[0], 0xF9);
    EXPECT_EQ(line[1], 0x16);
}

TEST(UncompressedLayout, ThreeTwoBitBandsInAByte)
{
    const std::uint32_t depths[3] = {2, 2, 2};
    auto pack = [&](int fill, std::uint32_t stride) {
        Stream s;
        s.fields = 3;
        std::copy(depths, depths + 3, s.depths);
        s.stride = stride;
        s.fill = fill;
        s.width = 1;
        s.import = false;
        return PackAll(s, Values{{0b01}, {0b10}, {0b11}});
    };
    EXPECT_EQ(pack(2, 8).at(0), 0b01'10'11'00);  // band 0 bits 7-6, band 1 5-4, band 2 3-2
    EXPECT_EQ(pack(1, 8).at(0), 0b00'01'10'11);  // band 2 bits 1-0, band 1 3-2, band 0 5-4
    // Stride 7 rules out the single-byte path, so band 0 comes first in the stream and, with fill
    // order 1, takes the lowest bits. At stride 8 those bits belong to band 2.
    EXPECT_EQ(pack(1, 7).at(0) & 0x03, 0b01);  // the general routine: band 0 bits 1-0
    XieTripleUnpacker chosen;
    // A non-null general marks the fallback routine, so these checks confirm that the stride alone
    // switches between the two paths.
    ASSERT_TRUE(XieChooseTripleUnpacker(depths, 7, 0, 1, 1, chosen));
    EXPECT_NE(chosen.general, nullptr);
    ASSERT_TRUE(XieChooseTripleUnpacker(depths, 8, 0, 1, 1, chosen));
    EXPECT_EQ(chosen.general, nullptr);
}

TEST(UncompressedLayout, UnpaddedBitLinesStartInsideAByte)
{
    Stream s;
    s.depths[0] = 1;
    s.stride = 1;
    s.width = 10;
    s.height = 2;
    EXPECT_EQ(s.Pitch(), 10u);
    EXPECT_EQ(XieLinePitchBits(10, 1, 0, 0), 10u);
    // Line 0 all zeros, line 1 all ones: line 1 starts at stream bit 10, bit 2 of byte 1, and
    // ends in the low half of byte 2 (F = 2).
    std::vector<std::uint8_t> bytes =
        uncompressedtest::Encode(s, Values{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x3F, 0xF0}));
    EXPECT_EQ(UnpackAll(s, bytes)[0][10], 1u);
    s.import = false;
    EXPECT_EQ(PackAll(s, uncompressedtest::Decode(s, bytes)), bytes);
}

TEST(UncompressedLayout, ThreeFieldsOfUnalignedStrideUseTheGeneralPacker)
{
    const std::uint32_t depths[3] = {8, 8, 8};
    XieTriplePacker chosen;
    // The last argument is the pitch in bits, width times stride here: 4 * 25 = 100, then 4 * 24 =
    // 96.
    ASSERT_TRUE(XieChooseTriplePacker(chosen, depths, 25, 2, 2, 4, 100));
    EXPECT_NE(chosen.general, nullptr);
    ASSERT_TRUE(XieChooseTriplePacker(chosen, depths, 24, 2, 2, 4, 96));
    EXPECT_EQ(chosen.general, nullptr);
}

TEST(UncompressedLayout, RoutinesChosenByTheTables)
{
    // A left pad of 8 keeps the bits on a byte boundary, so a plain copy will do. Fill order 1
    // calls for reversal, and a pad of 3 for a routine that starts inside a byte.
    EXPECT_EQ(XieChooseSingleUnpacker(1, 1, 8, 2, 1), &XieUnpackBitsCopy);
    EXPECT_EQ(XieChooseSingleUnpacker(1, 1, 0, 1, 1), &XieUnpackBitsReversed);
    EXPECT_EQ(XieChooseSingleUnpacker(1, 1, 3, 2, 1), &XieUnpackBitsMSFill);
    EXPECT_EQ(XieChooseSingleUnpacker(8, 8, 0, 1, 2), &XieUnpackBytesStrided);
    EXPECT_EQ(XieChooseSingleUnpacker(12, 16, 0, 1, 2), &XieUnpackPairsSwapped);
    EXPECT_EQ(XieChooseSingleUnpacker(12, 24, 0, 2, 2), XieUnpackFieldsToPairs[3]);
    EXPECT_EQ(XieChooseSingleUnpacker(24, 32, 0, 2, 1), &XieUnpackQuadsCopy);
    EXPECT_EQ(XieChooseSingleUnpacker(25, 32, 0, 2, 1), nullptr);
    XieExportBand band;
    // The chooser succeeds and yet leaves the routine null: a caller passing true must check for
    // that and use the canonical line directly.
    ASSERT_TRUE(XieChooseSinglePacker(band, 1, 1, 2, 2, 8, 8, true));
    EXPECT_EQ(band.routine, nullptr);  // a photomap keeps the canonical band
    ASSERT_TRUE(XieChooseSinglePacker(band, 1, 1, 2, 2, 8, 8, false));
    EXPECT_EQ(band.routine, &XiePackBitsCopy);
    ASSERT_TRUE(XieChooseSinglePacker(band, 16, 16, 2, 1, 8, 128, true));
    EXPECT_EQ(band.routine, nullptr);
    ASSERT_TRUE(XieChooseSinglePacker(band, 16, 32, 1, 1, 8, 256, false));
    EXPECT_EQ(band.routine, &XiePackPairsStridedSwapped);
    ASSERT_TRUE(XieChooseSinglePacker(band, 32, 32, 1, 1, 8, 256, false));
    EXPECT_EQ(band.routine, &XiePackQuadsReversed);
    EXPECT_FALSE(XieChooseSinglePacker(band, 33, 40, 1, 1, 8, 320, false));
    // One field over 16 bits is enough to refuse the whole layout, although 17 bits would be
    // accepted in a single band.
    const std::uint32_t deep[3] = {8, 17, 8};
    XieTripleUnpacker unpacker;
    EXPECT_FALSE(XieChooseTripleUnpacker(deep, 40, 0, 2, 2, unpacker));
}

TEST(UncompressedLayout, BytesToBitsAndBack)
{
    const std::uint8_t bytes[10] = {0, 1, 2, 0, 5, 0, 0, 1, 1, 0};
    std::uint8_t bits[2] = {0xFF, 0xFF};
    // The last argument is a threshold: a byte of at least that value gives a 1. With 1, the bytes
    // 1, 2 and 5 all count; with 2, only 2 and 5 do. The second output byte also shows that the
    // six bits past the width are cleared from the 0xFF filling.
    XiePackBytesToBits(bytes, bits, 10, 1);
    EXPECT_EQ(bits[0], 0b0110'1001);
    EXPECT_EQ(bits[1], 0b1000'0000);
    XiePackBytesToBits(bytes, bits, 10, 2);
    EXPECT_EQ(bits[0], 0b0010'1000);
    std::uint8_t back[10];
    // Expansion gives 0 or 1 and cannot bring back the original bytes: the 2 returns as 1, and the
    // 1 that fell below the threshold returns as 0.
    XieExpandBitsToBytes(bits, back, 10);
    EXPECT_EQ(back[2], 1);
    EXPECT_EQ(back[1], 0);
}

}  // namespace
