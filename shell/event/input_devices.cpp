#include "shell/event/input_devices.h"

#include <cstdint>
#include <cstring>

#include "render/input/input_queue.h"
#include "render/pointer/mi_pointer.h"
#include "server/os/wait.h"
#include "server/protocol/event_fields.h"
#include "server/screen.h"
#include "windowing/input_device.h"

std::uint8_t ToggleKeys[32] = {};
std::uint8_t ToggleKeysOn[32] = {};
KeyboardControl CurrentKeyboardControl = {};

namespace {

constexpr std::int32_t PointerMotionBuffer = 256;
constexpr int PointerButtons = 3;
constexpr std::uint8_t FirstKeyCode = 8;
constexpr std::uint8_t LastKeyCode = 255;
constexpr int KeySymsPerKey = 2;

// FIXME(#42): built-in keymap in place of the keymap file: key code = PC scan code + 8, a US
// layout; the extended keys have key codes of their own (ExtendedKeyCodes).
struct BuiltInKey {
    std::uint8_t keyCode;
    std::uint32_t keySyms[KeySymsPerKey];
    std::uint8_t modifiers;
};

constexpr BuiltInKey BuiltInKeys[] = {
    {9, {0xff1b, 0}, 0},          {10, {'1', '!'}, 0},          {11, {'2', '@'}, 0},
    {12, {'3', '#'}, 0},          {13, {'4', '$'}, 0},          {14, {'5', '%'}, 0},
    {15, {'6', '^'}, 0},          {16, {'7', '&'}, 0},          {17, {'8', '*'}, 0},
    {18, {'9', '('}, 0},          {19, {'0', ')'}, 0},          {20, {'-', '_'}, 0},
    {21, {'=', '+'}, 0},          {22, {0xff08, 0}, 0},         {23, {0xff09, 0}, 0},
    {24, {'q', 'Q'}, 0},          {25, {'w', 'W'}, 0},          {26, {'e', 'E'}, 0},
    {27, {'r', 'R'}, 0},          {28, {'t', 'T'}, 0},          {29, {'y', 'Y'}, 0},
    {30, {'u', 'U'}, 0},          {31, {'i', 'I'}, 0},          {32, {'o', 'O'}, 0},
    {33, {'p', 'P'}, 0},          {34, {'[', '{'}, 0},          {35, {']', '}'}, 0},
    {36, {0xff0d, 0}, 0},         {37, {0xffe3, 0}, 0x04},      {38, {'a', 'A'}, 0},
    {39, {'s', 'S'}, 0},          {40, {'d', 'D'}, 0},          {41, {'f', 'F'}, 0},
    {42, {'g', 'G'}, 0},          {43, {'h', 'H'}, 0},          {44, {'j', 'J'}, 0},
    {45, {'k', 'K'}, 0},          {46, {'l', 'L'}, 0},          {47, {';', ':'}, 0},
    {48, {'\'', '"'}, 0},         {49, {'`', '~'}, 0},          {50, {0xffe1, 0}, 0x01},
    {51, {'\\', '|'}, 0},         {52, {'z', 'Z'}, 0},          {53, {'x', 'X'}, 0},
    {54, {'c', 'C'}, 0},          {55, {'v', 'V'}, 0},          {56, {'b', 'B'}, 0},
    {57, {'n', 'N'}, 0},          {58, {'m', 'M'}, 0},          {59, {',', '<'}, 0},
    {60, {'.', '>'}, 0},          {61, {'/', '?'}, 0},          {62, {0xffe2, 0}, 0x01},
    {64, {0xffe9, 0}, 0x08},      {65, {' ', 0}, 0},            {66, {0xffe5, 0}, 0x02},
    {67, {0xffbe, 0}, 0},         {68, {0xffbf, 0}, 0},         {69, {0xffc0, 0}, 0},
    {70, {0xffc1, 0}, 0},         {71, {0xffc2, 0}, 0},         {72, {0xffc3, 0}, 0},
    {73, {0xffc4, 0}, 0},         {74, {0xffc5, 0}, 0},         {75, {0xffc6, 0}, 0},
    {76, {0xffc7, 0}, 0},         {77, {0xff7f, 0}, 0x10},      {95, {0xffc8, 0}, 0},
    {96, {0xffc9, 0}, 0},         {97, {0xff50, 0}, 0},         {98, {0xff52, 0}, 0},
    {99, {0xff55, 0}, 0},         {100, {0xff51, 0}, 0},        {102, {0xff53, 0}, 0},
    {103, {0xff57, 0}, 0},        {104, {0xff54, 0}, 0},        {105, {0xff56, 0}, 0},
    {106, {0xff63, 0}, 0},        {107, {0xffff, 0}, 0},        {109, {0xffe4, 0}, 0x04},
    {113, {0xffea, 0}, 0x08},
};

// Key codes of the extended keys the built-in keymap has, by scan code.
struct ExtendedKey {
    std::uint8_t scanCode;
    std::uint8_t keyCode;
};
constexpr ExtendedKey ExtendedKeyCodes[] = {
    {0x1D, 109}, {0x38, 113}, {0x45, 77},  {0x47, 97},  {0x48, 98},  {0x49, 99},  {0x4B, 100},
    {0x4D, 102}, {0x4F, 103}, {0x50, 104}, {0x51, 105}, {0x52, 106}, {0x53, 107},
};

constexpr std::uint32_t ExtendedKeyBit = 1u << 24;
constexpr std::uint8_t KeyPressType = 2;
constexpr std::uint8_t KeyReleaseType = 3;
constexpr std::uint8_t ButtonPressType = 4;
constexpr std::uint8_t ButtonReleaseType = 5;

// The lock keysyms, whose keys Windows reports as toggles.
bool IsLockKeySym(std::uint32_t keySym)
{
    return keySym == 0xffe5 || keySym == 0xffe6 || keySym == 0xff7f || keySym == 0xff14;
}

void SetKeyBit(std::uint8_t* bits, int keyCode)
{
    bits[keyCode / 8] = static_cast<std::uint8_t>(bits[keyCode / 8] | (1u << (keyCode % 8)));
}

// 0 for a scan code the keymap has no key for.
std::uint8_t KeyCodeOfMessage(std::int32_t lParam)
{
    const auto bits = static_cast<std::uint32_t>(lParam);
    const std::uint32_t scan = (bits >> 16) & 0xFF;
    if (bits & ExtendedKeyBit) {
        for (const ExtendedKey& key : ExtendedKeyCodes) {
            if (key.scanCode == scan)
                return key.keyCode;
        }
        return 0;
    }
    return scan + FirstKeyCode <= LastKeyCode ? static_cast<std::uint8_t>(scan + FirstKeyCode) : std::uint8_t{0};
}

// The core stamps time, position and state again as it processes the event.
void QueueDeviceEvent(std::uint8_t type, std::uint8_t detail)
{
    std::uint8_t event[InputEventBytes] = {};
    event[0] = type;
    event[1] = detail;
    PutCard32(event, offsetof(DeviceEventFields, time), CurrentTimeMillis());
    miQueueInputEvent(event);
}

int QueueKey(std::uint8_t type, std::int32_t lParam)
{
    const std::uint8_t keyCode = KeyCodeOfMessage(lParam);
    if (keyCode == 0)
        return 1;
    QueueDeviceEvent(type, keyCode);
    return 0;
}

void PointerControlProc(InputDevice*, PointerControl*)
{
}

// The requests both devices answer alike: on, off and close.
int SwitchDevice(InputDevice* device, int request)
{
    switch (request) {
    case DeviceOn:
        device->on = 1;
        return 0;
    case DeviceOff:
    case DeviceClose:
        device->on = 0;
        return 0;
    default:
        return 1;
    }
}

}  // namespace

int ReadMotionHistory(InputDevice*, void* buffer, std::uint32_t start, std::uint32_t stop, ScreenRecord*)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    int count = 0;
    for (int i = pointerState.historyStart; i != pointerState.historyEnd; i = (i + 1) % MotionHistorySize) {
        const MotionHistoryRecord& record = pointerState.history[i];
        if (record.time >= stop)
            break;
        if (record.time < start)
            continue;
        std::memcpy(out, &record.time, sizeof record.time);
        std::memcpy(out + 4, &record.x, sizeof record.x);
        std::memcpy(out + 6, &record.y, sizeof record.y);
        out += TimeCoordSize;
        ++count;
    }
    return count;
}

void OnMouseMove(int x, int y)
{
    miMovePointerAbsolute(x, y, CurrentTimeMillis());
}

std::int32_t MotionBufferSize()
{
    return PointerMotionBuffer;
}

int OnKeyDown(std::uint32_t, std::int32_t lParam)
{
    return QueueKey(KeyPressType, lParam);
}

int OnKeyUp(std::uint32_t, std::int32_t lParam)
{
    return QueueKey(KeyReleaseType, lParam);
}

void generateButtonDownEvent(int button)
{
    QueueDeviceEvent(ButtonPressType, static_cast<std::uint8_t>(button));
}

void generateButtonUpEvent(int button)
{
    QueueDeviceEvent(ButtonReleaseType, static_cast<std::uint8_t>(button));
}

// FIXME(#42): silent; the platform's beep is not rung.
void RingBell(int, InputDevice*, KeyboardControl*, int)
{
}

void KeyboardControlProc(InputDevice*, KeyboardControl* control)
{
    if (control == nullptr)
        return;
    if (control->bellPitch < 32)
        control->bellPitch = 32;
    if (control->bellPitch > 32767)
        control->bellPitch = 32767;
    if (control->bellDuration < 0)
        control->bellDuration = 0;
    CurrentKeyboardControl = *control;
}

int PointerDeviceProc(InputDevice* device, int request)
{
    switch (request) {
    case DeviceInit: {
        std::uint8_t map[256] = {};
        for (int b = 1; b <= PointerButtons; ++b)
            map[b] = static_cast<std::uint8_t>(b);
        return SetupCorePointer(device, map, PointerButtons, ReadMotionHistory, PointerControlProc,
                                MotionBufferSize())
                   ? 0
                   : 1;
    }
    default:
        return SwitchDevice(device, request);
    }
}

int KeyboardDeviceProc(InputDevice* device, int request)
{
    switch (request) {
    case DeviceInit: {
        constexpr int Rows = LastKeyCode - FirstKeyCode + 1;
        std::uint32_t keySyms[Rows * KeySymsPerKey] = {};
        std::uint8_t modifiers[256] = {};
        // As the keymap file's loader does: lock keys are toggles, every other key that is no
        // modifier repeats.
        std::memset(ToggleKeys, 0, sizeof ToggleKeys);
        // FIXME(#42): SyncToggleKeys brings the locks that are on in line with Windows'.
        std::memset(ToggleKeysOn, 0, sizeof ToggleKeysOn);
        std::memset(DefaultKeyboardControl.autoRepeats, 0, sizeof DefaultKeyboardControl.autoRepeats);
        for (const BuiltInKey& key : BuiltInKeys) {
            for (int c = 0; c < KeySymsPerKey; ++c)
                keySyms[(key.keyCode - FirstKeyCode) * KeySymsPerKey + c] = key.keySyms[c];
            modifiers[key.keyCode] = key.modifiers;
            if (IsLockKeySym(key.keySyms[0]))
                SetKeyBit(ToggleKeys, key.keyCode);
            else if (key.modifiers == 0)
                SetKeyBit(DefaultKeyboardControl.autoRepeats, key.keyCode);
        }
        const KeySymsRecord map = {keySyms, FirstKeyCode, LastKeyCode, KeySymsPerKey};
        return SetupCoreKeyboard(device, &map, modifiers, RingBell, KeyboardControlProc) ? 0 : 1;
    }
    default:
        return SwitchDevice(device, request);
    }
}

void ntfbInitInputDevices(int, char**)
{
    InputDevice* pointer = NewInputDevice(PointerDeviceProc, true);
    InputDevice* keyboard = NewInputDevice(KeyboardDeviceProc, true);
    if (pointer != nullptr)
        MakeCorePointer(pointer);
    if (keyboard != nullptr)
        MakeCoreKeyboard(keyboard);
    miSetPointerDevice(screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr, pointer);
    miInputQueueInit(keyboard, pointer);
}
