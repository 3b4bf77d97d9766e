#pragma once

// FIXME(#45): stand-in for the multi-window shell modes: in single-window mode no Windows
// window follows a top-level's stacking or frame, so these change nothing.

struct WindowNode;

void ChangeWindowStack(WindowNode* window, WindowNode* nextSibling, int flags);
void OffsetTopLevelForFrame(int* x, int* y, WindowNode* window);

// The window's name in trace lines; in single-window mode no window has a Windows title.
// The text lives until the next call.
const char* WindowNameForLog(const WindowNode* window);
