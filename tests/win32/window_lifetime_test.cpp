/*
 * Follows windows from creation to destruction and checks what remains afterwards: refused
 * creations, dead handles, posted messages, timers and window classes. Most tests create windows
 * through a message recorder, which logs what each window hears and can override the answer to a
 * chosen message. Others register a procedure that passes everything to DefWindowProc, so that the
 * default handling shows by itself. The last test covers stacking order, ownership and windows
 * that stand for another process.
 */
#include "tests/win32/window_recorder.h"

#include "win32/base/errors.h"
#include "win32/base/handle_table.h"
#include "win32/user32/foreign_windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

TEST(WindowLifetime, RefusedCreationLeavesNoWindow)
{
    struct Case {
        const char* name;
        UINT message;
        LRESULT answer;
        std::vector<UINT> after;  // what the window heard after refusing
    };
    // A window that refuses WM_NCCREATE hears only WM_NCDESTROY, while one that fails WM_CREATE
    // has got far enough to hear WM_DESTROY as well.
    const Case cases[] = {
        {"WM_NCCREATE FALSE", WM_NCCREATE, FALSE, {WM_NCDESTROY}},
        {"WM_CREATE -1", WM_CREATE, -1, {WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a recorder of its own, so the first record is sure to belong to the window
        // being refused.
        MessageRecorder recorder;
        recorder.Override(c.message, [&](const auto&) { return c.answer; });
        HWND hwnd = recorder.Create("Refused", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        EXPECT_EQ(hwnd, nullptr);
        ASSERT_FALSE(recorder.records.empty());
        // Create returned null, so the handle of the window that briefly existed can only be
        // learnt from the messages it received.
        HWND attempted = recorder.records.front().hwnd;
        EXPECT_FALSE(IsWindow(attempted));
        std::vector<UINT> heard = recorder.MessagesOf(attempted);
        const auto refusal = std::find(heard.begin(), heard.end(), c.message);
        // This has to stop the test on failure, because refusal + 1 below would step past the end
        // of the list.
        ASSERT_NE(refusal, heard.end());
        EXPECT_EQ(std::vector<UINT>(refusal + 1, heard.end()), c.after);
        int found = 0;
        // The callback is a plain function pointer and cannot capture, so the counter's address
        // travels in the LPARAM. Returning TRUE keeps the enumeration going.
        EnumWindows(
            [](HWND, LPARAM count) {
                ++*reinterpret_cast<int*>(count);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        EXPECT_EQ(found, 0);
        EXPECT_EQ(GetActiveWindow(), nullptr);
    }
}

TEST(WindowLifetime, DestroyedAndWrongKindHandlesGetFailureValues)
{
    MessageRecorder recorder;
    HWND destroyed = recorder.Create("Gone", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ASSERT_NE(destroyed, nullptr);
    ASSERT_TRUE(DestroyWindow(destroyed));
    // Another window takes the freed slot, which must not revive the old handle.
    HWND fresh = recorder.Create("Fresh", WS_OVERLAPPEDWINDOW);
    ASSERT_NE(fresh, destroyed);

    // Covers a handle that was valid once, two made-up values, the live handle with bit 16
    // flipped, and the live handle's low 26 bits moved into the space of GDI objects. The last two
    // fail only if the whole handle value is checked, not just the part that finds the slot.
    const HWND bad[] = {destroyed, reinterpret_cast<HWND>(0x12345), reinterpret_cast<HWND>(0x7FFFFFFF),
                        reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(fresh) ^ 0x10000),
                        // A live-looking handle of another kind: a GDI object's space.
                        reinterpret_cast<HWND>(
                            (static_cast<std::uintptr_t>(HandleSpace::GdiObject) << HandleSpaceShift) |
                            (reinterpret_cast<std::uintptr_t>(fresh) & 0x3FFFFFF))};
    // Results are widened to long long so that BOOL, LRESULT, count and handle results fit in one
    // table, each beside its own failure value.
    struct Call {
        const char* name;
        std::function<long long(HWND)> call;
        long long failure;
    };
    RECT rect{};
    POINT point{};
    char text[16] = "x";
    MSG message{};
    // GetMessage is the one that fails with -1, since its 0 already means WM_QUIT. It must also
    // return at once for a bad handle, or the test would wait for a message that never comes.
    // Several lambdas hold references to the locals above, so those must live as long as the
    // table.
    const Call calls[] = {
        {"DestroyWindow", [](HWND h) { return DestroyWindow(h); }, FALSE},
        {"ShowWindow", [](HWND h) { return ShowWindow(h, SW_SHOW); }, FALSE},
        {"SetWindowPos", [](HWND h) { return SetWindowPos(h, nullptr, 0, 0, 1, 1, SWP_NOZORDER); }, FALSE},
        {"MoveWindow", [](HWND h) { return MoveWindow(h, 0, 0, 1, 1, TRUE); }, FALSE},
        {"UpdateWindow", [](HWND h) { return UpdateWindow(h); }, FALSE},
        {"GetWindowRect", [&](HWND h) { return GetWindowRect(h, &rect); }, FALSE},
        {"GetClientRect", [&](HWND h) { return GetClientRect(h, &rect); }, FALSE},
        {"ClientToScreen", [&](HWND h) { return ClientToScreen(h, &point); }, FALSE},
        {"ScreenToClient", [&](HWND h) { return ScreenToClient(h, &point); }, FALSE},
        {"GetParent", [](HWND h) { return reinterpret_cast<long long>(GetParent(h)); }, 0},
        {"GetWindow", [](HWND h) { return reinterpret_cast<long long>(GetWindow(h, GW_OWNER)); }, 0},
        {"IsWindow", [](HWND h) { return IsWindow(h); }, FALSE},
        {"IsWindowVisible", [](HWND h) { return IsWindowVisible(h); }, FALSE},
        {"IsIconic", [](HWND h) { return IsIconic(h); }, FALSE},
        {"IsZoomed", [](HWND h) { return IsZoomed(h); }, FALSE},
        {"GetWindowLong", [](HWND h) { return GetWindowLong(h, GWL_STYLE); }, 0},
        {"SetWindowLong", [](HWND h) { return SetWindowLong(h, GWL_STYLE, 0); }, 0},
        {"SetWindowText", [](HWND h) { return SetWindowText(h, "t"); }, FALSE},
        {"GetWindowText", [&](HWND h) { return GetWindowText(h, text, sizeof text); }, 0},
        {"GetWindowTextLength", [](HWND h) { return GetWindowTextLength(h); }, 0},
        {"GetClassName", [&](HWND h) { return GetClassName(h, text, sizeof text); }, 0},
        {"GetClassLong", [](HWND h) { return GetClassLong(h, GCL_HICON); }, 0},
        {"SetClassLong", [](HWND h) { return SetClassLong(h, GCL_HICON, 5); }, 0},
        {"SetActiveWindow", [](HWND h) { return reinterpret_cast<long long>(SetActiveWindow(h)); }, 0},
        {"SetForegroundWindow", [](HWND h) { return SetForegroundWindow(h); }, FALSE},
        {"PostMessage", [](HWND h) { return PostMessage(h, WM_USER, 0, 0); }, FALSE},
        {"SendMessage", [](HWND h) { return SendMessage(h, WM_GETTEXTLENGTH, 0, 0); }, 0},
        {"PeekMessage", [&](HWND h) { return PeekMessage(&message, h, 0, 0, PM_REMOVE); }, FALSE},
        {"GetMessage", [&](HWND h) { return GetMessage(&message, h, 0, 0); }, -1},
        {"SetTimer", [](HWND h) { return static_cast<long long>(SetTimer(h, 1, 100, nullptr)); }, 0},
        {"KillTimer", [](HWND h) { return KillTimer(h, 1); }, FALSE},
        {"CreateWindowEx child",
         [](HWND h) {
             return reinterpret_cast<long long>(
                 CreateWindowEx(0, "Recorder", "c", WS_CHILD, 0, 0, 1, 1, h, nullptr, nullptr, nullptr));
         },
         0},
    };
    for (HWND handle : bad) {
        // The two traces name the handle and the function, which is the only way to tell which
        // pair failed inside the nested loops.
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(call.call(handle), call.failure);
        }
    }
    // The desktop window is no window to destroy or move.
    EXPECT_FALSE(DestroyWindow(GetDesktopWindow()));
    EXPECT_TRUE(IsWindow(GetDesktopWindow()));
    // Nothing of the fresh window was touched by the failed calls.
    EXPECT_EQ(GetWindowLong(fresh, GWL_STYLE), static_cast<LONG>(WS_OVERLAPPEDWINDOW));
}

TEST(WindowLifetime, MessagesPostedBeforeADestructionAreNeverDelivered)
{
    MessageRecorder recorder;
    HWND parent = recorder.Create("Parent", WS_OVERLAPPEDWINDOW);
    HWND child = recorder.Create("Child", WS_CHILD, 0, parent, 0, 0, 10, 10, 7);
    HWND survivor = recorder.Create("Survivor", WS_OVERLAPPEDWINDOW);
    // One message is posted to each window, with its own number, so the list of delivered messages
    // tells which windows were still served.
    ASSERT_TRUE(PostMessage(parent, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(child, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessage(survivor, WM_USER + 3, 0, 0));
    ASSERT_NE(SetTimer(child, 9, 10, nullptr), 0u);
    // Only the parent is destroyed directly; the child goes with it, and so must the child's
    // message and timer.
    ASSERT_TRUE(DestroyWindow(parent));
    recorder.Clear();
    MSG message;
    std::vector<UINT> delivered;
    // A null window handle asks for messages to any window of the thread, and the loop ends once
    // the queue is empty. A message left behind for the destroyed parent or child would therefore
    // turn up here.
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        delivered.push_back(message.message);
        DispatchMessage(&message);
    }
    EXPECT_EQ(delivered, std::vector<UINT>{WM_USER + 3});
    EXPECT_FALSE(KillTimer(child, 9));  // gone with its window
}

// Adds nothing of its own, so whatever a window of this class does comes from the default
// handling.
LRESULT PassEverythingOn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(WindowLifetime, SystemCloseWithLowBitsDestroysAWindowThatPassesAllOn)
{
    WNDCLASS description{};
    description.lpfnWndProc = PassEverythingOn;
    description.lpszClassName = "PassOn";
    RegisterClass(&description);
    HWND hwnd = CreateWindow("passon", "Closing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // The low four bits of a WM_SYSCOMMAND code are reserved for the system, so they must be
    // masked off before comparing: 0xF063 still means SC_CLOSE, 0xF060. The default handling then
    // closes the window, which destroys it.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE | 0x3, MAKELPARAM(90, 5));
    EXPECT_FALSE(IsWindow(hwnd));

    // SC_MINIMIZE and SC_RESTORE become ShowWindow.
    hwnd = CreateWindow("PassOn", "Again", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                        nullptr);
    SendMessage(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(hwnd));
    // Goes straight from minimised to maximised, again with low bits set. The restore that follows
    // must lead to the normal state, neither maximised nor minimised.
    SendMessage(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE | 0x2, 0);
    EXPECT_TRUE(IsZoomed(hwnd));
    SendMessage(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));
    DestroyWindow(hwnd);
}

TEST(WindowClasses, NamesAreCaseInsensitiveAndRegisteredOnce)
{
    WNDCLASSEX description{};
    // The extended structure has to state its own size before it is registered.
    description.cbSize = sizeof description;
    description.lpfnWndProc = PassEverythingOn;
    description.lpszClassName = "PernockXserver";
    description.style = CS_GLOBALCLASS;
    description.hIcon = reinterpret_cast<HICON>(0x1234);
    description.hCursor = reinterpret_cast<HCURSOR>(0x5678);
    const ATOM atom = RegisterClassEx(&description);
    ASSERT_NE(atom, 0);
    // Only the name changes between these attempts, so the name alone explains each refusal. The
    // first differs from the registered one in case only.
    description.lpszClassName = "PERNOCKXSERVER";
    EXPECT_EQ(RegisterClassEx(&description), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    description.lpszClassName = "scrollbar";
    EXPECT_EQ(RegisterClassEx(&description), 0);  // built in
    // A class without a window procedure is refused, whatever its name.
    WNDCLASS noProcedure{};
    noProcedure.lpszClassName = "NoProcedure";
    EXPECT_EQ(RegisterClass(&noProcedure), 0);

    // The atom returned by registration stands in for the class name.
    HWND hwnd = CreateWindow(MAKEINTATOM(atom), "By atom", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    char name[81];
    // The result counts characters without the terminator, and the name comes back as registered,
    // not as later spelt. With a size of 8 only 7 characters fit.
    EXPECT_EQ(GetClassName(hwnd, name, sizeof name), 14);
    EXPECT_STREQ(name, "PernockXserver");
    EXPECT_EQ(GetClassName(hwnd, name, 8), 7);  // cut, terminated
    EXPECT_STREQ(name, "Pernock");
    EXPECT_EQ(GetClassLong(hwnd, GCL_HICON), 0x1234u);
    // SetClassLong returns the value it replaces, here the cursor given at registration.
    EXPECT_EQ(SetClassLong(hwnd, GCL_HCURSOR, 0x9999), 0x5678u);
    EXPECT_EQ(GetClassLong(hwnd, GCL_HCURSOR), 0x9999u);

    // For a child window the menu argument carries the control id, which is why 101 is cast to
    // HMENU and read back through GWL_ID.
    HWND bar =
        CreateWindow("ScrollBar", "", WS_CHILD, 0, 0, 17, 100, hwnd, reinterpret_cast<HMENU>(101), nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetWindowLong(bar, GWL_ID), 101);
    EXPECT_EQ(GetParent(bar), hwnd);

    // A class cannot be removed while one of its windows exists. Destroying that window also
    // destroys the child bar and frees the class, so the next attempt succeeds, and the one after
    // it fails because the name is gone.
    EXPECT_FALSE(UnregisterClass("pernockxserver", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsWindow(bar));
    EXPECT_TRUE(UnregisterClass("pernockxserver", nullptr));
    EXPECT_FALSE(UnregisterClass("PernockXserver", nullptr));
    // The built-in class stays registered for good and is refused here just as it was refused for
    // registration above.
    EXPECT_FALSE(UnregisterClass("SCROLLBAR", nullptr));
    EXPECT_EQ(CreateWindow("PernockXserver", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(WindowQueries, TextOwnersParentsAndEnumerationOrder)
{
    MessageRecorder recorder;
    HWND bottom = recorder.Create("Bottom", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND top = recorder.Create("Top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // For a popup the window passed as parent becomes its owner: it is not placed inside it, but
    // stays above it in the stacking order.
    HWND dialog = recorder.Create("Dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, bottom);
    HWND pinned = recorder.Create("Pinned", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
    ForeignWindowDescription foreignDescription;
    foreignDescription.className = "PernockXserver";
    foreignDescription.text = "Other server";
    foreignDescription.rect = RECT{0, 0, 640, 480};
    // This entry makes the window answer 12 to WM_COMMAND with 1480, as checked further down; a
    // command it does not list, such as 1481, gets 0.
    foreignDescription.answers = {{WM_COMMAND, false, 1480, 12}};
    HWND foreign = AddForeignWindow(foreignDescription);
    ASSERT_NE(foreign, nullptr);

    // Returns the top-level windows from the topmost down. The vector's address goes through the
    // LPARAM because the callback cannot capture.
    auto order = [] {
        std::vector<HWND> seen;
        EnumWindows(
            [](HWND hwnd, LPARAM list) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&seen));
        return seen;
    };
    // A new window goes above the ones before it, except that a topmost window stays above all the
    // ordinary ones. So the foreign window, added last, comes second, behind the pinned one.
    EXPECT_EQ(order(), (std::vector<HWND>{pinned, foreign, dialog, top, bottom}));

    // Bringing the owner up brings what it owns along, above it.
    SetWindowPos(bottom, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The owner and its dialog move above the foreign window and "Top" but stay below the pinned
    // one, since HWND_TOP does not lift a window over topmost ones.
    EXPECT_EQ(order(), (std::vector<HWND>{pinned, dialog, bottom, foreign, top}));
    // An owned window sent to the bottom stays just above its owner.
    SetWindowPos(dialog, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(order(), (std::vector<HWND>{pinned, dialog, bottom, foreign, top}));
    // A topmost window sent to the bottom stops being topmost.
    SetWindowPos(pinned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(order().back(), pinned);
    EXPECT_FALSE(GetWindowLong(pinned, GWL_EXSTYLE) & WS_EX_TOPMOST);
    SetWindowPos(top, pinned, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // A window given as the second argument is the one to be placed behind, so "Top" lands
    // directly below the pinned window, which is now an ordinary one at the bottom.
    EXPECT_EQ(order(), (std::vector<HWND>{dialog, bottom, foreign, pinned, top}));

    EXPECT_EQ(GetWindow(dialog, GW_OWNER), bottom);
    EXPECT_EQ(GetParent(dialog), bottom);  // a popup's parent is its owner
    EXPECT_EQ(GetParent(top), nullptr);
    char text[64];
    EXPECT_EQ(GetWindowText(foreign, text, sizeof text), 12);
    EXPECT_STREQ(text, "Other server");
    EXPECT_EQ(GetClassName(foreign, text, sizeof text), 14);
    EXPECT_EQ(SendMessage(foreign, WM_COMMAND, 1480, 0), 12);
    EXPECT_EQ(SendMessage(foreign, WM_COMMAND, 1481, 0), 0);
    ASSERT_TRUE(SetWindowText(top, "Renamed"));
    EXPECT_EQ(GetWindowTextLength(top), 7);
    // A size of 4 leaves room for three characters and the terminator.
    EXPECT_EQ(GetWindowText(top, text, 4), 3);
    EXPECT_STREQ(text, "Ren");
    EXPECT_FALSE(DestroyWindow(foreign));  // not ours to destroy
    // A foreign window leaves only through the call that matches its creation.
    EXPECT_TRUE(RemoveForeignWindow(foreign));
    EXPECT_FALSE(IsWindow(foreign));

    // Icons are kept per window.
    HICON icon = reinterpret_cast<HICON>(0x77);
    // WM_SETICON returns the icon it replaces, here none. The big and small icons are stored
    // apart, so the small one is still empty afterwards.
    EXPECT_EQ(SendMessage(top, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(SendMessage(top, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    EXPECT_EQ(SendMessage(top, WM_GETICON, ICON_SMALL, 0), 0);
    // With no override in place the answer is TRUE, which lets a minimised window be opened.
    EXPECT_EQ(SendMessage(top, WM_QUERYOPEN, 0, 0), TRUE);
}

}  // namespace
