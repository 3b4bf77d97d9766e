#pragma once

// FIXME: stand-in for the screen's move, resize and border procedures on a screen that has
// none yet: the window leaves the clip tree quietly at its old place and enters it again at
// the new one, so everything it covers is recomputed and exposed (no contents are kept, no
// bit gravity applies). x and y are the outer corner relative to the parent.

struct WindowNode;

void StandinReconfigure(WindowNode* window, int x, int y, unsigned width, unsigned height, unsigned border,
                        WindowNode* nextSibling);
