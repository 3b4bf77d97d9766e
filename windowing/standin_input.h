#pragma once

// FIXME: stand-in for the input devices, the cursors and the sprite, which are not written
// yet: there are no devices, and the root cursor is a token that is never dereferenced.

struct CursorRecord;
struct WindowNode;

// 0 when the devices started.
int StartInputDevices();
void CloseAllInputDevices();
CursorRecord* MakeRootCursor(const char* fontName, int glyph);
void InitSpriteOnRoot(WindowNode* root);
