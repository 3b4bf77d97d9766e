#pragma once

// The pointer layer: between the core's sprite and the device layer's cursor code. It fills
// the screen record's cursor slots, keeps the pointer's device-side position, limits and the
// cursor to show, turns absolute mouse positions into queued MotionNotify events with a motion
// history, and shows or moves the device cursor once input has been processed.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "render/region/region.h"
#include "server/slot_contract.h"

struct CursorRecord;
struct InputDevice;
struct ScreenRecord;

// Supplied by the device layer.
struct SpriteProcedures {
    // Makes the device cursor of an X cursor, and frees it.
    bool (*SpriteCursorCreated)(ScreenRecord* screen, CursorRecord* cursor);
    bool (*SpriteCursorFreed)(ScreenRecord* screen, CursorRecord* cursor);
    // Shows the cursor (null hides it) with its hot spot at x, y.
    bool (*SpriteShowCursor)(ScreenRecord* screen, CursorRecord* cursor, int x, int y);
    // Moves the cursor shown.
    void (*SpriteMoveCursor)(ScreenRecord* screen, int x, int y);
};

// Supplied by the device layer; the last two may be null, which selects the input queue's own.
struct PointerScreenProcedures {
    // May move the pointer to another screen when it leaves its own; false changes nothing.
    bool (*PointerLeftScreen)(ScreenRecord** screen, int* x, int* y);
    void (*ScreenCrossing)(ScreenRecord* screen, bool entering);
    // Moves the real pointer and must then call miWarpPointer (screen, x, y).
    void (*WarpPointer)(ScreenRecord* screen, int x, int y);
    void (*QueueInputEvent)(const std::uint8_t* event);
    void (*SwitchEventScreen)(ScreenRecord* screen, bool fromCore);
};

// The contracts of the two tables the device layer supplies, in table order
// (server/slot_contract.h); miInitPointer refuses tables with a required slot empty.
#define OVX_SPRITE_SLOT(slot, need)                             \
    SlotContract                                                \
    {                                                           \
#slot, offsetof(SpriteProcedures, slot), SlotNeed::need \
    }
inline constexpr SlotContract SpriteProcedureContracts[] = {
    OVX_SPRITE_SLOT(SpriteCursorCreated, Required),
    OVX_SPRITE_SLOT(SpriteCursorFreed, Required),
    OVX_SPRITE_SLOT(SpriteShowCursor, Required),
    OVX_SPRITE_SLOT(SpriteMoveCursor, Required),
};
#undef OVX_SPRITE_SLOT
static_assert(ContractsCoverSlots(SpriteProcedureContracts, std::size(SpriteProcedureContracts),
                                  offsetof(SpriteProcedures, SpriteCursorCreated), 4));

#define OVX_POINTER_SCREEN_SLOT(slot, need)                            \
    SlotContract                                                       \
    {                                                                  \
#slot, offsetof(PointerScreenProcedures, slot), SlotNeed::need \
    }
inline constexpr SlotContract PointerScreenProcedureContracts[] = {
    OVX_POINTER_SCREEN_SLOT(PointerLeftScreen, Required), OVX_POINTER_SCREEN_SLOT(ScreenCrossing, Required),
    OVX_POINTER_SCREEN_SLOT(WarpPointer, Required),       OVX_POINTER_SCREEN_SLOT(QueueInputEvent, Optional),
    OVX_POINTER_SCREEN_SLOT(SwitchEventScreen, Optional),
};
#undef OVX_POINTER_SCREEN_SLOT
static_assert(ContractsCoverSlots(PointerScreenProcedureContracts, std::size(PointerScreenProcedureContracts),
                                  offsetof(PointerScreenProcedures, PointerLeftScreen), 5));

// One a screen, in the screen's private table.
struct PointerScreenPrivate {
    SpriteProcedures sprite;
    PointerScreenProcedures screenProcedures;
    bool (*savedScreenClose)(int index, ScreenRecord* screen);
    // Set: the device cursor is moved only by miUpdatePointerSprite, never at once.
    std::uint8_t waitForUpdate;
};

constexpr int MotionHistorySize = 256;

struct MotionHistoryRecord {
    std::uint32_t time;
    std::int16_t x;
    std::int16_t y;
    ScreenRecord* screen;
};

struct PointerState {
    ScreenRecord* pointerScreen;  // null before the first cursor is shown
    ScreenRecord* shownScreen;  // whose device cursor shows the pointer
    CursorRecord* cursorToShow;
    CursorRecord* shownCursor;
    Box limits;  // positions are kept in [x1, x2 - 1] x [y1, y2 - 1]
    bool confined;
    std::int32_t x;
    std::int32_t y;
    std::int32_t shownX;
    std::int32_t shownY;
    bool generateEvent;  // the last MoveCursorTo asked for a motion event
    InputDevice* pointerDevice;
    // Records from start up to end (exclusive): at most 255, the oldest dropped first.
    MotionHistoryRecord history[MotionHistorySize];
    std::int32_t historyStart;
    std::int32_t historyEnd;
};
extern PointerState pointerState;

// Set-up of one screen by the device layer's screen initialiser: keeps the tables, wraps
// ScreenClose and fills the screen's cursor slots. False when the private cannot be had.
bool miInitPointer(ScreenRecord* screen, const SpriteProcedures* sprite, const PointerScreenProcedures* procedures,
                   bool waitForUpdate);
bool miPointerScreenClose(int index, ScreenRecord* screen);

// The screen record's cursor slots.
void miPointerConfine(ScreenRecord* screen, const Box* box);
void miPointerCursorBounds(ScreenRecord* screen, CursorRecord* cursor, const Box* hotBox, Box* bounds);
bool miPointerShowShape(ScreenRecord* screen, CursorRecord* cursor);
bool miPointerCursorCreated(ScreenRecord* screen, CursorRecord* cursor);
bool miPointerCursorFreed(ScreenRecord* screen, CursorRecord* cursor);
void miRecolorPointerCursor(ScreenRecord* screen, CursorRecord* cursor, bool displayed);
bool miPointerMoveTo(ScreenRecord* screen, int x, int y, bool generateEvent);
void miPointerIgnoreBox(ScreenRecord* screen, const Box* box);

// Called by the device layer's WarpPointer once the real pointer moved.
void miWarpPointer(ScreenRecord* screen, int x, int y);
// Moves the pointer, queues a MotionNotify and records the motion.
void miPointerMoveQueued(ScreenRecord* screen, int x, int y, std::uint32_t time);
// The shell's mouse move, in the X screen's coordinates.
void miMovePointerAbsolute(int x, int y, std::uint32_t time);
// Brings the device cursor up to date after a batch of input.
void miUpdatePointerSprite();
void miSetPointerDevice(ScreenRecord* screen, InputDevice* device);

// The pointer layer's private of a screen, null before miInitPointer.
PointerScreenPrivate* PointerPrivateOf(const ScreenRecord* screen);
