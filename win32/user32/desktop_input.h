#pragma once

// The desktop as a user and a test see it from outside the program: keys and mouse buttons
// pressed, the pointer moved, the lock lights, and snapshots of what the screen shows.

#include "win32/base/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

// The US layout's virtual key of a set-1 scan code with the extended flag; 0 for no key.
BYTE VirtualKeyFromScanCode(WORD scan, bool extended);

// A key pressed or released at the keyboard: false for a scan code of no key. The message
// goes to the focus window (else the active one) and is lost while another application is
// active.
bool InjectKey(WORD scan, bool extended, bool down);
// AltGr: left Control then right Alt, both queued before either is retrieved.
void InjectAltGr(bool down);

enum class MouseButton { Left, Middle, Right };
// The pointer moved to (x, y) on the desktop (clamped to it); nothing for no change.
void InjectMouseMove(int x, int y);
void InjectMouseButton(MouseButton button, bool down);

struct LockLights {
    bool capsLock;
    bool numLock;
    bool scrollLock;
};
LockLights GetLockLights();

// Whether injected input waits to be retrieved.
bool HasPendingInput();

// Cursors and icons alive, the predefined arrow not counted.
int LiveCursors();

// The screen's device pixels, row-major, with the cursor composited at the pointer (less its
// hot spot) when asked and shown: (screen AND mask) XOR image.
std::vector<std::uint32_t> ScreenPixels(bool withCursor);
// The desktop (hwnd null) or one window's rectangle on it as a PNG. False for a window that
// is gone or wholly off the desktop, or a file that cannot be written.
bool SaveSnapshotPng(const std::string& path, HWND hwnd, bool withCursor);
// The same area as device values: the line "<width> <height> <format>\n", then each pixel
// as a 32-bit little-endian value, row-major. False as for the PNG.
bool SaveSnapshotDevice(const std::string& path, HWND hwnd, bool withCursor);

}  // namespace win32
