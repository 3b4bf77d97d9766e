// Point: every pixel through a lookup table. Band by band through LUT bands of the same
// number, one band fanned out through three LUT bands, or three bands combined into one index.
//
// Each LUT band is copied into a table of its own whose size is a power of two covering every
// value the source's class can hold (for Quad sources the LUT's own entry count rounded up),
// entries past the LUT being 0: a pixel above the band's levels, which the client or an element
// upstream may well produce, reads 0 instead of memory past the array.

#include <algorithm>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"

namespace {

// InitPoint picks one from the band counts of source and LUT: 3 and 1 give Combined, 1 and 3
// FanOut, equal counts of 1 or 3 PerBand.
enum class Shape : std::uint8_t { PerBand, FanOut, Combined };

using MapRun = void (*)(std::uint8_t* out, const std::uint8_t* in, std::uint32_t x, std::uint32_t n,
                        const std::uint32_t* table, std::uint64_t mask);
using CombineLine = void (*)(std::uint8_t* out, const std::uint8_t* const in[3], std::uint32_t width,
                             const std::uint64_t multipliers[3], const std::uint32_t* table, std::uint64_t mask);

// One lookup path. InitPoint sets `map` and `width`; BuildTable sets `table` and `mask` later,
// once the LUT has arrived, and a non-null `table` marks the record as ready. Combined uses only
// the first record and leaves its `map` null.
struct PointBand {
    MapRun map;
    std::uint32_t* table;  // owned, `mask` + 1 entries
    std::uint64_t mask;
    std::uint32_t width;
};

struct PointState {
    PointBand bands[XieMaxBands];
    Shape shape;
    std::uint8_t mask;  // bands mapped
    std::uint8_t inPlace;
    CombineLine combine;
    std::uint64_t multipliers[3];
    std::uint64_t indexRange;  // the product of the three levels
    std::uint32_t forwardedEnd[XieMaxBands];  // fan-out: source lines already handed on
};

PointState* StateOf(XieElement* element)
{
    return static_cast<PointState*>(element->runtime->privateArea);
}

// Maps pixels x to x + n - 1. `out` and `in` may be the same line, as MapLines passes them inside
// a domain, because each pixel is read before its place is written.
template <typename In, typename Out>
void Map(std::uint8_t* out, const std::uint8_t* in, std::uint32_t x, std::uint32_t n, const std::uint32_t* table,
         std::uint64_t mask)
{
    if constexpr (std::is_same_v<In, XieBitPixel> && std::is_same_v<Out, XieBitPixel>) {
        // Bit to bit is one of four word operations by the first two entries.
        const bool zero = table[0] != 0;
        // With table[0] = 1 and table[1] = 0 a word 0x0000FFFF becomes 0xFFFF0000; with 0 and 1 it
        // is copied, and with equal entries it is all clear or all set. Both entries exist because
        // a bit source's table has 2.
        const bool one = table[1] != 0;
        XieApplyBitRange(out, x, n, [&](std::uint64_t w) {
            const std::uint32_t bits = XieLoadWord(in, w);
            return (zero ? ~bits : 0u) | (one ? bits : 0u);
        });
        static_cast<void>(mask);
    } else {
        for (std::uint32_t i = x; i < x + n; ++i) {
            // The mask bounds the index whatever the pixel holds. A bit output takes any nonzero
            // entry as 1, so an entry of 2 also sets the bit.
            const std::uint32_t value = table[XieReadPixel<In>(in, i) & mask];
            if constexpr (std::is_same_v<Out, XieBitPixel>)
                XieWritePixel<Out>(out, i, value != 0 ? 1u : 0u);
            else
                XieWritePixel<Out>(out, i, value);
        }
    }
}

// The routines for one source class by output class: 1 bit, 2 byte, 3 pair, 4 quad. Slot 0 is
// null, which is why InitPoint refuses class indexes below 1 before it looks a routine up.
template <typename In>
constexpr MapRun MapsOf[5] = {nullptr, Map<In, XieBitPixel>, Map<In, std::uint8_t>, Map<In, std::uint16_t>,
                              Map<In, std::uint32_t>};

constexpr const MapRun* MapTable[5] = {nullptr, MapsOf<XieBitPixel>, MapsOf<std::uint8_t>, MapsOf<std::uint16_t>,
                                       MapsOf<std::uint32_t>};

// Builds one index from three pixels by the weights InitPoint computed. The masked sum stays
// inside the table even when a pixel is above its band's levels, though the entry read may then
// belong to another combination.
template <typename In0, typename In1, typename In2, typename Out>
void Combine(std::uint8_t* out, const std::uint8_t* const in[3], std::uint32_t width,
             const std::uint64_t multipliers[3], const std::uint32_t* table, std::uint64_t mask)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint64_t index = multipliers[0] * XieReadPixel<In0>(in[0], x) +
                                    multipliers[1] * XieReadPixel<In1>(in[1], x) +
                                    multipliers[2] * XieReadPixel<In2>(in[2], x);
        const std::uint32_t value = table[index & mask];
        if constexpr (std::is_same_v<Out, XieBitPixel>)
            XieWritePixel<Out>(out, x, value != 0 ? 1u : 0u);
        else
            XieWritePixel<Out>(out, x, value);
    }
}

// The combined routines of three sources of one class; sources of mixed classes take the
// general one through their own reads.
template <typename In>
constexpr CombineLine CombinesOf[5] = {nullptr, Combine<In, In, In, XieBitPixel>, Combine<In, In, In, std::uint8_t>,
                                       Combine<In, In, In, std::uint16_t>, Combine<In, In, In, std::uint32_t>};
constexpr const CombineLine* CombineTable[5] = {nullptr, CombinesOf<XieBitPixel>, CombinesOf<std::uint8_t>,
                                                CombinesOf<std::uint16_t>, CombinesOf<std::uint32_t>};

// Values a source band's class can hold, as a table size.
std::uint64_t ClassRange(const XieBandFormat& source, std::uint64_t entries)
{
    // Bit, byte and pair tables cover the whole class, so the mask never changes a pixel: a byte
    // pixel of 200 reads entry 200, which is 0 if the LUT has 16 entries.
    switch (source.dataClass) {
    case XieBitClass:
        return 2;
    case XieByteClass:
        return 256;
    case XiePairClass:
        return 65536;
    default:
        // Here the size follows the largest of the LUT's entries, the source's levels and 2. With
        // 300 entries and 256 levels it is 512, so the mask is 511 and a pixel of 600 wraps to
        // entry 88.
        return XieTableSize(std::max<std::uint64_t>({entries, source.levels, 2}));
    }
}

// Bytes per LUT entry: 256 levels take 1, 257 take 2, 65537 take 4, and so does a level count of
// 0. LutThreshold and BuildTable must agree on this, or the wait would end at a different size
// than the one copied.
int EntryBytes(std::uint32_t levels)
{
    return levels != 0 && levels <= 256 ? 1 : (levels != 0 && levels <= 65536 ? 2 : 4);
}

bool LutComplete(const XieBand* lut)
{
    return lut->final != 0 || (lut->threshold != 0 && lut->amount >= lut->threshold);
}

// The table of LUT band `lut` in `size` entries; false with FloAlloc recorded.
bool BuildTable(XiePhotoflo* flo, XieElement* element, XieBand* lut, std::uint64_t size, PointBand* record)
{
    if (record->table != nullptr)
        return true;
    // Zeroed memory is what makes entries beyond the LUT read 0, since only the entries that
    // arrived are filled in below.
    auto* table = static_cast<std::uint32_t*>(XieAllocateZeroed(static_cast<std::int64_t>(size) * 4));
    if (table == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    const int unit = EntryBytes(lut->format->levels);
    const std::uint32_t held = lut->endHeld;
    lut->line = 0;
    const std::uint8_t* bytes = held != 0 ? XieLocateLines(flo, element->runtime, lut, held, false) : nullptr;
    // The table is not in the record yet, so ResetPoint could not free it; it has to be freed
    // here.
    if (held != 0 && bytes == nullptr && XieFloHasError(flo)) {
        XieDeallocate(table);
        return false;
    }
    // Stops at the least of the LUT's height, the entries that arrived and the table size. A LUT
    // of 300 two-byte entries with 600 bytes held gives 300, but a byte source has only 256 slots,
    // so the last 44 are dropped.
    const std::uint64_t entries = std::min<std::uint64_t>({lut->format->height, held / unit, size});
    for (std::uint64_t i = 0; bytes != nullptr && i < entries; ++i) {
        if (unit == 1)
            table[i] = bytes[i];
        else if (unit == 2)
            table[i] = XieLoadPixel<std::uint16_t>(bytes, static_cast<std::uint32_t>(i));
        else
            table[i] = XieLoadPixel<std::uint32_t>(bytes, static_cast<std::uint32_t>(i));
    }
    // Set only on success, as TableFor takes a non-null `table` as ready. The mask works as a
    // bound only because `size` is a power of two.
    record->table = table;
    record->mask = size - 1;
    return true;
}

bool CreatePoint(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(PointState), true, false);
}

// The byte count of the whole LUT band: 300 entries of 1000 levels give 600. The clamp keeps an
// empty LUT at 1 and a huge one within 32 bits.
std::uint32_t LutThreshold(const XieElement* element, int band)
{
    const XieBandFormat& lut = element->inputs[1].formats[band];
    const std::uint64_t bytes = std::uint64_t{lut.height} * EntryBytes(lut.levels);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bytes, 1, 0xFFFFFFFEu));
}

bool InitLut(XiePhotoflo* flo, XieElement* element, std::uint8_t bands)
{
    XieReceptor* lut = &element->runtime->receptors[1];
    for (int b = 0; b < lut->input->bandCount; ++b) {
        // The array is read whole: the band is ready once all of it is here.
        if (XieInMask(bands, b) && !XieInitBand(flo, element, &lut->bands[b], 0, LutThreshold(element, b), -1))
            return false;
    }
    return true;
}

bool InitPoint(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    // The fresh state assigned next clears the table pointers, so tables of an earlier run must
    // have been freed by ResetPoint before this.
    PointState* state = StateOf(element);
    *state = PointState{};
    const XieElementInput& source = element->inputs[0];
    const XieElementInput& lut = element->inputs[1];
    const std::uint16_t domainTag = XieField16(element, 16);
    const std::uint8_t mask = element->protocolElement[18] & 0x7;
    XieReceptor* in = &runtime->receptors[0];

    if (source.bandCount == 3 && lut.bandCount == 1) {
        state->shape = Shape::Combined;
        state->mask = 0x1;
        runtime->allBands = 1;
        std::uint64_t levels[3];
        for (int b = 0; b < 3; ++b)
            levels[b] = source.formats[b].levels;
        // The LUT's width field carries the band order. With levels 4, 8 and 2, most significant
        // first weighs the bands 16, 2 and 1, so pixels 3, 5, 1 read entry 48 + 10 + 1 = 59; the
        // other order weighs them 1, 4 and 32 and reads 3 + 20 + 32 = 55.
        if (lut.formats[0].width == XieMostSignificantFirst) {
            state->multipliers[2] = 1;
            state->multipliers[1] = levels[2];
            state->multipliers[0] = levels[2] * levels[1];
        } else {
            state->multipliers[0] = 1;
            state->multipliers[1] = levels[0];
            state->multipliers[2] = levels[0] * levels[1];
        }
        // For levels 4, 8 and 2 this is 64, the highest index being 63; TableFor sizes the table
        // by it.
        state->indexRange = levels[0] * levels[1] * levels[2];
        const int inClass = XieClassIndex(source.formats[0].dataClass);
        const bool oneClass = source.formats[1].dataClass == source.formats[0].dataClass &&
                              source.formats[2].dataClass == source.formats[0].dataClass;
        const int outClass = XieClassIndex(element->outputFormats[0].dataClass);
        // CombineTable holds routines only for three bands of one class, so mixed classes are
        // refused here.
        if (!oneClass || inClass < 1 || outClass < 1) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        state->combine = CombineTable[inClass][outClass];
        state->bands[0].width = source.formats[0].width;
        return XieInitReceptor(flo, element, in, 0, 1, 0x7, 0) && InitLut(flo, element, 0x1) &&
               XieInitEmitter(flo, element, 0, -1);
    }
    if (source.bandCount == 1 && lut.bandCount == 3) {
        state->shape = Shape::FanOut;
        state->mask = mask;
        runtime->allBands = mask == 0x7 ? 1 : 0;
        const int inClass = XieClassIndex(source.formats[0].dataClass);
        for (int b = 0; b < 3; ++b) {
            state->bands[b].width = source.formats[0].width;
            const int outClass = XieClassIndex(element->outputFormats[b].dataClass);
            // Only mapped bands need a routine; a band left out is forwarded without its pixels
            // being read, so its output class does not matter.
            if (XieInMask(mask, b) && (inClass < 1 || outClass < 1)) {
                XieFloElementError(flo, element, FloImplementation);
                return false;
            }
            if (XieInMask(mask, b))
                state->bands[b].map = MapTable[inClass][outClass];
        }
        return XieInitReceptor(flo, element, in, 0, 1, 0x1, 0) && InitLut(flo, element, mask) &&
               XieInitEmitter(flo, element, 0, -1);
    }
    if (source.bandCount != lut.bandCount || (source.bandCount != 1 && source.bandCount != 3)) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    state->shape = Shape::PerBand;
    const auto all = static_cast<std::uint8_t>((1u << source.bandCount) - 1);
    state->mask = mask & all;
    for (int b = 0; b < source.bandCount; ++b) {
        if (!XieInMask(state->mask, b))
            continue;
        const int inClass = XieClassIndex(source.formats[b].dataClass);
        const int outClass = XieClassIndex(element->outputFormats[b].dataClass);
        if (inClass < 1 || outClass < 1) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        state->bands[b].map = MapTable[inClass][outClass];
        state->bands[b].width = source.formats[b].width;
    }
    // Inside a domain the output levels are the source's: the pixels are mapped in place.
    state->inPlace = domainTag != 0 ? 1 : 0;
    // Bands outside the mask are passed to the receptor as bypassed: three bands with mask 0x5
    // leave 0x2.
    const auto bypass = static_cast<std::uint8_t>(all & ~state->mask);
    if (!XieInitReceptor(flo, element, in, 0, 1, state->mask, bypass) || !InitLut(flo, element, state->mask))
        return false;
    if (!XieInitProcessDomain(flo, element, domainTag, static_cast<std::int32_t>(XieField32(element, 8)),
                              static_cast<std::int32_t>(XieField32(element, 12))))
        return false;
    return XieInitEmitter(flo, element, 0, state->inPlace ? 0 : -1) && !XieFloHasError(flo);
}

// The table of band `b` once its LUT band has arrived whole; null while it has not.
const PointBand* TableFor(XiePhotoflo* flo, XieElement* element, int lutBand, int sourceBand, int record)
{
    XieElementRuntime* runtime = element->runtime;
    PointState* state = StateOf(element);
    XieBand* lut = &runtime->receptors[1].bands[lutBand];
    PointBand* band = &state->bands[record];
    // Comes before the LUT check because DropLutWhenDone may already have closed the LUT band; the
    // table is a copy and outlives it.
    if (band->table != nullptr)
        return band;
    // Null here means wait, null after BuildTable means an error; callers tell them apart with
    // XieFloHasError.
    if (!LutComplete(lut))
        return nullptr;
    const XieBandFormat& source = element->inputs[0].formats[sourceBand];
    const std::uint64_t size = state->shape == Shape::Combined ? XieTableSize(state->indexRange)
                                                               : ClassRange(source, lut->format->height);
    if (!BuildTable(flo, element, lut, size, band))
        return nullptr;
    return band;
}

// Maps the lines the source band has at hand into the output band through `band`'s table.
void MapLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, const PointBand* band,
              bool inPlace)
{
    while (!XieFloHasError(flo)) {
        const std::uint8_t* line = XieInputLine(flo, runtime, in);
        if (line == nullptr)
            break;
        out->line = in->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        // The input line has not been moved on, so the next activation maps this same line.
        if (to == nullptr)
            break;
        if (!inPlace) {
            band->map(to, line, 0, band->width, band->table, band->mask);
        } else {
            // The whole line is copied first because only the runs inside the domain are mapped;
            // pixels outside keep their source values. No copy is needed when the output line is
            // the source line itself.
            if (to != line)
                std::memcpy(to, line, std::min(in->pitch, out->pitch));
            if (!XieWalkDomainRuns(
                    flo, runtime, out, band->width,
                    [&](std::uint32_t x, std::uint32_t n) { band->map(to, to, x, n, band->table, band->mask); },
                    [](std::uint32_t, std::uint32_t) {}))
                break;
        }
        XieNextInputLine(in);
    }
    // After a mapped line `in` stands one past it while `out` is still on it; both must agree
    // before the pass is finished.
    out->line = in->line;
    XieFinishBandPass(flo, runtime, in, out);
}

// The source band is over: its LUT band goes too.
void DropLutWhenDone(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* lut)
{
    if (XieInputEnded(in) && (lut->receptor->needed & (1u << lut->band)) != 0)
        XieCloseInputBand(flo, runtime, lut, true);
}

bool ActivatePerBand(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PointState* state = StateOf(element);
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        if (!XieInMask(state->mask, b))
            continue;
        const PointBand* band = TableFor(flo, element, b, b, b);
        if (XieFloHasError(flo))
            return false;
        // Bands proceed independently: one whose LUT is still incomplete is passed over while the
        // others map what they have.
        if (band == nullptr)
            continue;
        XieBand* in = &runtime->receptors[0].bands[b];
        MapLines(flo, runtime, in, &runtime->outputs[b], band, state->inPlace != 0);
        DropLutWhenDone(flo, runtime, in, &runtime->receptors[1].bands[b]);
    }
    return !XieFloHasError(flo);
}

bool ActivateFanOut(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PointState* state = StateOf(element);
    const PointBand* bands[3] = {};
    for (int b = 0; b < 3; ++b) {
        if (!XieInMask(state->mask, b))
            continue;
        bands[b] = TableFor(flo, element, b, 0, b);
        if (XieFloHasError(flo))
            return false;
        // One source line feeds all the outputs, so nothing is consumed until every mapped band
        // has its table. Returning true reports a wait, not a failure.
        if (bands[b] == nullptr)
            return true;
    }
    XieBand* in = &runtime->receptors[0].bands[0];
    while (!XieFloHasError(flo)) {
        const std::uint8_t* line = XieInputLine(flo, runtime, in);
        if (line == nullptr)
            break;
        for (int b = 0; b < 3; ++b) {
            XieBand* out = &runtime->outputs[b];
            if (bands[b] == nullptr) {
                // A band left out is the source band itself, its strips handed on whole.
                if (in->line >= state->forwardedEnd[b]) {
                    if (!XieForwardStrip(flo, runtime, out, in->current))
                        return false;
                    state->forwardedEnd[b] = static_cast<std::uint32_t>(XieStripEnd(in->current));
                }
                continue;
            }
            out->line = in->line;
            std::uint8_t* to = XieGetLine(flo, runtime, out, true);
            if (to == nullptr)
                continue;
            bands[b]->map(to, line, 0, bands[b]->width, bands[b]->table, bands[b]->mask);
        }
        XieNextInputLine(in);
    }
    for (int b = 0; b < 3; ++b) {
        XieBand* out = &runtime->outputs[b];
        // Bands left out were forwarded as whole strips, so only mapped ones have finished lines
        // of their own to send on.
        if (bands[b] != nullptr && (runtime->emitting & (1u << b)) != 0) {
            out->line = in->line;
            XieReleaseOutputStrips(flo, runtime, out);
        }
    }
    XieReleaseInputStrips(flo, runtime, in);
    for (int b = 0; b < 3; ++b)
        if (XieInMask(state->mask, b))
            DropLutWhenDone(flo, runtime, in, &runtime->receptors[1].bands[b]);
    return !XieFloHasError(flo);
}

bool ActivateCombined(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PointState* state = StateOf(element);
    const PointBand* band = TableFor(flo, element, 0, 0, 0);
    if (XieFloHasError(flo))
        return false;
    if (band == nullptr)
        return true;
    XieBand* in[3];
    for (int b = 0; b < 3; ++b)
        in[b] = &runtime->receptors[0].bands[b];
    XieBand* out = &runtime->outputs[0];
    while (!XieFloHasError(flo)) {
        const std::uint8_t* lines[3];
        bool all = true;
        // Stops at the first band without a line. No band has moved by then, so the three stay
        // level and the next activation starts again at the same line.
        for (int b = 0; b < 3 && all; ++b) {
            lines[b] = XieInputLine(flo, runtime, in[b]);
            all = lines[b] != nullptr;
        }
        if (!all)
            break;
        out->line = in[0]->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr)
            break;
        state->combine(to, lines, band->width, state->multipliers, band->table, band->mask);
        // Advancing all three together is what lets in[0]->line stand for every band.
        for (XieBand* b : in)
            XieNextInputLine(b);
    }
    out->line = in[0]->line;
    if ((runtime->emitting & 1u) != 0)
        XieReleaseOutputStrips(flo, runtime, out);
    for (XieBand* b : in)
        XieReleaseInputStrips(flo, runtime, b);
    DropLutWhenDone(flo, runtime, in[0], &runtime->receptors[1].bands[0]);
    return !XieFloHasError(flo);
}

bool ActivatePoint(XiePhotoflo* flo, XieElement* element)
{
    switch (StateOf(element)->shape) {
    case Shape::FanOut:
        return ActivateFanOut(flo, element);
    case Shape::Combined:
        return ActivateCombined(flo, element);
    default:
        return ActivatePerBand(flo, element);
    }
}

bool ResetPoint(XiePhotoflo* flo, XieElement* element)
{
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr) {
        // The tables are allocations of their own, reached only through the state, so they must be
        // freed while it still exists.
        for (PointBand& band : StateOf(element)->bands)
            band.table = static_cast<std::uint32_t*>(XieDeallocate(band.table));
    }
    return XieResetPointwiseElement(flo, element);
}

bool DestroyPoint(XiePhotoflo* flo, XieElement* element)
{
    // Must come before the runtime is destroyed: once the private area is gone the table pointers
    // are lost.
    ResetPoint(flo, element);
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps PointOps{CreatePoint, InitPoint, ActivatePoint, nullptr, ResetPoint, DestroyPoint};

}  // namespace

bool XieSelectPointRuntime(XiePhotoflo*, XieElement* element)
{
    // Point has a single vector; its shape is chosen in InitPoint, where unsupported band pairings
    // are refused, so selection itself always succeeds.
    element->ops = PointOps;
    return true;
}
