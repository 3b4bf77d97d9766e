/*
 * Compares core protocol requests, replies, events and errors with hand-written bytes, in both
 * byte orders. The helpers take the order from the client passed in, so a test sets it on both
 * clients before the first call.
 */
#include "tests/support/core_protocol.h"

#include <gtest/gtest.h>

namespace ovx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class CoreProtocolTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without xcb-proto
        // reports no failure.
        if (CoreProtocol() == nullptr)
            GTEST_SKIP() << "xcb-proto's xproto.xml is not installed";
    }
    RawClient msb;
    RawClient lsb;
};

TEST_F(CoreProtocolTest, RequestsInBothOrders)
{
    msb.SetByteOrder('B');
    lsb.SetByteOrder('l');
    EXPECT_EQ(CoreRequest(msb, "GetAtomName", {{"atom", 0x01020304}}), (Bytes{17, 0, 0, 2, 1, 2, 3, 4}));
    EXPECT_EQ(CoreRequest(lsb, "GetAtomName", {{"atom", 0x01020304}}), (Bytes{17, 0, 2, 0, 4, 3, 2, 1}));
    // The length field counts 4-byte units: 8 fixed bytes and 3 of name are padded to 12, hence 3.
    // only_if_exists travels in byte 1 of the header.
    EXPECT_EQ(CoreRequest(msb, "InternAtom", {{"only_if_exists", 1}, {"name_len", 3}}, {'a', 'b', 'c'}),
              (Bytes{16, 1, 0, 3, 0, 3, 0, 0, 'a', 'b', 'c', 0}));
    // List values are written at the width of their protocol type, here 16 bits, so 0x0102 becomes
    // 2, 1.
    EXPECT_EQ(CoreRequest(lsb, "PolyPoint", {{"drawable", 7}, {"gc", 8}}, {0x0102, 0x0304}),
              (Bytes{64, 0, 4, 0, 7, 0, 0, 0, 8, 0, 0, 0, 2, 1, 4, 3}));
    EXPECT_EQ(CoreRequest(msb, "GrabServer"), (Bytes{36, 0, 0, 1}));
    EXPECT_TRUE(CoreRequest(msb, "NoSuchRequest").empty());
}

TEST_F(CoreProtocolTest, AnswersInBothOrders)
{
    msb.SetByteOrder('B');
    lsb.SetByteOrder('l');
    FieldValues fields;
    std::string name;

    Bytes reply(32, 0);
    reply[0] = 1;
    reply[2] = 0x00, reply[3] = 0x05;
    reply[8] = 0x00, reply[9] = 0x00, reply[10] = 0x00, reply[11] = 0x45;
    ASSERT_TRUE(DecodeReply(msb, "InternAtom", reply, &fields));
    EXPECT_EQ(fields.at("atom"), 0x45u);
    EXPECT_EQ(fields.at("sequence"), 5u);
    // One byte short of the 32 that a reply has at least.
    EXPECT_FALSE(DecodeReply(msb, "InternAtom", Bytes(31, 1), &fields));

    Bytes event(32, 0);
    // The top bit marks an event sent by SendEvent; the name must still be found from the low
    // bits, 22.
    event[0] = 22 | 0x80;
    event[2] = 0x09;  // sequence 9, least significant byte first
    event[16] = 0xFE, event[17] = 0xFF;  // x = -2
    event[26] = 1;
    ASSERT_TRUE(DecodeEvent(lsb, event, &name, &fields));
    EXPECT_EQ(name, "ConfigureNotify");
    EXPECT_EQ(fields.at("sequence"), 9u);
    // Values come back as unsigned bits without sign extension, so -2 in 16 bits reads as 0xFFFE.
    EXPECT_EQ(fields.at("x"), 0xFFFEu);
    EXPECT_EQ(fields.at("override_redirect"), 1u);

    Bytes error(32, 0);
    error[1] = 3;
    error[4] = 0x00, error[5] = 0x40, error[6] = 0x00, error[7] = 0x01;
    error[10] = 4;
    ASSERT_TRUE(DecodeError(msb, error, &name, &fields));
    EXPECT_EQ(name, "Window");
    EXPECT_EQ(fields.at("bad_value"), 0x00400001u);
    EXPECT_EQ(fields.at("major_opcode"), 4u);
    EXPECT_FALSE(DecodeEvent(msb, error, &name, &fields));  // type 0 is no event
}

}  // namespace
}  // namespace ovx::test
