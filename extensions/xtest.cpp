/*
 * Lets a client fake key, button and motion events, compare a window's cursor and exempt itself
 * from grabs. HandleXTestFakeInput checks the event, has PlaceMotion settle a motion's position,
 * and hands the result to the input procedure of the core keyboard or pointer. An event with a
 * delay goes to DelayFakeInput instead, which puts the client to sleep and the request back, so
 * that the same handler meets it again with delay 0. Requests in the other byte order are
 * converted by DispatchSwappedXTest before they take the common path.
 */
#include "extensions/xtest.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "extensions/extension_init.h"
#include "extensions/request_conventions.h"
#include "extensions/request_names.h"
#include "extensions/timed_sleep.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/client_io.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/screen_saver.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"

namespace {

constexpr std::uint8_t XTestMajorVersion = 2;
constexpr std::uint16_t XTestMinorVersion = 2;
constexpr std::uint32_t CompareNone = 0;
constexpr std::uint32_t CompareCurrent = 1;
constexpr int FakeEventOffset = 4;
// In a FakeInput request the event's time field holds the delay, so the offset is that of the
// event within the request plus that of the time within the event.
constexpr int DelayOffset = FakeEventOffset + offsetof(DeviceEventFields, time);
constexpr std::uint8_t RelativeMotion = 1;

int xtestOpcode = 0;

void ResetXTest(ExtensionRecord*)
{
}

int HandleXTestGetVersion(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    // The major version is a single byte and needs no swapping; only the 16-bit minor version is
    // listed for it below.
    reply[1] = XTestMajorVersion;
    PutCard16(reply, 8, XTestMinorVersion);
    return SendExtensionReply(client, reply, {8}, {});
}

int HandleXTestCompareCursor(ClientRecord* client)
{
    if (!RequestHasUnits(client, 3))
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const std::uint32_t cursorId = RequestCard32(client, 8);
    CursorRecord* given = nullptr;
    // CompareNone skips both branches and leaves `given` null, which then matches a window whose
    // cursor is none.
    if (cursorId == CompareCurrent) {
        given = PointerCursor();
    } else if (cursorId != CompareNone) {
        given = static_cast<CursorRecord*>(LookupResourceByType(cursorId, ResourceTypeCursor));
        if (given == nullptr) {
            client->errorValue = cursorId;
            return BadCursor;
        }
    }
    CursorRecord* shown = nullptr;
    if ((window->flags & CursorIsNoneFlag) == 0) {
        // A window without optional data of its own takes its cursor from an ancestor that has
        // some.
        const WindowInheritables* own = window->optional != nullptr ? window->optional : AncestorWithOptional(window);
        if (own != nullptr)
            shown = own->cursor;
    }
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, 0);
    reply[1] = given == shown ? 1 : 0;
    return SendExtensionReply(client, reply, {}, {});
}

// Puts the client to sleep with its request read again, delay 0, at the wake time.
int DelayFakeInput(ClientRecord* client, std::uint32_t delay)
{
    // The sum wraps at 32 bits, and a result below the present time shows that it did: 0xFFFFFF00
    // plus 0x200 gives 0x100, so the wake-up belongs to the next month count.
    WideTimeStamp wake{ClockNow.months, ClockNow.milliseconds + delay};
    if (wake.milliseconds < ClockNow.milliseconds)
        ++wake.months;
    // Without this the second reading would find the delay again and sleep once more. Zero reads
    // the same in either byte order, so the swap below does not disturb it.
    PutCard32(client->request, DelayOffset, 0);
    if (!SleepClientUntil(client, wake, nullptr, 0))
        return BadAlloc;
    // Back in the client's order for the next reading; the request reader turns the length
    // back itself.
    if (client->swapped)
        static_cast<void>(SwapFakeInputEvents(client));
    RequeueCurrentRequest(client);
    // The request is numbered again when it is read again: if it was number 10, the count returns
    // to 9 and the second reading makes it 10 once more.
    --client->sequence;
    return 0;
}

// The motion's root and position checked, the position made absolute and kept on the root.
// Answers the error, or 0 with `done` set when the pointer only changed screens.
int PlaceMotion(ClientRecord* client, DeviceEventFields& event, bool* done)
{
    // A root of 0 in the event means the root the pointer is on now.
    WindowNode* root = PointerRootWindow();
    if (event.root != 0) {
        root = LookupWindowById(event.root, client);
        if (root == nullptr)
            return BadWindow;
        // Only a root window has no parent, so an ordinary window is refused although its id is
        // valid.
        if (root->parent != nullptr) {
            client->errorValue = event.root;
            return BadValue;
        }
    }
    if (root == nullptr)
        return BadImplementation;
    int x = event.rootX;
    int y = event.rootY;
    if (event.detail == RelativeMotion) {
        int pointerX = 0;
        int pointerY = 0;
        PointerPosition(&pointerX, &pointerY);
        // The sum is taken in 16 bits, as the fields are.
        x = static_cast<std::int16_t>(x + pointerX);
        y = static_cast<std::int16_t>(y + pointerY);
    } else if (event.detail != 0) {
        client->errorValue = event.detail;
        return BadValue;
    }
    // The position is held inside the root: with a width of 1024, 1500 becomes 1023 and -5 becomes
    // 0. A relative sum has already been cut to 16 bits here, so 32767 + 10 arrives as -32759 and
    // ends at 0.
    event.rootX = static_cast<std::int16_t>(std::clamp(x, 0, root->drawable.width - 1));
    event.rootY = static_cast<std::int16_t>(std::clamp(y, 0, root->drawable.height - 1));
    ScreenRecord* screen = root->drawable.screen;
    // On a change of screen SetPointerScreen takes the position, and `done` makes the caller
    // return without passing a motion event to the device.
    if (root != PointerRootWindow()) {
        SetPointerScreen(screen, event.rootX, event.rootY);
        *done = true;
        return 0;
    }
    if (screen->MoveCursorTo != nullptr)
        screen->MoveCursorTo(screen, event.rootX, event.rootY, false);
    return 0;
}

int HandleXTestFakeInput(ClientRecord* client)
{
    // One event exactly, by the length the reader took: a big request's field says 0.
    if (!RequestHasUnits(client, 9))
        return BadLength;
    // Both the wake-up time of a delayed event and the time stamp of an immediate one are taken
    // from ClockNow, so it must be fresh before either is used.
    RefreshClockNow();
    DeviceEventFields event{};
    std::memcpy(&event, client->request + FakeEventOffset, EventSize);
    // The sent-event bit is ignored, so 0x82 counts as type 2, KeyPress. The range test below
    // relies on the key, button and motion types having consecutive codes.
    const int type = event.code & ~SentEventBit;
    if (type < KeyPress || type > MotionNotify) {
        client->errorValue = event.code;
        return BadValue;
    }
    // This comes before the detail and the root are checked, so a bad key code, button or window
    // in a delayed event is reported only after the sleep.
    if (event.time != 0)
        return DelayFakeInput(client, event.time);

    // The device procedures read the first byte as the type.
    event.code = static_cast<std::uint8_t>(type);
    InputDevice* device = nullptr;
    if (type == KeyPress || type == KeyRelease) {
        device = inputDevices.coreKeyboard;
        std::uint8_t minKeyCode = 0;
        std::uint8_t maxKeyCode = 0;
        KeyboardKeyCodeRange(&minKeyCode, &maxKeyCode);
        if (event.detail < minKeyCode || event.detail > maxKeyCode) {
            client->errorValue = event.detail;
            return BadValue;
        }
    } else if (type == ButtonPress || type == ButtonRelease) {
        device = inputDevices.corePointer;
        // A missing pointer or one without button data counts as having 0 buttons, which makes
        // every button number a BadValue.
        const int buttons = device != nullptr && device->buttons != nullptr ? device->buttons->numButtons : 0;
        if (event.detail == 0 || event.detail > buttons) {
            client->errorValue = event.detail;
            return BadValue;
        }
    } else {
        device = inputDevices.corePointer;
        bool done = false;
        if (const int error = PlaceMotion(client, event, &done); error != 0 || done)
            return error;
    }
    if (device == nullptr || device->currentInput == nullptr)
        return BadImplementation;
    if (ScreenSaverMode == ScreenSaverOn)
        SwitchScreenSaver(ScreenSaverOff, 0);
    // The field held the delay, which is 0 by now; the device procedure gets the server's time in
    // its place.
    event.time = ClockNow.milliseconds;
    std::uint8_t bytes[EventSize];
    std::memcpy(bytes, &event, EventSize);
    device->currentInput(bytes, device, 1);
    return client->exception;
}

int HandleXTestGrabControl(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint8_t impervious = client->request[4];
    if (impervious > 1) {
        client->errorValue = impervious;
        return BadValue;
    }
    // The setting is for the requesting client itself: 1 exempts it from grabs and 0 puts it back
    // under them.
    if (impervious == 1)
        ExemptClientFromGrabs(client);
    else
        SubjectClientToGrabs(client);
    return 0;
}

constexpr RequestHandler XTestHandlers[] = {HandleXTestGetVersion, HandleXTestCompareCursor, HandleXTestFakeInput,
                                            HandleXTestGrabControl};

int DispatchXTest(ClientRecord* client)
{
    return DispatchByMinorOpcode(client, XTestHandlers, 4);
}

int DispatchSwappedXTest(ClientRecord* client)
{
    SwapRequestLength(client);
    switch (client->request[1]) {
    case 0:
        if (RequestHasUnits(client, 2))
            SwapRequestCard16(client, 6);
        break;
    case 1:
        if (RequestHasUnits(client, 3)) {
            SwapRequestCard32(client, 4);
            SwapRequestCard32(client, 8);
        }
        break;
    case 2:
        // An event that cannot be converted must not reach the handler, which would read its
        // fields in the wrong byte order, so the error is answered here.
        if (const int error = SwapFakeInputEvents(client); error != 0)
            return error;
        break;
    default:
        break;
    }
    return DispatchXTest(client);
}

}  // namespace

int SwapFakeInputEvents(ClientRecord* client)
{
    if (!RequestHasUnits(client, 9))
        return BadLength;
    std::uint8_t* event = client->request + FakeEventOffset;
    const int type = event[0] & ~SentEventBit;
    // With the top bit masked off the index is at most 127. A type can lack a converter in two
    // ways, by a null entry or by the SwapNotImplemented placeholder, and both are refused.
    const EventSwapProc convert = eventSwapTable[type];
    if (convert == nullptr || convert == static_cast<EventSwapProc>(SwapNotImplemented)) {
        client->errorValue = event[0];
        return BadValue;
    }
    // The converter reads one buffer and writes another, so the result is copied back over the
    // event. Converting a second time restores the client's order, which DelayFakeInput relies on.
    std::uint8_t swapped[EventSize];
    convert(event, swapped);
    std::memcpy(event, swapped, EventSize);
    return 0;
}

void InitXTestExtension()
{
    if (ExtensionRecord* extension = RegisterExtension("XTEST", 0, 0, DispatchXTest, DispatchSwappedXTest, ResetXTest,
                                                       SecondByteMinorOpcode, XTestRequestName))
        xtestOpcode = extension->majorOpcode;
}
