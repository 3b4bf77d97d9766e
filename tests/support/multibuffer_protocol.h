/*
 * Builds Multi-Buffering requests as byte vectors and reads their replies into small structs. Each
 * builder gets a buffer with the major opcode and length from the raw client through Request, then
 * writes its fields at fixed offsets. Multi-byte fields go through the raw client's Put and Get
 * calls to follow its byte order, while single bytes are stored directly. The readers index the
 * fixed part without checking its size, so they must be given a complete reply.
 */
#pragma once

// The Multi-Buffering 1.1 requests, replies and events as the protocol's encoding lays them
// out, built and read in a raw client's byte order. xcb-proto has no description of this
// extension, so its layouts are written here.

#include <cstdint>
#include <vector>

#include "tests/support/raw_client.h"

namespace ovx::test::mbuf {

using Bytes = std::vector<std::uint8_t>;

// These numbers go on the wire in byte 1 of each request, so the values must not be renumbered.
enum Minor : std::uint8_t {
    GetBufferVersion = 0,
    CreateImageBuffers = 1,
    DestroyImageBuffers = 2,
    DisplayImageBuffers = 3,
    SetMBufferAttributes = 4,
    GetMBufferAttributes = 5,
    SetBufferAttributes = 6,
    GetBufferAttributes = 7,
    GetBufferInfo = 8,
    CreateStereoWindow = 9,
    ClearImageBufferArea = 10,
};

constexpr std::uint8_t UpdateUndefined = 0;
constexpr std::uint8_t UpdateBackground = 1;
constexpr std::uint8_t UpdateUntouched = 2;
constexpr std::uint8_t UpdateCopied = 3;
constexpr std::uint8_t HintFrequent = 0;
constexpr std::uint8_t HintIntermittent = 1;
constexpr std::uint8_t HintStatic = 2;
// Single bits, 25 and 26, so the two can be combined in one event mask.
constexpr std::uint32_t ClobberNotifyMask = 0x2000000;
constexpr std::uint32_t UpdateNotifyMask = 0x4000000;

// Offsets of event 1 (UpdateNotify): buffer 4, time 8. ClobberNotify: buffer 4, state 8.
constexpr int EventBufferOffset = 4;
constexpr int UpdateTimeOffset = 8;

// The units count the whole request in 4-byte steps, header and list included. A builder that adds
// a field must raise its count, since the later writes rely on that room.
inline Bytes Request(const RawClient& raw, std::uint8_t major, Minor minor, std::uint16_t units)
{
    Bytes request = raw.Request(major, units);
    request[1] = minor;
    return request;
}

// Entry i lands at offset + 4 * i, so with offset 12 the third entry is at 20. The caller has
// already counted the list in the request's units.
inline void PutList(const RawClient& raw, Bytes& request, std::size_t offset, const std::vector<std::uint32_t>& list)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        raw.Put32(request, offset + 4 * i, list[i]);
}

inline Bytes GetVersion(const RawClient& raw, std::uint8_t major)
{
    return Request(raw, major, GetBufferVersion, 1);
}

inline Bytes Create(const RawClient& raw, std::uint8_t major, std::uint32_t window, std::uint8_t action,
                    std::uint8_t hint, const std::vector<std::uint32_t>& ids)
{
    // Three units hold the header, the window, and the action and hint with their padding. Each id
    // adds one, so two ids make 5 units or 20 bytes.
    Bytes request = Request(raw, major, CreateImageBuffers, static_cast<std::uint16_t>(3 + ids.size()));
    raw.Put32(request, 4, window);
    request[8] = action;
    request[9] = hint;
    PutList(raw, request, 12, ids);
    return request;
}

inline Bytes Destroy(const RawClient& raw, std::uint8_t major, std::uint32_t window)
{
    Bytes request = Request(raw, major, DestroyImageBuffers, 2);
    raw.Put32(request, 4, window);
    return request;
}

inline Bytes Display(const RawClient& raw, std::uint8_t major, const std::vector<std::uint32_t>& buffers,
                     std::uint16_t minimumDelay = 0, std::uint16_t maximumDelay = 0)
{
    // The two 16-bit delays share the second unit, so the buffer list starts at byte 8 and an
    // empty list still leaves a request of 8 bytes.
    Bytes request = Request(raw, major, DisplayImageBuffers, static_cast<std::uint16_t>(2 + buffers.size()));
    raw.Put16(request, 4, minimumDelay);
    raw.Put16(request, 6, maximumDelay);
    PutList(raw, request, 8, buffers);
    return request;
}

// SetMBufferAttributes (window) and SetBufferAttributes (buffer): mask at 8, values from 12.
inline Bytes SetAttributes(const RawClient& raw, std::uint8_t major, Minor minor, std::uint32_t id, std::uint32_t mask,
                           const std::vector<std::uint32_t>& values)
{
    // The X convention is one value for each bit set in the mask, lowest bit first. The length
    // follows the number of values and not the mask, so the caller keeps the two in step.
    Bytes request = Request(raw, major, minor, static_cast<std::uint16_t>(3 + values.size()));
    raw.Put32(request, 4, id);
    raw.Put32(request, 8, mask);
    PutList(raw, request, 12, values);
    return request;
}

// GetMBufferAttributes, GetBufferAttributes and GetBufferInfo: one id at 4.
inline Bytes Get(const RawClient& raw, std::uint8_t major, Minor minor, std::uint32_t id)
{
    Bytes request = Request(raw, major, minor, 2);
    raw.Put32(request, 4, id);
    return request;
}

inline Bytes Clear(const RawClient& raw, std::uint8_t major, std::uint32_t buffer, std::int16_t x, std::int16_t y,
                   std::uint16_t width, std::uint16_t height, std::uint8_t exposures)
{
    // Five units are 20 bytes, which makes the exposures flag at 19 the last byte. Bytes 16 to 18
    // are padding.
    Bytes request = Request(raw, major, ClearImageBufferArea, 5);
    raw.Put32(request, 4, buffer);
    // The cast keeps the two's complement bits of a negative coordinate: -1 is sent as 0xFFFF.
    raw.Put16(request, 8, static_cast<std::uint16_t>(x));
    raw.Put16(request, 10, static_cast<std::uint16_t>(y));
    raw.Put16(request, 12, width);
    raw.Put16(request, 14, height);
    request[19] = exposures;
    return request;
}

// GetMBufferAttributes' reply.
struct SetAttributesReply {
    std::uint16_t displayed = 0;
    std::uint8_t action = 0;
    std::uint8_t hint = 0;
    std::uint8_t windowMode = 0;
    std::vector<std::uint32_t> buffers;
};

inline SetAttributesReply ReadSetAttributes(const RawClient& raw, const Bytes& reply)
{
    SetAttributesReply out;
    out.displayed = raw.Get16(reply, 8);
    out.action = reply[10];
    out.hint = reply[11];
    out.windowMode = reply[12];
    // The reply has no separate count. Each buffer id fills one 4-byte unit, so the length field
    // is the number of ids: a length of 2 means ids at 32 and 36.
    const std::uint32_t count = raw.Get32(reply, 4);
    // The second condition stops at the end of the bytes received, even if the length field
    // promises more.
    for (std::uint32_t i = 0; i < count && 32 + 4 * i + 4 <= reply.size(); ++i)
        out.buffers.push_back(raw.Get32(reply, 32 + 4 * i));
    return out;
}

// GetBufferAttributes' reply.
struct BufferAttributesReply {
    std::uint32_t window = 0;
    std::uint32_t eventMask = 0;
    std::uint16_t index = 0;
    std::uint8_t side = 0;
};

inline BufferAttributesReply ReadBufferAttributes(const RawClient& raw, const Bytes& reply)
{
    // The values are matched to the struct's members by position, so both must keep the same
    // order.
    return {raw.Get32(reply, 8), raw.Get32(reply, 12), raw.Get16(reply, 16), reply[18]};
}

// One entry of GetBufferInfo's mono list.
struct BufferInfo {
    std::uint32_t visual = 0;
    std::uint16_t maxBuffers = 0;
    std::uint8_t depth = 0;
    // Lets a test compare whole entries, or vectors of them, directly.
    bool operator==(const BufferInfo&) const = default;
};

// Returns the mono entries and hands back only the number of stereo ones, whose entries are not
// read.
inline std::vector<BufferInfo> ReadBufferInfo(const RawClient& raw, const Bytes& reply, std::uint16_t* stereo)
{
    std::vector<BufferInfo> out;
    const std::uint16_t mono = raw.Get16(reply, 8);
    *stereo = raw.Get16(reply, 10);
    for (std::size_t i = 0; i < mono && 32 + 8 * i + 8 <= reply.size(); ++i) {
        // Entries are 8 bytes long: visual at 0, buffer limit at 4, depth at 6 and one padding
        // byte. The third entry therefore starts at 48.
        const std::size_t at = 32 + 8 * i;
        out.push_back({raw.Get32(reply, at), raw.Get16(reply, at + 4), reply[at + 6]});
    }
    return out;
}

}  // namespace ovx::test::mbuf
