#include "win32/gdi32/scan_lines.h"

#include <algorithm>
#include <cstdlib>

namespace win32::gdi {

namespace {

using Wide = __int128;

constexpr std::int64_t kCoordinateBound = std::int64_t{1} << 40;

std::int64_t CeilDivide(Wide numerator, Wide denominator)  // denominator > 0
{
    Wide quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator > 0)
        ++quotient;
    return static_cast<std::int64_t>(quotient);
}

// The line walks major steps k = 0 .. steps - 1; its minor offset after k steps is
// m(k) = floor((2 k minor + major) / (2 major)), a value nearest k minor / major.
struct Walk {
    std::int64_t major;  // |major difference| = number of pixels
    std::int64_t minor;  // |minor difference|

    [[nodiscard]] std::int64_t Offset(std::int64_t k) const
    {
        return static_cast<std::int64_t>((Wide{2} * k * minor + major) / (Wide{2} * major));
    }
    // Smallest k >= 0 with m(k) >= target (steps when there is none).
    [[nodiscard]] std::int64_t FirstReaching(std::int64_t target) const
    {
        if (target <= 0)
            return 0;
        if (minor == 0)
            return major;
        return std::max<std::int64_t>(0, CeilDivide(Wide{2} * major * target - major, Wide{2} * minor));
    }
};

// The steps whose major coordinate start + sign * k lies in [low, high).
void StepsInside(std::int64_t start, int sign, std::int64_t low, std::int64_t high, std::int64_t* first,
                 std::int64_t* last)
{
    if (sign > 0) {
        *first = low - start;
        *last = high - 1 - start;
    } else {
        *first = start - (high - 1);
        *last = start - low;
    }
}

}  // namespace

void ScanCosmeticLine(ScanPoint from, ScanPoint to, const ScanBox& clip, const SpanSink& sink)
{
    if (clip.IsEmpty())
        return;
    for (const ScanPoint& p : {from, to}) {
        if (p.x < -kCoordinateBound || p.x > kCoordinateBound || p.y < -kCoordinateBound || p.y > kCoordinateBound)
            return;
    }
    const std::int64_t dx = to.x - from.x;
    const std::int64_t dy = to.y - from.y;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const Walk walk{xMajor ? std::llabs(dx) : std::llabs(dy), xMajor ? std::llabs(dy) : std::llabs(dx)};
    if (walk.major == 0)
        return;
    const int majorSign = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const int minorSign = (xMajor ? dy : dx) >= 0 ? 1 : -1;
    const std::int64_t majorStart = xMajor ? from.x : from.y;
    const std::int64_t minorStart = xMajor ? from.y : from.x;

    // Steps inside the clip along the major axis...
    std::int64_t first = 0, last = 0;
    StepsInside(majorStart, majorSign, xMajor ? clip.left : clip.top, xMajor ? clip.right : clip.bottom, &first,
                &last);
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, walk.major - 1);
    // ... and along the minor axis, where the offset m(k) must stay in [offsetLow, offsetHigh].
    const std::int64_t minorLow = xMajor ? clip.top : clip.left;
    const std::int64_t minorHigh = (xMajor ? clip.bottom : clip.right) - 1;
    const std::int64_t offsetLow = minorSign > 0 ? minorLow - minorStart : minorStart - minorHigh;
    const std::int64_t offsetHigh = minorSign > 0 ? minorHigh - minorStart : minorStart - minorLow;
    if (offsetHigh < 0)
        return;
    first = std::max(first, walk.FirstReaching(offsetLow));
    last = std::min(last, walk.FirstReaching(offsetHigh + 1) - 1);

    std::int64_t runStart = 0;
    std::int64_t runRow = 0;
    bool inRun = false;
    for (std::int64_t k = first; k <= last; ++k) {
        const std::int64_t majorAt = majorStart + majorSign * k;
        const std::int64_t minorAt = minorStart + minorSign * walk.Offset(k);
        if (!xMajor) {
            sink.Span(static_cast<std::int32_t>(majorAt), static_cast<std::int32_t>(minorAt),
                      static_cast<std::int32_t>(minorAt + 1));
            continue;
        }
        // Along x the pixels of one row join into a run.
        if (inRun && minorAt == runRow)
            continue;
        if (inRun) {
            const std::int64_t end = majorAt - majorSign;  // last pixel of the run
            sink.Span(static_cast<std::int32_t>(runRow), static_cast<std::int32_t>(std::min(runStart, end)),
                      static_cast<std::int32_t>(std::max(runStart, end) + 1));
        }
        inRun = true;
        runRow = minorAt;
        runStart = majorAt;
    }
    if (inRun) {
        const std::int64_t end = majorStart + majorSign * last;
        sink.Span(static_cast<std::int32_t>(runRow), static_cast<std::int32_t>(std::min(runStart, end)),
                  static_cast<std::int32_t>(std::max(runStart, end) + 1));
    }
}

}  // namespace win32::gdi
