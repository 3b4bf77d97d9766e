#include "windowing/standin_input.h"

namespace {

// Something to point at: the root cursor only has to be non-null.
int rootCursorToken = 0;

}  // namespace

CursorRecord* MakeRootCursor(const char*, int)
{
    return reinterpret_cast<CursorRecord*>(&rootCursorToken);
}

void InitSpriteOnRoot(WindowNode*)
{
}
