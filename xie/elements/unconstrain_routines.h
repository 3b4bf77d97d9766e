#pragma once

// Unconstrain's line routines: one line of `width` integer pixels into single-precision ones.

#include <cstdint>

using XieUnconstrainRoutine = void (*)(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width);

// The routine of a source class; null for a class that is not constrained.
XieUnconstrainRoutine XieUnconstrainRoutineFor(std::uint8_t dataClass);
