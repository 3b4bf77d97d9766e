// Photo imports of coded data whose output some consumer takes as pixels, from the client
// (ImportClientPhoto) and from a photomap (ImportPhotomap): the fax vector (G3, G4, TIFF-2 and
// PackBits) drives its decoder strip by strip; the JPEG vector hands each stream to the JPEG
// glue.

#include <algorithm>
#include <cstring>

#include "server/protocol/wire.h"
#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/coder_interface.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/import_support.h"
#include "xie/elements/photo_vectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/encoding_match.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

bool IsPhotomap(const XieElement* element)
{
    return XieElementType(element) == XieImportPhotomapType;
}

// The flag is at byte 8 of a photomap import and at byte 4 of a client import; any nonzero value
// counts as 1.
std::uint8_t NotifyOf(const XieElement* element)
{
    return element->protocolElement[IsPhotomap(element) ? 8 : 4] != 0 ? 1 : 0;
}

// The photomap's stored strips of every input band into the receptor.
bool CloneStored(XiePhotoflo* flo, XieElement* element, XiePhotomap* photomap)
{
    XieElementRuntime* runtime = element->runtime;
    XieReceptor& receptor = runtime->receptors[0];
    // Bounded by both counts, so neither a missing receptor band nor a missing stored strip list
    // is touched when the two differ.
    for (int i = 0; i < receptor.input->bandCount && i < photomap->bandCount; ++i) {
        if (!XieCloneResourceStrips(flo, runtime, &receptor.bands[i], &photomap->strips[i]))
            return false;
    }
    return true;
}

// ---- Fax ----------------------------------------------------------------------------------

XieFaxDecodeState* FaxStateOf(const XieElement* element)
{
    return static_cast<XieFaxDecodeState*>(element->runtime->privateArea);
}

bool CreateFax(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(XieFaxDecodeState), false, false);
}

bool InitFax(XiePhotoflo* flo, XieElement* element)
{
    std::uint16_t technique = 0;
    std::uint16_t length = 0;
    const std::uint8_t* parameters = XieGetDecodeTechnique(element, &technique, &length);
    // Defaults for a request without parameters. A shorter parameter block replaces only its own
    // bytes: a length of 2 leaves the last two at 0. Anything beyond four bytes is ignored.
    std::uint8_t bytes[4] = {XieMostSignificantFirst, 1, 0, 0};
    if (parameters != nullptr)
        std::memcpy(bytes, parameters, std::min<std::size_t>(length, sizeof bytes));
    if (!XieSetUpFaxDecoder(flo, element, bytes, technique))
        return false;
    XieFaxDecodeState* state = FaxStateOf(element);
    state->notify = NotifyOf(element);
    // Client data arrives later through the receptor. A photomap's data is already stored, so the
    // rest of this function puts its strips into the receptor at once.
    if (!IsPhotomap(element))
        return true;
    XiePhotomap* photomap = XieImportedPhotomap(element);
    if (photomap == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    state->photomap = photomap;
    return CloneStored(flo, element, photomap);
}

// The strip at the input's current byte, whole, handed to the decoder (bit-reversed first for
// data sent least significant bit first); false when none is at hand.
bool TakeInput(XiePhotoflo* flo, XieElement* element, XieFaxDecodeState* state, XieBand* in)
{
    XieElementRuntime* runtime = element->runtime;
    // The input's lines are single bytes here. Asking for one is enough, since the bytes run on to
    // the end of the current strip.
    std::uint8_t* bytes = XieLocateLines(flo, runtime, in, 1, false);
    if (bytes == nullptr)
        return false;
    const std::uint32_t length = in->currentEnd - in->line;
    const std::uint8_t* given = bytes;
    if (state->encodedOrder != XieMostSignificantFirst) {
        std::uint8_t* into = bytes;
        // The bits may be reversed in place only if nobody else holds the strip; otherwise another
        // reader would see the changed bytes, and the result goes to a copy.
        if (!XieStripIsPrivate(flo, runtime, in->current)) {
            // The copy buffer is kept between strips and replaced only by a larger one.
            if (static_cast<std::uint32_t>(state->copySize) < length) {
                state->copy = static_cast<std::uint8_t*>(XieDeallocate(state->copy));
                // Set to 0 before the allocation, so that after a failure the size does not
                // promise a buffer that isn't there.
                state->copySize = 0;
                state->copy = static_cast<std::uint8_t*>(XieAllocate(length));
                if (state->copy == nullptr) {
                    XieFloElementError(flo, element, FloAlloc);
                    return false;
                }
                state->copySize = static_cast<std::int32_t>(length);
            }
            into = state->copy;
        }
        // Byte 0x01 becomes 0x80. The same bytes must not be taken twice, as an in-place reversal
        // would undo itself; the caller moves in->line past them before it takes more.
        for (std::uint32_t i = 0; i < length; ++i)
            into[i] = XieBitReverseTable[bytes[i]];
        given = into;
    }
    // The decoder keeps this pointer across activations, so neither the strip nor the copy may go
    // away until DropInput has cleared it.
    state->coder.input = given;
    state->coder.inputLength = static_cast<std::int32_t>(length);
    state->coder.inputState = FaxInputNew;
    // Final if the strip says so itself, or if it is the last strip held of a band that has ended.
    state->coder.inputFinal = in->current->final != 0 || (in->final && in->current == in->strips.last) ? 1 : 0;
    return true;
}

// A null input is what makes ActivateFax fetch the next strip; clearing the state also forgets an
// earlier FaxInputEnded.
void DropInput(XieFaxDecodeState* state)
{
    state->coder.input = nullptr;
    state->coder.inputLength = 0;
    state->coder.inputState = 0;
}

// Packs the decoder's status and its line count into one error value: status 2 after 10 lines
// gives 2 * 65536 + 10 = 131082. Returns false so that callers can pass the result straight on.
bool FaxFails(XiePhotoflo* flo, XieElement* element, const XieFaxDecodeState* state)
{
    XieFloValueError(flo, element,
                     static_cast<std::uint32_t>(state->coder.status) * 65536u +
                         static_cast<std::uint32_t>(state->coder.linesDecoded));
    return false;
}

// Each round makes sure of input, then of output lines, and then runs the decoder. The loop ends
// when either side runs dry or the stream is over; what the decoder holds stays in the private
// state for the next activation.
bool ActivateFax(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieFaxDecodeState* state = FaxStateOf(element);
    FaxDecodeState& coder = state->coder;
    XieBand* in = &runtime->receptors[0].bands[0];
    XieBand* out = &runtime->outputs[0];
    const std::uint32_t height = out->format->height;
    // Nobody takes the output any more, so the input is used up unread rather than left to pile
    // up.
    if ((runtime->emitting & 1) == 0) {
        XieConsumeAllInput(flo, runtime, in);
        return true;
    }
    // One bit per pixel, rounded up to whole bytes: a width of 10 gives 2.
    const std::uint32_t lineBytes = (out->format->width + 7) / 8;
    bool room = false;
    bool starved = false;
    for (;;) {
        // A strip that is only partly decoded stays in `coder.input`, so a new one is taken only
        // after DropInput.
        if (coder.input == nullptr && coder.inputState != FaxInputEnded && !TakeInput(flo, element, state, in)) {
            if (XieFloHasError(flo))
                return false;
            // A final band whose bytes are all used: the decoder finishes what it holds.
            starved = !in->final || in->endHeld > in->line;
            if (starved)
                break;
            coder.inputState = FaxInputEnded;
        }
        // The decoder's own count is the authority on the output position, including when a new
        // activation takes up a half-decoded image.
        out->line = static_cast<std::uint32_t>(coder.linesDecoded);
        if (out->line >= height || XieGetLine(flo, runtime, out, false) == nullptr) {
            room = false;
            if (XieFloHasError(flo))
                return false;
            break;
        }
        room = true;
        // Limited both by the lines left in the strip and by the size of the pointer array: 64
        // lines left and 16 pointers give 16, and the next round asks for more.
        const std::uint32_t given = std::min<std::uint32_t>(out->currentEnd - out->line, out->linePointerCount);
        // Calling the decoder with no lines could repeat without progress, so zero is an error.
        if (given == 0 || !XieFillLinePointers(flo, runtime, out, 0, out->line, given, false)) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        coder.lines = out->linePointers;
        coder.linesGiven = static_cast<std::int32_t>(given);
        // A negative result is a failure; otherwise it is the number of lines completed, which
        // start at the first pointer.
        const int result = coder.decoder(&coder);
        if (result < 0)
            return FaxFails(flo, element, state);
        for (int k = 0; k < result; ++k) {
            std::uint8_t* line = out->linePointers[k];
            // The decoder's bit order is the opposite of what the output wants when `normal` is 0,
            // so each finished byte is reversed. Only the lines just completed are touched, or
            // earlier ones would be turned back.
            if (state->normal == 0) {
                for (std::uint32_t b = 0; b < lineBytes; ++b)
                    line[b] = XieBitReverseTable[line[b]];
            }
            XieClearLineTail(line, lineBytes, out->pitch);
        }
        out->line = static_cast<std::uint32_t>(coder.linesDecoded);
        // Once a full strip has gone out, the activation may end here. Input not yet used stays
        // with the decoder and is picked up next time.
        if (out->line >= out->currentEnd && XieReleaseOutputStrips(flo, runtime, out))
            return !XieFloHasError(flo);
        if (XieFloHasError(flo))
            return false;
        if (coder.status != 0) {
            // The stream ended, or went bad: either way no more lines will come.
            if (static_cast<std::uint32_t>(coder.linesDecoded) < height)
                return FaxFails(flo, element, state);
            // The image is complete, so any bytes after it are discarded and the decoder's pointer
            // into them is dropped.
            XieConsumeAllInput(flo, runtime, in);
            DropInput(state);
            break;
        }
        // Bytes are left over, so the decoder stopped for want of lines: the next round gives it
        // new ones with the same input.
        if (!coder.usedUp)
            continue;
        // The decoder wants more although the stream has ended and the image is not reported
        // complete. Going round again could never supply it.
        if (coder.inputState == FaxInputEnded)
            return FaxFails(flo, element, state);
        if (coder.inputState != FaxInputUsedUp) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        // The strip counts as consumed only now, as a whole. Moving the line on before the release
        // is what lets the strip go.
        in->line += static_cast<std::uint32_t>(coder.inputLength);
        XieReleaseInputStrips(flo, runtime, in);
        DropInput(state);
    }
    XieReleaseOutputStrips(flo, runtime, out);
    // The release above can be the one that ends the output; input that still waits would then
    // have no reader.
    if (!room && (runtime->emitting & 1) == 0)
        XieConsumeAllInput(flo, runtime, in);
    if (XieFloHasError(flo))
        return false;
    // `starved` is needed beside `room` because the first round can run out of input before any
    // output was asked for, with `room` still false. If output space was what stopped the loop, or
    // the band is final, one byte is threshold enough.
    if ((room || starved) && !in->final)
        XieWaitForMoreInput(in);
    else
        in->threshold = 1;
    return true;
}

bool ResetFax(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    // A reset may come without a runtime or private area. The decoder's own memory hangs off that
    // area, so it is freed here, before DestroyCoded.
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        XieFreeFaxDecoder(FaxStateOf(element));
    return true;
}

// ---- JPEG ---------------------------------------------------------------------------------

XieJpegDecodeState* JpegStateOf(const XieElement* element)
{
    return static_cast<XieJpegDecodeState*>(element->runtime->privateArea);
}

bool CreateJpeg(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(XieJpegDecodeState), false, false);
}

bool InitJpeg(XiePhotoflo* flo, XieElement* element)
{
    std::uint16_t technique = 0;
    std::uint16_t length = 0;
    const std::uint8_t* parameters = XieGetDecodeTechnique(element, &technique, &length);
    // Defaults in the same manner as InitFax: parameters replace the leading bytes they cover,
    // four at most.
    std::uint8_t bytes[4] = {1, 1, 1, 0};
    if (parameters != nullptr)
        std::memcpy(bytes, parameters, std::min<std::size_t>(length, sizeof bytes));
    XiePhotomap* photomap = IsPhotomap(element) ? XieImportedPhotomap(element) : nullptr;
    if (IsPhotomap(element) && photomap == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    // A photomap recorded its data class when it was stored; client data states it in byte 5 of
    // the request.
    const std::uint8_t dataClass = photomap != nullptr ? photomap->dataType : element->protocolElement[5];
    if (!XieSetUpJpegDecoder(flo, element, dataClass, bytes, NotifyOf(element)))
        return false;
    if (photomap == nullptr)
        return true;
    JpegStateOf(element)->photomap = photomap;
    return CloneStored(flo, element, photomap);
}

// Three cases: one stream into one output, one stream into three outputs, or a separate stream and
// decoder for each band.
bool ActivateJpeg(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieJpegDecodeState* state = JpegStateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    XieBand* outputs = runtime->outputs;
    const bool reversed = state->bandOrderReversed != 0;
    if (state->outputBands < 3)
        return XieRunJpegDecoder(flo, element, runtime, state, &state->bands[0].io, &receptor.bands[0], &outputs[0],
                                 nullptr, nullptr);
    // A single stream from input band 0 feeds all three outputs. With reversed band order they are
    // passed as 2, 1, 0, so the decoder's first component lands in the last band.
    if (state->perBand)
        return XieRunJpegDecoder(flo, element, runtime, state, &state->bands[0].io, &receptor.bands[0],
                                 &outputs[reversed ? 2 : 0], &outputs[1], &outputs[reversed ? 0 : 2]);
    bool result = true;
    // Each band has its own decoder state, so one may wait for input while another goes on. With
    // reversed order, input band 0 writes output 2 and band 2 writes output 0.
    for (int i = 0; i < XieMaxBands && i < state->inputBands; ++i) {
        result = XieRunJpegDecoder(flo, element, runtime, state, &state->bands[i].io, &receptor.bands[i],
                                   &outputs[reversed ? 2 - i : i], nullptr, nullptr);
        // The first failing band ends the activation, and later bands are not run.
        if (!result)
            return false;
    }
    return result;
}

bool ResetJpeg(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    // Releases what the decoders hold while the private area that refers to them still exists.
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        XieReleaseJpegDecoders(JpegStateOf(element));
    return true;
}

// Shared by both tables: the codec-specific memory has its own release in ResetFax and ResetJpeg,
// which leaves only the runtime to destroy.
bool DestroyCoded(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

}  // namespace

const XieElementOps XieImportPhotoFaxOps{CreateFax, InitFax, ActivateFax, nullptr, ResetFax, DestroyCoded};
const XieElementOps XieImportPhotoJpegOps{CreateJpeg, InitJpeg, ActivateJpeg, nullptr, ResetJpeg, DestroyCoded};
