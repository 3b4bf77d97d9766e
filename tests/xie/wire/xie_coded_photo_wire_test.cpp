// Coded photos on the wire, in both byte orders: a bitmap exported with each fax technique and
// PackBits and imported again, its stream sent in many small pieces; corrupt streams ending
// in FloValue with the decoder's status and the lines it decoded; JPEG images exported and
// imported again.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <random>

#include "tests/xie/codecs/support/libjpeg_oracle.h"
#include "tests/xie/codecs/support/libtiff_oracle.h"
#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;

// Technique numbers as they go on the wire, used for imports and exports alike.
constexpr std::uint8_t UncompressedSingle = 2;
constexpr std::uint8_t JpegBaseline = 10;

// One photoflo of two elements run with ExecuteImmediate in a photospace: a client import
// and a client export, the import fed and the export read to its end.
class CodedPhotos : public XieOnTheWire {
protected:
    // The photospace is created once per test, and all of the test's photoflos live in it. Any
    // answer to the creation is an error, and the assertion then stops the set-up before space is
    // used.
    void SetUp() override
    {
        XieOnTheWire::SetUp();
        xie = Connect();
        space = xie->IdBase() + 1;
        ASSERT_TRUE(xie->Run(xie->Request("CreatePhotospace", {{"id", space}})).empty());
    }

    // Describes one band as the import is to read it. The parameters belong to the technique, and
    // Import divides their size by 4 to get the length in units, so a size that is not a multiple
    // of 4 would be understated.
    struct Photo {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t levels;
        std::uint16_t technique;
        Bytes parameters;  // whole 4-byte units
    };

    Bytes Import(const Photo& photo)
    {
        return xie::Element(xie->Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", photo.width},
                             {"height0", photo.height},
                             {"levels0", photo.levels},
                             {"technique", photo.technique},
                             {"lengthParams", static_cast<std::uint32_t>(photo.parameters.size() / 4)}},
                            photo.parameters);
    }
    // The source is fixed at phototag 1, so the import has to be the first element, while the
    // export itself may stand anywhere after it. That lets two exports read the same import.
    Bytes Export(std::uint16_t technique, const Bytes& parameters)
    {
        return xie::Element(xie->Raw(), "ExportClientPhoto",
                            // Notify 1: no ExportAvailable events.
                            {{"src", 1},
                             {"notify", 1},
                             {"technique", technique},
                             {"lengthParams", static_cast<std::uint32_t>(parameters.size() / 4)}},
                            parameters);
    }

    // Separates what came back by kind, so that a test can check errors, events and data on their
    // own. After an error done stays false, and data keeps whatever had been read up to then.
    struct Outcome {
        std::vector<Bytes> data;  // what each export gave
        std::vector<Bytes> errors;
        std::vector<Bytes> events;
        bool done = false;  // every export gave all of its data
    };

    // Runs the elements, the client import at tag 1 fed `input` in pieces of `piece` bytes,
    // and reads every export of `exports` to its end.
    Outcome RunFlo(const Bytes& elements, std::uint16_t count, const std::vector<std::uint16_t>& exports,
                   const Bytes& input, std::size_t piece)
    {
        return RunBands(elements, count, exports, {input}, piece);
    }

    // The same with one input per band of the import; each export is read on `bands` bands,
    // export i's band b landing in data[i * bands + b].
    Outcome RunBands(const Bytes& elements, std::uint16_t count, const std::vector<std::uint16_t>& exports,
                     const std::vector<Bytes>& inputs, std::size_t piece, std::size_t bands = 1)
    {
        Outcome outcome;
        // One slot per export and band, even if nothing arrives, so a test may look at data[0]
        // after a failed run whenever it named an export.
        outcome.data.resize(exports.size() * bands);
        // Each run takes a new id, so requests of one run cannot reach a photoflo left over from
        // an earlier one.
        const std::uint32_t flo = ++floId;
        // Sorts by the first byte of each answer: 0 is an error, 1 a reply and anything else an
        // event. Replies are skipped here because the read loop below takes their data itself.
        auto collect = [&](const std::vector<Bytes>& answers) {
            for (const Bytes& answer : answers) {
                if (answer[0] == 0)
                    outcome.errors.push_back(answer);
                else if (answer[0] != 1)
                    outcome.events.push_back(answer);
            }
        };
        collect(xie->Run(xie->Request("ExecuteImmediate",
                                      {{"photospace", space}, {"floId", flo}, {"numElements", count}}, elements),
                         true));
        // Bands are fed one after the other, each to its end, and an error stops the feeding. An
        // empty input sends no request at all, not even a final one, which suits a photoflo that
        // imports from a photomap.
        for (std::size_t band = 0; band < inputs.size(); ++band) {
            const Bytes& input = inputs[band];
            // The step is the piece size, so piece must not be 0 when there is input.
            for (std::size_t at = 0; at < input.size() && outcome.errors.empty(); at += piece) {
                const std::size_t length = std::min(piece, input.size() - at);
                const Bytes bytes(input.begin() + static_cast<long>(at),
                                  input.begin() + static_cast<long>(at + length));
                // Only the last piece of a band is marked final. Sixteen bytes in pieces of 7 go
                // as 7, 7 and 2, and the third has at 14 + length 2 equal to the size.
                collect(xie->Run(xie->Request("PutClientData",
                                              {{"nameSpace", space},
                                               {"floId", flo},
                                               {"element", 1},
                                               {"final", at + length == input.size() ? 1u : 0u},
                                               {"bandNumber", static_cast<std::uint32_t>(band)},
                                               {"byteCount", static_cast<std::uint32_t>(length)}},
                                              bytes),
                                 true));
            }
        }
        // Slots run through the bands of one export before the next export. With exports {2} and
        // three bands, slot 2 is element 2, band 2; with exports {2, 3} and one band, slot 1 is
        // element 3, band 0.
        std::vector<bool> finished(exports.size() * bands, false);
        // Each round asks every unfinished slot once, so several exports advance together. The
        // limit on rounds turns a photoflo that never finishes into a run with done false instead
        // of a test that hangs.
        for (int reads = 0; reads < 10000 && outcome.errors.empty() && !outcome.done; ++reads) {
            for (std::size_t index = 0; index < finished.size(); ++index) {
                if (finished[index])
                    continue;
                const std::vector<Bytes> answers =
                    xie->Run(xie->Request("GetClientData", {{"nameSpace", space},
                                                            {"floId", flo},
                                                            {"element", exports[index / bands]},
                                                            {"bandNumber", static_cast<std::uint32_t>(index % bands)},
                                                            {"maxBytes", 65536}}),
                             true);
                collect(answers);
                for (const Bytes& answer : answers) {
                    if (answer[0] != 1)
                        continue;
                    // The reply header is 32 bytes and the length at offset 8 says how many data
                    // bytes follow. Data is appended even when the state is not yet final, since
                    // one export may need many replies.
                    const std::uint32_t length = xie->Raw().Get32(answer, 8);
                    outcome.data[index].insert(outcome.data[index].end(), answer.begin() + 32,
                                               answer.begin() + 32 + length);
                    // State 1: the export has given all of its data.
                    finished[index] = answer[1] == 1;
                }
            }
            // With no exports there are no slots, so the first round sets done without sending a
            // request. The photomap stores rely on this and check errors only.
            outcome.done = std::find(finished.begin(), finished.end(), false) == finished.end();
        }
        return outcome;
    }

    // Import → export of `input`, sent in pieces of `piece` bytes.
    Outcome Run(const Photo& photo, std::uint16_t technique, const Bytes& parameters, const Bytes& input,
                std::size_t piece)
    {
        // The import becomes phototag 1 and the export phototag 2, which is why element 2 is read
        // and why an error of the compressor is expected at tag 2.
        return RunFlo(Concat({Import(photo), Export(technique, parameters)}), 2, {2}, input, piece);
    }

    // The first error of a run that failed, as a Flo error; the photoflo's own error may be
    // followed by FloID for requests that reached it once it was gone.
    xie::ErrorFields FirstError(const Outcome& outcome)
    {
        // Without an error the test is failed here and default fields are returned, so the
        // caller's comparisons can go on without reading an element that is not there.
        if (outcome.errors.empty()) {
            ADD_FAILURE() << "no error";
            return {};
        }
        EXPECT_EQ(outcome.errors[0][1], xie->ErrorBase() + 6) << "a Flo error";
        return xie::ParseError(xie->Raw(), outcome.errors[0]);
    }

    // The value of the run's FloValue.
    std::uint32_t FloValueOf(const Outcome& outcome)
    {
        // Tag 1 is the import, so this also checks that the decoder raised the error and not the
        // export behind it. The value is returned even if these checks fail, so that the caller's
        // comparison shows it too.
        const xie::ErrorFields error = FirstError(outcome);
        EXPECT_EQ(error.floCode, 18) << "FloValue";
        EXPECT_EQ(error.tag, 1);
        return error.value;
    }

    std::unique_ptr<XieConnection> xie;
    std::uint32_t space = 0;
    std::uint32_t floId = 0;
};

// A bitmap of `width` pixels a line, lines padded to a byte, most significant bit first.
Bytes TextBitmap(int width, int height, unsigned seed)
{
    // Rounded up to whole bytes: 203 pixels take 26 bytes, which leaves 5 padding bits. They stay
    // 0 because pixels past the width are never set, so whole lines can be compared byte by byte.
    const int stride = (width + 7) / 8;
    Bytes bits(static_cast<std::size_t>(stride * height), 0);
    // The standard fixes the output of this generator for a given seed, so every machine tests the
    // same bitmap.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        // The loop has no step of its own: the inner loop moves x to the end of the run. A run is
        // at least 1 pixel long, so x advances on every turn.
        for (int x = 0; x < width;) {
            // Runs are 1 to 30 pixels and about one in three is set. Neighbouring runs of the same
            // colour join, so longer runs occur as well.
            const int run = static_cast<int>(random() % 30) + 1;
            const bool black = random() % 3 == 0;
            for (int end = std::min(width, x + run); x < end; ++x)
                if (black)
                    bits[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return bits;
}

// UNCOMPRESSED-SINGLE: fill order 2, pixel order 2, stride, left pad 0, scanline pad 1.
Bytes DecodeUncompressed(std::uint8_t stride)
{
    return Bytes{2, 2, stride, 0, 1, 0, 0, 0};
}
// The same to encode: fill order, pixel order, stride, scanline pad.
Bytes EncodeUncompressed(std::uint8_t stride)
{
    return Bytes{2, 2, stride, 1};
}

// The encode and decode parameters have different layouts, but both keep the bit order in byte 0,
// and the round-trip test overwrites that byte in each.
struct FaxTechnique {
    const char* name;
    std::uint16_t number;
    Bytes encode;  // the parameters with order 2
    Bytes decode;  // encoded order 2, normal, radiometric 0
};

std::vector<FaxTechnique> FaxTechniques(const RawClient& raw)
{
    // This technique has a second parameter unit, a 32-bit number at offset 4. It is written with
    // Put32 because it must be in the client's byte order, while the other parameters are single
    // bytes.
    Bytes g32d{2, 0, 0, 0, 0, 0, 0, 0};
    raw.Put32(g32d, 4, 4);
    return {
        {"G31D", 4, {2, 1, 0, 0}, {2, 1, 0, 0}},      {"G32D", 6, g32d, {2, 1, 0, 0}},
        {"G42D", 8, {2, 0, 0, 0}, {2, 1, 0, 0}},      {"TIFF-2", 14, {2, 0, 0, 0}, {2, 1, 0, 0}},
        {"PackBits", 16, {2, 0, 0, 0}, {2, 1, 0, 0}},
    };
}

TEST_P(CodedPhotos, FaxAndPackBitsExportsImportedAgainGiveTheBitmapBack)
{
    const int width = 203;
    const int height = 37;
    const Bytes bitmap = TextBitmap(width, height, 9);
    const Photo bits{width, height, 2, UncompressedSingle, DecodeUncompressed(1)};
    for (const FaxTechnique& technique : FaxTechniques(xie->Raw())) {
        // The same order goes into both parameter sets, since the import has to read the bits in
        // the order in which the export wrote them.
        for (const std::uint8_t order : {std::uint8_t{1}, std::uint8_t{2}}) {
            SCOPED_TRACE(testing::Message() << technique.name << ", order " << int{order});
            Bytes encode = technique.encode;
            Bytes decode = technique.decode;
            encode[0] = order;
            decode[0] = order;
            // The bitmap goes in whole here, so that only the second run depends on how its input
            // is cut up.
            const Outcome coded = Run(bits, technique.number, encode, bitmap, bitmap.size());
            ASSERT_TRUE(coded.errors.empty());
            ASSERT_TRUE(coded.done);
            ASSERT_FALSE(coded.data[0].empty());
            // The stream comes back in pieces of a few bytes, across many requests.
            const Photo stream{width, height, 2, technique.number, decode};
            // Seven bytes do not line up with 4-byte units or with the 26-byte lines, so codes and
            // packets can be split between requests.
            const Outcome back = Run(stream, UncompressedSingle, EncodeUncompressed(1), coded.data[0], 7);
            ASSERT_TRUE(back.errors.empty());
            EXPECT_TRUE(back.done);
            EXPECT_EQ(back.data[0], bitmap);
        }
    }
}

// The expected value holds the status in its upper 16 bits and the number of lines decoded in the
// lower 16. The first case is 14 * 65536 + 1 = 917505, status 14 after one good line; the others
// fail in their first line and have 0 below.
TEST_P(CodedPhotos, CorruptFaxStreamsAreFloValueOfStatusAndLines)
{
    struct Case {
        const char* what;
        std::uint16_t technique;
        std::uint32_t width;
        Bytes stream;
        std::uint32_t value;
    };
    // G4 width 8: white 2 black 6 (H, white 2, black 6), then a pass whose b2 is the width.
    // TIFF-2 width 16: a 12-bit code that is none. G31D: data with no EOL. PackBits width 8: a
    // literal of two bytes, one more than the line holds.
    const Case cases[] = {
        {"pass at the width", 8, 8, {0x2e, 0x42}, 14u * 65536 + 1},
        {"mode of zeros", 8, 8, {0x00, 0x00}, 4u * 65536},
        {"invalid code", 14, 16, {0x00, 0x20}, 8u * 65536},
        {"no EOL", 4, 8, {0x55, 0x55}, 2u * 65536},
        {"packet past the line", 16, 8, {0x01, 0xff, 0xff}, 7u * 65536},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Photo stream{test.width, 3, 2, test.technique, {2, 1, 0, 0}};
        // A piece size of 1 puts each byte in a request of its own, so the decoder meets the fault
        // with its input split. Three lines are announced, more than any of these streams
        // delivers.
        const Outcome outcome = Run(stream, UncompressedSingle, EncodeUncompressed(1), test.stream, 1);
        EXPECT_EQ(FloValueOf(outcome), test.value);
    }
}

// Slow waves without sharp edges, which JPEG keeps well. The values stay within 128 - 100 = 28 and
// 128 + 100 = 228, so the conversion to a byte never wraps.
Bytes Smooth(int width, int height)
{
    Bytes samples(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            samples[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(
                128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + 40 * std::sin((x + y) * 0.03));
    return samples;
}

// Peak signal-to-noise ratio in decibels, higher being closer. The tests ask for 30, which is a
// mean squared error of about 65, or roughly 8 levels per sample.
double Psnr(const Bytes& a, const Bytes& b)
{
    // Zero for images of different or no size, so a short result fails the threshold instead of
    // being compared in part.
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t index = 0; index < a.size(); ++index) {
        const double difference = static_cast<double>(a[index]) - static_cast<double>(b[index]);
        sum += difference * difference;
    }
    // Identical images would divide by zero; 99 lies above every threshold used here.
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// JPEG loses detail, so the result is held to a distance and not to equality. The size of 61 x 45
// is no multiple of the 8 x 8 block, which brings partly filled blocks at the right and lower
// edges into the test.
TEST_P(CodedPhotos, JpegExportImportedAgainIsCloseToTheImage)
{
    const int width = 61;
    const int height = 45;
    const Bytes image = Smooth(width, height);
    const Photo bytes{width, height, 256, UncompressedSingle, DecodeUncompressed(8)};
    // Interleave 1, band order 1, factors 1, no tables of the client's.
    const Bytes jpegEncode{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Outcome coded = Run(bytes, JpegBaseline, jpegEncode, image, image.size());
    ASSERT_TRUE(coded.errors.empty());
    ASSERT_TRUE(coded.done);
    const Bytes& jpeg = coded.data[0];
    ASSERT_GE(jpeg.size(), 4u);
    // A complete JPEG stream starts with the marker FF D8 and ends with FF D9; finding both shows
    // that the export gave the stream from its first byte to its last.
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xff);
    EXPECT_EQ(jpeg.back(), 0xd9);
    // Interleave 1, band order 1, upsampling.
    const Photo stream{width, height, 256, JpegBaseline, {1, 1, 1, 0}};
    const Outcome back = Run(stream, UncompressedSingle, EncodeUncompressed(8), coded.data[0], 100);
    ASSERT_TRUE(back.errors.empty());
    EXPECT_TRUE(back.done);
    EXPECT_GE(Psnr(back.data[0], image), 30.0);
}

// Half of the stream is dropped, and with it the end marker, yet the last piece is still marked
// final, so the import learns that no more will come. Width 40 and height 24 differ, so the value
// can't be mistaken for the width.
TEST_P(CodedPhotos, TruncatedJpegStreamIsFloValueOfTheHeight)
{
    const int width = 40;
    const int height = 24;
    const Bytes image = Smooth(width, height);
    const Photo bytes{width, height, 256, UncompressedSingle, DecodeUncompressed(8)};
    const Outcome coded =
        Run(bytes, JpegBaseline, Bytes{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, image, image.size());
    ASSERT_TRUE(coded.done);
    const Bytes cut(coded.data[0].begin(), coded.data[0].begin() + static_cast<long>(coded.data[0].size() / 2));
    const Photo stream{width, height, 256, JpegBaseline, {1, 1, 1, 0}};
    EXPECT_EQ(FloValueOf(Run(stream, UncompressedSingle, EncodeUncompressed(8), cut, 50)), std::uint32_t(height));
}

TEST_P(CodedPhotos, OrderOneStreamSharedWithAnotherConsumerReachesItUnchanged)
{
    const int width = 120;
    const int height = 20;
    const Bytes bitmap = TextBitmap(width, height, 4);
    const Photo bits{width, height, 2, UncompressedSingle, DecodeUncompressed(1)};
    // Byte 0 is the bit order, 1 in the encode parameters and in the import's decode parameters
    // below. That is the order in which the decoder has to reverse the bits before it reads them.
    const Bytes g4{1, 0, 0, 0};
    const Outcome coded = Run(bits, 8, g4, bitmap, bitmap.size());
    ASSERT_TRUE(coded.done);
    // The import decodes for the first export and hands its strips, still coded, to the
    // second, which stores the same technique: the bit reversal must not reach those.
    const Photo stream{width, height, 2, 8, {1, 1, 0, 0}};
    const Bytes elements = Concat({Import(stream), Export(UncompressedSingle, EncodeUncompressed(1)), Export(8, g4)});
    // Both exports name the import as their source and have tags 2 and 3. The first must give the
    // pixels, and the second must give the coded bytes exactly as they were sent.
    const Outcome both = RunFlo(elements, 3, {2, 3}, coded.data[0], 5);
    ASSERT_TRUE(both.errors.empty());
    ASSERT_TRUE(both.done);
    EXPECT_EQ(both.data[0], bitmap);
    EXPECT_EQ(both.data[1], coded.data[0]);
}

// Three bands of bytes by plane: UNCOMPRESSED-TRIPLE with left pads 0, fill order 2,
// strides 8, pixel order 2, scanline pads 1, band order 1, interleave 2.
Bytes DecodeTripleByPlane()
{
    return Bytes{0, 0, 0, 2, 8, 8, 8, 2, 1, 1, 1, 1, 2, 0, 0, 0};
}

// All three planes have the same size and 256 levels. The byte tests pass technique 3 with
// DecodeTripleByPlane, so each band is fed separately, under its own band number.
Bytes TripleImport(const RawClient& raw, int width, int height, std::uint16_t technique, const Bytes& parameters)
{
    return xie::Element(raw, "ImportClientPhoto",
                        {{"class", 2},
                         {"width0", static_cast<std::uint32_t>(width)},
                         {"width1", static_cast<std::uint32_t>(width)},
                         {"width2", static_cast<std::uint32_t>(width)},
                         {"height0", static_cast<std::uint32_t>(height)},
                         {"height1", static_cast<std::uint32_t>(height)},
                         {"height2", static_cast<std::uint32_t>(height)},
                         {"levels0", 256},
                         {"levels1", 256},
                         {"levels2", 256},
                         {"technique", technique},
                         {"lengthParams", static_cast<std::uint32_t>(parameters.size() / 4)}},
                        parameters);
}

// JPEG-BASELINE's encode parameters: interleave, band order, the factors, no tables.
Bytes JpegEncode(std::uint8_t interleave, std::array<std::uint8_t, 3> horizontal, std::array<std::uint8_t, 3> vertical)
{
    return Bytes{interleave,
                 1,
                 horizontal[0],
                 horizontal[1],
                 horizontal[2],
                 vertical[0],
                 vertical[1],
                 vertical[2],
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
}

// An independent decoder judges the stream here, so a fault shared by the server's own encoder and
// decoder would still show.
TEST_P(CodedPhotos, JpegExportsDecodeWithLibjpegCloseToTheImage)
{
    const int width = 77;
    const int height = 51;
    std::vector<Bytes> bands;
    for (int band = 0; band < 3; ++band) {
        Bytes samples = Smooth(width, height);
        for (std::uint8_t& sample : samples)
            sample = static_cast<std::uint8_t>(sample / 2 + 40 * band);
        bands.push_back(samples);
    }
    // One band.
    const Photo one{width, height, 256, UncompressedSingle, DecodeUncompressed(8)};
    Outcome coded = Run(one, JpegBaseline, JpegEncode(1, {1, 1, 1}, {1, 1, 1}), bands[0], bands[0].size());
    ASSERT_TRUE(coded.errors.empty());
    ASSERT_TRUE(coded.done);
    jpegtest::OracleResult decoded = jpegtest::OracleDecodeFull(coded.data[0], false);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.warnings, 0);
    ASSERT_EQ(decoded.components.size(), 1u);
    EXPECT_GE(Psnr(decoded.components[0].samples, bands[0]), 30.0);
    // Three bands into one stream, band 0 at 2 x 2.
    const Bytes triple = TripleImport(xie->Raw(), width, height, 3, DecodeTripleByPlane());
    // Each band of 77 * 51 = 3927 bytes goes in pieces of 1000, 1000, 1000 and 927. Band 0 is fed
    // to its end before band 1 starts, although the output interleaves all three.
    coded = RunBands(Concat({triple, Export(JpegBaseline, JpegEncode(1, {2, 1, 1}, {2, 1, 1}))}), 2, {2}, bands, 1000);
    ASSERT_TRUE(coded.errors.empty());
    ASSERT_TRUE(coded.done);
    // The raw decode returns each component as it is stored. Only band 0 keeps its full size at
    // factors 2 x 2 against 1 x 1, so it is the one compared with its input.
    decoded = jpegtest::OracleDecodeRaw(coded.data[0]);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.components.size(), 3u);
    EXPECT_EQ(decoded.components[0].horizontalFactor, 2);
    EXPECT_EQ(decoded.components[0].samples.size(), bands[0].size());
    EXPECT_GE(Psnr(decoded.components[0].samples, bands[0]), 30.0);
}

TEST_P(CodedPhotos, JpegFactorsTheCompressorRefusesAreFloImplementationWithNothingSent)
{
    const int width = 32;
    const int height = 16;
    const Bytes samples = Smooth(width, height);
    const Bytes triple = TripleImport(xie->Raw(), width, height, 3, DecodeTripleByPlane());
    // Twelve blocks an MCU; factors that do not divide the largest.
    for (const auto& [horizontal, vertical] :
         {std::pair{std::array<std::uint8_t, 3>{2, 2, 2}, std::array<std::uint8_t, 3>{2, 2, 2}},
          std::pair{std::array<std::uint8_t, 3>{3, 2, 1}, std::array<std::uint8_t, 3>{1, 1, 1}}}) {
        const Outcome outcome = RunBands(Concat({triple, Export(JpegBaseline, JpegEncode(1, horizontal, vertical))}),
                                         2, {2}, {samples, samples, samples}, samples.size());
        const xie::ErrorFields error = FirstError(outcome);
        EXPECT_EQ(error.floCode, 19);
        EXPECT_EQ(error.tag, 2);
        // A refused compression must leave no partial stream behind for the client to read.
        EXPECT_TRUE(outcome.data[0].empty());
    }
}

// The reference is libjpeg's decode of the same stream and not the original image, so the loss
// from compression drops out and a much tighter limit than a PSNR can be set.
TEST_P(CodedPhotos, LibjpegStreamImportedMatchesItsOwnDecode)
{
    const int width = 64;
    const int height = 40;
    const Bytes samples = Smooth(width, height);
    const Bytes stream = jpegtest::OracleEncode(width, height, {samples.data()}, 75);
    const jpegtest::OracleResult reference = jpegtest::OracleDecodeFull(stream, false);
    ASSERT_TRUE(reference.ok);
    const Photo coded{width, height, 256, JpegBaseline, {1, 1, 1, 0}};
    // Single bytes make the decoder suspend at every position in the stream, while the large piece
    // gives it a long stretch at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4097}}) {
        SCOPED_TRACE(piece);
        const Outcome back = Run(coded, UncompressedSingle, EncodeUncompressed(8), stream, piece);
        ASSERT_TRUE(back.errors.empty());
        ASSERT_TRUE(back.done);
        // The sizes must agree before the loop, which indexes both images by the sample count.
        ASSERT_EQ(back.data[0].size(), reference.components[0].samples.size());
        int worst = 0;
        for (std::size_t index = 0; index < samples.size(); ++index)
            worst = std::max(worst, std::abs(int{back.data[0][index]} - int{reference.components[0].samples[index]}));
        // One level of difference is let through for rounding.
        EXPECT_LE(worst, 1);
    }
}

// Ties the server's parameters for a technique to the compression and options with which libtiff
// reads the result. A wrong pairing would look like an encoder fault.
struct TiffCoding {
    const char* name;
    std::uint16_t technique;
    Bytes encode;  // order 2, radiometric at the technique's byte
    // Offset in encode of the byte that the calibrated radiometric value replaces, or -1 where the
    // technique has no such byte.
    int radiometricAt;
    int compression;
    std::uint32_t options;
};

std::vector<TiffCoding> TiffCodings(const RawClient& raw)
{
    Bytes g32d{2, 0, 0, 0, 0, 0, 0, 0};
    raw.Put32(g32d, 4, 4);
    Bytes g32dAligned = g32d;
    // Byte 1 asks for aligned line ends, which libtiff has to be told about through FillBits; the
    // two settings must change together.
    g32dAligned[1] = 1;
    return {
        {"G3-1D", 4, {2, 0, 0, 0}, 2, tifftest::Group3, 0},
        {"G3-1D aligned", 4, {2, 1, 0, 0}, 2, tifftest::Group3, tifftest::FillBits},
        {"G3-2D K=4", 6, g32d, 2, tifftest::Group3, tifftest::TwoDimensional},
        {"G3-2D K=4 aligned", 6, g32dAligned, 2, tifftest::Group3, tifftest::TwoDimensional | tifftest::FillBits},
        {"G4", 8, {2, 0, 0, 0}, 1, tifftest::Group4, 0},
        {"TIFF-2", 14, {2, 0, 0, 0}, 1, tifftest::Rle, 0},
        {"PackBits", 16, {2, 0, 0, 0}, -1, tifftest::PackBits, 0},
    };
}

TEST_P(CodedPhotos, FaxAndPackBitsExportsDecodeWithLibtiffToTheBitmap)
{
    // libtiff's white is 0 bits; an all-white line it coded fixes which radiometric value
    // that is for the server's encoders.
    const Photo white{16, 1, 2, UncompressedSingle, DecodeUncompressed(1)};
    // Sixteen zero pixels, a 2-byte line, are exported as TIFF-2 with radiometric 0 and compared
    // with libtiff's coding of the same line. Equal bytes mean that radiometric 0 treats 0 bits as
    // white; otherwise the tests below have to use 1.
    const Outcome calibration = Run(white, 14, Bytes{2, 0, 0, 0}, Bytes(2, 0), 2);
    ASSERT_TRUE(calibration.done);
    const std::uint8_t radiometric =
        calibration.data[0] == tifftest::Encode(tifftest::Rle, 0, tifftest::Image{16, 1, Bytes(2, 0)}) ? 0 : 1;
    // Width 1 gives lines of a single pixel, 33 leaves one pixel in a fifth byte, and 1728, the
    // usual fax line, fills 216 bytes exactly and has room for many runs.
    for (const int width : {1, 33, 1728}) {
        const int height = width > 100 ? 9 : 21;
        const Bytes bitmap = TextBitmap(width, height, static_cast<unsigned>(width));
        const Photo bits{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 2, UncompressedSingle,
                         DecodeUncompressed(1)};
        for (const TiffCoding& coding : TiffCodings(xie->Raw())) {
            for (const std::uint8_t order : {std::uint8_t{1}, std::uint8_t{2}}) {
                SCOPED_TRACE(testing::Message() << coding.name << ", width " << width << ", order " << int{order});
                Bytes encode = coding.encode;
                encode[0] = order;
                if (coding.radiometricAt >= 0)
                    encode[static_cast<std::size_t>(coding.radiometricAt)] = radiometric;
                const Outcome coded = Run(bits, coding.technique, encode, bitmap, bitmap.size());
                ASSERT_TRUE(coded.errors.empty());
                ASSERT_TRUE(coded.done);
                Bytes decoded;
                // The decoder is told about order 1 and undoes it, so one expected bitmap serves
                // both orders.
                ASSERT_TRUE(tifftest::Decode(coding.compression, coding.options, order == 1, width, height,
                                             coded.data[0], &decoded));
                EXPECT_EQ(decoded, bitmap);
            }
        }
    }
}

// The same image through a photomap: ExportPhotomap with the technique, then ImportPhotomap
// into an uncompressed client export. The decode technique the photomap records.
struct StoredPhoto {
    std::uint16_t decodeTechnique = 0;
    Bytes back;
};

TEST_P(CodedPhotos, PhotomapsStoredCodedGiveTheImageBack)
{
    const int width = 90;
    const int height = 33;
    const Bytes bitmap = TextBitmap(width, height, 21);
    const Bytes samples = Smooth(width, height);
    struct Case {
        const char* what;
        std::uint32_t levels;
        std::uint8_t stride;
        std::uint16_t technique;
        Bytes encode;
        std::uint16_t recorded;
    };
    // The recorded column is the technique that QueryPhotomap has to report. It equals the
    // requested one except in the server's-choice case, where technique 1 asks the server to pick
    // and 16, PackBits, is expected for a bitmap.
    const Case cases[] = {
        {"G4", 2, 1, 8, {2, 0, 0, 0}, 8},
        {"PackBits", 2, 1, 16, {1, 0, 0, 0}, 16},
        {"server choice of a bitmap", 2, 1, 1, {1, 0, 0, 0}, 16},
        {"JPEG", 256, 8, JpegBaseline, JpegEncode(1, {1, 1, 1}, {1, 1, 1}), JpegBaseline},
    };
    // The offset keeps these ids clear of the photospace, which has IdBase + 1. Each case creates
    // its own photomap, so data from an earlier case can't satisfy the query.
    std::uint32_t photomap = xie->IdBase() + 100;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Bytes& image = test.levels == 2 ? bitmap : samples;
        ++photomap;
        ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
        const Photo photo{width, height, test.levels, UncompressedSingle, DecodeUncompressed(test.stride)};
        const Bytes store =
            Concat({Import(photo), xie::Element(xie->Raw(), "ExportPhotomap",
                                                {{"src", 1},
                                                 {"photomap", photomap},
                                                 {"technique", test.technique},
                                                 {"lengthParams", static_cast<std::uint32_t>(test.encode.size() / 4)}},
                                                test.encode)});
        // The export list is empty because the result stays in the server; the query below is what
        // shows that something was stored.
        const Outcome stored = RunFlo(store, 2, {}, image, image.size());
        ASSERT_TRUE(stored.errors.empty());
        const Bytes query = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
        ASSERT_EQ(query.size(), 48u);
        EXPECT_EQ(query[1], 1) << "the photomap holds data";
        EXPECT_EQ(xie->Raw().Get16(query, 10), test.recorded);
        const Bytes load = Concat({xie::Element(xie->Raw(), "ImportPhotomap", {{"photomap", photomap}}),
                                   Export(UncompressedSingle, EncodeUncompressed(test.stride))});
        // A photomap import takes no client data, so the input is empty and nothing is put. The
        // piece size of 1 has no effect.
        const Outcome back = RunFlo(load, 2, {2}, {}, 1);
        ASSERT_TRUE(back.errors.empty());
        ASSERT_TRUE(back.done);
        // The bitmap codings lose nothing and must match exactly; JPEG is only held to the PSNR
        // limit.
        if (test.levels == 2)
            EXPECT_EQ(back.data[0], image);
        else
            EXPECT_GE(Psnr(back.data[0], image), 30.0);
    }
}

TEST_P(CodedPhotos, ClientJpegTablesTheCompressorRefusesAreFloImplementation)
{
    const int width = 16;
    const int height = 16;
    const Bytes samples = Smooth(width, height);
    const Photo bytes{width, height, 256, UncompressedSingle, DecodeUncompressed(8)};
    // One AC table of four 2-bit codes; 40 bytes of quantisation data.
    Bytes oneAcTable(20, 0);
    oneAcTable[1] = 4;
    for (std::uint8_t value = 0; value < 4; ++value)
        oneAcTable[16 + value] = value;
    // An 8-bit JPEG quantisation table has 64 entries, so 40 bytes don't make up even one.
    const Bytes quantization(40, 1);
    struct Case {
        const char* what;
        Bytes q, ac, dc;
    };
    for (const Case& test :
         {Case{"one AC table", {}, oneAcTable, {}}, Case{"40 bytes of tables", quantization, {}, {}}}) {
        SCOPED_TRACE(test.what);
        Bytes encode = JpegEncode(1, {1, 1, 1}, {1, 1, 1});
        // The three lengths are 16-bit numbers in the client's byte order, at offsets 8, 10 and
        // 12, and the tables follow the fixed 16 bytes in the same sequence. The totals, 16 + 20 =
        // 36 and 16 + 40 = 56, are multiples of 4, so the unit count from Export is exact.
        xie->Raw().Put16(encode, 8, static_cast<std::uint16_t>(test.q.size()));
        xie->Raw().Put16(encode, 10, static_cast<std::uint16_t>(test.ac.size()));
        xie->Raw().Put16(encode, 12, static_cast<std::uint16_t>(test.dc.size()));
        encode.insert(encode.end(), test.q.begin(), test.q.end());
        encode.insert(encode.end(), test.ac.begin(), test.ac.end());
        encode.insert(encode.end(), test.dc.begin(), test.dc.end());
        const Outcome outcome = Run(bytes, JpegBaseline, encode, samples, samples.size());
        const xie::ErrorFields error = FirstError(outcome);
        EXPECT_EQ(error.floCode, 19);
        EXPECT_EQ(error.tag, 2);
        EXPECT_TRUE(outcome.data[0].empty());
    }
}

// Three smooth bands unlike each other, so that a band in the wrong place shows.
std::vector<Bytes> ThreeSmoothBands(int width, int height)
{
    std::vector<Bytes> bands;
    for (int band = 0; band < 3; ++band) {
        Bytes samples = Smooth(width, height);
        for (std::size_t index = 0; index < samples.size(); ++index)
            samples[index] = static_cast<std::uint8_t>(band == 0   ? samples[index]
                                                       : band == 1 ? 255 - samples[index]
                                                                   : 60 + samples[index] / 3);
        bands.push_back(samples);
    }
    return bands;
}

TEST_P(CodedPhotos, ThreeBandJpegPhotomapOfThreeStreamsInReversedOrderGivesTheBandsBack)
{
    const int width = 48;
    const int height = 32;
    const std::vector<Bytes> bands = ThreeSmoothBands(width, height);
    const std::uint32_t photomap = xie->IdBase() + 200;
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
    // Interleave 2: a stream per band; band order 2.
    Bytes encode = JpegEncode(2, {1, 1, 1}, {1, 1, 1});
    // The import from the photomap has to undo the reversed order, because the comparison below
    // expects band b at position b again.
    encode[1] = 2;
    const Bytes store =
        Concat({TripleImport(xie->Raw(), width, height, 3, DecodeTripleByPlane()),
                xie::Element(xie->Raw(), "ExportPhotomap",
                             {{"src", 1}, {"photomap", photomap}, {"technique", JpegBaseline}, {"lengthParams", 4}},
                             encode)});
    const Outcome stored = RunBands(store, 2, {}, bands, 500);
    ASSERT_TRUE(stored.errors.empty());
    // UNCOMPRESSED-TRIPLE: strides 8, pixel order 2, scanline pads 1, fill order 2, band order
    // 1, by plane.
    const Bytes triple{8, 8, 8, 2, 1, 1, 1, 2, 1, 2, 0, 0};
    const Bytes load =
        Concat({xie::Element(xie->Raw(), "ImportPhotomap", {{"photomap", photomap}}), Export(3, triple)});
    // There are no inputs, one export and three bands, so data[b] holds band b of element 2.
    const Outcome back = RunBands(load, 2, {2}, {}, 1, 3);
    ASSERT_TRUE(back.errors.empty());
    ASSERT_TRUE(back.done);
    for (int band = 0; band < 3; ++band)
        EXPECT_GE(Psnr(back.data[static_cast<std::size_t>(band)], bands[static_cast<std::size_t>(band)]), 30.0)
            << band;
}

TEST_P(CodedPhotos, ThreeBandJpegPhotomapOfOneInterleavedStreamGivesTheBandsBackInEitherBandOrder)
{
    const int width = 40;
    const int height = 24;
    const std::vector<Bytes> bands = ThreeSmoothBands(width, height);
    std::uint32_t photomap = xie->IdBase() + 210;
    for (const std::uint8_t bandOrder : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(testing::Message() << "band order " << int{bandOrder});
        ++photomap;
        ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
        // Interleave 1: the three bands in one stream, band 0 at 2 x 2.
        Bytes encode = JpegEncode(1, {2, 1, 1}, {2, 1, 1});
        encode[1] = bandOrder;
        const Bytes store = Concat(
            {TripleImport(xie->Raw(), width, height, 3, DecodeTripleByPlane()),
             xie::Element(xie->Raw(), "ExportPhotomap",
                          {{"src", 1}, {"photomap", photomap}, {"technique", JpegBaseline}, {"lengthParams", 4}},
                          encode)});
        const Outcome stored = RunBands(store, 2, {}, bands, 700);
        ASSERT_TRUE(stored.errors.empty());
        const Bytes query = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
        ASSERT_EQ(query.size(), 48u);
        EXPECT_EQ(query[1], 1) << "the photomap holds data";
        EXPECT_EQ(xie->Raw().Get16(query, 10), JpegBaseline);
        // Read back by plane, one byte a sample.
        const Bytes triple{8, 8, 8, 2, 1, 1, 1, 2, 1, 2, 0, 0};
        const Bytes load =
            Concat({xie::Element(xie->Raw(), "ImportPhotomap", {{"photomap", photomap}}), Export(3, triple)});
        const Outcome back = RunBands(load, 2, {2}, {}, 1, 3);
        ASSERT_TRUE(back.errors.empty());
        ASSERT_TRUE(back.done);
        for (std::size_t band = 0; band < 3; ++band) {
            // Checked before the PSNR so that a wrong size is reported as such, and not as a ratio
            // of 0.
            ASSERT_EQ(back.data[band].size(), bands[band].size()) << band;
            EXPECT_GE(Psnr(back.data[band], bands[band]), 30.0) << band;
        }
    }
}

// Both streams are valid JPEG, but neither is baseline: one sends its image in progressive scans
// and the other uses arithmetic coding. The import must report the decode as aborted and then fail
// with the image height as the value.
TEST_P(CodedPhotos, JpegStreamsOutsideBaselineAreRefusedAfterDecodeNotify)
{
    const int width = 24;
    const int height = 16;
    const Bytes samples = Smooth(width, height);
    jpegtest::OracleEncodeOptions progressive;
    progressive.progressive = true;
    jpegtest::OracleEncodeOptions arithmetic;
    arithmetic.arithmetic = true;
    for (const auto& [what, options] : {std::pair{"progressive", progressive}, std::pair{"arithmetic", arithmetic}}) {
        SCOPED_TRACE(what);
        const Bytes stream = jpegtest::OracleEncodeWith(width, height, {samples.data()}, options);
        ASSERT_FALSE(stream.empty());
        // Written out here because the fixture's Import leaves notify unset, and without it there
        // would be no DecodeNotify to look at.
        const Bytes import = xie::Element(xie->Raw(), "ImportClientPhoto",
                                          {{"notify", 1},
                                           {"class", 1},
                                           {"width0", width},
                                           {"height0", height},
                                           {"levels0", 256},
                                           {"technique", JpegBaseline},
                                           {"lengthParams", 1}},
                                          Bytes{1, 1, 1, 0});
        const Outcome outcome =
            RunFlo(Concat({import, Export(UncompressedSingle, EncodeUncompressed(8))}), 2, {2}, stream, 1000);
        EXPECT_EQ(FloValueOf(outcome), std::uint32_t(height));
        // The assertion comes first because the next line takes the first event. RunBands keeps
        // events apart from errors, so the notification survives the failed run.
        ASSERT_FALSE(outcome.events.empty());
        const Bytes& event = outcome.events[0];
        EXPECT_EQ(event[0], xie->EventBase() + 1) << "DecodeNotify";
        EXPECT_EQ(xie->Raw().Get16(event, 20), JpegBaseline);
        EXPECT_EQ(event[22], 1) << "aborted";
        EXPECT_EQ(xie->Raw().Get32(event, 24), std::uint32_t(width));
    }
}

// The values are the byte-order marks that an X client sends when it connects, 'l' for least and
// 'B' for most significant byte first. Every test above runs once with each.
INSTANTIATE_TEST_SUITE_P(ByteOrders, CodedPhotos, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
