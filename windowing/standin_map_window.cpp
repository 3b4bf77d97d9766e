/*
 * Maps a parentless window by setting its flags and then calling the screen's hooks in order:
 * realize, clip change, tree validation, exposure. Windows with a parent, and unmap requests,
 * return without any change.
 */
#include "windowing/standin_map_window.h"

#include "server/screen.h"
#include "windowing/window.h"

int dixMapWindow(WindowNode* window, ClientRecord*)
{
    if (IsMapped(window) || window->parent != nullptr)
        return 0;
    window->flags |= MappedFlag | RealizedFlag;
    if (window->drawable.windowClass == InputOutput)
        window->flags |= ViewableFlag;
    ScreenRecord* screen = window->drawable.screen;
    (void)screen->WindowRealized(window);
    if (screen->ClipChanged != nullptr)
        screen->ClipChanged(window, 0, 0);
    if (screen->PostValidateTree != nullptr)
        screen->PostValidateTree(nullptr, window, 4);
    if (screen->ExposeWindowRegion != nullptr) {
        // The hook works on a copy, so the window's own clipList is unaffected by what it does.
        RegionRecord* exposed = screen->RgnCreate(nullptr, 1);
        (void)screen->RgnCopy(exposed, &window->clipList);
        screen->ExposeWindowRegion(window, exposed, nullptr);
        screen->RgnDestroy(exposed);
    }
    return 0;
}

int dixUnmapWindow(WindowNode*, bool)
{
    return 0;
}

void dixUnmapSubwindows(WindowNode*)
{
}
