/*
 * Names the process to the trace library and builds the headers of packet records. Registration
 * first obtains the command message id, then hands over an identity text that is kept in a static
 * pointer. FillTraceHeader writes into one static descriptor, so each successful call overwrites
 * the result of the one before, and a caller must be done with it by then. The address helpers
 * understand AF_INET only and treat other families as having no address.
 */
#include "server/os/trace.h"

#include <netinet/in.h>

#include <cstring>
#include <limits>
#include <string_view>

#include "server/os/memory.h"
#include "server/os/trace_command.h"

namespace {

// The identity last handed to the library, kept for as long as the library may hold it.
char* identityText = nullptr;

TraceRecordDescriptor packetDescriptor;

constexpr char identityPrefix[] = "Ovela X - ";
constexpr char defaultIdentity[] = "Ovela X - xserver";

// The file name without directory and extension; empty when the path names no file.
std::string_view ProgramName(std::string_view path)
{
    // The directory goes first, so that a dot in a directory name is not taken for the extension.
    // Only the last dot cuts: "C:\x\a.b.exe" gives "a.b", and ".exe" gives an empty name.
    const std::size_t separator = path.find_last_of("\\/:");
    if (separator != std::string_view::npos)
        path.remove_prefix(separator + 1);
    const std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos)
        path.remove_suffix(path.size() - dot);
    return path;
}

const sockaddr_in* InternetAddress(const sockaddr* address)
{
    return address != nullptr && address->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(address)
                                                               : nullptr;
}

// The low byte goes first: port 6000 (0x1770) in 2 bytes becomes 70 17.
void PutLittleEndian(std::uint8_t* out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The address (network order) and port of one end of a packet; zeros when it is not an
// Internet address.
void PutEndpoint(std::uint8_t* addressOut, std::uint8_t* portOut, const sockaddr* address)
{
    const sockaddr_in* internet = InternetAddress(address);
    // The descriptor is reused, so without this clearing a non-Internet address would show the
    // endpoint of an earlier packet.
    std::memset(addressOut, 0, 4);
    std::memset(portOut, 0, 2);
    if (internet == nullptr)
        return;
    std::memcpy(addressOut, &internet->sin_addr.s_addr, 4);
    PutLittleEndian(portOut, ntohs(internet->sin_port), 2);
}

}  // namespace

win32::UINT RegisterWithTraceLibrary(const char* executablePath, win32::HWND window)
{
    const win32::UINT traceCommandMessage = RegisterTraceCommandMessage(window);
    const char* identity = defaultIdentity;
    if (executablePath != nullptr) {
        const std::string_view name = ProgramName(executablePath);
        // The sizeof counts the prefix's terminating zero, which leaves room for the one written
        // below: for "srv" it is 11 + 3 = 14 bytes.
        const std::int64_t size = std::int64_t{sizeof identityPrefix} + static_cast<std::int64_t>(name.size());
        if (!name.empty()) {
            // When the allocation fails, the earlier text is left alone and the static default
            // identity is handed over.
            if (auto* text = static_cast<char*>(xalloc(size)); text != nullptr) {
                std::memcpy(text, identityPrefix, sizeof identityPrefix - 1);
                std::memcpy(text + sizeof identityPrefix - 1, name.data(), name.size());
                text[sizeof identityPrefix - 1 + name.size()] = '\0';
                xfree(identityText);
                identityText = text;
                identity = text;
            }
        }
    }
    TrIdentify(identity, window);
    return traceCommandMessage;
}

const TraceRecordDescriptor* FillTraceHeader(const char* protocolName, const sockaddr* sourceAddress,
                                             const sockaddr* destinationAddress, int byteOrderFlag,
                                             std::int64_t dataLength)
{
    // The length field in the header has 32 bits and counts header and data together, so the data
    // limit is lowered by the header's length.
    constexpr std::int64_t largest = std::numeric_limits<std::uint32_t>::max() - TracePacketHeaderLength;
    if (dataLength < 0 || dataLength > largest)
        return nullptr;
    const std::string_view protocol = protocolName == nullptr ? std::string_view{} : std::string_view{protocolName};
    std::uint8_t* header = packetDescriptor.packetHeader;
    packetDescriptor.headerLength = TracePacketHeaderLength;
    packetDescriptor.dataLength = static_cast<std::uint32_t>(dataLength);
    PutLittleEndian(header, static_cast<std::uint32_t>(dataLength + TracePacketHeaderLength), 4);
    header[4] = 7;
    header[5] = 0;
    header[6] = 0;
    header[7] = 15;
    // These are IP protocol numbers: 6 for TCP and 17 for UDP. Any other name, and null, falls to
    // 1.
    header[8] = protocol == "tcp" ? 6 : protocol == "udp" ? 17 : 1;
    // Both addresses come first (source at 9, destination at 13), then both ports (17 and 19).
    // Addresses stay in network order, while ports are stored low byte first.
    PutEndpoint(header + 9, header + 17, sourceAddress);
    PutEndpoint(header + 13, header + 19, destinationAddress);
    header[21] = byteOrderFlag != 0 ? 1 : 0;
    return &packetDescriptor;
}

// The bytes are not copied: the pointer leads into the caller's socket address and is good only as
// long as that is.
int SocketAddressBytes(const sockaddr* address, int* lengthOut, const std::uint8_t** bytesOut)
{
    if (const sockaddr_in* internet = InternetAddress(address); internet != nullptr) {
        *lengthOut = 4;
        *bytesOut = reinterpret_cast<const std::uint8_t*>(&internet->sin_addr.s_addr);
        return 0;
    }
    if (address != nullptr && address->sa_family == 0)
        return 2;
    return -1;
}

std::uint32_t SocketIPv4Address(const sockaddr* address)
{
    const sockaddr_in* internet = InternetAddress(address);
    return internet == nullptr ? 0 : internet->sin_addr.s_addr;
}
