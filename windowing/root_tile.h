#pragma once

// The root window's default background: a 4 x 4 tile with one white pixel per row.

struct WindowNode;

// Makes the tile the window's background; the server cannot go on without it (fatal 286).
void CreateRootBackgroundTile(WindowNode* window);
