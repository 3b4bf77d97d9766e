// The multi-window modes with Debian's clients: each top-level in a Windows window of its own,
// moved, sized, minimised, restored and closed by a user's hand on the desktop.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

// Drives real X clients against a server that gives their top-levels desktop windows, and checks
// both sides of each action: what deskctl lists about the desktop windows, and what X clients are
// told in events, properties and replies. The usual path is to start a client, wait for its
// top-level, let things settle with Idle, look the window up by title with Find, act through Desk,
// settle again and look it up afresh. A ListedWindow is a copy of one line of that list, so it
// goes stale as soon as something moves. The fixtures share these helpers and differ in the
// configuration they start the server with.
struct ListedWindow {
    std::string handle;
    std::string text;
    Area window, client;
    unsigned long style = 0, exStyle = 0;
    bool visible = false, minimized = false, active = false;
    std::string owner;
};

// Runs deskctl anew on every call and parses one window a line, so the result is a snapshot in the
// order of the output. The command's status is not looked at here: output with no matching line
// gives an empty vector.
std::vector<ListedWindow> ListWindows(const std::string& control)
{
    std::vector<ListedWindow> windows;
    std::istringstream lines(Deskctl(control, "windows").text);
    for (std::string line; std::getline(lines, line);) {
        // Windows of other classes share the desktop. Leaving them out keeps the tests that count
        // titles from counting another program's window.
        if (line.find("class=\"PernockXserver\"") == std::string::npos)
            continue;
        ListedWindow w;
        w.handle = line.substr(0, line.find(' '));
        // The title ends where the next field starts, not at the next quote, so a title with
        // quotes in it survives: text="a"b" window=... gives a"b. The 7 is the length of the
        // field's prefix, the leading space included.
        const std::size_t text = line.find(" text=\"");
        if (text != std::string::npos)
            w.text = line.substr(text + 7, line.find("\" window=") - text - 7);
        int l = 0, t = 0, r = 0, b = 0;
        // The list gives edges, while Area holds sizes: 100,80,308,260 becomes 208 by 180 at
        // 100,80. Unless all four numbers are read the area stays zero.
        if (std::sscanf(line.c_str() + line.find(" window="), " window=%d,%d,%d,%d", &l, &t, &r, &b) == 4)
            w.window = Area{l, t, r - l, b - t};
        if (std::sscanf(line.c_str() + line.find(" client="), " client=%d,%d,%d,%d", &l, &t, &r, &b) == 4)
            w.client = Area{l, t, r - l, b - t};
        std::sscanf(line.c_str() + line.find(" style="), " style=%lx exstyle=%lx", &w.style, &w.exStyle);
        w.visible = line.find(" visible=1") != std::string::npos;
        w.minimized = line.find(" minimized=1") != std::string::npos;
        w.active = line.find(" active=1") != std::string::npos;
        // Searching from owner + 1 steps over the space that begins this field and finds the one
        // that ends its value, so " owner=0x0 " gives "0x0". If the field is the last on the line,
        // substr stops at the line's end. The value stays text, to be compared with another
        // window's handle.
        const std::size_t owner = line.find(" owner=");
        w.owner = line.substr(owner + 7, line.find(' ', owner + 1) - owner - 7);
        windows.push_back(w);
    }
    return windows;
}

// Takes the first window whose title matches exactly. When none does, *found keeps its old
// content, so a struct reused between calls is current only after a true result. The title to ask
// for can change with the window's state: a minimised xlogo is found under its icon name.
bool Find(const std::string& control, const std::string& text, ListedWindow* found)
{
    for (const ListedWindow& w : ListWindows(control)) {
        if (w.text == text) {
            *found = w;
            return true;
        }
    }
    return false;
}

// These are Win32 window style bits. The caption is two bits, 0x00800000 for a border and
// 0x00400000 for a dialog frame, so a window with a mere border also gives a nonzero AND; that is
// why the tests compare with the whole mask.
constexpr unsigned long CaptionStyle = 0x00C00000;
constexpr unsigned long MinimizeBoxStyle = 0x00020000;
constexpr unsigned long PopupStyle = 0x80000000;
// An extended style bit: it is tested against exStyle, where the three above belong to style.
constexpr unsigned long ToolWindowExStyle = 0x80;

// Fixture for mode 1, and the base of the others. A derived fixture replaces SetUp and calls
// StartServer itself with its own configuration; it does not call this SetUp as well, which would
// start a server twice.
class LocalWindowManager : public EndToEnd {
protected:
    void SetUp() override { StartServer({{"WindowMode", "1"}}); }

    // Goes between an action and the look at its result, so that the window list and the X state
    // are read after the action has worked through. A failure is recorded but does not end the
    // test.
    void Idle() { EXPECT_EQ(Deskctl(server->ControlSocket(), "idle").status, 0); }
    ToolOutput Desk(const std::string& command) { return Deskctl(server->ControlSocket(), command); }

    // The events of the kind that reach the connection within a while.
    std::vector<std::vector<std::uint8_t>> Events(xcb_connection_t* connection, int kind, int milliseconds = 600)
    {
        std::vector<std::vector<std::uint8_t>> events;
        // The whole time is waited out even after a match has come. A test that expects exactly
        // one event thus also notices a second one that follows a little later.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            // xcb_poll_for_event does not send buffered requests, so without the flush a request
            // still in the buffer might not reach the server while this loop waits for its effect.
            xcb_flush(connection);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                // The top bit marks events sent with SendEvent. Masking it off counts a synthetic
                // ConfigureNotify like a real one.
                if ((event->response_type & 0x7F) == kind) {
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
                    // A core event is 32 bytes on the wire. They are copied because the event
                    // itself is freed below; callers cast the copy back to the event's type.
                    events.emplace_back(bytes, bytes + 32);
                }
                // Events of other kinds are taken off the queue and dropped too, so a later call
                // for another kind on the same connection finds just what arrived since.
                std::free(event);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return events;
    }

    // A connection of its own that selects StructureNotify on the window, the selection done.
    xcb_connection_t* WatchStructure(xcb_window_t window)
    {
        // Event masks are kept per client, so selecting on a second connection leaves the watched
        // program's own selection as it was.
        xcb_connection_t* watcher = Connect();
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(watcher, window, XCB_CW_EVENT_MASK, &mask);
        // The server handles a connection's requests in order, so the reply to this cheap query
        // proves that the selection before it is in force. Without the round trip an action
        // started next could run before the watcher is listening.
        std::free(xcb_get_input_focus_reply(watcher, xcb_get_input_focus(watcher), nullptr));
        return watcher;
    }

    // Reads the property with xprop, as another client would. When neither state is found the
    // whole output is returned, so that a failed comparison shows what xprop said.
    std::string WmState(xcb_window_t window)
    {
        const ToolOutput state = Tool("xprop -id " + std::to_string(window) + " WM_STATE");
        if (state.text.find("window state: Iconic") != std::string::npos)
            return "Iconic";
        if (state.text.find("window state: Normal") != std::string::npos)
            return "Normal";
        return state.text;
    }
};

TEST_F(LocalWindowManager, EachClientShowsInOneFramedWindowTitledWithItsName)
{
    BackgroundClient logo(server->Display(), "xlogo -fg black -bg white -geometry 200x150+100+80");
    BackgroundClient eyes(server->Display(), "xeyes -geometry 150x100+500+80");
    const xcb_window_t logoWindow = WaitForTopLevel("xlogo");
    ASSERT_NE(logoWindow, 0u) << logo.Output();
    ASSERT_NE(WaitForTopLevel("xeyes"), 0u) << eyes.Output();
    Idle();
    ListedWindow shown;
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &shown));
    EXPECT_EQ(shown.style & CaptionStyle, CaptionStyle);
    EXPECT_TRUE(shown.visible);
    // The frame stands where the client put its window, the window inside it.
    EXPECT_EQ(shown.window.x, 100);
    EXPECT_EQ(shown.window.y, 80);
    Area inside;
    ASSERT_TRUE(InsideOnRoot(logoWindow, &inside));
    // The client area holds the X window with its border of one pixel, while InsideOnRoot measures
    // within the border. Hence 1 more at the left and top, and 2 more in width: 200 inside gives a
    // client area of 202.
    EXPECT_EQ(inside.x, shown.client.x + 1);
    EXPECT_EQ(inside.y, shown.client.y + 1);
    EXPECT_EQ(inside.width + 2, shown.client.width);
    ListedWindow eyesShown;
    EXPECT_TRUE(Find(server->ControlSocket(), "xeyes", &eyesShown));
    int framed = 0;
    bool mainMinimized = false;
    for (const ListedWindow& w : ListWindows(server->ControlSocket())) {
        framed += w.text == "xlogo" || w.text == "xeyes";
        // Some listed window that is neither client's must be minimised; this is the server's main
        // window, which has nothing to show while each top-level has a window of its own.
        mainMinimized = mainMinimized || (w.minimized && w.text != "xlogo" && w.text != "xeyes");
    }
    EXPECT_EQ(framed, 2);
    EXPECT_TRUE(mainMinimized);
    // The logo draws inside its frame: black strokes on white, the caption around it.
    const Picture picture = SnapshotWhen([&](const Picture& p) {
        // Compares a point near the top middle of the X window with one in the caption, 10 pixels
        // in from the frame's corner. Snapshots are repeated until the two differ.
        return p.At(inside.x + inside.width / 2, inside.y + 5) != p.At(shown.window.x + 10, shown.window.y + 10);
    });
    // Every third pixel each way is sampled. For 200 by 150 that is 67 columns by 50 rows, 3350
    // samples, of which more than 100 must be pure white and more than 100 pure black.
    int white = 0, black = 0;
    for (int y = inside.y; y < inside.y + inside.height; y += 3) {
        for (int x = inside.x; x < inside.x + inside.width; x += 3) {
            white += picture.At(x, y) == 0xFFFFFF;
            black += picture.At(x, y) == 0x000000;
        }
    }
    EXPECT_GT(white, 100);
    EXPECT_GT(black, 100);
    EXPECT_EQ(WmState(logoWindow), "Normal");
}

TEST_F(LocalWindowManager, MovingAndSizingTheFrameGivesOneConfigureNotifyEach)
{
    BackgroundClient logo(server->Display(), "xlogo -geometry 200x150+100+80");
    const xcb_window_t window = WaitForTopLevel("xlogo");
    ASSERT_NE(window, 0u) << logo.Output();
    Idle();
    // The watcher selects after the window has settled, so the configure events of its first
    // placement do not count against the single one expected below.
    xcb_connection_t* watcher = WatchStructure(window);
    ListedWindow shown;
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &shown));
    // The position given is that of the frame's outer corner, so the X window ends up further in,
    // at the client area's corner. ConfigureNotify reports the corner outside the X border, which
    // is why it is compared with client.x without adding 1.
    ASSERT_EQ(Desk("move " + shown.handle + " 300 200").status, 0);
    Idle();
    auto moved = Events(watcher, XCB_CONFIGURE_NOTIFY);
    ASSERT_EQ(moved.size(), 1u);
    ListedWindow after;
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &after));
    EXPECT_EQ(after.window.x, 300);
    EXPECT_EQ(after.window.y, 200);
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(moved[0].data());
    EXPECT_EQ(configure->x, after.client.x);
    EXPECT_EQ(configure->y, after.client.y);
    EXPECT_EQ(configure->width, 200);

    ASSERT_EQ(Desk("size " + shown.handle + " 320 260").status, 0);
    Idle();
    auto sized = Events(watcher, XCB_CONFIGURE_NOTIFY);
    ASSERT_EQ(sized.size(), 1u);
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &after));
    EXPECT_EQ(after.window.width, 320);
    EXPECT_EQ(after.window.height, 260);
    configure = reinterpret_cast<const xcb_configure_notify_event_t*>(sized[0].data());
    // X widths leave out the border and the client area includes it, so both sides are added back:
    // with a border of 1, a client area 312 wide goes with a configured width of 310.
    EXPECT_EQ(configure->width + 2 * configure->border_width, after.client.width);
    EXPECT_EQ(configure->height + 2 * configure->border_width, after.client.height);
    const ToolOutput info = Tool("xwininfo -id " + std::to_string(window));
    // The newline ends the number: without it an expected 31 would also be found in 310.
    EXPECT_NE(info.text.find("Width: " + std::to_string(configure->width) + "\n"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("Absolute upper-left X:  " + std::to_string(after.client.x) + "\n"), std::string::npos)
        << info.text;
}

TEST_F(LocalWindowManager, PanningLeftMovesTheTopLevelAndItsClientHearsOfIt)
{
    BackgroundClient logo(server->Display(), "xlogo -geometry 200x150+500+300");
    const xcb_window_t window = WaitForTopLevel("xlogo");
    ASSERT_NE(window, 0u) << logo.Output();
    Idle();
    xcb_connection_t* watcher = WatchStructure(window);
    ListedWindow before, after;
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &before));
    ASSERT_EQ(Desk("post " + before.handle + " 0x111 30026 0").status, 0);
    Idle();
    // One step of panning must reach the client as one ConfigureNotify, as if the window had been
    // dragged there.
    const auto moved = Events(watcher, XCB_CONFIGURE_NOTIFY);
    ASSERT_EQ(moved.size(), 1u);
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &after));
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // Old minus new is positive for a move to the left. The step is a tenth of the screen's width,
    // rounded down: 102 pixels on a screen 1024 wide.
    EXPECT_EQ(before.window.x - after.window.x, screen->width_in_pixels / 10);
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(moved[0].data());
    EXPECT_EQ(configure->x, after.client.x);
}

TEST_F(LocalWindowManager, MinimisingUnmapsWithIconicStateAndRestoringMapsAgain)
{
    BackgroundClient logo(server->Display(),
                          "xlogo -geometry 200x150+100+80 -iconic -title xlogo -xrm '*iconName: logo-icon'");
    // Initially iconic: shown minimised, once.
    xcb_window_t window = 0;
    ListedWindow shown;
    // A minimised window bears its icon name as title, so the search is for logo-icon, not xlogo.
    // Up to 100 tries at 50 ms allow the client about five seconds to start.
    for (int attempt = 0; attempt < 100 && !Find(server->ControlSocket(), "logo-icon", &shown); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Idle();
    // Looked up again because the loop may have run out without a match, and because the copy it
    // made dates from before Idle.
    ASSERT_TRUE(Find(server->ControlSocket(), "logo-icon", &shown)) << logo.Output();
    EXPECT_TRUE(shown.minimized);
    ASSERT_EQ(Desk("restore " + shown.handle).status, 0);
    Idle();
    window = WaitForTopLevel("xlogo");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &shown));
    EXPECT_FALSE(shown.minimized);
    EXPECT_EQ(WmState(window), "Normal");

    xcb_connection_t* watcher = WatchStructure(window);
    ASSERT_EQ(Desk("minimize " + shown.handle).status, 0);
    Idle();
    // The watcher chose StructureNotify on the window itself, so one unmapping gives it one event.
    // A second within the waiting time would mean that the window was unmapped and mapped more
    // than once.
    EXPECT_EQ(Events(watcher, XCB_UNMAP_NOTIFY).size(), 1u);
    EXPECT_EQ(WmState(window), "Iconic");
    ListedWindow minimized;
    ASSERT_TRUE(Find(server->ControlSocket(), "logo-icon", &minimized));
    EXPECT_TRUE(minimized.minimized);
    // The handle taken before minimising still serves: the window keeps its handle, and just its
    // title changes between the name and the icon name.
    ASSERT_EQ(Desk("restore " + shown.handle).status, 0);
    Idle();
    EXPECT_EQ(Events(watcher, XCB_MAP_NOTIFY).size(), 1u);
    EXPECT_EQ(WmState(window), "Normal");
    EXPECT_TRUE(Find(server->ControlSocket(), "xlogo", &shown));
}

TEST_F(LocalWindowManager, TheCloseBoxAsksClientsThatTakeItAndEndsThoseThatDoNot)
{
    BackgroundClient logo(server->Display(), "xlogo");
    BackgroundClient eyes(server->Display(), "xeyes");
    ASSERT_NE(WaitForTopLevel("xlogo"), 0u) << logo.Output();
    ASSERT_NE(WaitForTopLevel("xeyes"), 0u) << eyes.Output();
    // A client of its own that announces no protocols.
    xcb_connection_t* raw = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(raw)).data;
    // Without a WM_PROTOCOLS property this client cannot be asked to close by message, so closing
    // its window has to end its connection.
    const xcb_window_t plain = xcb_generate_id(raw);
    xcb_create_window(raw, XCB_COPY_FROM_PARENT, plain, screen->root, 600, 400, 80, 60, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, plain, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "plain");
    xcb_map_window(raw, plain);
    xcb_flush(raw);
    ASSERT_NE(WaitForTopLevel("plain"), 0u);
    xcb_connection_t* bystander = Connect();
    Idle();
    for (const char* name : {"xeyes", "xlogo", "plain"}) {
        ListedWindow shown;
        ASSERT_TRUE(Find(server->ControlSocket(), name, &shown)) << name;
        ASSERT_EQ(Desk("close " + shown.handle).status, 0);
        Idle();
    }
    int status = -1;
    ASSERT_TRUE(eyes.WaitForExit(5000, &status)) << eyes.Output();
    // Status 0 shows that the program left by itself after being asked. One whose connection was
    // cut would leave through Xlib's default I/O error handler, which exits with 1.
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(logo.WaitForExit(5000, &status)) << logo.Output();
    EXPECT_EQ(status, 0);
    // The round trip makes xcb read from the socket and so notice that the server has closed it.
    // The reply is then null, which free accepts.
    std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
    EXPECT_NE(xcb_connection_has_error(raw), 0);
    // A connection that had no part in the closing still gets an answer, so ending one client left
    // the server and its other clients running.
    xcb_get_input_focus_reply_t* alive = xcb_get_input_focus_reply(bystander, xcb_get_input_focus(bystander), nullptr);
    EXPECT_NE(alive, nullptr);
    std::free(alive);
}

TEST_F(LocalWindowManager, TheRootOffersIconSizesAndKeepsTheRedirectForItself)
{
    const ToolOutput sizes = Tool("xprop -root WM_ICON_SIZE");
    EXPECT_NE(sizes.text.find("minimum icon size: 0 by 0"), std::string::npos) << sizes.text;
    EXPECT_NE(sizes.text.find("maximum icon size: 32 by 32"), std::string::npos) << sizes.text;
    EXPECT_NE(sizes.text.find("incremental size change: 0 by 0"), std::string::npos) << sizes.text;
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // X lets one client at a time select this on a window, and a second is refused with BadAccess.
    // No window manager was started here, so the refusal shows that the server holds the redirect
    // for its own window management.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // The checked form returns the error to this call; the unchecked one would leave it in the
    // event queue.
    xcb_generic_error_t* error =
        xcb_request_check(connection,
                          xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_code, XCB_ACCESS);
    std::free(error);
}

TEST_F(LocalWindowManager, ALongNameIsCutAndATransientBecomesAnOwnedDialog)
{
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t owner = xcb_generate_id(connection);
    const xcb_window_t dialog = xcb_generate_id(connection);
    for (const xcb_window_t window : {owner, dialog})
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 120, 90, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // 5 characters and 295 more make 300. The lookup below asks for the first 255, the length at
    // which the desktop title is cut.
    const std::string longName = "owner" + std::string(295, 'n');
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, owner, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(longName.size()), longName.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, dialog, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 6, "dialog");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, dialog, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &owner);
    xcb_map_window(connection, owner);
    xcb_map_window(connection, dialog);
    xcb_flush(connection);
    ASSERT_NE(WaitForTopLevel("dialog"), 0u);
    Idle();
    ListedWindow ownerShown, dialogShown;
    ASSERT_TRUE(Find(server->ControlSocket(), longName.substr(0, 255), &ownerShown));
    ASSERT_TRUE(Find(server->ControlSocket(), "dialog", &dialogShown));
    EXPECT_EQ(dialogShown.owner, ownerShown.handle);
    EXPECT_EQ(dialogShown.style & PopupStyle, PopupStyle);
    EXPECT_EQ(dialogShown.style & MinimizeBoxStyle, 0u);
    // Its system menu has nothing that would make it more than a dialog box.
    const ToolOutput menu = Desk("menu " + dialogShown.handle);
    ASSERT_EQ(menu.status, 0) << menu.text;
    EXPECT_NE(menu.text.find("&Close"), std::string::npos) << menu.text;
    // The ampersands are part of the text: a Windows menu marks the underlined letter that way, so
    // a plain "Minimize" would be missing from any menu and prove nothing.
    for (const char* item : {"Mi&nimize", "Ma&ximize", "&Size", "&Restore"})
        EXPECT_EQ(menu.text.find(item), std::string::npos) << item << "\n" << menu.text;
    // The dialog box goes and comes back with its owner.
    ASSERT_EQ(Desk("minimize " + ownerShown.handle).status, 0);
    Idle();
    ASSERT_TRUE(Find(server->ControlSocket(), "dialog", &dialogShown));
    // Hidden with its owner, the dialog box remains a window: it is still listed under its name,
    // merely not visible.
    EXPECT_FALSE(dialogShown.visible);
    ASSERT_EQ(Desk("restore " + ownerShown.handle).status, 0);
    Idle();
    ASSERT_TRUE(Find(server->ControlSocket(), "dialog", &dialogShown));
    EXPECT_TRUE(dialogShown.visible);
}

TEST_F(LocalWindowManager, FormatEightHintsAndSelfOwningTransientsChangeNothingElse)
{
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 120, 90, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 4, "self");
    // WM_HINTS is defined as 32-bit items, and here it comes as four single bytes. Read as one
    // little-endian word they would be the flag for an initial state with no state behind it, so
    // the window must come up as though there were no hints.
    const std::uint8_t hints[4] = {2, 0, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 8, 4, hints);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &window);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    ASSERT_NE(WaitForTopLevel("self"), 0u);
    Idle();
    ListedWindow shown;
    ASSERT_TRUE(Find(server->ControlSocket(), "self", &shown));
    // A zero handle means no owner: a window that names itself as the one it is transient for
    // stays an ordinary framed window.
    EXPECT_EQ(shown.owner, "0x0");
    EXPECT_EQ(shown.style & CaptionStyle, CaptionStyle);
    EXPECT_FALSE(shown.minimized);
}

TEST_F(LocalWindowManager, ActivatingAnotherTopLevelGivesItTheFocus)
{
    BackgroundClient logo(server->Display(), "xlogo -geometry 200x150+100+80");
    BackgroundClient eyes(server->Display(), "xeyes -geometry 150x100+500+80");
    const xcb_window_t logoWindow = WaitForTopLevel("xlogo");
    const xcb_window_t eyesWindow = WaitForTopLevel("xeyes");
    ASSERT_NE(logoWindow, 0u);
    ASSERT_NE(eyesWindow, 0u);
    Idle();
    ListedWindow first, second;
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &first));
    ASSERT_TRUE(Find(server->ControlSocket(), "xeyes", &second));
    // Which of the two clients ended up active depends on which came up last, so the test picks
    // the inactive one. Otherwise activation might change nothing and the checks below would pass
    // anyway.
    const ListedWindow& other = first.active ? second : first;
    const xcb_window_t otherWindow = first.active ? eyesWindow : logoWindow;
    // A press on the caption: the drag that starts activates the window.
    ASSERT_EQ(Desk("move " + other.handle + " " + std::to_string(other.window.x) + " " +
                   std::to_string(other.window.y + 10))
                  .status,
              0);
    Idle();
    xcb_connection_t* connection = Connect();
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, otherWindow);
    std::free(focus);
    // The X stacking order follows the Windows Z order: the activated one is on top.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    ASSERT_NE(tree, nullptr);
    const int count = xcb_query_tree_children_length(tree);
    ASSERT_GE(count, 2);
    // QueryTree lists children from the bottom of the stack to the top, so the last one is the
    // topmost.
    EXPECT_EQ(xcb_query_tree_children(tree)[count - 1], otherWindow);
    std::free(tree);
}

TEST_F(LocalWindowManager, TheMouseInsideAFrameReachesTheWindowInItsOwnCoordinates)
{
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 300, 200, 160, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 7, "pointed");
    xcb_map_window(connection, window);
    xcb_flush(connection);
    ASSERT_NE(WaitForTopLevel("pointed"), 0u);
    Idle();
    ListedWindow shown;
    ASSERT_TRUE(Find(server->ControlSocket(), "pointed", &shown));
    // This window is created with a border of 0, so its origin is the client area's corner and the
    // offsets 30 and 40 come back unchanged as event_x and event_y. Root coordinates equal desktop
    // coordinates in this mode.
    const int x = shown.client.x + 30;
    const int y = shown.client.y + 40;
    ASSERT_EQ(Desk("mouse move " + std::to_string(x) + " " + std::to_string(y)).status, 0);
    ASSERT_EQ(Desk("mouse click left").status, 0);
    Idle();
    const auto pressed = Events(connection, XCB_BUTTON_PRESS);
    ASSERT_EQ(pressed.size(), 1u);
    const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(pressed[0].data());
    EXPECT_EQ(press->event, window);
    EXPECT_EQ(press->event_x, 30);
    EXPECT_EQ(press->event_y, 40);
    EXPECT_EQ(press->root_x, x);
    EXPECT_EQ(press->root_y, y);
    // X's own warp puts the desktop's pointer at the same place.
    xcb_warp_pointer(connection, XCB_NONE, window, 0, 0, 0, 0, 10, 20);
    // Makes sure that the server has handled the warp before Idle is asked; a request still in
    // xcb's buffer would leave the pointer at the clicked place.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    Idle();
    const ToolOutput pointer = Desk("pointer");
    EXPECT_NE(pointer.text.find(std::to_string(shown.client.x + 10) + "," + std::to_string(shown.client.y + 20)),
              std::string::npos)
        << pointer.text;
}

TEST_F(LocalWindowManager, MovedOutFromUnderATopmostWindowOnlyWhatWasHiddenIsExposed)
{
    // Another application's topmost window over the right part of the window.
    const ToolOutput foreign = Desk("foreign add topmost rect=600,0,1000,600");
    ASSERT_EQ(foreign.status, 0) << foreign.text;
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE;
    // The window spans x from 500 to 700 and the topmost one begins at 600, so about its right
    // half is covered from the start.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 500, 200, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 7, "exposed");
    xcb_map_window(connection, window);
    xcb_flush(connection);
    ASSERT_NE(WaitForTopLevel("exposed"), 0u);
    Idle();
    ListedWindow before;
    ASSERT_TRUE(Find(server->ControlSocket(), "exposed", &before));
    // Takes the exposures of the first mapping off the queue; these cover parts that were in view
    // and would fail the check below.
    static_cast<void>(Events(connection, XCB_EXPOSE, 300));
    // At x 100 the window, 200 wide, is well clear of the topmost one at 600, so all of it is in
    // view after the move.
    const std::uint32_t place[2] = {100, 200};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    Idle();
    const auto exposures = Events(connection, XCB_EXPOSE);
    ASSERT_FALSE(exposures.empty());
    // What showed at the old place came along; only what the topmost window hid is exposed.
    const int hiddenFrom = 600 - before.client.x;
    for (const auto& bytes : exposures) {
        const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(bytes.data());
        EXPECT_GE(expose->x, hiddenFrom) << expose->x << "+" << expose->width;
    }
}

TEST_F(LocalWindowManager, XtermShowsFramedAndTitled)
{
    BackgroundClient xterm(server->Display(), "xterm -geometry 40x10+50+50 -title e2e-xterm");
    ListedWindow shown;
    // Waits for the window to be visible and not just listed, with ten seconds in all.
    for (int attempt = 0; attempt < 100 && !(Find(server->ControlSocket(), "e2e-xterm", &shown) && shown.visible);
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(Find(server->ControlSocket(), "e2e-xterm", &shown)) << xterm.Output();
    Idle();
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.style & CaptionStyle, CaptionStyle);
    EXPECT_EQ(shown.window.x, 50);
    EXPECT_EQ(shown.window.y, 50);
}

// A window whose WM_HINTS name a 1-bit icon pixmap, its left half set, of the given side.
xcb_window_t WindowWithIcon(xcb_connection_t* connection, const char* name, int side)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_pixmap_t icon = xcb_generate_id(connection);
    xcb_create_pixmap(connection, 1, icon, screen->root, static_cast<std::uint16_t>(side),
                      static_cast<std::uint16_t>(side));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const std::uint32_t zero[2] = {0, 0};
    // A new pixmap's content is undefined, so it is first filled with 0 throughout. The values
    // stand in the order of the mask's bits, foreground before background.
    xcb_create_gc(connection, gc, icon, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, zero);
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(side), static_cast<std::uint16_t>(side)};
    xcb_poly_fill_rectangle(connection, icon, gc, 1, &all);
    const std::uint32_t one = 1;
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &one);
    // Half the side in whole pixels: columns 0 to 15 of a 32-pixel icon, 0 to 3 of an 8-pixel one.
    const xcb_rectangle_t left{0, 0, static_cast<std::uint16_t>(side / 2), static_cast<std::uint16_t>(side)};
    xcb_poly_fill_rectangle(connection, icon, gc, 1, &left);
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 200, 200, 100, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(std::strlen(name)), name);
    // The nine 32-bit fields of WM_HINTS. The flags word 4 says that just the icon pixmap, the
    // fourth field, is valid. The pixmap is not freed here; it lives until the connection closes,
    // so the connection must stay open while the icon is being checked.
    const std::uint32_t hints[9] = {4, 0, 0, icon, 0, 0, 0, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    xcb_map_window(connection, window);
    // Sends the requests without waiting for them; ExpectHalves waits for the window to show up.
    xcb_flush(connection);
    return window;
}

// Adds the check of a window's icon as the desktop has it: deskctl writes it to a PNG in the
// server's temporary directory, and the pixels are read back from there.
class IconTest : public LocalWindowManager {
protected:
    // The two halves of the big icon differ, and how far the left half reaches.
    void ExpectHalves(const char* name, int reach)
    {
        ASSERT_NE(WaitForTopLevel(name), 0u);
        Idle();
        ListedWindow shown;
        ASSERT_TRUE(Find(server->ControlSocket(), name, &shown));
        const std::string path = server->TemporaryDirectory() + "/icon.png";
        const ToolOutput written = Desk("icon " + shown.handle + " '" + path + "'");
        ASSERT_EQ(written.status, 0) << written.text;
        Picture icon;
        ASSERT_TRUE(ReadPicture(path, &icon));
        ASSERT_EQ(icon.width, 32);
        ASSERT_EQ(icon.height, 32);
        // The two corners serve as samples of the set and the clear colour, so the test depends on
        // the halves differing and not on which colours are used.
        const std::uint32_t set = icon.At(0, 0);
        const std::uint32_t clear = icon.At(31, 0);
        EXPECT_NE(set, clear);
        for (int y = 0; y < 32; y += 5) {
            // The edge must be sharp: with a reach of 16, column 15 is still set and column 16
            // already clear, in every fifth row from 0 to 30.
            EXPECT_EQ(icon.At(reach - 1, y), set) << y;
            EXPECT_EQ(icon.At(reach, y), clear) << y;
        }
    }
};

TEST_F(IconTest, TheHintsIconPixmapBecomesTheBigIcon)
{
    xcb_connection_t* connection = Connect();
    WindowWithIcon(connection, "iconic32", 32);
    ExpectHalves("iconic32", 16);
}

class ForcedIconTest : public IconTest {
protected:
    void SetUp() override { StartServer({{"WindowMode", "1"}, {"ForceIcons", "1"}}); }
};

TEST_F(ForcedIconTest, ASmallIconPixmapIsStretchedToTheIconSize)
{
    xcb_connection_t* connection = Connect();
    WindowWithIcon(connection, "iconic8", 8);
    // The set half is 4 of 8 columns. Stretched fourfold to 32 it reaches 16, the same as for an
    // icon of full size; an icon left unstretched would have its edge at 4.
    ExpectHalves("iconic8", 16);
}

class RemoteWindowManager : public LocalWindowManager {
protected:
    // In mode 2 an X client, here twm, manages the windows in place of the server.
    void SetUp() override { StartServer({{"WindowMode", "2"}}); }
};

TEST_F(RemoteWindowManager, EachTwmFrameIsOneFramelessToolWindowThatFollowsX)
{
    BackgroundClient twm(server->Display(), "twm");
    // twm is running once the root's redirect is taken.
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    for (int attempt = 0; attempt < 100; ++attempt) {
        xcb_get_window_attributes_reply_t* root =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, screen->root), nullptr);
        // all_event_masks joins the selections of all clients, so twm's shows on this connection
        // too. Starting xlogo before that could let its window be mapped without passing through
        // twm.
        const bool taken = root != nullptr && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
        std::free(root);
        if (taken)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    BackgroundClient logo(server->Display(), "xlogo -geometry 200x150+100+80");
    ListedWindow frame;
    for (int attempt = 0; attempt < 100 && !(Find(server->ControlSocket(), "xlogo", &frame) && frame.visible);
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Idle();
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &frame)) << logo.Output() << twm.Output();
    EXPECT_TRUE(frame.visible);
    EXPECT_EQ(frame.style & CaptionStyle, 0u);
    EXPECT_EQ(frame.style & PopupStyle, PopupStyle);
    EXPECT_EQ(frame.exStyle & ToolWindowExStyle, ToolWindowExStyle);
    // Equal left edges mean that Windows adds no border of its own; the decoration in view is what
    // twm draws in X.
    EXPECT_EQ(frame.window.x, frame.client.x);
    int titled = 0;
    for (const ListedWindow& w : ListWindows(server->ControlSocket()))
        titled += w.text == "xlogo";
    // The client's window lies inside twm's frame and must not get a desktop window beside it.
    EXPECT_EQ(titled, 1);

    // The frame is the root's child above xlogo's window; moved in X, it moves on the desktop.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    ASSERT_NE(tree, nullptr);
    xcb_window_t frameWindow = 0;
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
        const xcb_window_t child = xcb_query_tree_children(tree)[index];
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, child), nullptr);
        // The frame is recognised by its place and outer width, both borders included. This works
        // because desktop and X coordinates agree when the desktop window has no frame. If several
        // children match, the last and so the uppermost is taken.
        if (geometry != nullptr && geometry->x == frame.window.x && geometry->y == frame.window.y &&
            geometry->width + 2 * geometry->border_width == frame.window.width)
            frameWindow = child;
        std::free(geometry);
    }
    std::free(tree);
    ASSERT_NE(frameWindow, 0u);
    const std::uint32_t place[2] = {400, 300};
    xcb_configure_window(connection, frameWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    Idle();
    // The request goes to twm (it holds the redirect), which places its frame near there.
    ASSERT_TRUE(Find(server->ControlSocket(), "xlogo", &frame));
    xcb_get_geometry_reply_t* moved =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frameWindow), nullptr);
    ASSERT_NE(moved, nullptr);
    // twm may shift the place asked for by a few pixels, which the tolerance allows. The desktop
    // window has no such leeway: it must stand exactly where X says the frame is.
    EXPECT_NEAR(moved->x, 400, 4);
    EXPECT_EQ(frame.window.x, moved->x);
    EXPECT_EQ(frame.window.y, moved->y);
    std::free(moved);
    // The close box is the remote window manager's business.
    ASSERT_EQ(Desk("close " + frame.handle).status, 0);
    Idle();
    int status = 0;
    // False means that the client is still running after 300 ms: closing the desktop window has
    // neither ended it nor, as the lookup after this shows, taken its window away.
    EXPECT_FALSE(logo.WaitForExit(300, &status));
    EXPECT_TRUE(Find(server->ControlSocket(), "xlogo", &frame));
}

}  // namespace
}  // namespace e2e
