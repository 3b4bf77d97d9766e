// The length checks, the lists counted from the request length, SendEvent's event, and the
// list writers at their edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/atom.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/server/swap/swap_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request as a client of most significant byte first sends it: the opcode, byte 1, the
// length in units and the rest as given.
Bytes MsbRequest(std::uint8_t opcode, std::uint8_t data, std::uint16_t units, const Bytes& rest)
{
    // The buffer covers the announced length or the given bytes, whichever is more. One unit with
    // 4 bytes of rest gives 8 bytes, so a test can see whether anything past the announced length
    // was touched; 3 units with the same rest give 12, the last 4 zero.
    Bytes request(std::max(std::size_t{units} * 4, rest.size() + 4), 0);
    request[0] = opcode;
    request[1] = data;
    request[2] = static_cast<std::uint8_t>(units >> 8);
    request[3] = static_cast<std::uint8_t>(units);
    for (std::size_t i = 0; i < rest.size(); ++i)
        request[4 + i] = rest[i];
    return request;
}

void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    // The shifts run 24, 16, 8, 0, which puts the most significant byte first on any host.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Reads in the host's own order, which is what a handler sees after swapping; memcpy allows any
// alignment. Expectations written out as bytes take the host to be least significant byte first.
std::uint16_t Native16(const Bytes& bytes, std::size_t offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::uint32_t Native32(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Each case goes through the swapped request table with its own announced length. A refused
// request must return BadLength without reaching the handler; an accepted one must reach it once,
// and `seen` then holds the bytes as the handler got them.
TEST_F(SwappedClient, LengthChecksAndListsCountedFromTheLength)
{
    struct Case {
        const char* what;
        Bytes request;
        std::uint32_t units;  // the request length the reader found
        int result;
        // Null where the result and the call count say enough. After a refusal `seen` is empty, so
        // such a check looks at the request itself.
        std::function<void(const Bytes& request, const Bytes& seen)> check;
    };
    // 8 units are 32 bytes: 24 of fixed part and 8 of data. The element count at offset 20 stays
    // 0, so the four values are swapped only if the list is counted from the request length.
    Bytes changeProperty16 = MsbRequest(18, 0, 8, Bytes(20));
    changeProperty16[16] = 16;
    // Writes 0x0102, 0x0304, 0x0506 and 0x0708, so that a wrong swap or a wrong place shows.
    for (int i = 0; i < 4; ++i)
        Put16(changeProperty16, 24 + 2 * i, static_cast<std::uint16_t>(0x0102 + 0x0202 * i));
    // Copied after the data is in, so the two requests differ only in their format byte.
    Bytes changeProperty8 = changeProperty16;
    changeProperty8[16] = 8;
    // 9 units are 36 bytes: the 32 of the fixed part, whose mask at offset 28 has one bit set, and
    // one value.
    Bytes createWindow = MsbRequest(1, 24, 9, Bytes(32));
    Put32(createWindow, 28, 0x00000800);
    Put32(createWindow, 32, 0x11223344);
    // 6 units are 24 bytes: 8 of header, one whole 12-byte item and 4 bytes that are too few for a
    // second one.
    Bytes storeColors = MsbRequest(89, 0, 6, Bytes(20));
    Put32(storeColors, 8, 0x01020304);
    Put16(storeColors, 12, 0x0506);
    Put16(storeColors, 14, 0x0708);
    Put16(storeColors, 16, 0x090A);
    storeColors[18] = 7;
    storeColors[19] = 0xEE;
    Put32(storeColors, 20, 0xA1B2C3D4);
    // Announces 1 unit although the window id follows, so the id lies outside the request.
    Bytes destroyWindow = MsbRequest(4, 0, 1, {0x00, 0x40, 0x00, 0x05});

    const Case cases[] = {
        {"DestroyWindow of 1 unit", destroyWindow, 1, BadLength,
         [](const Bytes& request, const Bytes&) {
             // The length field is already in host order when the request is refused, but the id
             // behind it has not been touched.
             EXPECT_EQ(Native16(request, 2), 1);
             EXPECT_EQ(Bytes(request.begin() + 4, request.end()), (Bytes{0x00, 0x40, 0x00, 0x05}));
         }},
        {"DestroyWindow of 3 units", MsbRequest(4, 0, 3, {0x00, 0x40, 0x00, 0x05}), 3, 0,
         [](const Bytes&, const Bytes& seen) { EXPECT_EQ(Native32(seen, 4), 0x00400005u); }},
        {"GrabServer of 1 unit", MsbRequest(36, 9, 1, {}), 1, 0,
         [](const Bytes&, const Bytes& seen) {
             // Only the length changes order; byte 1 is a single byte and passes as sent.
             EXPECT_EQ(seen, (Bytes{36, 9, 1, 0}));
         }},
        {"GrabServer of 3 units", MsbRequest(36, 0, 3, {1, 2, 3, 4, 5, 6, 7, 8}), 3, 0,
         [](const Bytes&, const Bytes& seen) {
             // The handler is reached in spite of the extra units, and their bytes are not
             // swapped.
             EXPECT_EQ(seen, (Bytes{36, 0, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
         }},
        {"GrabServer of 0 units", MsbRequest(36, 0, 0, {}), 0, 0, nullptr},
        {"StoreColors with a partial item", storeColors, 6, 0,
         [](const Bytes&, const Bytes& seen) {
             EXPECT_EQ(Native32(seen, 8), 0x01020304u);
             EXPECT_EQ(Native16(seen, 12), 0x0506);
             EXPECT_EQ(Native16(seen, 14), 0x0708);
             EXPECT_EQ(Native16(seen, 16), 0x090A);
             EXPECT_EQ(seen[18], 7);
             EXPECT_EQ(seen[19], 0xEE);
             // The incomplete item stays in the order in which the client sent it.
             EXPECT_EQ(Bytes(seen.begin() + 20, seen.end()), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
         }},
        {"StoreColors of 1 unit", MsbRequest(89, 0, 1, {}), 1, BadLength, nullptr},
        {"CreateWindow with one value", createWindow, 9, 0,
         [](const Bytes&, const Bytes& seen) {
             EXPECT_EQ(Native32(seen, 28), 0x800u);
             EXPECT_EQ(Native32(seen, 32), 0x11223344u);
         }},
        {"CreateWindow of 7 units", MsbRequest(1, 24, 7, {}), 7, BadLength, nullptr},
        {"ChangeProperty of format 8", changeProperty8, 8, 0,
         [](const Bytes& request, const Bytes& seen) {
             EXPECT_EQ(Bytes(seen.begin() + 24, seen.end()), Bytes(request.begin() + 24, request.end()));
         }},
        {"ChangeProperty of format 16, pad value swapped too", changeProperty16, 8, 0,
         [](const Bytes&, const Bytes& seen) {
             for (int i = 0; i < 4; ++i)
                 EXPECT_EQ(Native16(seen, 24 + 2 * i), 0x0102 + 0x0202 * i) << i;
         }},
        {"ChangeProperty of 5 units", MsbRequest(18, 0, 5, {}), 5, BadLength, nullptr},
        {"SendEvent of 12 units", MsbRequest(25, 0, 12, {}), 12, BadLength, nullptr},
        {"CopyPlane of 9 units", MsbRequest(63, 0, 9, {}), 9, BadLength, nullptr},
        {"NoOperation of 0 units", MsbRequest(127, 0, 0, {}), 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Swapping writes into the request, so each case works on a copy.
        Bytes request = c.request;
        client_.request = request.data();
        client_.requestLength = c.units;
        // A marker value, so that a write to errorValue on the refusal path would show.
        client_.errorValue = 0x12345678;
        calls() = 0;
        seen().clear();
        EXPECT_EQ(swappedRequestTable[request[0]](&client_), c.result);
        EXPECT_EQ(calls(), c.result == 0 ? 1 : 0);
        if (c.result != 0) {
            EXPECT_EQ(client_.errorValue, 0x12345678u);  // a length error carries no value
        }
        if (c.check)
            c.check(request, seen());
    }
}

TEST_F(SwappedClient, SendEventRefusesTypesWithoutASwapper)
{
    for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{0x81}, std::uint8_t{35}, std::uint8_t{127}}) {
        // 11 units are 44 bytes: 12 of SendEvent's own and the 32-byte event, whose type is at
        // offset 12.
        Bytes request = MsbRequest(25, 1, 11, Bytes(40));
        request[12] = type;
        client_.errorValue = 0;
        EXPECT_EQ(Swapped(request), BadValue) << int{type};
        // The type is reported whole: 0x81 comes back as 0x81, not as 1 with the high bit taken
        // off.
        EXPECT_EQ(client_.errorValue, type);
        EXPECT_EQ(calls(), 0);
    }
    // An error packet is an event of type 0.
    Bytes request = MsbRequest(25, 1, 11, Bytes(40));
    // The filler shows any byte that is copied without belonging to a field of the error.
    std::memset(request.data() + 12, 0xEE, 32);
    request[12] = 0;
    request[13] = BadWindow;
    Put16(request, 14, 0x0102);
    Put32(request, 16, 0x03040506);
    Put16(request, 20, 0x0708);
    request[22] = 9;
    ASSERT_EQ(Swapped(request), 0);
    // Offsets here count from the event, 12 less than in the request: the 16-bit value put at 20
    // is expected at 8, and the byte at 22 is expected at 10. From byte 11 on, the filler must
    // have become zero.
    Bytes expected(32, 0);
    expected[1] = BadWindow;
    expected[2] = 0x02, expected[3] = 0x01;
    expected[4] = 0x06, expected[5] = 0x05, expected[6] = 0x04, expected[7] = 0x03;
    expected[8] = 0x08, expected[9] = 0x07;
    expected[10] = 9;
    EXPECT_EQ(Bytes(seen().begin() + 12, seen().end()), expected);
}

TEST_F(SwappedClient, ClientMessageDataFollowsTheFormat)
{
    std::uint8_t event[32];
    // Each byte tells its own offset, so a swapped byte shows where it came from: 0x43 is byte 3.
    for (int i = 0; i < 32; ++i)
        event[i] = static_cast<std::uint8_t>(0x40 + i);
    event[0] = 33;
    for (const std::uint8_t format : {8, 16, 32, 7}) {
        SCOPED_TRACE(int{format});
        event[1] = format;
        std::uint8_t swapped[32] = {};
        eventSwapTable[33](event, swapped);
        // The header is swapped alike for each format: a 16-bit field at 2 and 32-bit fields at 4
        // and 8.
        const Bytes header = {33, format, 0x43, 0x42, 0x47, 0x46, 0x45, 0x44, 0x4B, 0x4A, 0x49, 0x48};
        EXPECT_EQ(Bytes(swapped, swapped + 12), header);
        // Format 7 is none of the three known ones; its data must stay zero, as the output buffer
        // started.
        Bytes data(20, 0);
        for (int i = 0; i < 20; ++i) {
            // Finds the source by mirroring each byte within its unit. For format 32, i = 5 is
            // byte 1 of the second unit and comes from event[18], byte 2 of that unit.
            const int unit = format == 16 ? 2 : format == 32 ? 4 : 1;
            const int within = i % unit;
            if (format == 8 || format == 16 || format == 32)
                data[i] = event[12 + i - within + unit - 1 - within];
        }
        EXPECT_EQ(Bytes(swapped + 12, swapped + 32), data);
    }
}

TEST_F(SwappedClient, KeymapNotifyAndErrorsGoOutAsTheyShould)
{
    std::uint8_t keymap[32];
    for (int i = 0; i < 32; ++i)
        keymap[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Set after the fill, which also wrote byte 0.
    keymap[0] = 11;
    std::uint8_t swapped[32] = {};
    eventSwapTable[11](keymap, swapped);
    // KeymapNotify has no sequence number, only single bytes after the type, so it must go out
    // unchanged.
    EXPECT_EQ(std::memcmp(keymap, swapped, 32), 0);

    // An error sent to the client: bytes 11 to 31 are zero whatever the packet held.
    std::uint8_t error[32];
    std::memset(error, 0xEE, sizeof error);
    error[0] = 0;
    std::uint8_t out[32];
    std::memset(out, 0, sizeof out);
    SwapErrorPacket(error, out);
    for (int i = 11; i < 32; ++i)
        EXPECT_EQ(out[i], 0) << i;
}

// Stands in for an allocator short of memory. The cases wrap it in lambdas without captures, each
// with its limit written in, because the allocator takes only a size.
void* NoBufferAbove(std::int64_t size, std::int64_t limit)
{
    return size > limit ? nullptr : xalloc(size);
}

// When a buffer for the whole list is refused, the writer tries smaller ones and sends the list in
// parts. The bytes sent must be the same however the list was cut, and the caller's data must stay
// as it was.
TEST_F(SwappedClient, CopyingListWritersCutTheListWhenMemoryIsShort)
{
    struct Case {
        const char* what;
        SwapBufferAllocator allocator;
        ReplySwapProc writer;
        int size;
        // The size of each write in turn. With 20 bytes and a limit of 8, the buffer is halved
        // from 20 to 10 and then to 5; 5 bytes hold one whole 32-bit value, so five writes of 4 go
        // out.
        std::vector<std::int32_t> writes;
        int unit;
    };
    const Case cases[] = {
        {"32 bits, memory enough", xalloc, WriteSwapped32, 12, {12}, 4},
        {"32 bits, nothing above 4 bytes",
         [](std::int64_t size) { return NoBufferAbove(size, 4); },
         WriteSwapped32,
         16,
         {4, 4, 4, 4},
         4},
        {"32 bits, nothing above 8 bytes",
         [](std::int64_t size) { return NoBufferAbove(size, 8); },
         WriteSwapped32,
         16,
         {8, 8},
         4},
        {"32 bits, halved to 5 bytes",
         [](std::int64_t size) { return NoBufferAbove(size, 8); },
         WriteSwapped32,
         20,
         {4, 4, 4, 4, 4},
         4},
        {"32 bits, a remainder dropped", xalloc, WriteSwapped32, 14, {12}, 4},
        {"16 bits, nothing above 4 bytes",
         [](std::int64_t size) { return NoBufferAbove(size, 4); },
         WriteSwapped16,
         10,
         {4, 4, 2},
         2},
        {"16 bits, memory enough", xalloc, WriteSwapped16, 6, {6}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data(static_cast<std::size_t>(c.size));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i + 1);
        const Bytes original = data;
        swapBufferAllocator = c.allocator;
        output().clear();
        writes().clear();
        c.writer(&client_, c.size, data.data());
        // Put back before the checks, so that a failing case leaves no short allocator behind.
        swapBufferAllocator = xalloc;
        EXPECT_EQ(writes(), c.writes);
        EXPECT_EQ(data, original);
        Bytes expected;
        // Takes whole units only: of 14 bytes in units of 4, the last 2 are not expected.
        for (int i = 0; i + c.unit <= c.size; i += c.unit) {
            for (int j = c.unit - 1; j >= 0; --j)
                expected.push_back(original[i + j]);
        }
        EXPECT_EQ(output(), expected);
    }
}

TEST_F(SwappedClient, InPlaceListWriters)
{
    Bytes values = {1, 2, 3, 4, 5, 6};
    // 6 bytes hold one whole value: 4 bytes are written, and the two left over keep their order in
    // the buffer.
    WriteSwapped32InPlace(&client_, 6, values.data());
    EXPECT_EQ(writes(), std::vector<std::int32_t>{4});
    EXPECT_EQ(values, (Bytes{4, 3, 2, 1, 5, 6}));

    // Hosts of address lengths 4 and 5, the second padded to 8.
    Bytes hosts = {0, 0, 4, 0, 10, 0, 0, 1, 6, 0, 5, 0, 1, 2, 3, 4, 5, 0, 0, 0};
    output().clear();
    // The walk steps by the address length rounded up to 4: the first entry takes 4 + 4 bytes, so
    // the second starts at 8 and takes 4 + 8, which ends at 20. The length is needed in host order
    // for the step, although it goes out swapped.
    WriteSwappedHostEntries(&client_, static_cast<std::int32_t>(hosts.size()), hosts.data());
    EXPECT_EQ(output(), (Bytes{0, 0, 0, 4, 10, 0, 0, 1, 6, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}));
    // An address length that runs past the end stops the walk.
    Bytes broken = {0, 0, 0xFF, 0x7F, 1, 2, 3, 4};
    // The length reads 0x7FFF in host order, far more than the 4 bytes left. The field itself is
    // swapped, the address bytes stay as they are.
    WriteSwappedHostEntries(&client_, 8, broken.data());
    EXPECT_EQ(broken, (Bytes{0, 0, 0x7F, 0xFF, 1, 2, 3, 4}));

    Bytes colors = {1, 2, 3, 4, 5, 6, 7, 8};
    output().clear();
    WriteSwappedRgbItems(&client_, 8, colors.data());
    // Three 16-bit values are swapped; the last two bytes of the 8-byte item are left alone.
    EXPECT_EQ(output(), (Bytes{2, 1, 4, 3, 6, 5, 7, 8}));

    Bytes motion = {1, 2, 3, 4, 5, 6, 7, 8};
    output().clear();
    WriteSwappedMotionRecords(&client_, 8, motion.data());
    // Each record is one 32-bit value followed by two 16-bit ones.
    EXPECT_EQ(output(), (Bytes{4, 3, 2, 1, 6, 5, 8, 7}));

    Bytes item = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    SwapColorDefinition(item.data());
    // One 32-bit value, three 16-bit ones, then two single bytes that stay in place.
    EXPECT_EQ(item, (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 10, 9, 11, 12}));
}

TEST_F(SwappedClient, ListsAfterARepliesChooseTheirWriter)
{
    Bytes values = {1, 2, 3, 4};
    WriteListToClient(&client_, WriteSwapped32, 4, values.data());
    EXPECT_EQ(client_.replySwapper, WriteSwapped32);
    EXPECT_EQ(output(), (Bytes{4, 3, 2, 1}));
    // For a client in the host's order the writer is still stored, but the bytes go out as they
    // are.
    client_.swapped = false;
    output().clear();
    WriteListToClient(&client_, WriteSwapped16, 4, values.data());
    EXPECT_EQ(client_.replySwapper, WriteSwapped16);
    EXPECT_EQ(output(), values);
}

// The counts in a font reply may announce more than the buffer holds, so swapping must stop at the
// size passed in. In the first case one 8-byte property and one 12-byte character info fill the 20
// bytes after offset 60. In the second, 200 properties are announced but only one fits, and the
// last 4 bytes stay unswapped.
TEST_F(SwappedClient, FontReplyCountsAreHeldToItsSize)
{
    struct Case {
        std::uint8_t properties;
        std::size_t size;
        Bytes after;  // bytes 60 onward once swapped
    };
    // The bytes after the header count 60, 61, ...; 1000 character infos are announced.
    const Case cases[] = {
        {1, 80, {63, 62, 61, 60, 67, 66, 65, 64, 69, 68, 71, 70, 73, 72, 75, 74, 77, 76, 79, 78}},
        {200, 72, {63, 62, 61, 60, 67, 66, 65, 64, 68, 69, 70, 71}},
    };
    for (const Case& c : cases) {
        Bytes reply(c.size, 0);
        reply[0] = ReplyType;
        reply[46] = c.properties;
        // The count is in host order before the swap: 0xE8, 0x03 is 1000.
        reply[56] = 0xE8, reply[57] = 0x03;
        for (std::size_t i = 60; i < reply.size(); ++i)
            reply[i] = static_cast<std::uint8_t>(i);
        SwapFontReply(reply.data(), static_cast<std::int32_t>(reply.size()), true);
        EXPECT_EQ(Bytes(reply.begin() + 60, reply.end()), c.after) << int{c.properties};
    }
}

TEST_F(SwappedClient, AReplyWithoutASwapperEndsTheServer)
{
    std::uint8_t reply[32] = {1};
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
    // Request 4 has no reply, and 1 is the type of a reply, not of an event.
    EXPECT_EXIT(replySwapTable[4](&client_, 32, reply), testing::ExitedWithCode(1), "Not implemented");
    EXPECT_EXIT(eventSwapTable[1](reply, reply), testing::ExitedWithCode(1), "Not implemented");
}

}  // namespace

namespace {

// Puts the real atom handlers behind the swapped requests, so that a test covers the whole way
// from the client's bytes to the reply in the client's order.
class SwappedClientWithAtoms : public SwappedClient {
protected:
    void SetUp() override
    {
        // The base goes first, so that its set-up cannot replace the two table entries made here.
        SwappedClient::SetUp();
        InitAtomTable();
        requestTable[16] = HandleInternAtom;
        requestTable[17] = HandleGetAtomName;
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp.
        FreeAtomTable();
        SwappedClient::TearDown();
    }
};

TEST_F(SwappedClientWithAtoms, AtomsAndErrorsInTheClientsOrder)
{
    const std::string name = "A NEW NAME";
    // 5 units are 20 bytes: 8 of header, the 10 of the name and 2 of padding.
    Bytes intern = MsbRequest(16, 0, 5, {0, static_cast<std::uint8_t>(name.size()), 0, 0});
    std::memcpy(intern.data() + 8, name.data(), name.size());
    client_.sequence = 0x0102;
    ASSERT_EQ(Swapped(intern), 0);
    Bytes expected(32, 0);
    expected[0] = ReplyType;
    expected[2] = 0x01, expected[3] = 0x02;
    // The predefined atoms of the X protocol end at 68, so the first new name in a fresh table
    // gets 69.
    expected[11] = 69;
    EXPECT_EQ(output(), expected);

    output().clear();
    Bytes getName = MsbRequest(17, 0, 2, {0, 0, 0, 69});
    ASSERT_EQ(Swapped(getName), 0);
    expected = Bytes(32, 0);
    expected[0] = ReplyType;
    expected[2] = 0x01, expected[3] = 0x02;
    // The 10 bytes of the name round up to 12, which is 3 units.
    expected[7] = 3;  // the name's units
    expected[9] = static_cast<std::uint8_t>(name.size());
    // The recorded output ends with the name itself, without the 2 bytes of padding.
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(output(), expected);

    // An error to the client: opcode 0 is no request; bytes 11 to 31 go out zero.
    output().clear();
    SendProtocolError(&client_, 0, 0, 0x0A0B0C0D, BadRequest);
    expected = Bytes(32, 0);
    expected[1] = BadRequest;
    expected[2] = 0x01, expected[3] = 0x02;
    expected[4] = 0x0A, expected[5] = 0x0B, expected[6] = 0x0C, expected[7] = 0x0D;
    EXPECT_EQ(output(), expected);
}

}  // namespace
