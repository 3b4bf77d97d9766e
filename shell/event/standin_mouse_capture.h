#pragma once

// FIXME(#43): the shell's side of the X grabs only traces them; the mouse capture of the grab
// window's Windows window (or the main window) comes with the mouse input.

struct WindowNode;

// Called last when a pointer grab starts and ends.
void GrabPointer(WindowNode* grabWindow);
void ReleasePointer(WindowNode* grabWindow);
// Called last when a keyboard grab starts and ends.
void GrabKeyboard(WindowNode* grabWindow);
void ReleaseKeyboard(WindowNode* grabWindow);
