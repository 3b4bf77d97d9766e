/*
 * Creates the input devices, attaches their key, button, axis, focus and feedback records, and
 * takes them from creation to closing. A new device waits in the off list; StartInputDevices
 * initialises those it finds there, and ActivateInputDevice moves a device to the active list once
 * its procedure has switched it on. The core keyboard and pointer also get dispatch and grab
 * procedures, which the grab code calls through the device. FreeInputDevice releases all attached
 * records, so a record that is attached belongs to its device.
 */
#include "windowing/input_device.h"

#include <cstring>

#include "server/os/memory.h"
#include "windowing/input_dispatch.h"
#include "windowing/frozen_input.h"
#include "windowing/grabs.h"

// A device is in one of the two lists, off or active, as both are linked through the same next
// field.
InputDeviceLists inputDevices = {};
PointerSprite sprite = {};
SpriteTrace spriteTrace = {};

// The hint window is kept in the core pointer's valuators, whichever device is being handled.
// Without them the answer is null and setting it does nothing.
WindowNode* MotionHintWindow()
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer == nullptr || pointer->valuators == nullptr)
        return nullptr;
    return pointer->valuators->motionHintWindow;
}

void SetMotionHintWindow(WindowNode* window)
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer != nullptr && pointer->valuators != nullptr)
        pointer->valuators->motionHintWindow = window;
}

// Copied whole into each new feedback, whose id is then overwritten, so changing these affects
// only feedbacks added later.
KeyboardControl DefaultKeyboardControl = {0, 50, 400, 100, 1, {}, 0, 0};
PointerControl DefaultPointerControl = {2, 1, 4, 0};

namespace {

// The delivering procedure of a device that is neither core device.
void DoNothing(std::uint8_t*, InputDevice*, int)
{
}

void RemoveFromList(InputDevice** list, InputDevice* device)
{
    for (InputDevice** link = list; *link != nullptr; link = &(*link)->next) {
        if (*link == device) {
            *link = device->next;
            // Cleared so that the device carries no link into the list it has left. A device that
            // is not in the list is left untouched.
            device->next = nullptr;
            return;
        }
    }
}

}  // namespace

InputDevice* NewInputDevice(DeviceProc deviceProc, bool startAtInitialisation)
{
    if (inputDevices.count >= MaxInputDevices)
        return nullptr;
    auto* device = static_cast<InputDevice*>(xallocZeroed(sizeof(InputDevice)));
    if (device == nullptr)
        return nullptr;
    // Input is dropped until MakeCoreKeyboard or MakeCorePointer puts a dispatcher in place.
    device->currentInput = DoNothing;
    device->deliverInput = DoNothing;
    device->queueInput = QueueFrozenEvent;
    device->grabTime = ClockNow;
    device->startAtInitialisation = startAtInitialisation ? 1 : 0;
    device->deviceProc = deviceProc;
    // Ids run from 0 in order of creation. The count falls only when all devices are closed, so an
    // id is not given out twice before then.
    device->id = inputDevices.count++;
    device->next = inputDevices.off;
    inputDevices.off = device;
    return device;
}

void MakeCoreKeyboard(InputDevice* device)
{
    inputDevices.coreKeyboard = device;
    device->deliverInput = DispatchKeyboardEvent;
    // Set to the same procedure as deliverInput, so the device starts out delivering its events
    // rather than queueing them.
    device->currentInput = DispatchKeyboardEvent;
    device->activateGrab = StartKeyboardGrab;
    device->deactivateGrab = EndKeyboardGrab;
}

void MakeCorePointer(InputDevice* device)
{
    inputDevices.corePointer = device;
    device->deliverInput = DispatchPointerEvent;
    device->currentInput = DispatchPointerEvent;
    device->activateGrab = StartPointerGrab;
    device->deactivateGrab = EndPointerGrab;
}

bool ActivateInputDevice(InputDevice* device)
{
    bool onOffList = false;
    // A device that is already active is not in this list, so activating it twice fails instead of
    // linking it twice.
    for (InputDevice* d = inputDevices.off; d != nullptr; d = d->next)
        onOffList = onOffList || d == device;
    // The order matters: the device procedure is called only for an initialised device from the
    // off list. If it reports failure, the device stays where it was.
    if (!onOffList || !device->initialised || device->deviceProc(device, DeviceOn) != 0)
        return false;
    RemoveFromList(&inputDevices.off, device);
    device->next = inputDevices.active;
    inputDevices.active = device;
    return true;
}

int StartInputDevices()
{
    // Every device is initialised before the first is switched on. One that fails keeps a zero
    // flag, which ActivateInputDevice refuses.
    for (InputDevice* d = inputDevices.off; d != nullptr; d = d->next)
        d->initialised = d->deviceProc(d, DeviceInit) == 0 ? 1 : 0;
    for (InputDevice* d = inputDevices.off; d != nullptr;) {
        InputDevice* next = d->next;  // activation moves d to the other list
        if (d->initialised && d->startAtInitialisation)
            ActivateInputDevice(d);
        d = next;
    }
    bool keyboardOn = false;
    bool pointerOn = false;
    for (InputDevice* d = inputDevices.active; d != nullptr; d = d->next) {
        keyboardOn = keyboardOn || (d == inputDevices.coreKeyboard && d != nullptr);
        pointerOn = pointerOn || (d == inputDevices.corePointer && d != nullptr);
    }
    // Zero only when both core devices are active; the failure of any other device is not
    // reported.
    return keyboardOn && pointerOn ? 0 : 17;
}

// Neither unlinks the device nor clears the core pointers; the caller has to do both.
void FreeInputDevice(InputDevice* device)
{
    // Comes first, so the device procedure still finds the class records in place when it closes.
    if (device->initialised)
        device->deviceProc(device, DeviceClose);
    xfree(device->name);
    if (device->keys != nullptr) {
        xfree(device->keys->curKeySyms.map);
        xfree(device->keys->modifierKeyMap);
        xfree(device->keys);
    }
    // One call is enough: the axis values and axis records lie in the same block as the struct.
    xfree(device->valuators);
    xfree(device->buttons);
    if (device->focus != nullptr) {
        xfree(device->focus->trace);
        xfree(device->focus);
    }
    xfree(device->proximity);
    while (KeyboardFeedback* k = device->keyboardFeedbacks) {
        // The head moves on before the record is freed, because the link is inside it.
        device->keyboardFeedbacks = k->next;
        xfree(k);
    }
    while (PointerFeedback* p = device->pointerFeedbacks) {
        device->pointerFeedbacks = p->next;
        xfree(p);
    }
    xfree(device->savedEvents);
    xfree(device);
}

void CloseAllInputDevices()
{
    // Queued frozen events name the devices.
    DiscardFrozenInput();
    while (InputDevice* d = inputDevices.active) {
        inputDevices.active = d->next;
        FreeInputDevice(d);
    }
    inputDevices.coreKeyboard = nullptr;
    while (InputDevice* d = inputDevices.off) {
        inputDevices.off = d->next;
        FreeInputDevice(d);
    }
    inputDevices.corePointer = nullptr;
    // Lets a new set of devices start from id 0 with the full limit available.
    inputDevices.count = 0;
}

// The source's keycodes must lie within the destination's range, which is not checked. False means
// that memory ran out, and the destination is then unchanged.
bool MergeKeySymMap(KeySymsRecord* destination, const KeySymsRecord* source)
{
    if (source->maxKeyCode < source->minKeyCode)
        return true;
    const std::int64_t sourceRows = source->maxKeyCode - source->minKeyCode + 1;
    // Row of the source's first keycode: with a destination from 8 and a source of 10 to 11, the
    // offset is 2 and rows 2 and 3 are written.
    const std::int64_t rowOffset = source->minKeyCode - destination->minKeyCode;
    if (source->mapWidth < destination->mapWidth) {
        for (std::int64_t r = 0; r < sourceRows; ++r) {
            std::uint32_t* row = destination->map + (rowOffset + r) * destination->mapWidth;
            const std::uint32_t* from = source->map + r * source->mapWidth;
            // The columns the source does not have are set to 0, so no symbols of the old mapping
            // remain behind the new ones.
            for (std::int32_t c = 0; c < destination->mapWidth; ++c)
                row[c] = c < source->mapWidth ? from[c] : 0;
        }
        return true;
    }
    if (source->mapWidth > destination->mapWidth) {
        // The whole table is rebuilt, since rows lie end to end: going from width 2 to 4 moves row
        // r from index 2r to 4r. The new columns stay zero. A destination with no map yet, as
        // AddKeyClass passes, gets its first one here.
        const std::int64_t rows = destination->maxKeyCode - destination->minKeyCode + 1;
        auto* widened = static_cast<std::uint32_t*>(
            xallocZeroed(static_cast<std::size_t>(rows * source->mapWidth) * sizeof(std::uint32_t)));
        if (widened == nullptr)
            return false;
        if (destination->map != nullptr) {
            for (std::int64_t r = 0; r < rows; ++r)
                std::memcpy(widened + r * source->mapWidth, destination->map + r * destination->mapWidth,
                            static_cast<std::size_t>(destination->mapWidth) * sizeof(std::uint32_t));
        }
        xfree(destination->map);
        destination->map = widened;
        destination->mapWidth = source->mapWidth;
    }
    // The widths are equal by now, so all rows can be copied in one piece.
    if (sourceRows * source->mapWidth > 0)
        std::memcpy(destination->map + rowOffset * destination->mapWidth, source->map,
                    static_cast<std::size_t>(sourceRows * source->mapWidth) * sizeof(std::uint32_t));
    return true;
}

// Turns the bitmask per key into a table of keys per modifier, with eight rows of equal width.
// Keycodes start at 8, the lowest the X protocol allows.
bool BuildModifierKeyMap(KeyState* keys)
{
    int counts[8] = {};
    for (int k = 8; k < 256; ++k)
        for (int m = 0; m < 8; ++m)
            if (keys->modifierMap[k] & (1u << m))
                ++counts[m];
    // The modifier with the most keys sets the width. If one has two keys and the others at most
    // one, the table takes 16 bytes and row m starts at 2m; unused places stay 0. At most 248 keys
    // are counted, so the width fits its byte.
    int width = 0;
    for (int c : counts)
        width = c > width ? c : width;
    auto* table = static_cast<std::uint8_t*>(xallocZeroed(static_cast<std::size_t>(8 * width)));
    // With no modifier keys the width is 0, and a null table is then not a failure.
    if (table == nullptr && width > 0)
        return false;
    int filled[8] = {};
    for (int k = 8; k < 256; ++k)
        for (int m = 0; m < 8; ++m)
            if (keys->modifierMap[k] & (1u << m))
                table[m * width + filled[m]++] = static_cast<std::uint8_t>(k);
    // The old table goes only when the new one is complete, so running out of memory leaves the
    // old map in use.
    xfree(keys->modifierKeyMap);
    keys->modifierKeyMap = table;
    keys->maxKeysPerModifier = static_cast<std::uint8_t>(width);
    return true;
}

bool AddKeyClass(InputDevice* device, const KeySymsRecord* keySyms, const std::uint8_t* modifierMap)
{
    auto* keys = static_cast<KeyState*>(xallocZeroed(sizeof(KeyState)));
    if (keys == nullptr)
        return false;
    // The range must be set before the merge, which sizes the table and places the rows by it.
    keys->curKeySyms.minKeyCode = keySyms->minKeyCode;
    keys->curKeySyms.maxKeyCode = keySyms->maxKeyCode;
    if (modifierMap != nullptr)
        std::memcpy(keys->modifierMap, modifierMap, sizeof(keys->modifierMap));
    if (!MergeKeySymMap(&keys->curKeySyms, keySyms) || !BuildModifierKeyMap(keys)) {
        xfree(keys->curKeySyms.map);
        xfree(keys->modifierKeyMap);
        xfree(keys);
        return false;
    }
    // Attached last, so the device never holds a half-built key record.
    device->keys = keys;
    return true;
}

bool AddButtonClass(InputDevice* device, int buttonCount, const std::uint8_t* map)
{
    auto* buttons = static_cast<ButtonState*>(xallocZeroed(sizeof(ButtonState)));
    if (buttons == nullptr)
        return false;
    buttons->numButtons = static_cast<std::uint8_t>(buttonCount);
    // Buttons are numbered from 1, so map needs buttonCount + 1 entries and its first is not read.
    for (int b = 1; b <= buttonCount && b < 256; ++b)
        buttons->map[b] = map[b];
    device->buttons = buttons;
    return true;
}

// The struct, the axis values and the axis records share one block. With two axes, 8 bytes of
// values follow the struct and then 40 bytes of records.
bool AddValuatorClass(InputDevice* device, int axisCount, MotionHistoryProc motionHistory, int motionBufferSize,
                      int mode)
{
    constexpr std::size_t AxisRecordSize = 20;
    // A negative count is taken as no axes, so it cannot turn into a huge size.
    const std::size_t axes = static_cast<std::size_t>(axisCount < 0 ? 0 : axisCount);
    auto* block = static_cast<std::uint8_t*>(
        xallocZeroed(sizeof(ValuatorState) + axes * (AxisRecordSize + sizeof(std::int32_t))));
    if (block == nullptr)
        return false;
    auto* valuators = reinterpret_cast<ValuatorState*>(block);
    valuators->motionHistory = motionHistory;
    valuators->motionBufferSize = motionBufferSize;
    valuators->axisValues = reinterpret_cast<std::int32_t*>(block + sizeof(ValuatorState));
    valuators->axes = block + sizeof(ValuatorState) + axes * sizeof(std::int32_t);
    valuators->numAxes = static_cast<std::uint16_t>(axes);
    valuators->mode = static_cast<std::uint8_t>(mode);
    device->valuators = valuators;
    return true;
}

bool AddFocusClass(InputDevice* device)
{
    auto* focus = static_cast<FocusState*>(xallocZeroed(sizeof(FocusState)));
    if (focus == nullptr)
        return false;
    // The trace starts out empty, so TryPassiveGrabs goes straight to the pointer's trace until a
    // focus is set.
    focus->window = FocusPointerRoot;
    focus->revert = 0;
    focus->time = ClockNow;
    device->focus = focus;
    return true;
}

bool AddKeyboardFeedback(InputDevice* device, BellProcPtr bellProc, KeyboardControlProcPtr controlProc)
{
    auto* feedback = static_cast<KeyboardFeedback*>(xallocZeroed(sizeof(KeyboardFeedback)));
    if (feedback == nullptr)
        return false;
    feedback->bellProc = bellProc;
    feedback->controlProc = controlProc;
    feedback->control = DefaultKeyboardControl;
    // New feedbacks go to the front, so the head has the highest id and the next is one more: 0,
    // 1, 2.
    feedback->control.id = device->keyboardFeedbacks == nullptr
                               ? 0
                               : static_cast<std::uint8_t>(device->keyboardFeedbacks->control.id + 1);
    feedback->next = device->keyboardFeedbacks;
    device->keyboardFeedbacks = feedback;
    // Called after the defaults and the id are in place, so the driver starts with the same
    // settings as the record.
    if (controlProc != nullptr)
        controlProc(device, &feedback->control);
    return true;
}

bool AddPointerFeedback(InputDevice* device, PointerControlProcPtr controlProc)
{
    auto* feedback = static_cast<PointerFeedback*>(xallocZeroed(sizeof(PointerFeedback)));
    if (feedback == nullptr)
        return false;
    feedback->controlProc = controlProc;
    feedback->control = DefaultPointerControl;
    feedback->control.id =
        device->pointerFeedbacks == nullptr ? 0 : static_cast<std::uint8_t>(device->pointerFeedbacks->control.id + 1);
    feedback->next = device->pointerFeedbacks;
    device->pointerFeedbacks = feedback;
    if (controlProc != nullptr)
        controlProc(device, &feedback->control);
    return true;
}

// Stops at the first part that fails. Parts already attached stay on the device and are released
// by FreeInputDevice.
bool SetupCoreKeyboard(InputDevice* device, const KeySymsRecord* keySyms, const std::uint8_t* modifierMap,
                       BellProcPtr bellProc, KeyboardControlProcPtr controlProc)
{
    return AddKeyClass(device, keySyms, modifierMap) && AddFocusClass(device) &&
           AddKeyboardFeedback(device, bellProc, controlProc);
}

bool SetupCorePointer(InputDevice* device, const std::uint8_t* map, int buttonCount, MotionHistoryProc motionHistory,
                      PointerControlProcPtr controlProc, int motionBufferSize)
{
    return AddButtonClass(device, buttonCount, map) &&
           AddValuatorClass(device, 2, motionHistory, motionBufferSize, 0) && AddPointerFeedback(device, controlProc);
}

bool DeviceMapInvalid(const std::uint8_t* map, int length, int low, int high, int* badValue)
{
    for (int i = 0; i < length; ++i) {
        // Zero entries may repeat and are not held to the range.
        if (map[i] == 0)
            continue;
        bool repeated = false;
        // Looking only forward is enough, as an earlier twin would have been reported at its own
        // turn. In 1, 2, 2 the second entry is found repeated, and 2 becomes the bad value.
        for (int j = i + 1; j < length && !repeated; ++j)
            repeated = map[j] == map[i];
        if (map[i] < low || map[i] > high || repeated) {
            *badValue = map[i];
            return true;
        }
    }
    return false;
}

// Looks from table A to table B only: a key that is down and listed in B alone goes unnoticed.
// Comparing both ways takes a second call with the tables swapped.
bool DownModifiersUnchanged(const InputDevice* keyboard, const std::uint8_t* tableA, int widthA,
                            const std::uint8_t* tableB, int widthB)
{
    for (int m = 7; m >= 0; --m) {
        for (int i = 0; i < widthA; ++i) {
            const std::uint8_t key = tableA[m * widthA + i];
            // Zero marks an unused place. Key 50 is bit 2 of byte 6 in the map of keys held down;
            // keys that are up may move freely.
            if (key == 0 || !(keyboard->keys->down[key >> 3] & (1u << (key & 7))))
                continue;
            bool present = false;
            for (int j = 0; j < widthB && !present; ++j)
                present = tableB[m * widthB + j] == key;
            if (!present)
                return false;
        }
    }
    return true;
}

InputDevice* CorePointerDevice()
{
    return inputDevices.corePointer;
}

InputDevice* CoreKeyboardDevice()
{
    return inputDevices.coreKeyboard;
}

// Without a core keyboard, or before it has a key record, both ends are 0.
void KeyboardKeyCodeRange(std::uint8_t* minKeyCode, std::uint8_t* maxKeyCode)
{
    const InputDevice* keyboard = inputDevices.coreKeyboard;
    if (keyboard == nullptr || keyboard->keys == nullptr) {
        *minKeyCode = 0;
        *maxKeyCode = 0;
        return;
    }
    *minKeyCode = keyboard->keys->curKeySyms.minKeyCode;
    *maxKeyCode = keyboard->keys->curKeySyms.maxKeyCode;
}

std::int32_t PointerMotionBufferSize()
{
    const InputDevice* pointer = inputDevices.corePointer;
    if (pointer == nullptr || pointer->valuators == nullptr)
        return 0;
    return pointer->valuators->motionBufferSize;
}
