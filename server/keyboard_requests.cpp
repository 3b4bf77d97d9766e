/*
 * Checks and applies requests that change the key, button and modifier maps, the keyboard and
 * pointer controls and the screen saver, and answers those that read them back. The two control
 * setters edit a local copy of the device's record, so a bad value halfway leaves the device as it
 * was, and controlProc is called only after the copy is stored. The mapping setters validate their
 * whole table before they store it and then broadcast a mapping notification. A button or modifier
 * map that can't be taken at the moment is answered with a status reply, not an error code.
 * Wherever BadValue is returned, errorValue has been set first.
 */
#include "server/keyboard_requests.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/server_main.h"
#include "shell/event/keyboard.h"
#include "windowing/events.h"
#include "windowing/input_device.h"
#include "windowing/screen_saver.h"

bool KeymapChangesAllowed = true;

namespace {

constexpr int KeyboardControlValueCount = 8;
// The lowest eight bits, 0xFF. A mask with a bit above these is refused, because there is no code
// to consume its value.
constexpr std::uint32_t KeyboardControlBits = (1u << KeyboardControlValueCount) - 1;
constexpr int LedCount = 32;
constexpr int MillisPerSecond = 1000;

// A value-list entry holds its protocol type in the low bytes of its 4-byte slot.
std::int32_t AsInt8(std::uint32_t slot)
{
    // The cast through int8_t extends the sign: a slot of 0x000000FF reads as -1 and 0x00000096 as
    // -106. The upper three bytes are ignored.
    return static_cast<std::int8_t>(slot & 0xFF);
}

std::int32_t AsInt16(std::uint32_t slot)
{
    // As above with two bytes: 0x0000FFFF reads as -1, and the upper half of the slot is ignored.
    return static_cast<std::int16_t>(slot & 0xFFFF);
}

bool ButtonDown(const ButtonState* buttons, int button)
{
    // The state is packed eight buttons to a byte, lowest bit first: button 10 is bit 2 of byte 1.
    return ((buttons->down[button >> 3] >> (button & 7)) & 1) != 0;
}

// A percent: -1 takes the default, else 0 to 100.
int ApplyPercent(ClientRecord* client, std::uint32_t slot, std::int32_t defaultValue, std::int32_t* field)
{
    // A client that sends 150 is refused as a negative number, since the low byte 0x96 reads as
    // -106; errorValue then carries the sign-extended 0xFFFFFF96.
    const std::int32_t value = AsInt8(slot);
    if (value == -1) {
        *field = defaultValue;
        return Success;
    }
    if (value < 0 || value > 100) {
        client->errorValue = static_cast<std::uint32_t>(value);
        return BadValue;
    }
    *field = value;
    return Success;
}

// A pitch or duration: -1 takes the default, other negatives are refused.
int ApplyNonNegative(ClientRecord* client, std::uint32_t slot, std::int32_t defaultValue, std::int32_t* field)
{
    const std::int32_t value = AsInt16(slot);
    if (value == -1) {
        *field = defaultValue;
        return Success;
    }
    if (value < 0) {
        client->errorValue = static_cast<std::uint32_t>(value);
        return BadValue;
    }
    *field = value;
    return Success;
}

// The value mask's values into a copy of the control record; the first failure answers its
// error with nothing applied.
int ChangedKeyboardControl(ClientRecord* client, std::uint32_t mask, const std::uint8_t* values,
                           KeyboardControl* control)
{
    // The device's real key range bounds the KBKey value further down.
    std::uint8_t minKeyCode = 0;
    std::uint8_t maxKeyCode = 0;
    KeyboardKeyCodeRange(&minKeyCode, &maxKeyCode);
    // -1 means that no single LED or key was named, in which case the mode values below act on all
    // LEDs or on the global auto-repeat setting.
    int led = -1;
    int key = -1;
    int index = 0;
    // Slots are present only for bits set in the mask, in ascending bit order, so the index moves
    // on with each value read. The checks below must therefore keep that order, and each one must
    // take exactly one slot. With only KBBellPercent and KBLed set, the bell is slot 0 and the LED
    // slot 1. The caller has already matched the slot count to the mask, so no read passes the end
    // of the request.
    const auto next = [&] { return GetCard32(values, 4 * index++); };
    if (mask & KBKeyClickPercent) {
        if (int error = ApplyPercent(client, next(), DefaultKeyboardControl.click, &control->click); error != Success)
            return error;
    }
    if (mask & KBBellPercent) {
        if (int error = ApplyPercent(client, next(), DefaultKeyboardControl.bell, &control->bell); error != Success)
            return error;
    }
    if (mask & KBBellPitch) {
        if (int error = ApplyNonNegative(client, next(), DefaultKeyboardControl.bellPitch, &control->bellPitch);
            error != Success)
            return error;
    }
    if (mask & KBBellDuration) {
        if (int error = ApplyNonNegative(client, next(), DefaultKeyboardControl.bellDuration, &control->bellDuration);
            error != Success)
            return error;
    }
    if (mask & KBLed) {
        led = next() & 0xFF;
        // LEDs are numbered from 1, which keeps the shift by led - 1 between 0 and 31.
        if (led < 1 || led > LedCount) {
            client->errorValue = static_cast<std::uint32_t>(led);
            return BadValue;
        }
        // An LED number without a mode says nothing about what to do with it, so the pair is
        // incomplete and answers BadMatch. The LED number itself is checked first, so a bad number
        // gives BadValue instead.
        if (!(mask & KBLedMode))
            return BadMatch;
    }
    if (mask & KBLedMode) {
        const std::uint32_t mode = next() & 0xFF;
        if (mode != LedModeOff && mode != LedModeOn) {
            client->errorValue = mode;
            return BadValue;
        }
        // LED 3 gives the mask 0x4; with no LED named, all 32 bits are switched together.
        const std::uint32_t bits = led == -1 ? 0xFFFFFFFFu : 1u << (led - 1);
        control->leds = mode == LedModeOn ? control->leds | bits : control->leds & ~bits;
    }
    if (mask & KBKey) {
        key = static_cast<int>(next() & 0xFF);
        if (key < minKeyCode || key > maxKeyCode) {
            client->errorValue = static_cast<std::uint32_t>(key);
            return BadValue;
        }
        // Same rule as for the LED: a key must come with an auto-repeat mode.
        if (!(mask & KBAutoRepeatMode))
            return BadMatch;
    }
    if (mask & KBAutoRepeatMode) {
        const std::uint32_t mode = next() & 0xFF;
        if (mode != AutoRepeatModeOff && mode != AutoRepeatModeOn && mode != AutoRepeatModeDefault) {
            client->errorValue = mode;
            return BadValue;
        }
        // Without a key the mode sets the global autoRepeat switch and leaves the per-key bits as
        // they are. With a key it is the other way round.
        if (key == -1) {
            control->autoRepeat = mode == AutoRepeatModeDefault ? DefaultKeyboardControl.autoRepeat
                                                                : static_cast<std::uint8_t>(mode);
        } else {
            // Key 38 is bit 6 of byte 4, mask 0x40. The default mode copies that key's own bit
            // from DefaultKeyboardControl, so the result can differ from key to key.
            const int byte = key >> 3;
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << (key & 7));
            const bool on = mode == AutoRepeatModeDefault ? (DefaultKeyboardControl.autoRepeats[byte] & bit) != 0
                                                          : mode == AutoRepeatModeOn;
            control->autoRepeats[byte] =
                static_cast<std::uint8_t>(on ? control->autoRepeats[byte] | bit : control->autoRepeats[byte] & ~bit);
        }
    }
    return Success;
}

KeyboardFeedback* KeyboardFeedbackOf(InputDevice* keyboard)
{
    // Null covers both a missing device and a device without this feedback; the callers answer
    // BadImplementation to either.
    return keyboard != nullptr ? keyboard->keyboardFeedbacks : nullptr;
}

PointerFeedback* PointerFeedbackOf(InputDevice* pointer)
{
    return pointer != nullptr ? pointer->pointerFeedbacks : nullptr;
}

void WriteMappingStatus(ClientRecord* client, int opcode, int status)
{
    // Shared by the button and modifier map setters, whose outcome travels in the reply's second
    // byte.
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    reply[1] = static_cast<std::uint8_t>(status);
    WriteReplyToClient(client, opcode, ReplySize, reply);
}

// One of SetScreenSaver's tri-state values: 2 takes the default.
int SaverChoice(ClientRecord* client, std::uint8_t value, std::int32_t defaultValue, std::int32_t* setting)
{
    // Both the blanking and the exposures setting go through this check, so they share the range 0
    // to 2. Values 0 and 1 are stored as they are.
    if (value > DefaultBlanking) {
        client->errorValue = value;
        return BadValue;
    }
    *setting = value == DefaultBlanking ? defaultValue : value;
    return Success;
}

}  // namespace

int HandleChangeKeyboardMapping(ClientRecord* client)
{
    // The fields at bytes 4 and 5 lie in the second word, so two words must be there before they
    // are read.
    if (client->requestLength < 2)
        return BadLength;
    const std::uint8_t count = client->request[1];
    const std::uint8_t first = client->request[4];
    const std::uint8_t width = client->request[5];
    // The clients are still notified and the request succeeds, though the map stays untouched.
    // This comes before the check of the full length, so the keysym list is not looked at here.
    if (!KeymapChangesAllowed) {
        BroadcastMappingNotify(MappingKeyboard, first, count);
        return client->exception;
    }
    // One word per keysym plus two for the header: 3 keys of width 2 need 8 words.
    if (client->requestLength != std::uint32_t{count} * width + 2)
        return BadLength;
    InputDevice* keyboard = CoreKeyboardDevice();
    if (keyboard == nullptr || keyboard->keys == nullptr)
        return BadImplementation;
    KeySymsRecord& map = keyboard->keys->curKeySyms;
    if (first < map.minKeyCode || first > map.maxKeyCode) {
        client->errorValue = first;
        return BadValue;
    }
    // The int sum keeps the last key code from wrapping: first 250 with count 10 ends at 259 and
    // is refused. A width of 0 is refused even when count is 0.
    if (int{first} + int{count} - 1 > int{map.maxKeyCode} || width == 0) {
        client->errorValue = width;
        return BadValue;
    }
    // A count of 0 has no last key code to put in the record, so the merge is skipped, but the
    // notification below is still sent.
    if (count > 0) {
        // The rows point straight into the request buffer, so this record is good only while the
        // request is. First 10 with count 3 covers key codes 10 to 12.
        KeySymsRecord rows = {reinterpret_cast<std::uint32_t*>(client->request + 8), first,
                              static_cast<std::uint8_t>(first + count - 1), width};
        if (!MergeKeySymMap(&map, &rows))
            return BadAlloc;
    }
    BroadcastMappingNotify(MappingKeyboard, first, count);
    return client->exception;
}

int HandleChangeKeyboardControl(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    const std::uint32_t mask = RequestCard32(client, 4);
    // Each mask bit brings one value word: a mask with three bits needs 5 words. Unknown bits are
    // counted too, so they reach the BadValue below only when the length agrees.
    if (client->requestLength != 2u + static_cast<std::uint32_t>(std::popcount(mask)))
        return BadLength;
    if (mask & ~KeyboardControlBits) {
        client->errorValue = mask;
        return BadValue;
    }
    InputDevice* keyboard = CoreKeyboardDevice();
    KeyboardFeedback* feedback = KeyboardFeedbackOf(keyboard);
    if (feedback == nullptr)
        return BadImplementation;
    // Works on a copy so that a failure at a later value does not leave the earlier ones in force.
    KeyboardControl control = feedback->control;
    if (int error = ChangedKeyboardControl(client, mask, client->request + 8, &control); error != Success)
        return error;
    feedback->control = control;
    // The callback gets the stored record rather than the local copy, which ends with this call.
    if (feedback->controlProc != nullptr)
        feedback->controlProc(keyboard, &feedback->control);
    return Success;
}

int HandleGetKeyboardControl(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const KeyboardFeedback* feedback = KeyboardFeedbackOf(CoreKeyboardDevice());
    if (feedback == nullptr)
        return BadImplementation;
    const KeyboardControl& control = feedback->control;
    // The reply is five words longer than the fixed size. The 20 in the buffer size and the 5 in
    // the header state the same extra length and must change together.
    std::uint8_t reply[ReplySize + 20] = {};
    PutReplyHeader(reply, client, 5);
    reply[1] = control.autoRepeat;
    PutCard32(reply, 8, control.leds);
    reply[12] = static_cast<std::uint8_t>(control.click);
    reply[13] = static_cast<std::uint8_t>(control.bell);
    PutCard16(reply, 14, static_cast<std::uint16_t>(control.bellPitch));
    PutCard16(reply, 16, static_cast<std::uint16_t>(control.bellDuration));
    // The key bits start at byte 20, which leaves room for exactly ReplySize bytes of them.
    std::memcpy(reply + 20, control.autoRepeats, sizeof control.autoRepeats);
    WriteReplyToClient(client, GetKeyboardControlOpcode, sizeof reply, reply);
    return client->exception;
}

int HandleBell(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    // The percent is a signed byte in the request header, relative to the base volume and not a
    // volume by itself.
    const int percent = static_cast<std::int8_t>(client->request[1]);
    if (percent < -100 || percent > 100) {
        client->errorValue = static_cast<std::uint32_t>(percent);
        return BadValue;
    }
    InputDevice* keyboard = CoreKeyboardDevice();
    KeyboardFeedback* feedback = KeyboardFeedbackOf(keyboard);
    if (feedback == nullptr)
        return BadImplementation;
    const int base = feedback->control.bell;
    // A positive percent moves the volume from the base towards 100, a negative one from the base
    // towards 0. With base 50, percent 50 gives 50 - 25 + 50 = 75, percent 100 gives 100, percent
    // -50 gives 25 and percent -100 gives 0. With the base between 0 and 100 the result stays in
    // that range.
    const int volume = percent >= 0 ? base - base * percent / 100 + percent : base + base * percent / 100;
    if (feedback->bellProc != nullptr)
        feedback->bellProc(volume, keyboard, &feedback->control, 0);
    return client->exception;
}

int HandleChangePointerControl(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    const std::uint8_t doAcceleration = client->request[10];
    const std::uint8_t doThreshold = client->request[11];
    // Both flags are checked before anything else, even when the values they govern would be
    // ignored.
    for (const std::uint8_t flag : {doAcceleration, doThreshold}) {
        if (flag > 1) {
            client->errorValue = flag;
            return BadValue;
        }
    }
    InputDevice* pointer = CorePointerDevice();
    PointerFeedback* feedback = PointerFeedbackOf(pointer);
    if (feedback == nullptr)
        return BadImplementation;
    PointerControl control = feedback->control;
    // With the flag at 0 the numerator and denominator in the request are neither checked nor
    // used.
    if (doAcceleration != 0) {
        const int numerator = RequestInt16(client, 4);
        const int denominator = RequestInt16(client, 6);
        // -1 asks for the default. It is tested before the negative check, which would otherwise
        // refuse it.
        if (numerator == -1) {
            control.num = DefaultPointerControl.num;
        } else if (numerator < 0) {
            client->errorValue = static_cast<std::uint32_t>(numerator);
            return BadValue;
        } else {
            control.num = numerator;
        }
        // Unlike the numerator, the denominator may not be 0, as the two form a fraction.
        if (denominator == -1) {
            control.den = DefaultPointerControl.den;
        } else if (denominator <= 0) {
            client->errorValue = static_cast<std::uint32_t>(denominator);
            return BadValue;
        } else {
            control.den = denominator;
        }
    }
    if (doThreshold != 0) {
        const int threshold = RequestInt16(client, 8);
        if (threshold == -1) {
            control.threshold = DefaultPointerControl.threshold;
        } else if (threshold < 0) {
            client->errorValue = static_cast<std::uint32_t>(threshold);
            return BadValue;
        } else {
            control.threshold = threshold;
        }
    }
    // Reached only when every requested value has passed, so acceleration and threshold take
    // effect together or not at all.
    feedback->control = control;
    if (feedback->controlProc != nullptr)
        feedback->controlProc(pointer, &feedback->control);
    return Success;
}

int HandleGetPointerControl(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const PointerFeedback* feedback = PointerFeedbackOf(CorePointerDevice());
    if (feedback == nullptr)
        return BadImplementation;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    // Values set through HandleChangePointerControl came from 16-bit fields, so they fit here
    // without loss.
    PutCard16(reply, 8, static_cast<std::uint16_t>(feedback->control.num));
    PutCard16(reply, 10, static_cast<std::uint16_t>(feedback->control.den));
    PutCard16(reply, 12, static_cast<std::uint16_t>(feedback->control.threshold));
    WriteReplyToClient(client, GetPointerControlOpcode, ReplySize, reply);
    return client->exception;
}

int HandleSetPointerMapping(ClientRecord* client)
{
    const std::uint8_t length = client->request[1];
    // One header word plus the map rounded up to whole words: 5 buttons give (5 + 7) / 4 = 3
    // words, and 0 buttons give 1.
    if (client->requestLength == 0 || client->requestLength != (std::uint32_t{length} + 7) / 4)
        return BadLength;
    InputDevice* pointer = CorePointerDevice();
    if (pointer == nullptr || pointer->buttons == nullptr)
        return BadImplementation;
    ButtonState* buttons = pointer->buttons;
    // The map must name every button of the device; a partial map is refused.
    if (length != buttons->numButtons) {
        client->errorValue = length;
        return BadValue;
    }
    const std::uint8_t* map = client->request + 4;
    int bad = 0;
    if (DeviceMapInvalid(map, length, 1, 255, &bad)) {
        client->errorValue = static_cast<std::uint32_t>(bad);
        return BadValue;
    }
    for (int i = 1; i <= length; ++i) {
        // The device's map is indexed from button 1 and the request's from 0. A held button blocks
        // the change only if its own mapping would differ, since its release would otherwise be
        // reported as another button than its press. The whole map is then left alone.
        if (buttons->map[i] != map[i - 1] && ButtonDown(buttons, i)) {
            WriteMappingStatus(client, SetPointerMappingOpcode, MappingBusy);
            return client->exception;
        }
    }
    // Element 0 belongs to no button and is left as it is.
    std::memcpy(buttons->map + 1, map, length);
    BroadcastMappingNotify(MappingPointer, 0, 0);
    WriteMappingStatus(client, SetPointerMappingOpcode, MappingSuccess);
    return client->exception;
}

int HandleGetPointerMapping(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const InputDevice* pointer = CorePointerDevice();
    if (pointer == nullptr || pointer->buttons == nullptr)
        return BadImplementation;
    const int count = pointer->buttons->numButtons;
    std::uint8_t reply[ReplySize] = {};
    // The button count goes in the second byte and the length in words, rounded up: 5 buttons take
    // 2 words.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>((count + 3) / 4));
    reply[1] = static_cast<std::uint8_t>(count);
    WriteReplyToClient(client, GetPointerMappingOpcode, ReplySize, reply);
    if (count > 0)
        WriteBytesToClient(client, count, pointer->buttons->map + 1);
    return client->exception;
}

int HandleSetModifierMapping(ClientRecord* client)
{
    const int width = client->request[1];
    // Eight modifiers with width bytes each make 2 * width words, plus the header word: width 2
    // needs 5 words.
    if (client->requestLength == 0 || client->requestLength != 2u * static_cast<std::uint32_t>(width) + 1)
        return BadLength;
    InputDevice* keyboard = CoreKeyboardDevice();
    if (keyboard == nullptr || keyboard->keys == nullptr)
        return BadImplementation;
    KeyState* keys = keyboard->keys;
    const std::uint8_t* table = client->request + 4;
    const int entries = ModifierCount * width;
    // 0 marks an unused slot and passes. The scan runs backwards, so with several bad key codes
    // the last one in the table is reported.
    for (int i = entries - 1; i >= 0; --i) {
        const std::uint8_t key = table[i];
        if (key != 0 && (key < keys->curKeySyms.minKeyCode || key > keys->curKeySyms.maxKeyCode)) {
            client->errorValue = key;
            return BadValue;
        }
    }
    int status = MappingSuccess;
    // The comparison is made in both directions, current table against new and new against
    // current, so that neither table is checked only as the reference. A change refused here is
    // answered with MappingBusy.
    if (!DownModifiersUnchanged(keyboard, keys->modifierKeyMap, keys->maxKeysPerModifier, table, width) ||
        !DownModifiersUnchanged(keyboard, table, width, keys->modifierKeyMap, keys->maxKeysPerModifier)) {
        status = MappingBusy;
    } else {
        for (int i = 0; i < entries; ++i) {
            // The first key that isn't accepted as a modifier fails the whole table, and nothing
            // has been stored by then.
            if (table[i] != 0 && !AcceptAnyModifier(table[i], keyboard)) {
                status = MappingFailed;
                break;
            }
        }
    }
    if (status == MappingSuccess) {
        std::uint8_t* copy = nullptr;
        if (entries > 0) {
            // The new table is allocated before the old one is released, so BadAlloc leaves the
            // current mapping in force. The copy is needed because the table lies in the request
            // buffer.
            copy = static_cast<std::uint8_t*>(xalloc(entries));
            if (copy == nullptr)
                return BadAlloc;
            std::memcpy(copy, table, static_cast<std::size_t>(entries));
        }
        xfree(keys->modifierKeyMap);
        keys->modifierKeyMap = copy;
        keys->maxKeysPerModifier = static_cast<std::uint8_t>(width);
        // The per-key masks are derived from the table, so they are cleared and rebuilt with it; a
        // key dropped from the new table would otherwise stay a modifier.
        std::memset(keys->modifierMap, 0, sizeof keys->modifierMap);
        for (int i = 0; i < entries; ++i) {
            // The position in the table gives the modifier: with width 2, entry 5 belongs to
            // modifier 2 and sets bit 0x04. A key listed under several modifiers collects all
            // their bits. With width 0 the loop has no entries, so neither the null copy nor the
            // division is reached.
            if (copy[i] != 0)
                keys->modifierMap[copy[i]] |= static_cast<std::uint8_t>(1u << (i / width));
        }
        BroadcastMappingNotify(MappingModifier, 0, 0);
    }
    // Sent for all three outcomes; only success has changed the map and notified the clients.
    WriteMappingStatus(client, SetModifierMappingOpcode, status);
    return client->exception;
}

int HandleSetScreenSaver(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    const int timeout = RequestInt16(client, 4);
    const int interval = RequestInt16(client, 6);
    std::int32_t blanking = 0;
    std::int32_t exposures = 0;
    if (int error = SaverChoice(client, client->request[8], defaultScreenSaverBlanking, &blanking); error != Success)
        return error;
    if (int error = SaverChoice(client, client->request[9], defaultScreenSaverExposures, &exposures); error != Success)
        return error;
    // -1 stands for the default and 0 is accepted, so only values below -1 are refused. The
    // globals are written after this loop, so a refused request changes none of the four.
    for (const int value : {timeout, interval}) {
        if (value < -1) {
            client->errorValue = static_cast<std::uint32_t>(value);
            return BadValue;
        }
    }
    SaverPreferBlanking = blanking;
    SaverAllowExposures = exposures;
    // The request counts in seconds and the globals in milliseconds: 600 becomes 600000. The
    // defaults are already in milliseconds and are not multiplied. The largest 16-bit value,
    // 32767, gives 32767000, which fits an int.
    ScreenSaverTimeout = timeout == -1 ? defaultScreenSaverTime : timeout * MillisPerSecond;
    ScreenSaverInterval = interval == -1 ? defaultScreenSaverInterval : interval * MillisPerSecond;
    return Success;
}

int HandleGetScreenSaver(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    // The division drops any part of a second: a default of 1500 ms is reported as 1.
    PutCard16(reply, 8, static_cast<std::uint16_t>(ScreenSaverTimeout / MillisPerSecond));
    PutCard16(reply, 10, static_cast<std::uint16_t>(ScreenSaverInterval / MillisPerSecond));
    reply[12] = static_cast<std::uint8_t>(SaverPreferBlanking);
    reply[13] = static_cast<std::uint8_t>(SaverAllowExposures);
    WriteReplyToClient(client, GetScreenSaverOpcode, ReplySize, reply);
    return client->exception;
}

int HandleForceScreenSaver(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    const std::uint8_t mode = client->request[1];
    // Only these two modes may come from a client; other values are refused before
    // SwitchScreenSaver is called.
    if (mode != ScreenSaverReset && mode != ScreenSaverActive) {
        client->errorValue = mode;
        return BadValue;
    }
    SwitchScreenSaver(ScreenSaverForce, mode);
    return client->exception;
}
