#pragma once

// The mapping of MatchHistogram: from the histogram of a band of `levels` to the level each
// pixel value takes so that the histogram approaches the target shape.

#include <cstdint>

constexpr std::uint16_t XieHistogramFlat = 2;
constexpr std::uint16_t XieHistogramGaussian = 4;
constexpr std::uint16_t XieHistogramHyperbolic = 6;

struct XieHistogramShape {
    std::uint16_t technique;
    double mean;  // GAUSSIAN
    double sigma;
    double constant;  // HYPERBOLIC: c
    bool decreasing;  // HYPERBOLIC: the shape mirrored
};

enum class XieMappingResult { Done, NoMemory, UnknownShape };

// Replaces the histogram in `table` (`size` entries, a power of two at least `levels`) by the
// mapping; entries from `levels` on become 0.
XieMappingResult XieMatchHistogramMapping(const XieHistogramShape& shape, std::uint32_t levels, std::uint32_t* table,
                                          std::uint64_t size);
