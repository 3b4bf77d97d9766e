// Replies and the lists after them, turned into a swapped client's byte order on the way out.
// Every reply swapper swaps the fields of the fixed reply in place and writes it.

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "server/dispatch.h"
#include "server/os/memory.h"
#include "server/reply.h"
#include "server/swap.h"

namespace {

// The sequence number and the length, then the reply's own fields; a field past the size is
// not the reply's.
void SwapAndWriteReply(ClientRecord* client, std::int32_t size, void* reply, std::initializer_list<int> longs,
                       std::initializer_list<int> shorts)
{
    // The offsets count from the start of the reply, header included. Single-byte fields are in
    // neither list, since they are the same in both byte orders and the swap is in place.
    auto* bytes = static_cast<std::uint8_t*>(reply);
    // The two header fields are swapped together or not at all.
    if (size >= 8) {
        SwapCard16At(bytes + 2);
        SwapCard32At(bytes + 4);
    }
    for (const int offset : longs) {
        // The whole field must fit: in a 32-byte reply a 32-bit value at 28 is swapped (28 + 4 =
        // 32), while one at 32 is left alone.
        if (offset + 4 <= size)
            SwapCard32At(bytes + offset);
    }
    for (const int offset : shorts) {
        if (offset + 2 <= size)
            SwapCard16At(bytes + offset);
    }
    // The reply goes out at its full size and stays swapped in the caller's buffer, so a count or
    // length needed afterwards must be read before the swapper is called.
    WriteBytesToClient(client, size, reply);
}

// A copy of the values, swapped, in as few writes as memory allows; when no buffer can be had,
// four bytes at a time from a buffer of the function's own.
void WriteSwappedCopy(ClientRecord* client, std::int32_t size, const void* data, int unit)
{
    // Less than one whole value writes nothing; past this point at least one value is left to
    // send.
    if (size < unit)
        return;
    std::uint8_t own[4];
    std::int64_t bufferBytes = size;
    std::uint8_t* buffer = nullptr;
    // Each refusal halves the request. For 20 bytes the sizes tried are 20, 10 and 5; the next
    // half, 2, ends the loop, since a buffer of four bytes or fewer gains nothing over the local
    // one.
    while (bufferBytes > 4) {
        buffer = static_cast<std::uint8_t*>(swapBufferAllocator(bufferBytes));
        if (buffer != nullptr)
            break;
        bufferBytes /= 2;
    }
    // Also reached without any allocation when the data is four bytes or fewer.
    if (buffer == nullptr) {
        buffer = own;
        bufferBytes = sizeof own;
    }
    const auto* from = static_cast<const std::uint8_t*>(data);
    // Whole values only: 10 bytes of 32-bit values give two, and the last two bytes are not
    // written.
    std::int64_t valuesLeft = size / unit;
    // At least one, because the buffer holds four bytes or more and the unit is 2 or 4; the loop
    // below therefore moves on in every pass. If 20 bytes of 32-bit values get a 10-byte buffer,
    // this is two, and the five values go out as 2, 2 and 1.
    const std::int64_t perPass = bufferBytes / unit;
    while (valuesLeft > 0) {
        const std::int64_t values = valuesLeft < perPass ? valuesLeft : perPass;
        // Swapping the copy and not the source is what leaves the caller's data in the server's
        // order.
        std::memcpy(buffer, from, static_cast<std::size_t>(values * unit));
        if (unit == 4)
            SwapLongArray(buffer, values);
        else
            SwapShortArray(buffer, values);
        WriteBytesToClient(client, static_cast<std::int32_t>(values * unit), buffer);
        from += values * unit;
        valuesLeft -= values;
    }
    // The local array is not from the allocator and must not reach xfree.
    if (buffer != own)
        xfree(buffer);
}

// The last field ends at byte 42, so this reply is longer than the usual 32 bytes. Given only 32,
// the bounds check would leave out the fields at 32, 36 and 40.
void SwapGetWindowAttributesReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8, 16, 20, 28, 32, 36}, {12, 40});
}

// The depth in byte 1 is a single byte and so is not listed; the position at 12 and 14 is signed,
// which makes no difference to the swap.
void SwapGetGeometryReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {12, 14, 16, 18, 20});
}

// Only the fixed reply is handled here. The number of children at 16 comes out swapped, so a
// caller must take its own count from elsewhere or beforehand.
void SwapQueryTreeReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8, 12}, {16});
}

void SwapInternAtomReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {});
}

void SwapGetAtomNameReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

// The format in byte 1 stays readable after the swap, but the value length at 16 does not. The
// property's value is not touched here, as its unit depends on that format.
void SwapGetPropertyReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8, 12, 16}, {});
}

void SwapListPropertiesReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

void SwapGetSelectionOwnerReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {});
}

// Shared by every reply whose fields after the header are bytes.
void SwapGrabPointerReply(ClientRecord* client, std::int32_t size, void* reply)
{
    // Empty lists still swap the sequence number and the length. Table slots 26, 31, 98, 116 and
    // 118 all lead here, so a field added for one of these replies would be swapped in the others
    // too.
    SwapAndWriteReply(client, size, reply, {}, {});
}

void SwapQueryPointerReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8, 12}, {16, 18, 20, 22, 24});
}

void SwapGetMotionEventsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {});
}

void SwapTranslateCoordsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {12, 14});
}

void SwapGetInputFocusReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {});
}

void SwapQueryKeymapReply(ClientRecord* client, std::int32_t size, void* reply)
{
    // The key bits are a byte array, whose order does not depend on the client.
    SwapAndWriteReply(client, size, reply, {}, {});
}

void SwapQueryFontReply(ClientRecord* client, std::int32_t size, void* reply)
{
    // The properties and character infos sit in the same buffer as the fixed part and need
    // swapping by count, which offset lists cannot express. SwapFontReply swaps the header as
    // well, so the result is written directly; SwapAndWriteReply would turn the header back.
    SwapFontReply(reply, size, true);
    WriteBytesToClient(client, size, reply);
}

// The overall ascent, width and extents are 32 bits wide, while the font's and the string's
// ascents and descents are 16.
void SwapQueryTextExtentsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {16, 20, 24}, {8, 10, 12, 14});
}

void SwapListFontsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

void SwapListFontsWithInfoReply(ClientRecord* client, std::int32_t size, void* reply)
{
    // False stops after the properties: what follows them here is the font's name, and swapping it
    // as character infos would garble the text.
    SwapFontReply(reply, size, false);
    WriteBytesToClient(client, size, reply);
}

void SwapGetFontPathReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

void SwapGetImageReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {});
}

void SwapListInstalledColormapsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

// The pixel lies after the colour values, at 16, unlike in the named-colour reply, where it comes
// first at 8.
void SwapAllocColorReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {16}, {8, 10, 12});
}

// Six colour values, the exact triple and then the screen's, fill bytes 12 to 23.
void SwapAllocNamedColorReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {12, 14, 16, 18, 20, 22});
}

void SwapAllocColorCellsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8, 10});
}

// The count of pixels at 8 is 16 bits wide, the three masks from 12 on are 32.
void SwapAllocColorPlanesReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {12, 16, 20}, {8});
}

void SwapQueryColorsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

void SwapLookupColorReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8, 10, 12, 14, 16, 18});
}

void SwapQueryBestSizeReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8, 10});
}

// The number of names is the single byte 1, so there is no 16-bit count at 8 to swap as in
// ListFonts.
void SwapListExtensionsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {});
}

// Byte 1 holds the keysyms per keycode; the keysyms themselves are a separate list of 32-bit
// values.
void SwapGetKeyboardMappingReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {});
}

// The percentages at 12 and 13 are single bytes between swapped fields, and so is the auto-repeat
// map after them; all stay as they are.
void SwapGetKeyboardControlReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {8}, {14, 16});
}

void SwapGetPointerControlReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8, 10, 12});
}

void SwapGetScreenSaverReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8, 10});
}

void SwapListHostsReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {8});
}

void SwapGetPointerMappingReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {});
}

void SwapGetModifierMappingReply(ClientRecord* client, std::int32_t size, void* reply)
{
    SwapAndWriteReply(client, size, reply, {}, {});
}

}  // namespace

// Requests without a reply have none; extensions swap their own replies.
ReplySwapProc replySwapTable[RequestTableSize] = {
    SwapNotImplemented,  // 0
    SwapNotImplemented,  // 1
    SwapNotImplemented,  // 2
    SwapGetWindowAttributesReply,  // 3
    SwapNotImplemented,  // 4
    SwapNotImplemented,  // 5
    SwapNotImplemented,  // 6
    SwapNotImplemented,  // 7
    SwapNotImplemented,  // 8
    SwapNotImplemented,  // 9
    SwapNotImplemented,  // 10
    SwapNotImplemented,  // 11
    SwapNotImplemented,  // 12
    SwapNotImplemented,  // 13
    SwapGetGeometryReply,  // 14
    SwapQueryTreeReply,  // 15
    SwapInternAtomReply,  // 16
    SwapGetAtomNameReply,  // 17
    SwapNotImplemented,  // 18
    SwapNotImplemented,  // 19
    SwapGetPropertyReply,  // 20
    SwapListPropertiesReply,  // 21
    SwapNotImplemented,  // 22
    SwapGetSelectionOwnerReply,  // 23
    SwapNotImplemented,  // 24
    SwapNotImplemented,  // 25
    SwapGrabPointerReply,  // 26
    SwapNotImplemented,  // 27
    SwapNotImplemented,  // 28
    SwapNotImplemented,  // 29
    SwapNotImplemented,  // 30
    SwapGrabPointerReply,  // 31
    SwapNotImplemented,  // 32
    SwapNotImplemented,  // 33
    SwapNotImplemented,  // 34
    SwapNotImplemented,  // 35
    SwapNotImplemented,  // 36
    SwapNotImplemented,  // 37
    SwapQueryPointerReply,  // 38
    SwapGetMotionEventsReply,  // 39
    SwapTranslateCoordsReply,  // 40
    SwapNotImplemented,  // 41
    SwapNotImplemented,  // 42
    SwapGetInputFocusReply,  // 43
    SwapQueryKeymapReply,  // 44
    SwapNotImplemented,  // 45
    SwapNotImplemented,  // 46
    SwapQueryFontReply,  // 47
    SwapQueryTextExtentsReply,  // 48
    SwapListFontsReply,  // 49
    SwapListFontsWithInfoReply,  // 50
    SwapNotImplemented,  // 51
    SwapGetFontPathReply,  // 52
    SwapNotImplemented,  // 53
    SwapNotImplemented,  // 54
    SwapNotImplemented,  // 55
    SwapNotImplemented,  // 56
    SwapNotImplemented,  // 57
    SwapNotImplemented,  // 58
    SwapNotImplemented,  // 59
    SwapNotImplemented,  // 60
    SwapNotImplemented,  // 61
    SwapNotImplemented,  // 62
    SwapNotImplemented,  // 63
    SwapNotImplemented,  // 64
    SwapNotImplemented,  // 65
    SwapNotImplemented,  // 66
    SwapNotImplemented,  // 67
    SwapNotImplemented,  // 68
    SwapNotImplemented,  // 69
    SwapNotImplemented,  // 70
    SwapNotImplemented,  // 71
    SwapNotImplemented,  // 72
    SwapGetImageReply,  // 73
    SwapNotImplemented,  // 74
    SwapNotImplemented,  // 75
    SwapNotImplemented,  // 76
    SwapNotImplemented,  // 77
    SwapNotImplemented,  // 78
    SwapNotImplemented,  // 79
    SwapNotImplemented,  // 80
    SwapNotImplemented,  // 81
    SwapNotImplemented,  // 82
    SwapListInstalledColormapsReply,  // 83
    SwapAllocColorReply,  // 84
    SwapAllocNamedColorReply,  // 85
    SwapAllocColorCellsReply,  // 86
    SwapAllocColorPlanesReply,  // 87
    SwapNotImplemented,  // 88
    SwapNotImplemented,  // 89
    SwapNotImplemented,  // 90
    SwapQueryColorsReply,  // 91
    SwapLookupColorReply,  // 92
    SwapNotImplemented,  // 93
    SwapNotImplemented,  // 94
    SwapNotImplemented,  // 95
    SwapNotImplemented,  // 96
    SwapQueryBestSizeReply,  // 97
    SwapGrabPointerReply,  // 98
    SwapListExtensionsReply,  // 99
    SwapNotImplemented,  // 100
    SwapGetKeyboardMappingReply,  // 101
    SwapNotImplemented,  // 102
    SwapGetKeyboardControlReply,  // 103
    SwapNotImplemented,  // 104
    SwapNotImplemented,  // 105
    SwapGetPointerControlReply,  // 106
    SwapNotImplemented,  // 107
    SwapGetScreenSaverReply,  // 108
    SwapNotImplemented,  // 109
    SwapListHostsReply,  // 110
    SwapNotImplemented,  // 111
    SwapNotImplemented,  // 112
    SwapNotImplemented,  // 113
    SwapNotImplemented,  // 114
    SwapNotImplemented,  // 115
    SwapGrabPointerReply,  // 116
    SwapGetPointerMappingReply,  // 117
    SwapGrabPointerReply,  // 118
    SwapGetModifierMappingReply,  // 119
    SwapNotImplemented,  // 120
    SwapNotImplemented,  // 121
    SwapNotImplemented,  // 122
    SwapNotImplemented,  // 123
    SwapNotImplemented,  // 124
    SwapNotImplemented,  // 125
    SwapNotImplemented,  // 126
    SwapNotImplemented,  // 127
};

// A replacement must return memory that xfree can release, because WriteSwappedCopy frees it that
// way. Returning null is allowed and leads to smaller buffers.
SwapBufferAllocator swapBufferAllocator = xalloc;

void WriteSwapped32(ClientRecord* client, std::int32_t size, void* data)
{
    WriteSwappedCopy(client, size, data, 4);
}

void WriteSwapped16(ClientRecord* client, std::int32_t size, void* data)
{
    WriteSwappedCopy(client, size, data, 2);
}

// Needs no buffer, at the price of the caller's data: after the call it is in the client's order,
// and a second call on it would send it unswapped.
void WriteSwapped32InPlace(ClientRecord* client, std::int32_t size, void* data)
{
    if (size >= 4)
        SwapLongArray(data, size / 4);
    // Clearing the two low bits matches the whole values swapped above: for size 10 two values are
    // swapped and 8 bytes written.
    WriteBytesToClient(client, size & ~3, data);
}

void SwapRgbItem(std::uint8_t* item)
{
    // Three 16-bit colour values at 0, 2 and 4; the last two bytes of the 8-byte item are left
    // alone.
    SwapShortArray(item, 3);
}

void WriteSwappedRgbItems(ClientRecord* client, std::int32_t size, void* data)
{
    auto* items = static_cast<std::uint8_t*>(data);
    // Only whole 8-byte items are swapped, though the full size is written.
    for (std::int32_t i = 0; i < size / 8; ++i)
        SwapRgbItem(items + i * 8);
    WriteBytesToClient(client, size, data);
}

// The length is read before it is swapped; an entry whose header would reach past the size
// ends the walk.
void WriteSwappedHostEntries(ClientRecord* client, std::int32_t size, void* data)
{
    auto* entries = static_cast<std::uint8_t*>(data);
    std::int64_t position = 0;
    while (position + HostHeaderSize <= size) {
        // Read through memcpy, as the list is only a run of bytes. Once swapped, a length of 4
        // would read as 1024 and send the walk far past the next entry.
        std::uint16_t length = 0;
        std::memcpy(&length, entries + position + 2, sizeof length);
        SwapCard16At(entries + position + 2);
        // Addresses are padded to four bytes: a length of 6 advances by 8 after the header, a
        // length of 4 by just 4. Without the rounding the next header would be read from the
        // padding. The address bytes are not swapped, and a length running past the size just ends
        // the loop.
        position += HostHeaderSize + ((std::int64_t{length} + 3) & ~std::int64_t{3});
    }
    WriteBytesToClient(client, size, data);
}

// An 8-byte record: a 32-bit time, then two 16-bit coordinates at 4 and 6.
void SwapMotionRecord(std::uint8_t* record)
{
    SwapCard32At(record);
    SwapShortArray(record + 4, 2);
}

void WriteSwappedMotionRecords(ClientRecord* client, std::int32_t size, void* data)
{
    auto* records = static_cast<std::uint8_t*>(data);
    for (std::int32_t i = 0; i < size / 8; ++i)
        SwapMotionRecord(records + i * 8);
    WriteBytesToClient(client, size, data);
}

// Covers 12 bytes, and serves both the bounds in the font header and each character info, as their
// layout is the same.
void SwapCharMetrics(std::uint8_t* metrics)
{
    SwapShortArray(metrics, 6);
}

// Draw direction, min and max byte1 and all-chars-exist (bytes 48 to 51) are bytes.
void SwapFontHeader(std::uint8_t* reply)
{
    // The two bounds fill bytes 8 to 19 and 24 to 35; the four bytes after each are padding and
    // are skipped.
    SwapCharMetrics(reply + 8);
    SwapCharMetrics(reply + 24);
    // Bytes 40 to 47, ending with the property count at 46. SwapFontReply must have read that
    // count, and the one at 56, before calling this.
    SwapShortArray(reply + 40, 4);
    SwapShortArray(reply + 52, 2);
    SwapCard32At(reply + 56);
}

void SwapFontReply(void* reply, std::int32_t size, bool withCharInfos)
{
    // A reply too short for the fixed part is left entirely as it was, its header included.
    if (size < FontReplyFixedSize)
        return;
    auto* bytes = static_cast<std::uint8_t*>(reply);
    std::uint16_t properties = 0;
    std::uint32_t charInfos = 0;
    // Both counts are taken while still in the server's order; after SwapFontHeader a property
    // count of 3 would read as 768.
    std::memcpy(&properties, bytes + 46, sizeof properties);
    std::memcpy(&charInfos, bytes + 56, sizeof charInfos);
    SwapCard16At(bytes + 2);
    SwapCard32At(bytes + 4);
    SwapFontHeader(bytes);
    std::int64_t room = size - FontReplyFixedSize;
    // A property is two 32-bit values, 8 bytes, so 20 bytes of room allow two at most, even if the
    // reply claims five.
    const std::int64_t propertyCount = std::min<std::int64_t>(properties, room / FontPropSize);
    SwapLongArray(bytes + FontReplyFixedSize, propertyCount * 2);
    if (!withCharInfos)
        return;
    // The character infos start right after the properties that were swapped, so both the room and
    // the start below use the cut count, not the claimed one.
    room -= propertyCount * FontPropSize;
    // Comparing as 64-bit values keeps a very large 32-bit count from turning negative and
    // slipping under the limit.
    const std::int64_t infoCount = std::min<std::int64_t>(charInfos, room / CharInfoSize);
    std::uint8_t* infos = bytes + FontReplyFixedSize + propertyCount * FontPropSize;
    for (std::int64_t i = 0; i < infoCount; ++i)
        SwapCharMetrics(infos + i * CharInfoSize);
}
