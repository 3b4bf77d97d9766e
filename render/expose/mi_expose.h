#pragma once

// Turning areas that became visible into pixels and events: the background painted, what
// backing store keeps restored, Expose events to the window's clients; ClearArea; and the
// GraphicsExpose or NoExpose answer of a copy.

#include <cstdint>

#include "server/protocol/events.h"

struct ClientRecord;
struct RegionRecord;
struct WindowNode;

// An exposure of more rectangles than this is reported (and painted) as its bounding box.
constexpr int ExposeCollapseLimit = 25;

// `exposed` (screen coordinates, may be null) is painted and reported, and is empty on return;
// `otherExposed` (may be null) is only reported.
void miExposeWindowRegion(WindowNode* window, RegionRecord* exposed, RegionRecord* otherExposed);
// One Expose per rectangle, coordinates less the offsets, counts down to 0.
void miSendExposeEvents(WindowNode* window, RegionRecord* region, int offsetX, int offsetY);
// x, y window-relative; a width or height of 0 reaches the window's right or bottom edge.
void miClearWindowArea(WindowNode* window, int x, int y, int width, int height, bool generateExposures);
// One GraphicsExpose per rectangle of the region to that client only, or one NoExpose for a
// null or empty region.
void miSendGraphicsExposures(ClientRecord* client, RegionRecord* region, std::uint32_t drawable, int majorOpcode,
                             int minorOpcode);
