#pragma once

// The input device record, the active and passive grab record and the pointer sprite, as far
// as event delivery reads them. The device and sprite code completes them field by field in
// this order.

#include <cstdint>

#include "render/region/region.h"
#include "windowing/timestamps.h"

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
constexpr std::uint32_t GrabDeviceIsCore = 0x8;
constexpr std::uint32_t GrabModifierDeviceIsCore = 0x10;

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
    void* axes;  // 20 bytes an axis, not read by the core
    std::uint16_t numAxes;
    std::int32_t* axisValues;
    std::uint8_t mode;
};

// The key class.
struct KeySymsRecord {
    std::uint32_t* map;  // row-major, one row per key code from minKeyCode to maxKeyCode
    std::uint8_t minKeyCode;
    std::uint8_t maxKeyCode;
    std::int32_t mapWidth;  // keysyms per key code
};

struct KeyState {
    std::uint8_t down[32];
    // 8 rows of maxKeysPerModifier key codes, 0 where a row is shorter.
    std::uint8_t* modifierKeyMap;
    KeySymsRecord curKeySyms;
    std::int32_t modifierKeyCount[8];
    std::uint8_t modifierMap[256];
    std::uint8_t maxKeysPerModifier;
    std::uint16_t state;
    std::uint16_t prevState;
};

struct ButtonState {
    std::uint8_t numButtons;
    std::uint8_t buttonsDown;
    std::uint16_t state;
    std::uint32_t motionMask;
    std::uint8_t down[32];
    std::uint8_t map[256];
};

struct FocusState {
    WindowNode* window;  // or one of the two focus values below
    std::int32_t revert;
    WideTimeStamp time;
    WindowNode** trace;
    std::int32_t traceSize;
    std::int32_t traceGood;
};
// The focus values that are no window.
inline WindowNode* const FocusNone = nullptr;
inline WindowNode* const FocusPointerRoot = reinterpret_cast<WindowNode*>(std::uintptr_t{1});
// A device whose focus follows the core keyboard's; core requests never set it.
inline WindowNode* const FocusFollowKeyboard = reinterpret_cast<WindowNode*>(std::uintptr_t{3});

struct KeyboardControl {
    std::int32_t click;
    std::int32_t bell;
    std::int32_t bellPitch;
    std::int32_t bellDuration;
    std::uint8_t autoRepeat;
    std::uint8_t autoRepeats[32];
    std::uint32_t leds;
    std::uint8_t id;
};

struct PointerControl {
    std::int32_t num;
    std::int32_t den;
    std::int32_t threshold;
    std::uint8_t id;
};

using BellProcPtr = void (*)(int volume, InputDevice* device, KeyboardControl* control, int bellClass);
using KeyboardControlProcPtr = void (*)(InputDevice* device, KeyboardControl* control);
using PointerControlProcPtr = void (*)(InputDevice* device, PointerControl* control);

struct KeyboardFeedback {
    BellProcPtr bellProc;
    KeyboardControlProcPtr controlProc;
    KeyboardControl control;
    KeyboardFeedback* next;
};

struct PointerFeedback {
    PointerControlProcPtr controlProc;
    PointerControl control;
    PointerFeedback* next;
};

// Device procedure requests.
constexpr int DeviceInit = 0;
constexpr int DeviceOn = 1;
constexpr int DeviceOff = 2;
constexpr int DeviceClose = 3;
constexpr int MaxInputDevices = 9;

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
    KeyState* keys;
    ValuatorState* valuators;
    ButtonState* buttons;
    FocusState* focus;
    void* proximity;
    KeyboardFeedback* keyboardFeedbacks;
    PointerFeedback* pointerFeedbacks;
};

using DeviceProc = int (*)(InputDevice* device, int request);
using MotionHistoryProc = int (*)(InputDevice* device, void* buffer, std::uint32_t start, std::uint32_t stop,
                                  ScreenRecord* screen);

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

// Devices and their classes.
InputDevice* NewInputDevice(DeviceProc deviceProc, bool startAtInitialisation);
void MakeCoreKeyboard(InputDevice* device);
void MakeCorePointer(InputDevice* device);
// 0, or 17 when either core device did not start.
int StartInputDevices();
bool ActivateInputDevice(InputDevice* device);
void CloseAllInputDevices();
void FreeInputDevice(InputDevice* device);
bool AddKeyClass(InputDevice* device, const KeySymsRecord* keySyms, const std::uint8_t* modifierMap);
bool MergeKeySymMap(KeySymsRecord* destination, const KeySymsRecord* source);
bool BuildModifierKeyMap(KeyState* keys);
bool AddButtonClass(InputDevice* device, int buttonCount, const std::uint8_t* map);
bool AddValuatorClass(InputDevice* device, int axisCount, MotionHistoryProc motionHistory, int motionBufferSize,
                      int mode);
bool AddFocusClass(InputDevice* device);
bool AddKeyboardFeedback(InputDevice* device, BellProcPtr bellProc, KeyboardControlProcPtr controlProc);
bool AddPointerFeedback(InputDevice* device, PointerControlProcPtr controlProc);
bool SetupCoreKeyboard(InputDevice* device, const KeySymsRecord* keySyms, const std::uint8_t* modifierMap,
                       BellProcPtr bellProc, KeyboardControlProcPtr controlProc);
bool SetupCorePointer(InputDevice* device, const std::uint8_t* map, int buttonCount, MotionHistoryProc motionHistory,
                      PointerControlProcPtr controlProc, int motionBufferSize);
// True, with the bad entry, when a non-zero entry lies outside low..high or repeats.
bool DeviceMapInvalid(const std::uint8_t* map, int length, int low, int high, int* badValue);
bool DownModifiersUnchanged(const InputDevice* keyboard, const std::uint8_t* tableA, int widthA,
                            const std::uint8_t* tableB, int widthB);
InputDevice* CorePointerDevice();
InputDevice* CoreKeyboardDevice();
void KeyboardKeyCodeRange(std::uint8_t* minKeyCode, std::uint8_t* maxKeyCode);
std::int32_t PointerMotionBufferSize();

// The keyboard control record new keyboards start from; the server options set its auto-repeat.
extern KeyboardControl DefaultKeyboardControl;
// The pointer feedback's defaults, which ChangePointerControl restores; the options set them.
extern PointerControl DefaultPointerControl;
