// Unconstrain: every pixel of every band becomes the single-precision value of its integer.

#include "xie/elements/bit_lines.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/line_maps.h"
#include "xie/elements/selectors.h"
#include "xie/engine/xie_extension.h"

namespace {

// One line of `width` integer pixels into single-precision ones.
using UnconstrainRoutine = void (*)(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width);

// Kept in the runtime's private area: initialize picks one routine per band, activate calls it and
// reset clears it.
struct UnconstrainState {
    UnconstrainRoutine routines[XieMaxBands];
};

// Needs a runtime, so it may be used only after CreateUnconstrain has succeeded.
UnconstrainState* StateOf(XieElement* element)
{
    return static_cast<UnconstrainState*>(element->runtime->privateArea);
}

// The output line takes four bytes per pixel whatever the source class. A float holds 24
// significant bits, so byte and pair values convert exactly while larger quad values may be
// rounded: 16777217 becomes 16777216.
template <typename Pixel>
void ConvertLine(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x)
        XieStorePixel<float>(out, x, static_cast<float>(XieLoadPixel<Pixel>(in, x)));
}

// Bit pixels are packed and have no address of their own, so they cannot go through the
// ConvertLine template.
void ConvertBitLine(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x)
        XieStorePixel<float>(out, x, XieGetBit(in, x) ? 1.0f : 0.0f);
}

// The routine of a source class; null for a class that is not constrained.
UnconstrainRoutine RoutineFor(std::uint8_t dataClass)
{
    switch (XieClassIndex(dataClass)) {
    case XieClassBit:
        return ConvertBitLine;
    case XieClassByte:
        return ConvertLine<std::uint8_t>;
    case XieClassPair:
        return ConvertLine<std::uint16_t>;
    case XieClassQuad:
        // Unsigned to float directly: values of 2^31 and more stay positive.
        return ConvertLine<std::uint32_t>;
    default:
        return nullptr;
    }
}

bool CreateUnconstrain(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(UnconstrainState), false, false);
}

bool InitUnconstrain(XiePhotoflo* flo, XieElement* element)
{
    if (!XieInitReceptors(flo, element, 0, 1) || !XieInitEmitter(flo, element, 0, -1))
        return false;
    UnconstrainState* state = StateOf(element);
    const XieElementInput& input = element->inputs[0];
    // The state has room for XieMaxBands routines, which bounds the loop along with the input's
    // own band count.
    for (int band = 0; band < input.bandCount && band < XieMaxBands; ++band) {
        state->routines[band] = RoutineFor(input.formats[band].dataClass);
        // One band without a routine fails the whole element, so activate does not start with only
        // some bands convertible.
        if (state->routines[band] == nullptr) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
    }
    return true;
}

bool ActivateUnconstrain(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    UnconstrainState* state = StateOf(element);
    for (int band = 0; band < element->inputs[0].bandCount && band < XieMaxBands; ++band) {
        XieBand* in = &runtime->receptors[0].bands[band];
        // Bands that nobody needs are passed over, and so are those whose routine is null, as it
        // is after a reset.
        if ((runtime->receptors[0].needed & (1u << band)) == 0 || state->routines[band] == nullptr)
            continue;
        const UnconstrainRoutine convert = state->routines[band];
        // The width comes from the input band's format, so the third argument of the callback is
        // left unused.
        const std::uint32_t width = in->format->width;
        XieMapLines(flo, runtime, in, &runtime->outputs[band],
                    [&](const std::uint8_t* source, std::uint8_t* destination, std::uint32_t) {
                        convert(source, destination, width);
                    });
    }
    // Errors met while lines are mapped show up on the photoflo, which is why it is asked here.
    return !XieFloHasError(flo);
}

bool ResetUnconstrain(XiePhotoflo*, XieElement* element)
{
    // A reset can come when no runtime exists, and StateOf would then follow a null pointer.
    // Clearing the routines means initialize has to choose them again before the next activation.
    if (element->runtime != nullptr) {
        *StateOf(element) = UnconstrainState{};
        XieResetReceptors(element);
        XieResetEmitter(element);
    }
    return true;
}

constexpr XieElementOps UnconstrainOps{CreateUnconstrain, InitUnconstrain,  ActivateUnconstrain,
                                       nullptr,           ResetUnconstrain, XieDestroyElementRuntime};

}  // namespace

bool XieSelectUnconstrainRuntime(XiePhotoflo*, XieElement* element)
{
    // The vector is copied into the element, which therefore holds no pointer to this constant.
    element->ops = UnconstrainOps;
    return true;
}
