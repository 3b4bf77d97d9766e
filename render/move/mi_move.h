#pragma once

// Changing a window's geometry while keeping what the screen still shows of it: moving,
// moving and resizing (bit gravity for the window's own contents, window gravity for its
// children), border width changes and shape changes. Each marks what the change affects,
// revalidates, copies the pixels that stay valid with the device's CopyWindowBits and reports
// the rest as exposures. These are the screen's MoveWindowTo, MoveResizeWindow,
// BorderWidthChanged and ShapeChanged procedures.

#include "server/protocol/values.h"

struct WindowNode;

// x, y: the new outer corner relative to the parent; kind: what ValidateTree is told.
void miMoveWindowTo(WindowNode* window, int x, int y, WindowNode* nextSibling, int kind);
void miMoveResizeWindow(WindowNode* window, int x, int y, unsigned width, unsigned height, WindowNode* nextSibling);
// The inside keeps its place; only the ring around it changes.
void miBorderWidthChanged(WindowNode* window, unsigned width);
// After the optional record's bounding or clip shape was set.
void miShapeChanged(WindowNode* window);

// The walk step that sets, for one window of a child's subtree, what a resize of the parent
// leaves exposed: the window's clip list and border less `region` (a RegionRecord*, the part
// whose pixels were carried along). A window without a validation record ends the descent.
int miRecomputeExposureVisit(WindowNode* window, void* region);
