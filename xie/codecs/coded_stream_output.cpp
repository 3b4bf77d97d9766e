/*
 * Sizes strips for a coded stream and closes the stream at the last byte written.
 */
#include "xie/codecs/coded_stream_output.h"

#include <algorithm>

#include "xie/engine/strip_manager.h"

std::uint32_t XieLinesPerStandardStrip(std::uint32_t pitchBits)
{
    const std::uint32_t bytes = (pitchBits + 7) / 8;
    const std::uint32_t lines = bytes == 0 ? 0 : static_cast<std::uint32_t>(XieStandardStripSize) / bytes;
    // A line of no bytes, or one longer than a strip, still gets one line.
    return lines == 0 ? 1 : lines;
}

void XieEndCodedStream(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* output)
{
    XieStrip* last = output->strips.last;
    if (last != nullptr && output->line >= last->firstLine && output->line < XieStripEnd(last)) {
        // If the strip holds bytes 0 to 99 and the band stands at 60, 40 are dropped and the last
        // line becomes 59.
        const auto dropped = static_cast<std::uint32_t>(XieStripEnd(last) - output->line);
        last->count -= static_cast<std::int32_t>(dropped);
        last->lastLine = output->line - 1;
        output->amount -= std::min(output->amount, dropped);
        output->endHeld = output->line;
        if (output->current == last)
            output->currentEnd = output->line;
    }
    if (last != nullptr)
        last->final = 1;
    // Set before the release, so the strips go out as the end of the stream.
    output->final = 1;
    XieReleaseOutputStrips(flo, runtime, output);
    // A stream whose strips are all out already (or that has none) closes here.
    if (output->strips.first == nullptr)
        XieCloseOutputBand(flo, runtime, output);
}
