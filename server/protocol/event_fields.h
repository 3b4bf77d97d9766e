/*
 * Lets events and errors be filled in by field name while their memory already has the layout a
 * client reads. Apart from KeymapNotifyFields, each struct has its 16-bit sequence number at byte
 * 2, so shared delivery code can write it without knowing the event. Trailing unused arrays fill
 * each struct to the common size, and the assertions at the end stop the build when a total is
 * off. Multi-byte fields are plain integers in the server's own byte order, so a client of the
 * other order needs them swapped field by field.
 */
#pragma once

// The core events' fields by name, laid out as on the wire (every field falls on its own
// size, so no packing is needed). An event is built by filling one of these, starting from
// `{}` so that unused bytes are zero, and handed on as its 32 bytes; the code goes in the
// first byte and delivery writes the sequence number (and, for the events that have one, the
// event window) itself.

#include <cstddef>
#include <cstdint>

#include "server/protocol/wire.h"

// KeyPress, KeyRelease, ButtonPress, ButtonRelease and MotionNotify.
struct DeviceEventFields {
    std::uint8_t code;
    std::uint8_t detail;  // keycode, button, or NotifyNormal/NotifyHint for motion
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t root;
    std::uint32_t event;
    // The child of the event window that holds or leads to the source window, or 0 when there is
    // none. It depends on the event window, so it has to be worked out again for each window the
    // event is reported to.
    std::uint32_t child;
    std::int16_t rootX;
    std::int16_t rootY;
    // Relative to the event window's origin, unlike rootX and rootY: with the pointer at root x
    // 150 and the window's origin at 100, this is 50.
    std::int16_t eventX;
    std::int16_t eventY;
    // Modifiers and buttons as they were just before the event. A first press of button 1
    // therefore lacks Button1Mask (0x100), while its release has it.
    std::uint16_t state;
    std::uint8_t sameScreen;
    std::uint8_t unused;
};

// EnterNotify and LeaveNotify.
struct CrossingEventFields {
    std::uint8_t code;
    std::uint8_t detail;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t root;
    std::uint32_t event;
    std::uint32_t child;
    std::int16_t rootX;
    std::int16_t rootY;
    std::int16_t eventX;
    std::int16_t eventY;
    std::uint16_t state;
    std::uint8_t mode;
    // Two flags share this byte, so it can't be set as a plain boolean: 3 means both, 2 means same
    // screen without the focus.
    std::uint8_t sameScreenFocus;  // bit 0 focus, bit 1 same-screen
};

// FocusIn and FocusOut.
struct FocusEventFields {
    std::uint8_t code;
    std::uint8_t detail;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint8_t mode;
    std::uint8_t unused[23];
};

// KeymapNotify has no sequence number: keys 8 to 255, bit for bit, follow the code.
struct KeymapNotifyFields {
    std::uint8_t code;
    // Keycodes below 8 don't exist, so the code takes the place of their byte and the index is one
    // lower than usual: key k is bit k % 8 of keys[k / 8 - 1]. Key 38 is bit 6 of keys[3]. Writing
    // a sequence number at byte 2 would overwrite keys 16 to 31.
    std::uint8_t keys[31];
};

struct ExposeFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t width;
    std::uint16_t height;
    // How many more Expose events follow for this window at least; three rectangles carry 2, 1 and
    // 0. Clients often wait for 0 before they redraw, so a run must end with it.
    std::uint16_t count;
    std::uint8_t unused2[14];
};

struct GraphicsExposeFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t drawable;
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t width;
    std::uint16_t height;
    // The opcodes name the request that caused the event, and the minor one comes first. The count
    // lies between them here but not in NoExposeFields, so the two layouts can't share code past
    // the drawable.
    std::uint16_t minorOpcode;
    std::uint16_t count;
    std::uint8_t majorOpcode;
    std::uint8_t unused2[11];
};

struct NoExposeFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t drawable;
    std::uint16_t minorOpcode;
    std::uint8_t majorOpcode;
    std::uint8_t unused2[21];
};

struct VisibilityNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint8_t state;
    std::uint8_t unused2[23];
};

struct CreateNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t parent;
    std::uint32_t window;
    // Signed, as a window may lie left of or above its parent's origin; the sizes below are
    // unsigned.
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t borderWidth;
    std::uint8_t overrideRedirect;
    std::uint8_t unused2[9];
};

struct DestroyNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    // The window the event is reported on: the destroyed window itself or its parent, depending on
    // which was selected on. It equals the window field only in the first case.
    std::uint32_t event;
    std::uint32_t window;
    std::uint8_t unused2[20];
};

struct UnmapNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
    // Set when the window was unmapped because its parent was resized while its window gravity was
    // UnmapGravity, and clear for an ordinary unmap.
    std::uint8_t fromConfigure;
    std::uint8_t unused2[19];
};

struct MapNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
    std::uint8_t overrideRedirect;
    std::uint8_t unused2[19];
};

struct MapRequestFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t parent;
    std::uint32_t window;
    std::uint8_t unused2[20];
};

struct ReparentNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
    // The new parent; x and y are relative to it.
    std::uint32_t parent;
    std::int16_t x;
    std::int16_t y;
    std::uint8_t overrideRedirect;
    std::uint8_t unused2[11];
};

struct ConfigureNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
    // The sibling directly beneath the window in the stacking order, or 0 when the window is at
    // the bottom.
    std::uint32_t aboveSibling;
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t borderWidth;
    std::uint8_t overrideRedirect;
    std::uint8_t unused2[5];
};

struct ConfigureRequestFields {
    std::uint8_t code;
    // Uses the byte that is unused in ConfigureNotifyFields, so the two structs can't be filled
    // interchangeably.
    std::uint8_t stackMode;
    std::uint16_t sequence;
    std::uint32_t parent;
    std::uint32_t window;
    std::uint32_t sibling;
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t borderWidth;
    // The CWX to CWStackMode bits of what the client asked for: 0xC means width and height only.
    // Geometry fields whose bit is clear hold the window's current values.
    std::uint16_t valueMask;
    std::uint8_t unused[4];
};

struct GravityNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
    std::int16_t x;
    std::int16_t y;
    std::uint8_t unused2[16];
};

struct ResizeRequestFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t unused2[20];
};

// CirculateNotify and CirculateRequest (whose `event` is the parent).
struct CirculateFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
    // A gap in the middle of the event, which keeps place at byte 16.
    std::uint8_t unused2[4];
    std::uint8_t place;
    std::uint8_t unused3[15];
};

struct PropertyNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t atom;
    std::uint32_t time;
    // PropertyNewValue or PropertyDelete. The event doesn't carry the property's contents, so a
    // client has to fetch them by the atom.
    std::uint8_t state;
    std::uint8_t unused2[15];
};

struct SelectionClearFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t time;
    // The window that is losing the selection, not the new owner.
    std::uint32_t owner;
    std::uint32_t selection;
    std::uint8_t unused2[16];
};

struct SelectionRequestFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t owner;
    std::uint32_t requestor;
    std::uint32_t selection;
    std::uint32_t target;
    // Where the owner is to store the converted data on the requestor window.
    std::uint32_t property;
    std::uint8_t unused2[4];
};

struct SelectionNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t requestor;
    std::uint32_t selection;
    std::uint32_t target;
    // 0 tells the requestor that the conversion failed; otherwise it names the property that holds
    // the result.
    std::uint32_t property;
    std::uint8_t unused2[8];
};

struct ColormapNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t colormap;
    // Nonzero when the window's colormap attribute changed, 0 when the colormap was only installed
    // or uninstalled; state tells which of those holds.
    std::uint8_t isNew;
    std::uint8_t state;
    std::uint8_t unused2[18];
};

// Twenty bytes of data, read as 8-, 16- or 32-bit items by `format`.
struct ClientMessageFields {
    std::uint8_t code;
    std::uint8_t format;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t type;
    // Holds 20, 10 or 5 items for format 8, 16 or 32. The format also decides how the bytes are
    // swapped for a client of the other byte order. The array starts at byte 12, so 32-bit items
    // are aligned.
    std::uint8_t data[20];
};

struct MappingNotifyFields {
    std::uint8_t code;
    std::uint8_t unused;
    std::uint16_t sequence;
    std::uint8_t request;
    // This and count matter only when request is MappingKeyboard: 38 with a count of 2 means that
    // keys 38 and 39 changed.
    std::uint8_t firstKeycode;
    std::uint8_t count;
    std::uint8_t unused2[25];
};

// Every error: its code, the sequence number, the bad value and the opcodes of the request.
struct ErrorFields {
    std::uint8_t type;  // ErrorPacketType
    std::uint8_t code;
    std::uint16_t sequence;
    std::uint32_t badValue;
    // Comes before the major opcode, which keeps this 16-bit field on an even byte without
    // padding.
    std::uint16_t minorOpcode;
    std::uint8_t majorOpcode;
    std::uint8_t unused[21];
};

// These check total size only. Resizing a field without adjusting the unused bytes fails here, but
// swapping two fields of equal size still compiles and changes what clients read.
static_assert(sizeof(DeviceEventFields) == EventSize && sizeof(CrossingEventFields) == EventSize);
static_assert(sizeof(FocusEventFields) == EventSize && sizeof(KeymapNotifyFields) == EventSize);
static_assert(sizeof(ExposeFields) == EventSize && sizeof(GraphicsExposeFields) == EventSize);
static_assert(sizeof(NoExposeFields) == EventSize && sizeof(VisibilityNotifyFields) == EventSize);
static_assert(sizeof(CreateNotifyFields) == EventSize && sizeof(DestroyNotifyFields) == EventSize);
static_assert(sizeof(UnmapNotifyFields) == EventSize && sizeof(MapNotifyFields) == EventSize);
static_assert(sizeof(MapRequestFields) == EventSize && sizeof(ReparentNotifyFields) == EventSize);
static_assert(sizeof(ConfigureNotifyFields) == EventSize && sizeof(ConfigureRequestFields) == EventSize);
static_assert(sizeof(GravityNotifyFields) == EventSize && sizeof(ResizeRequestFields) == EventSize);
static_assert(sizeof(CirculateFields) == EventSize && sizeof(PropertyNotifyFields) == EventSize);
static_assert(sizeof(SelectionClearFields) == EventSize && sizeof(SelectionRequestFields) == EventSize);
static_assert(sizeof(SelectionNotifyFields) == EventSize && sizeof(ColormapNotifyFields) == EventSize);
static_assert(sizeof(ClientMessageFields) == EventSize && sizeof(MappingNotifyFields) == EventSize);
// Checked against its own constant, as an error is a separate kind of packet that only shares the
// layout style.
static_assert(sizeof(ErrorFields) == ErrorSize);
