#include "windowing/standin_input.h"

#include "windowing/cursor.h"

namespace {

CursorBitsRecord rootCursorBits = {};
CursorRecord rootCursorStandin = {&rootCursorBits, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 1, {}};

}  // namespace

CursorRecord* MakeRootCursor(const char*, int)
{
    return &rootCursorStandin;
}
