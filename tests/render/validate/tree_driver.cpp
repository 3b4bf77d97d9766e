#include "tests/render/validate/tree_driver.h"

#include "windowing/window_configure.h"
#include "windowing/window_map.h"

// The driver now runs the tree's own operations; with nobody selecting events they send none.
namespace treedriver {

void MapWindow(WindowNode* window)
{
    (void)dixMapWindow(window, nullptr);
}

void MapSubwindows(WindowNode* window)
{
    dixMapSubwindows(window, nullptr);
}

void UnmapWindow(WindowNode* window)
{
    (void)dixUnmapWindow(window, false);
}

void UnmapSubwindows(WindowNode* window)
{
    dixUnmapSubwindows(window);
}

void Restack(WindowNode* window, WindowNode* nextSibling, int kind)
{
    ApplyStackChange(window, nextSibling, kind);
}

}  // namespace treedriver
