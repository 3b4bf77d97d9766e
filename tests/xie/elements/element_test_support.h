#pragma once

// What the element tests share: the XIE allocation and strip counters checked back at their
// start after each test, and a small deterministic generator of pixel values.

#include <gtest/gtest.h>

#include <cstdint>

#include "xie/engine/counted_memory.h"

namespace xieharness {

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

// A linear congruential sequence: the same values on every machine.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    // 0 .. n - 1 (n 0 means the whole 32 bits).
    std::uint32_t Below(std::uint64_t n) { return n == 0 ? Next() : static_cast<std::uint32_t>(Next() % n); }
    double Between(double low, double high) { return low + (high - low) * (Next() / 4294967296.0); }

private:
    std::uint64_t state_;
};

}  // namespace xieharness
