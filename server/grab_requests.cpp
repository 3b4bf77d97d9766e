/*
 * Handles active grabs of the pointer and keyboard and passive grabs of buttons and keys.
 * Malformed arguments return an error code, whereas an active grab that is well formed but cannot
 * be granted still gets a reply carrying a status. Ownership is judged by the client index within
 * the grab's resourceId, and times are checked against ClockNow and the device's last grab time.
 * Passive grabs are built as records and installed on a window; the ungrab requests describe what
 * to remove with a temporary GrabEntry.
 */
#include "server/grab_requests.h"

#include <cstdint>
#include <initializer_list>

#include "server/client.h"
#include "server/os/server_settings.h"
#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "windowing/cursor.h"
#include "windowing/frozen_input.h"
#include "windowing/grabs.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"

namespace {

// KeyPress, KeyRelease and Exposure make no sense in a pointer grab's mask.
constexpr std::uint32_t InvalidPointerGrabMask = KeyPressMask | KeyReleaseMask | ExposureMask;

// The first value that is neither 0 nor 1, as BadValue with it; Success when all are.
int CheckBooleans(ClientRecord* client, std::initializer_list<std::uint32_t> values)
{
    // The order of the list matters when several values are bad, since the first one is what the
    // client sees in errorValue.
    for (const std::uint32_t value : values) {
        if (value > 1) {
            client->errorValue = value;
            return BadValue;
        }
    }
    return Success;
}

int CheckModifiers(ClientRecord* client, std::uint16_t modifiers)
{
    // Apart from AnyModifier, only the low eight bits may be set: 0x00FF passes and 0x0100 is
    // BadValue.
    if (modifiers != AnyModifier && modifiers > 0xFF) {
        client->errorValue = modifiers;
        return BadValue;
    }
    return Success;
}

int CheckKey(ClientRecord* client, std::uint8_t key)
{
    std::uint8_t minKeyCode = 0;
    std::uint8_t maxKeyCode = 0;
    KeyboardKeyCodeRange(&minKeyCode, &maxKeyCode);
    // AnyKey lies outside the range test and is accepted whatever the keyboard's limits are; both
    // limits themselves are valid keys.
    if (key != AnyKey && (key < minKeyCode || key > maxKeyCode)) {
        client->errorValue = key;
        return BadValue;
    }
    return Success;
}

int CheckPointerGrabMask(ClientRecord* client, std::uint32_t mask, bool evenWithBugCompatibility)
{
    // BugCompatibility lets the senseless bits through for callers that pass false;
    // HandleGrabButton passes true and stays strict. The error value is the whole mask, not just
    // the bad bits.
    if ((mask & InvalidPointerGrabMask) != 0 && (evenWithBugCompatibility || !BugCompatibility)) {
        client->errorValue = mask;
        return BadValue;
    }
    return Success;
}

// A non-zero id must name a window (BadWindow); *window stays null for 0.
int LookupOptionalWindow(ClientRecord* client, std::uint32_t id, WindowNode** window)
{
    *window = nullptr;
    // Zero means that no window was given and is a success, so callers must test the pointer as
    // well as the result.
    if (id == 0)
        return Success;
    *window = LookupWindowById(id, client);
    return *window != nullptr ? Success : BadWindow;
}

int LookupOptionalCursor(ClientRecord* client, std::uint32_t id, CursorRecord** cursor)
{
    *cursor = nullptr;
    // As with the optional window, 0 leaves a null cursor and succeeds. No reference is taken
    // here; a caller that stores the cursor has to see to that.
    if (id == 0)
        return Success;
    *cursor = static_cast<CursorRecord*>(LookupResourceByType(id, ResourceTypeCursor));
    if (*cursor == nullptr) {
        client->errorValue = id;
        return BadCursor;
    }
    return Success;
}

bool HoldsGrab(const ClientRecord* client, const InputDevice* device)
{
    // The null test must come first, because an idle device has no grab to read. The comparison
    // works since the grabs made here carry the client's idBase as resourceId.
    return device->grab != nullptr && ClientIndexOfId(device->grab->resourceId) == client->index;
}

// A time a grab change may carry: not in the future and not before the device's grab time.
bool TimeFitsGrab(const InputDevice* device, WideTimeStamp time)
{
    // Both ends are inclusive: a time equal to ClockNow or to the grab time is accepted.
    return TimeStampOrder(time, ClockNow) <= 0 && TimeStampOrder(time, device->grabTime) >= 0;
}

void WriteGrabStatus(ClientRecord* client, int opcode, int status)
{
    std::uint8_t reply[ReplySize] = {};
    // The status fits in byte 1 of the basic reply, so the additional length is 0.
    PutReplyHeader(reply, client, 0);
    reply[1] = static_cast<std::uint8_t>(status);
    WriteReplyToClient(client, opcode, ReplySize, reply);
}

int UngrabCoreDevice(ClientRecord* client, InputDevice* device)
{
    // The clock is refreshed before the comparison; against a stale ClockNow, a time the client
    // has just received could look like the future and the ungrab would be ignored.
    RefreshClockNow();
    const WideTimeStamp time = StampFromClientTime(RequestCard32(client, 4));
    // A missing device, an unsuitable time or another client's grab is no error: the request does
    // nothing and still succeeds.
    if (device != nullptr && TimeFitsGrab(device, time) && HoldsGrab(client, device))
        device->deactivateGrab(device);
    return Success;
}

bool ConfineWindowViewable(const WindowNode* confine)
{
    // No confine window is always acceptable. A given one must be realized and have a non-empty
    // border region, or the pointer would have nowhere to stay; emptiness is recognized by the
    // address of the shared empty data.
    return confine == nullptr || (IsRealized(confine) && confine->borderSize.data != &EmptyRegionData);
}

}  // namespace

int HandleGrabPointer(ClientRecord* client)
{
    if (client->requestLength != 6)
        return BadLength;
    RefreshClockNow();
    const std::uint8_t* request = client->request;
    const std::uint32_t eventMask = RequestCard16(client, 8);
    // The two modes are checked before the owner-events flag, which sets the value reported if
    // several are bad.
    if (int error = CheckBooleans(client, {request[10], request[11], request[1]}); error != Success)
        return error;
    if (int error = CheckPointerGrabMask(client, eventMask, false); error != Success)
        return error;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    WindowNode* confine = nullptr;
    if (int error = LookupOptionalWindow(client, RequestCard32(client, 12), &confine); error != Success)
        return error;
    CursorRecord* cursor = nullptr;
    if (int error = LookupOptionalCursor(client, RequestCard32(client, 16), &cursor); error != Success)
        return error;

    InputDevice* pointer = CorePointerDevice();
    const WideTimeStamp time = StampFromClientTime(RequestCard32(client, 20));
    GrabEntry* current = pointer->grab;
    int status = GrabSuccess;
    // The order of these tests decides the status when several apply: another client's grab hides
    // an unviewable window, which in turn hides a frozen device and a bad time. None of these
    // outcomes changes the existing grab.
    if (current != nullptr && !HoldsGrab(client, pointer)) {
        status = AlreadyGrabbed;
    } else if (!IsRealized(window) || !ConfineWindowViewable(confine)) {
        status = GrabNotViewable;
    } else if (pointer->freezingGrab != nullptr &&
               ClientIndexOfId(pointer->freezingGrab->resourceId) != client->index) {
        status = GrabFrozen;
    } else if (!TimeFitsGrab(pointer, time)) {
        status = GrabInvalidTime;
    } else {
        CursorRecord* oldCursor = nullptr;
        // A grab still present at this point belongs to this client, since AlreadyGrabbed has
        // dealt with the others, so the request replaces it.
        if (current != nullptr) {
            // If the old grab confined the pointer and the new one does not, the sprite is let out
            // to the whole root window first.
            if (current->confineWindow != nullptr && confine == nullptr) {
                if (WindowNode* root = PointerRootWindow())
                    ConfineSpriteToWindow(root, false, false);
            }
            // Saved before activation, as pointer->grab may describe the new grab afterwards and
            // the old cursor could no longer be released.
            oldCursor = current->cursor;
        }
        // This entry lives on the stack, so activateGrab must not keep its address beyond the
        // call.
        GrabEntry grab{};
        grab.resourceId = client->idBase;
        grab.device = pointer;
        grab.window = window;
        // Only asynchronous modes set a flag; a synchronous mode is expressed by the absence of
        // its bit.
        grab.flags = (request[1] != 0 ? GrabOwnerEvents : 0) | (request[10] == GrabModeAsync ? GrabPointerAsync : 0) |
                     (request[11] == GrabModeAsync ? GrabKeyboardAsync : 0) | GrabDeviceIsCore;
        grab.eventMask = eventMask;
        grab.confineWindow = confine;
        grab.cursor = cursor;
        pointer->activateGrab(pointer, &grab, time.months, time.milliseconds, false);
        // The new grab took its own reference; the replaced grab's one goes.
        if (oldCursor != nullptr)
            (void)dixFreeCursor(oldCursor, 0);
    }
    WriteGrabStatus(client, GrabPointerOpcode, status);
    return client->exception;
}

int HandleUngrabPointer(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    return UngrabCoreDevice(client, CorePointerDevice());
}

int HandleGrabKeyboard(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    const std::uint8_t* request = client->request;
    int status = GrabSuccess;
    // Two results come back: an error ends the request without a reply, while a refusal such as an
    // existing grab arrives in status and is sent to the client. Byte 13 is the keyboard's mode
    // and byte 12 the pointer's, so they are passed in reverse order.
    const int error = GrabCoreDevice(client, CoreKeyboardDevice(), request[13], request[12], RequestCard32(client, 4),
                                     request[1], RequestCard32(client, 8), KeyPressMask | KeyReleaseMask, &status);
    if (error != Success)
        return error;
    WriteGrabStatus(client, GrabKeyboardOpcode, status);
    return client->exception;
}

int HandleUngrabKeyboard(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    return UngrabCoreDevice(client, CoreKeyboardDevice());
}

int HandleGrabButton(ClientRecord* client)
{
    if (client->requestLength != 6)
        return BadLength;
    const std::uint8_t* request = client->request;
    const std::uint16_t modifiers = RequestCard16(client, 22);
    std::uint32_t eventMask = RequestCard16(client, 8);
    if (int error = CheckBooleans(client, {request[10], request[11]}); error != Success)
        return error;
    if (int error = CheckModifiers(client, modifiers); error != Success)
        return error;
    // The owner-events flag is checked apart from the modes so that bad modifiers are reported
    // ahead of it.
    if (int error = CheckBooleans(client, {request[1]}); error != Success)
        return error;
    if (int error = CheckPointerGrabMask(client, eventMask, true); error != Success)
        return error;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    WindowNode* confine = nullptr;
    if (int error = LookupOptionalWindow(client, RequestCard32(client, 12), &confine); error != Success)
        return error;
    CursorRecord* cursor = nullptr;
    if (int error = LookupOptionalCursor(client, RequestCard32(client, 16), &cursor); error != Success)
        return error;
    // Added only after the mask check, so in this mode the grab reports presses and releases even
    // if the client did not ask for them.
    if (BugCompatibility)
        eventMask |= ButtonPressMask | ButtonReleaseMask;
    // The keyboard mode goes before the pointer mode in this call, the reverse of their order in
    // the request. Modifiers are read from the keyboard although the grabbed device is the
    // pointer.
    GrabEntry* grab = NewGrabRecord(client->index, CorePointerDevice(), window, eventMask, request[1] != 0,
                                    request[11], request[10], CoreKeyboardDevice(), modifiers, ButtonPress,
                                    request[20], confine, cursor);
    if (grab == nullptr)
        return BadAlloc;
    // The installer's result is the result of the request, and the record is not touched again
    // here.
    return InstallPassiveGrab(grab);
}

int HandleUngrabButton(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    const std::uint16_t modifiers = RequestCard16(client, 8);
    if (int error = CheckModifiers(client, modifiers); error != Success)
        return error;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    // This entry is only a description to match against: client, window, device, event type,
    // modifiers and button. Fields such as the cursor and event mask stay zero. The modifier
    // device must be the keyboard, as in HandleGrabButton, for the two to correspond.
    GrabEntry grabTemplate{};
    grabTemplate.resourceId = client->idBase;
    grabTemplate.window = window;
    grabTemplate.device = CorePointerDevice();
    grabTemplate.type = ButtonPress;
    grabTemplate.modifierDevice = CoreKeyboardDevice();
    grabTemplate.modifiers = {modifiers, nullptr};
    grabTemplate.detail = {client->request[1], nullptr};
    return RemovePassiveGrab(&grabTemplate) ? Success : BadAlloc;
}

int HandleChangeActivePointerGrab(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    const std::uint32_t eventMask = RequestCard16(client, 12);
    if (int error = CheckPointerGrabMask(client, eventMask, false); error != Success)
        return error;
    CursorRecord* cursor = nullptr;
    if (int error = LookupOptionalCursor(client, RequestCard32(client, 4), &cursor); error != Success)
        return error;
    InputDevice* pointer = CorePointerDevice();
    // The arguments are validated before this test, so a bad mask or cursor is an error even for a
    // client without a grab; lacking the grab, or giving an unsuitable time, is silently ignored.
    if (!HoldsGrab(client, pointer))
        return Success;
    const WideTimeStamp time = StampFromClientTime(RequestCard32(client, 8));
    if (!TimeFitsGrab(pointer, time))
        return Success;
    GrabEntry* grab = pointer->grab;
    CursorRecord* oldCursor = grab->cursor;
    // The new reference is taken before the old one is dropped. If both are the same cursor, the
    // reverse order could free it while the grab still uses it.
    if (cursor != nullptr)
        AddCursorReference(cursor);
    grab->cursor = cursor;
    // The displayed cursor is chosen again while the old one still exists, so the sprite can move
    // off it before its reference is released.
    ChooseSpriteCursor();
    if (oldCursor != nullptr)
        (void)dixFreeCursor(oldCursor, 0);
    grab->eventMask = eventMask;
    return Success;
}

int HandleGrabKey(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    const std::uint8_t* request = client->request;
    const std::uint16_t modifiers = RequestCard16(client, 8);
    if (int error = CheckBooleans(client, {request[1], request[11], request[12]}); error != Success)
        return error;
    if (int error = CheckKey(client, request[10]); error != Success)
        return error;
    if (int error = CheckModifiers(client, modifiers); error != Success)
        return error;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    InputDevice* keyboard = CoreKeyboardDevice();
    // The keyboard serves both as the grabbed device and as the source of modifiers. Byte 12 is
    // the keyboard mode and byte 11 the pointer mode. The event mask is fixed, and a key grab has
    // neither confine window nor cursor.
    GrabEntry* grab = NewGrabRecord(client->index, keyboard, window, KeyPressMask | KeyReleaseMask, request[1] != 0,
                                    request[12], request[11], keyboard, modifiers, KeyPress, request[10], nullptr,
                                    nullptr);
    if (grab == nullptr)
        return BadAlloc;
    return InstallPassiveGrab(grab);
}

int HandleUngrabKey(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    // The window is looked up before the key and modifiers are checked, the opposite of
    // HandleGrabKey, so a request with several faults reports BadWindow here.
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const std::uint16_t modifiers = RequestCard16(client, 8);
    if (int error = CheckKey(client, client->request[1]); error != Success)
        return error;
    if (int error = CheckModifiers(client, modifiers); error != Success)
        return error;
    GrabEntry grabTemplate{};
    grabTemplate.resourceId = client->idBase;
    grabTemplate.window = window;
    grabTemplate.device = CoreKeyboardDevice();
    grabTemplate.type = KeyPress;
    grabTemplate.modifierDevice = CoreKeyboardDevice();
    grabTemplate.modifiers = {modifiers, nullptr};
    grabTemplate.detail = {client->request[1], nullptr};
    // A false result is answered as BadAlloc, the only error left once the arguments have passed.
    return RemovePassiveGrab(&grabTemplate) ? Success : BadAlloc;
}
