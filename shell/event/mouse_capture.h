#pragma once

// The mouse capture: taken while a button is down and while an X client holds a pointer
// grab, so the server keeps seeing the mouse when it leaves the server's windows.

#include <cstdint>

#include "shell/hwnd_records.h"
#include "win32/base/types.h"

struct WindowNode;

// The capture state is part of the window manager's state (WmAtomState): this names it.
extern CaptureState& Capture;

void ntfbSetCapture(win32::HWND window);
void ntfbReleaseCapture(win32::HWND window);

// True while the server itself is moving or releasing the capture: the WM_CAPTURECHANGED that
// comes of it is no loss.
[[nodiscard]] bool ChangingCaptureItself();
// The capture was taken away (WM_CANCELMODE, another window's SetCapture): forgets every level.
void ForgetLostCapture();

// Called last when a pointer grab starts and ends: the grab holds the capture of the grab
// window's Windows window (multi-window modes) or of the main window. A second grab does not
// nest.
void GrabPointer(WindowNode* grabWindow);
void ReleasePointer(WindowNode* grabWindow);
// Called last when a keyboard grab starts and ends; they only trace.
void GrabKeyboard(WindowNode* grabWindow);
void ReleaseKeyboard(WindowNode* grabWindow);
