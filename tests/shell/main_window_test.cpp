/*
 * Creates the server's main window, sends it messages and checks the replies, the trace text and
 * the globals they change. The fixture puts a recorder in place of the window's default procedure,
 * so a test can tell a message that was swallowed from one that was passed on. Configuration,
 * display information, dispatch flags and palette are shared by the whole process, so what a test
 * changes has to be put back by the test or by the teardown. The icon test at the end does without
 * the fixture, as it creates one window for each platform it tries.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "gdi/palettes.h"
#include "server/os/fatal_error.h"
#include "shell/config.h"
#include "shell/entry.h"
#include "tests/server/trace_capture.h"
#include "win32/desktop/display_profile.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/input.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/scripted_answers.h"
#include "win32/user32/window_listing.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

struct DefaultCall {
    UINT message;
    WPARAM wParam;
};
// Global because the recorder is a plain function without a context pointer; the fixture clears it
// for each test.
std::vector<DefaultCall> defaultCalls;

// Notes the message and still calls the real DefWindowProc, so the window behaves as it would
// without the recorder.
LRESULT RecordingDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    defaultCalls.push_back({message, wParam});
    return DefWindowProc(window, message, wParam, lParam);
}

// Compares the whole wParam, so the low bits of a system command count: SC_CLOSE | 2 and SC_CLOSE
// are different entries.
bool DefaultSaw(UINT message, WPARAM wParam)
{
    for (const DefaultCall& call : defaultCalls)
        if (call.message == message && call.wParam == wParam)
            return true;
    return false;
}

// The main window of a default configuration, with what it hands to DefWindowProc recorded.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetConfigDefaults(&ServerConfig);
        ServerConfig.StartMaximized = 0;
        DisplayInfo.WindowsPlatformId = 2;
        dispatchFlags = 0;
        ASSERT_TRUE(CreateMainWindow());
        main = DisplayInfo.mainWindow;
        // The recorder goes in after the window exists, with an empty list, so messages of the
        // creation do not count as passed on by a test.
        defaultCalls.clear();
        MainWindowDefault = RecordingDefault;
    }
    void TearDown() override
    {
        // The real default comes back first, so the destruction is not recorded and the next
        // window starts without the recorder.
        MainWindowDefault = DefWindowProc;
        DestroyMainWindow();
        MSG message{};
        // Messages are removed but not dispatched, since their window is gone. A WM_QUIT left here
        // would otherwise be met by the next test that reads the queue.
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        dispatchFlags = 0;
        SystemColors.StaticColorsTaken = SystemColors.StaticColorsWanted = false;
        FreeConfigStrings(&ServerConfig);
    }

    bool Logged(const std::string& text) const { return trace.Text().find(text) != std::string::npos; }

    HWND main = nullptr;
    // As a member it is constructed before SetUp and destroyed after TearDown, so it lives through
    // the window's creation and destruction.
    TraceCapture trace;
};

struct MinMaxCase {
    int maxWidth, maxHeight;
    bool showTitle, showMenu;
    int windowMode;
    LONG width, height;  // what comes back for a maximised size of 1000 x 800
};

TEST_F(MainWindow, MinMaxInfoHoldsTheMaximisedWindowToTheRoot)
{
    DisplayInfo.frameWidth = 4;
    DisplayInfo.frameHeight = 5;
    DisplayInfo.captionHeight = 20;
    DisplayInfo.menuHeight = 18;
    // The limit is the root size plus two frame widths, and for the height also the caption and
    // the menu when they are shown: 640 + 2*4 = 648 and 480 + 2*5 + 20 = 510, or 528 with the
    // menu's 18. It can only shrink the size offered: 1200 + 8 exceeds 1000, so 1000 stays. A root
    // width of 0 or window mode 1 leaves both dimensions alone.
    const MinMaxCase cases[] = {
        {640, 480, true, false, 0, 648, 510},   {640, 480, false, false, 0, 648, 490},
        {640, 480, true, true, 0, 648, 528},    {640, 480, false, true, 0, 648, 508},
        {1200, 480, true, false, 0, 1000, 510}, {640, 900, true, false, 0, 648, 800},
        {0, 480, true, false, 0, 1000, 800},    {640, 480, true, false, 1, 1000, 800},
    };
    for (const MinMaxCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.maxWidth << "x" << test.maxHeight << " title " << test.showTitle
                                        << " menu " << test.showMenu << " mode " << test.windowMode);
        DisplayInfo.maxWidth = test.maxWidth;
        DisplayInfo.maxHeight = test.maxHeight;
        ServerConfig.ShowTitle = test.showTitle;
        ServerConfig.ShowMenu = test.showMenu;
        ServerConfig.WindowMode = test.windowMode;
        MINMAXINFO info{};
        info.ptMaxSize = info.ptMaxTrackSize = POINT{1000, 800};
        EXPECT_EQ(MainWndProc(main, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
        EXPECT_EQ(info.ptMaxSize.x, test.width);
        EXPECT_EQ(info.ptMaxTrackSize.x, test.width);
        EXPECT_EQ(info.ptMaxSize.y, test.height);
        EXPECT_EQ(info.ptMaxTrackSize.y, test.height);
    }
    // The last case leaves mode 1 behind, so it is put back before the teardown destroys the
    // window.
    ServerConfig.WindowMode = 0;
    EXPECT_TRUE(Logged("Event:  MINMAX    Root Window\n"));
}

TEST_F(MainWindow, TraceCommandDumpsOnlyForWParamZero)
{
    // A message number of 0 would be WM_NULL, and the sends below would then test nothing.
    ASSERT_NE(TraceCommandMessage, 0u);
    // The captured trace keeps growing, so the send that must print nothing has to come before the
    // one that prints.
    SendMessage(main, TraceCommandMessage, 1, 0);
    EXPECT_FALSE(Logged("displayInfo:"));
    EXPECT_FALSE(Logged("Ovela X 3.05"));
    SendMessage(main, TraceCommandMessage, 0, 0);
    EXPECT_TRUE(Logged("displayInfo:\n\tOS              = Win NT\n"));
    EXPECT_TRUE(Logged("Ovela X 3.05"));
}

TEST_F(MainWindow, QueryNewPaletteRealisesTheScreenPalette)
{
    ActiveWindowsPalette = nullptr;
    EXPECT_EQ(SendMessage(main, WM_QUERYNEWPALETTE, 0, 0), 0);
    EXPECT_TRUE(Logged("MainWndProc: WM_QUERYNEPALETTE: ERROR: ActiveWindowsPalette not set\n"));

    desktop::DisplayProfile profile;
    // A palette is realised into the system's colours on a palettised display, hence the 8-bit
    // profile; the default one is selected again at the end.
    profile.format = desktop::PixelFormat::Pal8;
    desktop::SelectDisplayProfile(profile);
    // LOGPALETTE already contains one entry, so 255 more make room for 256.
    std::vector<BYTE> storage(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    // The entries are reached through the storage and the field's offset, because palPalEntry is
    // declared with a single element and the index runs to 255.
    auto* entries = reinterpret_cast<PALETTEENTRY*>(storage.data() + offsetof(LOGPALETTE, palPalEntry));
    // Red rises as green falls, so the 256 entries are all different: entry 0 is (0, 255, 7) and
    // entry 255 is (255, 0, 7).
    for (int i = 0; i < 256; ++i)
        entries[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0};
    ActiveWindowsPalette = CreatePalette(palette);
    ASSERT_NE(ActiveWindowsPalette, nullptr);
    // The window is made active first, because the foreground palette belongs to the window in
    // front.
    SetActiveWindow(main);
    const LRESULT count = SendMessage(main, WM_QUERYNEWPALETTE, 0, 0);
    EXPECT_GT(count, 0);
    EXPECT_TRUE(ForegroundRealizeChanged);
    EXPECT_TRUE(SystemColors.ServerInForeground);
    EXPECT_TRUE(Logged("MainWndProc: WM_QUERYNEWPALETTE: Realized <" + std::to_string(count) +
                       "> colors in foreground palette\n"));
    // The background pass finds the colours already mapped by the foreground pass, so it changes
    // none.
    EXPECT_TRUE(Logged("MainWndProc: WM_QUERYNEWPALETTE: Realized <0> colors in background palette\n"));
    // Without a client wanting static colours the system palette's use is left alone.
    EXPECT_FALSE(Logged("NOSTATIC"));
    EXPECT_FALSE(SystemColors.StaticColorsTaken);
    // Realised already: nothing changes the second time.
    EXPECT_EQ(SendMessage(main, WM_QUERYNEWPALETTE, 0, 0), 0);
    EXPECT_FALSE(ForegroundRealizeChanged);

    // The global is cleared together with the deletion, so the teardown does not meet a handle to
    // a deleted palette.
    DeleteObject(ActiveWindowsPalette);
    ActiveWindowsPalette = nullptr;
    desktop::SelectDisplayProfile(desktop::DisplayProfile{});
}

TEST_F(MainWindow, SystemCommandsChosenWithTheMouseReachDefWindowProc)
{
    // SC_MOVE from the caption carries HTCAPTION in its low bits and the cursor in lParam.
    const WPARAM moveFromCaption = SC_MOVE | HTCAPTION;
    // SC_MOVE is F010 and HTCAPTION 2, which makes the f012 in the log; ypos is the high word of
    // lParam, here 12.
    SendMessage(main, WM_SYSCOMMAND, moveFromCaption, MAKELPARAM(30, 12));
    EXPECT_TRUE(DefaultSaw(WM_SYSCOMMAND, moveFromCaption));
    EXPECT_TRUE(Logged("SysCmd:  cmd = f012, ypos = 12, processSys = 0\n"));
    EXPECT_FALSE(Logged("Cmd:  cmd = f012, processSys"));  // the line of other commands
    // From the keyboard without a pass key it is swallowed; with one it passes.
    defaultCalls.clear();
    SendMessage(main, WM_SYSCOMMAND, SC_KEYMENU, 0);
    EXPECT_FALSE(DefaultSaw(WM_SYSCOMMAND, SC_KEYMENU));
    // The flag is global, so it is raised for this one send and lowered again before the checks.
    processSys = true;
    SendMessage(main, WM_SYSCOMMAND, SC_KEYMENU, 0);
    processSys = false;
    EXPECT_TRUE(DefaultSaw(WM_SYSCOMMAND, SC_KEYMENU));
    // An accelerator without a pass key does nothing.
    defaultCalls.clear();
    // The high word 1 marks a WM_COMMAND as coming from an accelerator; a menu choice has 0 there.
    SendMessage(main, WM_COMMAND, MAKEWPARAM(30025, 1), 0);
    EXPECT_TRUE(defaultCalls.empty());
    EXPECT_FALSE(AcceleratorUsedWithPassKey);
}

TEST_F(MainWindow, ClosingChangesNothingUntilTheExitGoesAhead)
{
    ServerConfig.EnableCloseWarning = 1;
    // Zero at the start lets the 1 expected after the exit show that the exit itself set it. The
    // two colour flags start as true for the same reason.
    ServerConfig.PreserveSystemColors = 0;
    SystemColors.StaticColorsTaken = SystemColors.StaticColorsWanted = true;
    // The answer is queued before the send, because the message box opens and has to be answered
    // inside that SendMessage.
    ASSERT_TRUE(QueueMessageBoxAnswer(IDNO));
    // Windows uses the low four bits of a system command itself, so the close must be recognised
    // with them set as well. After the No it must not reach the default procedure.
    SendMessage(main, WM_SYSCOMMAND, SC_CLOSE | 2, 0);
    EXPECT_EQ(dispatchFlags, 0);
    EXPECT_TRUE(SystemColors.StaticColorsTaken);
    EXPECT_TRUE(SystemColors.StaticColorsWanted);
    EXPECT_EQ(ServerConfig.PreserveSystemColors, 0);
    EXPECT_FALSE(DefaultSaw(WM_SYSCOMMAND, SC_CLOSE | 2));
    ASSERT_FALSE(ShownMessageBoxes().empty());
    EXPECT_EQ(ShownMessageBoxes().back().caption, "Warning");
    EXPECT_EQ(ShownMessageBoxes().back().text, "This will exit the server.\nExit now?");

    ASSERT_TRUE(QueueMessageBoxAnswer(IDYES));
    SendMessage(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    // Masked, so other dispatch flags raised along with the request do not matter.
    EXPECT_EQ(dispatchFlags & TerminateRequested, TerminateRequested);
    EXPECT_FALSE(SystemColors.StaticColorsTaken);
    EXPECT_FALSE(SystemColors.StaticColorsWanted);
    EXPECT_EQ(ServerConfig.PreserveSystemColors, 1);
    EXPECT_TRUE(Logged("quit:\n"));
    // DefWindowProc turns it into WM_CLOSE, which destroys nothing.
    EXPECT_TRUE(DefaultSaw(WM_SYSCOMMAND, SC_CLOSE));
    EXPECT_TRUE(IsWindow(main));
}

TEST_F(MainWindow, PositionChangeLogNamesBothWindows)
{
    const HWND other = CreateWindowEx(0, MainWindowClass, "Other", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // The three flags are the ones the log spells out as noactivate, nomove and nosize, and the
    // second handle is the window named after the word after.
    WINDOWPOS position{main, other, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE};
    MainWndProc(main, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_TRUE(Logged("Event:  POSCHANGED Root Window, noactivate nomove nosize after Other \n"));
    // HWND_TOP is the value 0 and not a window with a title, so the log has to fall back to the
    // number.
    position.hwndInsertAfter = HWND_TOP;
    MainWndProc(main, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_TRUE(Logged("Event:  POSCHANGED Root Window, noactivate nomove nosize after hWnd 0 (top)\n"));
    DestroyWindow(other);
}

TEST_F(MainWindow, PostedRegionIsDeletedOnceServed)
{
    const HRGN region = CreateRectRgn(2, 3, 40, 50);
    ASSERT_NE(region, nullptr);
    // Once posted, the region belongs to the window that serves the message, so the test never
    // deletes it.
    ASSERT_TRUE(PostMessage(main, ExposeRegionMessage, 1, reinterpret_cast<LPARAM>(region)));
    MSG message{};
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&message);
    RECT box{};
    EXPECT_EQ(GetRgnBox(region, &box), ERROR);  // gone
    // A stale region is left alone.
    EXPECT_EQ(SendMessage(main, ExposeRegionMessage, 0, reinterpret_cast<LPARAM>(region)), 0);
}

TEST_F(MainWindow, DestroyedMainWindowEndsTheServer)
{
    EXPECT_TRUE(DestroyWindow(main));
    EXPECT_TRUE(Logged("X lost focus - destruction of root window\n"));
    MSG message{};
    bool quit = false;
    // The loop goes on after WM_QUIT has been seen, so the queue is empty when it ends.
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE))
        quit = quit || message.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

}  // namespace

namespace {

// Null means either that the window has no big icon or that it is not in the listing.
HICON ListedBigIcon(HWND window)
{
    for (const WindowSnapshot& snapshot : SnapshotWindows())
        if (snapshot.hwnd == window)
            return snapshot.bigIcon;
    return nullptr;
}

TEST(MainWindowIcon, IsSetExceptOnWin32sAndTheOldShell)
{
    struct Case {
        int platform;
        int oldShell;
        bool icon;
    };
    // Platform 2 is NT, 1 is Windows 95 and its successors, and 0 is Win32s. The old shell goes
    // without an icon on NT too, so the platform alone does not decide.
    const Case cases[] = {{2, 0, true}, {1, 0, true}, {2, 1, false}, {0, 1, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << test.platform << " old shell " << test.oldShell);
        SetConfigDefaults(&ServerConfig);
        DisplayInfo.WindowsPlatformId = test.platform;
        DisplayInfo.oldShell = test.oldShell;
        ASSERT_TRUE(CreateMainWindow());
        EXPECT_EQ(ListedBigIcon(DisplayInfo.mainWindow) != nullptr, test.icon);
        EXPECT_EQ(GetClassLong(DisplayInfo.mainWindow, GCL_HICON) != 0, test.icon);
        // The icon itself is expected in every case, also where neither the window nor its class
        // is given it.
        EXPECT_NE(ServerIcon, nullptr);
        // Destroyed inside the loop, so the next case creates its window under its own platform
        // and shell values.
        DestroyMainWindow();
    }
    DisplayInfo.WindowsPlatformId = 2;
    DisplayInfo.oldShell = 0;
    MSG message{};
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    FreeConfigStrings(&ServerConfig);
}

}  // namespace
