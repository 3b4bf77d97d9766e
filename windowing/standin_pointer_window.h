#pragma once

// FIXME: stand-in for the pointer code, which is not written yet: finding the window under
// the pointer again after the tree changed does nothing until there is a pointer.

void RecheckPointerWindow();

struct WindowNode;

// Nor does keeping a grab's confinement inside a window that moved.
void ReconfineGrabCursor(WindowNode* window);
