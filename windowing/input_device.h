#pragma once

// The input device record, the active and passive grab record and the pointer sprite, as far
// as event delivery reads them. The device and sprite code completes them field by field in
// this order.

#include <cstdint>

#include "render/region/region.h"
#include "windowing/server_time.h"

struct CursorRecord;
struct InputDevice;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

// Exact value of a grab's key, button or modifiers, with the values an Any grab still covers.
struct GrabDetail {
    std::uint16_t exact;
    std::uint32_t* exceptionMask;  // 256 bits, or null for every value
};

// Grab flag bits.
constexpr std::uint32_t GrabOwnerEvents = 0x1;
constexpr std::uint32_t GrabKeyboardAsync = 0x2;
constexpr std::uint32_t GrabPointerAsync = 0x4;
constexpr std::uint32_t GrabCoreDevice = 0x8;
constexpr std::uint32_t GrabCoreModifierDevice = 0x10;

struct GrabEntry {
    GrabEntry* next;
    std::uint32_t resourceId;  // its client bits name the grabbing client
    InputDevice* device;
    WindowNode* window;
    std::uint32_t flags;
    std::uint8_t type;
    GrabDetail modifiers;
    InputDevice* modifierDevice;
    GrabDetail detail;
    WindowNode* confineWindow;
    CursorRecord* cursor;
    std::uint32_t eventMask;
};

// The valuator class.
struct ValuatorState {
    int (*motionHistory)(InputDevice* device, void* buffer, std::uint32_t start, std::uint32_t stop,
                         ScreenRecord* screen);
    std::int32_t motionBufferSize;
    // The window the last hinted MotionNotify went to.
    WindowNode* motionHintWindow;
};

using InputProc = void (*)(std::uint8_t* events, InputDevice* device, int count);
using ActivateGrabProc = void (*)(InputDevice* device, GrabEntry* grab, std::uint32_t months,
                                  std::uint32_t milliseconds, bool fromPassiveGrab);

struct InputDevice {
    InputProc currentInput;
    InputProc deliverInput;
    InputProc queueInput;
    std::uint8_t on;
    InputDevice* next;
    WideTimeStamp grabTime;
    std::uint8_t startAtInitialisation;
    int (*deviceProc)(InputDevice* device, int request);
    std::uint8_t initialised;
    GrabEntry* grab;  // the active grab or null
    std::uint8_t frozen;
    std::int32_t syncState;
    GrabEntry* freezingGrab;
    std::uint8_t* savedEvents;
    std::int32_t savedCount;
    std::uint32_t type;
    char* name;
    std::uint8_t id;
    std::uint8_t activatingKey;
    std::uint8_t fromPassiveGrab;
    GrabEntry grabCopy;
    ActivateGrabProc activateGrab;
    void (*deactivateGrab)(InputDevice* device);
    void* keys;
    ValuatorState* valuators;
};

struct InputDeviceLists {
    std::uint8_t count;
    InputDevice* active;
    InputDevice* off;
    InputDevice* coreKeyboard;
    InputDevice* corePointer;
};
extern InputDeviceLists inputDevices;

struct SpritePosition {
    std::int32_t x;
    std::int32_t y;
    ScreenRecord* screen;
};

struct PointerSprite {
    CursorRecord* currentCursor;
    Box hotLimits;
    std::uint8_t confinedToScreen;
    RegionRecord* hotShape;
    Box physicalLimits;
    WindowNode* window;  // the deepest mapped window under the logical position
    SpritePosition logical;
    SpritePosition physical;
};
extern PointerSprite sprite;

// Windows from the root of the pointer's screen (entry 0) down to the pointer window.
struct SpriteTrace {
    WindowNode** windows;
    std::int32_t capacity;
    std::int32_t count;
};
extern SpriteTrace spriteTrace;

// The core pointer's motion hint window, or null.
WindowNode* MotionHintWindow();
void SetMotionHintWindow(WindowNode* window);
