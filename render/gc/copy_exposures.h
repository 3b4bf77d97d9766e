#pragma once

// The part of a copy's source whose pixels were not there to copy: painted in a destination
// window and returned for the graphics-exposure report. No events are sent here.

#include <cstdint>

struct DrawableHeader;
struct GCRecord;
struct RegionRecord;

// Destination-relative region, or null when nothing is exposed or exposures are off.
[[nodiscard]] RegionRecord* miCopyExposures(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                            int sourceX, int sourceY, int width, int height, int destinationX,
                                            int destinationY, std::uint32_t plane);
