#include "xie/elements/process_domain.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "xie/elements/bit_lines.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/roi_data.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

constexpr std::uint32_t NeverReady = std::numeric_limits<std::uint32_t>::max();

XieReceptor* DomainReceptor(XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    return element->inputCount > 0 ? &runtime->receptors[element->inputCount - 1] : nullptr;
}

// The domain's data is the one band it has: band 0 holds its strips.
XieBand* DomainBand(XieElement* element)
{
    XieReceptor* receptor = DomainReceptor(element);
    return receptor != nullptr ? &receptor->bands[0] : nullptr;
}

// The domain band whose readiness output band n waits on: its replica of band 0 when the
// element replicates the domain per band, else band 0 itself.
XieBand* ReadinessBand(XieElement* element, int n)
{
    XieReceptor* receptor = DomainReceptor(element);
    if (receptor == nullptr)
        return nullptr;
    if (n > 0 && n < XieMaxBands && (receptor->bands[0].replication & (1u << n)) != 0)
        return &receptor->bands[n];
    return &receptor->bands[0];
}

// The bands whose lines the domain cuts into runs: the output bands, or for an export (whose
// output is no image) the bands of its first input.
int IteratedBandCount(const XieElement* element)
{
    if ((element->flags & XieElementExport) != 0)
        return element->inputCount > 0 ? std::min<int>(element->inputs[0].bandCount, XieMaxBands) : 0;
    return std::min<int>(element->outputBandCount, XieMaxBands);
}

XieBand* IteratedBand(XieElementRuntime* runtime, int n)
{
    if ((runtime->element->flags & XieElementExport) != 0)
        return &runtime->receptors[0].bands[n];
    return &runtime->outputs[n];
}

// An iterated band still to be read: an open output band, or an input band still needed.
bool StillRead(XieElementRuntime* runtime, const XieBand* band)
{
    const auto bit = static_cast<std::uint8_t>(1u << band->band);
    if (band->isReceptor)
        return (band->receptor->needed & bit) != 0;
    return (runtime->emitting & bit) != 0;
}

void ClearBandPosition(XieBand* band)
{
    band->roiRow = nullptr;
    band->runIndex = 0;
    band->x = 0;
    band->lineDone = 0;
    band->insideRun = 0;
    band->domainMisses = 0;
}

void SetReadyBit(XieBand* band)
{
    const auto bit = static_cast<std::uint8_t>(1u << band->band);
    if (band->threshold != NeverReady && band->amount >= band->threshold)
        band->receptor->ready |= bit;
    else
        band->receptor->ready &= static_cast<std::uint8_t>(~bit);
}

// The domain data for this line is missing: the element is ready again once more arrives.
void WaitForMore(XieBand* domain)
{
    domain->threshold = domain->amount + 1;
    SetReadyBit(domain);
}

// The data is at hand again: ready whenever the domain holds anything.
void StopWaiting(XieBand* domain)
{
    if (domain->threshold != 1) {
        domain->threshold = 1;
        SetReadyBit(domain);
    }
}

std::int64_t Width(const XieBand* band)
{
    return band->format != nullptr ? band->format->width : 0;
}

std::int64_t Height(const XieBand* band)
{
    return band->format != nullptr ? band->format->height : 0;
}

// A 32-bit field of the ROI block, in the machine's order.
std::uint32_t Field(const void* block, std::uint64_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(block) + offset, 4);
    return value;
}

struct RoiHeader {
    std::int64_t x, y, width, height;
    std::uint32_t end;
};

RoiHeader HeaderOf(const void* block)
{
    return RoiHeader{static_cast<std::int32_t>(Field(block, 0)), static_cast<std::int32_t>(Field(block, 4)),
                     Field(block, 8), Field(block, 12), Field(block, 20)};
}

// Makes the whole ROI block one run of bytes and caches it; false while it has not all come.
// A final band that holds no whole block leaves the cache empty, which next-run reports.
bool LocateRoiBlock(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* domain)
{
    domain->line = 0;
    if (domain->endHeld < XieRoiHeaderBytes)
        return false;
    const std::uint8_t* head = XieLocateLines(flo, runtime, domain, XieRoiHeaderBytes, false);
    if (head == nullptr)
        return false;
    const std::uint32_t end = Field(head, 20);
    if (end < XieRoiHeaderBytes || end > domain->endHeld)
        return false;
    std::uint8_t* block = XieLocateLines(flo, runtime, domain, end, false);
    if (block == nullptr)
        return false;
    runtime->roiData = block;
    return true;
}

// The row entries of the block: {y, height, run count, runs}; an entry that does not fit in
// the block ends the rows.
struct RoiRow {
    std::uint64_t offset;
    std::int64_t y, height;
    std::uint32_t runs;
};

bool RowAt(const void* block, std::uint32_t end, std::uint64_t offset, RoiRow* row)
{
    if (offset + XieRoiRowBytes > end)
        return false;
    row->offset = offset;
    row->y = static_cast<std::int32_t>(Field(block, offset));
    row->height = Field(block, offset + 4);
    row->runs = Field(block, offset + 8);
    return offset + XieRoiRowBytes + std::uint64_t{XieRoiRunBytes} * row->runs <= end;
}

std::uint64_t NextRow(const RoiRow& row)
{
    return row.offset + XieRoiRowBytes + std::uint64_t{XieRoiRunBytes} * row.runs;
}

// Lets the domain's lines go that no open output band still reads.
void ReleaseConsumedPlane(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* domain)
{
    XieElement* element = runtime->element;
    std::int64_t keep = std::numeric_limits<std::int64_t>::max();
    for (int n = 0; n < IteratedBandCount(element); ++n) {
        const XieBand* band = IteratedBand(runtime, n);
        if (!StillRead(runtime, band) || band->domainMisses)
            continue;
        keep = std::min(keep, std::int64_t{band->line} - runtime->yOffset);
    }
    if (keep == std::numeric_limits<std::int64_t>::max() || keep <= std::int64_t{domain->firstHeld})
        return;
    domain->line = static_cast<std::uint32_t>(std::min<std::int64_t>(keep, domain->endHeld));
    XieReleaseInputStrips(flo, runtime, domain);
}

// The plane's line `line` when a held strip has it.
const std::uint8_t* PlaneLine(const XieBand* domain, std::uint32_t line)
{
    if (line < domain->firstHeld || line >= domain->endHeld)
        return nullptr;
    for (const XieStrip* strip = domain->strips.first; strip != nullptr; strip = strip->next) {
        if (line >= strip->firstLine && line < XieStripEnd(strip) && strip->data != nullptr)
            return strip->data + std::uint64_t{line - strip->firstLine} * domain->pitch;
    }
    return nullptr;
}

// The domain data a line needs is not held: the element waits for more, unless all of it has
// come, when it never will.
bool NotThere(XiePhotoflo* flo, XieElement* element, XieBand* domain, XieBand* waiting)
{
    if (!domain->final)
        WaitForMore(waiting);
    else if (!XieFloHasError(flo))
        XieFloElementError(flo, element, FloImplementation);
    return false;
}

// What the runs of a line add up to: W, given back as a negative (outside) whole line.
std::int32_t WholeLineOutside(XieBand* band)
{
    if (band->x != 0)
        return 0;
    band->x = Width(band);
    return -static_cast<std::int32_t>(band->x);
}

}  // namespace

bool XieWholeLineFirstRun(XiePhotoflo*, XieElement*, XieBand* band, bool)
{
    band->x = 0;
    band->lineDone = 0;
    return true;
}

std::int32_t XieWholeLineNextRun(XiePhotoflo*, XieElementRuntime*, XieBand* band)
{
    if (band->x != 0)
        return 0;
    band->x = Width(band);
    return static_cast<std::int32_t>(band->x);
}

bool XieRoiFirstRun(XiePhotoflo* flo, XieElement* element, XieBand* band, bool)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* domain = DomainBand(element);
    if (domain == nullptr)
        return false;
    // The block lives in the domain band's strips; once they have gone the cache is stale.
    if (domain->strips.first == nullptr)
        runtime->roiData = nullptr;
    if (runtime->roiData == nullptr) {
        for (int n = 0; n < IteratedBandCount(element); ++n)
            IteratedBand(runtime, n)->roiRow = nullptr;
        if (!LocateRoiBlock(flo, runtime, domain))
            return NotThere(flo, element, domain, ReadinessBand(element, band->band));
    }
    StopWaiting(ReadinessBand(element, band->band));
    band->x = 0;
    band->lineDone = 0;
    band->insideRun = 0;
    band->runIndex = 0;
    if (band->domainMisses)
        return true;
    const void* block = runtime->roiData;
    const RoiHeader roi = HeaderOf(block);
    const std::int64_t x = roi.x + runtime->xOffset;
    const std::int64_t y = roi.y + runtime->yOffset;
    if (x + roi.width <= 0 || x >= Width(band) || y + roi.height <= 0 || Height(band) <= y) {
        band->domainMisses = 1;
        return true;
    }
    const std::int64_t line = std::int64_t{band->line} - runtime->yOffset;
    RoiRow row{};
    std::uint64_t offset = XieRoiHeaderBytes;
    if (band->roiRow != nullptr) {
        const auto saved = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(band->roiRow) -
                                                      static_cast<const std::uint8_t*>(block));
        if (RowAt(block, roi.end, saved, &row) && row.y <= line)
            offset = saved;
    }
    bool found = false;
    while (RowAt(block, roi.end, offset, &row)) {
        if (line < row.y)
            break;
        if (line < row.y + row.height) {
            found = true;
            break;
        }
        offset = NextRow(row);
    }
    if (!found) {
        band->lineDone = 1;
        band->roiRow = offset + XieRoiRowBytes <= roi.end ? static_cast<std::uint8_t*>(runtime->roiData) + offset
                                                          : nullptr;
        return true;
    }
    band->roiRow = static_cast<std::uint8_t*>(runtime->roiData) + offset;
    band->x = x < 0 ? x : 0;
    band->insideRun = row.runs > 0 && Field(block, offset + XieRoiRowBytes) == 0 && x <= 0 ? 1 : 0;
    return true;
}

std::int32_t XieRoiNextRun(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    if (runtime->roiData == nullptr) {
        XieFloElementError(flo, runtime->element, FloImplementation);
        return 0;
    }
    const std::int64_t width = Width(band);
    if (band->domainMisses || band->lineDone || band->x >= width)
        return WholeLineOutside(band);
    const void* block = runtime->roiData;
    const RoiHeader roi = HeaderOf(block);
    const std::int64_t x = roi.x + runtime->xOffset;
    if (band->roiRow == nullptr)
        return WholeLineOutside(band);
    RoiRow row{};
    const auto offset = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(band->roiRow) -
                                                   static_cast<const std::uint8_t*>(block));
    if (!RowAt(block, roi.end, offset, &row))
        return WholeLineOutside(band);
    std::int64_t position = band->x;
    std::uint32_t index = band->runIndex;
    bool inside = band->insideRun != 0;
    for (;;) {
        std::int64_t boundary = 0;
        bool last = false;
        const std::uint64_t run = offset + XieRoiRowBytes + std::uint64_t{XieRoiRunBytes} * index;
        if (inside) {
            boundary = position + Field(block, run + 4);
            ++index;
        } else if (index >= row.runs) {
            boundary = width;
            last = true;
        } else {
            boundary = position + Field(block, run) + (index == 0 && x > 0 ? x : 0);
        }
        if (boundary >= width) {
            boundary = width;
            last = true;
        }
        const std::int64_t length = boundary - std::max<std::int64_t>(position, 0);
        if (length <= 0 && !last) {
            // Left of the line, or empty: passed over without a run of its own.
            position = boundary;
            inside = !inside;
            continue;
        }
        band->x = boundary;
        band->runIndex = index;
        band->insideRun = inside ? 0 : 1;
        band->lineDone = last ? 1 : 0;
        return static_cast<std::int32_t>(inside ? length : -length);
    }
}

bool XieControlPlaneFirstRun(XiePhotoflo* flo, XieElement* element, XieBand* band, bool release)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* domain = DomainBand(element);
    if (domain == nullptr)
        return false;
    band->x = 0;
    band->lineDone = 0;
    band->insideRun = 0;
    band->runIndex = 0;
    band->roiRow = nullptr;
    if (band->domainMisses)
        return true;
    const std::int64_t line = std::int64_t{band->line} - runtime->yOffset;
    if (line < 0 || line >= Height(domain)) {
        band->lineDone = 1;
        return true;
    }
    if (release)
        ReleaseConsumedPlane(flo, runtime, domain);
    const std::uint8_t* plane = PlaneLine(domain, static_cast<std::uint32_t>(line));
    if (plane == nullptr)
        return NotThere(flo, element, domain, ReadinessBand(element, band->band));
    StopWaiting(ReadinessBand(element, band->band));
    band->roiRow = const_cast<std::uint8_t*>(plane);
    if (runtime->xOffset > 0)
        return true;
    band->runIndex = static_cast<std::uint32_t>(-std::int64_t{runtime->xOffset});
    band->insideRun = band->runIndex < Width(domain) && XieGetBit(plane, band->runIndex) ? 1 : 0;
    return true;
}

std::int32_t XieControlPlaneNextRun(XiePhotoflo*, XieElementRuntime* runtime, XieBand* band)
{
    const std::int64_t width = Width(band);
    if (band->domainMisses || band->lineDone)
        return WholeLineOutside(band);
    if (band->x >= width || band->roiRow == nullptr)
        return 0;
    XieElement* element = runtime->element;
    const std::int64_t planeWidth = Width(DomainBand(element));
    const std::int64_t xOffset = runtime->xOffset;
    const auto limit =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::min(planeWidth, width - xOffset), 0, planeWidth));
    const void* plane = band->roiRow;
    std::uint32_t bit = band->runIndex;
    if (band->x == 0 && xOffset > 0) {
        // The area left of the plane and the plane's leading clear pixels are one run.
        bit = XieCountClearBits(plane, 0, limit);
        band->x = bit >= limit ? width : xOffset + bit;
        band->runIndex = bit;
        band->insideRun = 1;
        return -static_cast<std::int32_t>(band->x);
    }
    const std::int64_t start = band->x;
    if (band->insideRun) {
        const std::uint32_t n = XieCountSetBits(plane, bit, limit);
        band->x += n;
        band->runIndex = bit + n;
        band->insideRun = 0;
        return static_cast<std::int32_t>(n);
    }
    const std::uint32_t n = XieCountClearBits(plane, bit, limit);
    band->x += n;
    band->runIndex = bit + n;
    // Past the plane's right edge the line is outside.
    if (band->runIndex >= limit)
        band->x = width;
    band->insideRun = 1;
    return -static_cast<std::int32_t>(band->x - start);
}

bool XieInitProcessDomain(XiePhotoflo* flo, XieElement* element, std::uint16_t domainTag, std::int32_t xOffset,
                          std::int32_t yOffset)
{
    XieElementRuntime* runtime = element->runtime;
    XieResetDomainState(element);
    if (domainTag == 0) {
        runtime->firstRun = XieWholeLineFirstRun;
        runtime->nextRun = XieWholeLineNextRun;
        return true;
    }
    XieReceptor* receptor = DomainReceptor(element);
    if (receptor == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    if (!XieInitReceptor(flo, element, receptor, 0, 1, 0xff, 0))
        return false;
    runtime->xOffset = xOffset;
    runtime->yOffset = yOffset;
    const XieBand* domain = &receptor->bands[0];
    if (domain->format->dataClass == XieRunClass) {
        runtime->firstRun = XieRoiFirstRun;
        runtime->nextRun = XieRoiNextRun;
        return true;
    }
    runtime->firstRun = XieControlPlaneFirstRun;
    runtime->nextRun = XieControlPlaneNextRun;
    const std::int64_t planeWidth = Width(domain);
    const std::int64_t planeHeight = Height(domain);
    // A domain band is never waited for when every output band that waits on it is missed:
    // per band where the element replicates the domain, else only when the plane misses all.
    bool used[XieMaxBands] = {};
    bool touched[XieMaxBands] = {};
    for (int n = 0; n < IteratedBandCount(element); ++n) {
        XieBand& out = *IteratedBand(runtime, n);
        const bool misses = std::int64_t{xOffset} + planeWidth <= 0 || Width(&out) <= xOffset ||
                            std::int64_t{yOffset} + planeHeight <= 0 || Height(&out) <= yOffset;
        out.domainMisses = misses ? 1 : 0;
        const int waitsOn = ReadinessBand(element, n)->band;
        used[waitsOn] = true;
        touched[waitsOn] = touched[waitsOn] || !misses;
    }
    for (int d = 0; d < XieMaxBands; ++d) {
        if (!used[d] || touched[d])
            continue;
        const auto bit = static_cast<std::uint8_t>(1u << d);
        receptor->bands[d].threshold = NeverReady;
        receptor->ready &= static_cast<std::uint8_t>(~bit);
        receptor->active &= static_cast<std::uint8_t>(~bit);
    }
    return true;
}

void XieResetDomainState(XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    if (runtime == nullptr)
        return;
    runtime->roiData = nullptr;
    runtime->firstRun = nullptr;
    runtime->nextRun = nullptr;
    runtime->xOffset = 0;
    runtime->yOffset = 0;
    for (XieBand& band : runtime->outputs)
        ClearBandPosition(&band);
    if (element->inputCount > 0) {
        for (XieBand& band : runtime->receptors[0].bands)
            ClearBandPosition(&band);
    }
}
