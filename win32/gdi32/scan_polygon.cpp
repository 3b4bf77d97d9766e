#include "win32/gdi32/scan_polygon.h"

#include <algorithm>

#include "win32/gdi32/scratch_memory.h"

namespace win32::gdi {

namespace {

// Far beyond any device coordinate; keeps every product below exact in 128 bits.
constexpr std::int64_t kCoordinateBound = std::int64_t{1} << 40;

using Wide = __int128;

std::int64_t FloorDivide(Wide numerator, Wide denominator)
{
    Wide quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --quotient;
    return static_cast<std::int64_t>(quotient);
}

// An edge walked downwards one row at a time. On row j its crossing of the row's centre line
// is xc(j) = x0 + (j + 1/2 - y0) dx / dy, and the first pixel whose centre lies at or right of
// it is ceil(xc - 1/2) = ceil(num / den), kept as quotient and remainder so that each row
// costs an addition.
struct Edge {
    std::int64_t x0, y0, dx, dy;  // upper end, dy > 0
    std::int64_t bottom;  // first row below the edge
    int direction;  // +1 drawn downwards, -1 upwards
    std::int64_t quotient, remainder, denominator, stepQuotient, stepRemainder;

    void Start(std::int64_t row)
    {
        denominator = 2 * dy;
        const Wide numerator = Wide{2} * x0 * dy + Wide{2 * (row - y0) + 1} * dx - dy;
        quotient = FloorDivide(numerator, denominator);
        remainder = static_cast<std::int64_t>(numerator - Wide{quotient} * denominator);
        stepQuotient = FloorDivide(Wide{2} * dx, denominator);
        stepRemainder = 2 * dx - stepQuotient * denominator;
    }
    [[nodiscard]] std::int64_t FirstPixelRight() const { return quotient + (remainder > 0 ? 1 : 0); }
    void Step()
    {
        quotient += stepQuotient;
        remainder += stepRemainder;
        if (remainder >= denominator) {
            remainder -= denominator;
            ++quotient;
        }
    }
};

struct Crossing {
    std::int64_t x;
    int direction;
};

struct ScratchBlock {
    void* block = nullptr;
    ~ScratchBlock() { ScratchFree(block); }
};

void EmitClipped(const SpanSink& sink, const ScanBox& clip, std::int64_t row, std::int64_t x1, std::int64_t x2)
{
    x1 = std::max<std::int64_t>(x1, clip.left);
    x2 = std::min<std::int64_t>(x2, clip.right);
    if (x1 < x2)
        sink.Span(static_cast<std::int32_t>(row), static_cast<std::int32_t>(x1), static_cast<std::int32_t>(x2));
}

}  // namespace

bool ScanPolygon(const ScanPoint* points, std::int64_t count, int fillMode, const ScanBox& clip, const SpanSink& sink)
{
    if (fillMode != kFillAlternate && fillMode != kFillWinding)
        return false;
    if (points == nullptr || count < 3 || clip.IsEmpty())
        return true;
    for (std::int64_t i = 0; i < count; ++i) {
        if (points[i].x < -kCoordinateBound || points[i].x > kCoordinateBound || points[i].y < -kCoordinateBound ||
            points[i].y > kCoordinateBound)
            return true;
    }

    // Edges, active list and the row's crossings share one block.
    const std::int64_t bytes =
        count * static_cast<std::int64_t>(sizeof(Edge) + sizeof(std::int64_t) + sizeof(Crossing));
    ScratchBlock scratch{ScratchAlloc(bytes)};
    if (scratch.block == nullptr)
        return false;
    auto* edges = static_cast<Edge*>(scratch.block);
    auto* active = reinterpret_cast<std::int64_t*>(edges + count);
    auto* crossings = reinterpret_cast<Crossing*>(active + count);

    std::int64_t edgeCount = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const ScanPoint& from = points[i];
        const ScanPoint& to = points[(i + 1) % count];
        if (from.y == to.y)
            continue;  // a horizontal edge holds no pixel centre
        const bool down = to.y > from.y;
        const ScanPoint& upper = down ? from : to;
        const ScanPoint& lower = down ? to : from;
        if (lower.y <= clip.top || upper.y >= clip.bottom)
            continue;
        Edge& edge = edges[edgeCount++];
        edge.x0 = upper.x;
        edge.y0 = upper.y;
        edge.dx = lower.x - upper.x;
        edge.dy = lower.y - upper.y;
        edge.bottom = lower.y;
        edge.direction = down ? 1 : -1;
    }
    if (edgeCount == 0)
        return true;
    std::sort(edges, edges + edgeCount, [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });

    std::int64_t row = std::max<std::int64_t>(edges[0].y0, clip.top);
    std::int64_t nextEdge = 0;
    std::int64_t activeCount = 0;
    std::int64_t lastRow = clip.bottom;
    for (; row < lastRow && !sink.Stopped(); ++row) {
        // Drop finished edges, take in the ones that begin here.
        std::int64_t kept = 0;
        for (std::int64_t k = 0; k < activeCount; ++k) {
            if (edges[active[k]].bottom > row)
                active[kept++] = active[k];
        }
        activeCount = kept;
        while (nextEdge < edgeCount && edges[nextEdge].y0 <= row) {
            edges[nextEdge].Start(row);
            active[activeCount++] = nextEdge++;
        }
        if (activeCount == 0) {
            if (nextEdge == edgeCount)
                break;
            row = std::max(row, edges[nextEdge].y0) - 1;  // skip the gap
            continue;
        }
        // Only crossings inside the clip need sorting: those at or left of its left edge
        // count towards the state the row enters the clip with, those right of it end runs
        // the clip ends anyway.
        int enteringWinding = 0, enteringCrossings = 0;
        std::int64_t inside = 0;
        for (std::int64_t k = 0; k < activeCount; ++k) {
            Edge& edge = edges[active[k]];
            const std::int64_t x = edge.FirstPixelRight();
            if (x <= clip.left) {
                enteringWinding += edge.direction;
                ++enteringCrossings;
            } else if (x < clip.right) {
                crossings[inside++] = Crossing{x, edge.direction};
            }
            edge.Step();
        }
        std::sort(crossings, crossings + inside, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        auto filled = [fillMode](int winding, int crossed) {
            return fillMode == kFillAlternate ? (crossed & 1) != 0 : winding != 0;
        };
        int winding = enteringWinding, crossed = enteringCrossings;
        bool open = filled(winding, crossed);
        std::int64_t spanStart = clip.left;
        for (std::int64_t k = 0; k < inside; ++k) {
            winding += crossings[k].direction;
            ++crossed;
            const bool now = filled(winding, crossed);
            if (now && !open)
                spanStart = crossings[k].x;
            else if (!now && open)
                EmitClipped(sink, clip, row, spanStart, crossings[k].x);
            open = now;
        }
        if (open)
            EmitClipped(sink, clip, row, spanStart, clip.right);
    }
    return true;
}

}  // namespace win32::gdi
