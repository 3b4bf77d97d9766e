#pragma once

// The screen procedures of the multi-window modes: creating, destroying, placing, restyling,
// mapping, unmapping and reparenting an X window mirrored on its Windows window. In
// single-window mode each does nothing beyond the core's own work.
// (Named with "Hook" where the core has a function of the same name.)

#include <cstdint>

struct WindowNode;

bool CreateWindowHook(WindowNode* window);
bool ntfbDestroyWindow(WindowNode* window);
bool PositionWindow(WindowNode* window, int x, int y);
bool ChangeStackMode(WindowNode* window, std::uint32_t mask);
bool MapWindowHook(WindowNode* window);
bool UnmapWindowHook(WindowNode* window);
void ReparentWindowHook(WindowNode* window, WindowNode* oldParent);
