#pragma once

// What of the X screen the desktop really shows, for the device layer's drawing: whether a
// drawable can be skipped because its window is minimised, and the part of a window that no
// other Windows window hides.

struct DrawableHeader;
struct RegionRecord;
struct WindowNode;

[[nodiscard]] bool IsDrawableMinimized(const DrawableHeader* drawable);

// Sets `result` to the part of the window visible on the desktop: in single-window mode the
// main window's client area at the scroll offsets, in root coordinates, within the desktop,
// intersected with `clip` when that is not empty, minus every visible top-level window above
// the main window. With `skipOwnWindows` the server's own windows hide nothing (a multi-window
// mode's choice). Answers `result`.
RegionRecord* ClipToVisibleDesktop(WindowNode* window, RegionRecord* clip, RegionRecord* result, bool skipOwnWindows);
