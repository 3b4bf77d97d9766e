// Focus, capture, the keyboard state and injected keyboard and mouse input.

#include "win32/base/clock.h"
#include "win32/base/errors.h"
#include "win32/desktop/display_profile.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/desktop_state.h"
#include "win32/user32/input.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <initializer_list>

namespace win32 {

namespace user {

namespace {

constexpr LRESULT MA_ACTIVATEANDEAT = 2;
constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// One queued message, with what is needed to bring the key state up to date when it is retrieved.
// Mouse events leave `vk` and `side` at 0.
struct InputEvent {
    MSG message;
    bool isKey;
    BYTE vk;  // wParam's key
    BYTE side;  // the left or right key behind VK_SHIFT, VK_CONTROL and VK_MENU, else vk
    bool down;
};

// Two key states are kept because input is injected ahead of its retrieval: `physical` moves at
// injection and `retrieved` when the program takes the message. In each, bit 0x80 means held and
// bit 1 toggles with each fresh press. `lights` follows the lock keys at injection.
struct InputState {
    HWND focus = nullptr;
    HWND capture = nullptr;
    bool pointerKnown = false;
    POINT pointer{0, 0};
    WPARAM buttons = 0;  // MK_ flags of the buttons held
    std::array<BYTE, 256> physical{};  // as injected
    std::array<BYTE, 256> retrieved{};  // as of the last input message retrieved
    LockLights lights{false, false, false};
    std::deque<InputEvent> queue;
};

InputState input;

// Bounds the queue of a program that does not fetch its messages.
constexpr std::size_t MaximumQueuedInput = 10000;

// The US layout, set-1 scan codes 0x00-0x58 without and with the extended flag.
constexpr BYTE NumpadBase[] = {VK_HOME, VK_UP,  VK_PRIOR, VK_SUBTRACT, VK_LEFT,   0x0C,     VK_RIGHT,
                               VK_ADD,  VK_END, VK_DOWN,  VK_NEXT,     VK_INSERT, VK_DELETE};

// Key code of a scan code without the extended flag, 0 when there is none. Letters and digits have
// their upper-case ASCII character as key code, so the row strings serve as tables: scan 0x1E
// gives 'A', 0x0B gives '0'.
BYTE PlainKey(WORD scan)
{
    static constexpr char row1[] = "1234567890";
    static constexpr char row2[] = "QWERTYUIOP";
    static constexpr char row3[] = "ASDFGHJKL";
    static constexpr char row4[] = "ZXCVBNM";
    if (scan >= 0x02 && scan <= 0x0B)
        return static_cast<BYTE>(row1[scan - 0x02]);
    if (scan >= 0x10 && scan <= 0x19)
        return static_cast<BYTE>(row2[scan - 0x10]);
    if (scan >= 0x1E && scan <= 0x26)
        return static_cast<BYTE>(row3[scan - 0x1E]);
    if (scan >= 0x2C && scan <= 0x32)
        return static_cast<BYTE>(row4[scan - 0x2C]);
    if (scan >= 0x3B && scan <= 0x44)
        return static_cast<BYTE>(VK_F1 + (scan - 0x3B));
    // The numeric keypad depends on the Num Lock light at the moment of the call: scan 0x47 is
    // VK_HOME with it off and VK_NUMPAD0 + 7 with it on. Minus and plus stay the same, and Delete
    // becomes the decimal point. The digits entry for those three keys is a filler that is not
    // used.
    if (scan >= 0x47 && scan <= 0x53) {
        static constexpr BYTE digits[] = {7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0, 0};
        const int at = scan - 0x47;
        const BYTE base = NumpadBase[at];
        if (!input.lights.numLock || base == VK_SUBTRACT || base == VK_ADD)
            return base;
        return base == VK_DELETE ? VK_DECIMAL : static_cast<BYTE>(VK_NUMPAD0 + digits[at]);
    }
    switch (scan) {
    case 0x01:
        return VK_ESCAPE;
    case 0x0C:
        return VK_OEM_MINUS;
    case 0x0D:
        return VK_OEM_PLUS;
    case 0x0E:
        return VK_BACK;
    case 0x0F:
        return VK_TAB;
    case 0x1A:
        return VK_OEM_4;
    case 0x1B:
        return VK_OEM_6;
    case 0x1C:
        return VK_RETURN;
    case 0x1D:
        return VK_CONTROL;
    case 0x27:
        return VK_OEM_1;
    case 0x28:
        return VK_OEM_7;
    case 0x29:
        return VK_OEM_3;
    case 0x2A:
        return VK_SHIFT;
    case 0x2B:
        return VK_OEM_5;
    case 0x33:
        return VK_OEM_COMMA;
    case 0x34:
        return VK_OEM_PERIOD;
    case 0x35:
        return VK_OEM_2;
    case 0x36:
        return VK_SHIFT;
    case 0x37:
        return VK_MULTIPLY;
    case 0x38:
        return VK_MENU;
    case 0x39:
        return VK_SPACE;
    case 0x3A:
        return VK_CAPITAL;
    case 0x45:
        return VK_PAUSE;
    case 0x46:
        return VK_SCROLL;
    case 0x56:
        return 0xE2;  // the key between left Shift and Z
    case 0x57:
        return VK_F11;
    case 0x58:
        return VK_F12;
    default:
        return 0;
    }
}

// Key code of a scan code with the extended flag, 0 when there is none. These are separate keys
// sharing a scan code with a plain one, so the arrows and their neighbours ignore Num Lock here.
BYTE ExtendedKey(WORD scan)
{
    switch (scan) {
    case 0x1C:
        return VK_RETURN;
    case 0x1D:
        return VK_CONTROL;
    case 0x35:
        return VK_DIVIDE;
    case 0x37:
        return VK_SNAPSHOT;
    case 0x38:
        return VK_MENU;
    case 0x45:
        return VK_NUMLOCK;
    case 0x47:
        return VK_HOME;
    case 0x48:
        return VK_UP;
    case 0x49:
        return VK_PRIOR;
    case 0x4B:
        return VK_LEFT;
    case 0x4D:
        return VK_RIGHT;
    case 0x4F:
        return VK_END;
    case 0x50:
        return VK_DOWN;
    case 0x51:
        return VK_NEXT;
    case 0x52:
        return VK_INSERT;
    case 0x53:
        return VK_DELETE;
    case 0x5B:
        return VK_LWIN;
    case 0x5C:
        return VK_RWIN;
    case 0x5D:
        return VK_APPS;
    default:
        return 0;
    }
}

// wParam carries the generic key; the state also knows the side.
void Generic(BYTE given, WORD scan, bool extended, BYTE* vk, BYTE* side)
{
    switch (given) {
    // The shift keys differ by scan code, 0x36 being the right one; for Control and Alt the
    // extended flag marks the right key.
    case VK_SHIFT:
        *vk = VK_SHIFT;
        *side = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
        return;
    // A caller of keybd_event may name the side itself; then the scan code and the flag are not
    // consulted.
    case VK_LSHIFT:
    case VK_RSHIFT:
        *vk = VK_SHIFT;
        *side = given;
        return;
    case VK_CONTROL:
        *vk = VK_CONTROL;
        *side = extended ? VK_RCONTROL : VK_LCONTROL;
        return;
    case VK_LCONTROL:
    case VK_RCONTROL:
        *vk = VK_CONTROL;
        *side = given;
        return;
    case VK_MENU:
        *vk = VK_MENU;
        *side = extended ? VK_RMENU : VK_LMENU;
        return;
    case VK_LMENU:
    case VK_RMENU:
        *vk = VK_MENU;
        *side = given;
        return;
    default:
        *vk = given;
        *side = given;
    }
}

bool Down(const std::array<BYTE, 256>& state, BYTE vk)
{
    return (state[vk] & 0x80) != 0;
}

// The toggle bit flips only when the key goes from up to down, so auto-repeat leaves it alone, and
// a release clears only the held bit.
void Press(std::array<BYTE, 256>& state, BYTE vk, bool down)
{
    if (down) {
        if (!Down(state, vk))
            state[vk] ^= 1;
        state[vk] |= 0x80;
    } else {
        state[vk] &= static_cast<BYTE>(~0x80);
    }
}

// For keys without sides `side` equals `vk` and a single entry changes. Otherwise the side's entry
// changes first and the generic one is derived from both sides: with both Shift keys held,
// releasing the left one leaves VK_SHIFT down.
void ApplyKey(std::array<BYTE, 256>& state, BYTE vk, BYTE side, bool down)
{
    if (side == vk) {
        Press(state, vk, down);
        return;
    }
    Press(state, side, down);
    BYTE left = VK_LSHIFT, right = VK_RSHIFT;
    if (vk == VK_CONTROL) {
        left = VK_LCONTROL;
        right = VK_RCONTROL;
    } else if (vk == VK_MENU) {
        left = VK_LMENU;
        right = VK_RMENU;
    }
    Press(state, vk, Down(state, left) || Down(state, right));
}

// When the queue is full, the new event is refused and the older ones stay. Otherwise a wait for
// messages is woken.
bool Queue(const InputEvent& event)
{
    if (input.queue.size() >= MaximumQueuedInput)
        return false;
    input.queue.push_back(event);
    WakeMessageWait();
    return true;
}

// Keys go to the focus window, or to the active window when none has the focus.
HWND KeyTarget()
{
    const HWND active = GetActiveWindow();
    if (active == nullptr)
        return nullptr;  // another application has the keyboard
    return GetFocus() != nullptr ? GetFocus() : active;
}

// Records a key press or release in the physical state and queues its message. State and lights
// change even when no window of the program can receive the key, which is what lets
// ApplicationActivated catch up later.
void QueueKey(BYTE given, WORD scan, bool extended, bool down)
{
    BYTE vk = 0, side = 0;
    Generic(given, scan, extended, &vk, &side);
    // Read before ApplyKey changes the state; afterwards a repeat could not be told from a fresh
    // press.
    const bool wasDown = Down(input.physical, side);
    ApplyKey(input.physical, vk, side, down);
    // Auto-repeat of a held lock key must not switch its light to and fro.
    if (down && !wasDown) {
        if (vk == VK_CAPITAL)
            input.lights.capsLock = !input.lights.capsLock;
        if (vk == VK_NUMLOCK)
            input.lights.numLock = !input.lights.numLock;
        if (vk == VK_SCROLL)
            input.lights.scrollLock = !input.lights.scrollLock;
    }
    const bool alt = Down(input.physical, VK_MENU);
    const bool control = Down(input.physical, VK_CONTROL);
    const bool altReleased = vk == VK_MENU && !down;
    // F10 and keys pressed with Alt arrive as WM_SYSKEY messages, and so does the release of Alt,
    // when its state is already up. With Control held as well they are ordinary keys, which is how
    // AltGr yields characters.
    const bool system = vk == VK_F10 || ((alt || altReleased) && !control);
    UINT message = down ? WM_KEYDOWN : WM_KEYUP;
    if (system)
        message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    // Repeat count 1, scan code from bit 16, extended flag in bit 24, Alt in bit 29, previous
    // state in bit 30, release in bit 31. Scan 0x1E without Alt gives 0x001E0001 for a fresh press
    // and 0xC01E0001 for the release, whose previous state is always down.
    const DWORD lParam = 1u | (static_cast<DWORD>(scan & 0xFF) << 16) | (extended ? 1u << 24 : 0u) |
                         (alt ? 1u << 29 : 0u) | ((down ? wasDown : true) ? 1u << 30 : 0u) | (down ? 0u : 1u << 31);
    const HWND target = KeyTarget();
    if (target == nullptr)
        return;
    Queue(InputEvent{MSG{target, message, vk, static_cast<LPARAM>(lParam), GetTickCount(), input.pointer}, true, vk,
                     side, down});
}

// The pointer starts in the middle of the screen, set at first use because that needs the screen's
// size.
POINT& Pointer()
{
    if (!input.pointerKnown) {
        input.pointer = POINT{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
        input.pointerKnown = true;
    }
    return input.pointer;
}

// Left and top edges belong to the rectangle, right and bottom do not, so adjoining windows never
// both contain a point.
bool Contains(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The topmost visible window under the point, and whether the point is in its client area.
Window* HitTest(POINT point, int* code)
{
    Window* hit = nullptr;
    for (HWND hwnd : TopLevelOrder()) {
        Window* window = LookupWindow(hwnd);
        // A foreign window is judged by its own style bit, one of the program's by ShownOnScreen.
        const bool visible = window != nullptr &&
                             (window->foreign ? (window->style & WS_VISIBLE) != 0 : ShownOnScreen(window));
        if (visible && Contains(ScreenWindowRect(window), point)) {
            hit = window;
            break;
        }
    }
    // Goes down one level per round, to the first child in the list that holds the point. Children
    // are reached only through the client area, and foreign windows are not entered.
    while (hit != nullptr && !hit->foreign && Contains(ScreenClientRect(hit), point)) {
        Window* inner = nullptr;
        for (HWND child : hit->children) {
            Window* window = LookupWindow(child);
            if (window != nullptr && (window->style & WS_VISIBLE) && Contains(ScreenWindowRect(window), point)) {
                inner = window;
                break;
            }
        }
        if (inner == nullptr)
            break;
        hit = inner;
    }
    *code = hit != nullptr && (hit->foreign || Contains(ScreenClientRect(hit), point)) ? HTCLIENT : HTCAPTION;
    return hit;
}

// Climbs to the ancestor without a parent; null if a link on the way no longer leads to a window.
HWND TopLevelOf(const Window* window)
{
    while (window != nullptr && window->parent != nullptr)
        window = LookupWindow(window->parent);
    return window != nullptr ? window->handle : nullptr;
}

// The modifier flags come from the physical state, so they belong to the moment of injection, not
// of retrieval.
WPARAM MouseKeys()
{
    WPARAM keys = input.buttons;
    if (Down(input.physical, VK_SHIFT))
        keys |= MK_SHIFT;
    if (Down(input.physical, VK_CONTROL))
        keys |= MK_CONTROL;
    return keys;
}

LPARAM PackPoint(LONG x, LONG y)
{
    // Client coordinates as signed 16-bit values: negative ones under capture.
    return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(x)),
                      static_cast<WORD>(static_cast<std::int16_t>(y)));
}

// lParam is relative to the target's client area, while the message's point stays in screen
// coordinates.
void QueueMouse(const Window* target, UINT message)
{
    const RECT client = ScreenClientRect(target);
    const POINT point = Pointer();
    Queue(InputEvent{MSG{target->handle, message, MouseKeys(), PackPoint(point.x - client.left, point.y - client.top),
                         GetTickCount(), point},
                     false, 0, 0, false});
}

// Another application's window clicked: it comes to the top and its application active.
void ActivateForeign(Window* window)
{
    // Raised before the program loses the activation; when the program is not active already, only
    // the order changes.
    SetWindowPos(window->handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (GetActiveWindow() != nullptr)
        ActivateWindow(nullptr);
}

// Where a press opens a menu: the strip above the client area that a menu bar takes (HTMENU),
// or the caption's box at its left that holds the system menu (HTSYSMENU); 0 elsewhere.
int MenuHit(const Window* window, POINT point)
{
    // Only top-level windows of the program have a menu bar or a system menu here.
    if (window == nullptr || window->parent != nullptr || window->foreign)
        return 0;
    const RECT client = ScreenClientRect(window);
    const int barHeight = window->menu != nullptr ? GetSystemMetrics(SM_CYMENU) : 0;
    // With the client area's top at 62 and a menu bar of 19, the bar covers rows 43 to 61 and the
    // caption above it 24 to 42; the system menu's box is as wide as the caption is high.
    if (barHeight > 0 && Contains(RECT{client.left, client.top - barHeight, client.right, client.top}, point))
        return HTMENU;
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    const int captionBottom = client.top - barHeight;
    if ((window->style & WS_CAPTION) == WS_CAPTION && (window->style & WS_SYSMENU) &&
        Contains(RECT{client.left, captionBottom - caption, client.left + caption, captionBottom}, point))
        return HTSYSMENU;
    return 0;
}

// heldBefore: buttons that were down before this event.
void DeliverMouse(UINT message, bool press, WPARAM heldBefore)
{
    // Decides who gets a mouse event: the capture window, a foreign window, a menu, or the window
    // under the pointer. WM_MOUSEACTIVATE and WM_SETCURSOR are delivered at once, while the mouse
    // message itself is queued.
    int code = HTNOWHERE;
    Window* hit = HitTest(Pointer(), &code);
    // Over another application's window the capture holds only while a button is down.
    if (Window* captured = LookupWindow(input.capture);
        captured != nullptr && (hit == nullptr || !hit->foreign || heldBefore != 0)) {
        QueueMouse(captured, message);
        return;
    }
    if (hit == nullptr) {
        SetCursor(ArrowCursor());
        return;
    }
    if (hit->foreign) {
        SetCursor(ArrowCursor());  // what the other application shows
        if (press)
            ActivateForeign(hit);
        return;
    }
    const HWND hwnd = hit->handle;
    bool eaten = false;
    if (press) {
        const HWND top = TopLevelOf(hit);
        // Only a press in a window whose top-level window is not active asks about activation. The
        // answer decides two things separately: whether to activate, and whether the press is
        // eaten, so that the window never sees it.
        if (top != GetActiveWindow()) {
            const LRESULT answer = CallWindow(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                              MAKELPARAM(static_cast<WORD>(code), static_cast<WORD>(message)));
            if (answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT && LookupWindow(top) != nullptr) {
                SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                ActivateWindow(top, WA_CLICKACTIVE);
            }
            eaten = answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
        }
    }
    // The calls above run the program's own code, which may have destroyed the window; `hit` must
    // not be used before this check.
    if (LookupWindow(hwnd) == nullptr)
        return;
    if (const int menuHit = press && code != HTCLIENT ? MenuHit(hit, Pointer()) : 0; menuHit != 0) {
        // What DefWindowProc makes of a press there: the menu opens.
        const POINT point = Pointer();
        SendMessage(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | static_cast<WPARAM>(menuHit), PackPoint(point.x, point.y));
        return;
    }
    CallWindow(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
               MAKELPARAM(static_cast<WORD>(code), static_cast<WORD>(message)));
    // Looked up again after WM_SETCURSOR for the same reason. Outside the client area no mouse
    // message is queued.
    const Window* window = LookupWindow(hwnd);
    if (window != nullptr && code == HTCLIENT && !eaten)
        QueueMouse(window, message);
}

// Holds the pointer on the screen, so that at a width of 1280 x ends at 1279. False, and no
// message, when it does not move.
bool MoveTo(int x, int y)
{
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    const POINT clamped{std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)};
    POINT& pointer = Pointer();
    if (clamped.x == pointer.x && clamped.y == pointer.y)
        return false;
    // Stored before delivery, because the hit test and the message read the position through
    // Pointer.
    pointer = clamped;
    DeliverMouse(WM_MOUSEMOVE, false, input.buttons);
    return true;
}

bool InputPasses(const InputEvent& event, HWND filter, UINT minimum, UINT maximum)
{
    return MatchesWindowFilter(filter, event.message.hwnd) && InMessageRange(event.message.message, minimum, maximum);
}

// Expects the capture to have changed already, so that a GetCapture in the handler sees the new
// state; lParam names the window that took it, or is null.
void CaptureGone(HWND loser, HWND winner)
{
    if (LookupWindow(loser) != nullptr)
        CallWindow(loser, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(HandleValue(winner)));
}

}  // namespace

// Takes the oldest event that passes the filter and leaves those before it in place.
bool TakeInputMessage(HWND filter, UINT minimum, UINT maximum, bool remove, MSG* message)
{
    for (auto at = input.queue.begin(); at != input.queue.end(); ++at) {
        if (!InputPasses(*at, filter, minimum, maximum))
            continue;
        *message = at->message;
        // A mere look must not move the key state: GetKeyState answers as of the last message
        // removed.
        if (remove) {
            if (at->isKey)
                ApplyKey(input.retrieved, at->vk, at->side, at->down);
            input.queue.erase(at);
        }
        return true;
    }
    return false;
}

bool InputRetrievable(HWND filter, UINT minimum, UINT maximum)
{
    return std::any_of(input.queue.begin(), input.queue.end(),
                       [&](const InputEvent& event) { return InputPasses(event, filter, minimum, maximum); });
}

// Sends no WM_KILLFOCUS or WM_CAPTURECHANGED, unlike SetFocus and ReleaseCapture. Queued input for
// the window goes too, so that no message names a freed handle.
void ForgetWindowDesktop(HWND hwnd)
{
    if (input.focus == hwnd)
        input.focus = nullptr;
    if (input.capture == hwnd)
        input.capture = nullptr;
    std::erase_if(input.queue, [&](const InputEvent& event) { return event.message.hwnd == hwnd; });
    ForgetWindowDCs(hwnd);
}

void ApplicationDeactivated()
{
    // Unlike ForgetWindowDesktop, this goes through the public calls, so the windows concerned are
    // told.
    if (input.focus != nullptr)
        SetFocus(nullptr);
    if (input.capture != nullptr)
        ReleaseCapture();
}

void ApplicationActivated()
{
    input.retrieved = input.physical;
}

}  // namespace user

using user::LookupWindow;
using user::Window;

// Gives the focus to a window, activating its top-level window first if need be, and returns the
// window that had it. Handlers run in between and may destroy windows or move the focus, hence the
// repeated checks.
HWND SetFocus(HWND hWnd)
{
    HWND previous = GetFocus();
    if (hWnd == nullptr) {
        // Cleared before the message is sent, so that a GetFocus in the handler answers null.
        user::input.focus = nullptr;
        if (previous != nullptr)
            user::CallWindow(previous, WM_KILLFOCUS, 0, 0);
        return previous;
    }
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->foreign || window->desktop || window->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (hWnd == previous)
        return previous;
    const HWND top = user::TopLevelOf(window);
    if (top != GetActiveWindow()) {
        // Activation may itself destroy the window or set the focus, so both are looked at afresh;
        // if the focus has already arrived, there is nothing left to send.
        SetActiveWindow(top);
        if (LookupWindow(hWnd) == nullptr)
            return nullptr;
        previous = GetFocus();
        if (previous == hWnd)
            return previous;
    }
    user::input.focus = hWnd;
    if (previous != nullptr)
        user::CallWindow(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    // The handler of WM_KILLFOCUS may have put the focus elsewhere; then this window must not be
    // told that it has it.
    if (user::input.focus == hWnd)
        user::CallWindow(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

// A remembered handle whose window no longer exists counts as no focus; GetCapture does the same.
HWND GetFocus()
{
    return LookupWindow(user::input.focus) != nullptr ? user::input.focus : nullptr;
}

HWND SetCapture(HWND hWnd)
{
    const HWND previous = GetCapture();
    const Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->foreign || window->desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    user::input.capture = hWnd;
    // Setting the capture again to the window that holds it sends nothing.
    if (previous != nullptr && previous != hWnd)
        user::CaptureGone(previous, hWnd);
    return previous;
}

BOOL ReleaseCapture()
{
    const HWND previous = GetCapture();
    // Cleared before WM_CAPTURECHANGED, so that a handler calling ReleaseCapture again finds no
    // capture and does not recurse.
    user::input.capture = nullptr;
    if (previous != nullptr)
        user::CaptureGone(previous, nullptr);
    return TRUE;
}

HWND GetCapture()
{
    return LookupWindow(user::input.capture) != nullptr ? user::input.capture : nullptr;
}

// Copies the state as of the last retrieved input, 256 bytes, which the caller's buffer must hold.
BOOL GetKeyboardState(BYTE* lpKeyState)
{
    if (lpKeyState == nullptr)
        return FALSE;
    std::memcpy(lpKeyState, user::input.retrieved.data(), user::input.retrieved.size());
    return TRUE;
}

BOOL SetKeyboardState(const BYTE* lpKeyState)
{
    if (lpKeyState == nullptr)
        return FALSE;
    std::memcpy(user::input.retrieved.data(), lpKeyState, user::input.retrieved.size());
    // Windows 95 and Win32s move the lock lights with the state; Windows NT leaves them.
    if (desktop::CurrentProfile().platformId != 2) {
        user::input.lights.capsLock = (lpKeyState[VK_CAPITAL] & 1) != 0;
        user::input.lights.numLock = (lpKeyState[VK_NUMLOCK] & 1) != 0;
        user::input.lights.scrollLock = (lpKeyState[VK_SCROLL] & 1) != 0;
        // Only the toggle bit is taken over, the held bit stays. The physical state has to agree
        // with the lights, since the next press flips both and ApplicationActivated copies it to
        // the retrieved state.
        for (const BYTE lock : {VK_CAPITAL, VK_NUMLOCK, VK_SCROLL}) {
            BYTE& physical = user::input.physical[lock];
            physical = static_cast<BYTE>((physical & ~1) | (lpKeyState[lock] & 1));
        }
    }
    return TRUE;
}

// A held key gives a negative value, so testing 0x8000 works: held and toggled gives 0xFF81,
// toggled alone 1. Codes outside 0 to 255 give 0.
SHORT GetKeyState(int nVirtKey)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    const BYTE state = user::input.retrieved[static_cast<std::size_t>(nVirtKey)];
    return static_cast<SHORT>(((state & 0x80) ? 0xFF80 : 0) | (state & 1));
}

// Takes the key code as given, without deriving it from the scan code; the scan code still tells
// the Shift keys apart and goes into lParam.
void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR)
{
    user::QueueKey(bVk, bScan, (dwFlags & KEYEVENTF_EXTENDEDKEY) != 0, (dwFlags & KEYEVENTF_KEYUP) == 0);
}

BOOL GetCursorPos(LPPOINT lpPoint)
{
    if (lpPoint == nullptr)
        return FALSE;
    *lpPoint = user::Pointer();
    return TRUE;
}

// Moves the pointer just as injected input does, including the WM_MOUSEMOVE.
BOOL SetCursorPos(int X, int Y)
{
    user::MoveTo(X, Y);
    return TRUE;
}

BYTE VirtualKeyFromScanCode(WORD scan, bool extended)
{
    return extended ? user::ExtendedKey(scan) : user::PlainKey(scan);
}

// False, with nothing changed, for a scan code that has no key.
bool InjectKey(WORD scan, bool extended, bool down)
{
    const BYTE vk = VirtualKeyFromScanCode(scan, extended);
    if (vk == 0)
        return false;
    user::QueueKey(vk, scan, extended, down);
    return true;
}

// AltGr is left Control plus right Alt. Control goes down first and comes up last, so Alt is never
// seen alone and QueueKey makes no WM_SYSKEY message or menu key of it.
void InjectAltGr(bool down)
{
    if (down) {
        InjectKey(0x1D, false, true);
        InjectKey(0x38, true, true);
    } else {
        InjectKey(0x38, true, false);
        InjectKey(0x1D, false, false);
    }
}

void InjectMouseMove(int x, int y)
{
    user::MoveTo(x, y);
}

void InjectMouseButton(MouseButton button, bool down)
{
    WPARAM flag = MK_LBUTTON;
    UINT message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    if (button == MouseButton::Middle) {
        flag = MK_MBUTTON;
        message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    } else if (button == MouseButton::Right) {
        flag = MK_RBUTTON;
        message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    }
    // A button is down until its own release is delivered: that release still goes to the
    // capture window when the mouse is over another application's window.
    const WPARAM heldBefore = down ? user::input.buttons & ~flag : user::input.buttons;
    // Changed before delivery, because the message's wParam is built from it: a button-down
    // message includes its own button, a button-up message does not.
    if (down)
        user::input.buttons |= flag;
    else
        user::input.buttons &= ~flag;
    user::DeliverMouse(message, down, heldBefore);
}

LockLights GetLockLights()
{
    return user::input.lights;
}

// True for any queued event, whichever window or message range it belongs to; InputRetrievable
// applies the filters.
bool HasPendingInput()
{
    return !user::input.queue.empty();
}

}  // namespace win32
