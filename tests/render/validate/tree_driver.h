#pragma once

// The window operations of the tree as far as clipping is concerned, in the order in which
// mapping, unmapping and restacking drive the screen procedures: marking, the change,
// revalidation of the layer's parent, then its exposures. No events of their own, no
// redirection, no save-unders, no pointer.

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
