#pragma once

// FIXME: stand-in for cursors, which are not written yet: the only cursor is the root cursor,
// which lives for the whole run, so taking and dropping a reference to it does nothing.

#include <cstdint>

struct CursorRecord;

void AddCursorReference(CursorRecord* cursor);
int dixFreeCursor(void* cursor, std::uint32_t id);
