#pragma once

// FIXME: stand-in for the cursors, which are not written yet: the root cursor is an empty
// shape with its hot spot at the origin that no screen realises.

struct CursorRecord;

CursorRecord* MakeRootCursor(const char* fontName, int glyph);
