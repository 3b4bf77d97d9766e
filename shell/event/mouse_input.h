#pragma once

// Windows mouse messages become X pointer motion and button events. Physical buttons (1 left,
// 2 middle, 3 right) map to X buttons by configuration; on a two-button mouse (MouseType 2) a
// left or right press is held back for EmulationTime ms, and the other button pressed within
// that time makes a middle-button press instead.

#include <cstdint>

#include "win32/base/types.h"

constexpr win32::UINT_PTR ButtonEmulationTimer = 1494;

// Emulation state: the held press (1 or 3, 0 when none), the window of the running timer, and
// which physical buttons are still down as part of an emulated middle button (1 left, 2 right).
extern int HeldButton;
extern win32::HWND EmulationTimerWindow;
extern std::uint16_t MiddleButtonDown;

// Root coordinates of a mouse message's client position: a coordinate above 40000 is a
// negative 16-bit value; screen coordinates in the multi-window modes, offset by curOffsetX,
// curOffsetY in single-window mode.
win32::POINT MouseRootPosition(win32::HWND window, win32::LPARAM lParam);

// The mouse moved to x, y of the root (the screen in the multi-window modes).
void OnMouseMove(win32::WPARAM keyFlags, int x, int y);

void ProcessButtonDown(win32::HWND window, win32::UINT message, win32::WPARAM keyFlags, win32::LPARAM lParam);
void ProcessButtonUp(win32::HWND window, win32::UINT message, win32::WPARAM keyFlags, win32::LPARAM lParam);
// WM_CAPTURECHANGED: a capture the server did not give up itself was taken away, so the
// buttons X holds down come up and a held press is dropped.
void OnCaptureChanged(win32::HWND window, win32::HWND newCapture);

// The X button of a physical button.
int MapButton(int button);
// Sends a press (physical button, or 0 to only stop the emulation timer).
void SendButtonDown(int button);
void HoldButtonForEmulation(int button, win32::HWND window);
// Sends a held press: every mouse move does.
void FlushHeldButton();
void EmulationTimerProc(win32::HWND window, win32::UINT message, win32::UINT_PTR timer, win32::DWORD time);
void StartEmulationTimer(win32::HWND window);
void StopEmulationTimer();
// A new generation's pointer has no button down: the emulation and button state start afresh.
void ResetMouseInput();
