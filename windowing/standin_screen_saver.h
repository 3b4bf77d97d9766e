#pragma once

// FIXME(#36): stand-in for the screen saver: nothing blanks the screen or makes a saver
// window; switching only notes the mode.

extern bool screenSaverActive;

// SwitchScreenSaver's modes.
constexpr int ScreenSaverOn = 0;
constexpr int ScreenSaverOff = 1;
constexpr int ScreenSaverForce = 2;
// activate matters only with ScreenSaverForce.
void SwitchScreenSaver(int mode, int activate);
