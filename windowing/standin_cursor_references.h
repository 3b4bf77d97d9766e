#pragma once

// FIXME: stand-in for cursors, which are not written yet: the root cursor is a token that is
// never dereferenced, so taking and dropping a reference to it does nothing.

#include <cstdint>

struct CursorRecord;

void AddCursorReference(CursorRecord* cursor);
int dixFreeCursor(void* cursor, std::uint32_t id);

struct WindowNode;
// Tells the sprite the cursor a window shows may have changed; nothing shows one yet.
void WindowCursorChanged(WindowNode* window);
