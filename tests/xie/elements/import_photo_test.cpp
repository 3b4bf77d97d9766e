// Uncompressed photo imports from the client, in both byte orders: the lines each layout
// gives against the slow model of the layouts, the data cut anywhere between PutClientData
// requests, the fields of three bands by pixel and by plane in both band orders, an early end
// of the data, the data passed on as it came when no consumer takes pixels, and a photomap
// stored as pixels passed on in its own buffers.

#include <gtest/gtest.h>

#include <random>

#include "server/protocol/wire.h"
#include "tests/xie/codecs/support/uncompressed_model.h"
#include "tests/xie/elements/import_fixture.h"
#include "server/resource.h"
#include "xie/engine/resources.h"
#include "xie/engine/xie_extension.h"

namespace importtest {
namespace {

using uncompressedtest::Stream;
using uncompressedtest::Values;

// Storage bits of a pixel in the sink's lines, as opposed to its depth in the client's data: a
// single bit, a byte, two bytes or four. A depth of 12 is stored in 16 bits, so 31 such pixels
// take 62 bytes of a 64-byte line.
std::uint32_t BitsPerPixel(std::uint32_t depth)
{
    return depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
}

// Gives one vector for each field in stream order, line after line, so pixel x of line y is at y *
// width + x. The seed fixes the values, so the same stream and seed give the same data again. The
// depths, fields, width and height of the stream must be set before the call.
Values RandomValues(const Stream& s, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Values values(static_cast<std::size_t>(s.fields));
    for (int f = 0; f < s.fields; ++f) {
        // Shifting a 32-bit one by 32 is undefined, so a full-depth field takes the whole mask
        // directly.
        const std::uint32_t mask = s.depths[f] >= 32 ? ~0u : (1u << s.depths[f]) - 1;
        for (std::uint32_t i = 0; i < s.width * s.height; ++i)
            values[f].push_back(random() & mask);
    }
    return values;
}

// Every line of the band as the model's values, and every byte past the pixels 0.
void ExpectBand(const SinkBand& band, std::uint32_t depth, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint32_t>& values, const std::string& what)
{
    // The pitch rounds up to whole 32-bit words: 33 pixels of depth 8 are 264 bits, (264 + 31) /
    // 32 gives 9 words, so 36 bytes. A failed ASSERT leaves only this helper, and the calling test
    // goes on with its next case.
    ASSERT_EQ(band.pitch, (width * BitsPerPixel(depth) + 31) / 32 * 4) << what;
    // The loops below read through a raw pointer, so the size has to be settled before them; a
    // short band would otherwise be read past its end.
    ASSERT_EQ(band.bytes.size(), std::size_t{band.pitch} * height) << what;
    EXPECT_TRUE(band.final) << what;
    // Single-bit lines round up to a whole byte. For 10 pixels of depth 1, used is 2 and the pitch
    // 4, so bytes 2 and 3 must be 0, while the six spare bits of byte 1 are not looked at.
    const std::size_t used = depth == 1 ? (width + 7) / 8 : std::size_t{width} * BitsPerPixel(depth) / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = band.bytes.data() + std::size_t{y} * band.pitch;
        for (std::uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(CanonicalPixel(line, depth, x), values[y * width + x]) << what << " at " << x << "," << y;
        for (std::size_t at = used; at < band.pitch; ++at)
            ASSERT_EQ(line[at], 0) << what << " past the pixels of line " << y;
    }
}

// The tables fill this by position: depth, stride, left pad, scanline pad, fill order, pixel
// order, width. Moving a member changes the meaning of every row without a compile error, since
// the neighbours share a type.
struct SingleCase {
    std::uint32_t depth, stride, leftPad, scanlinePad;
    int fill, pixel;
    std::uint32_t width;
};

// The tests loop over clients, layouts and cuts at a single assertion, so the source line alone
// would not tell which case failed.
std::string Describe(const SingleCase& c)
{
    return "depth " + std::to_string(c.depth) + " stride " + std::to_string(c.stride) + " pad " +
           std::to_string(c.leftPad) + "/" + std::to_string(c.scanlinePad) + " F" + std::to_string(c.fill) + " P" +
           std::to_string(c.pixel) + " width " + std::to_string(c.width);
}

class ClientPhotoImport : public ImportFlos {
protected:
    // Builds the import element for one band in the byte order of the given client. The parameters
    // are single bytes and need no swapping; the eight of them are the two four-byte units that
    // lengthParams declares.
    Bytes SinglePhoto(const ClientRecord* who, const SingleCase& c, std::uint32_t height, bool notify = false)
    {
        const Bytes parameters{static_cast<std::uint8_t>(c.fill),
                               static_cast<std::uint8_t>(c.pixel),
                               static_cast<std::uint8_t>(c.stride),
                               static_cast<std::uint8_t>(c.leftPad),
                               static_cast<std::uint8_t>(c.scanlinePad),
                               0,
                               0,
                               0};
        // A depth of 32 is sent as 0 levels, because 1 << 32 does not fit the field. The deepest
        // case in the table below is 24, which gives 16777216 levels.
        return Element(who, "ImportClientPhoto",
                       {{"notify", notify ? 1u : 0u},
                        {"class", 1},
                        {"width0", c.width},
                        {"height0", height},
                        {"levels0", c.depth >= 32 ? 0 : 1u << c.depth},
                        {"technique", 2},
                        {"lengthParams", 2}},
                       parameters);
    }

    // A triple-band image: parameters as the technique lays them out.
    Bytes TriplePhoto(const ClientRecord* who, const std::uint32_t depths[3], std::uint32_t width,
                      std::uint32_t height, const Bytes& parameters)
    {
        // The depths come in band order, not in the order of the fields in the data, so a caller
        // using band order 2 has to turn them round first. They must stay below 32 for the shift.
        // The parameters must be 16 bytes long to agree with the four units declared here.
        return Element(who, "ImportClientPhoto",
                       {{"class", 2},
                        {"width0", width},
                        {"width1", width},
                        {"width2", width},
                        {"height0", height},
                        {"height1", height},
                        {"height2", height},
                        {"levels0", 1u << depths[0]},
                        {"levels1", 1u << depths[1]},
                        {"levels2", 1u << depths[2]},
                        {"technique", 3},
                        {"lengthParams", 4}},
                       parameters);
    }

    // Joins the import and a sink that reads it. The import is element 1 and the sink element 2,
    // which is why the tests start two elements and find the result under Captured()[2].
    Bytes Flo(const ClientRecord* who, const Bytes& import, bool stream = false)
    {
        Bytes elements = import;
        const Bytes sink = Sink(who, 1, stream);
        elements.insert(elements.end(), sink.begin(), sink.end());
        return elements;
    }
};

TEST_F(ClientPhotoImport, EveryLayoutGivesTheModelsLinesWhereverTheDataIsCut)
{
    // The rows mix fields that fill whole bytes with fields that cross byte borders. In {5, 6, 0,
    // 0, 1, 1, 7} each pixel starts 6 bits after the last, so the second one has two bits in the
    // first byte and the rest in the next, and the 7 pixels end at bit 42, inside a byte.
    const SingleCase cases[] = {
        {8, 8, 0, 0, 2, 2, 33},   {8, 24, 0, 1, 1, 1, 7},    {1, 1, 0, 0, 2, 2, 10},   {1, 1, 0, 1, 1, 1, 70},
        {1, 1, 8, 0, 1, 2, 31},   {1, 3, 5, 0, 2, 1, 7},     {5, 6, 0, 0, 1, 1, 7},    {5, 6, 0, 0, 2, 1, 7},
        {5, 6, 0, 0, 1, 2, 7},    {5, 6, 0, 0, 2, 2, 33},    {5, 6, 3, 2, 2, 1, 31},   {4, 8, 0, 0, 2, 2, 7},
        {12, 16, 0, 0, 2, 1, 31}, {12, 16, 0, 4, 1, 2, 7},   {12, 13, 0, 0, 1, 1, 33}, {16, 16, 16, 0, 2, 2, 1},
        {20, 32, 0, 0, 2, 2, 7},  {20, 32, 32, 8, 1, 1, 33}, {24, 27, 1, 0, 2, 1, 31}, {2, 2, 0, 0, 1, 1, 70},
    };
    const std::uint32_t height = 5;
    for (ClientRecord* who : {client, swappedClient}) {
        for (const SingleCase& c : cases) {
            // The sizes of the first pieces; what is left follows as the last piece, so an empty
            // list sends the data whole and {1, 1, 3, 7} sends five pieces. A first cut after one
            // byte falls inside a 16-bit pixel or its left pad.
            for (const std::vector<std::size_t>& cuts :
                 {std::vector<std::size_t>{}, std::vector<std::size_t>{1, 1, 3, 7}, std::vector<std::size_t>{5, 2}}) {
                Stream s;
                s.depths[0] = c.depth;
                s.fill = c.fill;
                s.pixel = c.pixel;
                s.stride = c.stride;
                s.leftPad = c.leftPad;
                s.scanlinePad = c.scanlinePad;
                s.width = c.width;
                s.height = height;
                // The seed depends on the layout and not on the cuts, so all three ways of cutting
                // carry the same pixels: depth 8 and width 33 give seed 1081 each time. Both
                // clients get the same values too.
                const Values values = RandomValues(s, c.depth * 131 + c.width);
                const Bytes data = uncompressedtest::Encode(s, values);
                // The captured bands outlive a flo. Without this, a run that delivered nothing
                // could be compared with the bands of the run before.
                Captured().clear();
                // The flo has to be started before its data is sent, and Collect comes last, once
                // all of the data is in.
                ASSERT_TRUE(Start(who, 2, Flo(who, SinglePhoto(who, c, height)))) << Describe(c);
                Send(who, 1, data, cuts);
                const Outcome outcome = Collect(who);
                ASSERT_EQ(outcome.floCode, 0) << Describe(c);
                ASSERT_TRUE(outcome.done) << Describe(c);
                ExpectBand(Captured()[2][0], c.depth, c.width, height, values[0],
                           Describe(c) + " cut in " + std::to_string(cuts.size() + 1));
            }
        }
    }
}

TEST_F(ClientPhotoImport, ShortDataGivesDecodeNotifyWithTheLinesSoFarThenTheHeight)
{
    const SingleCase c{8, 8, 0, 0, 2, 2, 9};
    for (ClientRecord* who : {client, swappedClient}) {
        for (const bool notify : {true, false}) {
            ASSERT_TRUE(Start(who, 2, Flo(who, SinglePhoto(who, c, 6, notify))));
            // Two whole lines and part of the third.
            Send(who, 1, Bytes(2 * 9 + 4, 7), {3});
            const Outcome outcome = Collect(who);
            // The error carries the declared height, 6, and is expected whether or not notify was
            // set. The flag only decides if an event comes as well.
            EXPECT_EQ(outcome.floCode, FloValue);
            EXPECT_EQ(outcome.floValue, 6u);
            ASSERT_EQ(outcome.events.size(), notify ? 1u : 0u);
            if (notify) {
                const Bytes& event = outcome.events[0];
                EXPECT_EQ(event[0], XieEventBase + XieDecodeNotifyEvent);
                EXPECT_EQ(event[1], 0);  // the band
                EXPECT_EQ(Read16(who, event, 16), 1);  // phototag
                EXPECT_EQ(Read16(who, event, 18), 2);  // element type
                EXPECT_EQ(Read16(who, event, 20), 2);  // technique
                EXPECT_EQ(event[22], 1);  // aborted
                // The width, then the count of complete lines: 22 / 9 is 2, and the four bytes
                // left over do not count as a line. Fields wider than a byte are read in the
                // client's own byte order.
                EXPECT_EQ(Read32(who, event, 24), 9u);
                EXPECT_EQ(Read32(who, event, 28), 2u);
            }
            Captured().clear();
        }
    }
}

// Fields of three bands by pixel, byte aligned and not, in both band orders.
TEST_F(ClientPhotoImport, ThreeBandsByPixelReachTheirOutputBandsInBandOrder)
{
    // The depths are in stream order, that is, the order of the fields within a pixel of the data.
    // In each row their sum is at most the stride; bits of the stride beyond the sum belong to no
    // field.
    struct TripleCase {
        std::uint32_t depths[3];
        std::uint32_t stride, leftPad;
        int fill, pixel, bandOrder;
    };
    // Some strides are whole bytes and some are not. With a stride of 33, each pixel starts one
    // bit later within its byte than the one before, so 11 pixels pass through all eight bit
    // positions.
    const TripleCase cases[] = {
        {{8, 8, 8}, 24, 0, 2, 2, 1},     {{8, 8, 8}, 32, 8, 1, 1, 2}, {{16, 16, 16}, 48, 0, 2, 1, 1},
        {{16, 16, 16}, 64, 16, 1, 2, 2}, {{4, 4, 4}, 16, 0, 2, 2, 1}, {{4, 4, 4}, 16, 0, 1, 1, 2},
        {{2, 2, 2}, 8, 0, 2, 2, 1},      {{2, 2, 2}, 8, 0, 1, 2, 2},  {{1, 3, 2}, 8, 0, 2, 1, 1},
        {{2, 2, 2}, 7, 0, 1, 1, 1},      {{5, 9, 1}, 17, 3, 2, 1, 2}, {{1, 1, 1}, 3, 0, 1, 2, 1},
        {{12, 4, 16}, 33, 0, 1, 2, 1},
    };
    const std::uint32_t width = 11, height = 4;
    for (ClientRecord* who : {client, swappedClient}) {
        for (const TripleCase& c : cases) {
            // The data's fields in stream order; band order 2 sends field k to band 2 - k.
            std::uint32_t bandDepths[3];
            // For depths {5, 9, 1} in band order 2, field 0 goes to band 2 and field 2 to band 0,
            // so bandDepths becomes {1, 9, 5}. The element declares these, while the model keeps
            // the stream order.
            for (int k = 0; k < 3; ++k)
                bandDepths[c.bandOrder == 1 ? k : 2 - k] = c.depths[k];
            Stream s;
            s.fields = 3;
            // The size comes from the destination, so both arrays must keep the same length and
            // element type.
            std::memcpy(s.depths, c.depths, sizeof s.depths);
            s.fill = c.fill;
            s.pixel = c.pixel;
            s.stride = c.stride;
            s.leftPad = c.leftPad;
            s.scanlinePad = 1;
            s.width = width;
            s.height = height;
            const Values values = RandomValues(s, c.stride * 7 + c.depths[0]);
            // Left pad, stride and scanline pad take three bytes each, one for each band. By pixel
            // there is a single stream, described by the first of the three; the scanline pad of 1
            // must agree with the one given to the model above.
            const Bytes parameters{static_cast<std::uint8_t>(c.leftPad),
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(c.fill),
                                   static_cast<std::uint8_t>(c.stride),
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(c.pixel),
                                   1,
                                   1,
                                   1,
                                   static_cast<std::uint8_t>(c.bandOrder),
                                   1,
                                   0,
                                   0,
                                   0};
            const std::string what = "depths " + std::to_string(c.depths[0]) + "," + std::to_string(c.depths[1]) +
                                     "," + std::to_string(c.depths[2]) + " stride " + std::to_string(c.stride) + " F" +
                                     std::to_string(c.fill) + " order " + std::to_string(c.bandOrder);
            Captured().clear();
            ASSERT_TRUE(Start(who, 2, Flo(who, TriplePhoto(who, bandDepths, width, height, parameters)))) << what;
            // The first cut is after byte 5 and the second after byte 6. With three 16-bit fields
            // and a stride of 48, that splits the last field of the first pixel and then stops
            // exactly at the pixel's end.
            Send(who, 1, uncompressedtest::Encode(s, values), {5, 1});
            const Outcome outcome = Collect(who);
            ASSERT_EQ(outcome.floCode, 0) << what;
            // Both the depths and the values stay indexed by field; only the place to look for the
            // output follows the band order.
            for (int k = 0; k < 3; ++k) {
                const int band = c.bandOrder == 1 ? k : 2 - k;
                ExpectBand(Captured()[2][band], c.depths[k], width, height, values[k],
                           what + " field " + std::to_string(k));
            }
        }
    }
}

TEST_F(ClientPhotoImport, ThreeBandsByPlaneAreThreeStreamsInBandOrder)
{
    const std::uint32_t depths[3] = {8, 5, 1};
    const std::uint32_t width = 13, height = 3;
    for (ClientRecord* who : {client, swappedClient}) {
        for (const int bandOrder : {1, 2}) {
            // Stream i carries the band band order sends it to; its parameters are the i-th.
            const Bytes parameters{0, 2, 0, 2, 8, 6, 8, 1, 1, 2, 4, static_cast<std::uint8_t>(bandOrder), 2, 0, 0, 0};
            // These three arrays repeat for the model what the parameter bytes above tell the
            // server: 0, 2, 0, then 8, 6, 8, then 1, 2, 4. The fill order 2 and pixel order 1 set
            // in the loop are the bytes between them. A change on one side needs the same change
            // on the other.
            const std::uint32_t leftPads[3] = {0, 2, 0};
            const std::uint32_t strides[3] = {8, 6, 8};
            const std::uint32_t pads[3] = {1, 2, 4};
            std::uint32_t bandDepths[3];
            // In band order 2 the depths 8, 5, 1 of the streams become 1, 5, 8 for bands 0 to 2.
            for (int i = 0; i < 3; ++i)
                bandDepths[bandOrder == 1 ? i : 2 - i] = depths[i];
            Captured().clear();
            ASSERT_TRUE(Start(who, 2, Flo(who, TriplePhoto(who, bandDepths, width, height, parameters))));
            Values sent[3];
            // Each stream is a single-field image of its own, sent under its stream number, and
            // all of stream 0 goes out before stream 1 begins.
            for (std::uint8_t i = 0; i < 3; ++i) {
                Stream s;
                s.depths[0] = depths[i];
                s.fill = 2;
                s.pixel = 1;
                s.stride = strides[i];
                s.leftPad = leftPads[i];
                s.scanlinePad = pads[i];
                s.width = width;
                s.height = height;
                // A different seed for each stream makes the contents differ, so data taken from
                // the wrong stream shows up. With one field in each stream, the values are later
                // found at sent[i][0].
                sent[i] = RandomValues(s, 40u + i);
                Send(who, 1, uncompressedtest::Encode(s, sent[i]), {2}, i);
            }
            const Outcome outcome = Collect(who);
            ASSERT_EQ(outcome.floCode, 0);
            for (int i = 0; i < 3; ++i)
                ExpectBand(Captured()[2][bandOrder == 1 ? i : 2 - i], depths[i], width, height, sent[i][0],
                           "stream " + std::to_string(i) + " order " + std::to_string(bandOrder));
        }
    }
}

TEST_F(ClientPhotoImport, DataNobodyTakesAsPixelsPassesOnAsItCame)
{
    const SingleCase c{5, 6, 0, 0, 1, 1, 7};
    for (ClientRecord* who : {client, swappedClient}) {
        // The image itself has 4 lines of 7 pixels at 6 bits, 168 bits or 21 bytes of pixels, so
        // nearly all of these 20000 bytes lie beyond it. They go out in pieces of 1, 9000, 17 and
        // 10982 bytes.
        Bytes data(20000);
        std::mt19937 random(3);
        for (std::uint8_t& byte : data)
            byte = static_cast<std::uint8_t>(random());
        Captured().clear();
        // More than the image: the stream goes on whole, as sent.
        ASSERT_TRUE(Start(who, 2, Flo(who, SinglePhoto(who, c, 4), true)));
        Send(who, 1, data, {1, 9000, 17});
        const Outcome outcome = Collect(who);
        EXPECT_EQ(outcome.floCode, 0);
        const SinkBand& band = Captured()[2][0];
        // The sink asked for a stream, so the band is expected in the stream class and its bytes
        // are compared with the raw data, not with decoded pixels.
        EXPECT_EQ(band.dataClass, XieStreamClass);
        EXPECT_TRUE(band.final);
        EXPECT_EQ(band.bytes, data);
    }
}

// Two flos run one after the other: the first stores the import in a photomap, the second reads it
// back into a sink. What is compared is first the addresses of the buffers and then their
// contents.
TEST_F(ClientPhotoImport, APhotomapStoredAsPixelsIsPassedOnInItsOwnBuffers)
{
    // Another layout than the photomap's, so that the export decodes and keeps the pixels.
    const SingleCase c{12, 16, 0, 1, 1, 2, 40};
    const std::uint32_t height = 300;  // more than one strip
    for (ClientRecord* who : {client, swappedClient}) {
        // Built on the client's own id base, so the two clients use different ids. The photomap
        // has to exist before the export element names it.
        const std::uint32_t id = who->idBase | 0x60;
        ASSERT_EQ(Run(who, Build(who, 9, 8, {{4, 4, id}})), 0);
        Bytes store = SinglePhoto(who, c, height);
        const Bytes exportPhotomap = Element(who, "ExportPhotomap",
                                             {{"src", 1}, {"photomap", id}, {"technique", 2}, {"lengthParams", 1}},
                                             Bytes{2, 2, 16, 1});
        store.insert(store.end(), exportPhotomap.begin(), exportPhotomap.end());
        ASSERT_TRUE(Start(who, 2, store));
        Stream s;
        s.depths[0] = c.depth;
        s.fill = c.fill;
        s.pixel = c.pixel;
        s.stride = c.stride;
        s.width = c.width;
        s.height = height;
        s.scanlinePad = c.scanlinePad;
        const Values values = RandomValues(s, 17);
        Send(who, 1, uncompressedtest::Encode(s, values), {});
        ASSERT_EQ(Collect(who).floCode, 0);
        const auto* photomap = static_cast<XiePhotomap*>(LookupResourceByType(id, XiePhotomapResourceType));
        ASSERT_NE(photomap, nullptr);
        // Without this check the comparison of addresses could also pass for a photomap that kept
        // the client's encoded data.
        ASSERT_LT(photomap->formats[0].dataClass, XieCanonicalClassLimit) << "stored as pixels";
        std::vector<const std::uint8_t*> stored;
        // Only the addresses are noted, in strip order, and this is done before the second flo
        // runs so that there is something independent to compare with.
        for (const XieStrip* strip = photomap->strips[0].first; strip != nullptr; strip = strip->next)
            stored.push_back(strip->data);

        Captured().clear();
        // The source is a stored photomap and not the client, so nothing is sent between Start and
        // Collect.
        Bytes read = Element(who, "ImportPhotomap", {{"photomap", id}});
        const Bytes sink = Sink(who, 1);
        read.insert(read.end(), sink.begin(), sink.end());
        ASSERT_TRUE(Start(who, 2, read));
        ASSERT_EQ(Collect(who).floCode, 0);
        const SinkBand& band = Captured()[2][0];
        // Equality of the two lists requires the same number of strips, in the same order, at the
        // same addresses; a copy with equal bytes would fail here.
        EXPECT_EQ(band.stripData, stored);
        ExpectBand(band, c.depth, c.width, height, values[0], "photomap");
        ASSERT_EQ(Run(who, Build(who, 10, 8, {{4, 4, id}})), 0);
    }
}

}  // namespace
}  // namespace importtest
