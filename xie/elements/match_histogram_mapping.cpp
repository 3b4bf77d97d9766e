#include "xie/elements/match_histogram_mapping.h"

#include <cmath>

#include "xie/engine/counted_memory.h"

namespace {

// The target density of level i, single precision; a density that is not finite (a hyperbolic
// pole at c + e = 0) counts as 0, so that the sums and the search below stay numbers.
float Density(const XieHistogramShape& shape, std::uint32_t levels, std::uint32_t i)
{
    float t = 0;
    switch (shape.technique) {
    case XieHistogramFlat:
        t = 1.0f / static_cast<float>(levels);
        break;
    case XieHistogramGaussian: {
        const double d = static_cast<double>(i) - shape.mean;
        t = static_cast<float>(std::exp(-(d * d) / (2 * shape.sigma * shape.sigma)) *
                               (1 / std::sqrt(6.283185307179586)));
        break;
    }
    default: {
        const double e = shape.decreasing ? static_cast<double>(levels - 1 - i) : static_cast<double>(i);
        t = static_cast<float>(1 / ((shape.constant + e) * std::log(1 + 1 / shape.constant)));
        break;
    }
    }
    return std::isfinite(t) ? t : 0.0f;
}

}  // namespace

XieMappingResult XieMatchHistogramMapping(const XieHistogramShape& shape, std::uint32_t levels, std::uint32_t* table,
                                          std::uint64_t size)
{
    if (shape.technique != XieHistogramFlat && shape.technique != XieHistogramGaussian &&
        shape.technique != XieHistogramHyperbolic)
        return XieMappingResult::UnknownShape;
    if (levels == 0 || levels > size)
        return XieMappingResult::UnknownShape;
    auto* target = static_cast<float*>(XieAllocate(std::int64_t{levels} * std::int64_t{sizeof(float)}));
    if (target == nullptr)
        return XieMappingResult::NoMemory;
    // The target cumulative.
    double total = 0;
    for (std::uint32_t i = 0; i < levels; ++i) {
        target[i] = Density(shape, levels, i);
        total += target[i];
    }
    if (total == 0)
        total = 1;
    double running = 0;
    for (std::uint32_t i = 0; i < levels; ++i) {
        running += target[i];
        target[i] = static_cast<float>(running / total);
    }
    // The source cumulative walks up the target's: each level goes to the last target level
    // before the difference grows again, never below the level before it.
    std::uint64_t pixels = 0;
    for (std::uint64_t k = 0; k < size; ++k)
        pixels += table[k];
    const double n = pixels == 0 ? 1.0 : static_cast<double>(pixels);
    std::uint64_t counted = 0;
    std::uint32_t j = 0;
    std::uint32_t previous = 0;
    for (std::uint32_t k = 0; k < levels; ++k) {
        counted += table[k];
        const auto f = static_cast<float>(static_cast<double>(counted) / n);
        float best = 99;
        std::uint32_t mapped = levels - 1;
        while (j < levels) {
            const float d = std::fabs(f - target[j]);
            if (d == 0) {
                mapped = j;
                break;
            }
            if (d <= best) {
                best = d;
                ++j;
                continue;
            }
            // Growing again, or not a number: the search ends here.
            mapped = j > 0 ? j - 1 : 0;
            break;
        }
        if (mapped < previous)
            mapped = previous;
        table[k] = mapped;
        previous = mapped;
    }
    for (std::uint64_t k = levels; k < size; ++k)
        table[k] = 0;
    XieDeallocate(target);
    return XieMappingResult::Done;
}
