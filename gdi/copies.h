#pragma once

// CopyArea and CopyPlane: blits between the drawables' contexts, a plane of a deep source
// staged as a 1-bit image first. What the source could not give is returned for the graphics
// exposures; a window copy also has the desktop expose the destination where the source was
// hidden by another Windows window.

#include <cstdint>

struct DrawableHeader;
struct GCRecord;
struct RegionRecord;
struct WindowNode;

// GC drawing operations.
[[nodiscard]] RegionRecord* ntfbCopyArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                         int sourceX, int sourceY, int width, int height, int destinationX,
                                         int destinationY);
[[nodiscard]] RegionRecord* ntfbCopyPlane(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                          int sourceX, int sourceY, int width, int height, int destinationX,
                                          int destinationY, std::uint32_t plane);

// Between two windows, the part of the source rectangle that the desktop does not show (another
// Windows window hides it, or it lies off the desktop): moved to where it lands in the
// destination and cut to what of the destination the desktop shows, in root coordinates. Null
// when nothing is left. CopyArea has the desktop expose it, so that the destination gets Expose
// there rather than keeping what the copy brought.
[[nodiscard]] RegionRecord* ntfbUncopiableArea(WindowNode* source, WindowNode* destination, int sourceX, int sourceY,
                                               int width, int height, int destinationX, int destinationY);
