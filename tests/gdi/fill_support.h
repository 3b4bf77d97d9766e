#pragma once

// Shared by the fill tests: the X model of a fill at one pixel, and a device GC set to a fill.

#include <cstdint>
#include <random>
#include <vector>

#include "tests/gdi/figure_support.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace fill_test {

using figure_test::Function;
using figure_test::TestGC;

// What a fill writes at (x, y) over the destination, or the destination where it writes
// nothing.
struct FillModel {
    int style = FillSolid;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    int function = 0;
    std::uint32_t mask = 0;
    std::uint32_t planes = 0;
    const std::vector<std::uint32_t>* pattern = nullptr;
    int patternWidth = 1;
    int patternHeight = 1;
    int originX = 0;
    int originY = 0;

    std::uint32_t Apply(int x, int y, std::uint32_t destination) const
    {
        std::uint32_t source = foreground;
        if (style != FillSolid) {
            const int px = ((x - originX) % patternWidth + patternWidth) % patternWidth;
            const int py = ((y - originY) % patternHeight + patternHeight) % patternHeight;
            const std::uint32_t value = (*pattern)[static_cast<std::size_t>(py * patternWidth + px)];
            if (style == FillTiled)
                source = value;
            else if (value == 0 && style == FillStippled)
                return destination;
            else if (value == 0)
                source = background;
        }
        return ((destination & ~mask) | (Function(function, source, destination) & mask)) & planes;
    }
};

// A fill of the style, function and plane mask with random foreground and background.
inline FillModel RandomFill(std::mt19937& random, int style, int function, std::uint32_t mask, std::uint32_t planes)
{
    FillModel model;
    model.style = style;
    model.function = function;
    model.mask = mask;
    model.planes = planes;
    model.foreground = random() & planes;
    model.background = random() & planes;
    return model;
}

// A GC of the device layer with the fill's values, its tile or stipple a pixmap of the test.
inline void SetFill(TestGC& gc, const FillModel& model, PixmapRecord* pattern)
{
    const std::uint32_t values[] = {static_cast<std::uint32_t>(model.function),
                                    model.mask,
                                    model.foreground,
                                    model.background,
                                    static_cast<std::uint32_t>(model.style),
                                    static_cast<std::uint32_t>(model.originX),
                                    static_cast<std::uint32_t>(model.originY)};
    ASSERT_EQ(dixChangeGCValues(gc.gc,
                                GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle |
                                    GCTileStipXOrigin | GCTileStipYOrigin,
                                values),
              0);
    if (pattern != nullptr) {
        void* pointers[] = {pattern};
        ASSERT_EQ(ApplyGCValues(gc.gc, model.style == FillTiled ? GCTile : GCStipple, nullptr, GCValuesArePointers,
                                pointers),
                  0);
    }
    ValidateGCFor(gc.drawable, gc.gc);
}

}  // namespace fill_test
