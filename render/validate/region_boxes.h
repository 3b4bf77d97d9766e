#pragma once

// Reading the boxes of a region in band order, for the code that turns a region into one
// answer per rectangle.

#include "render/region/region.h"

inline int RegionBoxCount(const RegionRecord* region)
{
    return region->data != nullptr ? region->data->count : 1;
}

inline const Box* RegionBoxArray(const RegionRecord* region)
{
    return region->data != nullptr ? RegionDataBoxes(region->data) : &region->extents;
}
