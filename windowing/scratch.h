#pragma once

// The per-screen resources the server makes for its own drawing at every generation: scratch
// GCs, one per depth, handed out and taken back; the default stipple new GCs start with; the
// slot for a cached scratch pixmap header. Also the delete function of pixmap resources.

#include <cstdint>

struct GCRecord;
struct PixmapRecord;
struct ScreenRecord;

// The delete function of pixmap resources: the screen's DestroyPixmap, traced.
int dixDestroyPixmap(void* pixmap, std::uint32_t id);
// Registers it as the delete function of pixmap resources (each generation).
void InstallPixmapResourceFunctions();

[[nodiscard]] GCRecord* MakeScratchGC(ScreenRecord* screen, int depth);
[[nodiscard]] bool MakeScratchGCs(int screenIndex);
void DropScratchGCs(int screenIndex);

// A scratch GC of the depth reset to the drawing defaults (exposures off, arc mode Chord), or
// null when none is free and no new one can be made. Every caller returns it.
[[nodiscard]] GCRecord* BorrowScratchGC(int depth, ScreenRecord* screen);
void ReturnScratchGC(GCRecord* gc);

[[nodiscard]] bool MakeDefaultStipple(int screenIndex);
void DropDefaultStipple(int screenIndex);

[[nodiscard]] bool ResetScratchPixmapSlot(int screenIndex);
void DropScratchPixmapSlot(int screenIndex);
void ReturnScratchPixmapHeader(PixmapRecord* pixmap);
