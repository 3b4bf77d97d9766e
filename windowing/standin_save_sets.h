#pragma once

// FIXME(#36): stand-in for the screen saver's window: the saver never makes its window. The
// saver slots are real so that the tree can keep the saver window on top once it exists.

#include <cstdint>

struct WindowNode;

struct ScreenSaverSlot {
    WindowNode* window;  // null when none
    std::uint32_t windowId;
    std::uint8_t state;
    void* procedure;  // always null
};

extern ScreenSaverSlot ScreenSaverSlots[3];
// 0 on, 1 off.
extern int ScreenSaverMode;
