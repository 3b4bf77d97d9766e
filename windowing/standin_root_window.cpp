/*
 * Makes a root that is just a zeroed DrawableHeader, adds it as a resource with its own delete
 * function and files it in rootWindows. Only the header may be reached through that WindowNode
 * pointer, since no more was allocated.
 */
#include "windowing/standin_root_window.h"

#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/resource.h"
#include "server/screen.h"

namespace {

int FreeRootStandIn(void* value, std::uint32_t)
{
    xfree(value);
    return 0;
}

}  // namespace

bool MakeScreenRootWindow(ScreenRecord* screen)
{
    // Types are registered afresh every generation, after the server client's table.
    const std::uint32_t type = NewResourceType(FreeRootStandIn);
    if (type == 0)
        return false;
    auto* header = static_cast<DrawableHeader*>(xallocZeroed(sizeof(DrawableHeader)));
    if (header == nullptr)
        return false;
    header->kind = DrawableWindow;
    header->windowClass = 1;
    header->depth = screen->rootDepth;
    header->bitsPerPixel = 32;
    header->id = FakeClientID(0);
    header->width = static_cast<std::uint16_t>(screen->width);
    header->height = static_cast<std::uint16_t>(screen->height);
    header->screen = screen;
    if (!AddResource(header->id, type, header))
        return false;
    // Filed only once the resource exists, so a failure above leaves the entry as it was.
    rootWindows[screen->index] = reinterpret_cast<WindowNode*>(header);
    return true;
}

void StartRootWindow(WindowNode*)
{
}
