// PasteUp: an output of the element's size filled with a constant per band, with every tile
// (each input is one) pasted over it at its position, later tiles over earlier ones, clipped to
// the output.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"

namespace {

// Where one visible tile lands in the output, for one band.
struct Placement {
    std::uint32_t tile;
    std::uint32_t sourceX;
    std::uint32_t sourceY;  // the tile's first line in the output: lines above it are skipped
    std::uint32_t outX;
    std::uint32_t outY;
    std::uint32_t width;
    std::uint32_t height;
    bool done;
};

struct PasteBand {
    Placement* placements;  // visible tiles, in tile order
    std::uint32_t count;
    std::uint32_t nextLine;
    std::uint32_t bytesPerPixel;  // 0 for bits
    bool isFloat;
    std::uint32_t integer;  // the constant of an integer class
    float constant;
};

struct PasteUpState {
    PasteBand bands[XieMaxBands];
};

PasteUpState* StateOf(XieElement* element)
{
    return static_cast<PasteUpState*>(element->runtime->privateArea);
}

std::int32_t TileX(const XieElement* element, std::uint32_t tile)
{
    return static_cast<std::int32_t>(XieField32(element, 32 + 12 * static_cast<int>(tile)));
}

std::int32_t TileY(const XieElement* element, std::uint32_t tile)
{
    return static_cast<std::int32_t>(XieField32(element, 36 + 12 * static_cast<int>(tile)));
}

std::uint8_t Bit(int band)
{
    return static_cast<std::uint8_t>(1u << band);
}

// Ready tiles wake the element one by one, whichever input they are: a tile waits only while
// the output is at its lines (see Activate).
bool CreatePasteUp(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(PasteUpState), false, false);
}

bool InitBand(XiePhotoflo* flo, XieElement* element, int b)
{
    XieElementRuntime* runtime = element->runtime;
    PasteBand& band = StateOf(element)->bands[b];
    const XieBandFormat& out = element->outputFormats[b];
    const std::int64_t outWidth = out.width;
    const std::int64_t outHeight = out.height;
    const auto* parsed = static_cast<const XiePasteUpParameters*>(element->parsedParameters);
    band.constant = parsed->constants[b];
    band.integer = XieIntegerConstant(band.constant, out.levels);
    switch (XieClassIndex(out.dataClass)) {
    case XieClassBit:
        band.bytesPerPixel = 0;
        break;
    case XieClassByte:
        band.bytesPerPixel = 1;
        break;
    case XieClassPair:
        band.bytesPerPixel = 2;
        break;
    case XieClassQuad:
        band.bytesPerPixel = 4;
        break;
    case XieClassFloat:
        band.bytesPerPixel = 4;
        band.isFloat = true;
        break;
    default:
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    band.placements = static_cast<Placement*>(
        XieAllocateZeroed(std::max<std::int64_t>(element->inputCount, 1) * std::int64_t{sizeof(Placement)}));
    if (band.placements == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // The earliest output line any tile reaches: its tiles take part in readiness from the
    // start, the others once the output comes to them.
    std::int64_t first = outHeight;
    for (std::uint32_t t = 0; t < element->inputCount; ++t) {
        XieBand& tile = runtime->receptors[t].bands[b];
        const std::int64_t x = TileX(element, t);
        const std::int64_t y = TileY(element, t);
        const std::int64_t w = tile.format->width;
        const std::int64_t h = tile.format->height;
        if (y + h < 1 || x + w < 1 || x >= outWidth || y >= outHeight || w == 0 || h == 0) {
            XieCloseInputBand(flo, runtime, &tile, true);
            continue;
        }
        Placement& p = band.placements[band.count++];
        p.tile = t;
        p.sourceX = static_cast<std::uint32_t>(x < 0 ? -x : 0);
        p.sourceY = static_cast<std::uint32_t>(y < 0 ? -y : 0);
        p.outX = static_cast<std::uint32_t>(std::max<std::int64_t>(x, 0));
        p.outY = static_cast<std::uint32_t>(std::max<std::int64_t>(y, 0));
        p.width = static_cast<std::uint32_t>(std::min(w + std::min<std::int64_t>(x, 0), outWidth - p.outX));
        p.height = static_cast<std::uint32_t>(std::min(h + std::min<std::int64_t>(y, 0), outHeight - p.outY));
        // A tile starting above the output is ready once it holds its first visible line.
        tile.threshold = p.sourceY + 1;
        first = std::min<std::int64_t>(first, p.outY);
    }
    for (std::uint32_t i = 0; i < band.count; ++i) {
        const Placement& p = band.placements[i];
        if (p.outY != first)
            runtime->receptors[p.tile].active &= static_cast<std::uint8_t>(~Bit(b));
    }
    return true;
}

bool InitPasteUp(XiePhotoflo* flo, XieElement* element)
{
    if (!XieInitReceptors(flo, element, 0, 1) || !XieInitEmitter(flo, element, 0, -1))
        return false;
    for (int b = 0; b < element->outputBandCount; ++b)
        if (!InitBand(flo, element, b))
            return false;
    return !XieFloHasError(flo);
}

void FillLine(const PasteBand& band, std::uint8_t* line, std::uint32_t width)
{
    switch (band.bytesPerPixel) {
    case 0:
        XieFillBitRun(line, 0, width, band.integer != 0);
        break;
    case 1:
        std::memset(line, static_cast<int>(band.integer), width);
        break;
    case 2:
        for (std::uint32_t x = 0; x < width; ++x)
            XieStorePixel<std::uint16_t>(line, x, static_cast<std::uint16_t>(band.integer));
        break;
    default:
        for (std::uint32_t x = 0; x < width; ++x) {
            if (band.isFloat)
                XieStorePixel<float>(line, x, band.constant);
            else
                XieStorePixel<std::uint32_t>(line, x, band.integer);
        }
        break;
    }
}

void CopyTileLine(const PasteBand& band, const Placement& p, const std::uint8_t* from, std::uint8_t* to)
{
    if (band.bytesPerPixel == 0) {
        for (std::uint32_t i = 0; i < p.width; ++i)
            XieSetBit(to, p.outX + i, XieGetBit(from, p.sourceX + i));
        return;
    }
    std::memcpy(to + std::uint64_t{p.outX} * band.bytesPerPixel, from + std::uint64_t{p.sourceX} * band.bytesPerPixel,
                std::uint64_t{p.width} * band.bytesPerPixel);
}

// The tile band waits for its line `line`: it counts as ready once that line is held.
void WaitFor(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* tile, std::uint32_t line)
{
    const std::uint32_t release = std::min(line, tile->endHeld);
    const std::uint32_t firstHeld = std::max(tile->firstHeld, release);
    tile->threshold = line + 1 - firstHeld;
    tile->line = release;
    tile->currentLine = nullptr;
    XieReleaseInputStrips(flo, runtime, tile);
}

enum class Progress { Waiting, Blocked, Done };

// The output lines of one band as far as its tiles allow.
Progress PasteBandLines(XiePhotoflo* flo, XieElementRuntime* runtime, int b, PasteBand& band, bool& worked)
{
    XieBand* out = &runtime->outputs[b];
    const std::uint32_t width = out->format->width;
    const std::uint32_t height = out->format->height;
    while (band.nextLine < height) {
        if (XieFloHasError(flo))
            return Progress::Blocked;
        const std::uint32_t y = band.nextLine;
        out->line = y;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            return Progress::Blocked;
        FillLine(band, to, width);
        for (std::uint32_t i = 0; i < band.count; ++i) {
            Placement& p = band.placements[i];
            if (p.done || y < p.outY)
                continue;
            XieReceptor& receptor = runtime->receptors[p.tile];
            XieBand* tile = &receptor.bands[b];
            const std::uint32_t line = p.sourceY + (y - p.outY);
            tile->line = line;
            const std::uint8_t* from = XieLocateLines(flo, runtime, tile, 1, false);
            if (from == nullptr) {
                receptor.active |= Bit(b);
                WaitFor(flo, runtime, tile, line);
                return Progress::Waiting;
            }
            CopyTileLine(band, p, from, to);
        }
        // The line is whole: tiles move on, and the finished ones let the rest of their data go.
        std::uint32_t nextStart = height;
        for (std::uint32_t i = 0; i < band.count; ++i) {
            Placement& p = band.placements[i];
            if (p.done)
                continue;
            XieReceptor& receptor = runtime->receptors[p.tile];
            XieBand* tile = &receptor.bands[b];
            if (y >= p.outY && y + 1 >= p.outY + p.height) {
                p.done = true;
                XieCloseInputBand(flo, runtime, tile, true);
                receptor.active &= static_cast<std::uint8_t>(~Bit(b));
            } else if (y >= p.outY) {
                tile->line = p.sourceY + (y + 1 - p.outY);
                tile->threshold = 1;
                tile->currentLine = nullptr;
                XieReleaseInputStrips(flo, runtime, tile);
            } else {
                nextStart = std::min(nextStart, p.outY);
            }
        }
        // The tiles that start next take part in readiness from now on, so that their data
        // wakes the element even while no tile is being pasted.
        for (std::uint32_t i = 0; i < band.count; ++i) {
            const Placement& p = band.placements[i];
            if (!p.done && p.outY == nextStart)
                runtime->receptors[p.tile].active |= Bit(b);
        }
        band.nextLine = y + 1;
        worked = true;
    }
    out->line = height;
    XieReleaseOutputStrips(flo, runtime, out);
    return Progress::Done;
}

bool ActivatePasteUp(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PasteUpState* state = StateOf(element);
    bool worked = false;
    bool blocked = false;
    for (int b = 0; b < element->outputBandCount; ++b) {
        if ((runtime->emitting & Bit(b)) == 0)
            continue;
        if (PasteBandLines(flo, runtime, b, state->bands[b], worked) == Progress::Blocked)
            blocked = true;
        XieReleaseOutputStrips(flo, runtime, &runtime->outputs[b]);
    }
    // Waiting for a tile: nothing more until its line arrives, which wakes the element.
    return !XieFloHasError(flo) && (worked || blocked);
}

bool ResetPasteUp(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr)
        return true;
    for (PasteBand& band : StateOf(element)->bands) {
        XieDeallocate(band.placements);
        band = PasteBand{};
    }
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool DestroyPasteUp(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps PasteUpOps{CreatePasteUp, InitPasteUp, ActivatePasteUp, nullptr, ResetPasteUp, DestroyPasteUp};

}  // namespace

bool XieSelectPasteUpRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = PasteUpOps;
    return true;
}
