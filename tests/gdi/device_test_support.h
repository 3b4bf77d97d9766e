#pragma once

// Shared by the device layer's unit tests: a screen record whose region slots are the device
// layer's, on a display profile of the platform.

#include <gtest/gtest.h>

#include <cstring>

#include "gdi/region_cache.h"
#include "server/drawable.h"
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

// A pixmap drawable of the given size on the screen, for the procedures that read only the
// header.
inline DrawableHeader PixmapHeader(ScreenRecord* screen, int width, int height, int depth, std::uint32_t serial = 1)
{
    DrawableHeader header{};
    header.kind = DrawablePixmap;
    header.depth = static_cast<std::uint8_t>(depth);
    header.width = static_cast<std::uint16_t>(width);
    header.height = static_cast<std::uint16_t>(height);
    header.screen = screen;
    header.serialNumber = serial;
    return header;
}

}  // namespace device_test
