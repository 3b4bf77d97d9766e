/*
 * Stacking and frame offsets are left untouched; only the naming of windows for traces does any
 * work.
 */
#include "shell/standin_window_stack.h"

void ChangeWindowStack(WindowNode*, WindowNode*, int)
{
}

void OffsetTopLevelForFrame(int*, int*, WindowNode*)
{
}

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "windowing/window.h"

const char* WindowNameForLog(const WindowNode* window)
{
    static char name[40];
    // The root gets a literal, so naming it leaves the buffer alone.
    if (window->parent == nullptr)
        return "Root Window";
    std::snprintf(name, sizeof name, "pWin %" PRIxPTR, reinterpret_cast<std::uintptr_t>(window));
    return name;
}
