#pragma once

// The one serial-number source of windows, pixmap headers and graphics contexts: a GC
// validated for a drawable keeps the drawable's number, and any change of clipping or
// contents gives the drawable a new one.

#include <cstdint>

extern std::uint32_t SerialNumberSource;

constexpr std::uint32_t MaxSerialNumber = 0x10000000;

// Pre-increments the source, restarting at 1 once it passes MaxSerialNumber.
inline std::uint32_t NextSerialNumber()
{
    if (++SerialNumberSource > MaxSerialNumber)
        SerialNumberSource = 1;
    return SerialNumberSource;
}
