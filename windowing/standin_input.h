#pragma once

// FIXME: stand-in for the cursors and the sprite, which are not written yet: the root
// cursor is a token that is never dereferenced.

struct CursorRecord;
struct WindowNode;

CursorRecord* MakeRootCursor(const char* fontName, int glyph);
void InitSpriteOnRoot(WindowNode* root);
