#pragma once

// The core protocol's events: their codes, the masks that select them, and the values of
// their detail and state fields. Every event is EventSize (server/protocol/wire.h) bytes.

#include <cstdint>

// Event codes (the first byte; SentEventBit marks one that came through SendEvent).
constexpr int KeyPress = 2;
constexpr int KeyRelease = 3;
constexpr int ButtonPress = 4;
constexpr int ButtonRelease = 5;
constexpr int MotionNotify = 6;
constexpr int EnterNotify = 7;
constexpr int LeaveNotify = 8;
constexpr int FocusIn = 9;
constexpr int FocusOut = 10;
constexpr int KeymapNotify = 11;
constexpr int Expose = 12;
constexpr int GraphicsExpose = 13;
constexpr int NoExpose = 14;
constexpr int VisibilityNotify = 15;
constexpr int CreateNotify = 16;
constexpr int DestroyNotify = 17;
constexpr int UnmapNotify = 18;
constexpr int MapNotify = 19;
constexpr int MapRequest = 20;
constexpr int ReparentNotify = 21;
constexpr int ConfigureNotify = 22;
constexpr int ConfigureRequest = 23;
constexpr int GravityNotify = 24;
constexpr int ResizeRequest = 25;
constexpr int CirculateNotify = 26;
constexpr int CirculateRequest = 27;
constexpr int PropertyNotify = 28;
constexpr int SelectionClear = 29;
constexpr int SelectionRequest = 30;
constexpr int SelectionNotify = 31;
constexpr int ColormapNotify = 32;
constexpr int ClientMessage = 33;
constexpr int MappingNotify = 34;
// One past the core's codes; extensions are given theirs from FirstExtensionEvent up.
constexpr int CoreEventLimit = 35;
constexpr int FirstExtensionEvent = 64;
// Event codes have seven bits.
constexpr int EventCodeLimit = 128;

constexpr std::uint8_t SentEventBit = 0x80;

// Event masks (a window's event mask, a grab's, do-not-propagate).
constexpr std::uint32_t NoEventMask = 0;
constexpr std::uint32_t KeyPressMask = 0x1;
constexpr std::uint32_t KeyReleaseMask = 0x2;
constexpr std::uint32_t ButtonPressMask = 0x4;
constexpr std::uint32_t ButtonReleaseMask = 0x8;
constexpr std::uint32_t EnterWindowMask = 0x10;
constexpr std::uint32_t LeaveWindowMask = 0x20;
constexpr std::uint32_t PointerMotionMask = 0x40;
constexpr std::uint32_t PointerMotionHintMask = 0x80;
constexpr std::uint32_t Button1MotionMask = 0x100;
constexpr std::uint32_t Button2MotionMask = 0x200;
constexpr std::uint32_t Button3MotionMask = 0x400;
constexpr std::uint32_t Button4MotionMask = 0x800;
constexpr std::uint32_t Button5MotionMask = 0x1000;
constexpr std::uint32_t ButtonMotionMask = 0x2000;
constexpr std::uint32_t KeymapStateMask = 0x4000;
constexpr std::uint32_t ExposureMask = 0x8000;
constexpr std::uint32_t VisibilityChangeMask = 0x10000;
constexpr std::uint32_t StructureNotifyMask = 0x20000;
constexpr std::uint32_t ResizeRedirectMask = 0x40000;
constexpr std::uint32_t SubstructureNotifyMask = 0x80000;
constexpr std::uint32_t SubstructureRedirectMask = 0x100000;
constexpr std::uint32_t FocusChangeMask = 0x200000;
constexpr std::uint32_t PropertyChangeMask = 0x400000;
constexpr std::uint32_t ColormapChangeMask = 0x800000;
constexpr std::uint32_t OwnerGrabButtonMask = 0x1000000;
// The bits a client may set; the others are an error.
constexpr std::uint32_t AllEventMasks = 0x1FFFFFF;

// Detail of EnterNotify, LeaveNotify, FocusIn and FocusOut.
constexpr int NotifyAncestor = 0;
constexpr int NotifyVirtual = 1;
constexpr int NotifyInferior = 2;
constexpr int NotifyNonlinear = 3;
constexpr int NotifyNonlinearVirtual = 4;
constexpr int NotifyPointer = 5;
constexpr int NotifyPointerRoot = 6;
constexpr int NotifyDetailNone = 7;

// Mode of the same events.
constexpr int NotifyNormal = 0;
constexpr int NotifyGrab = 1;
constexpr int NotifyUngrab = 2;
constexpr int NotifyWhileGrabbed = 3;

// Detail of MotionNotify.
constexpr int NotifyHint = 1;

// State of VisibilityNotify.
constexpr std::uint32_t VisibilityUnobscured = 0;
constexpr std::uint32_t VisibilityPartiallyObscured = 1;
constexpr std::uint32_t VisibilityFullyObscured = 2;

// Place of CirculateNotify and CirculateRequest.
constexpr int PlaceOnTop = 0;
constexpr int PlaceOnBottom = 1;

// State of PropertyNotify.
constexpr int PropertyNewValue = 0;
constexpr int PropertyDelete = 1;

// State of ColormapNotify.
constexpr std::uint8_t ColormapUninstalled = 0;
constexpr std::uint8_t ColormapInstalled = 1;

// Request of MappingNotify.
constexpr int MappingModifier = 0;
constexpr int MappingKeyboard = 1;
constexpr int MappingPointer = 2;
