/*
 * Checks what the server hands to the trace besides text: a packet header filled from two socket
 * addresses, the raw bytes of an address, and the name and window by which the server identifies
 * itself. The header and address tests need only the structures built here. The identity tests
 * open the trace library on a sink in memory, register, and compare the lines that arrive, closing
 * the library again so that the next case starts with fresh lines.
 */
#include "server/os/trace.h"
#include "win32/user32/messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <array>
#include <string>

#include "win32/libraries/trace/trace_library.h"

namespace {

// The port and the address are stored in network byte order, as the socket functions keep them.
sockaddr_in Internet(const char* address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

const sockaddr* AsAddress(const sockaddr_in& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

using Header = std::array<std::uint8_t, 22>;

// The rows vary the protocol, the direction, the flag and the length. The second row swaps the two
// addresses of the first, which shows that source and destination are not mixed up. A length above
// 16 bits must come through whole.
TEST(TraceHeader, FilledFromTheTwoAddresses)
{
    const sockaddr_in client = Internet("10.0.0.5", 3000);
    const sockaddr_in server = Internet("10.0.0.1", 6000);
    // Not an internet address. The last row uses it with neither protocol nor destination and
    // still expects a filled header instead of a refusal.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    const auto* localAddress = reinterpret_cast<const sockaddr*>(&local);
    struct Case {
        const char* protocol;
        const sockaddr* source;
        const sockaddr* destination;
        int flag;
        std::int64_t length;
        Header header;
    };
    const Case cases[] = {
        {"tcp", AsAddress(client), AsAddress(server), 0, 10, {32, 0, 0,  0, 7, 0, 0,    15,   6,    10,   0,
                                                              0,  5, 10, 0, 0, 1, 0xB8, 0x0B, 0x70, 0x17, 0}},
        {"tcp", AsAddress(server), AsAddress(client), 1, 0, {22, 0, 0,  0, 7, 0, 0,    15,   6,    10,   0,
                                                             0,  1, 10, 0, 0, 5, 0x70, 0x17, 0xB8, 0x0B, 1}},
        {"udp", AsAddress(client), AsAddress(server), 0, 0x10000, {22, 0, 1,  0, 7, 0, 0,    15,   17,   10,   0,
                                                                   0,  5, 10, 0, 0, 1, 0xB8, 0x0B, 0x70, 0x17, 0}},
        {"icmp", AsAddress(client), AsAddress(server), 0, 1, {23, 0, 0,  0, 7, 0, 0,    15,   1,    10,   0,
                                                              0,  5, 10, 0, 0, 1, 0xB8, 0x0B, 0x70, 0x17, 0}},
        {nullptr, localAddress, nullptr, 0, 2, {24, 0, 0, 0, 7, 0, 0, 15, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.protocol ? c.protocol : "null") << " flag " << c.flag << " length "
                                        << c.length);
        const TraceRecordDescriptor* descriptor =
            FillTraceHeader(c.protocol, c.source, c.destination, c.flag, c.length);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->headerLength, 22u);
        // The data length counts only the data; the 22 bytes of the header are counted separately.
        EXPECT_EQ(descriptor->dataLength, static_cast<std::uint32_t>(c.length));
        Header actual;
        std::copy(std::begin(descriptor->packetHeader), std::end(descriptor->packetHeader), actual.begin());
        EXPECT_EQ(actual, c.header);
    }
}

// Header and data together must fit in 32 bits. With 0xFFFFFFFF - 21 bytes of data the 22 of the
// header make 0x100000000, one too many; with one byte less the sum is exactly 0xFFFFFFFF and is
// accepted. A negative length is refused as well.
TEST(TraceHeader, LengthsThatDoNotFitAreRefused)
{
    const sockaddr_in client = Internet("10.0.0.5", 3000);
    EXPECT_EQ(FillTraceHeader("tcp", AsAddress(client), AsAddress(client), 0, -1), nullptr);
    EXPECT_EQ(FillTraceHeader("tcp", AsAddress(client), AsAddress(client), 0, 0xFFFFFFFFLL - 21), nullptr);
    ASSERT_NE(FillTraceHeader("tcp", AsAddress(client), AsAddress(client), 0, 0xFFFFFFFFLL - 22), nullptr);
}

TEST(SocketAddresses, InternetAddressesAndOthers)
{
    const sockaddr_in internet = Internet("192.168.1.2", 177);
    // All zero, so its family is AF_UNSPEC, which gets an answer of its own, 2, apart from the -1
    // for other families and for null.
    sockaddr unspecified{};
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    sockaddr_un local{};
    local.sun_family = AF_UNIX;

    // No real length is negative, so -5 shows whether a call has written to it.
    int length = -5;
    const std::uint8_t* bytes = nullptr;
    EXPECT_EQ(SocketAddressBytes(AsAddress(internet), &length, &bytes), 0);
    EXPECT_EQ(length, 4);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}),
              (std::array<std::uint8_t, 4>{192, 168, 1, 2}));
    // The address is answered in network byte order, just as the structure holds it.
    EXPECT_EQ(SocketIPv4Address(AsAddress(internet)), internet.sin_addr.s_addr);

    length = -5;
    EXPECT_EQ(SocketAddressBytes(&unspecified, &length, &bytes), 2);
    EXPECT_EQ(SocketAddressBytes(reinterpret_cast<const sockaddr*>(&six), &length, &bytes), -1);
    EXPECT_EQ(SocketAddressBytes(reinterpret_cast<const sockaddr*>(&local), &length, &bytes), -1);
    EXPECT_EQ(SocketAddressBytes(nullptr, &length, &bytes), -1);
    // None of the four calls that found no IPv4 address has touched the length.
    EXPECT_EQ(length, -5);
    // Without an IPv4 address the answer is 0, whatever the reason.
    EXPECT_EQ(SocketIPv4Address(&unspecified), 0u);
    EXPECT_EQ(SocketIPv4Address(reinterpret_cast<const sockaddr*>(&six)), 0u);
    EXPECT_EQ(SocketIPv4Address(nullptr), 0u);
}

// A slash, a backslash or a colon ends the directory part, and only the last extension is taken
// off, so "D:xs.1.exe" gives "xs.1". The dot in "/opt/a.b/" belongs to the directory and cuts
// nothing. A null path, or one with no file name left, falls back to "xserver".
TEST(TraceIdentity, FileNameWithoutDirectoryAndExtension)
{
    struct Case {
        const char* path;
        const char* identity;
    };
    const Case cases[] = {
        {"C:\\x\\srv.exe", "Ovela X - srv"}, {"/opt/a.b/xserver", "Ovela X - xserver"}, {nullptr, "Ovela X - xserver"},
        {"D:xs.1.exe", "Ovela X - xs.1"},    {"C:\\x\\", "Ovela X - xserver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        TraceMemory memory;
        ASSERT_TRUE(TraceLibraryOpenSink(TraceMemorySink(memory), nullptr));
        // Without a window no message is registered, so the answer is 0.
        EXPECT_EQ(RegisterWithTraceLibrary(c.path, nullptr), 0u);
        // The first line is the one written when the trace is opened; the identification is the
        // second.
        ASSERT_EQ(memory.lines.size(), 2u);
        EXPECT_EQ(memory.lines[1], std::string("%identify \"") + c.identity + "\" window=0\n");
        TraceLibraryClose();
    }
}

TEST(TraceIdentity, WindowIsPassedOn)
{
    TraceMemory memory;
    ASSERT_TRUE(TraceLibraryOpenSink(TraceMemorySink(memory), nullptr));
    // The first identification with a window registers the trace command message; later ones
    // answer the same id, which any spelling of the name finds.
    const win32::UINT id = RegisterWithTraceLibrary("/usr/bin/xserver", reinterpret_cast<win32::HWND>(0x1c));
    // Messages registered by name get ids from 0xC000 upwards.
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(RegisterWithTraceLibrary("/usr/bin/xserver", reinterpret_cast<win32::HWND>(0x1c)), id);
    EXPECT_EQ(win32::RegisterWindowMessage("DRELN_TRACE_COMMAND"), id);
    // The opening line and one line for each of the two identifications; looking up the message by
    // name adds none.
    ASSERT_EQ(memory.lines.size(), 3u);
    EXPECT_EQ(memory.lines[1], "%identify \"Ovela X - xserver\" window=1c\n");
    TraceLibraryClose();
}

}  // namespace
