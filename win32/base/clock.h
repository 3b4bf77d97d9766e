#pragma once

// The platform clock. GetTickCount, the runtime's _ftime, message times and timers all read
// this one clock, so a test that switches it to manual controls every notion of time the
// server has. It runs on real time until told otherwise.

#include "win32/base/types.h"

#include <cstdint>
#include <ctime>

namespace win32 {

enum class ClockMode { Real, Manual };

// Milliseconds on a monotonic scale (since boot on the real clock); never goes back, even
// across mode switches.
std::int64_t PlatformNowMillis();
ClockMode PlatformClockMode();
// Switching keeps the current reading: a manual clock starts where the real one stood and
// stands still; back on real time it goes on from the manual reading.
void SetPlatformClockMode(ClockMode mode);
// Moves a manual clock forward; false (nothing moved) on the real clock or for a negative
// amount.
bool AdvancePlatformClock(std::int64_t milliseconds);

// Called after every mode switch and every advance; the message queue uses it to deliver due
// timers and end a wait. Null removes it.
using PlatformClockListener = void (*)();
void SetPlatformClockListener(PlatformClockListener listener);

// Milliseconds since boot, wrapping after 49.7 days.
DWORD GetTickCount();

// The runtime's wall-clock reading with milliseconds. timezone is minutes west of UTC.
struct _timeb {
    std::time_t time;
    unsigned short millitm;
    short timezone;
    short dstflag;
};
void _ftime(_timeb* timeptr);

}  // namespace win32
