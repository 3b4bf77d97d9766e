// The fax and PackBits glue: sets the coders up inside an element's runtime and feeds an
// encoder the element's bit lines, a strip at a time, into output strips of the standard
// size. The encoder writes straight into the output strip; the output band's current line
// stays at the start of the buffer being written until the buffer is full or the stream ends,
// so a buffer left half written by one activation is written on by the next.

#include <algorithm>
#include <climits>
#include <cstring>

#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/coded_stream_output.h"
#include "xie/codecs/coder_interface.h"
#include "xie/elements/element_runtime.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

bool FaxTechnique(std::uint16_t technique)
{
    switch (technique) {
    case FaxTechniqueG31D:
    case FaxTechniqueG32D:
    case FaxTechniqueG42D:
    case FaxTechniqueTiff2:
    case FaxTechniquePackBits:
        return true;
    default:
        return false;
    }
}

// The encode technique's bytes in the coder's terms. A K factor past the largest int codes
// the same as any K at least the image's height.
FaxEncodeParameters EncodeParameters(std::uint16_t technique, const std::uint8_t* bytes, int width)
{
    FaxEncodeParameters parameters{};
    parameters.technique = technique;
    parameters.width = width;
    switch (technique) {
    case FaxTechniqueG31D:
        parameters.alignEol = bytes[1];
        parameters.polarity = bytes[2];
        break;
    case FaxTechniqueG32D: {
        parameters.alignEol = bytes[1];
        parameters.polarity = bytes[2];
        parameters.uncompressed = bytes[3];
        std::uint32_t k = 0;
        std::memcpy(&k, bytes + 4, sizeof k);
        parameters.kFactor = k > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(k);
        break;
    }
    case FaxTechniqueG42D:
        parameters.polarity = bytes[1];
        parameters.uncompressed = bytes[2];
        break;
    case FaxTechniqueTiff2:
        parameters.polarity = bytes[1];
        break;
    default:
        break;
    }
    return parameters;
}

// Order 1 streams are the coders' bytes with every byte's bits reversed.
void ToFillOrder(const XieFaxEncodeState* state, std::uint8_t* bytes, std::size_t count)
{
    if (state->fillOrder == XieLeastSignificantFirst)
        XieReverseBits(bytes, count);
}

void SkipInput(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* input)
{
    input->line = input->endHeld;
    XieReleaseInputStrips(flo, runtime, input);
}

// The buffer the encoder filled goes out; the next one starts behind it.
void PassFullBuffer(XiePhotoflo* flo, XieElementRuntime* runtime, XieFaxEncodeState* state, XieBand* output)
{
    FaxEncodeIo& io = state->io;
    ToFillOrder(state, io.buffer, static_cast<std::size_t>(io.bufferSize));
    output->line += static_cast<std::uint32_t>(io.bufferSize);
    XieReleaseOutputStrips(flo, runtime, output);
    io.buffer = nullptr;
    io.bufferSize = 0;
}

// Ends the stream: the pending bits zero-padded to a byte (in a fresh byte of output when the
// buffer is exactly full), the last strip cut back to the bytes written and marked final.
bool Flush(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieFaxEncodeState* state,
           XieBand* output)
{
    FaxEncodeIo& io = state->io;
    std::uint8_t pending = 0;
    const bool anyPending = FaxPendingByte(&io, &pending);
    if (anyPending && io.buffer != nullptr && io.cursor == io.end) {
        PassFullBuffer(flo, runtime, state, output);
        std::uint8_t* space = XieGetLines(flo, runtime, output, 1, false);
        if (space == nullptr) {
            if (!XieFloHasError(flo))
                XieFloElementError(flo, element, FloAlloc);
            return false;
        }
        io.buffer = space;
        io.bufferSize = 1;
        io.cursor = space;
        io.end = space + 1;
    }
    if (anyPending && io.buffer != nullptr)
        *io.cursor++ = pending;
    io.pendingBits = 0;
    if (io.buffer != nullptr) {
        const auto written = static_cast<std::uint32_t>(io.cursor - io.buffer);
        ToFillOrder(state, io.buffer, written);
        output->line += written;
        io.buffer = nullptr;
    }
    state->flushed = 1;
    XieEndCodedStream(flo, runtime, output);
    return true;
}

}  // namespace

bool XieSetUpFaxEncoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters, std::uint16_t technique)
{
    auto* state = static_cast<XieFaxEncodeState*>(element->runtime->privateArea);
    if (!FaxTechnique(technique)) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    *state = XieFaxEncodeState{};
    // Only G32D's parameters reach past the first word: the others' blocks may end there.
    if (parameters != nullptr)
        std::memcpy(state->parameters, parameters, technique == FaxTechniqueG32D ? sizeof state->parameters : 4);
    const XieBandFormat& format = element->inputs[0].formats[0];
    const FaxEncodeParameters coder = EncodeParameters(technique, state->parameters, static_cast<int>(format.width));
    // K = 0 would divide the line counter by zero; no number of lines between reference lines
    // can be made of it.
    if (technique == FaxTechniqueG32D && coder.kFactor == 0) {
        XieFloTechniqueError(flo, element, XieEncodeGroup, technique, 2);
        return false;
    }
    state->technique = technique;
    state->fillOrder = state->parameters[0];
    state->height = static_cast<std::int32_t>(format.height);
    state->outputChunk = XieStandardStripSize;
    if (!FaxBeginEncoder(&state->io, coder, &state->encoder)) {
        XieFreeFaxEncoder(flo, element);
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    if (!XieInitReceptors(flo, element, XieLinesPerStandardStrip(format.pitch), 1) ||
        !XieInitEmitter(flo, element, 0, -1)) {
        XieFreeFaxEncoder(flo, element);
        return false;
    }
    return true;
}

void XieFreeFaxEncoder(XiePhotoflo*, XieElement* element)
{
    if (element->runtime == nullptr || element->runtime->privateArea == nullptr)
        return;
    auto* state = static_cast<XieFaxEncodeState*>(element->runtime->privateArea);
    FaxEndEncoder(&state->io, state->technique);
}

bool XieRunFaxEncoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieFaxEncodeState* state,
                      XieBand* input, XieBand* output)
{
    FaxEncodeIo& io = state->io;
    if (state->encoder == nullptr || io.coder == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    if (output->final || state->flushed) {
        SkipInput(flo, runtime, input);
        return true;
    }
    for (;;) {
        if (io.buffer == nullptr) {
            std::uint8_t* space =
                XieGetLines(flo, runtime, output, static_cast<std::uint32_t>(state->outputChunk), false);
            if (space == nullptr) {
                if (!XieFloHasError(flo))
                    XieFloElementError(flo, element, FloAlloc);
                return false;
            }
            io.buffer = space;
            io.bufferSize = static_cast<std::int32_t>(output->currentEnd - output->line);
            io.bufferState = FaxBufferNew;
        }
        std::uint32_t count = 0;
        if (io.linesDone < state->height) {
            input->line = static_cast<std::uint32_t>(io.linesDone);
            if (XieLocateLines(flo, runtime, input, 1, false) == nullptr) {
                XieReleaseInputStrips(flo, runtime, input);
                return true;
            }
            const std::uint32_t end = std::min(input->currentEnd, static_cast<std::uint32_t>(state->height));
            count = std::min(end - input->line, input->linePointerCount);
            if (count == 0 || !XieFillLinePointers(flo, runtime, input, 0, input->line, count, true)) {
                input->line = static_cast<std::uint32_t>(io.linesDone);
                XieReleaseInputStrips(flo, runtime, input);
                return true;
            }
        }
        io.linePointers = input->linePointers;
        io.linesGiven = static_cast<std::int32_t>(count);
        const int done = state->encoder(&io);
        if (done < 0 || io.status > 1 || done > static_cast<int>(count)) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        io.linesDone += done;
        input->line = static_cast<std::uint32_t>(io.linesDone);
        if (io.full) {
            if (io.bufferState != FaxBufferFull) {
                XieFloElementError(flo, element, FloImplementation);
                return false;
            }
            PassFullBuffer(flo, runtime, state, output);
            continue;
        }
        if (io.linesDone >= state->height) {
            if (!Flush(flo, element, runtime, state, output))
                return false;
            SkipInput(flo, runtime, input);
            return true;
        }
        // An encoder that neither filled its buffer nor took the lines it was given would be
        // called for ever.
        if (done < static_cast<int>(count) || count == 0) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
    }
}

bool XieSetUpFaxDecoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters, std::uint16_t technique)
{
    auto* state = static_cast<XieFaxDecodeState*>(element->runtime->privateArea);
    if (!FaxTechnique(technique)) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    XieFreeFaxDecoder(state);
    *state = XieFaxDecodeState{};
    std::uint8_t bytes[3] = {XieMostSignificantFirst, 1, 0};
    if (parameters != nullptr)
        std::memcpy(bytes, parameters, sizeof bytes);
    const XieBandFormat& format = element->outputFormats[0];
    // PackBits has no radiometric byte: its lines are the bytes it is given.
    const int polarity = technique == FaxTechniquePackBits ? 0 : bytes[2];
    if (!FaxBeginDecoder(&state->coder, technique, static_cast<int>(format.width), static_cast<int>(format.height),
                         polarity)) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    state->technique = technique;
    state->encodedOrder = bytes[0];
    state->normal = bytes[1];
    state->linesPerStrip = static_cast<std::int32_t>(XieLinesPerStandardStrip(format.pitch));
    element->runtime->receptors[0].passOn = XieStreamBandMask(flo, element);
    if (!XieInitReceptors(flo, element, 0, 1) ||
        !XieInitEmitter(flo, element, static_cast<std::uint32_t>(state->linesPerStrip), -1)) {
        XieFreeFaxDecoder(state);
        return false;
    }
    return true;
}

void XieFreeFaxDecoder(XieFaxDecodeState* state)
{
    FaxEndDecoder(&state->coder);
    state->copy = static_cast<std::uint8_t*>(XieDeallocate(state->copy));
    state->copySize = 0;
}
