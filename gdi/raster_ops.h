#pragma once

// The 16 GC functions as GDI raster operations: the mix of pens and single pixels, the
// operation of a brush on the destination, the operation of a source on the destination when
// every plane is written, and the one when the plane mask leaves planes out (the brush in the
// destination then holds the plane-mask colour: where it is 0 the destination stays, where it
// is 1 the function of source and destination is written).

#include <array>

#include "win32/gdi32/gdi32.h"

inline constexpr std::array<int, 16> Rop2ByFunction = {
    win32::R2_BLACK,       win32::R2_MASKPEN,     win32::R2_MASKPENNOT, win32::R2_COPYPEN,
    win32::R2_MASKNOTPEN,  win32::R2_NOP,         win32::R2_XORPEN,     win32::R2_MERGEPEN,
    win32::R2_NOTMERGEPEN, win32::R2_NOTXORPEN,   win32::R2_NOT,        win32::R2_MERGEPENNOT,
    win32::R2_NOTCOPYPEN,  win32::R2_MERGENOTPEN, win32::R2_NOTMASKPEN, win32::R2_WHITE,
};

inline constexpr std::array<win32::DWORD, 16> PatRopByFunction = {
    0x000042, 0xA000C9, 0x500325, 0xF00021, 0x0A0329, 0xAA0029, 0x5A0049, 0xFA0089,
    0x0500A9, 0xA50065, 0x550009, 0xF50225, 0x0F0001, 0xAF0229, 0x5F00E9, 0xFF0062,
};

inline constexpr std::array<win32::DWORD, 16> BltRopByFunction = {
    0x000042, 0x8800C6, 0x440328, 0xCC0020, 0x220326, 0xAA0029, 0x660046, 0xEE0086,
    0x1100A6, 0x990066, 0x550009, 0xDD0228, 0x330008, 0xBB0226, 0x7700E6, 0xFF0062,
};

inline constexpr std::array<win32::DWORD, 16> BltRopWithPlaneMask = {
    0x0A0329, 0x8A0E06, 0x4A0789, 0xCA0749, 0x2A0CC9, 0xAA0029, 0x6A01E9, 0xEA02E9,
    0x1A06C5, 0x9A0709, 0x5A0049, 0xDA1CE9, 0x3A0644, 0xBA0B09, 0x7A1E29, 0xFA0089,
};

static_assert(Rop2ByFunction[3] == win32::R2_COPYPEN);
static_assert(BltRopByFunction[3] == win32::SRCCOPY);
static_assert(PatRopByFunction[3] == win32::PATCOPY);
