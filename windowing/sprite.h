#pragma once

// The pointer sprite: where the pointer is, which window it is in, which cursor it shows and
// where it may go, and the EnterNotify and LeaveNotify events sent when its window changes.
// The record itself (`sprite`, `spriteTrace`) is declared with the input devices. The sprite
// works through the screen's cursor procedures (ConfineCursor, CursorBounds, MoveCursorTo,
// DisplayCursorShape) and its region procedures.

#include <cstdint>

#include "server/protocol/events.h"

struct CursorRecord;
struct RegionRecord;
struct ScreenRecord;
struct WindowNode;

// Rebuilds the trace below its root entry for the point and answers the deepest window.
WindowNode* WindowAtPoint(int x, int y);
// Moves the sprite to a MotionNotify's root position (the event may be corrected to the
// limits), or, with null, finds the pointer window again. False when the pointer window
// changed: the crossing events went out and the motion itself is not to be delivered.
bool TrackSpriteMotion(std::uint8_t* motionEvent);
// After any change of the window tree that can move windows under the pointer.
void RecheckPointerWindow();
// RecheckPointerWindow after the window was mapped, `stamp` being WindowLayoutStamp from just
// before.
void RecheckPointerWindowAfterMapping(const WindowNode* window, std::uint64_t stamp);
void ConfineSpriteToWindow(WindowNode* window, bool generateEvents, bool confineToScreen);
// A null screen means the physical screen.
void ApplyCursorLimits(CursorRecord* cursor, bool generateEvents, bool confineToScreen, ScreenRecord* screen);
// Leaves a point inside the region alone; otherwise the first inside point of a row scan
// (right, then left, rows downward, then upward), or the point unchanged when none is found.
void MovePointIntoShape(RegionRecord* shape, int* x, int* y);
void ChooseSpriteCursor();
void SetSpriteCursor(CursorRecord* cursor);
// The cursor a window shows may have changed.
void WindowCursorChanged(WindowNode* window);
// After a window changed its size, position or shape: keeps a grab's confinement.
void ReconfineGrabCursor(WindowNode* window);
// The sprite at the start of a generation, on the root window of screen 0.
void InitSpriteOnRoot(WindowNode* root);
// The device moved to another screen (or stays on this one) at x, y.
void SetPointerScreen(ScreenRecord* screen, int x, int y);
// A MotionNotify at the root position through the core pointer's current input procedure.
void InjectMotionEvent(int x, int y);
// The logical position for a replayed event: `event` with `eventScreen` (both null or both
// set) is the queued event, `window` the window to stay inside (or null).
void ConstrainVirtualPointer(std::uint8_t* event, ScreenRecord** eventScreen, WindowNode* window);

void GenerateCrossingEvents(WindowNode* from, WindowNode* to, int mode);
void SendCrossingEvent(int type, int mode, int detail, WindowNode* window, std::uint32_t child);
// Enter events on the windows strictly between `ancestor` and `window`, top down.
void SendEnterChain(WindowNode* ancestor, WindowNode* window, int mode, int detail);
// Leave events on the windows strictly between `window` and `ancestor`, bottom up.
void SendLeaveChain(WindowNode* window, WindowNode* ancestor, int mode, int detail);
// The first proper ancestor of `a` that is an ancestor of `b` (or `b` itself).
WindowNode* NearestCommonAncestor(WindowNode* a, WindowNode* b);

// The core pointer's button state with the core keyboard's modifier state, as events carry it.
std::uint16_t PointerAndModifierState();
CursorRecord* PointerCursor();
// The physical position.
void PointerPosition(int* x, int* y);
// The root window of the pointer's screen.
WindowNode* PointerRootWindow();
bool SpriteIsConfined();
// The window is realized and its border-clip region holds the point.
bool WindowShowsPoint(WindowNode* window, int x, int y);

// Drops the sprite's reference to the cursor it shows; at the end of a generation, before the
// screens close.
void ReleaseSpriteCursor();
// The sprite part of the event state at the start of a generation.
void ResetSpriteState();
