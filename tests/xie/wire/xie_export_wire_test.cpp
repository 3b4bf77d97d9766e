// Photoflos that end in exports, on the wire in both byte orders: client data in through an
// uncompressed import and out through ExportClientPhoto, passed through when the encodings
// match and packed again when they differ; photomaps stored by ExportPhotomap and read back;
// LUTs and ROIs through their resources.

#include <gtest/gtest.h>

#include <random>

#include "tests/xie/codecs/support/uncompressed_model.h"
#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;
using uncompressedtest::Stream;
using uncompressedtest::Values;

// Event kinds count from the extension's event base, which the server assigns, so Kinds adds
// EventBase() before it compares the first byte of an answer.
constexpr std::uint8_t ExportAvailableKind = 2;
constexpr std::uint8_t PhotofloDoneKind = 4;

// Fixture shared by the export tests. Each test opens its own connection in SetUp and takes
// resource ids from that connection's IdBase(). Elements of a photoflo are named by position from
// 1, so with an import followed by an export, data goes in at tag 1 and comes out at tag 2.
class XieExportsOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        XieOnTheWire::SetUp();
        xie = Connect();
    }

    RawClient& Raw() { return xie->Raw(); }

    // A stored photoflo of these elements, executed; true when neither answered anything.
    bool Execute(std::uint32_t id, const std::vector<Bytes>& elements, std::uint8_t notify = 0)
    {
        // The elements travel back to back as one request body, in the order that their src fields
        // count on. numElements is the number of elements, not of bytes.
        Bytes all;
        for (const Bytes& e : elements)
            all.insert(all.end(), e.begin(), e.end());
        const auto count = static_cast<std::uint32_t>(elements.size());
        // The && stops at the first answer: if CreatePhotoflo answers anything, ExecutePhotoflo is
        // not sent and the caller's ASSERT_TRUE fails there.
        return xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", count}}, all)).empty() &&
               xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}, {"notify", notify}})).empty();
    }

    // PutClientData of the bytes, in requests of at most `chunk` bytes; the answers.
    std::vector<Bytes> Put(std::uint32_t id, std::uint16_t tag, const Bytes& data, std::size_t chunk = 1u << 16,
                           std::uint8_t band = 0)
    {
        std::vector<Bytes> answers;
        // 300 bytes at a chunk of 128 go as 128, 128 and 44. Empty data sends no request at all,
        // so the final flag is never sent either, and a chunk of 0 would not end.
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            const std::size_t n = std::min(chunk, data.size() - at);
            // Only the last piece carries final, so one call of Put closes the band's stream. A
            // test that reads between pieces has to build its own PutClientData requests, as the
            // notify test does.
            const bool final = at + n == data.size();
            const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                              data.begin() + static_cast<std::ptrdiff_t>(at + n));
            for (Bytes& a : xie->Run(xie->Request("PutClientData",
                                                  {{"floId", id},
                                                   {"element", tag},
                                                   {"final", final ? 1u : 0u},
                                                   {"bandNumber", band},
                                                   {"byteCount", static_cast<std::uint32_t>(n)}},
                                                  piece)))
                answers.push_back(std::move(a));
        }
        return answers;
    }

    // Everything the export holds on the band, read until it says it is done; the events
    // that came along go to `events`.
    Bytes GetAll(std::uint32_t id, std::uint16_t tag, std::uint8_t band = 0, std::vector<Bytes>* events = nullptr)
    {
        Bytes data;
        // A bound on the turns makes a server that keeps promising more data fail the test instead
        // of hanging it.
        for (int turn = 0; turn < 1000; ++turn) {
            std::vector<Bytes> answers = xie->Run(
                xie->Request("GetClientData",
                             {{"floId", id}, {"element", tag}, {"maxBytes", 1u << 20}, {"bandNumber", band}}));
            const Bytes* reply = nullptr;
            for (const Bytes& a : answers) {
                // In the X protocol the first byte of an answer is 0 for an error, 1 for a reply
                // and higher for an event. An error therefore lands in `events` too when the
                // caller passed it, and the missing reply is what fails the test.
                if (a[0] == 1)
                    reply = &a;
                else if (events != nullptr)
                    events->push_back(a);
            }
            if (reply == nullptr) {
                ADD_FAILURE() << "no GetClientData reply";
                return data;
            }
            // The byte count is at offset 8 and the data follows the 32-byte reply header. Taking
            // exactly `count` bytes leaves out the padding that rounds a reply up to four bytes.
            const std::uint32_t count = Raw().Get32(*reply, 8);
            data.insert(data.end(), reply->begin() + 32, reply->begin() + 32 + count);
            // State 2 asks for another turn and every other value ends the reading. That also
            // holds in the middle of a photoflo: the notify test calls this after each pair of
            // lines and needs it to return once the export has nothing more for now.
            if ((*reply)[1] != 2)
                return data;
        }
        ADD_FAILURE() << "the export never said it was done";
        return data;
    }

    // Counts the answers that are events of this kind; replies and other events add 0.
    int Kinds(const std::vector<Bytes>& answers, std::uint8_t kind)
    {
        int n = 0;
        for (const Bytes& a : answers)
            n += a[0] == xie->EventBase() + kind;
        return n;
    }

    // One band through the uncompressed decode. lengthParams counts four-byte units, so `decode`
    // has to be exactly 8 bytes: fill, pixel, stride, a zero, then the pad in byte 4.
    Bytes SingleImport(std::uint32_t width, std::uint32_t height, std::uint32_t levels, const Bytes& decode)
    {
        return xie::Element(Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", width},
                             {"height0", height},
                             {"levels0", levels},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            decode);
    }
    // `source` is the position of the element read from. `encode` has to be exactly 4 bytes to
    // agree with lengthParams 1, and unlike the import's parameters it has the pad directly after
    // the stride, in byte 3.
    Bytes SingleExport(std::uint16_t source, std::uint8_t notify, const Bytes& encode)
    {
        return xie::Element(Raw(), "ExportClientPhoto",
                            {{"src", source}, {"notify", notify}, {"technique", 2}, {"lengthParams", 1}}, encode);
    }

    std::unique_ptr<XieConnection> xie;
};

// Describes one band to the test's own model of uncompressed data, which gives the bytes to send
// and the bytes to expect. The stride comes before fill and pixel here, while the wire parameters
// put it after them, so the arguments cannot be copied across in order.
Stream Layout(std::uint32_t depth, std::uint32_t stride, int fill, int pixel, std::uint32_t pad, std::uint32_t width,
              std::uint32_t height, bool import)
{
    Stream s;
    s.depths[0] = depth;
    s.stride = stride;
    s.fill = fill;
    s.pixel = pixel;
    s.scanlinePad = pad;
    s.width = width;
    s.height = height;
    s.import = import;
    return s;
}

// One band of `count` pixels, each masked to the depth: depth 12 keeps the low bits 0xFFF. The
// depth has to stay below 32 for the shift. The generator's raw output is used, with no
// distribution in between, so a fixed seed gives the same pixels on every standard library.
Values RandomValues(std::uint32_t depth, std::uint32_t count, std::mt19937& random)
{
    Values values(1);
    for (std::uint32_t i = 0; i < count; ++i)
        values[0].push_back(static_cast<std::uint32_t>(random()) & ((1u << depth) - 1));
    return values;
}

// One import layout and one export layout for the same picture. Cases are filled by position, so
// the order of these fields is the order of the numbers in the table.
struct Relayout {
    std::uint32_t depth, width, height;
    std::uint8_t inFill, inPixel, inStride, inPad;
    std::uint8_t outFill, outPixel, outStride, outPad;
    // Most bytes in one PutClientData. It need not divide a line: 5000 cuts the 9000-byte lines in
    // the middle.
    std::size_t chunk;
};

TEST_P(XieExportsOnTheWire, ClientPhotosComeBackPassedThroughOrPackedAgain)
{
    std::mt19937 random(60);
    // Two cases traced: 5 pixels of 8 bits padded to 4 bytes make lines of 8 bytes, 24 in all,
    // sent in one request. 33 pixels of 4 bits take 132 bits, so 17 bytes a line and 68 for four
    // lines, which at a chunk of 1 become 68 requests.
    const Relayout cases[] = {
        // The same encoding: the client's own bytes, padding and all.
        {8, 5, 3, 2, 2, 8, 4, 2, 2, 8, 4, 1u << 16},
        {1, 10, 6, 2, 2, 1, 0, 2, 2, 1, 0, 3},
        // Packed again: another stride, fill order or pad.
        {8, 5, 3, 2, 2, 8, 4, 1, 1, 12, 0, 1u << 16},
        {1, 10, 6, 2, 2, 1, 0, 1, 2, 2, 1, 7},
        {4, 33, 4, 1, 2, 4, 1, 2, 1, 8, 2, 1},
        {12, 9, 5, 1, 1, 16, 1, 2, 2, 16, 4, 64},
        {16, 7, 3, 2, 2, 16, 1, 1, 2, 16, 1, 1u << 16},
        // Lines of more than a standard strip.
        {8, 9000, 2, 2, 2, 8, 1, 2, 2, 16, 1, 5000},
    };
    std::uint32_t id = xie->IdBase() + 1;
    for (const Relayout& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " width " << c.width << " in stride "
                                        << int(c.inStride) << " out stride " << int(c.outStride) << " F "
                                        << int(c.outFill));
        const Stream in = Layout(c.depth, c.inStride, c.inFill, c.inPixel, c.inPad, c.width, c.height, true);
        const Stream out = Layout(c.depth, c.outStride, c.outFill, c.outPixel, c.outPad, c.width, c.height, false);
        const Values values = RandomValues(c.depth, c.width * c.height, random);
        Bytes data = uncompressedtest::Encode(in, values);
        // Only the four layout fields decide whether the bytes can pass through; how the data was
        // cut into requests plays no part.
        const bool same = c.inFill == c.outFill && c.inPixel == c.outPixel && c.inStride == c.outStride &&
                          c.inPad == c.outPad;
        // Data passed through keeps even the bits no pixel owns; data decoded would carry
        // them into the pixels through the whole-byte paths.
        if (same) {
            // The mask has a bit set where a pixel owns it. Random bits are or-ed in only outside
            // the mask, so the pixels keep their values while an export that decoded and packed
            // again would lose the noise and fail the comparison.
            const std::vector<std::uint8_t> significant = uncompressedtest::SignificantBits(in);
            for (std::size_t k = 0; k < data.size(); ++k)
                data[k] = static_cast<std::uint8_t>(data[k] | (static_cast<std::uint8_t>(random()) & ~significant[k]));
        }
        const std::uint32_t flo = id++;
        // Levels are 1 << depth, so every value RandomValues can give is legal. Each case takes a
        // fresh photoflo id, since the earlier photoflos are not destroyed.
        ASSERT_TRUE(Execute(flo, {SingleImport(c.width, c.height, 1u << c.depth,
                                               Bytes{c.inFill, c.inPixel, c.inStride, 0, c.inPad, 0, 0, 0}),
                                  SingleExport(1, 1, Bytes{c.outFill, c.outPixel, c.outStride, c.outPad})}));
        const std::vector<Bytes> answers = Put(flo, 1, data, c.chunk);
        // Answers other than errors are let through here; the test is about the bytes, which are
        // compared below.
        for (const Bytes& a : answers)
            ASSERT_NE(a[0], 0) << "error " << int(a[1]) << " code " << int(a.size() > 11 ? a[11] : 0);
        const Bytes got = GetAll(flo, 2);
        if (same)
            EXPECT_EQ(got, data);
        else
            EXPECT_EQ(got, uncompressedtest::Encode(out, values));
    }
}

// The photoflo is fed and drained in four rounds of 8192 bytes. Because each round empties the
// export before the next one starts, data becomes available anew four times, which is what tells
// the notify values apart.
TEST_P(XieExportsOnTheWire, ExportAvailableFollowsTheNotifyValue)
{
    // Lines of 4096 bytes sent two at a time: each pair fills a standard strip.
    const std::uint32_t width = 4096, height = 8;
    Bytes data(width * height);
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<std::uint8_t>(k * 7);
    std::uint32_t id = xie->IdBase() + 1;
    for (std::uint8_t notify : {1, 2, 3}) {
        SCOPED_TRACE(int(notify));
        const std::uint32_t flo = id++;
        // The last argument asks the photoflo itself for its done event, which is separate from
        // the export's own notify value.
        ASSERT_TRUE(Execute(flo,
                            {SingleImport(width, height, 256, Bytes{2, 2, 8, 0, 1, 0, 0, 0}),
                             SingleExport(1, notify, Bytes{2, 2, 8, 1})},
                            1));
        int available = 0;
        Bytes got;
        for (std::uint32_t line = 0; line < height; line += 2) {
            const Bytes piece(data.begin() + line * width, data.begin() + (line + 2) * width);
            const std::vector<Bytes> answers = xie->Run(xie->Request(
                "PutClientData",
                {{"floId", flo}, {"element", 1}, {"final", line + 2 == height ? 1u : 0u}, {"byteCount", 2 * width}},
                piece));
            // An ExportAvailable event may come along with the answers to the put or to the read,
            // so both are counted.
            available += Kinds(answers, ExportAvailableKind);
            std::vector<Bytes> events;
            const Bytes part = GetAll(flo, 2, 0, &events);
            available += Kinds(events, ExportAvailableKind);
            // Done is expected only with the read of the last round: the photoflo cannot finish
            // while its export still holds data the client has not fetched.
            EXPECT_EQ(Kinds(events, PhotofloDoneKind), line + 2 == height ? 1 : 0);
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, data);
        // Notify 1 announces nothing, 2 announces the first data only, and 3 announces each of the
        // four rounds.
        EXPECT_EQ(available, notify == 1 ? 0 : notify == 2 ? 1 : 4);
    }
}

// One way to ask ExportPhotomap for a form. `parameters` has to be a multiple of four bytes long,
// since its size divided by 4 is sent as lengthParams.
struct Stored {
    const char* name;
    std::uint32_t levels;
    std::uint16_t technique;
    Bytes parameters;
    std::uint16_t recorded;  // the decode technique the photomap records
};

// Photomaps filled by ExportPhotomap, read back by an ImportPhotomap into ExportClientPhoto:
// the pixels are the client's whatever form the photomap chose.
TEST_P(XieExportsOnTheWire, PhotomapsKeepThePixelsInTheFormTheyChose)
{
    std::mt19937 random(61);
    // With technique 1 the first parameter byte is the choice left to the server. Choice 1 is
    // expected to give a coded form, 16, only for two levels; with sixteen levels it falls back to
    // uncompressed, 2, as choices 0 and 2 do.
    const Stored cases[] = {
        {"server choice 0", 256, 1, {0, 0, 0, 0}, 2},
        {"server choice 2", 200, 1, {2, 0, 0, 0}, 2},
        {"server choice 1 of uncompressed", 16, 1, {1, 0, 0, 0}, 2},
        {"server choice 1 of two levels", 2, 1, {1, 0, 0, 0}, 16},
        {"server choice 0 of two levels", 2, 1, {0, 0, 0, 0}, 2},
        {"uncompressed as imported", 256, 2, {2, 2, 8, 1}, 2},
        {"uncompressed repacked", 256, 2, {1, 2, 12, 4}, 2},
        {"bits kept canonical", 2, 2, {2, 2, 1, 1}, 2},
        {"PackBits", 2, 16, {2, 0, 0, 0}, 16},
        {"G4", 2, 8, {2, 0, 0, 0}, 8},
    };
    const std::uint32_t width = 37, height = 6;
    std::uint32_t id = xie->IdBase() + 1;
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.name);
        // The smallest depth used here that holds the levels: 2 gives 1, 16 gives 4, and 200 and
        // 256 give 8. Pixels of depth 4 still travel one to a byte, because the stride is 8 for
        // all but single bits.
        const std::uint32_t depth = c.levels <= 2 ? 1 : c.levels <= 16 ? 4 : 8;
        const std::uint8_t stride = depth == 1 ? 1 : 8;
        Values values(1);
        // A remainder is used and not a mask because 200 levels is no power of two: a mask of 8
        // bits would let through values from 200 to 255, which the import does not allow.
        for (std::uint32_t i = 0; i < width * height; ++i)
            values[0].push_back(static_cast<std::uint32_t>(random()) % c.levels);
        const Stream in = Layout(depth, stride, 2, 2, 1, width, height, true);
        // Photomaps and photoflos draw on the same counter, as X resource ids of one client share
        // one space.
        const std::uint32_t photomap = id++;
        ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
        const std::uint32_t store = id++;
        ASSERT_TRUE(
            Execute(store, {SingleImport(width, height, c.levels, Bytes{2, 2, stride, 0, 1, 0, 0, 0}),
                            xie::Element(Raw(), "ExportPhotomap",
                                         {{"src", 1},
                                          {"photomap", photomap},
                                          {"technique", c.technique},
                                          {"lengthParams", static_cast<std::uint32_t>(c.parameters.size() / 4)}},
                                         c.parameters)}));
        for (const Bytes& a : Put(store, 1, uncompressedtest::Encode(in, values)))
            ASSERT_NE(a[0], 0) << "error " << int(a[1]) << " flo error " << int(a[11]);
        const Bytes query = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
        // The size is checked first, as the fields below are read by offset, up to the levels at
        // 36.
        ASSERT_GE(query.size(), 48u);
        EXPECT_EQ(query[1], 1) << "populated";
        EXPECT_EQ(Raw().Get16(query, 10), c.recorded);
        EXPECT_EQ(Raw().Get32(query, 12), width);
        EXPECT_EQ(Raw().Get32(query, 36), c.levels);
        if (c.recorded != 2)
            continue;  // coded photomaps are read back once the coded imports are in place
        // Read back with a pad of one byte: the canonical form's padded lines never reach a
        // client that did not ask for them.
        const std::uint32_t read = id++;
        // This photoflo needs no client data, so it can run from the photomap as soon as it is
        // executed. The export uses the import's layout whatever the photomap holds: the repacked
        // case stores 37 pixels at 12 bits, 56 bytes a line, and still has to come back as 37.
        ASSERT_TRUE(Execute(read, {xie::Element(Raw(), "ImportPhotomap", {{"photomap", photomap}}),
                                   SingleExport(1, 1, Bytes{2, 2, stride, 1})}));
        EXPECT_EQ(GetAll(read, 2),
                  uncompressedtest::Encode(Layout(depth, stride, 2, 2, 1, width, height, false), values));
    }
}

// Three bands left to the server are kept canonical and described as three planes of 32-bit
// padded lines, which an ImportPhotomap reads back as such.
TEST_P(XieExportsOnTheWire, ThreeBandPhotomapsLeftToTheServerReadBackByPlane)
{
    // Nine bytes to a line is no multiple of four, so padded lines of 12 bytes would show: a plane
    // is 36 bytes without padding and 48 with it.
    const std::uint32_t width = 9, height = 4;
    std::mt19937 random(62);
    Values values(3);
    for (int b = 0; b < 3; ++b)
        for (std::uint32_t i = 0; i < width * height; ++i)
            values[static_cast<std::size_t>(b)].push_back(static_cast<std::uint32_t>(random()) & 0xFF);
    Bytes pixels;  // interleaved by pixel, band 0 first
    for (std::uint32_t i = 0; i < width * height; ++i)
        for (int b = 0; b < 3; ++b)
            pixels.push_back(static_cast<std::uint8_t>(values[static_cast<std::size_t>(b)][i]));
    const std::uint32_t photomap = xie->IdBase() + 1, store = xie->IdBase() + 2, read = xie->IdBase() + 3;
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
    // All three bands come interleaved in one stream, 9 x 4 x 3 = 108 bytes, so a single Put on
    // band 0 delivers them. The 16 bytes of decode parameters are the 4 units of lengthParams.
    const Bytes import = xie::Element(Raw(), "ImportClientPhoto",
                                      {{"class", 2},
                                       {"width0", width},
                                       {"width1", width},
                                       {"width2", width},
                                       {"height0", height},
                                       {"height1", height},
                                       {"height2", height},
                                       {"levels0", 256},
                                       {"levels1", 256},
                                       {"levels2", 256},
                                       {"technique", 3},
                                       {"lengthParams", 4}},
                                      Bytes{0, 0, 0, 2, 24, 0, 0, 2, 1, 0, 0, 1, 1, 0, 0, 0});
    ASSERT_TRUE(
        Execute(store,
                {import, xie::Element(Raw(), "ExportPhotomap",
                                      {{"src", 1}, {"photomap", photomap}, {"technique", 1}, {"lengthParams", 1}},
                                      Bytes{0, 0, 0, 0})}));
    for (const Bytes& a : Put(store, 1, pixels))
        ASSERT_NE(a[0], 0) << "error " << int(a[1]) << " flo error " << int(a[11]);
    const Bytes query = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
    ASSERT_GE(query.size(), 48u);
    EXPECT_EQ(query[8], 2) << "three bands";
    // 3 is the technique for three uncompressed bands, the same number the import above uses;
    // photomaps of one band record 2.
    EXPECT_EQ(Raw().Get16(query, 10), 3);
    // Read back as three planes of bytes without padding.
    ASSERT_TRUE(Execute(read, {xie::Element(Raw(), "ImportPhotomap", {{"photomap", photomap}}),
                               xie::Element(Raw(), "ExportClientPhoto",
                                            {{"src", 1}, {"notify", 1}, {"technique", 3}, {"lengthParams", 3}},
                                            Bytes{8, 8, 8, 2, 1, 1, 1, 2, 1, 2, 0, 0})}));
    // Exported by plane, each band is a stream of its own on the same element, so it is fetched by
    // band number and has to be exactly that band's 36 values.
    for (std::uint8_t b = 0; b < 3; ++b) {
        Bytes expected;
        for (std::uint32_t v : values[b])
            expected.push_back(static_cast<std::uint8_t>(v));
        EXPECT_EQ(GetAll(read, 2, b), expected) << "band " << int(b);
    }
}

// The import announces 8 x 4 = 32 bytes but gets 16 with final set, so the photoflo cannot
// complete the picture. The photomap may only change when a photoflo succeeds, so the query has to
// find it unpopulated, with no partial image.
TEST_P(XieExportsOnTheWire, AFailedFloLeavesThePhotomapAsItWas)
{
    const std::uint32_t photomap = xie->IdBase() + 1, flo = xie->IdBase() + 2;
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());
    ASSERT_TRUE(Execute(flo, {SingleImport(8, 4, 256, Bytes{2, 2, 8, 0, 1, 0, 0, 0}),
                              xie::Element(Raw(), "ExportPhotomap",
                                           {{"src", 1}, {"photomap", photomap}, {"technique", 1}, {"lengthParams", 1}},
                                           Bytes{0, 0, 0, 0})}));
    // At most one answer is accepted from the put and from the abort, without saying which of them
    // reports the failure. What counts is the state of the photomap afterwards.
    ASSERT_TRUE(Put(flo, 1, Bytes(16, 7), 16).size() <= 1);
    ASSERT_TRUE(xie->Run(xie->Request("Abort", {{"floId", flo}})).size() <= 1);
    const Bytes query = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
    ASSERT_GE(query.size(), 32u);
    EXPECT_EQ(query[1], 0) << "still empty";
}

TEST_P(XieExportsOnTheWire, LutsAndRoisGoThroughTheirResources)
{
    const std::uint32_t lut = xie->IdBase() + 1, roi = xie->IdBase() + 2;
    ASSERT_TRUE(xie->Run(xie->Request("CreateLUT", {{"id", lut}})).empty());
    ASSERT_TRUE(xie->Run(xie->Request("CreateROI", {{"id", roi}})).empty());
    Bytes table(300);
    // With 256 levels an entry takes one byte, and the values wrap: entry 10 is 131, entry 20 is
    // 261 - 256 = 5.
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<std::uint8_t>(k * 13 + 1);
    const std::uint32_t store = xie->IdBase() + 3;
    ASSERT_TRUE(Execute(store, {xie::Element(Raw(), "ImportClientLUT",
                                             {{"class", 1}, {"bandOrder", 1}, {"length0", 300}, {"levels0", 256}}),
                                xie::Element(Raw(), "ExportLUT", {{"src", 1}, {"lut", lut}})}));
    for (const Bytes& a : Put(store, 1, table, 128))
        ASSERT_NE(a[0], 0) << "error " << int(a[1]) << " flo error " << int(a[11]);
    const std::uint32_t read = xie->IdBase() + 4;
    ASSERT_TRUE(Execute(read, {xie::Element(Raw(), "ImportLUT", {{"lut", lut}}),
                               xie::Element(Raw(), "ExportClientLUT",
                                            {{"src", 1}, {"notify", 1}, {"bandOrder", 1}, {"start0", 10}})}));
    // start0 is 10, so the export skips the first ten entries and sends the other 290, beginning
    // with 131.
    EXPECT_EQ(GetAll(read, 2), Bytes(table.begin() + 10, table.end()));

    // Two overlapping rectangles come back banded: three rows.
    const Bytes rectangles = xie::Words(Raw(), {0, 0, 4, 4, 2, 2, 4, 4});
    const std::uint32_t storeRoi = xie->IdBase() + 5;
    ASSERT_TRUE(Execute(storeRoi, {xie::Element(Raw(), "ImportClientROI", {{"rectangles", 2}}),
                                   xie::Element(Raw(), "ExportROI", {{"src", 1}, {"roi", roi}})}));
    for (const Bytes& a : Put(storeRoi, 1, rectangles))
        ASSERT_NE(a[0], 0) << "error " << int(a[1]) << " flo error " << int(a[11]);
    const std::uint32_t readRoi = xie->IdBase() + 6;
    ASSERT_TRUE(Execute(readRoi, {xie::Element(Raw(), "ImportROI", {{"roi", roi}}),
                                  xie::Element(Raw(), "ExportClientROI", {{"src", 1}, {"notify", 1}})}));
    EXPECT_EQ(GetAll(readRoi, 2), xie::Words(Raw(), {0, 0, 4, 2, 0, 2, 6, 2, 2, 4, 4, 2}));
}

// The parameters are the byte-order letters of the X connection setup: 'l' for least significant
// byte first, 'B' for most significant first.
INSTANTIATE_TEST_SUITE_P(ByteOrders, XieExportsOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // Googletest requires these suffixes to be unique and free of
                             // punctuation.
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
