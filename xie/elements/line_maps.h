#pragma once

// The line loop of the elements that map each source line into the output line of the same
// number (Unconstrain, Constrain, Dither).

#include "xie/elements/pointwise.h"

// Maps each source line of `in` that is at hand into the output line of the same number until
// either side has no line or the photoflo has an error; then the consumed source strips go and
// the finished output strips go on. `map(source, destination, line)`.
template <typename Map>
void XieMapLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out, Map map)
{
    while (!XieFloHasError(flo)) {
        const std::uint8_t* source = XieInputLine(flo, runtime, in);
        if (source == nullptr)
            break;
        out->line = in->line;
        std::uint8_t* destination = XieGetLine(flo, runtime, out, true);
        if (destination == nullptr)
            break;
        map(source, destination, out->line);
        XieNextInputLine(in);
    }
    out->line = in->line;
    XieFinishBandPass(flo, runtime, in, out);
}
