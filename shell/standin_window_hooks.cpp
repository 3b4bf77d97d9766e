#include "shell/standin_window_hooks.h"

bool CreateWindowHook(WindowNode*)
{
    return true;
}

bool ntfbDestroyWindow(WindowNode*)
{
    return true;
}

bool PositionWindow(WindowNode*, int, int)
{
    return true;
}

bool ChangeStackMode(WindowNode*, std::uint32_t)
{
    return true;
}

bool MapWindowHook(WindowNode*)
{
    return true;
}

bool UnmapWindowHook(WindowNode*)
{
    return true;
}

void ReparentWindowHook(WindowNode*, WindowNode*)
{
}
