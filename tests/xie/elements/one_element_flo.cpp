/*
 * Builds a small photoflo around one element, runs it with the engine and returns what came out as
 * an Outcome. RunElement makes a source per input image, parses the element under test, adds a
 * sink and chains them, then prepares, sets up, starts and stops the flo. Sources cut their images
 * into strips, and the sink's reset copies the strips it holds into the received image. The
 * callbacks get only the flo and an element, so images, send positions and the activation count
 * pass through file-level variables, and runs must not overlap.
 */
#include "tests/xie/elements/one_element_flo.h"

#include <algorithm>

#include "server/os/wait.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/runtime_selection.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace xieharness {

namespace {

// The default branch serves both the quad and the float class, which take 32 bits per pixel.
// MakeBand uses the result as depth and as stride.
std::uint32_t DepthOf(std::uint8_t dataClass)
{
    switch (dataClass) {
    case XieBitClass:
        return 1;
    case XieByteClass:
        return 8;
    case XiePairClass:
        return 16;
    default:
        return 32;
    }
}

// What each test source sends, and how far it got; reached through the source's phototag.
struct SourceState {
    // Borrowed from the `sources` argument of RunElement, which has to stay alive for the whole
    // run.
    const Image* image = nullptr;
    std::uint32_t linesPerStrip = 0;
    // For each band, the next line to send, which is also the number of lines already sent.
    std::uint32_t sent[XieMaxBands] = {};
};

// Indexed by phototag - 1, since source phototags start at 1.
std::vector<SourceState> sourceStates;
// Null outside a run, which makes ResetSink skip its copying.
Image* sinkImage = nullptr;
XieElementOp realActivate = nullptr;
int activations = 0;

bool CreateSource(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitSource(XiePhotoflo* flo, XieElement* element)
{
    // Starting the counts from zero here lets each initialisation send the image again from its
    // first line.
    SourceState& state = sourceStates[element->phototag - 1];
    std::fill(std::begin(state.sent), std::end(state.sent), 0u);
    return XieInitEmitter(flo, element, 0, -1);
}

// One strip per open band and activation, the last one final.
bool ActivateSource(XiePhotoflo* flo, XieElement* element)
{
    SourceState& state = sourceStates[element->phototag - 1];
    XieElementRuntime* runtime = element->runtime;
    for (int b = 0; b < element->outputBandCount; ++b) {
        // Bit b of `emitting` stands for output band b. A band whose bit is clear gets no strip,
        // while the others carry on at their own pace.
        if ((runtime->emitting & (1u << b)) == 0)
            continue;
        const Band& band = (*state.image)[b];
        const std::uint32_t height = band.format.height;
        const std::uint32_t from = state.sent[b];
        // The last strip takes what is left: 5 lines at 2 per strip go out as 2, 2 and 1. A
        // setting of 0 sends the whole remainder at once.
        const std::uint32_t count =
            state.linesPerStrip == 0 ? height - from : std::min(state.linesPerStrip, height - from);
        // The size is kept at 1 byte or more, so a band without lines still gets a strip, an empty
        // one that is already final.
        const std::int64_t size = std::max<std::int64_t>(std::int64_t{count} * band.Pitch(), 1);
        XieStrip* strip = XieAllocStrip(flo, &element->outputFormats[b], from, count, size, true);
        if (strip == nullptr) {
            XieFloElementError(flo, element, FloAlloc);
            return false;
        }
        if (count != 0)
            std::memcpy(strip->data, band.Line(from), std::size_t{count} * band.Pitch());
        // The position has to move on before `final` is worked out, because the strip is final
        // only when the lines sent so far, this strip included, reach the height.
        state.sent[b] = from + count;
        strip->final = state.sent[b] >= height ? 1 : 0;
        XieSendOrFreeStrip(flo, runtime, strip);
        if (strip->final)
            XieCloseOutputBand(flo, runtime, &runtime->outputs[b]);
    }
    return runtime->emitting != 0;
}

bool ResetSource(XiePhotoflo*, XieElement* element)
{
    XieResetEmitter(element);
    return true;
}

constexpr XieElementOps SourceOps{CreateSource, InitSource, ActivateSource, nullptr, ResetSource,
                                  XieDestroyElementRuntime};

bool CreateSink(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

// The sink never runs: it only holds what arrives until the photoflo stops.
bool InitSink(XiePhotoflo* flo, XieElement* element)
{
    return XieInitReceptors(flo, element, 0, 0xFFFFFFFFu);
}

// Copies the held strips into sinkImage, then resets the receptors. The copy comes first because
// it reads the strip lists that belong to those receptors.
bool ResetSink(XiePhotoflo*, XieElement* element)
{
    XieReceptor& receptor = element->runtime->receptors[0];
    for (int b = 0; b < receptor.input->bandCount && sinkImage != nullptr; ++b) {
        Band& band = (*sinkImage)[b];
        for (XieStrip* strip = receptor.bands[b].strips.first; strip != nullptr; strip = strip->next) {
            for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(strip->count); ++i) {
                const std::uint32_t y = strip->firstLine + i;
                if (y < band.format.height)
                    std::memcpy(band.Line(y), strip->data + std::size_t{i} * band.Pitch(), band.Pitch());
            }
        }
    }
    XieResetReceptors(element);
    return true;
}

constexpr XieElementOps SinkOps{CreateSink, InitSink, nullptr, nullptr, ResetSink, XieDestroyElementRuntime};

// Stands in for the element's own activate during a run: RunElement saves the real one in
// realActivate first, then installs this.
bool CountingActivate(XiePhotoflo* flo, XieElement* element)
{
    ++activations;
    return realActivate(flo, element);
}

// Links the elements into a ring in both directions. With three elements, the last one's next is
// element 0, and element 0's previous is (0 + 3 - 1) % 3 = 2; adding the size first keeps the
// unsigned index from wrapping. The list must not be empty.
void Chain(XiePhotoflo* flo, const std::vector<XieElement*>& order)
{
    flo->executionFirst = order.front();
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i]->next = order[(i + 1) % order.size()];
        order[i]->previous = order[(i + order.size() - 1) % order.size()];
    }
}

std::uint16_t ErrorTag(const XiePhotoflo* flo)
{
    std::uint16_t tag = 0;
    std::memcpy(&tag, flo->errorPacket + 16, sizeof tag);
    return tag;
}

}  // namespace

// Bits are stored with the leftmost pixel in the high bit: x = 10 reads byte 1, shifted right by 7
// - 2 = 5. Wider pixels go through memcpy because the byte buffer does not hold objects of those
// types. A double represents every value of these classes exactly, so tests can compare with
// equality.
double Band::Get(std::uint32_t x, std::uint32_t y) const
{
    const std::uint8_t* line = Line(y);
    switch (format.dataClass) {
    case XieBitClass:
        return (line[x / 8] >> (7 - x % 8)) & 1;
    case XieByteClass:
        return line[x];
    case XiePairClass: {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * std::size_t{x}, 2);
        return v;
    }
    case XieQuadClass: {
        std::uint32_t v;
        std::memcpy(&v, line + 4 * std::size_t{x}, 4);
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, line + 4 * std::size_t{x}, 4);
        return v;
    }
    }
}

// The mirror of Get. For bits, any nonzero value sets the pixel, and x = 10 touches mask 0x20 of
// byte 1. The integer classes drop the fraction without rounding or clamping, so the caller must
// pass a value that fits the class.
void Band::Set(std::uint32_t x, std::uint32_t y, double value)
{
    std::uint8_t* line = Line(y);
    switch (format.dataClass) {
    case XieBitClass:
        if (value != 0)
            line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | 0x80u >> x % 8);
        else
            line[x / 8] = static_cast<std::uint8_t>(line[x / 8] & ~(0x80u >> x % 8));
        break;
    case XieByteClass:
        line[x] = static_cast<std::uint8_t>(value);
        break;
    case XiePairClass: {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(line + 2 * std::size_t{x}, &v, 2);
        break;
    }
    case XieQuadClass: {
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(line + 4 * std::size_t{x}, &v, 4);
        break;
    }
    default: {
        const auto v = static_cast<float>(value);
        std::memcpy(line + 4 * std::size_t{x}, &v, 4);
        break;
    }
    }
}

Band MakeBand(std::uint8_t dataClass, std::uint32_t width, std::uint32_t height, std::uint32_t levels)
{
    Band band;
    band.format.dataClass = dataClass;
    band.format.depth = static_cast<std::uint8_t>(DepthOf(dataClass));
    band.format.width = width;
    band.format.height = height;
    band.format.levels = dataClass == XieFloatClass ? 0 : levels;
    band.format.stride = DepthOf(dataClass);
    // The pitch counts bits and is rounded up to whole 32-bit units: 35 one-bit pixels give 64
    // bits, or 8 bytes, and 3 byte pixels give 32 bits, or 4 bytes.
    band.format.pitch = (width * band.format.stride + 31) / 32 * 32;
    band.bytes.assign(std::size_t{band.Pitch()} * height, 0);
    return band;
}

Image MakeImage(int bands, std::uint8_t dataClass, std::uint32_t width, std::uint32_t height, std::uint32_t levels)
{
    Image image;
    for (int b = 0; b < bands; ++b) {
        image.push_back(MakeBand(dataClass, width, height, levels));
        image.back().format.band = static_cast<std::uint8_t>(b);
    }
    return image;
}

Outcome RunElement(const std::vector<std::uint8_t>& bytes, const std::vector<Image>& sources,
                   std::uint32_t linesPerStrip)
{
    Outcome outcome;
    const auto sourceCount = static_cast<std::uint16_t>(sources.size());
    // Phototags follow the execution order: with two sources they are 1 and 2, the element is 3
    // and the sink is 4.
    const auto tag = static_cast<std::uint16_t>(sourceCount + 1);
    XiePhotoflo* flo = XieAllocFlo(nullptr, static_cast<std::uint16_t>(sourceCount + 2));
    sourceStates.assign(sourceCount, SourceState{});
    std::vector<XieElement*> order;
    for (std::uint16_t i = 0; i < sourceCount; ++i) {
        XieElement* source = XieAllocElement(0, 8, 0);
        std::memset(source->protocolElement, 0, 8);
        source->phototag = static_cast<std::uint16_t>(i + 1);
        source->flags |= XieElementImport;
        source->outputBandCount = static_cast<std::uint8_t>(sources[i].size());
        for (std::size_t b = 0; b < sources[i].size(); ++b) {
            source->outputFormats[b] = sources[i][b].format;
            // Renumbered here because an image put together from MakeBand results has every band
            // numbered 0.
            source->outputFormats[b].band = static_cast<std::uint8_t>(b);
        }
        source->ops = SourceOps;
        sourceStates[i].image = &sources[i];
        sourceStates[i].linesPerStrip = linesPerStrip;
        flo->elements[i + 1] = source;
        order.push_back(source);
    }
    // The parser takes a mutable pointer and the caller's bytes are const. The copy lives until
    // this function returns, so it outlasts the flo.
    std::vector<std::uint8_t> copy = bytes;
    XieElement* element = XieParseElement(flo, tag, copy.data(), static_cast<std::int64_t>(copy.size()));
    // At this point the element has not been entered in flo->elements, so it is released
    // separately. The error is read before the flo goes away.
    if (element == nullptr || XieFloHasError(flo)) {
        outcome.error = XieFloErrorCode(flo);
        outcome.errorTag = ErrorTag(flo);
        XieFreeElement(element);
        XieFreeFlo(flo);
        return outcome;
    }
    flo->elements[tag] = element;
    for (int i = 0; i < element->inputCount; ++i) {
        XieElementInput& input = element->inputs[i];
        input.owner = element;
        // An input that names no source, or a phototag outside the sources, stays unconnected.
        if (input.sourceTag == 0 || input.sourceTag > sourceCount)
            continue;
        XieElement* source = flo->elements[input.sourceTag];
        input.source = source;
        // Walks to the end of the consumer list and appends, so consumers keep input order. An
        // element that uses one source twice appears there once per input.
        XieElementInput** last = &source->consumers;
        while (*last != nullptr)
            last = &(*last)->nextConsumer;
        *last = &input;
    }
    order.push_back(element);

    XieElement* sink = XieAllocElement(1, 8, 0);
    std::memset(sink->protocolElement, 0, 8);
    sink->phototag = static_cast<std::uint16_t>(tag + 1);
    sink->flags |= XieElementExport;
    sink->ops = SinkOps;
    flo->elements[tag + 1] = sink;
    order.push_back(sink);
    Chain(flo, order);

    Image received;
    // The sink is wired up only after this succeeds, because it copies the element's output band
    // count and formats.
    bool ok = element->elementClass->prepare(flo, element) && !XieFloHasError(flo);
    if (ok) {
        sink->inputs[0].source = element;
        sink->inputs[0].sourceTag = tag;
        sink->inputs[0].owner = sink;
        sink->inputs[0].bandCount = element->outputBandCount;
        std::memcpy(sink->inputs[0].formats, element->outputFormats, sizeof sink->inputs[0].formats);
        element->consumers = &sink->inputs[0];
        // Buffers start zeroed in the element's own output formats, so a line that never arrives
        // reads as zero and the sink can copy with the same pitch.
        for (int b = 0; b < element->outputBandCount; ++b) {
            received.push_back(Band{element->outputFormats[b], {}});
            received.back().bytes.assign(std::size_t{received.back().Pitch()} * element->outputFormats[b].height,
                                         0);
        }
        XieInitRuntimeSelectors();
        XieInstallFloManager(flo);
        const std::uint16_t type = XieElementType(element);
        ok = XieRuntimeSelectors[type](flo, element) && !XieFloHasError(flo);
    }
    // Cleared even when preparation failed, so the outcome never carries the count of an earlier
    // run.
    activations = 0;
    if (ok) {
        // An element without an activate keeps its null entry, as the wrapper would have nothing
        // to forward to.
        realActivate = element->ops.activate;
        if (realActivate != nullptr)
            element->ops.activate = CountingActivate;
        sinkImage = &received;
        ok = XieSetUpFloRuntime(flo);
        if (ok) {
            XieStartFlo(flo);
            // The scheduler is called again as long as the flo is active, has yielded and has no
            // error. Queued work is drained afterwards, before the result is judged.
            while ((flo->flags & XieFloActive) != 0 && flo->runtime->yielded != 0 && !XieFloHasError(flo))
                XieRunScheduler(flo, nullptr);
            while (!WorkQueueEmpty())
                RunWorkQueue();
            // Taken before XieStopFlo, so it tells how the run ended on its own.
            outcome.finished = (flo->flags & XieFloActive) == 0 && !XieFloHasError(flo);
            if (flo->runtime->standardStripSize != 0)
                XieStopFlo(flo);
        }
        // `received` is a local that is moved into the outcome below, so a later ResetSink must
        // not write to it.
        sinkImage = nullptr;
    }
    // Error code and tag are copied out while the flo still exists. If preparation failed,
    // `output` is an image without bands.
    outcome.error = XieFloErrorCode(flo);
    outcome.errorTag = ErrorTag(flo);
    outcome.activations = activations;
    outcome.output = std::move(received);
    XieDestroyFloRuntime(flo);
    XieFreeFlo(flo);
    return outcome;
}

}  // namespace xieharness
