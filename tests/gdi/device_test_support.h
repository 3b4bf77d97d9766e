#pragma once

// Shared by the device layer's unit tests: a screen record whose region slots are the device
// layer's, on a display profile of the platform.

#include <gtest/gtest.h>

#include <cstring>

#include "gdi/region_cache.h"
#include "server/screen.h"
#include "tests/win32/gdi32/gdi_test_support.h"

namespace device_test {

// A screen record with nothing but the region slots filled.
struct RegionScreen {
    RegionScreen()
    {
        std::memset(&screen, 0, sizeof screen);
        ntfbFillRegionSlots(&screen);
    }
    ScreenRecord screen;
};

}  // namespace device_test
