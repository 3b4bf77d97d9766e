#pragma once

// FIXME: stand-in for the sprite, which is not written yet: nothing shows a window's cursor.

struct WindowNode;
// Tells the sprite the cursor a window shows may have changed; nothing shows one yet.
void WindowCursorChanged(WindowNode* window);
