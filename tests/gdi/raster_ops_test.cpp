#include <gtest/gtest.h>

#include <cstdint>

#include "gdi/raster_ops.h"
#include "tests/gdi/figure_support.h"
#include "win32/gdi32/gdi_objects.h"

namespace {

using U = std::uint32_t;
using figure_test::Function;

// Every combination of pattern, source and destination bit in one word.
constexpr U P = 0xF0F0F0F0u, S = 0xCCCCCCCCu, D = 0xAAAAAAAAu;

TEST(RasterOperations, EveryTableDoesItsFunction)
{
    for (int function = 0; function < 16; ++function) {
        SCOPED_TRACE(function);
        EXPECT_EQ(win32::gdi::ApplyRop2(Rop2ByFunction[function], P, D), Function(function, P, D));
        const auto index = [](win32::DWORD rop) { return static_cast<std::uint8_t>(rop >> 16); };
        EXPECT_EQ(win32::gdi::ApplyRop3(index(PatRopByFunction[function]), P, S, D), Function(function, P, D));
        EXPECT_EQ(win32::gdi::ApplyRop3(index(BltRopByFunction[function]), P, S, D), Function(function, S, D));
        // The brush holds the plane mask: where it is 0 the destination stays.
        EXPECT_EQ(win32::gdi::ApplyRop3(index(BltRopWithPlaneMask[function]), P, S, D),
                  (D & ~P) | (Function(function, S, D) & P));
    }
}

}  // namespace
