#pragma once

// The window operations the clipping tests drive: the tree's own mapping, unmapping and
// restacking, called without a client (no redirection; with no selections no events).

struct WindowNode;

namespace treedriver {

void MapWindow(WindowNode* window);
void MapSubwindows(WindowNode* window);
void UnmapWindow(WindowNode* window);
void UnmapSubwindows(WindowNode* window);
// Puts the window directly above `nextSibling` (null: the bottom) and revalidates with the
// given kind (0 for a configured restack, 1 for a circulation).
void Restack(WindowNode* window, WindowNode* nextSibling, int kind);

}  // namespace treedriver
