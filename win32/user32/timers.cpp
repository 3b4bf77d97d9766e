/*
 * Keeps the timers in one list and makes WM_TIMER messages from it on demand: no message is
 * stored, a timer is simply due once the clock reaches its time. SetTimer adds or restarts an
 * entry, TakeDueTimer turns the most overdue one into a message and sets its next time, and
 * NextTimerDue tells how long a wait may last. The list is shared without a lock.
 */
#include "win32/base/clock.h"
#include "win32/base/errors.h"
#include "win32/user32/window_state.h"

#include <algorithm>
#include <limits>

namespace win32 {

namespace user {

namespace {

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC procedure;
    // On the PlatformNowMillis clock, in milliseconds.
    std::int64_t due;
};

std::vector<Timer> timers;
UINT_PTR nextThreadTimerId = 0x7F00;

// The pointer holds only until the list next grows or shrinks.
Timer* FindTimer(HWND hwnd, UINT_PTR id)
{
    for (Timer& timer : timers) {
        if (timer.hwnd == hwnd && timer.id == id)
            return &timer;
    }
    return nullptr;
}

}  // namespace

// Picks the earliest due timer that passes the filter; on equal times the one set first wins.
bool TakeDueTimer(HWND filter, UINT minimum, UINT maximum, bool remove, MSG* message)
{
    if (!InMessageRange(WM_TIMER, minimum, maximum))
        return false;
    const std::int64_t now = PlatformNowMillis();
    Timer* earliest = nullptr;
    for (Timer& timer : timers) {
        if (timer.due <= now && MatchesWindowFilter(filter, timer.hwnd) &&
            (earliest == nullptr || timer.due < earliest->due))
            earliest = &timer;
    }
    if (earliest == nullptr)
        return false;
    *message = MSG{earliest->hwnd, WM_TIMER,   earliest->id, reinterpret_cast<LPARAM>(earliest->procedure),
                   GetTickCount(), POINT{0, 0}};
    // Counted from now, so missed ticks are dropped: a 100 ms timer due at 1000 and taken at 1350
    // is next due at 1450. Without remove the timer stays due and is found again.
    if (remove)
        earliest->due = now + earliest->elapse;
    return true;
}

// Gives the largest 64-bit value when no timer matches, so check for it before adding to the
// result.
std::int64_t NextTimerDue(HWND filter)
{
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const Timer& timer : timers) {
        if (MatchesWindowFilter(filter, timer.hwnd))
            next = std::min(next, timer.due);
    }
    return next;
}

// Lets a caller confirm that a procedure pointer belongs to a timer still set.
bool TimerHasProcedure(HWND hwnd, UINT_PTR id, TIMERPROC procedure)
{
    const Timer* timer = FindTimer(hwnd, id);
    return timer != nullptr && procedure != nullptr && timer->procedure == procedure;
}

void ForgetWindowTimers(HWND hwnd)
{
    std::erase_if(timers, [&](const Timer& timer) { return timer.hwnd == hwnd; });
}

}  // namespace user

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (hWnd != nullptr) {
        const user::Window* window = user::LookupWindow(hWnd);
        if (window == nullptr || window->foreign || window->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    const UINT elapse = std::clamp(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const std::int64_t due = PlatformNowMillis() + elapse;
    // Setting a timer that exists restarts it with the new interval and procedure instead of
    // adding a second.
    if (user::Timer* existing = user::FindTimer(hWnd, nIDEvent);
        existing != nullptr && (hWnd != nullptr || nIDEvent != 0)) {
        existing->elapse = elapse;
        existing->procedure = lpTimerFunc;
        existing->due = due;
        return nIDEvent;
    }
    UINT_PTR id = nIDEvent;
    if (hWnd == nullptr) {
        // Thread timers get an id of the system's choosing.
        do {
            // The id passed in is not used for a new thread timer, so the caller must keep the
            // answer to kill it. Zero is skipped because it means failure.
            id = user::nextThreadTimerId++;
        } while (id == 0 || user::FindTimer(nullptr, id) != nullptr);
    }
    user::timers.push_back(user::Timer{hWnd, id, elapse, lpTimerFunc, due});
    return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    const auto before = user::timers.size();
    // A tick that was due but not yet taken goes with the entry.
    std::erase_if(user::timers, [&](const user::Timer& timer) { return timer.hwnd == hWnd && timer.id == uIDEvent; });
    if (user::timers.size() == before) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}  // namespace win32
