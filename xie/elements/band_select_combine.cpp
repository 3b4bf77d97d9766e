// BandSelect and BandCombine: bands move between single-band and triple-band images as whole
// strips, handed on to the consumers without a pixel copied.

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"

namespace {

// Hands every strip the input band holds from its current line on to the output band.
bool ForwardHeldStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out)
{
    bool ok = true;
    // `ok` is tested first, so after a failed hand-over the input is not asked again. A null line
    // ends the loop with `line` left where the next activation picks up.
    while (ok && XieInputLine(flo, runtime, in) != nullptr) {
        XieStrip* strip = in->current;
        ok = XieForwardStrip(flo, runtime, out, strip);
        // Jumping to the strip's end makes the next lookup ask for what follows it; the cached
        // line belongs to the strip just handed on, so it is cleared.
        in->line = static_cast<std::uint32_t>(XieStripEnd(strip));
        in->currentLine = nullptr;
    }
    XieReleaseInputStrips(flo, runtime, in);
    return ok;
}

std::uint8_t SelectedBand(const XieElement* element)
{
    // Must be a band index of the source: it is used unchanged both as a shift count and as an
    // array index.
    return element->protocolElement[6];
}

bool CreateBandSelect(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitBandSelect(XiePhotoflo* flo, XieElement* element)
{
    XieReceptor* receptor = &element->runtime->receptors[0];
    const std::uint8_t band = SelectedBand(element);
    // Band 0 of the source is band 0 of the output: its strips go through without this
    // element ever running.
    if (band == 0)
        return XieInitReceptor(flo, element, receptor, 0, 1, 0, 0x1);
    // Band 2 asks for the mask 1 << 2 = 0x4 alone. The emitter is needed just on this path, where
    // Activate does the forwarding itself.
    return XieInitReceptor(flo, element, receptor, 0, 1, static_cast<std::uint8_t>(1u << band), 0) &&
           XieInitEmitter(flo, element, 0, -1);
}

bool ActivateBandSelect(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    const std::uint8_t band = SelectedBand(element);
    // Whichever band was selected, it leaves as band 0 of the output.
    return ForwardHeldStrips(flo, runtime, &runtime->receptors[0].bands[band], &runtime->outputs[0]);
}

bool ResetBands(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool CreateBandCombine(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitBandCombine(XiePhotoflo* flo, XieElement* element)
{
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

bool ActivateBandCombine(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    // Input i becomes output band i. Each is drained on its own, so the outputs may stand at
    // different lines between activations; a failure leaves the later inputs untouched.
    for (int i = 0; i < 3 && i < element->inputCount; ++i) {
        if (!ForwardHeldStrips(flo, runtime, &runtime->receptors[i].bands[0], &runtime->outputs[i]))
            return false;
    }
    return true;
}

constexpr XieElementOps BandSelectOps{CreateBandSelect, InitBandSelect, ActivateBandSelect,
                                      nullptr,          ResetBands,     XieDestroyElementRuntime};
constexpr XieElementOps BandCombineOps{CreateBandCombine, InitBandCombine, ActivateBandCombine,
                                       nullptr,           ResetBands,      XieDestroyElementRuntime};

}  // namespace

bool XieSelectBandSelectRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = BandSelectOps;
    return true;
}

bool XieSelectBandCombineRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = BandCombineOps;
    return true;
}
