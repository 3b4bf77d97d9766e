#pragma once

// Keeping the clip lists of the window tree right after a change: marking the windows the
// change can affect, recomputing their clip lists, border clips and visibility, and then
// painting and reporting what became visible. Every change follows the same order:
// MarkOverlapped, the change, ValidateTree on the layer's parent, ExposeMarkedWindows there.

#include <cstdint>

#include "render/region/region.h"
#include "server/protocol/events.h"

struct ScreenRecord;
struct WindowNode;

// The kind of change passed to ValidateTree.
constexpr int ValidateOther = 0;
constexpr int ValidateStack = 1;
constexpr int ValidateMove = 2;
constexpr int ValidateUnmap = 3;
constexpr int ValidateMap = 4;

// What a marked window holds from its marking until its exposures are reported. The fields
// the marking and the move and resize code fill, and those revalidation fills, live side by
// side: exposure code that runs between marking and revalidation may already add to the
// exposed regions.
struct ValidationRecord {
    // Filled when marked, and by the move and resize code.
    std::int16_t oldX;
    std::int16_t oldY;
    RegionRecord* borderVisible;  // owned; destroyed with the record when not consumed
    bool resized;
    // Filled by revalidation (empty from the marking on), consumed by the reporting.
    RegionRecord exposed;
    RegionRecord borderExposed;
};

// The record of a marked window, or null for a window without one and for a window that
// carries only the unmap mark (ValidationMark).
ValidationRecord* ValidationOf(const WindowNode* window);
// Frees the window's record (the unmap mark is only cleared).
void ReleaseValidation(WindowNode* window);

void miMarkForRevalidation(WindowNode* window);
bool miMarkOverlapped(WindowNode* window, WindowNode* first, WindowNode** layer);
WindowNode* miLayerWindow(WindowNode* window);
int miRevalidateTree(WindowNode* parent, WindowNode* child, int kind);
// The clip computation of one marked window and its marked descendants. The universe is
// what the window's border may cover; it is consumed (it ends holding the old clip list).
void miComputeWindowClips(WindowNode* window, ScreenRecord* screen, RegionRecord* universe, int kind,
                          RegionRecord* scratch);
void miExposeMarkedWindows(WindowNode* window);
void miMarkUnrealized(WindowNode* window, WindowNode* start, bool fromConfigure);
void miMarkSubtreeObscured(WindowNode* window);

// How a shaped window's border box lies in the universe: RegionRectIn, RegionRectOut or
// RegionRectPart, judged on the boxes of the bounding shape moved by (x, y) and clipped to
// the box.
int miShapeRectIn(ScreenRecord* screen, const RegionRecord* universe, const RegionRecord* boundingShape,
                  const Box* box, int x, int y);
