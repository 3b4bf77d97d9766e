// libtiff's fax, TIFF-2 and PackBits streams decoded by ours, in strips of several sizes, and
// our own streams decoded back; pbmtog3's Group 3 streams decoded by ours and ours by g3topbm.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/xie/codecs/support/fax_harness.h"
#include "tests/xie/codecs/support/libtiff_oracle.h"
#include "xie/codecs/fax_coder.h"

namespace {

// Draws a repeatable page: ten rows of strokes and speckle, then four blank rows, in a period of
// 14. A page of 17 rows therefore goes from text to blank lines and back, which gives the
// two-dimensional codings both kinds of reference line.
FaxBitmap TextPage(int width, int height, unsigned seed)
{
    FaxBitmap image(width, height);
    unsigned state = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The state advances for each pixel, black or not, so the speckle depends on the width
            // as well as on the seed.
            state = state * 1103515245u + 12345u;
            const bool black = (y % 14) < 10 &&
                               (((x / 2 + y / 3) % 9 == 0) || (x % 11 < 2 && y % 14 > 2) || (state >> 16) % 37 == 0);
            // A seed divisible by 3 blackens the first pixel of each line, blank rows included, so
            // that a line opens with a white run of length zero.
            if (black || (seed % 3 == 0 && x == 0))
                image.Set(x, y);
        }
    return image;
}

// Takes just the width and height from like; the pixels are for the caller to compare. Polarity is
// fixed at 0. The state must stay open until the whole stream is decoded, so FaxEndDecoder comes
// after FaxDecodeStream.
FaxDecodeResult DecodeOurs(int technique, const FaxBitmap& like, const std::vector<std::uint8_t>& stream,
                           std::size_t strip)
{
    FaxDecodeState state{};
    EXPECT_TRUE(FaxBeginDecoder(&state, technique, like.width, like.height, 0));
    FaxDecodeResult result = FaxDecodeStream(state.decoder, state, stream, strip);
    FaxEndDecoder(&state);
    return result;
}

struct Source {
    int technique;
    int compression;
    std::uint32_t options;
};

// The options reach libtiff alone. Our decoder is told the technique and nothing more, so one
// technique has to take streams with and without fill bits before the EOLs.
const Source Sources[] = {
    {FaxTechniqueG31D, tifftest::Group3, 0},
    {FaxTechniqueG31D, tifftest::Group3, tifftest::FillBits},
    {FaxTechniqueG32D, tifftest::Group3, tifftest::TwoDimensional},
    {FaxTechniqueG32D, tifftest::Group3, tifftest::TwoDimensional | tifftest::FillBits},
    {FaxTechniqueG42D, tifftest::Group4, 0},
    {FaxTechniqueTiff2, tifftest::Rle, 0},
    {FaxTechniquePackBits, tifftest::PackBits, 0},
};

TEST(FaxDecodeOracle, LibtiffsStreamsDecodeWithOursInAnyStrips)
{
    // The widths lie on both sides of a byte and of a 32-bit word. At width 1728, rows 10 to 13 of
    // seeds 1 and 2 are one white run across the line.
    for (const Source& source : Sources)
        for (const int width : {1, 7, 8, 31, 32, 33, 1728, 2561, 5200})
            for (const unsigned seed : {1u, 2u, 3u}) {
                const FaxBitmap image = TextPage(width, width > 2000 ? 6 : 17, seed);
                const std::vector<std::uint8_t> stream =
                    tifftest::Encode(source.compression, source.options, {width, image.height, image.bytes});
                ASSERT_FALSE(stream.empty());
                // A strip of 1 byte puts a boundary after every byte of the stream; 3 and 7 make
                // the boundaries drift against 32-bit words, and 4 keeps them in step.
                for (const std::size_t strip :
                     {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{8192}}) {
                    const FaxDecodeResult result = DecodeOurs(source.technique, image, stream, strip);
                    // The line count comes first, so that a decoder that stops early is reported
                    // with its status and not as a mere difference of pixels.
                    ASSERT_EQ(result.lines, image.height)
                        << "technique " << source.technique << " options " << source.options << " width " << width
                        << " strip " << strip << " status " << result.status;
                    EXPECT_EQ(result.image.bytes, image.bytes)
                        << "technique " << source.technique << " width " << width << " strip " << strip;
                }
            }
}

TEST(FaxDecodeOracle, OurStreamsDecodeBack)
{
    struct Coding {
        int technique;
        int alignEol;
        int kFactor;
    };
    // A K factor of 1000 exceeds the 11 lines of the page, so under T.4 no second one-dimensional
    // line falls due in it.
    for (const Coding& coding :
         {Coding{FaxTechniqueG31D, 0, 1}, Coding{FaxTechniqueG31D, 1, 1}, Coding{FaxTechniqueG32D, 0, 1},
          Coding{FaxTechniqueG32D, 0, 2}, Coding{FaxTechniqueG32D, 1, 4}, Coding{FaxTechniqueG32D, 0, 1000},
          Coding{FaxTechniqueG42D, 0, 1}, Coding{FaxTechniqueTiff2, 0, 1}})
        for (const int width : {1, 31, 33, 1728, 2561})
            for (const int polarity : {0, 1}) {
                // The seed varies the start of the lines: width 2561 with polarity 0 leaves row 10
                // as a white run of 2561, while polarity 1 gives seed 2562, divisible by 3, and so
                // one black pixel before a run of 2560.
                const FaxBitmap image = TextPage(width, 11, static_cast<unsigned>(width + polarity));
                FaxEncodeParameters parameters{};
                parameters.technique = coding.technique;
                parameters.alignEol = coding.alignEol;
                parameters.kFactor = coding.kFactor;
                parameters.polarity = polarity;
                const std::vector<std::uint8_t> stream = FaxEncodeBitmap(parameters, image);
                for (const std::size_t strip : {std::size_t{1}, std::size_t{5}, std::size_t{8192}}) {
                    FaxDecodeState state{};
                    // The decoder gets the encoder's polarity, so the bits must come back as they
                    // were, whichever colour a set bit stands for.
                    ASSERT_TRUE(FaxBeginDecoder(&state, coding.technique, width, image.height, polarity));
                    const FaxDecodeResult result = FaxDecodeStream(state.decoder, state, stream, strip);
                    FaxEndDecoder(&state);
                    ASSERT_EQ(result.lines, image.height) << coding.technique << " width " << width;
                    // The bits past the width hold the background, set with polarity 1.
                    FaxBitmap pixels = result.image;
                    // Keeps the bits of the last byte that belong to the line: width 33 shifts by
                    // 7 and leaves 0x80, width 31 shifts by 1 and leaves 0xFE, and width 1728
                    // keeps all eight.
                    for (int y = 0; y < pixels.height; ++y)
                        pixels.Line(y)[pixels.Stride() - 1] &=
                            static_cast<std::uint8_t>(0xFF << (7 - (width - 1) % 8));
                    EXPECT_EQ(pixels.bytes, image.bytes)
                        << "technique " << coding.technique << " k " << coding.kFactor << " width " << width
                        << " polarity " << polarity << " strip " << strip;
                }
            }
}

// The bitmap can follow the P4 header unchanged, because that format also packs each row into
// whole bytes with the leftmost pixel in the top bit.
std::string PbmOf(const FaxBitmap& image)
{
    std::string pbm = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    pbm.append(image.bytes.begin(), image.bytes.end());
    return pbm;
}

// Runs a command through the shell with files as its input and output. Both names are fixed, so
// calls must follow one another. A failing command fails the test but still returns whatever
// output it left.
std::vector<std::uint8_t> RunFilter(const std::string& command, const std::string& input)
{
    const std::string in = testing::TempDir() + "fax_oracle_in";
    const std::string out = testing::TempDir() + "fax_oracle_out";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command reads it.
    std::ofstream(in, std::ios::binary) << input;
    const int status = std::system((command + " < " + in + " > " + out + " 2>/dev/null").c_str());
    EXPECT_EQ(status, 0) << command;
    std::ifstream file(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(FaxDecodeOracle, Netpbm)
{
    // pbm's 1 bits are black, as our polarity 0 has them.
    const FaxBitmap image = TextPage(1728, 40, 5);
    const std::vector<std::uint8_t> theirs = RunFilter("pbmtog3", PbmOf(image));
    const FaxDecodeResult decoded = DecodeOurs(FaxTechniqueG31D, image, theirs, 7);
    ASSERT_EQ(decoded.lines, image.height);
    EXPECT_EQ(decoded.image.bytes, image.bytes);

    // Ours with the return-to-control sequence appended, six EOLs in all (our stream ends with
    // one). With aligned EOLs that last one ends on a byte boundary, so the RTC follows in
    // whole bytes.
    FaxEncodeParameters parameters{};
    parameters.technique = FaxTechniqueG31D;
    parameters.alignEol = 1;
    const std::vector<std::uint8_t> ours = FaxEncodeBitmap(parameters, image);
    // Five codes of 12 bits make 60 bits, which end in the middle of the eighth byte.
    const std::vector<std::uint8_t> rtc = FaxBits("000000000001 000000000001 000000000001 000000000001 000000000001");
    std::string stream(ours.begin(), ours.end());
    stream.append(rtc.begin(), rtc.end());
    const std::vector<std::uint8_t> pbm = RunFilter("g3topbm", stream);
    const std::string expected = PbmOf(image);
    // The comparison covers the header as well, so the width and line count found by g3topbm must
    // agree too.
    EXPECT_EQ(std::string(pbm.begin(), pbm.end()), expected);
}

}  // namespace
