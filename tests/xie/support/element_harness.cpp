/*
 * Lets a test decide, by phototag, which elements of a photoflo are its own sources, sinks or
 * custom elements and which are the server's. The Plan calls fill one map; ParseEither and
 * SelectRuntimes, put in the server's tables by InstallHarness, look each element up there and
 * fall back to the saved parser or the server's selector. Sources then copy their planned bytes
 * into output strips, and sinks append what arrives to their own map entry, where HarnessSink
 * reads it. Installing clears the map, so planning comes after it and before the element list is
 * parsed. The entries must outlive the photoflos, since activation looks them up again.
 */
#include "tests/xie/support/element_harness.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "xie/elements/bit_lines.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/runtime_selection.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace xiekit {

namespace {

enum class Role { Source, Sink, Custom };

struct Planned {
    Role role = Role::Source;
    Source source;
    Custom custom;
    Sink sink;
};

// Keyed by phototag alone, so photoflos that use the same tag share one entry. Map nodes stay
// where they are when other tags are added, which keeps pointers from PlanOf valid until their
// entry is erased.
std::map<std::uint16_t, Planned> plan;
// Indexed directly by element type, hence one entry more than there are types; types start at 1.
XieParseProc savedParsers[XieElementTypeCount + 1];
XieDeviceOps savedDevice{};
// True while the saved tables hold the state from before the harness; a second install must not
// overwrite them with the harness's own entries.
bool installed = false;
// HarnessSink returns a reference, so a tag without a sink needs an object that lasts.
const Sink noSink;

// Copies the two bytes out because element bytes need not be aligned for a 16-bit read. Swapped,
// 0x1234 gives 0x12 | 0x123400, which the cast cuts to 0x3412.
std::uint16_t Half(const std::uint8_t* at, bool swapped)
{
    std::uint16_t value = 0;
    std::memcpy(&value, at, 2);
    return swapped ? static_cast<std::uint16_t>(value >> 8 | value << 8) : value;
}

Planned* PlanOf(const XieElement* element)
{
    auto found = plan.find(element->phototag);
    return found == plan.end() ? nullptr : &found->second;
}

constexpr int HarnessElementBytes = 12;

// Nothing is left to work out here: ParsePlanned has already set the output formats from the plan.
bool PrepareSource(XiePhotoflo*, XieElement*)
{
    return true;
}

// The sink takes its source's formats as they come, and keeps as many output bands, which it
// closes as its inputs end.
bool PrepareSink(XiePhotoflo* flo, XieElement* element)
{
    // The input formats must be taken first, as the sink's bands are made from them below.
    if (!TakeSourceFormats(flo, element))
        return false;
    Planned* planned = PlanOf(element);
    // Starts from an empty result, so that a photoflo prepared again does not append to what an
    // earlier run collected.
    planned->sink = Sink{};
    for (int b = 0; b < element->inputs[0].bandCount; ++b)
        planned->sink.bands.push_back(SinkBand{element->inputs[0].formats[b], {}, 0, false, 0});
    return true;
}

// A custom element without its own preparation acts like a sink or filter that changes no format.
bool PrepareCustom(XiePhotoflo* flo, XieElement* element)
{
    Planned* planned = PlanOf(element);
    return planned->custom.prepare != nullptr ? planned->custom.prepare(flo, element)
                                              : TakeSourceFormats(flo, element);
}

constexpr XieElementClass SourceClass{PrepareSource, nullptr};
constexpr XieElementClass SinkClass{PrepareSink, nullptr};
constexpr XieElementClass CustomClass{PrepareCustom, nullptr};

// Builds the element for a planned tag, with inputs and flags from its role rather than from its
// type. On failure it reports a flo error under the tag and type and returns null.
XieElement* ParsePlanned(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* raw, std::int64_t available,
                         Planned& planned)
{
    // Type and length are read in this machine's order even for a swapped client; only the source
    // tags below go through the client's order.
    const std::uint16_t type = Half(raw, false);
    if (Half(raw + 2, false) != HarnessElementBytes / 4 || available < HarnessElementBytes) {
        XieFloError(flo, tag, type, FloLength);
        return nullptr;
    }
    int inputs = 0;
    std::uint32_t flags = 0;
    const XieElementClass* elementClass = &SourceClass;
    switch (planned.role) {
    case Role::Source:
        flags = XieElementImport | (planned.source.importFromClient ? XieElementImportFromClient : 0);
        break;
    case Role::Sink:
        inputs = 1;
        flags = XieElementExport;
        elementClass = &SinkClass;
        break;
    case Role::Custom:
        // The element's bytes have room for three source tags, so a larger count from the test is
        // cut to 3.
        inputs = std::clamp(planned.custom.inputs, 0, 3);
        flags = planned.custom.flags;
        elementClass = &CustomClass;
        break;
    }
    XieElement* element = XieAllocElement(inputs, HarnessElementBytes, 0);
    if (element == nullptr) {
        XieFloError(flo, tag, type, FloAlloc);
        return nullptr;
    }
    std::memcpy(element->protocolElement, raw, HarnessElementBytes);
    const bool swapped = XieFloClientSwapped(flo);
    // All three tags, at bytes 4, 6 and 8, are stored back in this machine's order, but only the
    // first `inputs` of them become real inputs. A source with leftover tags therefore stays
    // without inputs.
    for (int i = 0; i < 3; ++i) {
        const std::uint16_t source = Half(raw + 4 + 2 * i, swapped);
        std::memcpy(element->protocolElement + 4 + 2 * i, &source, 2);
        if (i < inputs)
            element->inputs[i].sourceTag = source;
    }
    element->phototag = tag;
    element->elementClass = elementClass;
    element->flags |= flags;
    // A source has no input to take formats from, so its outputs are fixed here, at most three
    // bands.
    if (planned.role == Role::Source) {
        const Source& source = planned.source;
        element->outputBandCount = static_cast<std::uint8_t>(std::min<std::size_t>(source.bands.size(), 3));
        for (int b = 0; b < element->outputBandCount; ++b) {
            element->outputFormats[b] = source.bands[b].format;
            // The band number follows the position in the plan, so a test may leave every format
            // at band 0.
            element->outputFormats[b].band = static_cast<std::uint8_t>(b);
        }
    }
    return element;
}

// Stands in the table for every type. The plan is asked before the type, so a planned tag may
// carry any valid type number, and an unplanned one goes to the parser saved for its type.
XieElement* ParseEither(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* raw, std::int64_t available)
{
    auto found = plan.find(tag);
    if (found != plan.end())
        return ParsePlanned(flo, tag, raw, available, found->second);
    return savedParsers[Half(raw, false)](flo, tag, raw, available);
}

// Sources: no receptors, an output band per planned band.

bool CreateSource(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitializeSource(XiePhotoflo* flo, XieElement* element)
{
    return XieInitEmitter(flo, element, 0, -1);
}

// Shared by sources and sinks; the plan entry is not touched, so a sink's lines can still be read
// after the reset.
bool ResetElement(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// Cuts the band's last strip at the current line, so that it goes out now (and final only
// when it reaches the end).
void CutLastStrip(XieBand* band, std::uint32_t end)
{
    XieStrip* last = band->strips.last;
    // Without a strip, or with one already full up to the current line, there is nothing to cut.
    if (last == nullptr || XieStripEnd(last) <= band->line)
        return;
    const std::uint32_t keep = band->line - last->firstLine;
    // The amount is unsigned; taking off no more than it holds keeps it from wrapping round.
    band->amount -= std::min(band->amount, static_cast<std::uint32_t>(last->count) - keep);
    last->count = static_cast<std::int32_t>(keep);
    last->lastLine = last->firstLine + keep - 1;
    band->endHeld = band->line;
    // Worked out again because a strip that reached the band's end before the cut may now stop
    // short of it.
    last->final = band->line >= end ? 1 : 0;
    band->final = last->final;
}

// An empty final strip: a band without data still ends.
bool SendEmptyFinal(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    XieStrip* strip = XieAllocStrip(flo, band->format, 0, 0, 0, true);
    if (strip == nullptr) {
        XieFloElementError(flo, runtime->element, FloAlloc);
        return false;
    }
    // The final mark goes on before sending, and the band is closed only after the strip has gone
    // out.
    strip->final = 1;
    XieSendOrFreeStrip(flo, runtime, strip);
    XieCloseOutputBand(flo, runtime, band);
    return true;
}

// Writes one activation's lines. With a batch of 2, a band of 5 lines goes out as 2, 2 and 1; with
// a batch of 0, writing stops at the end of the current strip. The band's own line counter
// remembers where the next activation goes on.
bool EmitLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, const SourceBand& given,
               std::uint32_t batch)
{
    const std::uint32_t height = given.format.height;
    const std::uint32_t pitch = LineBytes(given.format);
    if (height == 0 || pitch == 0)
        return SendEmptyFinal(flo, runtime, out);
    std::uint32_t written = 0;
    while (out->line < height && (batch == 0 || written < batch)) {
        std::uint8_t* line = XieGetLine(flo, runtime, out, false);
        // No line is a failure only when the flo has an error; otherwise the activation just ends
        // here.
        if (line == nullptr)
            return !XieFloHasError(flo);
        // Multiplied in 64 bits so that a large band cannot wrap the offset.
        const std::uint64_t at = std::uint64_t{out->line} * pitch;
        std::memset(line, 0, pitch);
        if (at < given.data.size())
            std::memcpy(line, given.data.data() + at, std::min<std::uint64_t>(pitch, given.data.size() - at));
        ++out->line;
        ++written;
        if (batch == 0 && out->line == out->currentEnd)
            break;
    }
    // A batch may end inside a strip, which must be shortened before the release below can count
    // it as complete.
    if (batch != 0)
        CutLastStrip(out, height);
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

// The counterpart of EmitLines for data that is not pixels: a line is one byte, so the band's line
// counter is an offset into the data. Ten bytes with a batch of 4 go out as 4, 4 and 2.
bool EmitBytes(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, const SourceBand& given,
               std::uint32_t batch)
{
    const auto total = static_cast<std::uint32_t>(given.data.size());
    if (total == 0)
        return SendEmptyFinal(flo, runtime, out);
    const std::uint32_t left = total - out->line;
    const std::uint32_t n = batch == 0 ? std::min<std::uint32_t>(left, XieStandardStripSize) : std::min(left, batch);
    std::uint8_t* bytes = XieGetLines(flo, runtime, out, n, false);
    if (bytes == nullptr)
        return false;
    std::memcpy(bytes, given.data.data() + out->line, n);
    out->line += n;
    // The last byte is written, so both the strip and the band are marked final by hand before the
    // release.
    if (out->line == total) {
        out->strips.last->final = 1;
        out->final = 1;
    }
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

bool ActivateSource(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    const Source& source = PlanOf(element)->source;
    for (int b = 0; b < element->outputBandCount; ++b) {
        XieBand* out = &runtime->outputs[b];
        // Bit b of `emitting` stands for output band b; a band whose bit is clear gets nothing.
        if ((runtime->emitting & (1u << b)) == 0)
            continue;
        const SourceBand& given = source.bands[static_cast<std::size_t>(b)];
        const bool ok = given.format.dataClass < XieCanonicalClassLimit
                            ? EmitLines(flo, runtime, out, given, source.linesPerActivation)
                            : EmitBytes(flo, runtime, out, given, source.linesPerActivation);
        if (!ok)
            return false;
    }
    return true;
}

// Sinks: one receptor, every band collected as it arrives.

bool CreateSink(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, true, false);
}

bool InitializeSink(XiePhotoflo* flo, XieElement* element)
{
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

// Copies the lines not yet seen from each held strip, then marks all of them as read and lets them
// go. The output band is closed once the final input has been used up.
bool ActivateSink(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    Sink& sink = PlanOf(element)->sink;
    ++sink.activations;
    for (int b = 0; b < element->inputs[0].bandCount && b < static_cast<int>(sink.bands.size()); ++b) {
        XieBand& band = runtime->receptors[0].bands[b];
        SinkBand& into = sink.bands[static_cast<std::size_t>(b)];
        // This pitch counts bytes, unlike the one in a format, which counts bits. A pitch of 0 is
        // taken as one byte per line.
        const std::uint32_t pitch = band.pitch == 0 ? 1 : band.pitch;
        for (XieStrip* strip = band.strips.first; strip != nullptr; strip = strip->next) {
            const std::uint32_t from = std::max(strip->firstLine, band.line);
            const std::uint64_t end = XieStripEnd(strip);
            if (end > from && strip->data != nullptr) {
                const std::uint8_t* at = strip->data + std::uint64_t{from - strip->firstLine} * pitch;
                into.data.insert(into.data.end(), at, at + (end - from) * pitch);
                into.lines += static_cast<std::uint32_t>(end - from);
            }
            // Counted even when it brings no lines, so an empty final strip still shows up in the
            // count and sets `final`.
            ++into.strips;
            into.final = into.final || strip->final != 0;
        }
        // Moving the line to the held end tells the release that none of these strips is needed
        // any longer.
        band.line = band.endHeld;
        XieReleaseInputStrips(flo, runtime, &band);
        if (band.final && band.strips.first == nullptr)
            XieCloseOutputBand(flo, runtime, &runtime->outputs[b]);
    }
    return true;
}

XieElementOps OpsOf(Planned& planned)
{
    switch (planned.role) {
    case Role::Source:
        return XieElementOps{CreateSource, InitializeSource, ActivateSource,
                             nullptr,      ResetElement,     XieDestroyElementRuntime};
    case Role::Sink:
        return XieElementOps{CreateSink, InitializeSink, ActivateSink,
                             nullptr,    ResetElement,   XieDestroyElementRuntime};
    case Role::Custom:
        break;
    }
    return planned.custom.ops;
}

// The planned elements get the harness's vectors; every other element what the server's own
// selector for its type chooses.
bool SelectRuntimes(XiePhotoflo* flo)
{
    XieInstallFloManager(flo);
    XieElement* first = flo->executionFirst;
    if (first == nullptr)
        return true;
    XieElement* element = first;
    // The execution list is a ring, so the loop ends on coming back to the first element instead
    // of on null.
    do {
        if (Planned* planned = PlanOf(element))
            element->ops = OpsOf(*planned);
        else if (!XieSelectElementRuntime(flo, element))
            return false;
        element = element->next;
    } while (element != first);
    return true;
}

}  // namespace

// Depth picks both class and stride: 1 bit gives Bit, up to 8 Byte, up to 16 Pair, and anything
// deeper Quad. A depth of 12 is thus stored in 16 bits.
XieBandFormat PixelFormat(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int band)
{
    XieBandFormat format{};
    format.band = static_cast<std::uint8_t>(band);
    format.width = width;
    format.height = height;
    format.levels = levels;
    if (levels == 0) {
        format.dataClass = XieFloatClass;
        format.depth = 32;
        format.stride = 32;
    } else {
        format.depth = XieDepthOfLevels(levels);
        format.dataClass = format.depth == 1    ? XieBitClass
                           : format.depth <= 8  ? XieByteClass
                           : format.depth <= 16 ? XiePairClass
                                                : XieQuadClass;
        format.stride = format.depth == 1 ? 1 : format.depth <= 8 ? 8 : format.depth <= 16 ? 16 : 32;
    }
    // In bits, rounded up to whole 32-bit words: 5 pixels of stride 8 make 40 bits, which become
    // 64, or 8 bytes a line.
    format.pitch = static_cast<std::uint32_t>((std::uint64_t{width} * format.stride + 31) / 32 * 32);
    return format;
}

// One byte wide and `bytes` lines high, so line numbers in the strips are byte offsets.
XieBandFormat ByteFormat(std::uint8_t dataClass, std::uint32_t bytes, int band)
{
    XieBandFormat format{};
    format.dataClass = dataClass;
    format.band = static_cast<std::uint8_t>(band);
    format.depth = 8;
    format.stride = 8;
    format.width = 1;
    format.height = bytes;
    format.pitch = 8;
    return format;
}

std::uint32_t LineBytes(const XieBandFormat& format)
{
    return format.dataClass < XieCanonicalClassLimit ? format.pitch / 8 : 1;
}

std::uint32_t GetPixel(const XieBandFormat& format, const std::uint8_t* line, std::uint32_t x)
{
    switch (format.dataClass) {
    case XieBitClass:
        return XieGetBit(line, x) ? 1 : 0;
    case XieByteClass:
        return line[x];
    case XiePairClass: {
        std::uint16_t value;
        std::memcpy(&value, line + std::size_t{x} * 2, 2);
        return value;
    }
    // Quad and Float both end here; a float comes back as its raw 32 bits, not converted to an
    // integer.
    default: {
        std::uint32_t value;
        std::memcpy(&value, line + std::size_t{x} * 4, 4);
        return value;
    }
    }
}

// Values too large for the class are cut, not clamped: 300 in a Byte line is stored as 44. In a
// Bit line every value but 0 sets the pixel.
void SetPixel(const XieBandFormat& format, std::uint8_t* line, std::uint32_t x, std::uint32_t value)
{
    switch (format.dataClass) {
    case XieBitClass:
        XieSetBit(line, x, value != 0);
        break;
    case XieByteClass:
        line[x] = static_cast<std::uint8_t>(value);
        break;
    case XiePairClass: {
        const auto pair = static_cast<std::uint16_t>(value);
        std::memcpy(line + std::size_t{x} * 2, &pair, 2);
        break;
    }
    default:
        std::memcpy(line + std::size_t{x} * 4, &value, 4);
        break;
    }
}

bool TakeSourceFormats(XiePhotoflo*, XieElement* element)
{
    for (int i = 0; i < element->inputCount; ++i) {
        XieElementInput& input = element->inputs[i];
        // An input without a source element keeps the formats it has.
        if (input.source == nullptr)
            continue;
        input.bandCount = input.source->outputBandCount;
        std::memcpy(input.formats, input.source->outputFormats, sizeof input.formats);
    }
    // Only the first input shapes the output; an element without inputs keeps the output formats
    // set earlier.
    if (element->inputCount > 0) {
        element->outputBandCount = element->inputs[0].bandCount;
        std::memcpy(element->outputFormats, element->inputs[0].formats, sizeof element->outputFormats);
    }
    return true;
}

// May be called again without a removal in between: the saved tables stay those of the first call,
// while the hooks are set again and the plan is emptied.
void InstallHarness()
{
    if (!installed) {
        std::memcpy(savedParsers, XieParseTable, sizeof savedParsers);
        savedDevice = XieDevice;
        installed = true;
    }
    for (std::uint16_t type = 1; type <= XieElementTypeCount; ++type)
        XieParseTable[type] = ParseEither;
    XieDevice.selectRuntimes = SelectRuntimes;
    ClearPlan();
}

// Puts back the whole parse table and device record, so changes a test made to them since the
// install are undone too. Does nothing when the harness is not installed.
void RemoveHarness()
{
    if (!installed)
        return;
    std::memcpy(XieParseTable, savedParsers, sizeof savedParsers);
    XieDevice = savedDevice;
    installed = false;
    ClearPlan();
}

void ClearPlan()
{
    plan.clear();
}

// Replaces whatever was planned for the tag before, a sink's collected lines included.
void PlanSource(std::uint16_t tag, Source source)
{
    Planned planned;
    planned.role = Role::Source;
    planned.source = std::move(source);
    plan[tag] = std::move(planned);
}

void PlanSink(std::uint16_t tag)
{
    Planned planned;
    planned.role = Role::Sink;
    plan[tag] = std::move(planned);
}

void PlanElement(std::uint16_t tag, Custom custom)
{
    Planned planned;
    planned.role = Role::Custom;
    planned.custom = custom;
    plan[tag] = std::move(planned);
}

// The reference points into the plan, so it must not be used after ClearPlan or RemoveHarness.
const Sink& HarnessSink(std::uint16_t tag)
{
    auto found = plan.find(tag);
    return found == plan.end() || found->second.role != Role::Sink ? noSink : found->second.sink;
}

// Type 37 with source 2 gives the 16-bit values 37, 3, 2, 0, 0, 0, each in the client's order.
// Sources past the third are dropped, and unused tags stay 0.
std::vector<std::uint8_t> HarnessElement(std::uint16_t type, std::vector<std::uint16_t> sources, bool swapped)
{
    std::vector<std::uint8_t> bytes(HarnessElementBytes, 0);
    auto put16 = [&](int at, std::uint16_t value) {
        if (swapped)
            value = static_cast<std::uint16_t>(value >> 8 | value << 8);
        std::memcpy(bytes.data() + at, &value, 2);
    };
    put16(0, type);
    put16(2, HarnessElementBytes / 4);
    for (std::size_t i = 0; i < sources.size() && i < 3; ++i)
        put16(4 + 2 * static_cast<int>(i), sources[i]);
    return bytes;
}

}  // namespace xiekit
