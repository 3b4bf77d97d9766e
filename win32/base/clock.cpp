#include "win32/base/clock.h"

#include <time.h>

#include <cstdlib>
#include <ctime>
#include <cstring>

namespace win32 {

namespace {

struct ClockState {
    ClockMode mode = ClockMode::Real;
    // Real mode: the reading is the monotonic clock plus this; it only grows, so that a switch
    // back from a manual clock that ran ahead does not go back in time.
    std::int64_t realOffset = 0;
    // Manual mode: the reading itself.
    std::int64_t manualNow = 0;
    // Manual mode: wall-clock milliseconds minus the reading, fixed at the switch.
    std::int64_t wallOffset = 0;
    PlatformClockListener listener = nullptr;
    bool configured = false;
};

ClockState clockState;

// The zone fields of _ftime for one second of the wall clock. Working them out from the local
// time costs more than reading the clock, and the server reads the clock after every wait:
// they are kept until the second changes.
struct ZoneFields {
    bool known = false;
    std::time_t second = 0;
    short timezone = 0;
    short dstflag = 0;
};

ZoneFields zoneFields;

std::int64_t ReadMillis(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t RealReading()
{
    return ReadMillis(CLOCK_MONOTONIC) + clockState.realOffset;
}

void StartManual()
{
    clockState.manualNow = RealReading();
    clockState.wallOffset = ReadMillis(CLOCK_REALTIME) - clockState.manualNow;
    clockState.mode = ClockMode::Manual;
}

// XSERVER_CLOCK=manual starts the clock manual; anything else leaves it real. Read on first
// use, so that every reading of the process agrees from the start.
void Configure()
{
    if (clockState.configured)
        return;
    clockState.configured = true;
    const char* setting = std::getenv("XSERVER_CLOCK");
    if (setting != nullptr && std::strcmp(setting, "manual") == 0)
        StartManual();
}

void Notify()
{
    if (clockState.listener != nullptr)
        clockState.listener();
}

}  // namespace

std::int64_t PlatformNowMillis()
{
    Configure();
    return clockState.mode == ClockMode::Manual ? clockState.manualNow : RealReading();
}

ClockMode PlatformClockMode()
{
    Configure();
    return clockState.mode;
}

void SetPlatformClockMode(ClockMode mode)
{
    Configure();
    if (mode == clockState.mode)
        return;
    if (mode == ClockMode::Manual) {
        StartManual();
    } else {
        const std::int64_t behind = clockState.manualNow - RealReading();
        if (behind > 0)
            clockState.realOffset += behind;
    }
    clockState.mode = mode;
    Notify();
}

bool AdvancePlatformClock(std::int64_t milliseconds)
{
    Configure();
    if (clockState.mode != ClockMode::Manual || milliseconds < 0)
        return false;
    clockState.manualNow += milliseconds;
    Notify();
    return true;
}

void SetPlatformClockListener(PlatformClockListener listener)
{
    clockState.listener = listener;
}

DWORD GetTickCount()
{
    return static_cast<DWORD>(static_cast<std::uint64_t>(PlatformNowMillis()));
}

void _ftime(_timeb* timeptr)
{
    if (timeptr == nullptr)
        return;
    Configure();
    const std::int64_t wall = clockState.mode == ClockMode::Manual ? clockState.manualNow + clockState.wallOffset
                                                                   : ReadMillis(CLOCK_REALTIME);
    const std::time_t seconds = static_cast<std::time_t>(wall / 1000);
    timeptr->time = seconds;
    timeptr->millitm = static_cast<unsigned short>(wall % 1000);
    if (!zoneFields.known || zoneFields.second != seconds) {
        tm local{};
        localtime_r(&seconds, &local);
        // tm_gmtoff is seconds east of UTC and includes daylight saving; timezone excludes it.
        const long eastMinutes = local.tm_gmtoff / 60 - (local.tm_isdst > 0 ? 60 : 0);
        zoneFields = ZoneFields{true, seconds, static_cast<short>(-eastMinutes),
                                static_cast<short>(local.tm_isdst > 0 ? 1 : 0)};
    }
    timeptr->dstflag = zoneFields.dstflag;
    timeptr->timezone = zoneFields.timezone;
}

}  // namespace win32
