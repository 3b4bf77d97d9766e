// ConvertFromIndex: an image of colormap pixels into one grey band or three colour bands,
// through tables of every pixel the colormap holds, read once when the photoflo starts.

#include <cstdint>
#include <type_traits>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/xie_extension.h"
#include "server/protocol/errors.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "windowing/colormap.h"

namespace {

// Each source pixel is turned into a table index and the colour found there is written to one or
// three output bands. Init picks a line routine for the source and output classes, and BuildTables
// fills the tables from the colormap; Activate then reads only those tables, so later colormap
// changes do not show in a running photoflo. The tables belong to the element's private state and
// must exist before the first line is converted. Reset and Destroy both free them.
struct ConvertFromIndexState;
using IndexLineRoutine = void (*)(const ConvertFromIndexState& state, const std::uint8_t* in, std::uint8_t* const* out,
                                  std::uint32_t width);

struct ConvertFromIndexState {
    IndexLineRoutine routine;
    // The pixel values asked of the colormap; once BuildTables has returned, the line routines
    // read only the colours.
    std::uint32_t* pixels;  // n colormap pixels
    std::uint16_t* colours;  // n entries of red, green, blue and a filler
    // Works as a mask only because n is a power of two.
    std::uint32_t tableMask;  // n - 1
    std::uint32_t masks[3];
    std::uint32_t shifts[3];
    bool channels;  // TrueColor and DirectColor: each band from its channel's bits
    bool colour;  // StaticColor, PseudoColor and the channel visuals: three components
};

ConvertFromIndexState* StateOf(XieElement* element)
{
    return static_cast<ConvertFromIndexState*>(element->runtime->privateArea);
}

const XieConvertFromIndexParameters* ParametersOf(const XieElement* element)
{
    return static_cast<const XieConvertFromIndexParameters*>(element->parsedParameters);
}

// The table entry of band `band` for pixel p. Pixels beyond the colormap's entries are not
// expected from the source; masking them keeps them on the tables.
std::uint32_t Entry(const ConvertFromIndexState& state, std::uint32_t pixel, int band)
{
    // Each channel picks its own table row. With mask 0xF800 and shift 11, pixel 0xF800 gives row
    // 31 for that band.
    if (state.channels)
        pixel = (pixel & state.masks[band]) >> state.shifts[band];
    // A row holds four values, so pixel 5 in band 2 is entry 22. Grey visuals have a single band
    // and read the first component.
    return (pixel & state.tableMask) * 4 + (state.colour ? band : 0);
}

template <typename In, typename Out>
void IndexLine(const ConvertFromIndexState& state, const std::uint8_t* in, std::uint8_t* const* out,
               std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = XieReadPixel<In>(in, x);
        // The first null destination ends the loop, so the bands in use must be filled from 0
        // upward without a gap.
        for (int band = 0; band < 3 && out[band] != nullptr; ++band) {
            std::uint32_t value = state.colours[Entry(state, pixel, band)];
            if constexpr (std::is_same_v<Out, XieBitPixel>)
                value = value != 0 ? 1 : 0;
            XieWritePixel<Out>(out[band], x, value);
        }
    }
}

// Table values have 16 bits, so outputs stop at the pair class; the null returned for others makes
// Init report an error.
template <typename In>
IndexLineRoutine ForOutput(std::uint8_t outputClass)
{
    switch (XieClassIndex(outputClass)) {
    case XieClassBit:
        return IndexLine<In, XieBitPixel>;
    case XieClassByte:
        return IndexLine<In, std::uint8_t>;
    case XieClassPair:
        return IndexLine<In, std::uint16_t>;
    default:
        return nullptr;
    }
}

// The two switches together turn the run-time classes into one compiled routine, so no class is
// tested per pixel.
IndexLineRoutine RoutineFor(std::uint8_t sourceClass, std::uint8_t outputClass)
{
    switch (XieClassIndex(sourceClass)) {
    case XieClassBit:
        return ForOutput<XieBitPixel>(outputClass);
    case XieClassByte:
        return ForOutput<std::uint8_t>(outputClass);
    case XieClassPair:
        return ForOutput<std::uint16_t>(outputClass);
    case XieClassQuad:
        return ForOutput<std::uint32_t>(outputClass);
    default:
        return nullptr;
    }
}

// Both Reset and Destroy come here, so the fields are overwritten with what XieDeallocate returns
// instead of keeping the old addresses.
void FreeTables(ConvertFromIndexState* state)
{
    state->pixels = static_cast<std::uint32_t*>(XieDeallocate(state->pixels));
    state->colours = static_cast<std::uint16_t*>(XieDeallocate(state->colours));
}

bool BuildTables(XiePhotoflo* flo, XieElement* element, ConvertFromIndexState* state)
{
    const XieConvertFromIndexParameters* parameters = ParametersOf(element);
    // Rounds the entry count up to a power of two, with 2 as the least: 200 entries give n = 256
    // and a mask of 255.
    std::uint32_t n = 2;
    while (n < parameters->entries)
        n *= 2;
    state->tableMask = n - 1;
    // Relies on the X protocol's numbering, where TrueColor and DirectColor are the two highest
    // visual classes.
    state->channels = parameters->visualClass >= TrueColor;
    state->colour = parameters->visualClass != StaticGray && parameters->visualClass != GrayScale;
    for (int band = 0; band < 3; ++band) {
        state->masks[band] = parameters->masks[band];
        state->shifts[band] = parameters->shifts[band];
    }
    state->pixels = static_cast<std::uint32_t*>(XieAllocate(std::int64_t{n} * 4));
    auto* items = static_cast<RgbItem*>(XieAllocate(std::int64_t{n} * std::int64_t{sizeof(RgbItem)}));
    state->colours = static_cast<std::uint16_t*>(XieAllocate(std::int64_t{n} * 8));
    // On failure only the temporary items are freed here. The other two blocks are already in the
    // state, where FreeTables finds them.
    if (state->pixels == nullptr || items == nullptr || state->colours == nullptr) {
        XieDeallocate(items);
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        state->pixels[j] = j;
        // Puts j into all three channels at once, so one query fills row j for each of them. With
        // masks 0xF800, 0x07E0 and 0x001F and shifts 11, 5 and 0, j = 40 asks for green 40 but red
        // and blue 8, as those masks cut off the sixth bit; rows above 31 are then not reached by
        // red or blue pixels.
        if (state->channels) {
            state->pixels[j] = ((j << state->shifts[0]) & state->masks[0]) |
                               ((j << state->shifts[1]) & state->masks[1]) |
                               ((j << state->shifts[2]) & state->masks[2]);
        }
    }
    if (QueryColors(parameters->colormap, static_cast<int>(n), state->pixels, items) != Success) {
        XieDeallocate(items);
        XieFloResourceError(flo, element, FloColormap, GetCard32(element->protocolElement, 8));
        return false;
    }
    // The colormap gives 16-bit components; a shift of 8 turns 65535 into 255.
    const std::uint32_t shift = parameters->precisionShift;
    for (std::uint32_t j = 0; j < n; ++j) {
        state->colours[j * 4] = static_cast<std::uint16_t>(items[j].red >> shift);
        state->colours[j * 4 + 1] = static_cast<std::uint16_t>(items[j].green >> shift);
        state->colours[j * 4 + 2] = static_cast<std::uint16_t>(items[j].blue >> shift);
        state->colours[j * 4 + 3] = 0;
    }
    XieDeallocate(items);
    return true;
}

bool Create(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ConvertFromIndexState), false, false);
}

bool Activate(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    const ConvertFromIndexState& state = *StateOf(element);
    XieBand* in = &runtime->receptors[0].bands[0];
    const int bands = element->outputBandCount;
    const std::uint32_t width = in->format->width;
    while (!XieFloHasError(flo)) {
        const std::uint8_t* source = XieInputLine(flo, runtime, in);
        if (source == nullptr)
            break;
        // Starts as all nulls so that IndexLine stops after the last band obtained. Its size means
        // the element may have at most three output bands.
        std::uint8_t* destinations[3] = {};
        bool held = true;
        for (int band = 0; band < bands && held; ++band) {
            // Each output is set to the input's line before its buffer is requested, which keeps
            // all bands in step with the source.
            runtime->outputs[band].line = in->line;
            destinations[band] = XieGetLine(flo, runtime, &runtime->outputs[band], true);
            held = destinations[band] != nullptr;
        }
        // A line is converted only when every band has its buffer. Leaving before XieNextInputLine
        // means the input still stands at this unconverted line.
        if (!held)
            break;
        state.routine(state, source, destinations, width);
        XieNextInputLine(in);
    }
    XieReleaseInputStrips(flo, runtime, in);
    for (int band = 0; band < bands; ++band) {
        XieBand* out = &runtime->outputs[band];
        // Set again after the loop, because the input has moved past the last converted line and
        // the release should see that position.
        out->line = in->line;
        if ((runtime->emitting & (1u << band)) != 0)
            XieReleaseOutputStrips(flo, runtime, out);
    }
    return !XieFloHasError(flo);
}

bool Init(XiePhotoflo* flo, XieElement* element)
{
    ConvertFromIndexState* state = StateOf(element);
    // The routine is chosen from the first output band alone and writes every band, so all of them
    // must share its class.
    state->routine = RoutineFor(element->inputs[0].formats[0].dataClass, element->outputFormats[0].dataClass);
    if (state->routine == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    // The ops table below leaves this callback null, so it is filled in here once a routine is
    // known.
    element->ops.activate = Activate;
    return BuildTables(flo, element, state) && XieInitReceptors(flo, element, 0, 1) &&
           XieInitEmitter(flo, element, 0, -1);
}

bool Reset(XiePhotoflo*, XieElement* element)
{
    // Only the tables and the line positions' owners are reset; the runtime itself stays until
    // Destroy.
    if (element->runtime != nullptr) {
        FreeTables(StateOf(element));
        XieResetReceptors(element);
        XieResetEmitter(element);
    }
    return true;
}

bool Destroy(XiePhotoflo* flo, XieElement* element)
{
    // The tables must go first, since the pointers to them lie in the private area of the runtime
    // destroyed next.
    if (element->runtime != nullptr)
        FreeTables(StateOf(element));
    return XieDestroyElementRuntime(flo, element);
}

constexpr XieElementOps ConvertFromIndexOps{Create, Init, nullptr, nullptr, Reset, Destroy};

}  // namespace

bool XieSelectConvertFromIndexRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ConvertFromIndexOps;
    return true;
}
