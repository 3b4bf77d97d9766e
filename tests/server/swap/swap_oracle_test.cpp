// Every core request, reply, event and error in both byte orders, laid out as xcb-proto
// describes them: what the swapping produces must be the other order's encoding of the same
// values.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/server/swap/encoding.h"
#include "tests/server/swap/swap_fixture.h"
#include "tests/support/core_protocol.h"

namespace {

using ovx::test::CoreProtocol;

// A non-zero filler for unused bytes, so that a gap copied where zero is expected, or cleared
// where it should be kept, shows up in the comparison.
constexpr std::uint8_t Garbage = 0xEE;
constexpr int ListElements = 4;
// Five bytes do not fill whole units, so byte lists also exercise the padding: three more bytes
// follow.
constexpr int ByteListElements = 5;

// Returns null for an unknown name. The callers dereference the result at once, so they may only
// ask for names the protocol description contains.
const xproto::Layout* Find(const std::vector<xproto::Layout>& layouts, const std::string& name)
{
    for (const xproto::Layout& layout : layouts) {
        if (layout.name == name)
            return &layout;
    }
    return nullptr;
}

// Used for ChangeProperty in place of the layout's own list, because the width of its elements
// depends on the request's format byte.
const xproto::ListPart CardinalList{"values", 0, {{"value", 0, 4, false}}, false};
const xproto::ListPart ByteList{"bytes", 0, {{"byte", 0, 1, false}}, true};

// An event of the given layout: the type byte, the sequence number and the fields. Unused
// bytes are `unusedIn` in the input order and zero in the swapped one.
Encoded EncodeEvent(const xproto::Layout& event, std::uint8_t type, bool inputIsMsb)
{
    // The first filler belongs to the most significant byte first encoding, the second to the
    // other. With inputIsMsb true the msb gaps hold 0xEE and the lsb gaps 0.
    Encoder encoder(inputIsMsb ? Garbage : 0, inputIsMsb ? 0 : Garbage);
    encoder.Grow(32);
    encoder.Value(0, 1, type);
    if (event.hasSequence)
        encoder.Field(2, 2);
    // Format 32 makes the data five four-byte values, at offsets 12, 16, 20, 24 and 28, each to be
    // swapped as a whole.
    if (event.name == "ClientMessage") {
        // The data's layout follows the format.
        encoder.Value(1, 1, 32);
        encoder.Field(4, 4);
        encoder.Field(8, 4);
        for (int offset = 12; offset < 32; offset += 4)
            encoder.Field(offset, 4);
        return encoder.Result();
    }
    encoder.Fields(event.fixed);
    Encoded encoded = encoder.Result();
    if (event.name == "CirculateNotify" || event.name == "CirculateRequest") {
        // Byte 1 and the former parent field (bytes 12 to 15) are carried though unused.
        std::vector<std::uint8_t>& in = inputIsMsb ? encoded.msb : encoded.lsb;
        std::vector<std::uint8_t>& out = inputIsMsb ? encoded.lsb : encoded.msb;
        in[1] = 0x5A;
        out[1] = 0x5A;
        // The input holds B0 B1 B2 B3 at bytes 12 to 15 and the output B3 B2 B1 B0, so the unused
        // field is expected to be swapped as one four-byte value.
        for (int i = 0; i < 4; ++i) {
            in[12 + i] = static_cast<std::uint8_t>(0xB0 + i);
            out[15 - i] = static_cast<std::uint8_t>(0xB0 + i);
        }
    }
    return encoded;
}

class AgainstXproto : public SwappedClient {
protected:
    void SetUp() override
    {
        SwappedClient::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to look for it
        // before going on.
        if (IsSkipped())
            return;
        protocol_ = CoreProtocol();
        if (protocol_ == nullptr)
            GTEST_SKIP() << "xcb-proto's xproto.xml is not installed";
    }
    const xproto::Protocol* protocol_ = nullptr;
};

Encoded EncodeRequest(const xproto::Layout& request)
{
    // Both encodings get the same filler: unused request bytes are expected to reach the native
    // slot unchanged, not cleared.
    Encoder encoder(Garbage, Garbage);
    encoder.Grow(static_cast<std::size_t>(request.fixedSize));
    encoder.Value(0, 1, static_cast<std::uint32_t>(request.number));
    if (request.name == "SendEvent") {
        // Only the first three fields come from the layout; the 32 bytes from offset 12 are the
        // carried event. It is encoded as input from an msb client, so its gaps are garbage on
        // that side and zero in the server's order.
        encoder.Fields({request.fixed.begin(), request.fixed.begin() + 3});
        const Encoded event = EncodeEvent(*Find(CoreProtocol()->Events(), "ConfigureNotify"), 22, true);
        encoder.Bytes(12, event.msb, event.lsb);
    } else {
        encoder.Fields(request.fixed);
    }
    // Overwrites the format byte that Fields has just set, so that it agrees with the four-byte
    // elements of CardinalList.
    if (request.name == "ChangeProperty")
        encoder.Value(16, 1, 32);
    if (!request.lists.empty()) {
        const xproto::ListPart& list = request.name == "ChangeProperty" ? CardinalList : request.lists[0];
        // A negative start means the list follows directly after the fixed part. ChangeProperty
        // takes its elements from CardinalList but its position from the layout's own list.
        encoder.List(list, list.start < 0 ? request.fixedSize : request.lists[0].start,
                     list.bytes ? ByteListElements : ListElements);
    }
    encoder.PadTo4();
    // The length is known only after the padding, so it is written last. Five list bytes after an
    // 8-byte header make 13, padded to 16, which gives a length of 4.
    encoder.Value(2, 2, static_cast<std::uint32_t>(encoder.Size() / 4));
    return encoder.Result();
}

TEST_F(AgainstXproto, EveryCoreRequestReachesItsNativeSlotInTheServersOrder)
{
    // Pins the number of layouts, so that a description read only in part cannot pass by giving
    // the loop fewer cases.
    ASSERT_EQ(protocol_->Requests().size(), 120u);
    for (const xproto::Layout& request : protocol_->Requests()) {
        SCOPED_TRACE(request.name);
        const Encoded encoded = EncodeRequest(request);
        // A copy, because the handler is given a writable buffer while the encoding is still
        // needed for the comparison.
        std::vector<std::uint8_t> bytes = encoded.msb;
        EXPECT_EQ(Swapped(bytes), 0);
        EXPECT_EQ(calls(), 1);
        EXPECT_EQ(seen(), encoded.lsb);
    }
    // Opcodes outside the core requests must fail before the native slot is reached, hence the
    // call count of 0. The last two bytes are a length of 1, most significant byte first.
    for (int opcode : {0, 120, 121, 122, 123, 124, 125, 126}) {
        std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(opcode), 0, 0, 1};
        EXPECT_EQ(Swapped(bytes), BadRequest) << opcode;
        EXPECT_EQ(calls(), 0);
    }
}

TEST_F(AgainstXproto, EveryCoreEventReachesTheClientInItsOrder)
{
    ASSERT_EQ(protocol_->Events().size(), 33u);
    for (const xproto::Layout& event : protocol_->Events()) {
        SCOPED_TRACE(event.name);
        const Encoded encoded = EncodeEvent(event, static_cast<std::uint8_t>(event.number), false);
        std::uint8_t swapped[32] = {};
        eventSwapTable[event.number](encoded.lsb.data(), swapped);
        EXPECT_EQ(std::vector<std::uint8_t>(swapped, swapped + 32), encoded.msb);

        // The same event carried by SendEvent, from the client's order into the server's, with
        // the sent flag.
        const Encoded sent = EncodeEvent(event, static_cast<std::uint8_t>(event.number | 0x80), true);
        Encoder request(0, 0);
        request.Value(0, 1, 25);
        // Eleven units are 44 bytes: 12 of SendEvent's own fields and 32 of the event.
        request.Value(2, 2, 11);
        request.Field(4, 4);
        request.Field(8, 4);
        request.Bytes(12, sent.msb, sent.lsb);
        std::vector<std::uint8_t> bytes = request.Result().msb;
        EXPECT_EQ(Swapped(bytes), 0);
        EXPECT_EQ(seen(), request.Result().lsb);
    }
}

TEST_F(AgainstXproto, EveryCoreErrorReachesTheClientInItsOrder)
{
    ASSERT_EQ(protocol_->Errors().size(), 17u);
    for (const xproto::Layout& error : protocol_->Errors()) {
        SCOPED_TRACE(error.name);
        Encoder encoder(0, Garbage);
        encoder.Grow(32);
        encoder.Value(0, 1, 0);
        encoder.Value(1, 1, static_cast<std::uint32_t>(error.number));
        encoder.Field(2, 2);
        encoder.Fields(error.fixed);
        std::uint8_t swapped[32] = {};
        // An error starts with a zero type byte, so it goes through entry 0 of the table that
        // serves the events.
        eventSwapTable[0](encoder.Result().lsb.data(), swapped);
        EXPECT_EQ(std::vector<std::uint8_t>(swapped, swapped + 32), encoder.Result().msb);
    }
}

// Replies go out in place: what the native handler left zero stays zero.
Encoded EncodeReply(const xproto::Layout& reply)
{
    Encoder encoder(0, 0);
    encoder.Grow(static_cast<std::size_t>(reply.fixedSize));
    encoder.Value(0, 1, ReplyType);
    encoder.Field(2, 2);
    encoder.Field(4, 4);
    encoder.Fields(reply.fixed);
    // The font replies carry their lists through the swapper, counted by their own fields.
    if (reply.name == "QueryFont" || reply.name == "ListFontsWithInfo") {
        // The counts must match the lists written below them. Two properties of 8 bytes run from
        // offset 60 to 76, where the second list begins.
        encoder.Value(46, 2, 2);
        encoder.List(reply.lists.at(0), 60, 2);
        if (reply.name == "QueryFont") {
            encoder.Value(56, 4, 3);
            encoder.List(reply.lists.at(1), 76, 3);
        } else {
            // The name's length sits in byte 1. Six bytes from offset 76 end at 82, and the
            // padding brings the reply to 84.
            encoder.Value(1, 1, 6);
            encoder.List(ByteList, 76, 6);
        }
        encoder.PadTo4();
    }
    return encoder.Result();
}

TEST_F(AgainstXproto, EveryCoreReplyReachesTheClientInItsOrder)
{
    ASSERT_EQ(protocol_->Replies().size(), 40u);
    for (const xproto::Layout& reply : protocol_->Replies()) {
        SCOPED_TRACE(reply.name);
        const Encoded encoded = EncodeReply(reply);
        std::vector<std::uint8_t> bytes = encoded.lsb;
        output().clear();
        // The reply's layout is found by the request's opcode, since the reply itself does not
        // carry it. The write may alter the buffer, so a copy is passed.
        WriteReplyToClient(&client_, reply.number, static_cast<std::int32_t>(bytes.size()), bytes.data());
        EXPECT_EQ(output(), encoded.msb);
    }
    // A client of the server's own order gets the reply as built.
    client_.swapped = false;
    std::vector<std::uint8_t> reply = EncodeReply(*Find(protocol_->Replies(), "GetGeometry")).lsb;
    output().clear();
    WriteReplyToClient(&client_, 14, 32, reply.data());
    EXPECT_EQ(output(), EncodeReply(*Find(protocol_->Replies(), "GetGeometry")).lsb);
}

}  // namespace
