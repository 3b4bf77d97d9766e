/*
 * Answers queries about the pointer, the input focus and the key maps. Every handler checks the
 * request length in 4-byte words, reads the core device's state, fills a zeroed buffer at fixed
 * byte offsets and sends it. The two mapping handlers then send a table after that fixed part, and
 * the length given to PutReplyHeader, also in 4-byte words, must match the table's size. An early
 * return with an error code means that no reply has been written.
 */
#include "server/input_requests.h"

#include <cstdint>

#include "server/client.h"
#include "server/drawable.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/swap.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/window.h"

int HandleQueryPointer(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    InputDevice* pointer = CorePointerDevice();
    // In the X protocol a pointer query lets a client that asked for motion hints receive its next
    // motion event, so the hint is cleared here.
    if (MotionHintWindow() != nullptr)
        ClearMotionHintFor(pointer, client);

    WindowNode* root = PointerRootWindow();
    const std::uint16_t mask = PointerAndModifierState();

    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    PutCard32(reply, 8, root != nullptr ? root->drawable.id : 0);
    PutCard16(reply, 16, static_cast<std::uint16_t>(sprite.logical.x));
    PutCard16(reply, 18, static_cast<std::uint16_t>(sprite.logical.y));
    PutCard16(reply, 24, mask);
    // For a window on another screen, the same-screen byte, the child and the window-relative
    // position keep the zeros of the buffer.
    if (root == nullptr || window->drawable.screen == root->drawable.screen) {
        reply[1] = 1;
        std::uint32_t child = 0;
        // Climbs from the window under the pointer to the direct child of the queried window. The
        // child stays 0 when the pointer is in the queried window itself or outside its tree.
        for (WindowNode* w = sprite.window; w != nullptr; w = w->parent) {
            if (w->parent == window) {
                child = w->drawable.id;
                break;
            }
        }
        PutCard32(reply, 12, child);
        // Offsets may be negative: pointer x 95 with window x 100 gives -5, sent as 0xFFFB.
        PutCard16(reply, 20, static_cast<std::uint16_t>(sprite.logical.x - window->drawable.x));
        PutCard16(reply, 22, static_cast<std::uint16_t>(sprite.logical.y - window->drawable.y));
    }
    WriteReplyToClient(client, QueryPointerOpcode, ReplySize, reply);
    return client->exception;
}

int HandleGetInputFocus(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const InputDevice* keyboard = CoreKeyboardDevice();
    const FocusState* focus = keyboard != nullptr ? keyboard->focus : nullptr;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    std::uint32_t focusValue = PointerRootId;  // when there is no focus class yet
    if (focus != nullptr) {
        reply[1] = static_cast<std::uint8_t>(focus->revert);
        // FocusNone and FocusPointerRoot are markers, not windows, so both are ruled out before
        // the drawable is read.
        focusValue = focus->window == FocusNone          ? NoneId
                     : focus->window == FocusPointerRoot ? PointerRootId
                                                         : focus->window->drawable.id;
    }
    PutCard32(reply, 8, focusValue);
    WriteReplyToClient(client, GetInputFocusOpcode, ReplySize, reply);
    return client->exception;
}

int HandleGetKeyboardMapping(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const InputDevice* keyboard = CoreKeyboardDevice();
    if (keyboard == nullptr || keyboard->keys == nullptr)
        return BadImplementation;
    const KeySymsRecord& map = keyboard->keys->curKeySyms;
    const std::uint8_t first = client->request[4];
    const std::uint8_t count = client->request[5];
    if (first < map.minKeyCode || first > map.maxKeyCode) {
        client->errorValue = first;
        return BadValue;
    }
    // Summed as int so that 8-bit values can't wrap. With maxKeyCode 255 and first 250, count 6
    // passes and count 7 is refused.
    if (int{first} + int{count} > int{map.maxKeyCode} + 1) {
        client->errorValue = count;
        return BadValue;
    }
    const std::int64_t words = std::int64_t{count} * map.mapWidth;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, static_cast<std::uint32_t>(words));
    reply[1] = static_cast<std::uint8_t>(map.mapWidth);
    WriteReplyToClient(client, GetKeyboardMappingOpcode, ReplySize, reply);
    // Rows start at minKeyCode: with minKeyCode 8, first 10 and mapWidth 4, the list starts at
    // element 8. A count of 0 sends the fixed reply alone.
    if (words > 0)
        WriteListToClient(client, WriteSwapped32, static_cast<std::int32_t>(words * 4),
                          map.map + std::int64_t{first - map.minKeyCode} * map.mapWidth);
    return client->exception;
}

int HandleGetModifierMapping(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const InputDevice* keyboard = CoreKeyboardDevice();
    if (keyboard == nullptr || keyboard->keys == nullptr)
        return BadImplementation;
    const KeyState* keys = keyboard->keys;
    std::uint8_t reply[ReplySize] = {};
    // Eight modifiers with one byte per key: 3 keys each make 24 bytes, which is 6 words.
    PutReplyHeader(reply, client, 2u * keys->maxKeysPerModifier);
    reply[1] = keys->maxKeysPerModifier;
    WriteReplyToClient(client, GetModifierMappingOpcode, ReplySize, reply);
    if (keys->maxKeysPerModifier > 0)
        WriteBytesToClient(client, 8 * keys->maxKeysPerModifier, keys->modifierKeyMap);
    return client->exception;
}
