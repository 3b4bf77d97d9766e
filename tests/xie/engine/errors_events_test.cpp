// The extension's error and event packets as clients of both byte orders receive them, the
// flo-error recorders behind them, and the counters XieReset reports.

#include <gtest/gtest.h>

#include "server/os/fatal_error.h"
#include "server/protocol/errors.h"
#include "server/swap.h"
#include "tests/server/trace_capture.h"
#include "tests/xie/engine/xie_fixture.h"
#include "windowing/timestamps.h"
#include "xie/engine/counted_memory.h"

namespace xietest {
namespace {

// One row per flo-error code. The test calls `record` on a poisoned packet, sends the result to a
// native and a swapped client, and compares all 32 bytes, the last 12 of them with the column for
// that client's byte order.
struct FloErrorCase {
    std::uint8_t code;
    // Records the error into the photoflo, for the element given.
    void (*record)(XiePhotoflo* flo, const XieElement* element);
    // Bytes 20 to 31 in the server's order, and how the other order sees them.
    Bytes fields;
    // Written out instead of computed from `fields`, since which bytes change places depends on
    // the widths of the fields: a 32-bit id reverses four bytes, while a single byte stays where
    // it is.
    Bytes swappedFields;
};

// Pads to 12 bytes, the part of a 32-byte packet from byte 20 on, so the zeros after the given
// values are checked as well.
Bytes Tail(std::initializer_list<std::uint8_t> head)
{
    Bytes bytes(head);
    bytes.resize(12, 0);
    return bytes;
}

// The field bytes of a 32-bit value 0x01020304 in the server's (little-endian) order and swapped.
const Bytes Id32 = Tail({4, 3, 2, 1});
const Bytes Id32Swapped = Tail({1, 2, 3, 4});

// Binding the code as a template argument makes a function with the two-parameter signature that
// the table's `record` pointer needs.
template <std::uint8_t Code>
void Plain(XiePhotoflo* flo, const XieElement* element)
{
    XieFloElementError(flo, element, Code);
}

template <std::uint8_t Code>
void Resource(XiePhotoflo* flo, const XieElement* element)
{
    XieFloResourceError(flo, element, Code, 0x01020304);
}

// Goes through the general recorder, which takes the phototag and type as values and not from an
// element.
void Length(XiePhotoflo* flo, const XieElement* element)
{
    XieFloError(flo, element->phototag, XieElementType(element), FloLength);
}

void Domain(XiePhotoflo* flo, const XieElement* element)
{
    XieFloDomainError(flo, element, 0x0102);
}

void Operator(XiePhotoflo* flo, const XieElement* element)
{
    XieFloOperatorError(flo, element, 0x7B);
}

void Technique(XiePhotoflo* flo, const XieElement* element)
{
    // The arguments do not land in the order they are passed: 0x0102 goes to bytes 20 and 21,
    // 0x0304 to 22 and 23, and the single byte 20 to byte 24.
    XieFloTechniqueError(flo, element, 20, 0x0102, 0x0304);
}

void Value(XiePhotoflo* flo, const XieElement* element)
{
    XieFloValueError(flo, element, 0x01020304);
}

// FloID has no row because XieSendFloError refuses it; the test after this one covers its separate
// sender.
const FloErrorCase FloErrorCases[] = {
    {FloAccess, Plain<FloAccess>, Tail({}), Tail({})},
    {FloAlloc, Plain<FloAlloc>, Tail({}), Tail({})},
    {FloColormap, Resource<FloColormap>, Id32, Id32Swapped},
    {FloColorList, Resource<FloColorList>, Id32, Id32Swapped},
    {FloDomain, Domain, Tail({2, 1}), Tail({1, 2})},
    {FloDrawable, Resource<FloDrawable>, Id32, Id32Swapped},
    {FloElement, Plain<FloElement>, Tail({}), Tail({})},
    {FloGC, Resource<FloGC>, Id32, Id32Swapped},
    {FloLength, Length, Tail({}), Tail({})},
    {FloLUT, Resource<FloLUT>, Id32, Id32Swapped},
    {FloMatch, Plain<FloMatch>, Tail({}), Tail({})},
    {FloOperator, Operator, Tail({0x7B}), Tail({0x7B})},
    {FloPhotomap, Resource<FloPhotomap>, Id32, Id32Swapped},
    {FloROI, Resource<FloROI>, Id32, Id32Swapped},
    {FloSource, Plain<FloSource>, Tail({}), Tail({})},
    {FloTechnique, Technique, Tail({2, 1, 4, 3, 20}), Tail({1, 2, 3, 4, 20})},
    {FloValue, Value, Id32, Id32Swapped},
    {FloImplementation, Plain<FloImplementation>, Tail({}), Tail({})},
};

class XieErrorsAndEvents : public XieInProcess {
protected:
    // The ids, phototag, type and sequence number have differing bytes, so a field that is
    // misplaced or swapped wrongly shows up in the expected packets.
    void SetUp() override
    {
        XieInProcess::SetUp();
        flo = XieAllocFlo(client, 1);
        ASSERT_NE(flo, nullptr);
        flo->floId = 0x11223344;
        flo->photospaceId = 0x55667788;
        element = XieAllocElement(0, 8, 0);
        ASSERT_NE(element, nullptr);
        element->phototag = 0x0102;
        // The type is stored in the server's order at the start of the protocol element; the
        // packets below are expected to carry it as 0x0A0B.
        const std::uint16_t type = 0x0A0B;
        std::memcpy(element->protocolElement, &type, sizeof type);
        flo->elements[1] = element;
        // The receiving client's current request: minor 19 of the extension.
        current = {major, 19, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // Both clients point at the same bytes, from which the senders take the opcodes. The array
        // is a member so that it outlives SetUp.
        client->request = current.data();
        swappedClient->request = current.data();
        client->sequence = 0x0304;
        swappedClient->sequence = 0x0304;
    }

    void TearDown() override
    {
        // The flo was allocated for a client of the fixture, so it goes before the base class
        // takes the clients down.
        XieFreeFlo(flo);
        XieInProcess::TearDown();
    }

    XiePhotoflo* flo = nullptr;
    XieElement* element = nullptr;
    Bytes current;
};

TEST_F(XieErrorsAndEvents, EveryFloErrorCodeReachesBothByteOrders)
{
    for (const FloErrorCase& c : FloErrorCases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // The 0xEE fill exposes every byte a recorder leaves unwritten. Byte 11 holds the code and
        // is cleared, so the code read back after the call is one the recorder stored.
        std::memset(flo->errorPacket, 0xEE, sizeof flo->errorPacket);
        flo->errorPacket[11] = 0;
        c.record(flo, element);
        EXPECT_EQ(XieFloErrorCode(flo), c.code);
        // One recorded error is sent twice, first native and then swapped, so the first send must
        // leave the record fit for the second.
        for (ClientRecord* who : {client, swappedClient}) {
            ovx::test::ClearClientOutput();
            EXPECT_EQ(XieSendFloError(who, flo), 0);
            const Bytes& out = Output(who);
            ASSERT_EQ(out.size(), 32u);
            const bool swap = who->swapped;
            // FloAccess goes out with a zero phototag and type, although its recorder is given the
            // same element as the others.
            const Bytes tagAndType = c.code == FloAccess ? Bytes{0, 0, 0, 0}
                                     : swap              ? Bytes{1, 2, 0x0A, 0x0B}
                                                         : Bytes{2, 1, 0x0B, 0x0A};
            Bytes expected = {0, static_cast<std::uint8_t>(XieErrorBase + 6)};
            // Bytes 2 to 15: sequence number, flo id, minor opcode as 16 bits, major opcode, error
            // code and photospace id. Minor 19 is therefore 19, 0 in native order and 0, 19
            // swapped.
            const Bytes head = swap
                                   ? Bytes{3, 4, 0x11, 0x22, 0x33, 0x44, 0, 19, major, c.code, 0x55, 0x66, 0x77, 0x88}
                                   : Bytes{4, 3, 0x44, 0x33, 0x22, 0x11, 19, 0, major, c.code, 0x88, 0x77, 0x66, 0x55};
            expected.insert(expected.end(), head.begin(), head.end());
            expected.insert(expected.end(), tagAndType.begin(), tagAndType.end());
            const Bytes& fields = swap ? c.swappedFields : c.fields;
            expected.insert(expected.end(), fields.begin(), fields.end());
            EXPECT_EQ(out, expected) << (swap ? "swapped" : "native");
        }
    }
}

TEST_F(XieErrorsAndEvents, FloIdIsNeverSentFromARecordedError)
{
    // 0 stands for no recorded error and 9 is the FloID code, as byte 11 of the packet expected
    // below shows. Each is answered with BadImplementation and no output.
    for (const std::uint8_t code : {0, 9, 20, 255}) {
        ovx::test::ClearClientOutput();
        flo->errorPacket[11] = code;
        // Cleared first so that the check after the call shows a refused send leaves it alone; the
        // successful send further down sets it to 1.
        yieldNow = 0;
        EXPECT_EQ(XieSendFloError(client, flo), BadImplementation) << int(code);
        EXPECT_TRUE(Output(client).empty());
        EXPECT_EQ(yieldNow, 0);
    }
    // It belongs to its own sender, with the request's ids.
    ovx::test::ClearClientOutput();
    EXPECT_EQ(XieSendFloIdError(swappedClient, 0x01020304, 0x05060708), 0);
    EXPECT_EQ(yieldNow, 1);
    // The second argument, 0x05060708, is the flo id at bytes 4 to 7, and the first, 0x01020304,
    // is the photospace id at bytes 12 to 15. Neither comes from the fixture's flo.
    Bytes expected = {0, static_cast<std::uint8_t>(XieErrorBase + 6), 3, 4, 5, 6, 7, 8, 0, 19, major, 9, 1, 2, 3, 4};
    expected.resize(32, 0);
    EXPECT_EQ(Output(swappedClient), expected);
}

TEST_F(XieErrorsAndEvents, NothingReachesAGoneClient)
{
    // A valid error is recorded first, so that the `gone` flag is what keeps the packet back and
    // not an empty record.
    XieFloElementError(flo, element, FloMatch);
    client->gone = 1;
    EXPECT_EQ(XieSendFloError(client, flo), 0);
    EXPECT_EQ(XieSendFloIdError(client, 1, 2), 0);
    EXPECT_EQ(XieSendResourceError(client, XieROIError, 3), 0);
    // Events take their receiver from the flo, unlike errors, whose sender is handed the client.
    flo->executingClient = client;
    flo->eventPacket[0] = XiePhotofloDoneEvent;
    EXPECT_EQ(XieSendFloEvent(flo), 0);
    EXPECT_TRUE(Output(client).empty());
    client->gone = 0;
}

TEST_F(XieErrorsAndEvents, ResourceErrorsCarryTheIdAndBothOpcodes)
{
    EXPECT_EQ(XieSendResourceError(swappedClient, XieLUTError, 0x01020304), 0);
    // The resource id follows the sequence number at bytes 4 to 7, then come the minor opcode as
    // 16 bits and the major opcode. Byte 11 stays zero, since this error has no flo code.
    Bytes expected = {0, static_cast<std::uint8_t>(XieErrorBase + 1), 3, 4, 1, 2, 3, 4, 0, 19, major};
    expected.resize(32, 0);
    EXPECT_EQ(Output(swappedClient), expected);
}

TEST_F(XieErrorsAndEvents, EventsAreFilledWhenSentAndSwappedByKind)
{
    struct Case {
        std::uint8_t kind;
        Bytes swappedFields;  // bytes 20-31 of a packet holding 1, 2, ... 12 there
    };
    // The rows show each kind's field widths. XieColorAllocEvent, for example, swaps as 4, 2, 1, 1
    // and 4 bytes, so 5, 6 becomes 6, 5 while 7 and 8 keep their places. XiePhotofloDoneEvent has
    // nothing to swap.
    const Case cases[] = {
        {XieColorAllocEvent, {4, 3, 2, 1, 6, 5, 7, 8, 12, 11, 10, 9}},
        {XieDecodeNotifyEvent, {2, 1, 3, 4, 8, 7, 6, 5, 12, 11, 10, 9}},
        {XieExportAvailableEvent, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
        {XieImportObscuredEvent, {4, 3, 2, 1, 6, 5, 8, 7, 10, 9, 12, 11}},
        {XiePhotofloDoneEvent, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    // The timestamp expected at bytes 4 to 7 of each event comes from this clock; the test never
    // writes it into the packet.
    ClockNow.milliseconds = 0x0A0B0C0D;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        for (ClientRecord* who : {client, swappedClient}) {
            ovx::test::ClearClientOutput();
            // The packet is rebuilt for each client, so no header field or byte order left from
            // the previous send can make the comparison pass.
            std::memset(flo->eventPacket, 0, sizeof flo->eventPacket);
            flo->eventPacket[0] = c.kind;
            flo->eventPacket[1] = 3;
            PutCard16(flo->eventPacket, 16, element->phototag);
            PutCard16(flo->eventPacket, 18, 0x0A0B);
            for (int i = 0; i < 12; ++i)
                flo->eventPacket[20 + i] = static_cast<std::uint8_t>(i + 1);
            flo->executingClient = who;
            EXPECT_EQ(XieSendFloEvent(flo), 0);
            const Bytes& out = Output(who);
            ASSERT_EQ(out.size(), 32u);
            EXPECT_EQ(out[0], XieEventBase + c.kind);
            EXPECT_EQ(out[1], 3);
            const bool swap = who->swapped;
            // Bytes 2 to 19: sequence number, time, photospace id, flo id, phototag and type. The
            // photospace id comes before the flo id here, while in the error packets it comes
            // after.
            const Bytes head = swap ? Bytes{3,    4,    0x0A, 0x0B, 0x0C, 0x0D, 0x55, 0x66, 0x77,
                                            0x88, 0x11, 0x22, 0x33, 0x44, 1,    2,    0x0A, 0x0B}
                                    : Bytes{4,    3,    0x0D, 0x0C, 0x0B, 0x0A, 0x88, 0x77, 0x66,
                                            0x55, 0x44, 0x33, 0x22, 0x11, 2,    1,    0x0B, 0x0A};
            EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 20), head) << (swap ? "swapped" : "native");
            const Bytes native = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
            EXPECT_EQ(Bytes(out.begin() + 20, out.end()), swap ? c.swappedFields : native);
        }
    }
    flo->eventPacket[0] = 5;
    EXPECT_EQ(XieSendFloEvent(flo), BadImplementation);
}

TEST_F(XieErrorsAndEvents, ARecordedErrorClearsTheFieldsOfAnEarlierOne)
{
    // All ones in bytes 20 to 23 would show through if recording FloSource, which has no fields of
    // its own, left the old value standing.
    XieFloValueError(flo, element, 0xFFFFFFFF);
    XieFloError(flo, 3, 4, FloSource);
    EXPECT_EQ(XieFloErrorCode(flo), FloSource);
    for (int i = 20; i < 32; ++i)
        EXPECT_EQ(flo->errorPacket[i], 0) << i;
}

class XieReset : public XieInProcess {};

// The strip counters are raised by hand, so no real strips exist, while the allocation is real.
// Each has to be undone at the end because the counters are global and outlive the test.
TEST_F(XieReset, AGenerationEndingWithBlocksOutLogsThemAndTheCountersCarryOn)
{
    TraceCapture trace;
    void* leaked = XieAllocate(16);
    const std::int32_t strips = XieStripCount;
    XieStripCount += 2;
    XieStripBytes += 100;
    // Read after the allocation above, so it includes that block and is the exact number the log
    // line must show.
    const std::int32_t outstanding = XieAllocationCount;
    CloseAllExtensions();
    EXPECT_NE(trace.Text().find("XieReset: " + std::to_string(outstanding) + " allocs still outstanding.\n"),
              std::string::npos)
        << trace.Text();
    EXPECT_NE(trace.Text().find("XieReset: " + std::to_string(XieStripCount) + " strips with " +
                                std::to_string(XieStripBytes) + " data bytes still outstanding.\n"),
              std::string::npos)
        << trace.Text();
    EXPECT_EQ(XieAllocationCount, outstanding) << "the counters are not reset";
    // A block from the ended generation can still be freed afterwards, and the count falls by one
    // from where it stood.
    XieDeallocate(leaked);
    EXPECT_EQ(XieAllocationCount, outstanding - 1);
    XieStripCount = strips;
    XieStripBytes -= 100;
    // The next generation starts the extension again.
    XieSetUp();
    ASSERT_NE(XieExtensionEntry, nullptr);
}

}  // namespace
}  // namespace xietest
