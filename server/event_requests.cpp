/*
 * Turns client requests about events, focus, frozen devices, the pointer and the keymap into calls
 * on the windowing layer. Each handler checks the request length, counted in 4-byte units, before
 * it reads fields at fixed byte offsets in the request. Handlers that only act return Success or
 * an X error code, while those that answer write their reply and return the client's exception
 * state. Nothing is kept here between requests: the handlers work on the global sprite, which
 * tells where the pointer is, and on the core pointer and keyboard.
 */
#include "server/event_requests.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "server/client.h"
#include "server/extension.h"
#include "server/os/memory.h"
#include "server/os/server_settings.h"
#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/swap.h"
#include "windowing/events.h"
#include "windowing/focus.h"
#include "windowing/frozen_input.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"

namespace {

// The event image follows the opcode word, the destination at byte 4 and the event mask at byte 8.
constexpr int SendEventHeaderSize = 12;
constexpr std::uint32_t HighestValidEventMask = 0x1000000;

// One past the last event type an extension registered; FirstExtensionEvent when none did.
int ExtensionEventLimit()
{
    // lastEvent is one past an extension's range, so the maximum is itself an exclusive limit. An
    // extension without events has lastEvent 0 and leaves the limit alone.
    int limit = FirstExtensionEvent;
    for (int i = 0; i < extensionCount; ++i) {
        if (extensionList[i] != nullptr)
            limit = std::max(limit, extensionList[i]->lastEvent);
    }
    return limit;
}

bool SendableEventType(int type)
{
    return (type >= KeyPress && type < CoreEventLimit) ||
           (type >= FirstExtensionEvent && type < ExtensionEventLimit());
}

// The window the device's pointer lies in, or null.
bool PointerInside(const WindowNode* window)
{
    // Climbs from the window under the pointer towards the root, so a window also counts as
    // containing the pointer when the pointer is in one of its descendants.
    for (const WindowNode* w = sprite.window; w != nullptr; w = w->parent) {
        if (w == window)
            return true;
    }
    return false;
}

int PropagateSentEvent(WindowNode* window, std::uint8_t* event, std::uint32_t mask, const WindowNode* stop)
{
    // Offers the event to the window and then to its ancestors until a delivery succeeds, the stop
    // window has been tried or the mask runs empty. The result is Success even if nobody took the
    // event.
    for (WindowNode* w = window; w != nullptr; w = w->parent) {
        if (DeliverToWindowSelectors(w, event, 1, mask, nullptr, 0) != 0)
            break;
        // Tested after the delivery, so the stop window itself still gets its chance but its
        // ancestors do not. A null stop lets the climb reach the root.
        if (w == stop)
            break;
        // Event types that this window keeps from propagating are dropped for all the ancestors,
        // not just for the next one.
        mask &= ~WindowDoNotPropagateMask(w);
        if (mask == 0)
            break;
    }
    return Success;
}

}  // namespace

int HandleSendEvent(ClientRecord* client)
{
    // 11 units are 44 bytes: the 12-byte header and one 32-byte event.
    if (client->requestLength != 11)
        return BadLength;
    std::uint8_t* event = client->request + SendEventHeaderSize;
    // The sent bit is masked off for the checks, so a client may pass on an event that already
    // carries it. The error value still reports the byte as it was received.
    const int type = event[0] & ~SentEventBit;
    if (!SendableEventType(type)) {
        client->errorValue = event[0];
        return BadValue;
    }
    // The format of a ClientMessage tells how its data is byte-swapped, so it has to be 8, 16 or
    // 32 unless BugCompatibility is on.
    if (type == ClientMessage && event[1] != 8 && event[1] != 16 && event[1] != 32 && !BugCompatibility) {
        client->errorValue = event[1];
        return BadValue;
    }
    const std::uint32_t mask = RequestCard32(client, 8);
    // Twice the highest bit less one is 0x1FFFFFF, the mask with every valid bit set; a larger
    // value must contain an undefined bit.
    if (mask > 2 * HighestValidEventMask - 1 && !BugCompatibility) {
        client->errorValue = mask;
        return BadValue;
    }

    const std::uint32_t destination = RequestCard32(client, 4);
    WindowNode* window = nullptr;
    WindowNode* stop = nullptr;
    if (destination == SendToPointerWindow) {
        window = sprite.window;
    } else if (destination == SendToInputFocus) {
        WindowNode* focus = ResolvedFocus(CoreKeyboardDevice());
        // FocusNone and FocusPointerRoot are special values, not windows to look into, so both are
        // dealt with before focus is dereferenced. With no focus the event is dropped and the
        // request still succeeds.
        if (focus == FocusNone)
            return Success;
        if (focus == FocusPointerRoot)
            focus = PointerRootWindow();
        stop = focus;
        // With the pointer in a child C of focus window F, the event starts at C and may climb as
        // far as F. With the pointer elsewhere it starts at F, which is also the stop, so F alone
        // is tried.
        window = focus != nullptr && PointerInside(focus) ? sprite.window : focus;
    } else {
        window = LookupWindowById(destination, client);
    }
    // Catches a null from each of the three ways to choose the window.
    if (window == nullptr) {
        client->errorValue = destination;
        return BadWindow;
    }
    const std::uint8_t propagate = client->request[1];
    if (propagate > 1) {
        client->errorValue = propagate;
        return BadValue;
    }
    // The bit is set in the request buffer itself, and that buffer is what gets delivered, so
    // receivers can tell the event from a real one.
    event[0] = static_cast<std::uint8_t>(event[0] | SentEventBit);
    if (propagate == 0) {
        (void)DeliverToWindowSelectors(window, event, 1, mask, nullptr, 0);
        return Success;
    }
    return PropagateSentEvent(window, event, mask, stop);
}

int HandleAllowEvents(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const WideTimeStamp time = StampFromClientTime(RequestCard32(client, 4));
    InputDevice* pointer = CorePointerDevice();
    InputDevice* keyboard = CoreKeyboardDevice();
    const std::uint8_t mode = client->request[1];
    // The single-device modes pass the device they name. The two modes for both devices pass the
    // keyboard, and the action code carries the wider scope.
    switch (mode) {
    case AsyncPointer:
        ApplyAllowEvents(client, time, pointer, AllowThaw);
        break;
    case SyncPointer:
        ApplyAllowEvents(client, time, pointer, AllowFreezeNextEvent);
        break;
    case ReplayPointer:
        ApplyAllowEvents(client, time, pointer, AllowReplay);
        break;
    case AsyncKeyboard:
        ApplyAllowEvents(client, time, keyboard, AllowThaw);
        break;
    case SyncKeyboard:
        ApplyAllowEvents(client, time, keyboard, AllowFreezeNextEvent);
        break;
    case ReplayKeyboard:
        ApplyAllowEvents(client, time, keyboard, AllowReplay);
        break;
    case AsyncBoth:
        ApplyAllowEvents(client, time, keyboard, AllowThawAll);
        break;
    case SyncBoth:
        ApplyAllowEvents(client, time, keyboard, AllowFreezeAllNextEvent);
        break;
    default:
        client->errorValue = mode;
        return BadValue;
    }
    return Success;
}

int HandleSetInputFocus(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    // Only the length is checked here; the result of dixSetInputFocus becomes the result of the
    // request.
    return dixSetInputFocus(client, CoreKeyboardDevice(), RequestCard32(client, 4), client->request[1],
                            RequestCard32(client, 8), false);
}

int HandleGetMotionEvents(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    InputDevice* pointer = CorePointerDevice();
    if (MotionHintWindow() != nullptr)
        ClearMotionHintFor(pointer, client);
    const WideTimeStamp start = StampFromClientTime(RequestCard32(client, 8));
    WideTimeStamp stop = StampFromClientTime(RequestCard32(client, 12));
    const std::int32_t bufferSize = pointer->valuators != nullptr ? pointer->valuators->motionBufferSize : 0;
    std::uint8_t* records = nullptr;
    int count = 0;
    // A start later than stop or later than now, or a pointer without history, skips the block;
    // count stays 0 and the client gets an empty reply, not an error.
    if (TimeStampOrder(start, stop) <= 0 && TimeStampOrder(start, ClockNow) <= 0 && bufferSize > 0 &&
        pointer->valuators->motionHistory != nullptr) {
        if (TimeStampOrder(stop, ClockNow) > 0)
            stop = ClockNow;
        // Sized for the whole history, since the number of matches is not known beforehand. The
        // product is formed in 64 bits.
        records = static_cast<std::uint8_t*>(xalloc(std::int64_t{bufferSize} * TimeCoordSize));
        if (records == nullptr)
            return BadAlloc;
        const int found = pointer->valuators->motionHistory(pointer, records, start.milliseconds, stop.milliseconds,
                                                            window->drawable.screen);
        // The border belongs to the window here. With drawable.x 100, width 50 and border 2, x
        // from 98 to 151 is accepted.
        const int border = window->borderWidth;
        const int left = window->drawable.x - border;
        const int top = window->drawable.y - border;
        const int right = window->drawable.x + window->drawable.width + border;
        const int bottom = window->drawable.y + window->drawable.height + border;
        // Filters in place: count never exceeds i, so a kept record lands on its own slot or an
        // earlier one and no unread record is overwritten. The two may be the same slot, hence
        // memmove.
        for (int i = 0; i < std::min(found, bufferSize); ++i) {
            std::uint8_t* record = records + i * TimeCoordSize;
            std::int16_t x = 0;
            std::int16_t y = 0;
            std::memcpy(&x, record + 4, sizeof x);
            std::memcpy(&y, record + 6, sizeof y);
            if (x < left || x >= right || y < top || y >= bottom)
                continue;
            std::uint8_t* kept = records + count * TimeCoordSize;
            std::memmove(kept, record, 4);
            // Coordinates become relative to the inside origin, so a point on the left or top
            // border turns negative: 98 in a window at 100 gives -2.
            PutInt16(kept, 4, x - window->drawable.x);
            PutInt16(kept, 6, y - window->drawable.y);
            ++count;
        }
    }
    std::uint8_t reply[ReplySize] = {};
    // The length is in 4-byte units and a record takes two: a 4-byte time and two 16-bit
    // coordinates.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>(2 * count));
    PutCard32(reply, 8, static_cast<std::uint32_t>(count));
    WriteReplyToClient(client, GetMotionEventsOpcode, ReplySize, reply);
    if (count > 0)
        WriteListToClient(client, WriteSwappedMotionRecords, count * TimeCoordSize, records);
    xfree(records);
    return client->exception;
}

int HandleWarpPointer(ClientRecord* client)
{
    if (client->requestLength != 6)
        return BadLength;
    // The destination is resolved first, so a bad destination ID is an error even when the source
    // condition would have cancelled the warp.
    WindowNode* destination = nullptr;
    if (const std::uint32_t id = RequestCard32(client, 8); id != 0) {
        destination = LookupWindowById(id, client);
        if (destination == nullptr)
            return BadWindow;
    }
    int x = 0;
    int y = 0;
    PointerPosition(&x, &y);
    ScreenRecord* physicalScreen = sprite.physical.screen;
    if (const std::uint32_t id = RequestCard32(client, 4); id != 0) {
        WindowNode* source = LookupWindowById(id, client);
        if (source == nullptr)
            return BadWindow;
        const int srcX = RequestInt16(client, 12);
        const int srcY = RequestInt16(client, 14);
        const int srcWidth = RequestCard16(client, 16);
        const int srcHeight = RequestCard16(client, 18);
        const int left = source->drawable.x + srcX;
        const int top = source->drawable.y + srcY;
        // An unmet source condition is no error; the pointer just stays put. A zero width or
        // height sets no right or bottom limit in this test.
        if (source->drawable.screen != physicalScreen || x < left || y < top ||
            (srcWidth != 0 && x > left + srcWidth) || (srcHeight != 0 && y > top + srcHeight) ||
            !WindowShowsPoint(source, x, y))
            return Success;
    }
    const int dstX = RequestInt16(client, 20);
    const int dstY = RequestInt16(client, 22);
    ScreenRecord* screen = physicalScreen;
    if (destination != nullptr) {
        x = destination->drawable.x + dstX;
        y = destination->drawable.y + dstY;
        screen = destination->drawable.screen;
    } else {
        // Without a destination window the offsets are relative: (100, 50) with offsets (-20, 10)
        // gives (80, 60).
        x += dstX;
        y += dstY;
    }
    if (screen == nullptr)
        return Success;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. On a screen 1280 wide, x 2000 becomes 1279.
    x = std::clamp(x, 0, std::max(0, screen->width - 1));
    y = std::clamp(y, 0, std::max(0, screen->height - 1));
    if (screen == physicalScreen) {
        // On the current screen the pointer must also stay within its limits, where x2 and y2 are
        // exclusive. The shape is applied last, to a point already inside the box.
        x = std::clamp(x, int{sprite.physicalLimits.x1},
                       std::max(int{sprite.physicalLimits.x1}, sprite.physicalLimits.x2 - 1));
        y = std::clamp(y, int{sprite.physicalLimits.y1},
                       std::max(int{sprite.physicalLimits.y1}, sprite.physicalLimits.y2 - 1));
        if (sprite.hotShape != nullptr)
            MovePointIntoShape(sprite.hotShape, &x, &y);
        if (screen->MoveCursorTo != nullptr)
            (void)screen->MoveCursorTo(screen, x, y, true);
    } else if (!SpriteIsConfined()) {
        // A confined pointer may not leave its screen; the request then succeeds without moving
        // it.
        SetPointerScreen(screen, x, y);
    }
    return Success;
}

int HandleQueryKeymap(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    // The keymap starts at byte 8 and runs 8 bytes past the standard reply, which is the extra
    // length of 2 units. Without a keyboard the zeroed bytes report all keys as up.
    std::uint8_t reply[ReplySize + 8] = {};
    PutReplyHeader(reply, client, 2);
    const InputDevice* keyboard = CoreKeyboardDevice();
    if (keyboard != nullptr && keyboard->keys != nullptr)
        std::memcpy(reply + 8, keyboard->keys->down, sizeof keyboard->keys->down);
    WriteReplyToClient(client, QueryKeymapOpcode, ReplySize + 8, reply);
    return client->exception;
}
