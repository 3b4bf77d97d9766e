#pragma once

// Stand-ins for the shell's window-management hooks, FIXME(#45): in single-window mode no
// Windows window follows an X window, so every hook accepts and changes nothing.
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
