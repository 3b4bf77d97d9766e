#include <gtest/gtest.h>

#include <cstdint>

#include "gdi/raster_ops.h"
#include "win32/gdi32/gdi_objects.h"

namespace {

using U = std::uint32_t;

// The 16 GC functions on source (or pen) and destination bits.
U Function(int function, U source, U destination)
{
    switch (function) {
    case 0: return 0;
    case 1: return source & destination;
    case 2: return source & ~destination;
    case 3: return source;
    case 4: return ~source & destination;
    case 5: return destination;
    case 6: return source ^ destination;
    case 7: return source | destination;
    case 8: return ~(source | destination);
    case 9: return ~(source ^ destination);
    case 10: return ~destination;
    case 11: return source | ~destination;
    case 12: return ~source;
    case 13: return ~source | destination;
    case 14: return ~(source & destination);
    default: return ~U{0};
    }
}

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
