// The fax and PackBits glue: sets the coders up inside an element's runtime and feeds them
// the element's strips.

#include "xie/codecs/coder_interface.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/xie_extension.h"

bool XieSetUpFaxEncoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, std::uint16_t)
{
    // FIXME(#60): the encoder set-up.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

void XieFreeFaxEncoder(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr || element->runtime->privateArea == nullptr)
        return;
    auto* state = static_cast<XieFaxEncodeState*>(element->runtime->privateArea);
    if (state->io.coder != nullptr)
        FaxEndEncoder(&state->io, state->technique);
    state->io.coder = nullptr;
}

bool XieRunFaxEncoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime*, XieFaxEncodeState*, XieBand*,
                      XieBand*)
{
    // FIXME(#60): the encode loop.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

bool XieSetUpFaxDecoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, std::uint16_t)
{
    // FIXME(#60): the decoder set-up.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

void XieFreeFaxDecoder(XieFaxDecodeState* state)
{
    FaxEndDecoder(&state->coder);
    XieDeallocate(state->copy);
    state->copy = nullptr;
    state->copySize = 0;
}
