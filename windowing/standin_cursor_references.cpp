#include "windowing/standin_cursor_references.h"

void AddCursorReference(CursorRecord*)
{
}

int dixFreeCursor(void*, std::uint32_t)
{
    return 0;
}
