#pragma once

// A small canvas that counts how often each pixel is handed over, for the scan converter
// tests: a pixel painted twice shows as 2, which an xor mix would have undone.

#include "win32/gdi32/scan_span.h"

#include <cstdint>
#include <vector>

namespace win32::gdi::testing {

struct Canvas {
    ScanBox area;
    std::vector<int> hits;
    bool outside = false;  // a run left the area it was clipped to
    ScanBox clip;

    explicit Canvas(ScanBox box)
        : area(box), hits(static_cast<std::size_t>((box.right - box.left) * (box.bottom - box.top))), clip(box)
    {
    }

    int& At(std::int32_t x, std::int32_t y)
    {
        return hits[static_cast<std::size_t>((y - area.top) * (area.right - area.left) + (x - area.left))];
    }
    [[nodiscard]] int Hits(std::int32_t x, std::int32_t y) const
    {
        return hits[static_cast<std::size_t>((y - area.top) * (area.right - area.left) + (x - area.left))];
    }
    [[nodiscard]] SpanSink Sink()
    {
        return SpanSink{[](void* context, std::int32_t y, std::int32_t x1, std::int32_t x2) {
                            auto* canvas = static_cast<Canvas*>(context);
                            if (y < canvas->clip.top || y >= canvas->clip.bottom || x1 < canvas->clip.left ||
                                x2 > canvas->clip.right || x1 >= x2) {
                                canvas->outside = true;
                                return;
                            }
                            for (std::int32_t x = x1; x < x2; ++x)
                                ++canvas->At(x, y);
                        },
                        this};
    }
    [[nodiscard]] int MaxHits() const
    {
        int most = 0;
        for (int h : hits)
            most = h > most ? h : most;
        return most;
    }
};

}  // namespace win32::gdi::testing
