#pragma once

// Serving a client of the other byte order: its requests are turned into the server's order
// in place before the native handler sees them, and everything written to it is turned into
// its order on the way out.

#include <cstdint>

#include "server/client.h"

// Byte reversal of one field in place, at any alignment.
inline void SwapCard16At(std::uint8_t* field)
{
    const std::uint8_t low = field[0];
    field[0] = field[1];
    field[1] = low;
}

inline void SwapCard32At(std::uint8_t* field)
{
    std::uint8_t low = field[0];
    field[0] = field[3];
    field[3] = low;
    low = field[1];
    field[1] = field[2];
    field[2] = low;
}

// For extensions' own swapping: each of `count` values reversed in place.
void SwapShortArray(void* values, std::int64_t count);
void SwapLongArray(void* values, std::int64_t count);
// One 12-byte StoreColors item: the pixel and the three colour values; flags and pad stay.
void SwapColorDefinition(void* item);

// List writers: (client, size in bytes, data). The first two leave the caller's data alone;
// the others swap it in the caller's buffer, which stays swapped.
void WriteSwapped32(ClientRecord* client, std::int32_t size, void* data);
void WriteSwapped16(ClientRecord* client, std::int32_t size, void* data);
void WriteSwapped32InPlace(ClientRecord* client, std::int32_t size, void* data);
void WriteSwappedRgbItems(ClientRecord* client, std::int32_t size, void* data);
void WriteSwappedHostEntries(ClientRecord* client, std::int32_t size, void* data);
void WriteSwappedMotionRecords(ClientRecord* client, std::int32_t size, void* data);
void SwapRgbItem(std::uint8_t* item);
void SwapMotionRecord(std::uint8_t* record);

// Where WriteSwapped32 and WriteSwapped16 take their buffer from (xalloc); a test may make it
// fail to see the smaller pieces.
using SwapBufferAllocator = void* (*)(std::int64_t size);
extern SwapBufferAllocator swapBufferAllocator;

// A QueryFont reply (with its character infos) or a ListFontsWithInfo reply (without; its
// name stays as it is) of `size` bytes, swapped in place. Counts that would reach past the
// size are cut to what it holds.
void SwapFontReply(void* reply, std::int32_t size, bool withCharInfos);
// The 60-byte header's fields after the length.
void SwapFontHeader(std::uint8_t* reply);
// Six 16-bit values: a character's bounds and widths.
void SwapCharMetrics(std::uint8_t* metrics);

// The error packet (event type 0).
void SwapErrorPacket(const void* event, void* swapped);
