#pragma once

// The core protocol's values for the keyboard, the pointer, grabs and the input focus, and
// for the server-wide settings of the access list and the screen saver.

#include <cstdint>

// Modifier and button state bits (SETofKEYBUTMASK).
constexpr std::uint16_t ShiftMask = 0x1;
constexpr std::uint16_t LockMask = 0x2;
constexpr std::uint16_t ControlMask = 0x4;
constexpr std::uint16_t Mod1Mask = 0x8;
constexpr std::uint16_t Mod2Mask = 0x10;
constexpr std::uint16_t Mod3Mask = 0x20;
constexpr std::uint16_t Mod4Mask = 0x40;
constexpr std::uint16_t Mod5Mask = 0x80;
constexpr std::uint16_t Button1Mask = 0x100;
constexpr std::uint16_t Button2Mask = 0x200;
constexpr std::uint16_t Button3Mask = 0x400;
constexpr std::uint16_t Button4Mask = 0x800;
constexpr std::uint16_t Button5Mask = 0x1000;
constexpr std::uint16_t AnyModifier = 0x8000;

// The eight modifiers in the order of Set- and GetModifierMapping.
constexpr int ShiftMapIndex = 0;
constexpr int LockMapIndex = 1;
constexpr int ControlMapIndex = 2;
constexpr int Mod1MapIndex = 3;
constexpr int Mod2MapIndex = 4;
constexpr int Mod3MapIndex = 5;
constexpr int Mod4MapIndex = 6;
constexpr int Mod5MapIndex = 7;
constexpr int ModifierCount = 8;

constexpr int AnyKey = 0;
constexpr int AnyButton = 0;

// Pointer and keyboard modes of the grab requests.
constexpr int GrabModeSync = 0;
constexpr int GrabModeAsync = 1;

// The status of GrabPointer and GrabKeyboard's replies.
constexpr int GrabSuccess = 0;
constexpr int AlreadyGrabbed = 1;
constexpr int GrabInvalidTime = 2;
constexpr int GrabNotViewable = 3;
constexpr int GrabFrozen = 4;

// AllowEvents' modes.
constexpr int AsyncPointer = 0;
constexpr int SyncPointer = 1;
constexpr int ReplayPointer = 2;
constexpr int AsyncKeyboard = 3;
constexpr int SyncKeyboard = 4;
constexpr int ReplayKeyboard = 5;
constexpr int AsyncBoth = 6;
constexpr int SyncBoth = 7;

// SetInputFocus' revert-to.
constexpr int RevertToNone = 0;
constexpr int RevertToPointerRoot = 1;
constexpr int RevertToParent = 2;

// SendEvent's destinations besides a window id.
constexpr std::uint32_t SendToPointerWindow = 0;
constexpr std::uint32_t SendToInputFocus = 1;

// The value mask of ChangeKeyboardControl.
constexpr std::uint32_t KBKeyClickPercent = 0x1;
constexpr std::uint32_t KBBellPercent = 0x2;
constexpr std::uint32_t KBBellPitch = 0x4;
constexpr std::uint32_t KBBellDuration = 0x8;
constexpr std::uint32_t KBLed = 0x10;
constexpr std::uint32_t KBLedMode = 0x20;
constexpr std::uint32_t KBKey = 0x40;
constexpr std::uint32_t KBAutoRepeatMode = 0x80;

constexpr int LedModeOff = 0;
constexpr int LedModeOn = 1;
constexpr int AutoRepeatModeOff = 0;
constexpr int AutoRepeatModeOn = 1;
constexpr int AutoRepeatModeDefault = 2;

// The status of SetModifierMapping's and SetPointerMapping's replies.
constexpr int MappingSuccess = 0;
constexpr int MappingBusy = 1;
constexpr int MappingFailed = 2;

// SetScreenSaver's blanking and exposures, and ForceScreenSaver's mode.
constexpr int DontPreferBlanking = 0;
constexpr int PreferBlanking = 1;
constexpr int DefaultBlanking = 2;
constexpr int DontAllowExposures = 0;
constexpr int AllowExposures = 1;
constexpr int DefaultExposures = 2;
constexpr int ScreenSaverReset = 0;
constexpr int ScreenSaverActive = 1;

// Host families of ChangeHosts and ListHosts, and SetAccessControl's mode.
constexpr int FamilyInternetHost = 0;
constexpr int FamilyDECnetHost = 1;
constexpr int FamilyChaosHost = 2;
constexpr int FamilyServerInterpretedHost = 5;
constexpr int FamilyInternet6Host = 6;
constexpr int DisableAccess = 0;
constexpr int EnableAccess = 1;
