// The JPEG glue: binds a compressor or decompressor per stream inside an element's runtime,
// feeds it rows or bytes from the element's strips and moves what it produced into the
// element's output bands.

#include "xie/codecs/coder_interface.h"
#include "xie/engine/xie_extension.h"

bool XieSetUpJpegEncoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, const XieJpegEncodeParameters*)
{
    // FIXME(#60): the compressor set-up.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

bool XieRunJpegEncoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime*, XieJpegEncodeState*, JpegEncodeIo*,
                       XieBand*, XieBand*, XieBand*, XieBand*)
{
    // FIXME(#60): the encode loop.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

int XieCopyJpegOutput(XieBand*, std::uint8_t*, JpegEncodeIo*)
{
    // FIXME(#60): the output copy.
    return 1;
}

void XieReleaseJpegEncoders(XieJpegEncodeState* state)
{
    for (XieJpegEncodeBand& band : state->bands)
        if (band.compressor.memory != nullptr)
            JpegReleaseCompressor(&band.compressor);
}

bool XieSetUpJpegDecoder(XiePhotoflo* flo, XieElement* element, std::uint8_t, const std::uint8_t*, std::uint8_t)
{
    // FIXME(#60): the decompressor set-up.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

bool XieRunJpegDecoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime*, XieJpegDecodeState*, JpegDecodeIo*,
                       XieBand*, XieBand*, XieBand*, XieBand*)
{
    // FIXME(#60): the decode loop.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

void XieReleaseJpegDecoders(XieJpegDecodeState* state)
{
    for (XieJpegDecodeBand& band : state->bands)
        if (band.decompressor.memory != nullptr)
            JpegReleaseDecompressor(&band.decompressor);
}
