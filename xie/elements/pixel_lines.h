#pragma once

// Pixels of canonical lines for the per-class routines: Byte, Pair and Quad lines hold one
// unsigned value per pixel and Float lines one IEEE single, in the machine's byte order; Bit
// lines are in xie/elements/bit_lines.h. Routines are chosen by a class index, float 0, bit 1,
// byte 2, pair 3, quad 4, and instantiated per pixel type.

#include <cstdint>
#include <cstring>

#include "xie/engine/xie_records.h"

inline constexpr int XiePixelFloat = 0;
inline constexpr int XiePixelBit = 1;
inline constexpr int XiePixelByte = 2;
inline constexpr int XiePixelPair = 3;
inline constexpr int XiePixelQuad = 4;
inline constexpr int XiePixelClasses = 5;

// The routine-table index of a canonical class; -1 for any other.
constexpr int XiePixelClassIndex(std::uint8_t dataClass)
{
    switch (dataClass) {
    case XieFloatClass:
        return XiePixelFloat;
    case XieBitClass:
        return XiePixelBit;
    case XieByteClass:
        return XiePixelByte;
    case XiePairClass:
        return XiePixelPair;
    case XieQuadClass:
        return XiePixelQuad;
    default:
        return -1;
    }
}

// A line's pixel x, and its store; lines carry no alignment promise.
template <typename Pixel>
inline Pixel XieLoadPixel(const std::uint8_t* line, std::uint32_t x)
{
    Pixel value;
    std::memcpy(&value, line + std::size_t{x} * sizeof(Pixel), sizeof(Pixel));
    return value;
}

template <typename Pixel>
inline void XieStorePixel(std::uint8_t* line, std::uint32_t x, Pixel value)
{
    std::memcpy(line + std::size_t{x} * sizeof(Pixel), &value, sizeof(Pixel));
}

// The band's current input line located among the lines held; null when it is not here.
std::uint8_t* XieInputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
// The output band's current line, obtained when it is not held; `purge` sends on the strips
// already finished first (null also when that made a consumer ready).
std::uint8_t* XieOutputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool purge);
// The band moved on one line: within the current strip by its pitch, else as above (output
// bands purge).
std::uint8_t* XieNextInputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
std::uint8_t* XieNextOutputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);

// Maps each available input line of `in` into the next line of `out` until either side has no
// line or the photoflo has an error; then releases the consumed input and sends on the finished
// output. `map(source, destination, outputLine)`.
template <typename Map>
void XieMapLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, Map map)
{
    std::uint8_t* source = XieInputLine(flo, runtime, in);
    std::uint8_t* destination = source != nullptr ? XieOutputLine(flo, runtime, out, false) : nullptr;
    while (source != nullptr && destination != nullptr && !XieFloHasError(flo)) {
        map(source, destination, out->line);
        destination = XieNextOutputLine(flo, runtime, out);
        source = XieNextInputLine(flo, runtime, in);
    }
    flo->stripManager->releaseInputStrips(flo, runtime, in);
    flo->stripManager->releaseOutputStrips(flo, runtime, out);
}
