#pragma once

// What the window system core asks of the multi-window modes directly: the Windows Z order
// following an X restack, the frame a client's position of a top-level means, and names of
// windows for the trace.

struct WindowNode;

// After a restack of the window; with `validate`, every top-level's Windows window is
// validated afterwards. The second window is not used.
void ChangeWindowStack(WindowNode* window, WindowNode* nextSibling, int validate);
// A client's position of a top-level is the outer corner of its frame (Local WM mode): the X
// window lies inside it.
void OffsetTopLevelForFrame(int* x, int* y, WindowNode* window);

// The window's name in trace lines: "Root Window", the Windows window's text, or its pointers.
// The text lives until the next call.
const char* WindowNameForLog(const WindowNode* window);
