#pragma once

// What every scan converter of the layer hands its output to: horizontal runs of pixels.
// A converter visits only the rows and columns of its clip box, so its cost follows the
// clipped area and the painted pixels, never the unclipped size of the figure, which a
// client chooses.

#include <cstdint>

namespace win32::gdi {

// Pixel (x, y) is the square [x, x + 1) x [y, y + 1); a box is [left, right) x [top, bottom).
struct ScanBox {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;

    [[nodiscard]] bool IsEmpty() const { return left >= right || top >= bottom; }
};

// One run [x1, x2) of row y, x1 < x2, inside the clip box the converter was given.
using SpanEmitProc = void (*)(void* context, std::int32_t y, std::int32_t x1, std::int32_t x2);

struct SpanSink {
    SpanEmitProc emit;
    void* context;
    // Set by a sink that can take no more (its memory ran out): converters then stop at the
    // next row instead of working through the rest of a figure for nothing.
    const bool* stop = nullptr;

    void Span(std::int32_t y, std::int32_t x1, std::int32_t x2) const { emit(context, y, x1, x2); }
    [[nodiscard]] bool Stopped() const { return stop != nullptr && *stop; }
};

// Intersects a box given in 64-bit coordinates with a clip box.
[[nodiscard]] inline ScanBox ClipScanBox(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                                         const ScanBox& clip)
{
    auto clampTo = [](std::int64_t value, std::int32_t low, std::int32_t high) {
        return static_cast<std::int32_t>(value < low ? low : (value > high ? high : value));
    };
    ScanBox result{clampTo(left, clip.left, clip.right), clampTo(top, clip.top, clip.bottom),
                   clampTo(right, clip.left, clip.right), clampTo(bottom, clip.top, clip.bottom)};
    return result;
}

}  // namespace win32::gdi
