// Our fax, TIFF-2 and PackBits streams decoded by libtiff, and our Group 4 and TIFF-2 bytes
// against libtiff's own: T.4 and T.6 coding leaves no choice, so the bytes must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/fax_harness.h"
#include "tests/xie/codecs/support/libtiff_oracle.h"
#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/fax_coder.h"

namespace {

enum class Pattern { Random, White, Black, Alternating, TextLike };

// Draws the same picture for the same pattern and size on each run. The generator is seeded from
// the width, so the random pages of two widths are not cut from one sequence.
FaxBitmap Make(Pattern pattern, int width, int height)
{
    FaxBitmap image(width, height);
    unsigned state = static_cast<unsigned>(width) * 7919u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The generator steps for each pixel under every pattern, though just Random and
            // TextLike read it.
            state = state * 1103515245u + 12345u;
            bool black = false;
            switch (pattern) {
            // Bit 16 is used because the low bits of a generator modulo a power of two repeat
            // after short periods.
            case Pattern::Random:
                black = (state >> 16) & 1;
                break;
            case Pattern::White:
                break;
            case Pattern::Black:
                black = true;
                break;
            case Pattern::Alternating:
                // Every line starts white: libtiff's decoder gives up on a line of width + 1
                // runs (alternating pixels from a black first one), more than its run array
                // holds.
                black = y % 2 == 0 ? (x & 1) != 0 : (x & 2) != 0;
                break;
            // Rows 10 to 13 of every 14 stay blank, so pages of 13 lines end in three white ones.
            case Pattern::TextLike:
                black = (y % 14) < 10 &&
                        (((x / 2 + y / 3) % 9 == 0) || (x % 11 < 2 && y % 14 > 2) || (state >> 16) % 37 == 0);
                break;
            }
            if (black)
                image.Set(x, y);
        }
    return image;
}

// Pairs our encoder settings with the libtiff compression and options that describe the same
// stream. The two halves must be changed together: alignEol goes with FillBits, and
// FaxTechniqueG32D with TwoDimensional.
struct Coding {
    const char* name;
    FaxEncodeParameters parameters;
    int compression;
    std::uint32_t options;
};

// Leaves the polarity at 0; the tests that need libtiff's set it on their own copy.
FaxEncodeParameters Parameters(int technique, int alignEol = 0, int kFactor = 1)
{
    FaxEncodeParameters parameters{};
    parameters.technique = technique;
    parameters.alignEol = alignEol;
    parameters.kFactor = kFactor;
    return parameters;
}

const Coding Codings[] = {
    {"G3-1D", Parameters(FaxTechniqueG31D), tifftest::Group3, 0},
    {"G3-1D aligned", Parameters(FaxTechniqueG31D, 1), tifftest::Group3, tifftest::FillBits},
    {"G3-2D K=1", Parameters(FaxTechniqueG32D, 0, 1), tifftest::Group3, tifftest::TwoDimensional},
    {"G3-2D K=2", Parameters(FaxTechniqueG32D, 0, 2), tifftest::Group3, tifftest::TwoDimensional},
    {"G3-2D K=4 aligned", Parameters(FaxTechniqueG32D, 1, 4), tifftest::Group3,
     tifftest::TwoDimensional | tifftest::FillBits},
    {"G3-2D K=1000", Parameters(FaxTechniqueG32D, 0, 1000), tifftest::Group3, tifftest::TwoDimensional},
    {"G4", Parameters(FaxTechniqueG42D), tifftest::Group4, 0},
    {"TIFF-2", Parameters(FaxTechniqueTiff2), tifftest::Rle, 0},
    {"PackBits", Parameters(FaxTechniquePackBits), tifftest::PackBits, 0},
};

// Plain white and black lines turn the widths into run lengths. T.4 make-up codes end at 2560, so
// 2561 needs that code and a terminating 1, and 5200 needs it twice, then 64 and 16.
const int Widths[] = {1, 7, 8, 31, 32, 33, 1728, 2561, 5200};
const Pattern Patterns[] = {Pattern::Random, Pattern::White, Pattern::Black, Pattern::Alternating, Pattern::TextLike};

// libtiff's fax codecs give white pixels as 0 bits, as the photometric minimum-is-white says;
// an all-white line, coded by libtiff, fixes which of our polarities that is.
int LibtiffPolarity()
{
    // Sixteen pixels in two zero bytes are white to libtiff.
    tifftest::Image white{16, 1, std::vector<std::uint8_t>(2, 0)};
    const std::vector<std::uint8_t> stream = tifftest::Encode(tifftest::Rle, 0, white);
    FaxEncodeParameters parameters = Parameters(FaxTechniqueTiff2);
    // Our bitmap holds the same zero bits. If polarity 0 codes them to the same bytes, a 0 bit is
    // white there too; any difference selects polarity 1, which the tests then confirm by their
    // own comparisons.
    return FaxEncodeBitmap(parameters, FaxBitmap(16, 1)) == stream ? 0 : 1;
}

TEST(FaxEncodeOracle, LibtiffDecodesOurStreams)
{
    const int polarity = LibtiffPolarity();
    for (const Coding& coding : Codings)
        for (const int width : Widths)
            for (const Pattern pattern : Patterns) {
                // Fewer lines at the large widths keep the page small, while there are still
                // several reference lines for the two-dimensional codings.
                const FaxBitmap image = Make(pattern, width, width > 2000 ? 5 : 13);
                FaxEncodeParameters parameters = coding.parameters;
                parameters.polarity = polarity;
                std::vector<std::uint8_t> stream = FaxEncodeBitmap(parameters, image);
                std::vector<std::uint8_t> decoded;
                // The height is given to libtiff because Group 4 and TIFF-2 streams from our
                // encoder carry no end mark to count lines by.
                ASSERT_TRUE(
                    tifftest::Decode(coding.compression, coding.options, false, width, image.height, stream, &decoded))
                    << coding.name << " width " << width << " pattern " << static_cast<int>(pattern);
                EXPECT_EQ(decoded, image.bytes)
                    << coding.name << " width " << width << " pattern " << static_cast<int>(pattern);
                // Order 1 is the same stream with every byte reversed.
                if (width == 33 || width == 1728) {
                    // The reversal works in place, so it has to follow the decode in the normal
                    // order; from here on the stream is good for order 1 alone.
                    XieReverseBits(stream.data(), stream.size());
                    ASSERT_TRUE(tifftest::Decode(coding.compression, coding.options, true, width, image.height, stream,
                                                 &decoded));
                    EXPECT_EQ(decoded, image.bytes) << coding.name << " order 1, width " << width;
                }
            }
}

TEST(FaxEncodeOracle, Group4AndTiff2BytesAreLibtiffs)
{
    const int polarity = LibtiffPolarity();
    for (const int width : Widths)
        for (const Pattern pattern : Patterns) {
            const FaxBitmap image = Make(pattern, width, 9);
            const tifftest::Image source{width, image.height, image.bytes};
            FaxEncodeParameters g4 = Parameters(FaxTechniqueG42D);
            g4.polarity = polarity;
            const std::vector<std::uint8_t> ours = FaxEncodeBitmap(g4, image);
            const std::vector<std::uint8_t> theirs = tifftest::Encode(tifftest::Group4, 0, source);
            // libtiff ends with the end-of-facsimile-block, two EOLs, which we never write.
            ASSERT_GE(theirs.size(), ours.size()) << "width " << width;
            // Our stream may end inside a byte. The zero bits that fill it agree with libtiff's,
            // since the EOL that follows there begins with eleven zeros and at most seven are
            // needed. A comparison of whole bytes therefore holds without knowing where the last
            // code ends.
            EXPECT_EQ(ours, std::vector<std::uint8_t>(theirs.begin(), theirs.begin() + static_cast<long>(ours.size())))
                << "G4 width " << width << " pattern " << static_cast<int>(pattern);
            FaxEncodeParameters tiff2 = Parameters(FaxTechniqueTiff2);
            tiff2.polarity = polarity;
            // TIFF-2 lines each end on a byte boundary and no end mark follows them, so here the
            // two streams must be equal in length as well.
            EXPECT_EQ(FaxEncodeBitmap(tiff2, image), tifftest::Encode(tifftest::Rle, 0, source))
                << "TIFF-2 width " << width << " pattern " << static_cast<int>(pattern);
        }
}

TEST(FaxEncodeOracle, LibtiffsPackBitsDecodesWithOurs)
{
    for (const int width : Widths)
        for (const Pattern pattern : Patterns) {
            const FaxBitmap image = Make(pattern, width, 7);
            const std::vector<std::uint8_t> stream =
                tifftest::Encode(tifftest::PackBits, 0, tifftest::Image{width, image.height, image.bytes});
            // Strips of 1 byte part each PackBits count from the data it governs, so the decoder
            // must carry an unfinished run from one call to the next.
            for (const std::size_t strip :
                 {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{8192}}) {
                // PackBitsDecode is called directly, with the size set by hand in a zeroed state.
                // FaxBeginDecoder is not used, so there is no FaxEndDecoder to pair with it.
                FaxDecodeState state{};
                state.width = width;
                state.height = image.height;
                const FaxDecodeResult result = FaxDecodeStream(PackBitsDecode, state, stream, strip);
                ASSERT_EQ(result.lines, image.height) << "width " << width << " strip " << strip;
                EXPECT_EQ(result.image.bytes, image.bytes) << "width " << width << " strip " << strip;
            }
        }
}

}  // namespace
