#pragma once

// What the colour conversions share with their tests.

// The cube root of the CIE L*a*b* step by Newton's iteration, as the conversion computes it:
// zero, infinities and NaNs as they are.
double XieColorCubeRoot(double x);
