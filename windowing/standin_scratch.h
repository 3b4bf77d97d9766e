#pragma once

// FIXME: stand-in for the scratch pixmap slot, the scratch GCs and the default stipple of a
// screen, which are not written yet: nothing is made, so nothing is dropped.

[[nodiscard]] bool ResetScratchPixmapSlot(int screenIndex);
[[nodiscard]] bool MakeScratchGCs(int screenIndex);
[[nodiscard]] bool MakeDefaultStipple(int screenIndex);
void DropScratchPixmapSlot(int screenIndex);
void DropScratchGCs(int screenIndex);
void DropDefaultStipple(int screenIndex);
