// Photo exports through the coders: the fax encode vector (CCITT G3 and G4, TIFF-2 and
// PackBits) and the JPEG encode vector, each serving ExportClientPhoto and ExportPhotomap.
// The coders themselves run behind the coder interface.

#include "xie/codecs/coder_interface.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/export_photo.h"
#include "xie/elements/export_support.h"
#include "xie/elements/photo_vectors.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// The private area is untyped, so State must be the type whose size the same vector's create
// passed to XieCreateElementRuntime, and the runtime must exist.
template <typename State>
State* StateOf(const XieElement* element)
{
    return static_cast<State*>(element->runtime->privateArea);
}

bool CreateFaxEncode(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(XieFaxEncodeState), false, false);
}

bool InitFaxEncode(XiePhotoflo* flo, XieElement* element)
{
    const XieExportEncodeParameters* parsed = XieExportEncoding(element);
    if (!XieSetUpFaxEncoder(flo, element, parsed->encodeParameters, parsed->encodeNumber))
        return false;
    // Only an export to the client loads its notify value. Activation calls XieNotifyExportData
    // only when this field is nonzero.
    if (!XieExportsToPhotomap(element))
        StateOf<XieFaxEncodeState>(element)->notify = XieExportNotify(element);
    return true;
}

bool ActivateFaxEncode(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    auto* state = StateOf<XieFaxEncodeState>(element);
    // Sampled before the encoder runs, because XieNotifyExportData announces only a band that goes
    // from no data to some and has to know the state before the run.
    const bool hadData = (element->exportBandsWithData & 1u) != 0;
    const bool ok =
        XieRunFaxEncoder(flo, element, runtime, state, &runtime->receptors[0].bands[0], &runtime->outputs[0]);
    // Runs before the result is returned, so data handed over ahead of a failed encode is still
    // announced.
    if (state->notify != 0)
        XieNotifyExportData(flo, element, 0, hadData);
    return ok;
}

bool ResetFaxEncode(XiePhotoflo* flo, XieElement* element)
{
    // The encoder is freed only when there is a private area to hold it; the receptor and emitter
    // resets run either way.
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        XieFreeFaxEncoder(flo, element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool CreateJpegEncode(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(XieJpegEncodeState), false, false);
}

bool InitJpegEncode(XiePhotoflo* flo, XieElement* element)
{
    const XieExportEncodeParameters* parsed = XieExportEncoding(element);
    const auto* tables = static_cast<const XieJpegEncodeParameters*>(element->techniqueParameters);
    if (!XieSetUpJpegEncoder(flo, element, parsed->encodeParameters, tables)) {
        // A client export reports a technique error unless the setup has already recorded one, so
        // the first error stands. The length is kept in bytes and reported in units of four: 12
        // bytes are reported as 3.
        if (!XieExportsToPhotomap(element) && !XieFloHasError(flo))
            XieFloTechniqueError(flo, element, XieEncodeGroup, parsed->encodeNumber,
                                 static_cast<std::uint16_t>(parsed->encodeLength / 4));
        return false;
    }
    if (!XieExportsToPhotomap(element))
        StateOf<XieJpegEncodeState>(element)->notify = XieExportNotify(element);
    return true;
}

bool ActivateJpegEncode(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    auto* state = StateOf<XieJpegEncodeState>(element);
    XieBand* in = runtime->receptors[0].bands;
    XieBand* out = runtime->outputs;
    // Runs one encoder: `stream` picks its coder state, `output` the output band and the data bit
    // that goes with it. `second` and `third` are set only when three bands share one stream.
    auto run = [&](int stream, XieBand* input, int output, XieBand* second, XieBand* third) {
        const bool hadData = (element->exportBandsWithData & (1u << output)) != 0;
        const bool ok = XieRunJpegEncoder(flo, element, runtime, state, &state->bands[stream].io, input, &out[output],
                                          second, third);
        if (state->notify != 0)
            XieNotifyExportData(flo, element, output, hadData);
        return ok;
    };
    if (state->inputBands != 3)
        return run(0, &in[0], 0, nullptr, nullptr);
    const bool reversed = state->bandOrderReversed != 0;
    // Interleaved data leaves through output 0 alone, so reversal changes the order in which the
    // inputs are handed over: band 2 first, then 1, then 0.
    if (state->interleaved)
        return reversed ? run(0, &in[2], 0, &in[1], &in[0]) : run(0, &in[0], 0, &in[1], &in[2]);
    bool ok = true;
    // By plane, reversal changes the destination instead: input 0 keeps coder state 0 but goes to
    // output 2. The first failure stops the remaining bands.
    for (int i = 0; i < 3 && ok; ++i)
        ok = run(i, &in[i], reversed ? 2 - i : i, nullptr, nullptr);
    return ok;
}

bool ResetJpegEncode(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        XieReleaseJpegEncoders(StateOf<XieJpegEncodeState>(element));
    return true;
}

}  // namespace

// Destroy only takes down the runtime. The encoders are let go in reset, while the private area
// that records them still exists, so reset has to come first.
const XieElementOps XieExportPhotoFaxOps{CreateFaxEncode, InitFaxEncode,  ActivateFaxEncode,
                                         nullptr,         ResetFaxEncode, XieDestroyExport};
const XieElementOps XieExportPhotoJpegOps{CreateJpegEncode, InitJpegEncode,  ActivateJpegEncode,
                                          nullptr,          ResetJpegEncode, XieDestroyExport};
