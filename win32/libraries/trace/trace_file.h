#pragma once

// The lines of a trace file, and reading them back.
//
//   %trace 1 pid=<n>                                    when the library opens
//   %identify "<identity>" window=<hex>                 per TrIdentify
//   T <category> <seconds> "<text>"                     a text record
//   P <category> <seconds> <header> <data>              a packet record
//
// The category is 8 hex digits, the seconds since the library opened have 6 decimals, the
// packet header is 44 hex digits and the data is in hex. Quoted texts escape \\ \" \n \t \r,
// and every other byte outside 0x20-0x7E as \xHH.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TraceLineKind { Start, Identify, Text, Packet };

struct TraceFileLine {
    TraceLineKind kind = TraceLineKind::Start;
    long long pid = 0;  // Start
    std::string identity;  // Identify
    std::uint64_t window = 0;  // Identify
    std::uint32_t category = 0;  // Text, Packet
    std::string seconds;  // Text, Packet: as written
    std::string text;  // Text, unescaped
    std::array<std::uint8_t, 22> header{};  // Packet
    std::vector<std::uint8_t> data;  // Packet
};

// Reads one line (without its line end); false when it is not a well-formed trace line.
[[nodiscard]] bool ParseTraceFileLine(std::string_view line, TraceFileLine& parsed);

// Whether the byte is written as itself inside a quoted trace text.
[[nodiscard]] constexpr bool IsPlainTraceByte(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7E && byte != '\\' && byte != '"';
}
