#pragma once

// The region algebra. Only the region files, the device layer's slot wrappers, the test
// device and tests include this header: the rest of the server goes through the region
// slots of the screen record, whose wrappers keep the cached GDI region in step.
//
// Any result region may be one of the inputs, and both inputs may be one region. Boolean
// results are always true. Allocations that cannot be recovered from end the server with
// "Out of Memory".

#include <cstdint>

#include "render/region/region.h"

// A new region: the box (empty when it has no area), or an empty region with room for
// `sizeHint` boxes when no box is given. The record has no GDI region.
[[nodiscard]] RegionRecord* miRgnCreate(const Box* box, int sizeHint);
// The same, for a record that lives inside another record.
void miRgnInit(RegionRecord* region, const Box* box, int sizeHint);
// Frees the boxes and the record; null is ignored.
void miRgnDestroy(RegionRecord* region);
// Frees the boxes of an initialised record; the region is left empty.
void miRgnUninit(RegionRecord* region);

bool miRgnCopy(RegionRecord* destination, const RegionRecord* source);
bool miRgnIntersect(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2);
bool miRgnUnion(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2);
bool miRgnSubtract(RegionRecord* difference, const RegionRecord* minuend, const RegionRecord* subtrahend);
// newRegion = box - region.
bool miRgnInverse(RegionRecord* newRegion, const RegionRecord* region, const Box* box);
// The region becomes the box (empty when the box has no area).
void miRgnReset(RegionRecord* region, const Box* box);
// Moves the region, clamping it to RegionCoordinateMin..RegionCoordinateMax.
void miRgnTranslate(RegionRecord* region, int dx, int dy);

// RegionRectOut, RegionRectIn or RegionRectPart.
int miRgnRectIn(const RegionRecord* region, const Box* box);
// True when (x, y) is inside; then the box holding it is copied to `found` (when not null).
bool miRgnPointIn(const RegionRecord* region, int x, int y, Box* found);
bool miRgnNotEmpty(const RegionRecord* region);
// The region becomes empty, its extents collapsing at their old top-left corner.
void miRgnEmpty(RegionRecord* region);
Box* miRgnExtents(RegionRecord* region);

// Adds the source's boxes to the destination without normalising; miRgnValidate makes the
// result a valid region again.
bool miRgnAppend(RegionRecord* destination, const RegionRecord* source);
// Turns an appended box list into a valid region; `overlap` tells whether any pixel was
// covered by two of the boxes.
bool miRgnValidate(RegionRecord* region, bool* overlap);
// A new region of the rectangles. `ordering` is the client clip kind of the list; a list
// of kind RegionOrderingYXBanded is checked, not trusted.
[[nodiscard]] RegionRecord* miRgnFromRects(int count, const RegionRectangle* rectangles, int ordering);

// Recomputes the extents from the boxes.
void miRgnSetExtents(RegionRecord* region);
// Makes room for `boxes` more boxes (the growth rule: small blocks double when asked for
// one box); must succeed.
void miRgnGrowData(RegionRecord* region, int boxes);

// A band procedure of the sweep: emits the boxes of one band [y1, y2) of the result from
// the runs of boxes of the two inputs that span it.
using RegionBandProc = void (*)(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                                const Box* run2End, int y1, int y2, bool* overlap);
// The banded sweep behind intersection, union, subtraction and inverse. The caller sets the
// extents of a non-empty result.
bool miRgnOperate(RegionRecord* newRegion, const RegionRecord* region1, const RegionRecord* region2,
                  RegionBandProc bandProc, bool appendNonOverlapping1, bool appendNonOverlapping2, bool* overlap);
void miRgnIntersectBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                        const Box* run2End, int y1, int y2, bool* overlap);
void miRgnUnionBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2, const Box* run2End,
                    int y1, int y2, bool* overlap);
void miRgnSubtractBand(RegionRecord* newRegion, const Box* run1, const Box* run1End, const Box* run2,
                       const Box* run2End, int y1, int y2, bool* overlap);

// The invariant checker, for tests and debug builds. Null when the region is valid, else a
// sentence naming the first fault found. Checked: banded order, non-overlapping bands,
// boxes within a band neither touching nor overlapping, extents equal to the bounding box,
// the one-box and empty representations (an empty region made with room for boxes may keep
// its block), count within capacity and capacity 0 only for the shared block; with RegionCheck::Coalesced also that no two adjacent bands have the
// same spans.
enum class RegionCheck { Valid, Coalesced };
[[nodiscard]] const char* miRgnCheck(const RegionRecord* region, RegionCheck level);
