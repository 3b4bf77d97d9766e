#pragma once

// FIXME: stand-in for the sprite's screen change and confinement flag, which are not written
// yet: there is one screen, so moving the pointer to another one only notes the position, and
// the pointer is never confined to its screen.

struct ScreenRecord;

void SetPointerScreen(ScreenRecord* screen, int x, int y);
[[nodiscard]] bool SpriteIsConfined();
