#pragma once

// Window geometry in 32 bits. Positions and sizes on the wire are 16-bit, but their sums
// (x + width, a box grown by the border, a child's absolute position) are not: they are
// formed here in 32 bits and clamped to the range a region can hold.

#include <algorithm>
#include <cstdint>

#include "render/region/region.h"

inline std::int16_t ClampCoordinate(std::int64_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, RegionCoordinateMin, RegionCoordinateMax));
}

// The box x1..x2, y1..y2 (x2 and y2 exclusive), each edge clamped.
inline Box ClampedBox(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2)
{
    return Box{ClampCoordinate(x1), ClampCoordinate(y1), ClampCoordinate(x2), ClampCoordinate(y2)};
}

// The box of a rectangle given by its corner and size.
inline Box ClampedBoxOfRectangle(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    return ClampedBox(x, y, x + width, y + height);
}
