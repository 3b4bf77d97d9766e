// The multi-window modes' X-side hooks inside one generation: the Windows window each top-level
// gets, its frame, where it stands, and what X changes reach it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/protocol/values.h"
#include "server/os/fatal_error.h"
#include "server/os/wait.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "shell/hwnd_records.h"
#include "tests/gdi/device_generation.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

using namespace win32;

// What the wait loop's pump does: each message dispatched, then the move it left pending (the
// test's own moves, made as if inside a dispatched message, first).
void PumpLikeTheWaitLoop()
{
    // The flag stays set for the whole drain, so handlers run from here see it as they would under
    // the wait loop. A test that set it before its own move has it carried over without a gap.
    InMessagePump = true;
    MSG message{};
    // A pass takes at most one pending move and one message. A move left by a dispatched message
    // is therefore handled at the top of the next pass, before the next message is fetched. The
    // bound of 1000 passes ends the loop even if handlers keep posting messages to each other.
    for (int i = 0; i < 1000; ++i) {
        if (PendingSyncWindow != nullptr) {
            const HWND window = PendingSyncWindow;
            // Cleared before the send, because SendMessage runs the window procedure at once: a
            // move requested while this one is handled sets the pointer again, and clearing it
            // afterwards would lose that request.
            PendingSyncWindow = nullptr;
            SendMessage(window, SyncFromHwndMessage, 0, 0);
        }
        if (!PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
            break;
        DispatchMessage(&message);
    }
    InMessagePump = false;
}

// A generation ends as the server's does, with a reset requested, and the request is cleared
// once it is gone: declared before the generation, destroyed after it.
struct GenerationEnd {
    ~GenerationEnd() { dispatchFlags = 0; }
    // ORs the bit in, so flags already raised survive. It has to run while the generation is still
    // alive, which is why the tests call it as their last step.
    static void Request() { dispatchFlags = dispatchFlags | ResetRequested; }
};

// The values index the name table in Name, so a new kind needs an entry there at the same
// position.
enum class Kind { Plain, OverrideRedirect, Transient };

// One row of expectations for a top-level of the given kind in the given mode. The style masks are
// compared bit by bit: WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so listing it as absent
// also rules out either of those two alone.
struct CreationCase {
    int mode;
    Kind kind;
    DWORD styleBits;  // all set
    DWORD styleAbsent;  // none set
    DWORD exStyleBits;
    // Whether the record must report a top frame edge greater than zero.
    bool framed;
};

// Builds the suffix of the test's name, for example mode 1 with Transient gives "local_transient".
// Mode 1 is local and other values count as remote. Google Test needs these names unique within
// the suite and made of letters, digits and underscores.
std::string Name(const CreationCase& c)
{
    const char* kinds[] = {"plain", "override", "transient"};
    return std::string(c.mode == 1 ? "local_" : "remote_") + kinds[static_cast<int>(c.kind)];
}

// Each test builds its own generation in its body, since the mode comes from the parameter.
class MultiWindowHooks : public ::testing::TestWithParam<CreationCase> {
protected:
    static gditest::DeviceOptions Options(int mode)
    {
        gditest::DeviceOptions options;
        options.width = 800;
        options.height = 600;
        options.windowMode = mode;
        return options;
    }

    // Creates an unmapped 120 by 80 window with a border of 2 and registers it under its id, so
    // that requests naming the id can find it. The caller maps it, after setting whatever
    // properties the first map has to see. Returns null, with a failure recorded, if creation
    // fails.
    WindowNode* TopLevel(gditest::DeviceGeneration& generation, ClientRecord* client, std::uint32_t id, int x, int y,
                         bool overrideRedirect)
    {
        int error = 0;
        // The value list holds one item per bit in the mask. The single 1 belongs to
        // CWOverrideRedirect and goes unused when the mask is zero.
        const std::uint32_t values[1] = {1};
        WindowNode* window = dixCreateWindow(id, generation.Root(), x, y, 120, 80, 2, InputOutput,
                                             overrideRedirect ? CWOverrideRedirect : 0, values, 0, client, 0, &error);
        // EXPECT, not ASSERT: the fatal form returns without a value, which a function returning a
        // pointer can't do. Callers check for null themselves.
        EXPECT_NE(window, nullptr) << error;
        if (window != nullptr) {
            EXPECT_TRUE(AddResource(id, ResourceTypeWindow, window));
        }
        return window;
    }

    static void Pump() { PumpLikeTheWaitLoop(); }

    // The Windows client area on the desktop is the X window's border box.
    static void ExpectClientIsBorderBox(const WindowNode* window)
    {
        const WindowHwndRecord* record = HwndRecordOf(window);
        // A fatal failure here leaves only this helper, and the calling test carries on with its
        // next statement.
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->hwnd, nullptr);
        RECT client{};
        POINT corner{0, 0};
        ASSERT_TRUE(GetClientRect(record->hwnd, &client));
        ASSERT_TRUE(ClientToScreen(record->hwnd, &corner));
        // The drawable's origin and size describe the inside of the window, so the border is taken
        // off the corner once and added to the size twice: 120 by 80 with a border of 2 needs a
        // client area of 124 by 84.
        const int border = window->borderWidth;
        EXPECT_EQ(corner.x, window->drawable.x - border);
        EXPECT_EQ(corner.y, window->drawable.y - border);
        EXPECT_EQ(client.right, window->drawable.width + 2 * border);
        EXPECT_EQ(client.bottom, window->drawable.height + 2 * border);
        // Both counters must be back at zero once the messages are drained, so their increments
        // and decrements have to balance on the paths taken by creating and mapping.
        EXPECT_EQ(record->busyCount, 0);
        EXPECT_EQ(record->syncFromWindowsCount, 0);
    }
};

TEST_P(MultiWindowHooks, EachTopLevelGetsAWindowWhoseClientAreaIsItsBorderBox)
{
    const CreationCase c = GetParam();
    GenerationEnd end;
    gditest::DeviceGeneration generation(Options(c.mode));
    ASSERT_TRUE(generation.Ok());
    ASSERT_TRUE(CreateMainWindow());
    ClientRecord* client = generation.AddClient(1);
    WindowNode* owner = TopLevel(generation, client, 0x400001, 30, 40, false);
    WindowNode* window = TopLevel(generation, client, 0x400002, 200, 150, c.kind == Kind::OverrideRedirect);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(window, nullptr);
    if (c.kind == Kind::Transient) {
        const std::uint32_t ownerId = owner->drawable.id;
        // Set before the map, so the window's kind is already known when it is first shown. The
        // value is one 32-bit item, the owner's window id.
        ASSERT_EQ(SetWindowProperty(window, WmTransientForAtom, WindowAtom, 32, PropModeReplace, 1, &ownerId, true),
                  0);
    }
    ASSERT_EQ(dixMapWindow(owner, client), 0);
    ASSERT_EQ(dixMapWindow(window, client), 0);
    Pump();
    const WindowHwndRecord* record = HwndRecordOf(window);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->hwnd, nullptr);
    // GetWindowLong returns a signed value and WS_POPUP is the top bit, so the cast keeps the mask
    // comparisons unsigned.
    const auto style = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_EXSTYLE));
    EXPECT_EQ(style & c.styleBits, c.styleBits) << std::hex << style;
    EXPECT_EQ(style & c.styleAbsent, 0u) << std::hex << style;
    EXPECT_EQ(exStyle & c.exStyleBits, c.exStyleBits) << std::hex << exStyle;
    EXPECT_TRUE(IsWindowVisible(record->hwnd));
    EXPECT_EQ(record->frameTop > 0, c.framed);
    // The Windows-level owner is only checked in mode 1; the mode 2 transient is checked by its
    // styles and geometry alone.
    if (c.kind == Kind::Transient && c.mode == 1) {
        EXPECT_EQ(GetWindow(record->hwnd, GW_OWNER), HwndRecordOf(owner)->hwnd);
        EXPECT_EQ(record->owner, owner);
    }
    ExpectClientIsBorderBox(window);
    ExpectClientIsBorderBox(owner);
    // The window rectangle is the outer one: the border box and the frame.
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(record->hwnd, &outer));
    // For example, with drawable.x at 202, a width of 120, a border of 2 and no frame, the outer
    // rectangle runs from 200 to 324. A frame widens it by its own edge on each side.
    const int border = window->borderWidth;
    EXPECT_EQ(outer.left, window->drawable.x - border - record->frameLeft);
    EXPECT_EQ(outer.top, window->drawable.y - border - record->frameTop);
    EXPECT_EQ(outer.right, window->drawable.x + window->drawable.width + border + record->frameRight);
    EXPECT_EQ(outer.bottom, window->drawable.y + window->drawable.height + border + record->frameBottom);
    DestroyMainWindow();
    GenerationEnd::Request();
}

// In mode 1 a plain window gets a full sizable frame, a transient a fixed dialog frame and an
// override-redirect window none. In mode 2 all three kinds are unframed popups with the tool
// window style. The lambda names each case through Name.
INSTANTIATE_TEST_SUITE_P(
    Modes, MultiWindowHooks,
    ::testing::Values(
        CreationCase{1, Kind::Plain, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU, WS_POPUP, 0, true},
        CreationCase{1, Kind::OverrideRedirect, WS_POPUP | WS_SYSMENU, WS_CAPTION | WS_THICKFRAME, 0, false},
        CreationCase{1, Kind::Transient, WS_POPUP | WS_DLGFRAME | WS_SYSMENU, WS_THICKFRAME, WS_EX_DLGMODALFRAME,
                     true},
        CreationCase{2, Kind::Plain, WS_POPUP | WS_SYSMENU, WS_CAPTION | WS_THICKFRAME, WS_EX_TOOLWINDOW, false},
        CreationCase{2, Kind::OverrideRedirect, WS_POPUP | WS_SYSMENU, WS_CAPTION, WS_EX_TOOLWINDOW, false},
        CreationCase{2, Kind::Transient, WS_POPUP | WS_SYSMENU, WS_CAPTION | WS_DLGFRAME, WS_EX_TOOLWINDOW, false}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return Name(info.param); });

// The mode is fixed at 1, so the generation can be a member. Members are built in declaration
// order and destroyed in reverse, which puts the generation's end between TearDown and the
// clearing of the reset request.
class LocalWindowManagerHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(generation.Ok());
        ASSERT_TRUE(CreateMainWindow());
        client = generation.AddClient(1);
    }
    void TearDown() override
    {
        DestroyMainWindow();
        GenerationEnd::Request();
    }
    // Creates a 100 by 60 window with a border of 1, titles it, maps it and drains the messages,
    // so the caller starts from a settled window. The title carries the id in decimal: 0x400001
    // becomes "window 4194305".
    WindowNode* Mapped(std::uint32_t id, int x, int y)
    {
        int error = 0;
        WindowNode* window =
            dixCreateWindow(id, generation.Root(), x, y, 100, 60, 1, InputOutput, 0, nullptr, 0, client, 0, &error);
        EXPECT_NE(window, nullptr);
        if (window == nullptr)
            return nullptr;
        EXPECT_TRUE(AddResource(id, ResourceTypeWindow, window));
        const std::string name = "window " + std::to_string(id);
        EXPECT_EQ(SetWindowProperty(window, WmNameAtom, StringAtom, 8, PropModeReplace,
                                    static_cast<std::uint32_t>(name.size()), name.data(), true),
                  0);
        EXPECT_EQ(dixMapWindow(window, client), 0);
        Pump();
        return window;
    }
    static void Pump() { PumpLikeTheWaitLoop(); }
    static gditest::DeviceOptions Options()
    {
        gditest::DeviceOptions options;
        options.width = 800;
        options.height = 600;
        options.windowMode = 1;
        return options;
    }

    GenerationEnd end;
    gditest::DeviceGeneration generation{Options()};
    ClientRecord* client = nullptr;
};

// Checks the position twice: straight after the request, since the frame must move within the
// call, and again after the pump, since the messages caused by that move must not come back as a
// second change to X.
TEST_F(LocalWindowManagerHooks, AClientsConfigureMovesTheFrameOnceWithoutAnEcho)
{
    WindowNode* window = Mapped(0x400001, 50, 60);
    ASSERT_NE(window, nullptr);
    WindowHwndRecord* record = HwndRecordOf(window);
    // The first map stood the frame where the client placed the window.
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(record->hwnd, &outer));
    // In this mode the client's coordinates place the outer corner of the frame, not the corner of
    // the X window.
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 60);
    const std::uint32_t values[2] = {300, 200};
    ASSERT_EQ(ConfigureWindow(window, CWX | CWY, values, client), 0);
    ASSERT_TRUE(GetWindowRect(record->hwnd, &outer));
    EXPECT_EQ(outer.left, 300);
    EXPECT_EQ(outer.top, 200);
    const int x = window->drawable.x;
    const int y = window->drawable.y;
    // The inside begins past the left frame edge and the border of 1: with a left edge of 4 it
    // would be at 305.
    EXPECT_EQ(x, 300 + record->frameLeft + 1);
    EXPECT_EQ(y, 200 + record->frameTop + 1);
    Pump();
    EXPECT_EQ(window->drawable.x, x);
    EXPECT_EQ(window->drawable.y, y);
    ASSERT_TRUE(GetWindowRect(record->hwnd, &outer));
    EXPECT_EQ(outer.left, 300);
    EXPECT_EQ(record->busyCount, 0);
    EXPECT_EQ(record->syncFromWindowsCount, 0);
}

TEST_F(LocalWindowManagerHooks, AMoveOnTheDesktopComesBackToXInsideTheFrame)
{
    WindowNode* window = Mapped(0x400001, 50, 60);
    ASSERT_NE(window, nullptr);
    WindowHwndRecord* record = HwndRecordOf(window);
    // As the user's drag: inside the pump.
    InMessagePump = true;
    // The size given is the outer one. X must end up with it less both frame edges and both
    // borders: with edges of 4 and 4, a width of 200 leaves 190.
    ASSERT_TRUE(MoveWindow(record->hwnd, 400, 300, 200, 150, TRUE));
    Pump();
    EXPECT_EQ(window->drawable.x, 400 + record->frameLeft + 1);
    EXPECT_EQ(window->drawable.y, 300 + record->frameTop + 1);
    EXPECT_EQ(window->drawable.width, 200 - record->frameLeft - record->frameRight - 2);
    EXPECT_EQ(window->drawable.height, 150 - record->frameTop - record->frameBottom - 2);
    // Sized down to nothing but its frame, the window keeps an inside of one pixel.
    InMessagePump = true;
    // The flag was set again because the pump clears it on leaving. With edges of 4 and 4, the
    // plain sum would be 4 - 8 - 2 = -6, and an X window can't have a width or height below 1.
    ASSERT_TRUE(MoveWindow(record->hwnd, 400, 300, 4, 4, TRUE));
    Pump();
    EXPECT_EQ(window->drawable.width, 1);
    EXPECT_EQ(window->drawable.height, 1);
    EXPECT_EQ(record->busyCount, 0);
    EXPECT_EQ(record->syncFromWindowsCount, 0);
}

TEST_F(LocalWindowManagerHooks, HintsAndTransientsOfTheWrongShapeAreIgnored)
{
    WindowNode* a = Mapped(0x400001, 10, 10);
    WindowNode* b = Mapped(0x400002, 300, 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Format 8: bytes, not the flags and items of the hints.
    const std::uint8_t hints[12] = {2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    // Read as 32-bit little-endian items, these bytes would be 2, 0 and 3, a plausible set of
    // hints, so the flags staying zero shows that the format is checked and not only the length.
    ASSERT_EQ(SetWindowProperty(a, WmHintsAtom, WmHintsAtom, 8, PropModeReplace, 12, hints, true), 0);
    EXPECT_EQ(HwndRecordOf(a)->wmHintFlags, 0u);
    // Transient for itself, then a loop of two: the owner chain never leads back.
    const std::uint32_t self = a->drawable.id;
    ASSERT_EQ(SetWindowProperty(a, WmTransientForAtom, WindowAtom, 32, PropModeReplace, 1, &self, true), 0);
    EXPECT_EQ(HwndRecordOf(a)->owner, nullptr);
    const std::uint32_t bId = b->drawable.id;
    ASSERT_EQ(SetWindowProperty(a, WmTransientForAtom, WindowAtom, 32, PropModeReplace, 1, &bId, true), 0);
    EXPECT_EQ(HwndRecordOf(a)->owner, b);
    // The window a already has b as its owner, so accepting this would close the loop. The request
    // still succeeds as a property change; only the ownership is refused.
    ASSERT_EQ(SetWindowProperty(b, WmTransientForAtom, WindowAtom, 32, PropModeReplace, 1, &self, true), 0);
    EXPECT_EQ(HwndRecordOf(b)->owner, nullptr);
    EXPECT_NE(HwndRecordOf(a)->hwnd, nullptr);
    EXPECT_NE(HwndRecordOf(b)->hwnd, nullptr);
    EXPECT_TRUE(IsWindow(HwndRecordOf(a)->hwnd));
    EXPECT_TRUE(IsWindow(HwndRecordOf(b)->hwnd));
    // Its owner gone, the dialog box owns up to no window, and may become another's.
    WindowNode* c = Mapped(0x400003, 500, 10);
    ASSERT_NE(c, nullptr);
    // Destroys b through its registered id, so the pointer b is dead from here on. The record of a
    // must drop its owner as well, or it would be left pointing at freed memory.
    DeleteResource(b->drawable.id, 0);
    EXPECT_EQ(HwndRecordOf(a)->owner, nullptr);
    const std::uint32_t cId = c->drawable.id;
    ASSERT_EQ(SetWindowProperty(a, WmTransientForAtom, WindowAtom, 32, PropModeReplace, 1, &cId, true), 0);
    EXPECT_EQ(HwndRecordOf(a)->owner, c);
    // The dialog box kept its title through the recreation of its Windows window.
    char text[64] = "";
    GetWindowText(HwndRecordOf(a)->hwnd, text, sizeof text);
    EXPECT_STREQ(text, "window 4194305");
}

}  // namespace

namespace {

TEST_F(LocalWindowManagerHooks, AnIconicHintMinimisesTheFirstMapOnly)
{
    int error = 0;
    WindowNode* window = dixCreateWindow(0x400001, generation.Root(), 40, 40, 100, 60, 0, InputOutput, 0, nullptr, 0,
                                         client, 0, &error);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(AddResource(0x400001, ResourceTypeWindow, window));
    // Flags 2 says that the state item is valid, and the third item, 3, asks for the iconic state.
    // The property stays on the window, so it is still there at the second map, which must
    // nevertheless show the window normally.
    const std::uint32_t hints[9] = {2, 1, 3, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(SetWindowProperty(window, WmHintsAtom, WmHintsAtom, 32, PropModeReplace, 9, hints, true), 0);
    ASSERT_EQ(dixMapWindow(window, client), 0);
    Pump();
    const WindowHwndRecord* record = HwndRecordOf(window);
    EXPECT_TRUE(IsIconic(record->hwnd));
    ASSERT_EQ(dixUnmapWindow(window, false), 0);
    ASSERT_EQ(dixMapWindow(window, client), 0);
    Pump();
    EXPECT_FALSE(IsIconic(record->hwnd));
    EXPECT_TRUE(IsWindowVisible(record->hwnd));
    EXPECT_EQ(record->state, 0u);
}

TEST(RemoteMouseActivate, AnotherTopLevelActiveOrAnInertPopupKeepsTheActivation)
{
    gditest::DeviceOptions options;
    options.width = 800;
    options.height = 600;
    options.windowMode = 2;
    GenerationEnd end;
    gditest::DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ASSERT_TRUE(CreateMainWindow());
    ClientRecord* client = generation.AddClient(1);
    int error = 0;
    const std::uint32_t on[1] = {1};
    WindowNode* a = dixCreateWindow(0x400001, generation.Root(), 10, 10, 100, 60, 0, InputOutput, 0, nullptr, 0,
                                    client, 0, &error);
    WindowNode* b = dixCreateWindow(0x400002, generation.Root(), 300, 10, 100, 60, 0, InputOutput, 0, nullptr, 0,
                                    client, 0, &error);
    WindowNode* popup = dixCreateWindow(0x400003, generation.Root(), 500, 10, 100, 60, 0, InputOutput,
                                        CWOverrideRedirect, on, 0, client, 0, &error);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(popup, nullptr);
    // All three are mapped before the one pump, so their Windows windows are settled before
    // activation is touched.
    for (WindowNode* window : {a, b, popup})
        ASSERT_EQ(dixMapWindow(window, client), 0);
    PumpLikeTheWaitLoop();
    SetActiveWindow(HwndRecordOf(a)->hwnd);
    // SendMessage calls the window procedure directly and returns its answer, so no real click is
    // needed. With a active, b must decline; once the main window is active instead, the same
    // message to b must be accepted.
    EXPECT_EQ(SendMessage(HwndRecordOf(b)->hwnd, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
    SetActiveWindow(DisplayInfo.mainWindow);
    EXPECT_EQ(SendMessage(HwndRecordOf(b)->hwnd, WM_MOUSEACTIVATE, 0, 0), MA_ACTIVATE);
    // An override-redirect top-level that selects nothing hands the activation to the main window.
    EXPECT_EQ(SendMessage(HwndRecordOf(popup)->hwnd, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
    EXPECT_EQ(GetActiveWindow(), DisplayInfo.mainWindow);
    DestroyMainWindow();
    GenerationEnd::Request();
}

}  // namespace
