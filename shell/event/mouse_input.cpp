/*
 * Turns Windows button messages into X button presses and releases, holding back a left or right
 * press when the middle button is emulated. ProcessButtonDown takes a capture level, then sends or
 * holds the press; a held press leaves through the timer, a mouse move, its release or another
 * press, or is dropped when the capture is lost. sentDown and MiddleButtonDown record which
 * presses reached X, so that later releases match them. ProcessButtonUp settles those records and
 * gives the capture level back.
 */
#include "shell/event/mouse_input.h"

#include "render/pointer/mi_pointer.h"
#include "server/os/log.h"
#include "server/os/wait.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/event/input_devices.h"
#include "shell/event/keyboard.h"
#include "shell/event/mouse_capture.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

using namespace win32;

int HeldButton = 0;
HWND EmulationTimerWindow = nullptr;
std::uint16_t MiddleButtonDown = 0;

namespace {

constexpr int SingleWindow = 0;
constexpr int TwoButtonMouse = 2;
constexpr int LeftPhysical = 1;
constexpr int MiddlePhysical = 2;
constexpr int RightPhysical = 3;
// Bits of MiddleButtonDown, not button numbers: the right part is 2 although the right button is
// 3.
constexpr std::uint16_t LeftPartOfMiddle = 1;
constexpr std::uint16_t RightPartOfMiddle = 2;
// Mouse coordinates above this are negative 16-bit values (a captured mouse left the window
// to the left or above).
constexpr int NegativeCoordinateFrom = 40000;

// Physical buttons whose press reached X on their own (bit 1 << button): their release must
// reach X too, whatever happens meanwhile. The emulated middle button is MiddleButtonDown.
unsigned sentDown = 0;

unsigned Bit(int button)
{
    return 1u << button;
}

int PhysicalButton(UINT message)
{
    switch (message) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        return RightPhysical;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        return MiddlePhysical;
    default:
        return LeftPhysical;
    }
}

// Restores the sign that LOWORD and HIWORD lose: 65531 becomes -5, while 1200 stays 1200.
int Coordinate(WORD value)
{
    return value > NegativeCoordinateFrom ? static_cast<int>(value) - 0x10000 : static_cast<int>(value);
}

bool EmulatingMiddleButton()
{
    return ServerConfig.MouseType == TwoButtonMouse && ServerConfig.EmulateMiddleButton != 0;
}

// The release of this physical button is one X must see: its press, or the emulated middle
// button it is part of, reached X.
bool PressReachedX(int button)
{
    if (button == LeftPhysical && (MiddleButtonDown & LeftPartOfMiddle))
        return true;
    if (button == RightPhysical && (MiddleButtonDown & RightPartOfMiddle))
        return true;
    return (sentDown & Bit(button)) != 0;
}

// The held press never reached X, so it needs no release. Stopping the timer also clears
// EmulationTimerWindow, which makes EmulationTimerProc ignore a tick that still arrives.
void DropHeldButton()
{
    StopEmulationTimer();
    HeldButton = 0;
}

// Steps of a release of one part of the emulated middle button: only the last part up
// releases it.
void ReleaseMiddlePart(int button, std::uint16_t part, std::uint16_t otherPart)
{
    // With both parts down the value is 3: left up leaves 2 and sends nothing, then right up
    // leaves 0 and sends the middle release.
    MiddleButtonDown = static_cast<std::uint16_t>(MiddleButtonDown & ~part);
    if (MiddleButtonDown & otherPart) {
        TraceLogF(TraceGeneral, "Button - no generateButtonUpEvent MButton on button=%d\n", button);
        return;
    }
    TraceLogF(TraceGeneral, "Button - generateButtonUpEvent MButton, last button=%d\n", button);
    generateButtonUpEvent(MapButton(MiddlePhysical));
}

// The emulated parts are tested first because X saw their press as the middle button; a release of
// the left or right button would match no press there.
void QueueRelease(int button)
{
    if (button == LeftPhysical && (MiddleButtonDown & LeftPartOfMiddle)) {
        ReleaseMiddlePart(button, LeftPartOfMiddle, RightPartOfMiddle);
        return;
    }
    if (button == RightPhysical && (MiddleButtonDown & RightPartOfMiddle)) {
        ReleaseMiddlePart(button, RightPartOfMiddle, LeftPartOfMiddle);
        return;
    }
    TraceLogF(TraceGeneral, "Button - generateButtonUpEvent button=%d\n", button);
    sentDown &= ~Bit(button);
    generateButtonUpEvent(MapButton(button));
}

// The other of left and right pressed while one is held: the middle button instead.
void SendEmulatedMiddle(int button, WPARAM keyFlags)
{
    // A middle press still on record is released first, so that X does not get two middle presses
    // in a row.
    if (MiddleButtonDown != 0) {
        TraceLogF(TraceGeneral, "Button warning - MButton up missing, middleButtonDown=0x%x\n", MiddleButtonDown);
        generateButtonUpEvent(MapButton(MiddlePhysical));
        MiddleButtonDown = 0;
    }
    if (button == LeftPhysical && !(keyFlags & MK_RBUTTON))
        TraceLogF(TraceGeneral, "Button warning - MButton generated with LButton but RButton not down\n");
    if (button == RightPhysical && !(keyFlags & MK_LBUTTON))
        TraceLogF(TraceGeneral, "Button warning - MButton generated with RButton but RButton not down\n");
    // This also stops the timer and clears HeldButton, so the held press is absorbed into the
    // middle one.
    SendButtonDown(MiddlePhysical);
    // The emulated press is tracked in MiddleButtonDown alone; left in sentDown as well, it would
    // be released twice by OnCaptureChanged.
    sentDown &= ~Bit(MiddlePhysical);
    MiddleButtonDown = LeftPartOfMiddle | RightPartOfMiddle;
}

}  // namespace

POINT MouseRootPosition(HWND window, LPARAM lParam)
{
    const auto bits = static_cast<DWORD_PTR>(lParam);
    POINT point{Coordinate(LOWORD(bits)), Coordinate(HIWORD(bits))};
    if (ServerConfig.WindowMode != SingleWindow) {
        ClientToScreen(window, &point);
        return point;
    }
    point.x += DisplayInfo.curOffsetX;
    point.y += DisplayInfo.curOffsetY;
    return point;
}

void OnMouseMove(WPARAM, int x, int y)
{
    // One clock reading serves both, so the motion and SyntheticKeyTime carry the same time.
    const std::uint32_t now = CurrentTimeMillis();
    SyntheticKeyTime = now;
    miMovePointerAbsolute(x, y, now);
}

int MapButton(int button)
{
    switch (button) {
    case LeftPhysical:
        return ServerConfig.LeftButton;
    case MiddlePhysical:
        return ServerConfig.MiddleButton;
    case RightPhysical:
        return ServerConfig.RightButton;
    default:
        return button;
    }
}

// Any call ends the current hold: the timer stops even for button 0, and a real press clears
// HeldButton once it is sent. Callers may therefore pass HeldButton without testing it.
void SendButtonDown(int button)
{
    if (EmulationTimerWindow != nullptr) {
        if (HeldButton == 0)
            TraceLogF(TraceGeneral, "Button warning - timer on without any buttondown on hold\n");
        else if (button == HeldButton)
            TraceLogF(TraceGeneral, "Button - send out buttonDown on hold, button = %d\n", button);
        else
            TraceLogF(TraceGeneral, "Button - last button part of middle button emulation, lastButton = %d\n",
                      HeldButton);
        StopEmulationTimer();
    }
    if (button == 0)
        return;
    TraceLogF(TraceGeneral, "SendButtonDown button=%d\n", button);
    sentDown |= Bit(button);
    generateButtonDownEvent(MapButton(button));
    HeldButton = 0;
}

void HoldButtonForEmulation(int button, HWND window)
{
    // An earlier held press goes out first, which keeps the order of presses and stops its timer,
    // so the new hold gets a full interval.
    if (HeldButton != 0)
        SendButtonDown(HeldButton);
    if (button != LeftPhysical && button != RightPhysical)
        return;
    HeldButton = button;
    StartEmulationTimer(window);
}

void FlushHeldButton()
{
    if (HeldButton != 0)
        SendButtonDown(HeldButton);
}

// The press was held for the whole interval without a partner, so it goes out as an ordinary one.
// SendButtonDown kills the timer, which would otherwise repeat.
void EmulationTimerProc(HWND window, UINT, UINT_PTR timer, DWORD)
{
    if (timer == ButtonEmulationTimer && window == EmulationTimerWindow)
        SendButtonDown(HeldButton);
}

// One timer runs at a time. If SetTimer fails, EmulationTimerWindow stays null and the held press
// waits for a move, a release or another press.
void StartEmulationTimer(HWND window)
{
    if (EmulationTimerWindow != nullptr)
        return;
    // A negative time counts as 0; cast directly to UINT it would become a very long wait.
    const UINT elapse = ServerConfig.EmulationTime > 0 ? static_cast<UINT>(ServerConfig.EmulationTime) : 0;
    if (SetTimer(window, ButtonEmulationTimer, elapse, EmulationTimerProc) != 0)
        EmulationTimerWindow = window;
}

void StopEmulationTimer()
{
    if (EmulationTimerWindow == nullptr)
        return;
    KillTimer(EmulationTimerWindow, ButtonEmulationTimer);
    EmulationTimerWindow = nullptr;
}

void ProcessButtonDown(HWND window, UINT message, WPARAM keyFlags, LPARAM)
{
    // Taken before the activity test because ProcessButtonUp gives a level back on every path.
    ntfbSetCapture(window);
    const int button = PhysicalButton(message);
    // Released again at the button's release.
    if (DisplayInfo.serverActive == 0)
        return;
    TraceLogF(TraceGeneral, "ProcessButtonDown button=%d\n", button);
    if (EmulatingMiddleButton()) {
        // For example, right pressed while left is held becomes one middle press. A middle press
        // or a repeat of the held button does not combine: the held press is sent first.
        if (HeldButton != 0 && button != MiddlePhysical && button != HeldButton) {
            SendEmulatedMiddle(button, keyFlags);
            return;
        }
        if (HeldButton != 0)
            SendButtonDown(HeldButton);
        if (button != MiddlePhysical) {
            HoldButtonForEmulation(button, window);
            return;
        }
    }
    SendButtonDown(button);
}

void ProcessButtonUp(HWND window, UINT message, WPARAM, LPARAM)
{
    const int button = PhysicalButton(message);
    // A press X has seen comes up in X even when the server was deactivated meanwhile: its
    // automatic grab would hold every pointer event for one client otherwise.
    if (DisplayInfo.serverActive != 0 || PressReachedX(button)) {
        TraceLogF(TraceGeneral, "ProcessButtonUp button=%d, middleButtonDown=0x%x\n", button, MiddleButtonDown);
        // A click shorter than the emulation time is still on hold here, so its press must go out
        // before its release.
        SendButtonDown(HeldButton);
        QueueRelease(button);
    } else if (HeldButton == button) {
        // X saw nothing of this click, so both halves vanish.
        DropHeldButton();
    }
    ntfbReleaseCapture(window);
}

void OnCaptureChanged(HWND, HWND)
{
    if (ChangingCaptureItself())
        return;
    // Dropped before anything is sent, so the timer cannot deliver a press after the releases
    // below.
    DropHeldButton();
    if (MiddleButtonDown != 0) {
        generateButtonUpEvent(MapButton(MiddlePhysical));
        MiddleButtonDown = 0;
    }
    for (int button = LeftPhysical; button <= RightPhysical; ++button) {
        if (sentDown & Bit(button))
            generateButtonUpEvent(MapButton(button));
    }
    sentDown = 0;
    // With the levels at zero, the ntfbReleaseCapture of a later button release leaves the new
    // holder's capture alone.
    ForgetLostCapture();
}

// Sends no releases, unlike OnCaptureChanged; it only stops the timer and clears the records.
void ResetMouseInput()
{
    DropHeldButton();
    MiddleButtonDown = 0;
    sentDown = 0;
}
