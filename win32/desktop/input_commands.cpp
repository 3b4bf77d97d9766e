// The control channel's commands for the keyboard, the mouse and what the screen shows.

#include "win32/desktop/control_internal.h"
#include "win32/desktop/framebuffer.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/input.h"
#include "win32/user32/windows.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace win32::desktop {

namespace {

struct KeyName {
    const char* name;
    WORD scan;
    bool extended;
};

// The US layout by name, as set-1 scan codes with the extended flag.
constexpr KeyName keyNames[] = {
    {"Esc", 0x01, false},        {"Escape", 0x01, false},     {"Minus", 0x0C, false},   {"Equal", 0x0D, false},
    {"Backspace", 0x0E, false},  {"Tab", 0x0F, false},        {"Enter", 0x1C, false},   {"Return", 0x1C, false},
    {"Ctrl", 0x1D, false},       {"LCtrl", 0x1D, false},      {"Control", 0x1D, false}, {"RCtrl", 0x1D, true},
    {"Shift", 0x2A, false},      {"LShift", 0x2A, false},     {"RShift", 0x36, false},  {"Alt", 0x38, false},
    {"LAlt", 0x38, false},       {"RAlt", 0x38, true},        {"Space", 0x39, false},   {"Caps", 0x3A, false},
    {"CapsLock", 0x3A, false},   {"NumLock", 0x45, true},     {"Pause", 0x45, false},   {"Scroll", 0x46, false},
    {"ScrollLock", 0x46, false}, {"F11", 0x57, false},        {"F12", 0x58, false},     {"KPEnter", 0x1C, true},
    {"KPDivide", 0x35, true},    {"KPMultiply", 0x37, false}, {"KPMinus", 0x4A, false}, {"KPPlus", 0x4E, false},
    {"Home", 0x47, true},        {"Up", 0x48, true},          {"PgUp", 0x49, true},     {"Left", 0x4B, true},
    {"Right", 0x4D, true},       {"End", 0x4F, true},         {"Down", 0x50, true},     {"PgDn", 0x51, true},
    {"Ins", 0x52, true},         {"Insert", 0x52, true},      {"Del", 0x53, true},      {"Delete", 0x53, true},
    {"Semicolon", 0x27, false},  {"Quote", 0x28, false},      {"Grave", 0x29, false},   {"Backslash", 0x2B, false},
    {"Comma", 0x33, false},      {"Period", 0x34, false},     {"Slash", 0x35, false},   {"LBracket", 0x1A, false},
    {"RBracket", 0x1B, false},   {"LWin", 0x5B, true},        {"RWin", 0x5C, true},     {"Menu", 0x5D, true},
};

bool SameName(const std::string& a, const char* b)
{
    std::size_t index = 0;
    for (; index < a.size() && b[index] != '\0'; ++index) {
        if (std::tolower(static_cast<unsigned char>(a[index])) != std::tolower(static_cast<unsigned char>(b[index])))
            return false;
    }
    return index == a.size() && b[index] == '\0';
}

bool ParseInt(const std::string& text, long long minimum, long long maximum, long long* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < minimum || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

// A key by name (A, 1, F4, LAlt...) or by scan code: 0x1E, ext:0x1D for an extended one.
bool ParseKey(const std::string& text, WORD* scan, bool* extended)
{
    if (text.rfind("ext:", 0) == 0 || text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        *extended = text.rfind("ext:", 0) == 0;
        long long value = 0;
        if (!ParseInt(*extended ? text.substr(4) : text, 1, 0x7F, &value))
            return false;
        *scan = static_cast<WORD>(value);
        return VirtualKeyFromScanCode(*scan, *extended) != 0;
    }
    for (const KeyName& key : keyNames) {
        if (SameName(text, key.name)) {
            *scan = key.scan;
            *extended = key.extended;
            return true;
        }
    }
    // Letters, digits and F1-F10 through the layout itself.
    for (WORD code = 1; code <= 0x58; ++code) {
        const BYTE vk = VirtualKeyFromScanCode(code, false);
        std::string name;
        if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
            name = std::string(1, static_cast<char>(vk));
        else if (vk >= VK_F1 && vk <= VK_F10)
            name = "F" + std::to_string(vk - VK_F1 + 1);
        if (!name.empty() && SameName(text, name.c_str())) {
            *scan = code;
            *extended = false;
            return true;
        }
    }
    return false;
}

// key down|up|tap <key>[+<key>...]: tap presses each in turn and releases them in reverse.
std::string Key(const std::vector<std::string>& words)
{
    if (words.size() != 3 || (words[1] != "down" && words[1] != "up" && words[1] != "tap"))
        return Error("usage: key down|up|tap <key>[+<key>...]");
    std::vector<std::pair<WORD, bool>> keys;
    std::istringstream parts(words[2]);
    for (std::string part; std::getline(parts, part, '+');) {
        WORD scan = 0;
        bool extended = false;
        if (!ParseKey(part, &scan, &extended))
            return Error("unknown key " + part);
        keys.emplace_back(scan, extended);
    }
    if (keys.empty())
        return Error("no key");
    if (words[1] != "up") {
        for (const auto& [scan, extended] : keys)
            InjectKey(scan, extended, true);
    }
    if (words[1] != "down") {
        for (auto at = keys.rbegin(); at != keys.rend(); ++at)
            InjectKey(at->first, at->second, false);
    }
    return Ok();
}

std::string AltGr(const std::vector<std::string>& words)
{
    if (words.size() != 2 || (words[1] != "down" && words[1] != "up" && words[1] != "tap"))
        return Error("usage: altgr down|up|tap");
    if (words[1] != "up")
        InjectAltGr(true);
    if (words[1] != "down")
        InjectAltGr(false);
    return Ok();
}

// mouse move <x> <y> | mouse down|up|click left|middle|right
std::string Mouse(const std::vector<std::string>& words)
{
    if (words.size() == 4 && words[1] == "move") {
        long long x = 0, y = 0;
        if (!ParseInt(words[2], -1000000, 1000000, &x) || !ParseInt(words[3], -1000000, 1000000, &y))
            return Error("bad position");
        InjectMouseMove(static_cast<int>(x), static_cast<int>(y));
        return Ok();
    }
    if (words.size() == 3 && (words[1] == "down" || words[1] == "up" || words[1] == "click")) {
        MouseButton button;
        if (words[2] == "left")
            button = MouseButton::Left;
        else if (words[2] == "middle")
            button = MouseButton::Middle;
        else if (words[2] == "right")
            button = MouseButton::Right;
        else
            return Error("unknown button " + words[2]);
        if (words[1] != "up")
            InjectMouseButton(button, true);
        if (words[1] != "down")
            InjectMouseButton(button, false);
        return Ok();
    }
    return Error("usage: mouse move <x> <y> | mouse down|up|click left|middle|right");
}

std::string Pointer()
{
    POINT point;
    GetCursorPos(&point);
    return Ok({std::to_string(point.x) + "," + std::to_string(point.y)});
}

std::string Locks()
{
    const LockLights lights = GetLockLights();
    return Ok({std::string("caps=") + (lights.capsLock ? "1" : "0") + " num=" + (lights.numLock ? "1" : "0") +
               " scroll=" + (lights.scrollLock ? "1" : "0")});
}

// snapshot <path> [window <window>] [cursor] [--device]
std::string Snapshot(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return Error("usage: snapshot <path> [window <window>] [cursor] [--device]");
    HWND hwnd = nullptr;
    bool cursor = false;
    bool device = false;
    for (std::size_t index = 2; index < words.size(); ++index) {
        if (words[index] == "cursor") {
            cursor = true;
        } else if (words[index] == "--device") {
            device = true;
        } else if (words[index] == "window" && index + 1 < words.size()) {
            if (!ParseWindow(words[++index], &hwnd))
                return Error("no such window");
        } else {
            return Error("unknown option " + words[index]);
        }
    }
    if (!(device ? SaveSnapshotDevice(words[1], hwnd, cursor) : SaveSnapshotPng(words[1], hwnd, cursor)))
        return Error("cannot write the snapshot");
    return Ok();
}

std::string Pixel(const std::vector<std::string>& words)
{
    long long x = 0, y = 0;
    const Surface& screen = Framebuffer();
    if (words.size() != 3 || screen.Empty() || !ParseInt(words[1], 0, screen.Width() - 1, &x) ||
        !ParseInt(words[2], 0, screen.Height() - 1, &y))
        return Error("usage: pixel <x> <y> (on the screen)");
    const std::uint32_t device = screen.Pixel(static_cast<int>(x), static_cast<int>(y));
    const Rgb rgb = DeviceToRgb(screen.Format(), device);
    char text[64];
    std::snprintf(text, sizeof text, "rgb=0x%02x%02x%02x device=0x%x", rgb.red, rgb.green, rgb.blue, device);
    return Ok({text});
}

}  // namespace

bool ExecuteInputCommand(const std::vector<std::string>& words, std::string* answer)
{
    if (words.empty())
        return false;
    const std::string& command = words[0];
    if (command == "key")
        *answer = Key(words);
    else if (command == "altgr")
        *answer = AltGr(words);
    else if (command == "mouse")
        *answer = Mouse(words);
    else if (command == "pointer" && words.size() == 1)
        *answer = Pointer();
    else if (command == "locks" && words.size() == 1)
        *answer = Locks();
    else if (command == "snapshot")
        *answer = Snapshot(words);
    else if (command == "pixel")
        *answer = Pixel(words);
    else
        return false;
    return true;
}

}  // namespace win32::desktop
