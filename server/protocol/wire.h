#pragma once

// The protocol's packets as bytes: their kinds and fixed sizes, and the fields of a request,
// reply or event read and written in the server's byte order at any alignment (a client of
// the other order is served through the swappers of server/swap.h).

#include <cstdint>
#include <cstring>

// The first byte of what the server sends: 0 an error, 1 a reply, anything else an event.
constexpr std::uint8_t ErrorPacketType = 0;
constexpr std::uint8_t ReplyType = 1;

// Every error and event is 32 bytes; a reply is 32 bytes and its length field counts the
// 4-byte units that follow.
constexpr int ErrorSize = 32;
constexpr int EventSize = 32;
constexpr int ReplySize = 32;

inline void PutCard16(std::uint8_t* bytes, int offset, std::uint16_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

inline void PutCard32(std::uint8_t* bytes, int offset, std::uint32_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// A signed value keeps its low 16 bits, two's complement, as the wire's INT16 does.
inline void PutInt16(std::uint8_t* bytes, int offset, std::int64_t value)
{
    PutCard16(bytes, offset, static_cast<std::uint16_t>(value));
}

inline void PutInt32(std::uint8_t* bytes, int offset, std::int64_t value)
{
    PutCard32(bytes, offset, static_cast<std::uint32_t>(value));
}

inline std::uint16_t GetCard16(const std::uint8_t* bytes, int offset)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

inline std::uint32_t GetCard32(const std::uint8_t* bytes, int offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

inline std::int16_t GetInt16(const std::uint8_t* bytes, int offset)
{
    return static_cast<std::int16_t>(GetCard16(bytes, offset));
}

inline std::int32_t GetInt32(const std::uint8_t* bytes, int offset)
{
    return static_cast<std::int32_t>(GetCard32(bytes, offset));
}

// The first eight bytes of a reply: its kind, the sequence number of the request it answers
// and the count of 4-byte units after its fixed 32 bytes.
inline void PutReplyHeader(std::uint8_t* reply, std::uint16_t sequence, std::uint32_t lengthUnits)
{
    reply[0] = ReplyType;
    PutCard16(reply, 2, sequence);
    PutCard32(reply, 4, lengthUnits);
}

// Sizes of the protocol's fixed structures.
constexpr int CharInfoSize = 12;
constexpr int FontPropSize = 8;
constexpr int FontReplyFixedSize = 60;  // QueryFont's and ListFontsWithInfo's replies before their lists
constexpr int ColorItemSize = 12;  // StoreColors
constexpr int RgbSize = 8;  // QueryColors' reply
constexpr int TimeCoordSize = 8;  // GetMotionEvents' reply
constexpr int HostHeaderSize = 4;  // ChangeHosts' and ListHosts' entries before the address

// The connection set-up block: its fixed part, then pixmap formats, then screens, each with
// its depths, each with its visuals.
constexpr int SetupFixedSize = 32;
constexpr int SetupFormatSize = 8;
constexpr int SetupScreenSize = 40;
constexpr int SetupDepthSize = 8;
constexpr int SetupVisualSize = 24;
