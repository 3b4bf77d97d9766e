// The adapter to libXdmcp: nothing else in the server includes its header.
#include "server/os/xdmcp_packets.h"

#include <X11/Xdmcp.h>

#include <cstdlib>
#include <cstring>

namespace {

XdmcpBuffer sendBuffer = {nullptr, 0, 0, 0};
XdmcpBuffer receiveBuffer = {nullptr, 0, 0, 0};

// The library grows a buffer with malloc and frees the old one, so the buffers are the C
// heap's.
bool Reserve(XdmcpBuffer* buffer)
{
    // Once allocated, a buffer is kept for later packets, so only the first use can fail here.
    if (buffer->data != nullptr)
        return true;
    buffer->data = static_cast<BYTE*>(std::calloc(XdmcpMaxPacket, 1));
    if (buffer->data == nullptr)
        return false;
    buffer->size = XdmcpMaxPacket;
    return true;
}

// Moves a decoded array into the caller's vector and frees the library's copy; a cookie among
// them does not stay behind in freed memory.
void TakeArray(ARRAY8* read, XdmcpArray8* into)
{
    // An array without data has length 0 and gives an empty range, which leaves the vector empty.
    into->assign(read->data, read->data + read->length);
    if (read->data != nullptr)
        std::memset(read->data, 0, read->length);
    XdmcpDisposeARRAY8(read);
}

}  // namespace

bool BeginXdmcpPacket(XdmcpOpcode opcode, int length)
{
    // The header takes 6 bytes of the 8192, so at most 8186 may follow. This checks only the
    // announced length; the Put functions report for themselves when a field does not fit.
    if (!Reserve(&sendBuffer) || length < 0 || length > XdmcpMaxPacket - 6)
        return false;
    // Writing goes on from pointer, so rewinding it drops the previous packet; bytes taken from
    // XdmcpPacketBytes must be sent before this.
    sendBuffer.pointer = 0;
    sendBuffer.count = 0;
    XdmcpHeader header;
    header.version = XDM_PROTOCOL_VERSION;
    header.opcode = static_cast<CARD16>(opcode);
    header.length = static_cast<CARD16>(length);
    return XdmcpWriteHeader(&sendBuffer, &header) != 0;
}

bool PutXdmcpCard8(unsigned value)
{
    return XdmcpWriteCARD8(&sendBuffer, value) != 0;
}

bool PutXdmcpCard16(unsigned value)
{
    return XdmcpWriteCARD16(&sendBuffer, value) != 0;
}

bool PutXdmcpCard32(std::uint32_t value)
{
    return XdmcpWriteCARD32(&sendBuffer, value) != 0;
}

bool PutXdmcpArray8(const XdmcpArray8& array)
{
    // The wire length is 16 bits wide: 65536 bytes would be announced as 0.
    if (array.size() > 0xFFFF)
        return false;
    ARRAY8 wire;
    wire.length = static_cast<CARD16>(array.size());
    // The library's type has no const, but writing only reads these bytes.
    wire.data = const_cast<CARD8*>(array.data());
    return XdmcpWriteARRAY8(&sendBuffer, &wire) != 0;
}

bool PutXdmcpArray16(const std::vector<std::uint16_t>& array)
{
    // This array's count is a single byte, so 256 elements would be announced as 0.
    if (array.size() > 0xFF)
        return false;
    ARRAY16 wire;
    wire.length = static_cast<CARD8>(array.size());
    wire.data = const_cast<CARD16*>(array.data());
    return XdmcpWriteARRAY16(&sendBuffer, &wire) != 0;
}

bool PutXdmcpArrayOfArray8(const std::vector<XdmcpArray8>& arrays)
{
    if (arrays.size() > 0xFF)
        return false;
    // The entries borrow the callers' bytes, so they must not go to the library's dispose
    // functions, which would free memory the vectors own.
    std::vector<ARRAY8> wire(arrays.size());
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (arrays[i].size() > 0xFFFF)
            return false;
        wire[i].length = static_cast<CARD16>(arrays[i].size());
        wire[i].data = const_cast<CARD8*>(arrays[i].data());
    }
    ARRAYofARRAY8 list;
    list.length = static_cast<CARD8>(arrays.size());
    list.data = wire.data();
    return XdmcpWriteARRAYofARRAY8(&sendBuffer, &list) != 0;
}

const std::uint8_t* XdmcpPacketBytes()
{
    return sendBuffer.data;
}

int XdmcpPacketLength()
{
    // The write position is also the packet's length, as each packet starts at 0.
    return sendBuffer.pointer;
}

void LoadXdmcpPacket(const std::uint8_t* bytes, int length)
{
    // Without a buffer nothing is copied, and the Take functions answer false because data is
    // still null.
    if (!Reserve(&receiveBuffer))
        length = 0;
    if (length < 0)
        length = 0;
    // A longer datagram is cut, and a field that crosses the cut fails to read.
    if (length > XdmcpMaxPacket)
        length = XdmcpMaxPacket;
    if (length > 0)
        std::memcpy(receiveBuffer.data, bytes, static_cast<std::size_t>(length));
    receiveBuffer.pointer = 0;
    // Reads are bounded by count, not by size, so bytes left from a longer earlier datagram stay
    // out of reach.
    receiveBuffer.count = length;
}

bool TakeXdmcpHeader(XdmcpHeaderFields* header)
{
    XdmcpHeader read;
    if (receiveBuffer.data == nullptr || XdmcpReadHeader(&receiveBuffer, &read) == 0)
        return false;
    header->version = read.version;
    header->opcode = read.opcode;
    header->length = read.length;
    return true;
}

bool TakeXdmcpCard8(std::uint8_t* value)
{
    CARD8 read = 0;
    if (receiveBuffer.data == nullptr || XdmcpReadCARD8(&receiveBuffer, &read) == 0)
        return false;
    *value = read;
    return true;
}

bool TakeXdmcpCard16(std::uint16_t* value)
{
    CARD16 read = 0;
    if (receiveBuffer.data == nullptr || XdmcpReadCARD16(&receiveBuffer, &read) == 0)
        return false;
    *value = read;
    return true;
}

bool TakeXdmcpCard32(std::uint32_t* value)
{
    // The library's CARD32 need not be the same type as std::uint32_t, so the value is read into a
    // local and converted.
    CARD32 read = 0;
    if (receiveBuffer.data == nullptr || XdmcpReadCARD32(&receiveBuffer, &read) == 0)
        return false;
    *value = static_cast<std::uint32_t>(read);
    return true;
}

bool TakeXdmcpArray8(XdmcpArray8* array)
{
    ARRAY8 read = {0, nullptr};
    if (receiveBuffer.data == nullptr || XdmcpReadARRAY8(&receiveBuffer, &read) == 0)
        return false;
    // The caller's array is replaced only after a complete read; a failed one leaves it as it was.
    TakeArray(&read, array);
    return true;
}

int XdmcpBytesRemaining()
{
    // After the header of a 20-byte datagram has been read this gives 14.
    return receiveBuffer.count - receiveBuffer.pointer;
}
