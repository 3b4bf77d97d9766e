/*
 * Drives one loopback TCP connection with deadlines on receiving, and lays X wire encoding and
 * decoding over it. Every receive goes through ReceiveBefore, so a silent server makes a read fail
 * instead of hanging the test. No received bytes are buffered between calls, which lets answers be
 * read one after another. One byte order flag steers both the numbers written and the numbers
 * decoded, so it has to be set before the prefix is built and stay the same for that connection.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace ovx::test {

namespace {

// Rounds up to the next multiple of 4 by adding 3 and clearing the two low bits: 5 gives 8, while
// 0 and 8 stay as they are.
std::size_t Pad4(std::size_t count)
{
    return (count + 3) & ~std::size_t{3};
}

// A bounds-checked cursor over borrowed bytes, which must outlive it. The first read past the end
// clears `ok` for good, and from then on each read yields 0 and leaves the position alone, so a
// parser can read many fields and test `ok` once afterwards.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    bool msb;
    std::size_t position = 0;
    bool ok = true;

    bool Has(std::size_t count)
    {
        if (!ok || position + count > bytes.size())
            ok = false;
        return ok;
    }
    std::uint8_t U8()
    {
        if (!Has(1))
            return 0;
        return bytes[position++];
    }
    std::uint16_t U16()
    {
        if (!Has(2))
            return 0;
        const std::uint16_t a = bytes[position], b = bytes[position + 1];
        position += 2;
        // The bytes 12 34 (hexadecimal) give 0x1234 with the most significant byte first and
        // 0x3412 the other way round.
        return msb ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
    }
    std::uint32_t U32()
    {
        if (!Has(4))
            return 0;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Widened to 32 unsigned bits before shifting, as a byte promoted to int could
            // overflow when shifted left by 24.
            const std::uint32_t byte = bytes[position + static_cast<std::size_t>(i)];
            value |= msb ? byte << (8 * (3 - i)) : byte << (8 * i);
        }
        position += 4;
        return value;
    }
    void Skip(std::size_t count)
    {
        if (Has(count))
            position += count;
    }
};

using Deadline = std::chrono::steady_clock::time_point;

Deadline After(int milliseconds)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits until the socket is readable and reads what is there: the count, 0 at the end of the
// stream, -1 for an error, -2 when the deadline passed.
ssize_t ReceiveBefore(int descriptor, Deadline deadline, std::uint8_t* buffer, std::size_t size)
{
    // The time left is worked out again on each pass, so interrupted calls do not extend the
    // deadline. It is cut to whole milliseconds, and less than one counts as expired.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -2;
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return -2;
        if (ready < 0)
            return -1;
        // poll also reports a hang-up or a socket error as ready; recv then turns it into 0 or a
        // negative result.
        const ssize_t got = recv(descriptor, buffer, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 ? -1 : got;
    }
}

}  // namespace

RawClient::~RawClient()
{
    Close();
}

// Closes an earlier connection first, so one client can be used again. Every failure path closes
// the socket too, which keeps Connected() true only after success.
bool RawClient::Connect(int port, const std::string& from)
{
    Close();
    descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 in the zeroed address lets the kernel choose the local port. Binding to another
    // 127.0.0.x address makes the server see a different peer address.
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Close();
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    // Without this, TCP may hold back a small write and join it to the next, which would undo the
    // separate pieces that WriteSplit sends.
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void RawClient::Close()
{
    if (descriptor >= 0)
        close(descriptor);
    // Resetting the descriptor makes a second Close, such as the destructor's, harmless: the
    // number may belong to another open file by then.
    descriptor = -1;
}

// Returns -1 when there is no connection or the address cannot be read.
int RawClient::LocalPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (descriptor < 0 || getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -1;
    return ntohs(local.sin_port);
}

// Overwrites two bytes in place without a bounds check: the caller must have sized the vector to
// at least offset + 2.
void RawClient::Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) const
{
    bytes[offset] = static_cast<std::uint8_t>(msbFirst ? value >> 8 : value);
    bytes[offset + 1] = static_cast<std::uint8_t>(msbFirst ? value : value >> 8);
}

void RawClient::Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) const
{
    for (int i = 0; i < 4; ++i) {
        const int shift = msbFirst ? 8 * (3 - i) : 8 * i;
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

// Unlike the Put methods this one is bounds-checked through Reader, so an offset too near the end
// yields 0, which looks the same as a stored 0.
std::uint16_t RawClient::Get16(const std::vector<std::uint8_t>& bytes, std::size_t offset) const
{
    Reader reader{bytes, msbFirst, offset};
    return reader.U16();
}

std::uint32_t RawClient::Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) const
{
    Reader reader{bytes, msbFirst, offset};
    return reader.U32();
}

// The length field counts the 4-byte header too: 3 units make 12 bytes, 8 of them zeros after the
// header. With 0 units the header is still built and its length field holds 0, so a test can send
// that value.
std::vector<std::uint8_t> RawClient::Request(std::uint8_t opcode, std::uint16_t units, std::uint8_t data) const
{
    std::vector<std::uint8_t> bytes(units == 0 ? 4 : std::size_t{units} * 4, 0);
    bytes[0] = opcode;
    bytes[1] = data;
    Put16(bytes, 2, units);
    return bytes;
}

std::vector<std::uint8_t> RawClient::Prefix(std::uint16_t major, std::uint16_t minor, const std::string& authName,
                                            const std::string& authData) const
{
    // The length fields carry the unpadded sizes, while the data starts after the padded name. An
    // 18-byte name and 16 bytes of data put the data at 12 + 20 = 32 and make 48 bytes in all.
    std::vector<std::uint8_t> bytes(12 + Pad4(authName.size()) + Pad4(authData.size()), 0);
    bytes[0] = msbFirst ? 'B' : 'l';
    Put16(bytes, 2, major);
    Put16(bytes, 4, minor);
    Put16(bytes, 6, static_cast<std::uint16_t>(authName.size()));
    Put16(bytes, 8, static_cast<std::uint16_t>(authData.size()));
    for (std::size_t i = 0; i < authName.size(); ++i)
        bytes[12 + i] = static_cast<std::uint8_t>(authName[i]);
    for (std::size_t i = 0; i < authData.size(); ++i)
        bytes[12 + Pad4(authName.size()) + i] = static_cast<std::uint8_t>(authData[i]);
    return bytes;
}

bool RawClient::Setup(SetupAnswer* answer, std::uint16_t major, std::uint16_t minor, const std::string& authName,
                      const std::string& authData)
{
    return Write(Prefix(major, minor, authName, authData)) && ReadSetupAnswer(answer);
}

// The 8 bytes of the head announce how much follows, in 4-byte units, and exactly that much is
// read next. The two reads have separate time bounds. If the second fails, the status and versions
// are already stored in the answer.
bool RawClient::ReadSetupAnswer(SetupAnswer* answer)
{
    std::vector<std::uint8_t> head;
    if (!Read(8, &head))
        return false;
    answer->status = head[0];
    answer->majorVersion = Get16(head, 2);
    answer->minorVersion = Get16(head, 4);
    answer->additionalLength = Get16(head, 6);
    std::vector<std::uint8_t> rest;
    if (!Read(std::size_t{answer->additionalLength} * 4, &rest))
        return false;
    if (answer->status == 1) {
        answer->block = rest;
        return ParseSetupBlock(rest, msbFirst, answer);
    }
    // For an unsuccessful answer the second byte is the length of the reason text without its
    // padding; the min keeps it within the bytes that were read.
    const std::size_t reasonLength = head[1];
    answer->reason.assign(rest.begin(),
                          rest.begin() + static_cast<std::ptrdiff_t>(std::min(reasonLength, rest.size())));
    return true;
}

// Walks the block in wire order, so the order of the reads is the format itself. The fixed part
// takes 32 bytes, then come the padded vendor name, formats of 8 bytes, and screens of 40 bytes,
// each followed by its depths (8 bytes) and their visuals (24 bytes).
bool ParseSetupBlock(const std::vector<std::uint8_t>& block, bool msbFirst, SetupAnswer* answer)
{
    Reader reader{block, msbFirst};
    answer->release = reader.U32();
    answer->idBase = reader.U32();
    answer->idMask = reader.U32();
    answer->motionBufferSize = reader.U32();
    const std::uint16_t vendorLength = reader.U16();
    answer->maximumRequestLength = reader.U16();
    const std::uint8_t screenCount = reader.U8();
    const std::uint8_t formatCount = reader.U8();
    answer->imageByteOrder = reader.U8();
    answer->bitmapBitOrder = reader.U8();
    answer->scanlineUnit = reader.U8();
    answer->scanlinePad = reader.U8();
    answer->minKeycode = reader.U8();
    answer->maxKeycode = reader.U8();
    reader.Skip(4);
    // The name is copied by its true length, but the cursor moves by the padded one: a 5-byte name
    // takes 8 bytes, so the formats start at 40.
    if (reader.Has(vendorLength))
        answer->vendor.assign(block.begin() + static_cast<std::ptrdiff_t>(reader.position),
                              block.begin() + static_cast<std::ptrdiff_t>(reader.position + vendorLength));
    reader.Skip(Pad4(vendorLength));
    answer->formats.clear();
    // Testing `ok` ends the loop soon after the data runs out, whatever count was announced. The
    // entry in which it ran out is still appended, with zeros for the fields that could not be
    // read. The loops below work the same way.
    for (int i = 0; i < formatCount && reader.ok; ++i) {
        SetupFormat format;
        format.depth = reader.U8();
        format.bitsPerPixel = reader.U8();
        format.scanlinePad = reader.U8();
        reader.Skip(5);
        answer->formats.push_back(format);
    }
    answer->screens.clear();
    for (int i = 0; i < screenCount && reader.ok; ++i) {
        SetupScreen screen;
        screen.root = reader.U32();
        screen.defaultColormap = reader.U32();
        screen.whitePixel = reader.U32();
        screen.blackPixel = reader.U32();
        screen.inputMasks = reader.U32();
        screen.width = reader.U16();
        screen.height = reader.U16();
        screen.widthMillimetres = reader.U16();
        screen.heightMillimetres = reader.U16();
        screen.minInstalledMaps = reader.U16();
        screen.maxInstalledMaps = reader.U16();
        screen.rootVisual = reader.U32();
        screen.backingStores = reader.U8();
        screen.saveUnders = reader.U8();
        screen.rootDepth = reader.U8();
        const std::uint8_t depthCount = reader.U8();
        for (int d = 0; d < depthCount && reader.ok; ++d) {
            SetupDepth depth;
            depth.depth = reader.U8();
            reader.Skip(1);
            const std::uint16_t visualCount = reader.U16();
            reader.Skip(4);
            for (int v = 0; v < visualCount && reader.ok; ++v) {
                SetupVisual visual;
                visual.id = reader.U32();
                visual.visualClass = reader.U8();
                visual.bitsPerRgb = reader.U8();
                visual.colormapEntries = reader.U16();
                visual.redMask = reader.U32();
                visual.greenMask = reader.U32();
                visual.blueMask = reader.U32();
                reader.Skip(4);
                depth.visuals.push_back(visual);
            }
            screen.depths.push_back(depth);
        }
        answer->screens.push_back(screen);
    }
    // Bytes left over do not make the parse fail; they only leave parsedWhole false. Running short
    // makes both false.
    answer->parsedWhole = reader.ok && reader.position == block.size();
    return reader.ok;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into a false result instead of a SIGPIPE that would end the
// test program.
bool RawClient::Write(const void* bytes, std::size_t count)
{
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t written = send(descriptor, data, count, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool RawClient::Write(const std::vector<std::uint8_t>& bytes)
{
    return Write(bytes.data(), bytes.size());
}

bool RawClient::WriteSplit(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& pieces,
                           int pauseMilliseconds)
{
    std::size_t offset = 0;
    for (const std::size_t piece : pieces) {
        // A piece larger than what is left is cut down, so the offset never passes the end. For 12
        // bytes and pieces of 1 and 4, the writes are 1, 4 and then the remaining 7.
        const std::size_t count = std::min(piece, bytes.size() - offset);
        if (!Write(bytes.data() + offset, count))
            return false;
        offset += count;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMilliseconds));
    }
    return Write(bytes.data() + offset, bytes.size() - offset);
}

bool RawClient::Read(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMilliseconds)
{
    bytes->clear();
    bytes->reserve(count);
    // One deadline covers the whole read, so a server that trickles bytes cannot stretch it.
    const Deadline deadline = After(timeoutMilliseconds);
    std::uint8_t buffer[65536];
    while (bytes->size() < count) {
        // Asking for no more than is still missing leaves the start of the next answer in the
        // socket for the next call.
        const ssize_t got =
            ReceiveBefore(descriptor, deadline, buffer, std::min(count - bytes->size(), sizeof buffer));
        if (got <= 0)
            return false;
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    return true;
}

bool RawClient::ReadAnswer(std::vector<std::uint8_t>* bytes, int timeoutMilliseconds)
{
    if (!Read(32, bytes, timeoutMilliseconds))
        return false;
    if ((*bytes)[0] != 1)
        return true;
    // The length does not include the first 32 bytes: a reply announcing 2 units is 40 bytes long.
    // If the rest fails to arrive, `bytes` keeps just the first 32.
    const std::size_t extra = std::size_t{Get32(*bytes, 4)} * 4;
    std::vector<std::uint8_t> rest;
    if (!Read(extra, &rest, timeoutMilliseconds))
        return false;
    bytes->insert(bytes->end(), rest.begin(), rest.end());
    return true;
}

bool RawClient::WaitForClose(int timeoutMilliseconds, std::vector<std::uint8_t>* unexpected)
{
    const Deadline deadline = After(timeoutMilliseconds);
    std::uint8_t buffer[4096];
    bool clean = true;
    for (;;) {
        const ssize_t got = ReceiveBefore(descriptor, deadline, buffer, sizeof buffer);
        // The time-out has to be told apart first, as -2 would otherwise pass the test below and
        // count as closed.
        if (got == -2)
            return false;
        if (got <= 0)
            return clean;  // a reset counts as closed
        // Reading goes on after unexpected bytes, so they are all collected up to the close, but
        // the result is then false.
        clean = false;
        if (unexpected != nullptr)
            unexpected->insert(unexpected->end(), buffer, buffer + got);
    }
}

}  // namespace ovx::test
