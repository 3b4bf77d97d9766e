#pragma once

// The screen saver: each screen either blanks itself or is covered by an override-redirect
// saver window, black or showing the root background with the X logo at a random place.
// Only ForceScreenSaver switches it on; input, a new generation and XTEST switch it off.

#include <cstdint>

struct WindowNode;

struct ScreenSaverSlot {
    WindowNode* window;  // null when none
    std::uint32_t windowId;
    std::uint8_t state;
    void* procedure;  // always null
};

// A slot's states.
constexpr std::uint8_t SaverBlanked = 0;
constexpr std::uint8_t SaverNotSaved = 1;
constexpr std::uint8_t SaverLogoWindow = 2;
constexpr std::uint8_t SaverBlackWindow = 3;

extern ScreenSaverSlot ScreenSaverSlots[3];
// ScreenSaverOn or ScreenSaverOff.
extern int ScreenSaverMode;

// SwitchScreenSaver's modes; `activate` matters only with ScreenSaverForce.
constexpr int ScreenSaverOn = 0;
constexpr int ScreenSaverOff = 1;
constexpr int ScreenSaverForce = 2;
void SwitchScreenSaver(int mode, int activate);

// `kind` SaverLogoWindow or SaverBlackWindow; false when no window could be made.
bool CreateSaverWindow(int screenIndex, int kind);
void DrawSaverLogo(WindowNode* window);

// The logo's square in screen coordinates, from the next three of rand()'s numbers; false, with
// none drawn, on a screen whose smaller side has no room for the smallest logo.
struct LogoSquare {
    int left;
    int top;
    int size;  // even, at least 32
};
bool PlaceSaverLogo(int screenWidth, int screenHeight, LogoSquare* square);
