#include "server/os/wait.h"

#include "win32/base/clock.h"

namespace {

// Kept in 64 bits: the 32-bit value wraps every 49.7 days, and a comparison of wrapped
// values would then hold the clock at "last + 1" for ever.
std::int64_t lastMillis = 0;

}  // namespace

std::uint32_t CurrentTimeMillis()
{
    win32::_timeb now{};
    win32::_ftime(&now);
    const std::int64_t millis = static_cast<std::int64_t>(now.time) * 1000 + now.millitm;
    lastMillis = millis > lastMillis ? millis : lastMillis + 1;
    return static_cast<std::uint32_t>(lastMillis);
}
