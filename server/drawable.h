#pragma once

// The head that windows and pixmaps share, so that the look-ups and caches can treat both
// alike; the window and pixmap records begin with it.

#include <cstddef>
#include <cstdint>

struct ScreenRecord;
struct WindowNode;

constexpr std::uint8_t DrawableWindow = 0;
constexpr std::uint8_t DrawablePixmap = 1;
constexpr std::uint8_t DrawableInputOnly = 2;

struct DrawableHeader {
    std::uint8_t kind;  // DrawableWindow, DrawablePixmap or DrawableInputOnly
    std::uint8_t windowClass;  // 1 InputOutput, 2 InputOnly; unused for pixmaps
    std::uint8_t depth;
    std::uint8_t bitsPerPixel;
    std::uint32_t id;
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
    ScreenRecord* screen;
    std::uint32_t serialNumber;
};

static_assert(offsetof(DrawableHeader, id) == 4);
static_assert(offsetof(DrawableHeader, width) == 12);
static_assert(offsetof(DrawableHeader, screen) == 16);

constexpr int MaxScreens = 3;

// Root window per screen; allocated for each generation, null entries until the roots exist.
extern WindowNode** rootWindows;

// A window record begins with its drawable header.
inline DrawableHeader* WindowDrawable(WindowNode* window)
{
    return reinterpret_cast<DrawableHeader*>(window);
}

// The first screen's root, where the look-up caches fall back to; null before it exists.
inline DrawableHeader* FirstRootDrawable()
{
    if (rootWindows == nullptr || rootWindows[0] == nullptr)
        return nullptr;
    return WindowDrawable(rootWindows[0]);
}
