#pragma once

// Where root coordinates land in a window's device context: the viewport origin a drawing
// operation sets, and the offset by which a window's clip region moves into the context's
// device coordinates.

#include "win32/base/types.h"

struct DrawableHeader;

// Pixmaps (0, 0). Windows: with one main window the root scrolled by the pan offsets, else
// the client corner of the Windows window of the window's top-level, which starts at the
// outer corner of its border.
[[nodiscard]] win32::POINT ntfbDrawableViewport(const DrawableHeader* drawable);
