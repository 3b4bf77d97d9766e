/*
 * Puts a window layer through 600 pseudo-random steps and checks after each one that the top-level
 * order still holds together. The windows come from a MessageRecorder, so their messages pass
 * through its procedure, and one override makes that procedure call back into the layer during
 * activation. Each step drops dead handles, performs one operation on a randomly chosen window,
 * then reads the order afresh and checks ownership, the topmost band and the active window against
 * it.
 */
#include "tests/win32/window_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

std::vector<HWND> ZOrder()
{
    std::vector<HWND> order;
    EnumWindows(
        [](HWND hwnd, LPARAM list) {
            // The LPARAM carries the address of the local vector, which stays valid because
            // EnumWindows makes its calls before it returns.
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    return order;
}

// Random creations, destructions, placements and activations; after each step the order and
// activation rules must hold. Window procedures re-enter the layer on activation, as the
// server's do.
TEST(WindowOrderProperty, RandomOperationsKeepTheOrderAndActivationRules)
{
    MessageRecorder recorder;
    // The override answers in place of DefWindowProc, so the focus change that default handling
    // makes on WM_ACTIVATE does not happen in this test.
    recorder.Override(WM_ACTIVATE, [](const auto& record) {
        RECT rect;
        GetWindowRect(record.hwnd, &rect);  // a handler that looks around while activation moves
        return LRESULT{0};
    });
    // A fixed seed repeats the same draws on each run, so the step number in a failure trace can
    // be reached again.
    std::mt19937 random(1484);
    std::vector<HWND> windows;
    const HWND specials[] = {HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST};
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        // One DestroyWindow can take owned windows with it, and SC_CLOSE can end a window too, so
        // dead handles are found by asking rather than tracked at each operation.
        std::erase_if(windows, [](HWND hwnd) { return !IsWindow(hwnd); });
        const int operation = static_cast<int>(random() % 8);
        HWND some = windows.empty() ? nullptr : windows[random() % windows.size()];
        switch (operation) {
        case 0:
        case 1: {
            const DWORD style = (random() % 2 ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_CAPTION) |
                                (random() % 3 ? WS_VISIBLE : 0);
            const DWORD exStyle = random() % 5 == 0 ? WS_EX_TOPMOST : 0;
            HWND owner = random() % 3 == 0 ? some : nullptr;
            if (HWND made = recorder.Create("Random", style, exStyle, owner))
                windows.push_back(made);
            break;
        }
        case 2:
            if (some != nullptr)
                DestroyWindow(some);
            break;
        case 3:
            if (some != nullptr) {
                const int commands[] = {
                    SW_HIDE,          SW_SHOW,    SW_SHOWNA,        SW_MINIMIZE, SW_SHOWMINNOACTIVE,
                    SW_SHOWMAXIMIZED, SW_RESTORE, SW_SHOWNOACTIVATE};
                ShowWindow(some, commands[random() % std::size(commands)]);
            }
            break;
        case 4:
            if (some != nullptr) {
                // The list cannot be empty here because `some` came from it. The draw may return
                // `some` itself, so placing a window after itself is exercised too.
                HWND after = random() % 2 ? specials[random() % 4] : windows[random() % windows.size()];
                SetWindowPos(some, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | (random() % 2 ? SWP_NOACTIVATE : 0));
            }
            break;
        case 5:
            if (some != nullptr)
                SetActiveWindow(some);
            break;
        case 6:
            // Positions run from -1000 to 999 and sizes from 0 to 2999, so empty and partly
            // off-screen rectangles occur.
            if (some != nullptr)
                MoveWindow(some, static_cast<int>(random() % 2000) - 1000, static_cast<int>(random() % 2000) - 1000,
                           static_cast<int>(random() % 3000), static_cast<int>(random() % 3000), TRUE);
            break;
        default:
            if (some != nullptr)
                SendMessage(some, WM_SYSCOMMAND, random() % 2 ? SC_CLOSE : SC_MINIMIZE, 0);
            break;
        }

        const std::vector<HWND> order = ZOrder();
        // Turns false at the first unowned normal window and stays so. Unowned windows in the
        // order topmost, normal, topmost therefore fail at the third.
        bool topmostBand = true;
        for (std::size_t index = 0; index < order.size(); ++index) {
            HWND hwnd = order[index];
            ASSERT_TRUE(IsWindow(hwnd));
            const bool topmost = (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            HWND owner = GetWindow(hwnd, GW_OWNER);
            if (owner != nullptr) {
                const auto ownerAt = std::find(order.begin(), order.end(), owner);
                ASSERT_NE(ownerAt, order.end()) << "an owned window outlived its owner";
                // Index 0 is the top, so an owner must have the larger index: owned at 1 with its
                // owner at 3 passes.
                EXPECT_GT(ownerAt - order.begin(), static_cast<std::ptrdiff_t>(index))
                    << "owned window below its owner";
            } else {
                // Apart from owned windows pulled up by their owners, topmost ones come first.
                if (!topmost)
                    topmostBand = false;
                else
                    EXPECT_TRUE(topmostBand) << "a topmost window below a normal one";
            }
        }
        HWND active = GetActiveWindow();
        if (active != nullptr) {
            EXPECT_TRUE(IsWindow(active));
            EXPECT_NE(std::find(order.begin(), order.end(), active), order.end());
        }
    }
}

}  // namespace
