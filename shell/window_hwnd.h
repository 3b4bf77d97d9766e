#pragma once

// The record that ties an X window to the Windows window showing it in the multi-window
// modes (null in single-window mode): a top-level's own Windows window, shared by every
// window below it.

#include <cstdint>

#include "win32/base/types.h"

struct WindowNode;

struct WindowHwndRecord {
    win32::HWND hwnd;  // null while the Windows window does not exist
    WindowNode* topLevel;  // the top-level X window whose Windows window this is
    WindowNode* owner;  // the X window whose Windows window owns this one, or null
    std::uint32_t hiddenWithOwner;
    std::uint32_t state;  // 0 normal, 2 minimised
    std::uint32_t wmHintFlags;  // 2 initial state, 4 icon pixmap, 0x20 icon mask
    std::uint32_t initialState;
    std::uint32_t iconPixmap;
    std::uint32_t iconMask;
    std::uint32_t supportsDeleteWindow;
    win32::HICON icon;
    std::int32_t frameTop;
    std::int32_t frameBottom;
    std::int32_t frameLeft;
    std::int32_t frameRight;
    std::int32_t busyCount;
    std::int32_t syncFromWindowsCount;
    std::uint8_t positioned;
};
