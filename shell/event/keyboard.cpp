/*
 * Turns Windows key messages into queued X key events and keeps the lock keys of both sides in
 * agreement. OnKeyDown and OnKeyUp derive a key code from the message, let pass keys through to
 * Windows, queue modifiers directly and hand other keys to the compose steps. They depend on key
 * codes that ReadKeymapKeys sets when LoadKeymapFile puts a map in force; KeyboardDeviceProc does
 * this at DeviceInit, before it sets up the device and syncs the locks. SampleToggleKeys records
 * the Windows toggles that the restoring code later compares against.
 */
#include "shell/event/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/input/input_queue.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/protocol/input.h"
#include "shell/compose/compose_table.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/event/compose_keys.h"
#include "shell/event/keymap_file.h"
#include "shell/main_window.h"
#include "win32/base/clock.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/sound.h"
#include "win32/user32/input.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/strings.h"

std::uint8_t ModifierMask = 0;
std::uint8_t CapsLockKeycode = 0;
std::uint8_t NumLockKeycode = 0;
std::uint8_t ScrollLockKeycode = 0;
std::uint8_t ShiftKeycode = 0;
std::uint8_t ModeSwitchKeycode = 0;
std::uint8_t SpaceKeycode = 0;
std::uint8_t CurrentModifiers = 0;
std::uint32_t SyntheticKeyTime = 0;
std::uint8_t ToggleKeys[32] = {};
std::uint8_t ToggleKeysOn[32] = {};
KeyboardControl CurrentKeyboardControl = {};

namespace {

using win32::BYTE;

constexpr std::uint32_t ExtendedKeyBit = 1u << 24;
// Scan code 56 plus 7 gives 63; the right Alt has the same scan code with the extended flag, 63 |
// 0x80 = 191.
constexpr std::uint8_t AltKeycode = 63;
constexpr std::uint8_t RightAltKeycode = 191;
// The physical lock keys: Caps Lock, Scroll Lock and Num Lock (extended).
constexpr std::uint8_t PhysicalCapsLock = 65;
constexpr std::uint8_t PhysicalScrollLock = 77;
constexpr std::uint8_t PhysicalNumLock = 204;
constexpr int PlatformNT = 2;
constexpr int RemoteWM = 2;
constexpr std::uint32_t FocusGraceMillis = 200;
constexpr int DefaultBellPitch = 440;
constexpr int LowestBellPitch = 32;
constexpr int HighestBellPitch = 32767;
constexpr win32::UINT StringCannotOpenKeymap = 386;
constexpr win32::UINT StringError = 379;
constexpr const char* CannotOpenKeymapText = "Cannot open keymap file\n%s\nusing default keymap";
constexpr const char* ErrorText = "Error";

// Keysyms the keymap's first column is read for.
constexpr std::uint32_t SpaceKeySym = 0x20;
constexpr std::uint32_t ScrollLockKeySym = 0xff14;
constexpr std::uint32_t ModeSwitchKeySym = 0xff7e;
constexpr std::uint32_t NumLockKeySym = 0xff7f;
constexpr std::uint32_t ShiftLKeySym = 0xffe1, ShiftRKeySym = 0xffe2;
constexpr std::uint32_t ControlLKeySym = 0xffe3, ControlRKeySym = 0xffe4;
constexpr std::uint32_t CapsLockKeySym = 0xffe5, ShiftLockKeySym = 0xffe6;
constexpr std::uint32_t MetaLKeySym = 0xffe7, AltRKeySym = 0xffea;
// Lock keysyms that get no modifier bit and no remembered key code: ReadKeymapKeys just adds their
// keys to ToggleKeys.
constexpr std::uint32_t IsoLockKeySyms[] = {0xfe01, 0xfe05, 0xfe07, 0xfe09, 0xfe0b, 0xfe0d, 0xfe0f, ShiftLockKeySym};

// The Windows lock toggles as WM_SETFOCUS found them.
struct FocusSample {
    std::uint32_t time;
    bool numLock;
    bool capsLock;
    bool scrollLock;
};
FocusSample focusSample{};

void SetBit(std::uint8_t* bits, int key)
{
    bits[key / 8] = static_cast<std::uint8_t>(bits[key / 8] | (1u << (key % 8)));
}

bool IsBitSet(const std::uint8_t* bits, int key)
{
    return (bits[key / 8] >> (key % 8) & 1) != 0;
}

void ClearBit(std::uint8_t* bits, int key)
{
    bits[key / 8] = static_cast<std::uint8_t>(bits[key / 8] & ~(1u << (key % 8)));
}

// GetKeyboardState puts the held state in the top bit of a key's byte and the toggle in the
// lowest, so the two are independent: a Caps Lock that is on but released reads 0x01.
bool Down(const BYTE* keyState, BYTE vk)
{
    return (keyState[vk] & 0x80) != 0;
}

bool Toggled(const BYTE* keyState, BYTE vk)
{
    return (keyState[vk] & 1) != 0;
}

// Just the two Alt keys can be pass keys, and only when one of the first two PassKey entries names
// them. In the RemoteWM window mode no key passes.
bool IsPassKey(std::uint8_t keycode)
{
    if (ServerConfig.WindowMode == RemoteWM || (keycode != AltKeycode && keycode != RightAltKeycode))
        return false;
    if (ServerConfig.PassKey == nullptr || ServerConfig.PassKeyCount < 1)
        return false;
    return keycode == ServerConfig.PassKey[0] ||
           (ServerConfig.PassKeyCount >= 2 && keycode == ServerConfig.PassKey[1]);
}

bool OnNT()
{
    return DisplayInfo.WindowsPlatformId == PlatformNT;
}

// Key-up, key-down, key-up of the lock's key: Windows' toggle back as it was. Scan code 0
// and no extended flag, so the echoes carry key code 7 and go no further.
void UndoWindowsToggle(BYTE vk)
{
    // The leading key-up ends the physical press first; without it the injected key-down would
    // count as a repeat of a held key and would not flip the toggle.
    win32::keybd_event(vk, 0, win32::KEYEVENTF_KEYUP, 0);
    win32::keybd_event(vk, 0, 0, 0);
    win32::keybd_event(vk, 0, win32::KEYEVENTF_KEYUP, 0);
}

// A physical lock key the X map does not treat as a lock has toggled Windows' lock; false
// when the key goes no further.
bool KeepWindowsLock(std::uint8_t keycode, std::uint32_t messageTime)
{
    // A lock key that X also treats as that lock falls to the last branch and goes on unchanged.
    // The built-in map has no Scroll Lock keysym, so there ScrollLockKeycode is 0 and key code 77
    // takes the first branch.
    BYTE vk = 0;
    bool* sampled = nullptr;
    void (*restore)() = nullptr;
    if (keycode == PhysicalScrollLock && ScrollLockKeycode != PhysicalScrollLock) {
        vk = win32::VK_SCROLL;
        sampled = &focusSample.scrollLock;
        restore = RestoreScrollLockState;
    } else if (keycode == PhysicalCapsLock && CapsLockKeycode != PhysicalCapsLock) {
        vk = win32::VK_CAPITAL;
        sampled = &focusSample.capsLock;
        restore = RestoreCapsLockState;
    } else if (keycode == PhysicalNumLock && NumLockKeycode != PhysicalNumLock) {
        vk = win32::VK_NUMLOCK;
        sampled = &focusSample.numLock;
        restore = RestoreNumLockState;
    } else {
        return true;
    }
    // On NT injected key strokes flip the toggle back at once, and the press still goes on to X as
    // an ordinary key.
    if (OnNT()) {
        UndoWindowsToggle(vk);
        return true;
    }
    // Unsigned subtraction stays right when the tick count wraps: a message at 50 after a sample
    // at 0xFFFFFFF0 is 66 ms old. One stamped before the sample gives a huge difference and takes
    // the restore path. Within the grace time the sample is flipped instead, so later restores
    // keep the new toggle, and the press is consumed.
    if (messageTime - focusSample.time < FocusGraceMillis) {
        *sampled = !*sampled;
        return false;
    }
    restore();
    return true;
}

void RestoreLockState(BYTE vk, bool sampled)
{
    BYTE keyState[256];
    if (!win32::GetKeyboardState(keyState) || Toggled(keyState, vk) == sampled)
        return;
    // Changes the toggle bit alone; the held bit must survive, or a key still down would look
    // released. With a sample of off, 0x81 becomes 0x80.
    keyState[vk] = static_cast<BYTE>((keyState[vk] & ~1) | (sampled ? 1 : 0));
    win32::SetKeyboardState(keyState);
}

bool IsIsoLock(std::uint32_t keySym)
{
    for (const std::uint32_t lock : IsoLockKeySyms) {
        if (keySym == lock)
            return true;
    }
    return false;
}

// The remembered key codes, the toggle set and, without the file's own, the modifier map and
// auto-repeat set, from each key's first keysym.
void ReadKeymapKeys(Keymap* keymap)
{
    // The former map's codes must go first: the new map may lack a key, and 0 is how
    // SyncToggleKeys knows to skip it.
    CapsLockKeycode = NumLockKeycode = ScrollLockKeycode = ShiftKeycode = ModeSwitchKeycode = SpaceKeycode = 0;
    std::memset(ToggleKeys, 0, sizeof ToggleKeys);
    // A file with its own modifier map also brought its auto-repeat set, so neither is touched
    // then; just the key codes and toggles are read.
    const bool computed = !keymap->ownModifierMap;
    if (computed) {
        std::memset(keymap->modifierMap, 0, sizeof keymap->modifierMap);
        std::memset(keymap->autoRepeats, 0, sizeof keymap->autoRepeats);
    }
    for (int key = keymap->minKeyCode; key <= keymap->maxKeyCode; ++key) {
        const auto keycode = static_cast<std::uint8_t>(key);
        // Rows start at minKeyCode, not at 0: in a map from key code 8 with four keysyms per key,
        // key 65 begins at (65 - 8) * 4 = 228.
        const std::uint32_t keySym = keymap->keySyms[static_cast<std::size_t>(key - keymap->minKeyCode) *
                                                     static_cast<std::size_t>(keymap->keySymsPerKeyCode)];
        std::uint8_t modifier = 0;
        if (keySym == SpaceKeySym) {
            SpaceKeycode = keycode;
        } else if (IsIsoLock(keySym)) {
            SetBit(ToggleKeys, key);
        } else if (keySym == ScrollLockKeySym) {
            ScrollLockKeycode = keycode;
            SetBit(ToggleKeys, key);
        } else if (keySym == ModeSwitchKeySym) {
            ModeSwitchKeycode = keycode;
            modifier = Mod5Mask;
        } else if (keySym == NumLockKeySym) {
            NumLockKeycode = keycode;
            SetBit(ToggleKeys, key);
            // Without the setting Num Lock has no modifier bit, yet it stays in ToggleKeys and so
            // gets no auto-repeat either.
            if (ServerConfig.NumLockIsModifier != 0)
                modifier = Mod2Mask;
        } else if (keySym == ShiftLKeySym || keySym == ShiftRKeySym) {
            // Where several keys qualify, the highest key code is kept: the built-in map has left
            // Shift at 49 and right Shift at 61, so this ends as 61, while both keys get
            // ShiftMask.
            ShiftKeycode = keycode;
            modifier = ShiftMask;
        } else if (keySym == ControlLKeySym || keySym == ControlRKeySym) {
            modifier = ControlMask;
        } else if (keySym == CapsLockKeySym) {
            CapsLockKeycode = keycode;
            SetBit(ToggleKeys, key);
            modifier = LockMask;
        } else if (keySym >= MetaLKeySym && keySym <= AltRKeySym) {
            modifier = Mod1Mask;
        }
        if (!computed)
            continue;
        if (modifier != 0) {
            keymap->modifierMap[key] = modifier;
            ModifierMask = static_cast<std::uint8_t>(ModifierMask | modifier);
        } else if (!IsBitSet(ToggleKeys, key)) {
            // Whatever is neither modifier nor toggle repeats, keys without a keysym included.
            SetBit(keymap->autoRepeats, key);
        }
    }
    // The file's map may use any of the eight modifier bits and is not scanned for them, so all
    // are let through.
    if (!computed)
        ModifierMask = 0xff;
}

// The whole file, or false when it cannot be opened; one over the size limit is cut to one
// byte more than the limit, which the parser refuses.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* bytes)
{
    const win32::HANDLE file = win32::CreateFile(path, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                                 win32::OPEN_EXISTING, 0, nullptr);
    if (file == win32::INVALID_HANDLE_VALUE)
        return false;
    std::uint8_t chunk[16384];
    for (;;) {
        win32::DWORD got = 0;
        if (!win32::ReadFile(file, chunk, sizeof chunk, &got, nullptr) || got == 0)
            break;
        bytes->insert(bytes->end(), chunk, chunk + got);
        // Tested after a whole chunk has been added, so a large file can leave up to 16384 bytes
        // beyond the limit in the vector. Any excess is enough for ParseKeymapFile to refuse it.
        if (bytes->size() > MaximumKeymapFileBytes)
            break;
    }
    win32::CloseHandle(file);
    return true;
}

void ShowCannotOpen(const char* path)
{
    char format[256];
    char caption[128];
    if (win32::LoadString(DisplayInfo.ResourceModule, StringCannotOpenKeymap, format, sizeof format) == 0)
        std::snprintf(format, sizeof format, "%s", CannotOpenKeymapText);
    if (win32::LoadString(DisplayInfo.ResourceModule, StringError, caption, sizeof caption) == 0)
        std::snprintf(caption, sizeof caption, "%s", ErrorText);
    char text[1024];
    // The format is the program's own string table, which holds one %s.
    std::snprintf(text, sizeof text, format, path);
    win32::MessageBox(DisplayInfo.mainWindow, text, caption, win32::MB_OK);
}

// Clamped before the cast, so a pitch of 70000 becomes 32767 rather than wrapping to 4464, and 0
// becomes 32.
std::uint16_t ClampedPitch(int pitch)
{
    return static_cast<std::uint16_t>(pitch < LowestBellPitch    ? LowestBellPitch
                                      : pitch > HighestBellPitch ? HighestBellPitch
                                                                 : pitch);
}

}  // namespace

// Scan code 30 gives 37, and the extended scan code 29 (right Control) gives 36 | 0x80 = 164. The
// sum is cut to 8 bits, so scan code 0 yields 7 and 249 yields 0, both below 8, the smallest key
// code a keymap file may declare.
std::uint8_t KeycodeFromKeyMessage(std::int32_t lParam)
{
    const auto bits = static_cast<std::uint32_t>(lParam);
    auto keycode = static_cast<std::uint8_t>((((bits >> 16) & 0xFF) + 7) & 0xFF);
    if ((bits & ExtendedKeyBit) != 0)
        keycode = static_cast<std::uint8_t>(keycode | 0x80);
    return keycode;
}

// Lock follows the toggle, not the held key. The key code plays no part, and modifiers such as
// Mod2 or Mod5 are not reported here even where the map defines them.
std::uint16_t ModifierStateFromKeys(std::uint8_t, const std::uint8_t* keyState)
{
    std::uint16_t state = 0;
    if (Down(keyState, win32::VK_SHIFT))
        state |= ShiftMask;
    if (Toggled(keyState, win32::VK_CAPITAL))
        state |= LockMask;
    if (Down(keyState, win32::VK_CONTROL))
        state |= ControlMask;
    if (Down(keyState, win32::VK_MENU))
        state |= Mod1Mask;
    return static_cast<std::uint16_t>(state & ModifierMask);
}

void QueueKeyEvent(std::uint8_t type, std::uint8_t keycode, std::uint32_t time, std::uint16_t state)
{
    std::uint8_t minimum = 0, maximum = 0;
    KeyboardKeyCodeRange(&minimum, &maximum);
    if (keycode < minimum || keycode > maximum) {
        TraceLogF(TraceWindowsEvents, "Key code %d outside the keymap's %d to %d: not sent\n", keycode, minimum,
                  maximum);
        return;
    }
    DeviceEventFields event{};
    event.code = type;
    event.detail = keycode;
    event.time = time;
    event.state = static_cast<std::uint16_t>(state & ModifierMask);
    std::uint8_t bytes[InputEventBytes];
    static_assert(sizeof event == InputEventBytes);
    std::memcpy(bytes, &event, sizeof bytes);
    miQueueInputEvent(bytes);
}

int OnKeyDown(std::uint32_t, std::int32_t lParam)
{
    const std::uint32_t now = CurrentTimeMillis();
    // While processSys is set, key-downs go to Windows untouched and X gets no press for them.
    if (processSys)
        return 1;
    BYTE keyState[256] = {};
    win32::GetKeyboardState(keyState);
    const std::uint8_t keycode = KeycodeFromKeyMessage(lParam);
    // A new press cancels a drop still pending from earlier, so that this key's own release is not
    // swallowed.
    DropNextKeyRelease = false;
    if (IsPassKey(keycode)) {
        processSys = true;
        return 1;
    }
    if (!KeepWindowsLock(keycode, static_cast<std::uint32_t>(win32::GetMessageTime())))
        return 0;
    InputDevice* keyboard = CoreKeyboardDevice();
    // The device's own map decides. Until the device has key data, each key counts as a
    // non-modifier and goes to the compose step.
    const std::uint8_t modifiers =
        keyboard != nullptr && keyboard->keys != nullptr ? keyboard->keys->modifierMap[keycode] : 0;
    if (modifiers != 0) {
        CurrentModifiers = static_cast<std::uint8_t>(CurrentModifiers | modifiers);
        SyntheticKeyTime = now;
        QueueKeyEvent(KeyPress, keycode, now, ModifierStateFromKeys(keycode, keyState));
        return 0;
    }
    ComposePressStep(keycode, now, keyState);
    return 0;
}

// Releases are not held back by processSys as presses are: a key pressed before the pass key must
// still be released in X.
int OnKeyUp(std::uint32_t, std::int32_t lParam)
{
    const std::uint32_t now = CurrentTimeMillis();
    BYTE keyState[256] = {};
    win32::GetKeyboardState(keyState);
    const std::uint8_t keycode = KeycodeFromKeyMessage(lParam);
    if (IsPassKey(keycode)) {
        processSys = false;
        return 1;
    }
    // The flag saves processSys from one release and is then spent; without it, the release of a
    // non-pass key ends the passing of keys to Windows.
    if (AcceleratorUsedWithPassKey)
        AcceleratorUsedWithPassKey = false;
    else
        processSys = false;
    // Comes after the pass key bookkeeping, so a dropped release still updates that, and before
    // CurrentModifiers, which a dropped release leaves alone.
    if (DropNextKeyRelease) {
        DropNextKeyRelease = false;
        return 0;
    }
    InputDevice* keyboard = CoreKeyboardDevice();
    const std::uint8_t modifiers =
        keyboard != nullptr && keyboard->keys != nullptr ? keyboard->keys->modifierMap[keycode] : 0;
    if (modifiers != 0) {
        SyntheticKeyTime = now;
        CurrentModifiers = static_cast<std::uint8_t>(CurrentModifiers & ~modifiers);
        QueueKeyEvent(KeyRelease, keycode, now, ModifierStateFromKeys(keycode, keyState));
        return 0;
    }
    ComposeReleaseStep(keycode, now, keyState);
    return 0;
}

void LoadKeymapFile(Keymap* keymap)
{
    // A half-typed sequence has no meaning in a new table, so the pending keys are cleared with
    // the old one. The new table must exist before parsing, as ParseKeymapFile adds the file's
    // sequences to it.
    PendingComposeDown = 0;
    PendingComposeUp = 0;
    FreeComposeTable(ComposeTable);
    ComposeTable = NewComposeTable();
    bool loaded = false;
    const char* name = ServerConfig.KeymapFileName;
    if (name != nullptr && name[0] != '\0') {
        char* path = BuildFilePath(ServerConfig.DefaultDirectory, name, "kmp");
        std::vector<std::uint8_t> bytes;
        if (path == nullptr || !ReadWholeFile(path, &bytes)) {
            ShowCannotOpen(path != nullptr ? path : name);
        } else {
            KeymapFileFault fault{};
            // A refused file leaves the compose table without entries of its own, since the parser
            // reaches the compose records only after its last check.
            loaded = ParseKeymapFile(bytes.data(), bytes.size(), path, keymap, ComposeTable, &fault);
            if (!loaded) {
                TraceLogF(TraceErrors, "Keymap file %s: offset %zu: %s; using the built-in keymap\n", path,
                          fault.offset, fault.reason);
            }
        }
        std::free(path);
    }
    if (!loaded)
        *keymap = BuiltInKeymap();
    ReadKeymapKeys(keymap);
}

void SyncToggleKeys()
{
    InputDevice* keyboard = CoreKeyboardDevice();
    if (keyboard == nullptr || keyboard->keys == nullptr)
        return;
    KeyState* keys = keyboard->keys;
    BYTE keyState[256] = {};
    win32::GetKeyboardState(keyState);
    // The state is rebuilt from zero, with counts beside it: the counts tell how many keys hold a
    // modifier, so both Shift keys down give 2 while the state has the one Shift bit.
    keys->state = 0;
    for (const int index : {ShiftMapIndex, LockMapIndex, ControlMapIndex, Mod1MapIndex, Mod1MapIndex + 1})
        keys->modifierKeyCount[index] = 0;
    const struct {
        BYTE vk;
        int index;
    } heldModifiers[] = {
        {win32::VK_LSHIFT, ShiftMapIndex},     {win32::VK_RSHIFT, ShiftMapIndex},
        {win32::VK_LCONTROL, ControlMapIndex}, {win32::VK_RCONTROL, ControlMapIndex},
        {win32::VK_LMENU, Mod1MapIndex},       {win32::VK_RMENU, Mod1MapIndex},
    };
    for (const auto& held : heldModifiers) {
        if (Down(keyState, held.vk)) {
            ++keys->modifierKeyCount[held.index];
            keys->state = static_cast<std::uint16_t>(keys->state | (1u << held.index));
        }
    }
    std::memset(ToggleKeysOn, 0, sizeof ToggleKeysOn);
    const struct {
        std::uint8_t keycode;
        BYTE vk;
        int index;  // the modifier the lock counts for; -1 none
    } locks[] = {
        {CapsLockKeycode, win32::VK_CAPITAL, LockMapIndex},
        {NumLockKeycode, win32::VK_NUMLOCK, Mod1MapIndex + 1},
        {ScrollLockKeycode, win32::VK_SCROLL, -1},
    };
    for (const auto& lock : locks) {
        // The map has no such key; without this test the bit of key code 0 would be changed.
        if (lock.keycode == 0)
            continue;
        if (Toggled(keyState, lock.vk)) {
            SetBit(ToggleKeysOn, lock.keycode);
            // X sees a lock that is on as a key held down, so the down set carries the toggle, not
            // whether the key is pressed at this moment.
            SetBit(keys->down, lock.keycode);
            if (lock.index >= 0) {
                keys->modifierKeyCount[lock.index] = 1;
                keys->state = static_cast<std::uint16_t>(keys->state | (1u << lock.index));
            }
        } else {
            ClearBit(ToggleKeysOn, lock.keycode);
            ClearBit(keys->down, lock.keycode);
        }
    }
    TraceLogF(TraceWindowsEvents, "Keyboard Status:  Caps %d, %s, Num %d, %s\n", CapsLockKeycode,
              Toggled(keyState, win32::VK_CAPITAL) ? "On" : "Off", NumLockKeycode,
              Toggled(keyState, win32::VK_NUMLOCK) ? "On" : "Off");
    // Takes Mod2 out again when Num Lock is on but ModifierMask lacks that bit.
    keys->state = static_cast<std::uint16_t>(keys->state & ModifierMask);
}

void SampleToggleKeys()
{
    BYTE keyState[256] = {};
    win32::GetKeyboardState(keyState);
    // WM_SETFOCUS is sent, not posted: it carries no message time of its own, so the time it
    // arrives stands for it.
    focusSample.time = win32::GetTickCount();
    focusSample.numLock = Toggled(keyState, win32::VK_NUMLOCK);
    focusSample.capsLock = Toggled(keyState, win32::VK_CAPITAL);
    focusSample.scrollLock = Toggled(keyState, win32::VK_SCROLL);
}

void RestoreNumLockState()
{
    RestoreLockState(win32::VK_NUMLOCK, focusSample.numLock);
}

void RestoreCapsLockState()
{
    RestoreLockState(win32::VK_CAPITAL, focusSample.capsLock);
}

void RestoreScrollLockState()
{
    RestoreLockState(win32::VK_SCROLL, focusSample.scrollLock);
}

void KeyboardControlProc(InputDevice*, KeyboardControl* control)
{
    if (control == nullptr)
        return;
    // The caller's record is corrected in place and the copy is taken afterwards, so both hold the
    // same values.
    control->bellPitch = ClampedPitch(control->bellPitch);
    if (control->bellDuration < 0)
        control->bellDuration = 0;
    CurrentKeyboardControl = *control;
}

void RingBell(int, InputDevice*, KeyboardControl* control, int)
{
    if (control == nullptr)
        return;
    const int duration = control->bellDuration < 0 ? 0 : control->bellDuration;
    win32::Beep(ClampedPitch(control->bellPitch), static_cast<win32::DWORD>(duration));
}

bool AcceptAnyModifier(std::uint8_t, InputDevice*)
{
    return true;
}

int KeyboardDeviceProc(InputDevice* device, int request)
{
    switch (request) {
    case DeviceInit: {
        Keymap keymap;
        LoadKeymapFile(&keymap);
        std::memcpy(DefaultKeyboardControl.autoRepeats, keymap.autoRepeats, sizeof keymap.autoRepeats);
        // This record merely points into the keymap's vector, which is destroyed at the end of the
        // case.
        KeySymsRecord map = {keymap.keySyms.data(), keymap.minKeyCode, keymap.maxKeyCode, keymap.keySymsPerKeyCode};
        if (!SetupCoreKeyboard(device, &map, keymap.modifierMap, RingBell, KeyboardControlProc))
            return 1;
        if (device->keyboardFeedbacks != nullptr) {
            device->keyboardFeedbacks->control.bellPitch = DefaultBellPitch;
            CurrentKeyboardControl = device->keyboardFeedbacks->control;
        }
        // Comes last: it needs the key data of the set-up device and the key codes found by
        // LoadKeymapFile, and returns without effect where the core keyboard has no key data.
        SyncToggleKeys();
        return 0;
    }
    case DeviceOn:
        device->on = 1;
        return 0;
    case DeviceOff:
        device->on = 0;
        return 0;
    default:
        return 0;
    }
}
