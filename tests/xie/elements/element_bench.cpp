/*
 * Runs one photoflo element by itself in a small flow: sources that emit prepared bytes as strips,
 * the element under test parsed from its request bytes, and a sink that copies what arrives into
 * an image. A caller adds the sources, then the element, then calls Run, which links and prepares
 * the element, adds the sink, and drives the scheduler and work queue until the flow ends or
 * fails. The source and sink callbacks receive just the flow and the element, so they find their
 * data through one global record, which allows a single ElementBench at a time. The remaining
 * functions build test images, domains and request bytes.
 */
#include "tests/xie/elements/element_bench.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "server/os/wait.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/roi_data.h"
#include "xie/elements/runtime_selection.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace bench {

namespace {

// Sources, the tested element and the sink each take a tag that indexes this table, so all of them
// together must fit.
constexpr std::uint16_t MaxElements = 8;

// What one source emits and how far it has got. The element pointer is the key by which StateOf
// finds the record.
struct SourceState {
    XieElement* element = nullptr;
    Image image;
    // LUT arrays, or ROI data: bytes sent whole.
    std::vector<std::uint8_t> lutBytes[XieMaxBands];
    bool lut = false;
    // Lines per strip for image sources. Source replaces 0 by 1, because a strip of no lines would
    // never move the band forward.
    std::uint32_t linesPerStrip = 3;
    // When set, a clone of each strip is sent and the original is held back, so the element under
    // test receives strips that have another holder.
    bool shared = false;
    // The next line to send in each band, set back to 0 by InitSource.
    std::uint32_t sent[XieMaxBands]{};
    // The originals held back for shared sources. They belong to this record until ResetSource
    // frees them.
    std::vector<XieStrip*> kept;
};

struct Running {
    std::vector<SourceState> sources;
    Image* output = nullptr;
    int activations = 0;
    // The tested element's own functions, set aside while the counting wrappers stand in its ops.
    XieElementOp initialize = nullptr;
    XieElementOp activate = nullptr;
    // Data addresses of strips as they left the sources and as they reached the sink. They are
    // compared as addresses and not read through, since the strips may be gone by then.
    std::vector<const std::uint8_t*> sent;
    std::vector<const std::uint8_t*> received;
};

// Set by the ElementBench constructor and cleared by its destructor. The callbacks below use it
// without a check, so they may run just between those two points.
Running* running = nullptr;

// The pointer leads into a vector, so adding another source may invalidate it. Returns null for an
// element that is not a source.
SourceState* StateOf(XieElement* element)
{
    for (SourceState& state : running->sources)
        if (state.element == element)
            return &state;
    return nullptr;
}

// Bits per pixel. Quads and floats share the default of 32.
std::uint32_t StrideOf(std::uint8_t dataClass)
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

// The smallest depth whose power of two reaches the level count, with a minimum of 1: 200 levels
// need 8 bits, 257 need 9, and a single level still gets 1.
std::uint32_t DepthOf(std::uint32_t levels)
{
    std::uint32_t depth = 0;
    while (depth < 32 && (std::uint64_t{1} << depth) < levels)
        ++depth;
    return depth == 0 ? 1 : depth;
}

XieBandFormat FormatOf(int band, std::uint32_t width, std::uint32_t height, std::uint32_t levels)
{
    XieBandFormat format{};
    format.dataClass = ClassOfLevels(levels);
    format.band = static_cast<std::uint8_t>(band);
    format.depth = static_cast<std::uint8_t>(levels == 0 ? 32 : DepthOf(levels));
    format.width = width;
    format.height = height;
    format.levels = levels;
    format.stride = StrideOf(format.dataClass);
    // The pitch is in bits, rounded up to a multiple of 32: 33 bit pixels give 64 bits, or 8 bytes
    // a line. Code that steps through bytes has to divide it by 8.
    format.pitch = static_cast<std::uint32_t>((std::uint64_t{width} * format.stride + 31) / 32 * 32);
    return format;
}

bool CreatePlain(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitSource(XiePhotoflo* flo, XieElement* element)
{
    SourceState* state = StateOf(element);
    std::fill(std::begin(state->sent), std::end(state->sent), 0u);
    return XieInitEmitter(flo, element, 0, -1);
}

XieStrip* StripOf(XiePhotoflo* flo, XieBandFormat* format, std::uint32_t first, std::uint32_t count,
                  const std::uint8_t* bytes, std::uint64_t size)
{
    // An empty payload still asks for one byte, so that a strip exists to carry the final flag.
    // The copy is skipped in that case, because the data pointer of an empty vector may be null.
    XieStrip* strip =
        XieAllocStrip(flo, format, first, count, static_cast<std::int64_t>(std::max<std::uint64_t>(size, 1)), true);
    if (strip != nullptr && size != 0)
        std::memcpy(strip->data, bytes, size);
    return strip;
}

// One strip per band and activation.
bool ActivateSource(XiePhotoflo* flo, XieElement* element)
{
    SourceState* state = StateOf(element);
    XieElementRuntime* runtime = element->runtime;
    for (int b = 0; b < element->outputBandCount; ++b) {
        XieBand* out = &runtime->outputs[b];
        // A clear bit means this output band is no longer being emitted, so nothing is built for
        // it.
        if ((runtime->emitting & (1u << b)) == 0)
            continue;
        XieBandFormat* format = &element->outputFormats[b];
        XieStrip* strip = nullptr;
        if (state->lut) {
            const std::vector<std::uint8_t>& bytes = state->lutBytes[b];
            // Tables and ROI data go out in one strip whose line count is the number of bytes, and
            // which is final at once.
            strip = StripOf(flo, format, 0, static_cast<std::uint32_t>(bytes.size()), bytes.data(), bytes.size());
            if (strip == nullptr)
                return false;
            strip->final = 1;
            state->sent[b] = format->height;
        } else {
            const std::uint32_t height = format->height;
            const std::uint32_t first = state->sent[b];
            // The last strip is cut to what remains: 17 lines at 3 per strip make five strips of 3
            // and one of 2. The subtraction relies on first not passing the height.
            const std::uint32_t count = std::min(state->linesPerStrip, height - first);
            const std::uint32_t pitch = format->pitch / 8;
            strip = StripOf(flo, format, first, count, state->image.Line(b, first), std::uint64_t{count} * pitch);
            if (strip == nullptr)
                return false;
            state->sent[b] = first + count;
            // A band of height 0 gets one empty strip that is final, so its consumer still learns
            // that the band has ended.
            strip->final = state->sent[b] >= height ? 1 : 0;
        }
        if (state->shared) {
            XieStrip* clone = XieCloneStrip(flo, strip);
            state->kept.push_back(strip);
            strip = clone;
        }
        // The address and the final flag are read before the strip is handed over, because the
        // send may free it.
        running->sent.push_back(strip->data);
        const bool final = strip->final != 0;
        XieSendOrFreeStrip(flo, runtime, strip);
        // The band is closed after its last strip has been sent, not before.
        if (final)
            XieCloseOutputBand(flo, runtime, out);
    }
    return true;
}

// Gives back the held originals before the emitter is reset, and empties the list so that a second
// reset does not free them again.
bool ResetSource(XiePhotoflo* flo, XieElement* element)
{
    SourceState* state = StateOf(element);
    for (XieStrip* strip : state->kept)
        XieFreeStrip(flo, strip);
    state->kept.clear();
    XieResetEmitter(element);
    return true;
}

bool InitSink(XiePhotoflo* flo, XieElement* element)
{
    return XieInitReceptors(flo, element, 0, 1);
}

// Takes every line that is ready on each band, one at a time, and returns when none is left.
// band->line carries the position from one activation to the next, so a band may arrive in pieces
// of any size.
bool ActivateSink(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    Image& image = *running->output;
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        XieBand* band = &runtime->receptors[0].bands[b];
        for (;;) {
            std::uint8_t* line = XieLocateLines(flo, runtime, band, 1, true);
            if (line == nullptr)
                break;
            running->received.push_back(band->current->data);
            // Lines beyond the expected height are counted but not stored. Copying the smaller of
            // the two pitches keeps the copy inside both the strip line and the image line.
            if (band->line < image.formats[b].height)
                std::memcpy(image.Line(b, band->line), line, std::min(band->pitch, image.Pitch(b)));
            ++band->line;
        }
        XieReleaseInputStrips(flo, runtime, band);
    }
    return true;
}

bool ResetSink(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    return true;
}

// The element under test counted: its initialize may install the activate it runs.
bool CountedActivate(XiePhotoflo* flo, XieElement* element)
{
    // Counted before the call, so an activation that fails is included.
    ++running->activations;
    return running->activate(flo, element);
}

// Stands in for the tested element's initialize. The real one runs first because it may replace
// ops.activate. Wrapping earlier would lose the wrapper, or keep calling the function that was
// replaced.
bool InitializeAndCount(XiePhotoflo* flo, XieElement* element)
{
    const bool ok = running->initialize == nullptr || running->initialize(flo, element);
    running->activate = element->ops.activate;
    if (element->ops.activate != nullptr)
        element->ops.activate = CountedActivate;
    return ok;
}

constexpr XieElementOps SourceOps{CreatePlain, InitSource,  ActivateSource,
                                  nullptr,     ResetSource, XieDestroyElementRuntime};
constexpr XieElementOps SinkOps{CreatePlain, InitSink, ActivateSink, nullptr, ResetSink, XieDestroyElementRuntime};

// The execution order is a ring, so the last element is the previous of the first and appending
// needs no walk. Elements run in the order they were added, which is why sources come first and
// the sink last.
void AppendToOrder(XiePhotoflo* flo, XieElement* element)
{
    if (flo->executionFirst == nullptr) {
        flo->executionFirst = element;
        // A lone element is its own neighbour on both sides, which lets the general case below
        // work without null checks.
        element->next = element;
        element->previous = element;
        return;
    }
    XieElement* last = flo->executionFirst->previous;
    last->next = element;
    element->previous = last;
    element->next = flo->executionFirst;
    flo->executionFirst->previous = element;
}

// Resolves each input's tag to its source and puts the input at the head of that source's consumer
// list. The source must already be in flo->elements. Call it once per element: linking the same
// input again could make its list entry point at itself.
void Link(XiePhotoflo* flo, XieElement* element)
{
    for (int i = 0; i < element->inputCount; ++i) {
        XieElementInput& input = element->inputs[i];
        XieElement* source = flo->elements[input.sourceTag];
        input.source = source;
        input.owner = element;
        input.nextConsumer = source->consumers;
        source->consumers = &input;
    }
}

void DrainWork()
{
    // Running the queue may add more work, so it is turned until empty. The limit stops a queue
    // that keeps refilling itself from hanging the tests.
    for (int turn = 0; turn < 100000 && !WorkQueueEmpty(); ++turn)
        RunWorkQueue();
}

}  // namespace

// Each limit is inclusive: 2 levels are bits, 3 to 256 are bytes, 257 to 65536 are pairs, and
// anything above is quads. Zero levels stand for floating-point data.
std::uint8_t ClassOfLevels(std::uint32_t levels)
{
    if (levels == 0)
        return XieFloatClass;
    if (levels <= 2)
        return XieBitClass;
    if (levels <= 256)
        return XieByteClass;
    if (levels <= 65536)
        return XiePairClass;
    return XieQuadClass;
}

// Each side length is drawn once and kept for the whole program. The returned reference stays
// valid, because entries of a std::map do not move when others are added.
const Image& Picture(std::uint32_t side)
{
    static std::map<std::uint32_t, Image> made;
    auto [at, fresh] = made.try_emplace(side);
    if (fresh) {
        at->second = MakeImage(side, side, 256);
        // The values mix two slopes with a product term and are cut to a byte: at x 20, y 30 the
        // sum is 140 + 390 + 11 = 541, stored as 29.
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x)
                at->second.Set(0, x, y, (x * 7 + y * 13 + (x * y) % 31) & 0xFF);
    }
    return at->second;
}

Image MakeImage(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands)
{
    Image image;
    image.bands = bands;
    for (int b = 0; b < bands; ++b)
        ReshapeBand(image, b, width, height, levels);
    return image;
}

// Gives one band a new shape and drops its old pixels, leaving all bytes zero, padding included.
// It lets the bands of an image differ in size or levels.
void ReshapeBand(Image& image, int band, std::uint32_t width, std::uint32_t height, std::uint32_t levels)
{
    image.formats[band] = FormatOf(band, width, height, levels);
    image.data[band].assign(std::uint64_t{image.formats[band].pitch / 8} * height, 0);
}

std::uint32_t Image::Get(int band, std::uint32_t x, std::uint32_t y) const
{
    const std::uint8_t* line = Line(band, y);
    switch (formats[band].dataClass) {
    case XieBitClass:
        // The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1, shifted down
        // by 5.
        return (line[x / 8] >> (7 - x % 8)) & 1;
    case XieByteClass:
        return line[x];
    case XiePairClass: {
        std::uint16_t v;
        // Copied bytewise because the buffer is an array of bytes, with values in the byte order
        // of the machine.
        std::memcpy(&v, line + 2 * x, 2);
        return v;
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, line + 4 * std::uint64_t{x}, 4);
        return v;
    }
    }
}

// Values are cut to the band's class, not clamped: 256 in a byte band is stored as 0, and a bit
// band keeps the lowest bit. Callers keep values below the level count.
void Image::Set(int band, std::uint32_t x, std::uint32_t y, std::uint32_t value)
{
    std::uint8_t* line = Line(band, y);
    switch (formats[band].dataClass) {
    case XieBitClass:
        if ((value & 1) != 0)
            line[x / 8] = static_cast<std::uint8_t>(line[x / 8] | (0x80u >> (x % 8)));
        else
            line[x / 8] = static_cast<std::uint8_t>(line[x / 8] & ~(0x80u >> (x % 8)));
        break;
    case XieByteClass:
        line[x] = static_cast<std::uint8_t>(value);
        break;
    case XiePairClass: {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(line + 2 * x, &v, 2);
        break;
    }
    default:
        std::memcpy(line + 4 * std::uint64_t{x}, &value, 4);
        break;
    }
}

// Reads four bytes per pixel whatever the band's class is, so it is meant for bands of 32-bit
// pixels. Get on a float band returns the raw bits instead of the number.
float Image::GetFloat(int band, std::uint32_t x, std::uint32_t y) const
{
    float v;
    std::memcpy(&v, Line(band, y) + 4 * std::uint64_t{x}, 4);
    return v;
}

void Image::SetFloat(int band, std::uint32_t x, std::uint32_t y, float value)
{
    std::memcpy(Line(band, y) + 4 * std::uint64_t{x}, &value, 4);
}

ElementBench::ElementBench()
{
    // Fills the selector table that Run later indexes by element type.
    XieInitRuntimeSelectors();
    flo_ = XieAllocFlo(nullptr, MaxElements);
    running = new Running;
    running->output = &output_;
}

ElementBench::~ElementBench()
{
    // There is no runtime if Run was not called or stopped early. An active flow is stopped before
    // its runtime is destroyed, and the global record is deleted after both, because ResetSource
    // looks up its strips there.
    if (flo_->runtime != nullptr) {
        if ((flo_->flags & XieFloActive) != 0)
            XieStopFlo(flo_);
        XieDestroyFloRuntime(flo_);
    }
    XieFreeFlo(flo_);
    delete running;
    running = nullptr;
    DrainWork();
}

// Adds an image source and returns its tag. The image is copied, so the caller may change or drop
// its own afterwards. Add sources before calling Element, since the call order is also the
// execution order.
std::uint16_t ElementBench::Source(const Image& image, std::uint32_t linesPerStrip, bool shared)
{
    const std::uint16_t tag = next_++;
    XieElement* element = XieAllocElement(0, 8, 0);
    // This element is not parsed from a request, so its protocol bytes are cleared by hand.
    std::memset(element->protocolElement, 0, 8);
    element->phototag = tag;
    element->flags |= XieElementImport;
    element->outputBandCount = static_cast<std::uint8_t>(image.bands);
    for (int b = 0; b < image.bands; ++b)
        element->outputFormats[b] = image.formats[b];
    element->ops = SourceOps;
    flo_->elements[tag] = element;
    AppendToOrder(flo_, element);
    SourceState state;
    state.element = element;
    state.image = image;
    state.linesPerStrip = linesPerStrip == 0 ? 1 : linesPerStrip;
    state.shared = shared;
    running->sources.push_back(std::move(state));
    return tag;
}

// Adds a source with one table per band. The format carries the table's order as its width and the
// number of entries as its height. The entries are packed into bytes here, and ActivateSource
// sends them in a single strip.
std::uint16_t ElementBench::LutSource(const std::vector<Lut>& bands)
{
    const std::uint16_t tag = next_++;
    XieElement* element = XieAllocElement(0, 8, 0);
    std::memset(element->protocolElement, 0, 8);
    element->phototag = tag;
    element->flags |= XieElementImport;
    element->outputBandCount = static_cast<std::uint8_t>(bands.size());
    SourceState state;
    state.element = element;
    state.lut = true;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const Lut& lut = bands[b];
        XieBandFormat& format = element->outputFormats[b];
        format = XieBandFormat{};
        format.dataClass = XieLutClass;
        format.band = static_cast<std::uint8_t>(b);
        format.width = lut.order;
        format.height = static_cast<std::uint32_t>(lut.entries.size());
        format.levels = lut.levels;
        // Bytes per entry follow the levels: up to 256 take 1, up to 65536 take 2, and more, or
        // zero levels, take 4.
        const int unit = lut.levels <= 256 && lut.levels != 0 ? 1 : (lut.levels <= 65536 && lut.levels != 0 ? 2 : 4);
        std::vector<std::uint8_t>& bytes = state.lutBytes[b];
        bytes.assign(lut.entries.size() * unit, 0);
        for (std::size_t i = 0; i < lut.entries.size(); ++i) {
            const std::uint32_t v = lut.entries[i];
            if (unit == 1) {
                bytes[i] = static_cast<std::uint8_t>(v);
            } else if (unit == 2) {
                const auto h = static_cast<std::uint16_t>(v);
                std::memcpy(&bytes[2 * i], &h, 2);
            } else {
                std::memcpy(&bytes[4 * i], &v, 4);
            }
        }
    }
    element->ops = SourceOps;
    flo_->elements[tag] = element;
    AppendToOrder(flo_, element);
    running->sources.push_back(std::move(state));
    return tag;
}

// Turns rectangles of x, y, width and height into the block form of ROI data: they are collected
// in a list, banded into a region and written out. The region and the list can be freed before
// RoiSource is called, because the block is a separate buffer.
std::uint16_t ElementBench::RoiRectanglesSource(const std::vector<std::array<std::int32_t, 4>>& rectangles)
{
    XieRoiBoxList list;
    for (const auto& r : rectangles)
        XieRoiAddRectangle(list, r[0], r[1], r[2], r[3]);
    XieRoiRegion region;
    XieRoiBandBoxes(list, region);
    std::vector<std::uint8_t> block(XieRoiBlockBytes(region));
    XieRoiWriteBlock(region, block.data());
    XieRoiFreeRegion(region);
    XieRoiFreeBoxes(list);
    return RoiSource(block);
}

std::uint16_t ElementBench::RoiSource(const std::vector<std::uint8_t>& block)
{
    const std::uint16_t tag = next_++;
    XieElement* element = XieAllocElement(0, 8, 0);
    std::memset(element->protocolElement, 0, 8);
    element->phototag = tag;
    element->flags |= XieElementImport;
    element->outputBandCount = 1;
    XieBandFormat& format = element->outputFormats[0];
    format = XieBandFormat{};
    format.dataClass = XieRunClass;
    // Run data has no lines of pixels, so the height is the byte count, matching the line count of
    // the strip that carries it.
    format.height = static_cast<std::uint32_t>(block.size());
    SourceState state;
    state.element = element;
    // Takes the same path as tables, which sends the bytes whole, although the class is run data.
    state.lut = true;
    state.lutBytes[0] = block;
    element->ops = SourceOps;
    flo_->elements[tag] = element;
    AppendToOrder(flo_, element);
    running->sources.push_back(std::move(state));
    return tag;
}

// The reference answer for whether a pixel belongs to the domain. The differences are signed and
// 64 bits wide, so a pixel left of the offset gives a negative number instead of wrapping: px 1
// with x 2 gives -1, outside a plane.
bool Domain::Inside(std::uint32_t px, std::uint32_t py) const
{
    const std::int64_t dx = std::int64_t{px} - x;
    const std::int64_t dy = std::int64_t{py} - y;
    if (kind == None)
        return true;
    if (kind == Plane)
        return dx >= 0 && dy >= 0 && dx < plane.formats[0].width && dy < plane.formats[0].height &&
               plane.Get(0, static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy)) != 0;
    for (const auto& r : rectangles)
        if (dx >= r[0] && dx < std::int64_t{r[0]} + r[2] && dy >= r[1] && dy < std::int64_t{r[1]} + r[3])
            return true;
    return false;
}

// Adds the source that carries this domain and returns its tag, or 0 without adding anything when
// there is no domain. A plane is sent two lines at a time.
std::uint16_t Domain::AddTo(ElementBench& bench) const
{
    if (kind == None)
        return 0;
    if (kind == Plane)
        return bench.Source(plane, 2);
    return bench.RoiRectanglesSource(rectangles);
}

// Makes a bit plane in which three of every seven neighbouring pixels in a line are set, because
// steps of 5 visit all remainders of 7. With seed 1 the first line begins 1, 0, 0, 1.
Domain PlaneDomain(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y, std::uint32_t seed)
{
    Domain domain;
    domain.kind = Domain::Plane;
    domain.plane = MakeImage(width, height, 2, 1);
    for (std::uint32_t py = 0; py < height; ++py)
        for (std::uint32_t px = 0; px < width; ++px)
            domain.plane.Set(0, px, py, ((px * 5 + py * 3 + seed) % 7) < 3 ? 1 : 0);
    domain.x = x;
    domain.y = y;
    return domain;
}

Domain RoiDomain(std::vector<std::array<std::int32_t, 4>> rectangles, std::int32_t x, std::int32_t y)
{
    Domain domain;
    domain.kind = Domain::Roi;
    domain.rectangles = std::move(rectangles);
    domain.x = x;
    domain.y = y;
    return domain;
}

std::vector<Domain> DomainTable()
{
    return {
        PlaneDomain(7, 3, 2, 1, 1),
        PlaneDomain(40, 9, -3, -1, 2),
        PlaneDomain(5, 5, 100, 0, 3),
        RoiDomain({{1, 0, 3, 2}, {5, 1, 10, 5}}, 0, 0),
        RoiDomain({{0, 0, 4, 3}, {6, 2, 30, 2}}, -2, 1),
    };
}

// Joins the strips still queued on an output band of the tested element. The count of each strip
// is used as a number of bytes, so this suits byte streams, not rows of pixels. The result is
// empty if parsing failed.
std::vector<std::uint8_t> ElementBench::HeldForClient(int band) const
{
    std::vector<std::uint8_t> bytes;
    if (tested_ == nullptr)
        return bytes;
    for (const XieStrip* strip = tested_->outputStrips[band].first; strip != nullptr; strip = strip->next) {
        const std::uint8_t* data = strip->data + strip->bitOffset / 8;
        bytes.insert(bytes.end(), data, data + strip->count);
    }
    return bytes;
}

// Parses the element under test. The bytes are taken by value because the length, in units of four
// bytes, is written into bytes 2 and 3: 28 bytes give 7. If parsing fails the tag is still used
// up, no element is added, and Run returns false.
std::uint16_t ElementBench::Element(std::vector<std::uint8_t> bytes)
{
    const std::uint16_t tag = next_++;
    const auto units = static_cast<std::uint16_t>(bytes.size() / 4);
    std::memcpy(bytes.data() + 2, &units, 2);
    tested_ = XieParseElement(flo_, tag, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (tested_ != nullptr) {
        flo_->elements[tag] = tested_;
        AppendToOrder(flo_, tested_);
    }
    return tag;
}

bool ElementBench::Run()
{
    if (tested_ == nullptr || XieFloHasError(flo_))
        return false;
    // The inputs are linked before prepare, so that prepare can reach the sources. Prepare in turn
    // must come before the sink is built, because the sink's input formats and the output image
    // are copied from the tested element's output formats.
    Link(flo_, tested_);
    if (!tested_->elementClass->prepare(flo_, tested_))
        return false;
    const std::uint16_t tag = next_++;
    sink_ = XieAllocElement(1, 8, 0);
    std::memset(sink_->protocolElement, 0, 8);
    sink_->phototag = tag;
    sink_->flags |= XieElementExport;
    sink_->inputs[0].sourceTag = tested_->phototag;
    sink_->inputs[0].bandCount = tested_->outputBandCount;
    std::memcpy(sink_->inputs[0].formats, tested_->outputFormats, sizeof sink_->inputs[0].formats);
    sink_->ops = SinkOps;
    flo_->elements[tag] = sink_;
    AppendToOrder(flo_, sink_);
    Link(flo_, sink_);

    output_ = Image{};
    output_.bands = tested_->outputBandCount;
    for (int b = 0; b < output_.bands; ++b) {
        output_.formats[b] = tested_->outputFormats[b];
        // Filled with a pattern other than zero, so lines that never arrive do not pass for black
        // pixels.
        output_.data[b].assign(std::uint64_t{output_.formats[b].pitch / 8} * output_.formats[b].height, 0xA5);
    }

    XieInstallFloManager(flo_);
    if (!XieRuntimeSelectors[XieElementType(tested_)](flo_, tested_))
        return false;
    // The selector has just chosen the element's functions, and setUp comes after this, so this is
    // the place to slip in the counting wrapper. Installed before the selector ran, it could be
    // overwritten.
    running->initialize = tested_->ops.initialize;
    tested_->ops.initialize = InitializeAndCount;
    if (!flo_->floManager->setUp(flo_))
        return false;
    bool waiting = flo_->floManager->start(flo_);
    // The flow gives up its turn while work is pending. Each round runs that work and then resumes
    // the scheduler, until the flow no longer waits, has not yielded, or reports an error. The
    // limit keeps a flow that makes no progress from running forever.
    for (int turn = 0; turn < 1000000 && waiting && flo_->runtime->yielded && !XieFloHasError(flo_); ++turn) {
        DrainWork();
        waiting = XieRunScheduler(flo_, nullptr);
    }
    DrainWork();
    // As the server ends a photoflo: a failed run lets go of its runtimes' strips too.
    if ((flo_->flags & XieFloActive) != 0 || XieFloHasError(flo_))
        XieStopFlo(flo_);
    // Asked again after the stop, so an error raised while the flow was ending also makes the run
    // fail.
    return !XieFloHasError(flo_);
}

std::uint8_t ElementBench::Error() const
{
    return XieFloErrorCode(flo_);
}

int ElementBench::Activations() const
{
    return running->activations;
}

// True if every line the sink read lay in a buffer that a source had sent, which shows that the
// element passed strips on without copying. A sink that received nothing gives false, so an empty
// run cannot pass for success.
bool ElementBench::SinkSawOnlySourceBuffers() const
{
    for (const std::uint8_t* data : running->received)
        if (std::find(running->sent.begin(), running->sent.end(), data) == running->sent.end())
            return false;
    return !running->received.empty();
}

// The setters write at a byte offset and return the object so that calls can be chained. The
// offset plus the size of the value must lie within the length given at construction.
Bytes& Bytes::U8(int at, std::uint8_t value)
{
    bytes_[static_cast<std::size_t>(at)] = value;
    return *this;
}

Bytes& Bytes::U16(int at, std::uint16_t value)
{
    // memcpy allows any offset, aligned or not, and stores the value in the machine's byte order.
    std::memcpy(bytes_.data() + at, &value, 2);
    return *this;
}

Bytes& Bytes::U32(int at, std::uint32_t value)
{
    std::memcpy(bytes_.data() + at, &value, 4);
    return *this;
}

Bytes& Bytes::F32(int at, float value)
{
    std::memcpy(bytes_.data() + at, &value, 4);
    return *this;
}

}  // namespace bench
