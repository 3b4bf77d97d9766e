// The XIE client's encodings against bytes written out by hand from the protocol's encoding,
// in both byte orders.

#include "tests/support/xie_wire.h"

#include <gtest/gtest.h>

namespace {

using ovx::test::RawClient;
namespace xie = ovx::test::xie;
using Bytes = std::vector<std::uint8_t>;

// A client that never connects: only its byte order is used.
struct Ordered : RawClient {
    // The character is the X connection setup's byte-order mark: 'l' puts the least significant
    // byte first, 'B' the most significant. The encoders and parsers take the order from the
    // client passed to them.
    explicit Ordered(char order) { SetByteOrder(order); }
};

TEST(XieWire, RequestsLayTheirFieldsOutInTheClientsOrder)
{
    const Ordered lsb('l');
    const Ordered msb('B');
    // The same request in both orders: the two one-byte opcodes stay put, while the length (2
    // units for 8 bytes) and each version number swap their bytes.
    EXPECT_EQ(xie::Request(lsb, 140, "QueryImageExtension", {{"majorVersion", 5}, {"minorVersion", 1}}),
              (Bytes{140, 1, 2, 0, 5, 0, 1, 0}));
    EXPECT_EQ(xie::Request(msb, 140, "QueryImageExtension", {{"majorVersion", 5}, {"minorVersion", 1}}),
              (Bytes{140, 1, 0, 2, 0, 5, 0, 1}));
    // CreateROI is the tenth of the names numbered from 3, so its minor opcode is 3 + 9 = 12.
    EXPECT_EQ(xie::Request(msb, 133, "CreateROI", {{"id", 0x01020304}}), (Bytes{133, 12, 0, 2, 1, 2, 3, 4}));
    // A one-byte field leaves the other three bytes of its unit zero.
    EXPECT_EQ(xie::Request(lsb, 133, "QueryTechniques", {{"techniqueGroup", 12}}), (Bytes{133, 2, 2, 0, 12, 0, 0, 0}));
    // Fields of 4, 2 and 1 bytes in one request: 20 bytes make 5 units, and the last two values
    // fill single bytes at offsets 18 and 19.
    EXPECT_EQ(
        xie::Request(
            msb, 133, "GetClientData",
            {{"nameSpace", 1}, {"floId", 2}, {"maxBytes", 3}, {"element", 4}, {"terminate", 5}, {"bandNumber", 6}}),
        (Bytes{133, 23, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 5, 6}));
    // A tail (the elements) counts in the length and is padded to 4.
    EXPECT_EQ(xie::Request(lsb, 133, "CreatePhotoflo", {{"floId", 9}, {"numElements", 1}}, Bytes{0xAA, 0xBB}),
              (Bytes{133, 17, 4, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB, 0, 0}));
    // An unknown name gives no bytes at all, not a header without a body.
    EXPECT_TRUE(xie::Request(lsb, 133, "NoSuchRequest").empty());
}

TEST(XieWire, ElementsCarryTheirTypeLengthAndVariablePart)
{
    const Ordered lsb('l');
    const Ordered msb('B');
    // An element opens with a 16-bit type and a 16-bit length, so unlike a request's opcodes its
    // type follows the byte order too.
    EXPECT_EQ(xie::Element(msb, "ImportROI", {{"roi", 0x0A0B0C0D}}), (Bytes{0, 8, 0, 2, 10, 11, 12, 13}));
    EXPECT_EQ(xie::Element(lsb, "BandSelect", {{"src", 3}, {"bandNumber", 2}}), (Bytes{12, 0, 2, 0, 3, 0, 2, 0}));
    // The 24 fixed bytes and the 4 variable ones give a length of 7 units. lengthParams is passed
    // in by the caller and is not worked out from the variable part.
    const Bytes dither = xie::Element(msb, "Dither",
                                      {{"src", 1},
                                       {"bandMask", 7},
                                       {"levels0", 2},
                                       {"levels1", 3},
                                       {"levels2", 4},
                                       {"technique", 4},
                                       {"lengthParams", 1}},
                                      Bytes{8, 0, 0, 0});
    EXPECT_EQ(dither, (Bytes{0, 21, 0, 7, 0, 1, 7, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 4, 0, 1, 8, 0, 0, 0}));
    const Bytes blend = xie::Element(lsb, "Blend",
                                     {{"src1", 1},
                                      {"src2", 2},
                                      {"alpha", 3},
                                      {"domainTag", 4},
                                      {"bandMask", 5},
                                      {"alphaConstant", xie::FloatBits(1.0f)}});
    // Fatal on failure, because the checks below index and slice up to byte 40.
    ASSERT_EQ(blend.size(), 40u);
    EXPECT_EQ((Bytes(blend.begin(), blend.begin() + 10)), (Bytes{13, 0, 10, 0, 1, 0, 2, 0, 3, 0}));
    EXPECT_EQ(blend[20], 4);
    EXPECT_EQ(blend[22], 5);
    // 1.0f has the bits 0x3F800000, which come out lowest byte first here.
    EXPECT_EQ((Bytes(blend.begin() + 36, blend.end())), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(xie::Words(msb, {0x11223344}), (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST(XieWire, EveryElementTypeHasItsLayout)
{
    const auto& elements = xie::ElementLayouts();
    ASSERT_EQ(elements.size(), 37u);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The table must be in code order without gaps: entry 0 has code 1 and entry 36 has code
        // 37.
        EXPECT_EQ(elements[i].code, i + 1) << elements[i].name;
        // A field must end inside the fixed part, because the encoder sizes its buffer from units
        // and writes at the field's offset without growing it.
        for (const xie::Field& field : elements[i].fields)
            EXPECT_LE(field.offset + field.width, elements[i].units * 4) << elements[i].name << " " << field.name;
    }
    ASSERT_EQ(xie::RequestLayouts().size(), 26u);
    for (std::size_t i = 0; i < xie::RequestLayouts().size(); ++i)
        EXPECT_EQ(xie::RequestLayouts()[i].code, i + 1) << xie::RequestLayouts()[i].name;
}

TEST(XieWire, AnswersAreReadInTheClientsOrder)
{
    const Ordered msb('B');
    // 32 fixed bytes and four level words: the length field of 4 gives 4 * 4 + 32 = 48, which the
    // parser requires.
    Bytes reply(48, 0);
    const Bytes head = {1, 0, 0, 7, 0, 0, 0, 4, 0, 5, 0, 0, 1, 2, 0, 24, 0, 0, 0, 128, 0xFF, 0xFF, 0xFF, 0x82};
    std::copy(head.begin(), head.end(), reply.begin());
    const Bytes levels = {0, 0, 0, 2, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    std::copy(levels.begin(), levels.end(), reply.begin() + 32);
    xie::ImageExtensionReply info;
    ASSERT_TRUE(xie::ParseImageExtension(msb, reply, &info));
    EXPECT_EQ(info.sequence, 7);
    EXPECT_EQ(info.majorVersion, 5);
    EXPECT_EQ(info.mantissaBits, 24);
    EXPECT_EQ(info.maximumExponent, 128);
    // The bytes FF FF FF 82 are read as a signed number, hence -126.
    EXPECT_EQ(info.minimumExponent, -126);
    EXPECT_EQ(info.levels, (std::vector<std::uint32_t>{2, 256, 65536, 16777216}));

    const Ordered lsb('l');
    // 44 bytes: the length field of 3 covers one 12-byte entry after the first 32. The entry is 8
    // fixed bytes and a 4-letter name, which needs no padding.
    const Bytes techniques = {1, 0, 3, 0, 3, 0, 0, 0, 1, 0, 0, 0,  0, 0, 0,   0, 0, 0, 0,   0,   0,   0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 12, 2, 0, 128, 4, 0, 0, 'A', 'B', 'C', 'D'};
    std::vector<xie::TechniqueEntry> entries;
    ASSERT_TRUE(xie::ParseTechniques(lsb, techniques, &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].needsParameters);
    EXPECT_EQ(entries[0].group, 12);
    EXPECT_EQ(entries[0].number, 2);
    EXPECT_EQ(entries[0].name, "ABCD");
    EXPECT_EQ(entries[0].bytes, 12u);

    Bytes error(32, 0);
    // Bytes 20 to 23 are 0, 12, 0, 1, read here as technique number 12 and 1 unit. The parser also
    // returns them as one 32-bit value.
    const Bytes flo = {0, 140, 0, 9, 0, 0, 0, 5, 0, 19, 133, 17, 0, 0, 0, 6, 0, 2, 0, 22, 0, 12, 0, 1, 20};
    std::copy(flo.begin(), flo.end(), error.begin());
    const xie::ErrorFields fields = xie::ParseError(msb, error);
    EXPECT_EQ(fields.code, 140);
    EXPECT_EQ(fields.resource, 5u);
    EXPECT_EQ(fields.minorOpcode, 19);
    EXPECT_EQ(fields.majorOpcode, 133);
    EXPECT_EQ(fields.floCode, 17);
    EXPECT_EQ(fields.photospace, 6u);
    EXPECT_EQ(fields.tag, 2);
    EXPECT_EQ(fields.type, 22);
    EXPECT_EQ(fields.techniqueNumber, 12);
    EXPECT_EQ(fields.techniqueUnits, 1);
    EXPECT_EQ(fields.techniqueGroup, 20);
}

}  // namespace
