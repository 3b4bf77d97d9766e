#pragma once

// FIXME: stand-in for window properties and selections, which are not written yet: no window
// has a property or owns a selection, so a dying window leaves nothing behind there.

struct WindowNode;

void RemoveAllWindowProperties(WindowNode* window);
void ClearSelectionsOfWindow(WindowNode* window);
