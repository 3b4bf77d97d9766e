// The swapped twins of the core requests. Each swaps the length first, checks it against the
// request's size, swaps the fixed fields, then the lists whose length comes from the request
// length (never from a count inside the request), and calls the native handler.

#include <cstring>
#include <initializer_list>

#include "server/dispatch.h"
#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/wire.h"
#include "server/swap.h"

// Requests from a client of the opposite byte order are put into host order in place and then run
// by the native handlers. swappedRequestTable is indexed by opcode. Its handlers mostly describe a
// layout as byte offsets of 32-bit and 16-bit fields and pass it to SwapAndCall, which calls on
// through requestTable. Property data, sent events and colour items need their own treatment, so
// their handlers spell out the steps themselves. The shared state is the buffer at
// client->request: swapping a field twice would undo it, so an offset may appear only once and
// must not overlap the list.
void SwapShortArray(void* values, std::int64_t count)
{
    auto* bytes = static_cast<std::uint8_t*>(values);
    for (std::int64_t i = 0; i < count; ++i)
        SwapCard16At(bytes + i * 2);
}

// Steps by byte offset, 4 bytes a value. A zero or negative count touches nothing, so callers can
// pass an empty remainder without testing for it.
void SwapLongArray(void* values, std::int64_t count)
{
    auto* bytes = static_cast<std::uint8_t*>(values);
    for (std::int64_t i = 0; i < count; ++i)
        SwapCard32At(bytes + i * 4);
}

// An item starts with a 4-byte pixel and three 2-byte intensities, so bytes 0 to 3 and then 4 to 9
// are swapped. The rest of the item is single bytes and has to stay in the order it was sent.
void SwapColorDefinition(void* item)
{
    auto* bytes = static_cast<std::uint8_t*>(item);
    SwapCard32At(bytes);
    SwapShortArray(bytes + 4, 3);
}

namespace {

// In 4-byte units: 12 bytes of header and fixed fields plus the 32-byte event make 44 bytes, which
// is 11 units.
constexpr int SendEventLength = 11;

// Exactly suits a request with no variable part. AtLeast leaves room for a tail, or leaves the
// exact length to the native handler.
enum class Check { Exactly, AtLeast };
// The element size of the tail: 4 bytes for Longs, 2 for Shorts. None passes the tail on as it was
// sent, which is right for names, text, dashes and image data.
enum class List { None, Longs, Shorts };

// The length occupies bytes 2 and 3 of the request header. The checks in these handlers do not
// read it back; they use client->requestLength, which is kept outside the buffer.
void SwapLength(ClientRecord* client)
{
    SwapCard16At(client->request + 2);
}

// True means the request must be refused. `units` counts 4-byte units like client->requestLength,
// so a fixed part of 12 bytes is given as 3.
bool LengthFails(const ClientRecord* client, Check check, std::uint32_t units)
{
    return check == Check::Exactly ? client->requestLength != units : client->requestLength < units;
}

// The values of one size from byte `start` to the end of the request; the length was checked
// to cover the fixed part before this runs.
void SwapListFrom(ClientRecord* client, List list, int start)
{
    // The length is widened to 64 bits before the multiplication, so it cannot wrap. A drawing
    // request of 5 units with its list at byte 12 gives 20 - 12 = 8 bytes, hence four shorts. A
    // request that is only its fixed part gives 0 and nothing is swapped.
    const std::int64_t bytes = std::int64_t{client->requestLength} * 4 - start;
    if (list == List::Longs)
        SwapLongArray(client->request + start, bytes / 4);
    else if (list == List::Shorts)
        SwapShortArray(client->request + start, bytes / 2);
}

// Offsets count from the start of the request, header included. There is no bounds check here, so
// the length must already have been found to cover the highest offset plus its field size.
void SwapFields(ClientRecord* client, std::initializer_list<int> longs, std::initializer_list<int> shorts)
{
    for (const int offset : longs)
        SwapCard32At(client->request + offset);
    for (const int offset : shorts)
        SwapCard16At(client->request + offset);
}

// `units` has two jobs: it is the length to check against and, times 4, the byte where the list
// begins. It must therefore count the whole fixed part, including bytes that need no swapping. For
// CreateWindow, 8 units put the list at byte 32, and a request of 10 units has two longs there.
int SwapAndCall(ClientRecord* client, int opcode, Check check, std::uint32_t units, std::initializer_list<int> longs,
                std::initializer_list<int> shorts, List list = List::None)
{
    SwapLength(client);
    // This has to come before the fields are touched: swapping first could write beyond the end of
    // a short request. On failure only the length has been changed and the native handler is not
    // called.
    if (LengthFails(client, check, units))
        return BadLength;
    SwapFields(client, longs, shorts);
    SwapListFrom(client, list, static_cast<int>(units) * 4);
    return requestTable[opcode](client);
}

// Shared by the requests of one kind; they call the slot of the request's own opcode.
int SwapSharedAndCall(ClientRecord* client, std::uint32_t units, std::initializer_list<int> longs,
                      std::initializer_list<int> shorts, List list = List::None)
{
    // The opcode is a single byte, so it can be read in either byte order. AtLeast is enough to
    // protect the swaps; a native handler for a fixed-size request still checks the exact length,
    // as HandleDestroyWindow does when it refuses anything but 2 units.
    return SwapAndCall(client, client->request[0], Check::AtLeast, units, longs, shorts, list);
}

// An empty slot and the SwapNotImplemented placeholder both count as having no swapper, which lets
// the caller refuse the event before calling through the table. `type` is used directly as the
// index, so the sent-event bit must be cleared first.
bool HasEventSwapper(int type)
{
    const EventSwapProc swapper = eventSwapTable[type];
    constexpr EventSwapProc notImplemented = SwapNotImplemented;
    return swapper != nullptr && swapper != notImplemented;
}

// For requests whose only multi-byte field after the length is one 32-bit value at byte 4, such as
// a resource id or a time.
int HandleSwappedResourceRequest(ClientRecord* client)
{
    return SwapSharedAndCall(client, 2, {4}, {});
}

// Nothing beyond the 4-byte header is read or changed, so no length check is needed before the
// swap. Requests whose remaining data is single bytes can use this too.
int HandleSwappedEmptyRequest(ClientRecord* client)
{
    SwapLength(client);
    return requestTable[client->request[0]](client);
}

// Two ids are followed by coordinates and sizes of 16 bits each, so points, segments, rectangles
// and arcs can all be treated as one run of shorts, whatever the item size.
int HandleSwappedDrawingRequest(ClientRecord* client)
{
    return SwapSharedAndCall(client, 3, {4, 8}, {}, List::Shorts);
}

// The text items and strings are bytes, or 16-bit characters sent high byte first.
int HandleSwappedPolyTextRequest(ClientRecord* client)
{
    return SwapSharedAndCall(client, 4, {4, 8}, {12, 14});
}

int HandleSwappedImageTextRequest(ClientRecord* client)
{
    return SwapSharedAndCall(client, 4, {4, 8}, {12, 14});
}

int HandleSwappedNoOperation(ClientRecord* client)
{
    SwapLength(client);
    return requestTable[127](client);
}

int HandleSwappedCreateWindow(ClientRecord* client)
{
    // The shorts from 12 to 22 lie between two groups of longs. The last long, at 28, is the value
    // mask, and the values it announces start at byte 32. The native handler compares the mask
    // with the length, so the mask is not consulted here.
    return SwapAndCall(client, 1, Check::AtLeast, 8, {4, 8, 24, 28}, {12, 14, 16, 18, 20, 22}, List::Longs);
}

int HandleSwappedChangeWindowAttributes(ClientRecord* client)
{
    return SwapAndCall(client, 2, Check::AtLeast, 3, {4, 8}, {}, List::Longs);
}

int HandleSwappedReparentWindow(ClientRecord* client)
{
    return SwapAndCall(client, 7, Check::Exactly, 4, {4, 8}, {12, 14});
}

int HandleSwappedConfigureWindow(ClientRecord* client)
{
    // The mask at byte 8 is 16 bits wide and the two bytes after it are unused. Each value from
    // byte 12 on fills a whole 4-byte unit, even when the setting itself is narrower, so the list
    // is swapped as longs.
    return SwapAndCall(client, 12, Check::AtLeast, 3, {4}, {8}, List::Longs);
}

int HandleSwappedInternAtom(ClientRecord* client)
{
    // The 16-bit field is the length of the name. The name itself starts at byte 8 and is left as
    // bytes.
    return SwapAndCall(client, 16, Check::AtLeast, 2, {}, {4});
}

int HandleSwappedChangeProperty(ClientRecord* client)
{
    SwapLength(client);
    if (LengthFails(client, Check::AtLeast, 6))
        return BadLength;
    SwapFields(client, {4, 8, 12, 20}, {});
    // The format is one byte and so is readable without a swap. It decides the element size of the
    // data, which is why the list kind cannot be fixed in advance as it is for the other requests.
    const std::uint8_t format = client->request[16];
    // The data starts at byte 24. With format 32 and a length of 8 units, 32 - 24 = 8 bytes are
    // swapped as two longs; with format 16 the same bytes are four shorts. Any other format leaves
    // the data alone, and the request still goes to the native handler.
    SwapListFrom(client, format == 16 ? List::Shorts : format == 32 ? List::Longs : List::None, 24);
    return requestTable[18](client);
}

int HandleSwappedDeleteProperty(ClientRecord* client)
{
    return SwapAndCall(client, 19, Check::Exactly, 3, {4, 8}, {});
}

int HandleSwappedGetProperty(ClientRecord* client)
{
    return SwapAndCall(client, 20, Check::Exactly, 6, {4, 8, 12, 16, 20}, {});
}

int HandleSwappedSetSelectionOwner(ClientRecord* client)
{
    return SwapAndCall(client, 22, Check::Exactly, 4, {4, 8, 12}, {});
}

int HandleSwappedConvertSelection(ClientRecord* client)
{
    return SwapAndCall(client, 24, Check::Exactly, 6, {4, 8, 12, 16, 20}, {});
}

// The event is swapped into a zeroed buffer, so that the bytes its type leaves unused reach
// the receiver as zeros rather than as whatever the buffer held.
int HandleSwappedSendEvent(ClientRecord* client)
{
    SwapLength(client);
    if (LengthFails(client, Check::Exactly, SendEventLength))
        return BadLength;
    SwapFields(client, {4, 8}, {});
    std::uint8_t* event = client->request + 12;
    // The sent-event bit is not part of the type and would give a wrong table index if it stayed
    // in.
    const int type = event[0] & ~SentEventBit;
    if (!HasEventSwapper(type)) {
        // The error reports the byte as the client sent it, including the sent-event bit if it was
        // set.
        client->errorValue = event[0];
        return BadValue;
    }
    std::uint8_t swapped[EventSize] = {};
    // The swapper reads from one buffer and writes to another, so the result goes to `swapped`
    // first and is then copied over the event in the request, where the native handler expects it.
    eventSwapTable[type](event, swapped);
    std::memcpy(event, swapped, EventSize);
    return requestTable[25](client);
}

int HandleSwappedGrabPointer(ClientRecord* client)
{
    // The event mask at byte 8 is a short, followed by two single mode bytes at 10 and 11. They
    // are left out of the lists, and the longs resume at 12.
    return SwapAndCall(client, 26, Check::Exactly, 6, {4, 12, 16, 20}, {8});
}

int HandleSwappedGrabButton(ClientRecord* client)
{
    // In the last unit only the modifiers at 22 are swapped; the button at byte 20 is a single
    // byte.
    return SwapAndCall(client, 28, Check::Exactly, 6, {4, 12, 16}, {8, 22});
}

int HandleSwappedUngrabButton(ClientRecord* client)
{
    return SwapAndCall(client, 29, Check::Exactly, 3, {4}, {8});
}

int HandleSwappedChangeActivePointerGrab(ClientRecord* client)
{
    return SwapAndCall(client, 30, Check::Exactly, 4, {4, 8}, {12});
}

int HandleSwappedGrabKeyboard(ClientRecord* client)
{
    return SwapAndCall(client, 31, Check::Exactly, 4, {4, 8}, {});
}

int HandleSwappedGrabKey(ClientRecord* client)
{
    return SwapAndCall(client, 33, Check::Exactly, 4, {4}, {8});
}

int HandleSwappedUngrabKey(ClientRecord* client)
{
    return SwapAndCall(client, 34, Check::Exactly, 3, {4}, {8});
}

int HandleSwappedGetMotionEvents(ClientRecord* client)
{
    return SwapAndCall(client, 39, Check::Exactly, 4, {4, 8, 12}, {});
}

int HandleSwappedTranslateCoords(ClientRecord* client)
{
    return SwapAndCall(client, 40, Check::Exactly, 4, {4, 8}, {12, 14});
}

int HandleSwappedWarpPointer(ClientRecord* client)
{
    return SwapAndCall(client, 41, Check::Exactly, 6, {4, 8}, {12, 14, 16, 18, 20, 22});
}

int HandleSwappedSetInputFocus(ClientRecord* client)
{
    return SwapAndCall(client, 42, Check::Exactly, 3, {4, 8}, {});
}

int HandleSwappedOpenFont(ClientRecord* client)
{
    return SwapAndCall(client, 45, Check::AtLeast, 3, {4}, {8});
}

int HandleSwappedListFonts(ClientRecord* client)
{
    return SwapAndCall(client, 49, Check::AtLeast, 2, {}, {4, 6});
}

int HandleSwappedListFontsWithInfo(ClientRecord* client)
{
    return SwapAndCall(client, 50, Check::AtLeast, 2, {}, {4, 6});
}

int HandleSwappedSetFontPath(ClientRecord* client)
{
    // Only the count of paths is swapped. Each path is a length byte followed by characters, so
    // the rest has no byte order to correct.
    return SwapAndCall(client, 51, Check::AtLeast, 2, {}, {4});
}

int HandleSwappedCreatePixmap(ClientRecord* client)
{
    return SwapAndCall(client, 53, Check::Exactly, 4, {4, 8}, {12, 14});
}

int HandleSwappedCreateGC(ClientRecord* client)
{
    // The mask is the long at 12 and its values start at byte 16. Every value takes 4 bytes, so
    // the list can be swapped without looking at which bits are set.
    return SwapAndCall(client, 55, Check::AtLeast, 4, {4, 8, 12}, {}, List::Longs);
}

int HandleSwappedChangeGC(ClientRecord* client)
{
    return SwapAndCall(client, 56, Check::AtLeast, 3, {4, 8}, {}, List::Longs);
}

int HandleSwappedCopyGC(ClientRecord* client)
{
    return SwapAndCall(client, 57, Check::Exactly, 4, {4, 8, 12}, {});
}

int HandleSwappedSetDashes(ClientRecord* client)
{
    return SwapAndCall(client, 58, Check::AtLeast, 3, {4}, {8, 10});
}

int HandleSwappedSetClipRectangles(ClientRecord* client)
{
    // A rectangle is four shorts. A request of 5 units has 20 - 12 = 8 bytes after the fixed part,
    // which is one rectangle.
    return SwapAndCall(client, 59, Check::AtLeast, 3, {4}, {8, 10}, List::Shorts);
}

int HandleSwappedClearToBackground(ClientRecord* client)
{
    return SwapAndCall(client, 61, Check::Exactly, 4, {4}, {8, 10, 12, 14});
}

int HandleSwappedCopyArea(ClientRecord* client)
{
    return SwapAndCall(client, 62, Check::Exactly, 7, {4, 8, 12}, {16, 18, 20, 22, 24, 26});
}

int HandleSwappedCopyPlane(ClientRecord* client)
{
    // The bit plane at byte 28 is a long that comes after the shorts. The lists group fields by
    // size, not by position, so it stands with the ids.
    return SwapAndCall(client, 63, Check::Exactly, 8, {4, 8, 12, 28}, {16, 18, 20, 22, 24, 26});
}

// The shape and coordinate-mode bytes sit between the fixed words and the points.
int HandleSwappedFillPoly(ClientRecord* client)
{
    // The fixed part is 4 units although only 12 bytes of it hold a header and ids; counting the
    // fourth unit puts the list at byte 16. With 3 units the two mode bytes would be swapped with
    // each other.
    return SwapAndCall(client, 69, Check::AtLeast, 4, {4, 8}, {}, List::Shorts);
}

int HandleSwappedPutImage(ClientRecord* client)
{
    // The two single bytes at 20 and 21 and the image data from byte 24 are passed on as sent.
    return SwapAndCall(client, 72, Check::AtLeast, 6, {4, 8}, {12, 14, 16, 18});
}

int HandleSwappedGetImage(ClientRecord* client)
{
    // The plane mask at byte 16 is the second long, after the four shorts of the area.
    return SwapAndCall(client, 73, Check::Exactly, 5, {4, 16}, {8, 10, 12, 14});
}

int HandleSwappedCreateColormap(ClientRecord* client)
{
    return SwapAndCall(client, 78, Check::Exactly, 4, {4, 8, 12}, {});
}

int HandleSwappedCopyColormapAndFree(ClientRecord* client)
{
    return SwapAndCall(client, 80, Check::Exactly, 3, {4, 8}, {});
}

int HandleSwappedAllocColor(ClientRecord* client)
{
    return SwapAndCall(client, 84, Check::Exactly, 4, {4}, {8, 10, 12});
}

int HandleSwappedAllocNamedColor(ClientRecord* client)
{
    return SwapAndCall(client, 85, Check::AtLeast, 3, {4}, {8});
}

int HandleSwappedAllocColorCells(ClientRecord* client)
{
    return SwapAndCall(client, 86, Check::Exactly, 3, {4}, {8, 10});
}

int HandleSwappedAllocColorPlanes(ClientRecord* client)
{
    return SwapAndCall(client, 87, Check::Exactly, 4, {4}, {8, 10, 12, 14});
}

int HandleSwappedFreeColors(ClientRecord* client)
{
    return SwapAndCall(client, 88, Check::AtLeast, 3, {4, 8}, {}, List::Longs);
}

// Only whole items are swapped; the native handler refuses a request with a partial one.
int HandleSwappedStoreColors(ClientRecord* client)
{
    SwapLength(client);
    if (LengthFails(client, Check::AtLeast, 2))
        return BadLength;
    SwapFields(client, {4}, {});
    // The fixed part is 8 bytes and the division rounds down. With 12-byte items, 8 units leave 24
    // bytes and two items; 9 units leave 28 bytes, still two items, and the last 4 bytes stay
    // unswapped.
    const std::int64_t items = (std::int64_t{client->requestLength} * 4 - 8) / ColorItemSize;
    for (std::int64_t i = 0; i < items; ++i)
        SwapColorDefinition(client->request + 8 + i * ColorItemSize);
    return requestTable[89](client);
}

int HandleSwappedStoreNamedColor(ClientRecord* client)
{
    return SwapAndCall(client, 90, Check::AtLeast, 4, {4, 8}, {12});
}

int HandleSwappedQueryColors(ClientRecord* client)
{
    return SwapAndCall(client, 91, Check::AtLeast, 2, {4}, {}, List::Longs);
}

int HandleSwappedLookupColor(ClientRecord* client)
{
    return SwapAndCall(client, 92, Check::AtLeast, 3, {4}, {8});
}

int HandleSwappedCreateCursor(ClientRecord* client)
{
    // The six colour intensities and the hotspot form one unbroken run of shorts from 16 to 30,
    // which fills the request up to its 32 bytes.
    return SwapAndCall(client, 93, Check::Exactly, 8, {4, 8, 12}, {16, 18, 20, 22, 24, 26, 28, 30});
}

int HandleSwappedCreateGlyphCursor(ClientRecord* client)
{
    return SwapAndCall(client, 94, Check::Exactly, 8, {4, 8, 12}, {16, 18, 20, 22, 24, 26, 28, 30});
}

int HandleSwappedRecolorCursor(ClientRecord* client)
{
    return SwapAndCall(client, 96, Check::Exactly, 5, {4}, {8, 10, 12, 14, 16, 18});
}

int HandleSwappedQueryBestSize(ClientRecord* client)
{
    return SwapAndCall(client, 97, Check::Exactly, 3, {4}, {8, 10});
}

int HandleSwappedQueryExtension(ClientRecord* client)
{
    return SwapAndCall(client, 98, Check::AtLeast, 2, {}, {4});
}

int HandleSwappedChangeKeyboardMapping(ClientRecord* client)
{
    // The second unit holds single bytes only, so both offset lists are empty. The key symbols
    // start at byte 8 and are longs.
    return SwapAndCall(client, 100, Check::AtLeast, 2, {}, {}, List::Longs);
}

int HandleSwappedChangeKeyboardControl(ClientRecord* client)
{
    return SwapAndCall(client, 102, Check::AtLeast, 2, {4}, {}, List::Longs);
}

int HandleSwappedChangePointerControl(ClientRecord* client)
{
    return SwapAndCall(client, 105, Check::Exactly, 3, {}, {4, 6, 8});
}

int HandleSwappedSetScreenSaver(ClientRecord* client)
{
    // The two shorts are the times. The choices after them, at bytes 8 and 9, are single bytes,
    // and they are the reason the length is 3 units.
    return SwapAndCall(client, 107, Check::Exactly, 3, {}, {4, 6});
}

// The family and the address are bytes.
int HandleSwappedChangeHosts(ClientRecord* client)
{
    return SwapAndCall(client, 109, Check::AtLeast, 2, {}, {6});
}

int HandleSwappedRotateProperties(ClientRecord* client)
{
    // The two shorts are the number of properties and the shift. The property atoms from byte 12
    // on are swapped by the request length, without relying on that number.
    return SwapAndCall(client, 114, Check::AtLeast, 3, {4}, {8, 10}, List::Longs);
}

}  // namespace

// Slots 128 and above stay empty for the filling of the tables and for the extensions.
RequestHandler swappedRequestTable[RequestTableSize] = {
    HandleBadRequest,  // 0
    HandleSwappedCreateWindow,  // 1
    HandleSwappedChangeWindowAttributes,  // 2
    HandleSwappedResourceRequest,  // 3
    HandleSwappedResourceRequest,  // 4
    HandleSwappedResourceRequest,  // 5
    HandleSwappedResourceRequest,  // 6
    HandleSwappedReparentWindow,  // 7
    HandleSwappedResourceRequest,  // 8
    HandleSwappedResourceRequest,  // 9
    HandleSwappedResourceRequest,  // 10
    HandleSwappedResourceRequest,  // 11
    HandleSwappedConfigureWindow,  // 12
    HandleSwappedResourceRequest,  // 13
    HandleSwappedResourceRequest,  // 14
    HandleSwappedResourceRequest,  // 15
    HandleSwappedInternAtom,  // 16
    HandleSwappedResourceRequest,  // 17
    HandleSwappedChangeProperty,  // 18
    HandleSwappedDeleteProperty,  // 19
    HandleSwappedGetProperty,  // 20
    HandleSwappedResourceRequest,  // 21
    HandleSwappedSetSelectionOwner,  // 22
    HandleSwappedResourceRequest,  // 23
    HandleSwappedConvertSelection,  // 24
    HandleSwappedSendEvent,  // 25
    HandleSwappedGrabPointer,  // 26
    HandleSwappedResourceRequest,  // 27
    HandleSwappedGrabButton,  // 28
    HandleSwappedUngrabButton,  // 29
    HandleSwappedChangeActivePointerGrab,  // 30
    HandleSwappedGrabKeyboard,  // 31
    HandleSwappedResourceRequest,  // 32
    HandleSwappedGrabKey,  // 33
    HandleSwappedUngrabKey,  // 34
    HandleSwappedResourceRequest,  // 35
    HandleSwappedEmptyRequest,  // 36
    HandleSwappedEmptyRequest,  // 37
    HandleSwappedResourceRequest,  // 38
    HandleSwappedGetMotionEvents,  // 39
    HandleSwappedTranslateCoords,  // 40
    HandleSwappedWarpPointer,  // 41
    HandleSwappedSetInputFocus,  // 42
    HandleSwappedEmptyRequest,  // 43
    HandleSwappedEmptyRequest,  // 44
    HandleSwappedOpenFont,  // 45
    HandleSwappedResourceRequest,  // 46
    HandleSwappedResourceRequest,  // 47
    HandleSwappedResourceRequest,  // 48
    HandleSwappedListFonts,  // 49
    HandleSwappedListFontsWithInfo,  // 50
    HandleSwappedSetFontPath,  // 51
    HandleSwappedEmptyRequest,  // 52
    HandleSwappedCreatePixmap,  // 53
    HandleSwappedResourceRequest,  // 54
    HandleSwappedCreateGC,  // 55
    HandleSwappedChangeGC,  // 56
    HandleSwappedCopyGC,  // 57
    HandleSwappedSetDashes,  // 58
    HandleSwappedSetClipRectangles,  // 59
    HandleSwappedResourceRequest,  // 60
    HandleSwappedClearToBackground,  // 61
    HandleSwappedCopyArea,  // 62
    HandleSwappedCopyPlane,  // 63
    HandleSwappedDrawingRequest,  // 64
    HandleSwappedDrawingRequest,  // 65
    HandleSwappedDrawingRequest,  // 66
    HandleSwappedDrawingRequest,  // 67
    HandleSwappedDrawingRequest,  // 68
    HandleSwappedFillPoly,  // 69
    HandleSwappedDrawingRequest,  // 70
    HandleSwappedDrawingRequest,  // 71
    HandleSwappedPutImage,  // 72
    HandleSwappedGetImage,  // 73
    HandleSwappedPolyTextRequest,  // 74
    HandleSwappedPolyTextRequest,  // 75
    HandleSwappedImageTextRequest,  // 76
    HandleSwappedImageTextRequest,  // 77
    HandleSwappedCreateColormap,  // 78
    HandleSwappedResourceRequest,  // 79
    HandleSwappedCopyColormapAndFree,  // 80
    HandleSwappedResourceRequest,  // 81
    HandleSwappedResourceRequest,  // 82
    HandleSwappedResourceRequest,  // 83
    HandleSwappedAllocColor,  // 84
    HandleSwappedAllocNamedColor,  // 85
    HandleSwappedAllocColorCells,  // 86
    HandleSwappedAllocColorPlanes,  // 87
    HandleSwappedFreeColors,  // 88
    HandleSwappedStoreColors,  // 89
    HandleSwappedStoreNamedColor,  // 90
    HandleSwappedQueryColors,  // 91
    HandleSwappedLookupColor,  // 92
    HandleSwappedCreateCursor,  // 93
    HandleSwappedCreateGlyphCursor,  // 94
    HandleSwappedResourceRequest,  // 95
    HandleSwappedRecolorCursor,  // 96
    HandleSwappedQueryBestSize,  // 97
    HandleSwappedQueryExtension,  // 98
    HandleSwappedEmptyRequest,  // 99
    HandleSwappedChangeKeyboardMapping,  // 100
    HandleSwappedEmptyRequest,  // 101
    HandleSwappedChangeKeyboardControl,  // 102
    HandleSwappedEmptyRequest,  // 103
    HandleSwappedEmptyRequest,  // 104
    HandleSwappedChangePointerControl,  // 105
    HandleSwappedEmptyRequest,  // 106
    HandleSwappedSetScreenSaver,  // 107
    HandleSwappedEmptyRequest,  // 108
    HandleSwappedChangeHosts,  // 109
    HandleSwappedEmptyRequest,  // 110
    HandleSwappedEmptyRequest,  // 111
    HandleSwappedEmptyRequest,  // 112
    HandleSwappedResourceRequest,  // 113
    HandleSwappedRotateProperties,  // 114
    HandleSwappedEmptyRequest,  // 115
    HandleSwappedEmptyRequest,  // 116
    HandleSwappedEmptyRequest,  // 117
    HandleSwappedEmptyRequest,  // 118
    HandleSwappedEmptyRequest,  // 119
    HandleBadRequest,  // 120
    HandleBadRequest,  // 121
    HandleBadRequest,  // 122
    HandleBadRequest,  // 123
    HandleBadRequest,  // 124
    HandleBadRequest,  // 125
    HandleBadRequest,  // 126
    HandleSwappedNoOperation,  // 127
};
