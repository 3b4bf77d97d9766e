// Events and errors for a swapped client: each swapper writes the event's fields into a separate
// 32-byte output, which the caller has zeroed; bytes the event's type leaves unused are not
// written.

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "server/dispatch.h"
#include "server/protocol/event_fields.h"
#include "server/swap.h"

namespace {

// The data runs to the end of the event, which lets the 16-bit and 32-bit loops below stop at
// EventSize.
constexpr int ClientMessageData = offsetof(ClientMessageFields, data);
constexpr int ClientMessageDataBytes = sizeof ClientMessageFields::data;

// Input and output must be separate buffers: in place, the second store would read a byte the
// first had already overwritten. Bytes 12 34 come out as 34 12, whatever the server's own order
// and whether the value is signed.
void CopySwapped16(const std::uint8_t* in, std::uint8_t* out, int offset)
{
    out[offset] = in[offset + 1];
    out[offset + 1] = in[offset];
}

// For offset 4, output bytes 4, 5, 6 and 7 come from input bytes 7, 6, 5 and 4.
void CopySwapped32(const std::uint8_t* in, std::uint8_t* out, int offset)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = in[offset + 3 - i];
}

// The type byte (with its sent flag) and the sequence number, then the event's own fields.
void SwapEventFields(const void* event, void* swapped, std::initializer_list<int> bytes,
                     std::initializer_list<int> longs, std::initializer_list<int> shorts)
{
    // The lists hold byte offsets from the start of the event, grouped by field width. An offset
    // in no list is not copied, so a field forgotten there reaches the client as the caller's
    // zero.
    const auto* in = static_cast<const std::uint8_t*>(event);
    auto* out = static_cast<std::uint8_t*>(swapped);
    out[0] = in[0];
    // Done for every event that comes through here, so the lists below never name bytes 0, 2 or 3.
    CopySwapped16(in, out, 2);
    for (const int offset : bytes)
        out[offset] = in[offset];
    for (const int offset : longs)
        CopySwapped32(in, out, offset);
    for (const int offset : shorts)
        CopySwapped16(in, out, offset);
}

// Serves event types 2 to 6, which share one layout. Byte 1 is the detail and byte 30 the
// same-screen flag; single bytes need a copy but no swap.
void SwapKeyButtonMotionEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {1, 30}, {4, 8, 12, 16}, {20, 22, 24, 26, 28});
}

// Differs from the key and button layout only in byte 31, which is in use here and must be copied
// too.
void SwapEnterLeaveEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {1, 30, 31}, {4, 8, 12, 16}, {20, 22, 24, 26, 28});
}

void SwapFocusEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {1, 8}, {4}, {});
}

// The only event without a sequence number: key bits throughout.
void SwapKeymapNotifyEvent(const void* event, void* swapped)
{
    // Bytes 2 and 3 are key bits here, so SwapEventFields would exchange the states of two groups
    // of eight keys. The whole event is copied as it stands.
    std::memcpy(swapped, event, EventSize);
}

void SwapExposeEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4}, {8, 10, 12, 14, 16});
}

// The opcodes of the request that caused the event differ in width: the minor one at 16 is
// swapped, the major one at 20 is a single byte.
void SwapGraphicsExposeEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {20}, {4}, {8, 10, 12, 14, 16, 18});
}

void SwapNoExposeEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {10}, {4}, {8});
}

void SwapVisibilityNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {8}, {4}, {});
}

// Coordinates may be negative, yet need no handling of their own: reversing the two bytes keeps
// the bit pattern, so -2 (FF FE) becomes FE FF.
void SwapCreateNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {22}, {4, 8}, {12, 14, 16, 18, 20});
}

void SwapDestroyNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4, 8}, {});
}

void SwapUnmapNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {12}, {4, 8}, {});
}

void SwapMapNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {12}, {4, 8}, {});
}

void SwapMapRequestEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4, 8}, {});
}

void SwapReparentNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {20}, {4, 8, 12}, {16, 18});
}

void SwapConfigureNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {26}, {4, 8, 12}, {16, 18, 20, 22, 24});
}

// Unlike ConfigureNotify, this event uses byte 1 (the stacking mode) and has a 16-bit value mask
// at 26 where the other has a one-byte flag.
void SwapConfigureRequestEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {1}, {4, 8, 12}, {16, 18, 20, 22, 24, 26});
}

void SwapGravityNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4, 8}, {12, 14});
}

void SwapResizeRequestEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4}, {8, 10});
}

// Bytes 12 to 15 once held the parent and are still carried as one value.
void SwapCirculateEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {1, 16}, {4, 8, 12}, {});
}

void SwapPropertyNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {16}, {4, 8, 12}, {});
}

void SwapSelectionClearEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4, 8, 12}, {});
}

// Six 32-bit fields in a row, the last filling bytes 24 to 27.
void SwapSelectionRequestEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4, 8, 12, 16, 20, 24}, {});
}

void SwapSelectionNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {}, {4, 8, 12, 16, 20}, {});
}

void SwapColormapNotifyEvent(const void* event, void* swapped)
{
    SwapEventFields(event, swapped, {12, 13}, {4, 8}, {});
}

// The data's layout follows the format byte; a format other than 8, 16 or 32 has no layout,
// and its data is not passed on.
void SwapClientMessageEvent(const void* event, void* swapped)
{
    // The format byte is copied in every case, so the client still sees it when the data is left
    // out.
    SwapEventFields(event, swapped, {1}, {4, 8}, {});
    const auto* in = static_cast<const std::uint8_t*>(event);
    auto* out = static_cast<std::uint8_t*>(swapped);
    // Only the sender's format says how wide the values are. Swapping at another width would
    // scramble them: the 32-bit value 01 02 03 04 must become 04 03 02 01, but two 16-bit swaps
    // would give 02 01 04 03.
    switch (in[1]) {
    case 8:
        std::memcpy(out + ClientMessageData, in + ClientMessageData, ClientMessageDataBytes);
        break;
    case 16:
        // With data from byte 12 to 31, this swaps ten values, the last at offset 30.
        for (int offset = ClientMessageData; offset < EventSize; offset += 2)
            CopySwapped16(in, out, offset);
        break;
    case 32:
        // The same bytes taken as five values, the last at offset 28.
        for (int offset = ClientMessageData; offset < EventSize; offset += 4)
            CopySwapped32(in, out, offset);
        break;
    default:
        break;
    }
}

void SwapMappingNotifyEvent(const void* event, void* swapped)
{
    // The fields are single bytes, so the sequence number is the only value swapped.
    SwapEventFields(event, swapped, {4, 5, 6}, {}, {});
}

}  // namespace

// Bytes 11 to 31 of an error are unused.
void SwapErrorPacket(const void* event, void* swapped)
{
    // Bytes 1 and 10 are the error code and the major opcode; the resource id at 4 and the minor
    // opcode at 8 are swapped.
    SwapEventFields(event, swapped, {1, 10}, {4}, {8});
}

// Type 1 is a reply, never an event; extensions fill the slots from 35 on.
EventSwapProc eventSwapTable[EventSwapTableSize] = {
    SwapErrorPacket,
    SwapNotImplemented,
    SwapKeyButtonMotionEvent,
    SwapKeyButtonMotionEvent,
    SwapKeyButtonMotionEvent,
    SwapKeyButtonMotionEvent,
    SwapKeyButtonMotionEvent,
    SwapEnterLeaveEvent,
    SwapEnterLeaveEvent,
    SwapFocusEvent,
    SwapFocusEvent,
    SwapKeymapNotifyEvent,
    SwapExposeEvent,
    SwapGraphicsExposeEvent,
    SwapNoExposeEvent,
    SwapVisibilityNotifyEvent,
    SwapCreateNotifyEvent,
    SwapDestroyNotifyEvent,
    SwapUnmapNotifyEvent,
    SwapMapNotifyEvent,
    SwapMapRequestEvent,
    SwapReparentNotifyEvent,
    SwapConfigureNotifyEvent,
    SwapConfigureRequestEvent,
    SwapGravityNotifyEvent,
    SwapResizeRequestEvent,
    SwapCirculateEvent,
    SwapCirculateEvent,
    SwapPropertyNotifyEvent,
    SwapSelectionClearEvent,
    SwapSelectionRequestEvent,
    SwapSelectionNotifyEvent,
    SwapColormapNotifyEvent,
    SwapClientMessageEvent,
    SwapMappingNotifyEvent,
};
