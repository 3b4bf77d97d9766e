#pragma once

// FIXME: stand-in for the colormap record, which is not written yet: a colormap resource's
// value is taken to start with its visual and screen, which is all window attributes read.

#include <cstdint>

struct ScreenRecord;

struct StandInColormap {
    std::uint32_t visual;
    ScreenRecord* screen;
};

inline std::uint32_t ColormapVisualOf(const void* colormap)
{
    return static_cast<const StandInColormap*>(colormap)->visual;
}
inline ScreenRecord* ColormapScreenOf(const void* colormap)
{
    return static_cast<const StandInColormap*>(colormap)->screen;
}

// Tells the sprite the cursor a window shows may have changed; nothing shows one yet.
inline void WindowCursorChanged(struct WindowNode*)
{
}
