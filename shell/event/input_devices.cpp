/*
 * Creates the core pointer and keyboard at server start, puts mouse button events into the
 * server's input queue and answers requests for past pointer motion. ntfbInitInputDevices
 * registers the devices and ties them to the queue; the core then drives the pointer through
 * PointerDeviceProc. Motion history is read from the ring in pointerState, which is filled
 * elsewhere.
 */
#include "shell/event/input_devices.h"

#include <cstdint>
#include <cstring>

#include "render/input/input_queue.h"
#include "render/pointer/mi_pointer.h"
#include "server/os/wait.h"
#include "server/protocol/event_fields.h"
#include "server/screen.h"
#include "shell/event/mouse_input.h"
#include "windowing/input_device.h"

namespace {

constexpr std::int32_t PointerMotionBuffer = 256;
constexpr int PointerButtons = 3;
constexpr std::uint8_t ButtonPressType = 4;
constexpr std::uint8_t ButtonReleaseType = 5;

// The core stamps time, position and state again as it processes the event.
void QueueDeviceEvent(std::uint8_t type, std::uint8_t detail)
{
    std::uint8_t event[InputEventBytes] = {};
    event[0] = type;
    event[1] = detail;
    PutCard32(event, offsetof(DeviceEventFields, time), CurrentTimeMillis());
    miQueueInputEvent(event);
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

// Copies the records with start <= time < stop and answers their number: for times 100, 150 and
// 200 with start 100 and stop 200 it gives 2. Equal start and end indexes mean an empty ring. The
// caller's buffer must hold every matching record, as no size is passed.
int ReadMotionHistory(InputDevice*, void* buffer, std::uint32_t start, std::uint32_t stop, ScreenRecord*)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    int count = 0;
    for (int i = pointerState.historyStart; i != pointerState.historyEnd; i = (i + 1) % MotionHistorySize) {
        const MotionHistoryRecord& record = pointerState.history[i];
        // Stopping here relies on the ring being in ascending time order.
        if (record.time >= stop)
            break;
        if (record.time < start)
            continue;
        // Each record is packed as time at byte 0, x at 4 and y at 6.
        std::memcpy(out, &record.time, sizeof record.time);
        std::memcpy(out + 4, &record.x, sizeof record.x);
        std::memcpy(out + 6, &record.y, sizeof record.y);
        out += TimeCoordSize;
        ++count;
    }
    return count;
}

std::int32_t MotionBufferSize()
{
    return PointerMotionBuffer;
}

void generateButtonDownEvent(int button)
{
    QueueDeviceEvent(ButtonPressType, static_cast<std::uint8_t>(button));
}

void generateButtonUpEvent(int button)
{
    QueueDeviceEvent(ButtonReleaseType, static_cast<std::uint8_t>(button));
}

int PointerDeviceProc(InputDevice* device, int request)
{
    switch (request) {
    case DeviceInit: {
        std::uint8_t map[256] = {};
        // Buttons count from 1 and map to themselves; entry 0 stays 0.
        for (int b = 1; b <= PointerButtons; ++b)
            map[b] = static_cast<std::uint8_t>(b);
        return SetupCorePointer(device, map, PointerButtons, ReadMotionHistory, PointerControlProc, MotionBufferSize())
                   ? 0
                   : 1;
    }
    default:
        return SwitchDevice(device, request);
    }
}

void ntfbInitInputDevices(int, char**)
{
    ResetMouseInput();
    InputDevice* pointer = NewInputDevice(PointerDeviceProc, true);
    InputDevice* keyboard = NewInputDevice(KeyboardDeviceProc, true);
    if (pointer != nullptr)
        MakeCorePointer(pointer);
    if (keyboard != nullptr)
        MakeCoreKeyboard(keyboard);
    // Without a screen the pointer is set up with null.
    miSetPointerDevice(screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr, pointer);
    miInputQueueInit(keyboard, pointer);
}
