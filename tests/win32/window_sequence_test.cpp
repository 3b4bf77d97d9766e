/*
 * Checks which messages windows receive, and in which order, when they are created, shown, moved,
 * activated and destroyed. A table of cases covers the sequence seen by each window: a case builds
 * a scene, clears the recorder, performs one action and compares what was recorded per window. The
 * separate tests below cover what such lists cannot show, namely the order across several windows,
 * the parameters of the messages and the state left behind. Clearing the recorder between
 * preparation and action matters throughout, since creation alone sends many messages.
 */
#include "tests/win32/window_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

// The recorder's destructor destroys the windows it created, so leaving a Scene's scope gives the
// next case an empty desktop. The handles are plain values and stay null for roles a case does not
// create.
struct Scene {
    MessageRecorder recorder;
    HWND main = nullptr;
    HWND second = nullptr;
    HWND owned = nullptr;
    HWND child = nullptr;
};

enum Role { Main, Second, Owned, Child };

struct SequenceCase {
    const char* name;
    // May be empty, as in the first case, and is tested before the call. `act` is called without a
    // test and must be set.
    std::function<void(Scene&)> setUp;
    std::function<void(Scene&)> act;
    // Each list is the complete sequence for that window. An empty list demands that the window
    // hears nothing, while a role left out is not checked at all.
    std::vector<std::pair<Role, std::vector<UINT>>> expected;
};

HWND RoleWindow(const Scene& scene, Role role)
{
    switch (role) {
    case Main:
        return scene.main;
    case Second:
        return scene.second;
    case Owned:
        return scene.owned;
    case Child:
        return scene.child;
    }
    return nullptr;
}

void MakeMain(Scene& scene)
{
    scene.main = scene.recorder.Create("Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
}

const SequenceCase sequenceCases[] = {
    {"visible overlapped window",
     nullptr,
     MakeMain,
     {{Main,
       {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP,
        WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}}}},
    {"owned window",
     MakeMain,
     [](Scene& s) { s.owned = s.recorder.Create("Owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, s.main); },
     {{Owned,
       {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_NCACTIVATE,
        WM_ACTIVATE, WM_SETFOCUS, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}},
      {Main, {WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS}}}},
    {"child window",
     MakeMain,
     [](Scene& s) { s.child = s.recorder.Create("Child", WS_CHILD | WS_VISIBLE, 0, s.main, 0, 0, 50, 50, 101); },
     {{Child,
       {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING,
        WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}},
      {Main, {}}}},
    {"SW_SHOWMINNOACTIVE of a hidden window",
     [](Scene& s) {
         MakeMain(s);
         // Created without WS_VISIBLE, so Main keeps the activation and is expected to hear
         // nothing when this one is shown minimized.
         s.second = s.recorder.Create("Second", WS_OVERLAPPEDWINDOW);
     },
     [](Scene& s) { ShowWindow(s.second, SW_SHOWMINNOACTIVE); },
     {{Second, {WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}},
      {Main, {}}}},
    {"MoveWindow",
     MakeMain,
     [](Scene& s) { MoveWindow(s.main, 50, 60, 400, 300, TRUE); },
     {{Main, {WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}}}},
    {"SetWindowPos for Z order only",
     [](Scene& s) {
         MakeMain(s);
         // Created visible after Main, so it is the active window. SWP_NOACTIVATE keeps it active
         // at the bottom, hence no activation messages for either window.
         s.second = s.recorder.Create("Second", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
     },
     [](Scene& s) { SetWindowPos(s.second, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
     {{Second, {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}}, {Main, {}}}},
    {"DestroyWindow with a child and an owned window",
     [](Scene& s) {
         MakeMain(s);
         s.child = s.recorder.Create("Child", WS_CHILD | WS_VISIBLE, 0, s.main, 0, 0, 50, 50, 101);
         // Created last and visible, so it holds the activation when Main is destroyed. That is
         // why its expected list has deactivation messages before WM_DESTROY.
         s.owned = s.recorder.Create("Owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, s.main);
     },
     [](Scene& s) { DestroyWindow(s.main); },
     {{Owned,
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS,
        WM_DESTROY, WM_NCDESTROY}},
      {Main, {WM_ACTIVATEAPP, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_DESTROY, WM_NCDESTROY}},
      {Child, {WM_DESTROY, WM_NCDESTROY}}}},
};

TEST(WindowSequences, EachWindowGetsItsMessagesInOrder)
{
    for (const SequenceCase& c : sequenceCases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        if (c.setUp)
            c.setUp(scene);
        scene.recorder.Clear();
        c.act(scene);
        for (const auto& [role, messages] : c.expected) {
            SCOPED_TRACE(role);
            // The role is resolved only now because `act` may be what creates the window. After a
            // destruction the stored handle still works as a key into the records.
            EXPECT_EQ(scene.recorder.MessagesOf(RoleWindow(scene, role)), messages);
        }
    }
}

TEST(WindowSequences, DestructionGoesOwnedFirstThenParentBeforeChildrenAndChildrenFinishFirst)
{
    Scene scene;
    MakeMain(scene);
    scene.child = scene.recorder.Create("Child", WS_CHILD | WS_VISIBLE, 0, scene.main, 0, 0, 50, 50, 101);
    scene.owned = scene.recorder.Create("Owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, scene.main);
    scene.recorder.Clear();
    ASSERT_TRUE(DestroyWindow(scene.main));
    std::vector<std::pair<HWND, UINT>> order;
    // Walks the raw records because MessagesOf looks at one window at a time and would lose the
    // order between windows.
    for (const auto& record : scene.recorder.records) {
        if (record.message == WM_DESTROY || record.message == WM_NCDESTROY)
            order.emplace_back(record.hwnd, record.message);
    }
    // The owned window is finished completely before its owner hears WM_DESTROY. The child's two
    // messages then fall between the two of its parent.
    const std::vector<std::pair<HWND, UINT>> expected = {{scene.owned, WM_DESTROY},   {scene.owned, WM_NCDESTROY},
                                                         {scene.main, WM_DESTROY},    {scene.child, WM_DESTROY},
                                                         {scene.child, WM_NCDESTROY}, {scene.main, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    for (HWND hwnd : {scene.main, scene.child, scene.owned})
        EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST(WindowSequences, SizeAndMoveCarryTheClientArea)
{
    Scene scene;
    MakeMain(scene);
    scene.recorder.Clear();
    MoveWindow(scene.main, 50, 60, 400, 300, TRUE);
    const auto records = scene.recorder.RecordsOf(scene.main);
    // The fixed indexes below rely on the five messages of the table's MoveWindow case: WM_SIZE is
    // the fourth and WM_MOVE the fifth.
    ASSERT_EQ(records.size(), 5u);
    // A thick frame of 4 and a caption of 19 around the client area.
    EXPECT_EQ(records[3].message, WM_SIZE);
    EXPECT_EQ(records[3].wParam, SIZE_RESTORED);
    // Width 400 less a frame on both sides is 400 - 4 - 4 = 392. Height 300 less both frames and
    // the caption is 300 - 4 - 4 - 19 = 273.
    EXPECT_EQ(LOWORD(records[3].lParam), 392);
    EXPECT_EQ(HIWORD(records[3].lParam), 273);
    EXPECT_EQ(records[4].message, WM_MOVE);
    // The client origin lies inside the frame and under the caption: 50 + 4 = 54 and 60 + 4 + 19 =
    // 83.
    EXPECT_EQ(LOWORD(records[4].lParam), 54);
    EXPECT_EQ(HIWORD(records[4].lParam), 83);

    scene.recorder.Clear();
    ShowWindow(scene.main, SW_SHOWMINIMIZED);
    const auto minimized = scene.recorder.RecordsOf(scene.main);
    // The checks in the loop would pass unnoticed if no WM_SIZE came, so the flag makes its
    // absence a failure.
    bool sawMinimizedSize = false;
    for (const auto& record : minimized) {
        if (record.message == WM_SIZE) {
            EXPECT_EQ(record.wParam, SIZE_MINIMIZED);
            EXPECT_EQ(record.lParam, 0);
            sawMinimizedSize = true;
        }
    }
    EXPECT_TRUE(sawMinimizedSize);
}

TEST(WindowSequences, ActivationNotifiesBothWindowsAndTheProgram)
{
    Scene scene;
    MakeMain(scene);
    scene.second = scene.recorder.Create("Second", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    EXPECT_EQ(GetActiveWindow(), scene.second);
    scene.recorder.Clear();

    // SetActiveWindow returns the window that was active before the call.
    EXPECT_EQ(SetActiveWindow(scene.main), scene.second);
    EXPECT_EQ(GetActiveWindow(), scene.main);
    const auto records = scene.recorder.RecordsOf(scene.main);
    // Guards the index below: with fewer than two records, `size() - 2` would wrap round to a huge
    // unsigned value.
    ASSERT_GE(records.size(), 2u);
    // WM_ACTIVATE, then the focus its default handling gives.
    const auto& activate = records[records.size() - 2];
    EXPECT_EQ(activate.message, WM_ACTIVATE);
    EXPECT_EQ(LOWORD(activate.wParam), WA_ACTIVE);
    // On activation lParam names the window that is losing it.
    EXPECT_EQ(activate.lParam, reinterpret_cast<LPARAM>(scene.second));
    EXPECT_EQ(records.back().message, WM_SETFOCUS);
    EXPECT_EQ(scene.recorder.MessagesOf(scene.second), (std::vector<UINT>{WM_NCACTIVATE, WM_ACTIVATE, WM_KILLFOCUS}));

    // Hiding the active window hands activation to the next visible top-level.
    scene.recorder.Clear();
    ShowWindow(scene.main, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), scene.second);

    // Losing the last one deactivates the program: every top-level hears it.
    scene.recorder.Clear();
    ShowWindow(scene.second, SW_HIDE);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    // Both windows are hidden by now, so this also shows that the notice does not depend on
    // visibility.
    for (HWND hwnd : {scene.main, scene.second}) {
        const auto messages = scene.recorder.MessagesOf(hwnd, {WM_ACTIVATEAPP});
        EXPECT_EQ(messages.size(), 1u);
    }

    // SW_SHOWNOACTIVATE shows without activating.
    ShowWindow(scene.main, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(scene.main));
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

}  // namespace
