#pragma once

// What the point-wise elements (Point, Arithmetic, Math, Logical, Compare, Blend and the band
// elements) share: pixel types by data class, the conversions of their constants and results,
// bit ranges of canonical lines, and the walk over the lines a band has at hand.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "xie/elements/bit_lines.h"
#include "xie/elements/process_domain.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"
#include "xie/engine/xie_records.h"

// Index of the per-class routine tables: float 0, bit 1, byte 2, pair 3, quad 4; -1 for data
// that is no pixel class.
inline int XieClassIndex(std::uint8_t dataClass)
{
    switch (dataClass) {
    case XieFloatClass:
        return 0;
    case XieBitClass:
        return 1;
    case XieByteClass:
        return 2;
    case XiePairClass:
        return 3;
    case XieQuadClass:
        return 4;
    default:
        return -1;
    }
}

constexpr int XieClassFloat = 0;
constexpr int XieClassBit = 1;
constexpr int XieClassByte = 2;
constexpr int XieClassPair = 3;
constexpr int XieClassQuad = 4;

inline bool XieInMask(std::uint8_t mask, int band)
{
    return (mask & (1u << band)) != 0;
}

// Pixels of the byte, pair and quad classes, held in the machine's order.
template <typename T>
inline T XieLoadPixel(const std::uint8_t* line, std::uint32_t x)
{
    T value;
    std::memcpy(&value, line + std::uint64_t{x} * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
inline void XieStorePixel(std::uint8_t* line, std::uint32_t x, T value)
{
    std::memcpy(line + std::uint64_t{x} * sizeof(T), &value, sizeof(T));
}

// Pixels of every integer class by one name: the Bit class as a tag, the others by their
// width; values travel as 32-bit unsigned numbers.
struct XieBitPixel {};

template <typename P>
inline std::uint32_t XieReadPixel(const std::uint8_t* line, std::uint32_t x)
{
    if constexpr (std::is_same_v<P, XieBitPixel>)
        return XieGetBit(line, x) ? 1u : 0u;
    else
        return XieLoadPixel<P>(line, x);
}

// The same by a class index known only at run time (Quad for any other index).
inline std::uint32_t XieReadPixelOfClass(const std::uint8_t* line, std::uint32_t x, int classIndex)
{
    switch (classIndex) {
    case XieClassBit:
        return XieReadPixel<XieBitPixel>(line, x);
    case XieClassByte:
        return XieReadPixel<std::uint8_t>(line, x);
    case XieClassPair:
        return XieReadPixel<std::uint16_t>(line, x);
    default:
        return XieReadPixel<std::uint32_t>(line, x);
    }
}

template <typename P>
inline void XieWritePixel(std::uint8_t* line, std::uint32_t x, std::uint32_t value)
{
    if constexpr (std::is_same_v<P, XieBitPixel>)
        XieSetBit(line, x, (value & 1u) != 0);
    else
        XieStorePixel<P>(line, x, static_cast<P>(value));
}

// Copies pixels x .. x + n - 1 of a line of class P.
template <typename P>
inline void XieCopyPixels(std::uint8_t* to, const std::uint8_t* from, std::uint32_t x, std::uint32_t n)
{
    if (n == 0 || to == from)
        return;
    if constexpr (std::is_same_v<P, XieBitPixel>)
        XieCopyBitRun(to, from, x, n);
    else
        std::memcpy(to + std::uint64_t{x} * sizeof(P), from + std::uint64_t{x} * sizeof(P),
                    std::uint64_t{n} * sizeof(P));
}

// Bit ranges of any canonical line, in the layout of bit lines (bit_lines.h): bit i of a line
// is bit 7 - i mod 8 of byte i / 8, so the bits of a byte, pair or quad pixel are its own
// bytes whatever the machine's order.
inline std::uint32_t XieLoadWord(const std::uint8_t* line, std::uint64_t word)
{
    return XieLoadBitWord(line, static_cast<std::uint32_t>(word));
}

inline void XieStoreWord(std::uint8_t* line, std::uint64_t word, std::uint32_t value)
{
    XieStoreBitWord(line, static_cast<std::uint32_t>(word), value);
}

// The bits of word `word` that lie in [start, start + length): first pixel in the top bit.
inline std::uint32_t XieRangeMask(std::uint64_t word, std::uint64_t start, std::uint64_t length)
{
    const std::uint64_t from = word * 32;
    const std::uint64_t lo = start > from ? start - from : 0;
    const std::uint64_t end = start + length;
    const std::uint64_t hi = end < from + 32 ? end - from : 32;
    if (hi <= lo)
        return 0;
    const std::uint32_t top = lo == 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> lo;
    const std::uint32_t bottom = hi == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> hi);
    return top & bottom;
}

// Word by word over the bits [start, start + length) of `out`: word = f(word index, old word),
// the bits outside the range left as they were.
template <typename F>
inline void XieApplyBitRange(std::uint8_t* out, std::uint64_t start, std::uint64_t length, F f)
{
    if (length == 0)
        return;
    const std::uint64_t first = start / 32;
    const std::uint64_t last = (start + length - 1) / 32;
    for (std::uint64_t w = first; w <= last; ++w) {
        const std::uint32_t mask = XieRangeMask(w, start, length);
        const std::uint32_t old = XieLoadWord(out, w);
        const std::uint32_t value = f(w);
        XieStoreWord(out, w, (old & ~mask) | (value & mask));
    }
}

// An integer band's constant: 0 when not positive (or not a number), the nearest level with
// halves going up, at most levels - 1.
std::uint32_t XieIntegerConstant(double value, std::uint32_t levels);

// A result stored in an integer class without clamping: truncated toward zero through a 64-bit
// integer saturated at +-2^63, then its low bits; not a number stores 0.
template <typename T>
inline T XieWrapResult(long double value)
{
    if (std::isnan(value))
        return 0;
    std::int64_t whole;
    if (value >= 9223372036854775808.0L)
        whole = INT64_MAX;
    else if (value <= -9223372036854775808.0L)
        whole = INT64_MIN;
    else
        whole = static_cast<std::int64_t>(value);
    return static_cast<T>(static_cast<std::uint64_t>(whole));
}

// A table value fitted into a band of `levels`: the value rounded to single precision, held in
// 0 .. levels - 0.5 and truncated; not a number fits as 0.
std::uint32_t XieFit(long double value, std::uint32_t levels);

// The smallest power of two at least `value`, at least 2 (in 64 bits, so that 2^32 fits).
std::uint64_t XieTableSize(std::uint64_t value);

// The line of a receptor band at its current line, or null when it is not held yet; strips
// before it are let go.
inline std::uint8_t* XieInputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    if (band->currentLine != nullptr && band->current != nullptr && band->line >= band->currentFirst &&
        band->line < band->currentEnd)
        return band->currentLine;
    return XieLocateLines(flo, runtime, band, 1, true);
}

// Whether the band has given its last line.
inline bool XieInputEnded(const XieBand* band)
{
    return band->final != 0 && band->line >= band->endHeld;
}

// Moves the band to its next line, keeping the line pointer when it stays in the strip.
inline void XieNextInputLine(XieBand* band)
{
    ++band->line;
    if (band->currentLine != nullptr && band->line < band->currentEnd)
        band->currentLine += band->pitch;
    else
        band->currentLine = nullptr;
}

// After a band's lines: the consumed strips of the input go, and the finished output strips
// go on to the consumers.
inline void XieFinishBandPass(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out)
{
    XieReleaseInputStrips(flo, runtime, in);
    if (out != nullptr && (runtime->emitting & (1u << out->band)) != 0)
        XieReleaseOutputStrips(flo, runtime, out);
}

// The lines band `in` of the first source has at hand, with the line of the same number of
// `second` (when not null) and of the output band: `line(out, first, second)` for each, while
// it answers true (false: the domain's data for the line is not here yet). The output band is
// left at the first line not produced.
template <typename Line>
inline void XieEachLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* second, XieBand* out,
                        Line line)
{
    while (!XieFloHasError(flo)) {
        const std::uint8_t* first = XieInputLine(flo, runtime, in);
        if (first == nullptr)
            break;
        const std::uint8_t* other = nullptr;
        if (second != nullptr) {
            other = XieInputLine(flo, runtime, second);
            if (other == nullptr)
                break;
        }
        out->line = in->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr || !line(to, first, other))
            break;
        XieNextInputLine(in);
        if (second != nullptr)
            XieNextInputLine(second);
    }
    out->line = in->line;
}

// Ends a band fed by two sources once one of them is over: a first source at its end drops the
// rest of the second; a second source at its end lets the rest of the first go through
// unchanged; otherwise the consumed strips of both go.
void XieEndTwoSourceBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* first, XieBand* second, XieBand* out);

// Band by band over the bands of `mask`: the lines at hand of the first source's band, with
// the second source's when there is one, through `line(in, out, to, first, second)` as
// XieEachLine does; then the band's consumed strips go, or its end with two sources is seen to.
template <typename Line>
inline void XieEachSelectedBand(XiePhotoflo* flo, XieElementRuntime* runtime, std::uint8_t mask, bool twoSources,
                                Line line)
{
    XieElement* element = runtime->element;
    for (int b = 0; b < element->inputs[0].bandCount && b < XieMaxBands; ++b) {
        if (!XieInMask(mask, b))
            continue;
        XieBand* in = &runtime->receptors[0].bands[b];
        XieBand* second = twoSources ? &runtime->receptors[1].bands[b] : nullptr;
        XieBand* out = &runtime->outputs[b];
        XieEachLine(flo, runtime, in, second, out,
                    [&](std::uint8_t* to, const std::uint8_t* first, const std::uint8_t* other) {
                        return line(in, out, to, first, other);
                    });
        if (second != nullptr)
            XieEndTwoSourceBand(flo, runtime, in, second, out);
        else
            XieFinishBandPass(flo, runtime, in, out);
    }
}

// The runs of the output band's current line inside and outside the element's process domain:
// `inside(x, n)` and `outside(x, n)` for consecutive runs from x = 0 to `width`, whatever the
// iterator leaves at the end of the line outside. False when the domain's data for the line is
// not here yet (the element waits for it) or a flo error was recorded. Without `release` the
// control plane's lines are kept for another pass over the same lines.
template <typename Inside, typename Outside>
inline bool XieWalkDomainRuns(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t width,
                              Inside inside, Outside outside, bool release = true)
{
    if (runtime->firstRun == nullptr || runtime->nextRun == nullptr) {
        if (width != 0)
            inside(std::uint32_t{0}, width);
        return true;
    }
    if (!runtime->firstRun(flo, runtime->element, band, release))
        return false;
    std::uint32_t x = 0;
    while (x < width) {
        const std::int32_t run = runtime->nextRun(flo, runtime, band);
        if (run == 0)
            break;
        const std::uint64_t magnitude = run > 0 ? std::uint64_t(run) : std::uint64_t(-std::int64_t{run});
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(magnitude, width - x));
        if (run > 0)
            inside(x, n);
        else
            outside(x, n);
        x += n;
    }
    if (x < width)
        outside(x, width - x);
    return !XieFloHasError(flo);
}

// XieInitProcessDomain for an element whose domain band may carry a replication mask, which
// the iterators do not use; and XieResetDomainState.
bool XieInitPointwiseDomain(XiePhotoflo* flo, XieElement* element, std::uint16_t domainTag, std::int32_t xOffset,
                            std::int32_t yOffset);
void XieResetPointwiseDomain(XieElement* element);
// The reset of an element with a domain and no tables: receptors, domain state, output bands.
bool XieResetPointwiseElement(XiePhotoflo* flo, XieElement* element);

// Reads the element's protocol fields, in the server's order.
inline std::uint16_t XieField16(const XieElement* element, int offset)
{
    std::uint16_t value;
    std::memcpy(&value, element->protocolElement + offset, 2);
    return value;
}

inline std::uint32_t XieField32(const XieElement* element, int offset)
{
    std::uint32_t value;
    std::memcpy(&value, element->protocolElement + offset, 4);
    return value;
}
