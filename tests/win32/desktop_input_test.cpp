// Activation, focus and capture as calls and clicks make them, injected keys and the keyboard
// state, and cursors as the snapshot composites them.

#include "tests/win32/window_recorder.h"
#include "win32/desktop/display_profile.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/input.h"
#include "win32/user32/painting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;
using ovx::test::RecordedMessage;

// The framebuffer and the window code each keep a screen size, so both are set. Clipping the
// pointer at 319 and the row width in PixelAt rely on these numbers.
void UseScreen()
{
    desktop::DisplayProfile profile;
    profile.width = 320;
    profile.height = 240;
    desktop::SelectDisplayProfile(profile);
    SetScreenSize(320, 240);
}

// Empties the queue without waiting. A WM_QUIT is removed but not dispatched, and ends the loop.
// There is no TranslateMessage, so key presses add no WM_CHAR to the records.
void Pump()
{
    MSG message;
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT)
        DispatchMessage(&message);
}

// Describes a window of another application by its class and rectangle; the remaining fields keep
// their defaults.
HWND MakeForeign(const RECT& rect)
{
    ForeignWindowDescription description;
    description.className = "Other";
    description.rect = rect;
    return AddForeignWindow(description);
}

// The move comes first because a button event carries no position of its own. The press and the
// release are both injected before Pump() dispatches anything.
void Click(int x, int y)
{
    InjectMouseMove(x, y);
    InjectMouseButton(MouseButton::Left, true);
    InjectMouseButton(MouseButton::Left, false);
    Pump();
}

// "message[:detail]" for the messages of activation, focus, capture and clicks.
std::vector<std::string> Sequence(const MessageRecorder& recorder, HWND hwnd)
{
    std::vector<std::string> out;
    for (const RecordedMessage& m : recorder.RecordsOf(hwnd)) {
        switch (m.message) {
        case WM_MOUSEACTIVATE:
            out.push_back("mouseactivate");
            break;
        case WM_ACTIVATEAPP:
            out.push_back(m.wParam ? "activateapp:1" : "activateapp:0");
            break;
        case WM_ACTIVATE:
            // The low word tells how the change came about: 0 for deactivation, 1 for activation
            // by a call, 2 by a click. The high word, the minimised flag, is dropped.
            out.push_back("activate:" + std::to_string(LOWORD(m.wParam)));
            break;
        case WM_SETFOCUS:
            out.push_back("setfocus");
            break;
        case WM_KILLFOCUS:
            out.push_back("killfocus");
            break;
        case WM_CAPTURECHANGED:
            out.push_back("capturechanged");
            break;
        case WM_LBUTTONDOWN:
            out.push_back("lbuttondown");
            break;
        default:
            break;
        }
    }
    return out;
}

// One way of changing the activation, starting with second active and focused. The two lists are
// what each window should receive, in order; the order between the windows is not compared.
struct ActivationCase {
    const char* name;
    LRESULT mouseActivate;  // 0: DefWindowProc's answer
    std::function<void(HWND first, HWND second)> act;
    std::vector<std::string> first, second;
    bool firstActive;
};

TEST(Activation, MessageSequences)
{
    // First covers 10 to 110 in both directions, so a click at 30,30 hits it. With MA_NOACTIVATE
    // the button message still arrives, but second keeps activation and focus. Within the program
    // nobody gets WM_ACTIVATEAPP; that comes when a foreign window takes over.
    const ActivationCase cases[] = {
        {"by call",
         0,
         [](HWND first, HWND) { SetActiveWindow(first); },
         {"activate:1", "setfocus"},
         {"activate:0", "killfocus"},
         true},
        {"by click",
         0,
         [](HWND, HWND) { Click(30, 30); },
         {"mouseactivate", "activate:2", "setfocus", "lbuttondown"},
         {"activate:0", "killfocus"},
         true},
        {"by click answered MA_NOACTIVATE",
         MA_NOACTIVATE,
         [](HWND, HWND) { Click(30, 30); },
         {"mouseactivate", "lbuttondown"},
         {},
         false},
        {"by hiding the active window",
         0,
         [](HWND, HWND second) { ShowWindow(second, SW_HIDE); },
         {"activate:1", "setfocus"},
         {"activate:0", "killfocus"},
         true},
        {"by clicking a foreign window",
         0,
         [](HWND, HWND second) {
             // Second takes the capture first, so that its loss shows up in the sequence. The
             // foreign window lies clear of both windows, and the click at 260,160 hits it.
             SetCapture(second);
             MakeForeign(RECT{250, 150, 300, 200});
             Click(260, 160);
         },
         {"activateapp:0"},
         {"activate:0", "activateapp:0", "killfocus", "capturechanged"},
         false},
    };
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseScreen();
        MessageRecorder recorder;
        const HWND first = recorder.Create("first", WS_POPUP | WS_VISIBLE, 0, nullptr, 10, 10, 100, 100);
        const HWND second = recorder.Create("second", WS_POPUP | WS_VISIBLE, 0, nullptr, 150, 10, 100, 100);
        // The window created last is the active one. Each expected sequence rests on this start,
        // hence the ASSERTs.
        ASSERT_EQ(GetActiveWindow(), second);
        ASSERT_EQ(GetFocus(), second);
        if (c.mouseActivate != 0)
            recorder.Override(WM_MOUSEACTIVATE, [&](const RecordedMessage&) { return c.mouseActivate; });
        // Drops the messages of creation and first activation, leaving those that act() causes.
        recorder.Clear();
        c.act(first, second);
        EXPECT_EQ(Sequence(recorder, first), c.first);
        EXPECT_EQ(Sequence(recorder, second), c.second);
        EXPECT_EQ(GetActiveWindow() == first, c.firstActive);
        // The overrides go before the windows do, so that destroying them runs the ordinary
        // handling.
        recorder.overrides.clear();
        for (HWND hwnd : recorder.created)
            if (IsWindow(hwnd))
                DestroyWindow(hwnd);
        // Takes out what the destruction left in the queue, so that the next case does not see it.
        Pump();
    }
}

// A popup without a frame has its client origin at its corner, 100,100. The point 90,80 therefore
// becomes -10,-20, and the casts to short are needed to read the two words as signed.
TEST(Capture, MouseGoesToTheCaptureWindowInItsClientCoordinates)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = recorder.Create("w", WS_POPUP | WS_VISIBLE, 0, nullptr, 100, 100, 50, 50);
    EXPECT_EQ(SetCapture(window), nullptr);
    recorder.Clear();
    InjectMouseMove(90, 80);  // outside, above and to the left
    Pump();
    std::vector<RecordedMessage> records;
    for (const RecordedMessage& m : recorder.RecordsOf(window))
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
            records.push_back(m);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(static_cast<short>(LOWORD(records[0].lParam)), -10);
    EXPECT_EQ(static_cast<short>(HIWORD(records[0].lParam)), -20);
    EXPECT_TRUE(ReleaseCapture());
    // Giving up the capture tells the window that had it, even when the window itself asked for
    // the release.
    EXPECT_EQ(recorder.MessagesOf(window, {WM_CAPTURECHANGED}).size(), 1u);

    // The same position again is no move.
    recorder.Clear();
    SetCursorPos(120, 120);
    SetCursorPos(120, 120);
    Pump();
    EXPECT_EQ(recorder.MessagesOf(window, {WM_MOUSEMOVE}).size(), 1u);
    POINT point;
    // Positions off the screen are pulled back to its last pixel, here 319 across and 0 down.
    SetCursorPos(5000, -3);
    GetCursorPos(&point);
    EXPECT_EQ(point.x, 319);
    EXPECT_EQ(point.y, 0);
}

// A drag that began in the program stays with the capture window while the button is down, even
// over another application's window, and so does the release that ends it.
TEST(Capture, APressAndItsReleaseOverAForeignWindowGoToTheCaptureWindow)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = recorder.Create("w", WS_POPUP | WS_VISIBLE, 0, nullptr, 10, 10, 100, 100);
    MakeForeign(RECT{200, 150, 300, 220});
    InjectMouseMove(50, 50);
    InjectMouseButton(MouseButton::Left, true);
    Pump();
    SetCapture(window);
    recorder.Clear();
    InjectMouseMove(250, 180);
    InjectMouseButton(MouseButton::Left, false);
    Pump();
    EXPECT_EQ(recorder.MessagesOf(window, {WM_MOUSEMOVE}).size(), 1u);
    EXPECT_EQ(recorder.MessagesOf(window, {WM_LBUTTONUP}).size(), 1u);
    // With no button down the capture holds only over the program's own windows.
    recorder.Clear();
    InjectMouseMove(260, 190);
    InjectMouseButton(MouseButton::Left, true);
    Pump();
    // The capture has not been released here. Still, the move and the new press go to the foreign
    // window, because no button was down when the pointer moved.
    EXPECT_TRUE(recorder.MessagesOf(window, {WM_MOUSEMOVE, WM_LBUTTONDOWN}).empty());
    // Capture and button state outlive the test, so both are put back for the ones that follow.
    ReleaseCapture();
    InjectMouseButton(MouseButton::Left, false);
    Pump();
}

TEST(Keyboard, ScanCodesBecomeKeyMessagesWithTheirState)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = recorder.Create("w", WS_POPUP | WS_VISIBLE, 0, nullptr, 10, 10, 100, 100);
    bool shiftWhileHandled = false;
    recorder.Override(WM_KEYDOWN, [&](const RecordedMessage& m) {
        // Both releases are injected before Pump() starts, yet Shift must still read as down here:
        // GetKeyState follows the messages as they are taken from the queue, not the keys at this
        // moment. A negative value means down.
        if (m.wParam == 'A')
            shiftWhileHandled = GetKeyState(VK_SHIFT) < 0;
        return 0;
    });
    // Swallows WM_CLOSE, so that Alt+F4 below does not destroy the window the rest of the test
    // needs.
    recorder.Override(WM_CLOSE, [](const RecordedMessage&) { return 0; });

    InjectKey(0x2A, false, true);  // left Shift
    InjectKey(0x1E, false, true);  // A
    InjectKey(0x1E, false, false);
    InjectKey(0x2A, false, false);
    Pump();
    std::vector<RecordedMessage> keys;
    for (const RecordedMessage& m : recorder.RecordsOf(window))
        if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST)
            keys.push_back(m);
    // Shift down, A down, A up, Shift up. The message names the general VK_SHIFT; which side was
    // pressed shows in the keyboard state below.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].wParam, VK_SHIFT);
    EXPECT_EQ(keys[1].message, WM_KEYDOWN);
    EXPECT_EQ(keys[1].wParam, static_cast<WPARAM>('A'));
    // Bits 16 to 23 of lParam hold the scan code. Bit 30 says the key was down before, bit 31 that
    // it is being released; a first press has neither.
    EXPECT_EQ((keys[1].lParam >> 16) & 0xFF, 0x1E);
    EXPECT_EQ(static_cast<DWORD>(keys[1].lParam) & 0xC0000000u, 0u);
    EXPECT_EQ(static_cast<DWORD>(keys[2].lParam) & 0xC0000000u, 0xC0000000u);  // previous down, released
    EXPECT_TRUE(shiftWhileHandled);
    BYTE state[256];
    GetKeyboardState(state);
    EXPECT_EQ(state[VK_LSHIFT] & 0x80, 0);
    // The low bit flips on each press and not on the release, so it remains set after the key is
    // up.
    EXPECT_EQ(state[VK_LSHIFT] & 1, 1);  // toggled by the one press

    // Alt+F4: a system key, and DefWindowProc closes.
    recorder.Clear();
    InjectKey(0x38, false, true);
    InjectKey(0x3E, false, true);
    InjectKey(0x3E, false, false);
    InjectKey(0x38, false, false);
    Pump();
    const std::vector<UINT> alt = recorder.MessagesOf(window, {WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE});
    // Two WM_SYSKEYDOWN, one for Alt and one for F4. DefWindowProc turns the second into
    // WM_SYSCOMMAND, and that into WM_CLOSE. The releases are not in the filter.
    EXPECT_EQ(alt, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE}));
    for (const RecordedMessage& m : recorder.RecordsOf(window)) {
        if (m.message == WM_SYSCOMMAND) {
            EXPECT_EQ(m.wParam, SC_CLOSE);
        }
    }

    // Caps Lock pressed, then undone as the NT path does it: the light is back as it was.
    const bool capsBefore = GetLockLights().capsLock;
    // The light changes at once, before any message is pumped. The calls below release the key,
    // press it again, which flips the light back, and release it.
    InjectKey(0x3A, false, true);
    EXPECT_NE(GetLockLights().capsLock, capsBefore);
    keybd_event(VK_CAPITAL, 0, KEYEVENTF_KEYUP, 0);
    keybd_event(VK_CAPITAL, 0, 0, 0);
    keybd_event(VK_CAPITAL, 0, KEYEVENTF_KEYUP, 0);
    EXPECT_EQ(GetLockLights().capsLock, capsBefore);
    recorder.Clear();
    Pump();
    const auto records = recorder.RecordsOf(window);
    // One injected press and three keybd_event calls, all still queued when the recorder was
    // cleared. Record 1 is the first of those calls, whose scan code of 0 is not filled in from
    // the virtual key.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ((records[1].lParam >> 16) & 0xFF, 0);  // the scan code as given

    // AltGr: while its Control is handled, the Alt is already there to peek at.
    bool altSeen = false;
    // PM_NOREMOVE leaves the Alt press in the queue for its own turn. Bit 24 marks an extended
    // key, which makes it the right Alt, and the message is WM_KEYDOWN rather than WM_SYSKEYDOWN
    // because Control is held.
    recorder.Override(WM_KEYDOWN, [&](const RecordedMessage& m) {
        MSG next;
        if (m.wParam == VK_CONTROL)
            altSeen = PeekMessage(&next, nullptr, 0, 0, PM_NOREMOVE) && next.wParam == VK_MENU &&
                      (static_cast<DWORD>(next.lParam) & (1u << 24)) && next.message == WM_KEYDOWN;
        return 0;
    });
    InjectAltGr(true);
    Pump();
    EXPECT_TRUE(altSeen);
    GetKeyboardState(state);
    EXPECT_NE(state[VK_RMENU] & 0x80, 0);
    EXPECT_EQ(state[VK_LMENU] & 0x80, 0);
    // Releases Control and Alt again, so that the keys after this are not taken as combined with
    // them.
    InjectAltGr(false);
    Pump();

    // Keys are lost while another application is active.
    MakeForeign(RECT{200, 150, 300, 220});
    // The click lands on the foreign window, which takes activation away from the program; a key
    // injected afterwards must not even be queued.
    Click(210, 160);
    recorder.Clear();
    InjectKey(0x1E, false, true);
    EXPECT_FALSE(HasPendingInput());
}

// Platform 2 goes first, then 1. The test inverts Num Lock in the state array each time: the
// program's own key state follows on both, but the keyboard's light does so on platform 1 alone.
TEST(Keyboard, SetKeyboardStateMovesTheLightsOnlyOnWindows95)
{
    for (const int platform : {2, 1}) {
        desktop::DisplayProfile profile;
        profile.platformId = platform;
        desktop::SelectDisplayProfile(profile);
        BYTE state[256] = {};
        GetKeyboardState(state);
        const bool before = GetLockLights().numLock;
        state[VK_NUMLOCK] = before ? 0 : 1;
        SetKeyboardState(state);
        EXPECT_EQ(GetLockLights().numLock != before, platform == 1) << platform;
        EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, state[VK_NUMLOCK] & 1);
    }
}

// The pixels lie row by row; 320 is the width set by UseScreen().
std::uint32_t PixelAt(const std::vector<std::uint32_t>& pixels, int x, int y)
{
    return pixels[static_cast<std::size_t>(y) * 320 + x];
}

TEST(Cursors, SnapshotCompositesMaskAndImage)
{
    UseScreen();
    desktop::Surface& screen = desktop::Framebuffer();
    // The three channels differ from each other and from black and white, so an untouched, an
    // inverted and a replaced pixel cannot be confused.
    constexpr std::uint32_t background = 0x336699;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            screen.SetPixel(x, y, background);

    // Four bands of eight columns: AND/XOR 0/0, 0/1, 1/0, 1/1.
    BYTE andPlane[32 * 4], xorPlane[32 * 4];
    // A row is 4 bytes, one bit per column. The screen is ANDed with the first plane, then XORed
    // with the second: 0/0 gives black, 0/1 white, 1/0 leaves the screen alone and 1/1 inverts it.
    for (int row = 0; row < 32; ++row) {
        const BYTE andBytes[4] = {0x00, 0x00, 0xFF, 0xFF};
        const BYTE xorBytes[4] = {0x00, 0xFF, 0x00, 0xFF};
        for (int b = 0; b < 4; ++b) {
            andPlane[row * 4 + b] = andBytes[b];
            xorPlane[row * 4 + b] = xorBytes[b];
        }
    }
    const HCURSOR mono = CreateCursor(nullptr, 2, 3, 32, 32, andPlane, xorPlane);
    ASSERT_NE(mono, nullptr);
    // Moving over the bare desktop shows its arrow, so the cursor is set after the move.
    SetCursorPos(102, 53);  // the cursor's corner at (100, 50)
    SetCursor(mono);
    std::vector<std::uint32_t> shot = ScreenPixels(true);
    // With the corner at 100,50, columns 100, 108, 116 and 131 each fall into another band. 131,81
    // is the cursor's last pixel, and 132 is the first one past it.
    EXPECT_EQ(PixelAt(shot, 100, 50), 0u);
    EXPECT_EQ(PixelAt(shot, 108, 60), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(shot, 116, 70), background);
    EXPECT_EQ(PixelAt(shot, 131, 81), background ^ 0xFFFFFFu);
    EXPECT_EQ(PixelAt(shot, 132, 50), background);  // past the cursor
    // ShowCursor returns the new display count. The cursor is shown while the count is at least 0,
    // so -1 hides it and the two snapshots agree.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ScreenPixels(true), ScreenPixels(false));
    EXPECT_EQ(ShowCursor(TRUE), 0);

    // Colour: the mask's left half replaces, the right half combines.
    BYTE maskBits[32 * 4];
    for (int row = 0; row < 32; ++row) {
        const BYTE bytes[4] = {0x00, 0x00, 0xFF, 0xFF};
        for (int b = 0; b < 4; ++b)
            maskBits[row * 4 + b] = bytes[b];
    }
    const HBITMAP mask = CreateBitmap(32, 32, 1, 1, maskBits);
    const HDC memory = CreateCompatibleDC(nullptr);
    const HDC screenDC = GetDC(nullptr);
    const HBITMAP colour = CreateCompatibleBitmap(screenDC, 32, 32);
    ReleaseDC(nullptr, screenDC);
    const HGDIOBJ old = SelectObject(memory, colour);
    const HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
    RECT all{0, 0, 32, 32};
    FillRect(memory, &all, brush);
    // The bitmap has to be out of the device context before the cursor is made from it.
    SelectObject(memory, old);
    // FALSE asks for a cursor, not an icon. With the hotspot at 0,0 its corner lies exactly at the
    // pointer position.
    const ICONINFO info{FALSE, 0, 0, mask, colour};
    const HICON coloured = CreateIconIndirect(&info);
    ASSERT_NE(coloured, nullptr);
    DeleteObject(mask);  // the cursor keeps copies
    DeleteObject(colour);
    SetCursorPos(100, 50);
    SetCursor(coloured);
    shot = ScreenPixels(true);
    // Column 5 is in the half where the mask is 0 and shows the image's colour. Column 25 is in
    // the half where it is 1, and the image is XORed with the screen: 0x336699 with 0x102030 gives
    // 0x2346A9.
    EXPECT_EQ(PixelAt(shot, 105, 55), 0x102030u);
    EXPECT_EQ(PixelAt(shot, 125, 55), background ^ 0x102030u);

    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(mono, &back));
    BITMAP shape{};
    GetObject(back.hbmMask, sizeof shape, &shape);
    // A monochrome cursor has no colour bitmap, so its mask holds both planes, 32 rows each.
    EXPECT_EQ(shape.bmHeight, 64);  // AND plane above XOR plane
    EXPECT_EQ(back.xHotspot, 2u);
    EXPECT_EQ(back.hbmColor, nullptr);
    // GetIconInfo hands out a new bitmap, which the caller must delete.
    DeleteObject(back.hbmMask);
    DeleteObject(brush);
    DeleteDC(memory);
    // The two cursors created here; the arrow that the desktop showed is not in the count.
    EXPECT_EQ(LiveCursors(), 2);
    EXPECT_TRUE(DestroyCursor(mono));
    EXPECT_TRUE(DestroyCursor(coloured));
    EXPECT_EQ(LiveCursors(), 0);
    EXPECT_EQ(GetCursor(), nullptr);  // the shown one went with it
}

TEST(Cursors, ClassCursorOverTheClientAreaArrowOverAForeignWindow)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = recorder.Create("w", WS_POPUP | WS_VISIBLE, 0, nullptr, 10, 10, 100, 100);
    MakeForeign(RECT{200, 100, 260, 160});
    // The picture does not matter in this test, which compares handles.
    BYTE bits[32 * 4] = {};
    const HCURSOR own = CreateCursor(nullptr, 0, 0, 32, 32, bits, bits);
    SetClassLong(window, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(own)));
    // Whatever module asks, IDC_ARROW is the system's arrow.
    const HCURSOR arrow = LoadCursor(reinterpret_cast<HINSTANCE>(0x400000), IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursor(nullptr, IDC_ARROW), arrow);

    // GetCursor is read without a Pump() in between, so the cursor has to change while the move is
    // being injected, not when its message is handled.
    InjectMouseMove(50, 50);
    EXPECT_EQ(GetCursor(), own);
    InjectMouseMove(220, 120);
    EXPECT_EQ(GetCursor(), arrow);
    // Handles the queued moves while the class cursor still exists; it is destroyed after that.
    Pump();
    DestroyCursor(own);
}

}  // namespace
