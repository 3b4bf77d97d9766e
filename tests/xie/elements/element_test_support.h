#pragma once

// What the element tests of the neighbourhood and level elements share: the XIE allocation and
// strip counters checked back at their start after each test, pixels of any class as numbers,
// one run of an element over its sources, and a deterministic generator of values.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/xie/elements/element_bench.h"
#include "xie/engine/counted_memory.h"

namespace xieneigh {

class ElementTest : public testing::Test {
protected:
    void SetUp() override
    {
        allocations_ = XieAllocationCount;
        strips_ = XieStripCount;
        stripBytes_ = XieStripBytes;
    }
    void TearDown() override
    {
        EXPECT_EQ(XieAllocationCount, allocations_);
        EXPECT_EQ(XieStripCount, strips_);
        EXPECT_EQ(XieStripBytes, stripBytes_);
    }

private:
    std::int32_t allocations_ = 0;
    std::int32_t strips_ = 0;
    std::int32_t stripBytes_ = 0;
};

// Pixel (x, y) of a band as a number, floats included.
inline double Value(const bench::Image& image, int band, std::uint32_t x, std::uint32_t y)
{
    if (image.formats[band].dataClass == XieFloatClass)
        return image.GetFloat(band, x, y);
    return image.Get(band, x, y);
}

inline void Put(bench::Image& image, int band, std::uint32_t x, std::uint32_t y, double value)
{
    if (image.formats[band].dataClass == XieFloatClass)
        image.SetFloat(band, x, y, static_cast<float>(value));
    else
        image.Set(band, x, y, static_cast<std::uint32_t>(value));
}

// One line of a band of `levels` (0: float).
inline bench::Image Row(std::uint32_t levels, const std::vector<double>& values)
{
    bench::Image image = bench::MakeImage(static_cast<std::uint32_t>(values.size()), 1, levels);
    for (std::size_t x = 0; x < values.size(); ++x)
        Put(image, 0, static_cast<std::uint32_t>(x), 0, values[x]);
    return image;
}

inline std::vector<double> RowOf(const bench::Image& image, int band = 0, std::uint32_t y = 0)
{
    std::vector<double> values;
    for (std::uint32_t x = 0; x < image.formats[band].width; ++x)
        values.push_back(Value(image, band, x, y));
    return values;
}

struct Outcome {
    bool ok = false;  // ran to its end with no flo error
    std::uint8_t error = 0;
    bench::Image output;
    int activations = 0;
};

// The element (its sources at phototags 1, 2, ... in the order given) over the images.
inline Outcome RunElement(const std::vector<std::uint8_t>& element, const std::vector<bench::Image>& sources,
                          std::uint32_t linesPerStrip = 3)
{
    Outcome outcome;
    bench::ElementBench flo;
    for (const bench::Image& image : sources)
        flo.Source(image, linesPerStrip);
    flo.Element(element);
    outcome.ok = flo.Run();
    outcome.error = flo.Error();
    outcome.output = flo.Output();
    outcome.activations = flo.Activations();
    return outcome;
}

// A linear congruential sequence: the same values on every machine.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    // 0 .. n - 1 (n 0: all 32 bits).
    std::uint32_t Below(std::uint64_t n) { return n == 0 ? Next() : static_cast<std::uint32_t>(Next() % n); }
    double Between(double low, double high) { return low + (high - low) * (Next() / 4294967296.0); }

private:
    std::uint64_t state_;
};

}  // namespace xieneigh
