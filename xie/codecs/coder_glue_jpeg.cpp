// The JPEG glue: binds a compressor or decompressor per stream inside an element's runtime,
// feeds it rows or bytes from the element's strips and moves what it produced into the
// element's output bands.
//
// Encoding: the strip function returns after every row that left bytes in the compressor's
// buffer, and those bytes are copied out into the output strips before another row is given,
// so the buffer only ever holds what one row (or the headers, or the trailer) made.
// Decoding: the strip function takes the bytes of one input strip at a time and hands back a
// group of rows, which are copied into the output bands as far as their strips have room.

#include <algorithm>
#include <cstring>

#include "server/protocol/wire.h"
#include "xie/codecs/coded_stream_output.h"
#include "xie/codecs/coder_interface.h"
#include "xie/elements/element_runtime.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// Counts everything the band holds as consumed by moving its line to the end of what is held, so
// the release can let all of it go. A null band is accepted.
void SkipInput(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    if (band == nullptr)
        return;
    band->line = band->endHeld;
    XieReleaseInputStrips(flo, runtime, band);
}

// The output band's current byte when `count` bytes from it lie in its current strip.
std::uint8_t* InPlace(const XieBand* output, std::uint32_t count)
{
    // For coded data a band's lines are bytes, so `line` is a byte position. The sum is made in 64
    // bits because `line + count` could wrap in 32. With a strip covering bytes 0 to 2048 and line
    // at 2000, a count of 48 fits and a count of 100 gives null, which sends the caller to
    // XieGetLines.
    const XieStrip* strip = output->current;
    if (strip == nullptr || strip->data == nullptr || output->line < strip->firstLine ||
        std::uint64_t{output->line} + count > output->currentEnd || output->currentEnd > XieStripEnd(strip))
        return nullptr;
    return strip->data + (output->line - strip->firstLine);
}

// Rows of the first input band's current strip from its current line, the same count of the
// others; 0 when some band has none at hand.
std::uint32_t FillRows(XiePhotoflo* flo, XieElementRuntime* runtime, JpegEncodeIo* io, XieBand* const* bands,
                       int count)
{
    // Starting from the rows the image still lacks keeps a group from running past the image
    // height. The subtraction relies on the caller asking only while nextRow is below height.
    std::uint32_t rows = static_cast<std::uint32_t>(io->height - io->nextRow);
    for (int index = 0; index < count; ++index) {
        XieBand* band = bands[index];
        band->line = static_cast<std::uint32_t>(io->nextRow);
        if (XieLocateLines(flo, runtime, band, 1, false) == nullptr)
            return 0;
        // All components must advance together, so the shortest band decides: bands with 16, 8 and
        // 12 rows at hand give a group of 8. linePointerCount is in the minimum because the
        // group's row addresses are stored in that array.
        rows = std::min({rows, band->currentEnd - band->line, band->linePointerCount});
    }
    if (rows == 0)
        return 0;
    for (int index = 0; index < count; ++index) {
        if (!XieFillLinePointers(flo, runtime, bands[index], 0, static_cast<std::uint32_t>(io->nextRow), rows, true)) {
            // A failure in a later band must not leave the earlier ones at another row, so every
            // band is put back to nextRow before the caller releases or retries.
            for (int band = 0; band < count; ++band)
                bands[band]->line = static_cast<std::uint32_t>(io->nextRow);
            return 0;
        }
        // The compressor reads the rows through the band's own pointer array, straight from the
        // strips. Those strips must therefore stay held until the rows have been taken.
        io->rows[index] = bands[index]->linePointers;
    }
    return rows;
}

}  // namespace

bool XieSetUpJpegEncoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters,
                         const XieJpegEncodeParameters* tables)
{
    auto* state = static_cast<XieJpegEncodeState*>(element->runtime->privateArea);
    // The release has to come before the clearing, since it finds bound compressors by their
    // `methods` pointer, which the memset wipes. The private area must therefore be zeroed or hold
    // an earlier set-up when this is called.
    XieReleaseJpegEncoders(state);
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    const XieElementInput& input = element->inputs[0];
    const int inputBands = input.bandCount == 3 ? 3 : 1;
    const int outputBands = element->outputBandCount == 3 ? 3 : 1;
    // These defaults apply when no parameters are given: band order 1 and every sampling factor 1.
    // Byte 0 is not consulted below; interleaving follows from the band counts.
    std::uint8_t bytes[8] = {2, 1, 1, 1, 1, 1, 1, 1};
    if (parameters != nullptr)
        std::memcpy(bytes, parameters, sizeof bytes);
    state->strip = JpegEncodeStrip;
    state->inputKind = inputBands == 3 ? 2 : 1;
    state->inputBands = static_cast<std::uint8_t>(inputBands);
    state->outputBands = static_cast<std::uint8_t>(outputBands);
    // Three bands into one output make a single stream of three components. Three bands into three
    // outputs make three streams of one component each, and only the first case needs all the
    // inputs in one run.
    state->interleaved = inputBands == 3 && outputBands == 1 ? 1 : 0;
    state->bandOrderReversed = inputBands == 3 && bytes[1] == XieLeastSignificantFirst + 1 ? 1 : 0;
    // XieInitReceptors takes one line count for the whole input, so the largest count among the
    // bands is used, and never less than 1.
    std::uint32_t lines = 1;
    for (int band = 0; band < inputBands; ++band)
        lines = std::max(lines, XieLinesPerStandardStrip(input.formats[band].pitch));
    for (int index = 0; index < outputBands; ++index) {
        XieJpegEncodeBand& band = state->bands[index];
        // The compressor is bound to a method table and a buffer that lie inside this same state,
        // and the io record below points into it too. The state must stay at its address after
        // set-up.
        JpegBindCompressor(&band.compressor, &band.methods, band.buffer, JpegOutputBufferSize);
        JpegEncodeIo& io = band.io;
        // Stream i is fed by input band i; the caller picks its output band.
        const XieBandFormat& format = input.formats[state->interleaved ? 0 : index];
        io.status = JpegIoStart;
        io.components = state->interleaved ? 3 : 1;
        io.width = static_cast<std::int32_t>(format.width);
        io.height = static_cast<std::int32_t>(format.height);
        io.compressor = &band.compressor;
        io.outputBuffer = band.buffer;
        io.outputRead = band.buffer;
        io.outputChunk = XieStandardStripSize;
        // Without client tables the pointers stay null and the lengths zero from the memset above.
        if (tables != nullptr) {
            io.quantizationData = tables->tables[0];
            io.quantizationLength = tables->lengths[0];
            io.acData = tables->tables[1];
            io.acLength = tables->lengths[1];
            io.dcData = tables->tables[2];
            io.dcLength = tables->lengths[2];
        }
        for (int component = 0; component < 3; ++component) {
            // Bytes 2 to 4 are the horizontal factors and bytes 5 to 7 the vertical ones, so
            // component 1 takes bytes 3 and 6.
            io.horizontalFactors[component] = bytes[2 + component];
            io.verticalFactors[component] = bytes[5 + component];
        }
    }
    return XieInitReceptors(flo, element, lines, 1) && XieInitEmitter(flo, element, 0, -1);
}

// `destination` must be the address of the output band's current line. With 250 bytes pending and
// room for 100, it copies 100, leaves 150 pending and returns 2. When the bytes fill the strip
// exactly it returns 1, so the caller has to test for a full strip itself.
int XieCopyJpegOutput(XieBand* output, std::uint8_t* destination, JpegEncodeIo* io)
{
    // The comparison keeps the unsigned subtraction from wrapping when the line is already at or
    // past the strip's end; the room is then 0 and nothing is copied.
    const std::uint32_t room = output->currentEnd > output->line ? output->currentEnd - output->line : 0;
    const std::uint32_t count = std::min(static_cast<std::uint32_t>(io->pending), room);
    std::memcpy(destination, io->outputRead, count);
    output->line += count;
    io->outputRead += count;
    io->pending -= static_cast<int>(count);
    return io->pending == 0 ? 1 : 2;
}

// Each turn of the loop secures output space, then either drains pending bytes, closes the stream
// or makes one call of the strip function. True means finished or waiting for input or output
// space, with the position kept in `io` for the next activation; false is returned on an error.
bool XieRunJpegEncoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieJpegEncodeState* state,
                       JpegEncodeIo* io, XieBand* input, XieBand* output, XieBand* second, XieBand* third)
{
    XieBand* const inputs[3] = {input, second, third};
    const int inputCount = io->components == 3 ? 3 : 1;
    if (inputCount == 3 && (second == nullptr || third == nullptr)) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    auto skipInputs = [&] {
        for (int index = 0; index < inputCount; ++index)
            SkipInput(flo, runtime, inputs[index]);
    };
    // Nothing more can be written to a final band, so input that still arrives is dropped instead
    // of being held.
    if (output->final) {
        skipInputs();
        return true;
    }
    for (;;) {
        const auto chunk = static_cast<std::uint32_t>(io->outputChunk);
        std::uint8_t* space = InPlace(output, chunk);
        if (space == nullptr) {
            space = XieGetLines(flo, runtime, output, chunk, true);
            // No space and no error means the output has to wait. Pending bytes and the read
            // position stay in `io`, so the next activation goes on from the same byte.
            if (space == nullptr)
                return !XieFloHasError(flo);
        }
        // Pending bytes go out before anything else, because the next call of the strip function
        // would reuse the buffer they lie in.
        if (io->pending > 0) {
            const int copied = XieCopyJpegOutput(output, space, io);
            // The strip is passed on when it is full, even if the last pending byte just fitted.
            // Only a result of 2 goes round at once for a new strip, since bytes are then still
            // waiting in the buffer.
            if (copied == 2 || output->line >= output->currentEnd) {
                io->outputChunk = XieStandardStripSize;
                XieReleaseOutputStrips(flo, runtime, output);
                if (copied == 2)
                    continue;
            } else {
                // The next request must cover just what is left of this strip. After 300 bytes of
                // a strip the chunk is its size less 300, which InPlace accepts; a whole strip's
                // size would no longer fit there.
                io->outputChunk = static_cast<int>(output->currentEnd - output->line);
            }
            // The compressor's buffer counts as empty only now that its last byte has been copied.
            // The check before the strip call depends on this reset.
            io->compressor->outputLength = 0;
            if (io->status != JpegIoDone)
                continue;
            // The band is closed only after the final bytes are in it, which is why the end of the
            // stream is acted on here, behind the copy.
            XieEndCodedStream(flo, runtime, output);
            skipInputs();
            return true;
        }
        // Reached when the last step ended the stream without leaving any bytes to copy.
        if (io->status == JpegIoDone) {
            XieEndCodedStream(flo, runtime, output);
            skipInputs();
            return true;
        }
        io->rowsAvailable = 0;
        std::uint32_t given = 0;
        // The headers go out before any row is needed.
        const bool wantsRows = io->status == JpegIoNextRow || io->status == JpegIoRows1 || io->status == JpegIoRows3;
        if (io->nextRow < io->height && wantsRows) {
            // The input band must stand exactly at the next row to compress; otherwise rows would
            // be skipped or given twice.
            if (input->line != static_cast<std::uint32_t>(io->nextRow)) {
                XieFloOperatorError(flo, element, 123);
                return false;
            }
            given = FillRows(flo, runtime, io, inputs, inputCount);
            // Rows go in with all three bands: a band whose next rows are here while another's
            // are not waits for more before it makes the element ready again, so that the
            // element is not run for nothing until the others arrive.
            for (int index = 0; index < inputCount; ++index) {
                XieBand* band = inputs[index];
                // A waiting band that holds rows with an amount of 4 gets a threshold of 5, which
                // its present rows can't meet, while a band with nothing left gets 1. Once a group
                // is found, all thresholds return to 1.
                band->threshold = given == 0 && band->line < band->endHeld ? band->amount + 1 : 1;
            }
            if (given == 0) {
                // The bands stand at nextRow here, so this gives back only what lies before it and
                // keeps rows that wait for another band.
                for (int index = 0; index < inputCount; ++index)
                    XieReleaseInputStrips(flo, runtime, inputs[index]);
                return true;
            }
            io->rowsAvailable = static_cast<int>(given);
        }
        // Nothing is pending at this point, so bytes still counted in the buffer were never
        // announced for copying. Going on would mix them with the next row's output.
        if (io->compressor->outputLength > 0) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        const std::int32_t statusBefore = io->status;
        const int rowBefore = io->nextRow;
        const int taken = state->strip(io);
        if (taken < 0) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        // The rows the strip function says it took must be the rows it was given, in order.
        if (taken > static_cast<int>(given) || io->nextRow != rowBefore + taken) {
            XieFloOperatorError(flo, element, 123);
            return false;
        }
        // The bands move only after the count has been checked, and they move together, which
        // keeps the test at the top of the row step true for the next turn.
        for (int index = 0; index < inputCount; ++index)
            inputs[index]->line = static_cast<std::uint32_t>(io->nextRow);
        if (io->pending > 0) {
            // Each batch of bytes begins at the start of the buffer, so the read position left by
            // the previous batch is put back before draining.
            io->outputRead = io->outputBuffer;
            continue;
        }
        if (io->status == JpegIoDone)
            continue;
        if (io->nextRow >= io->height) {
            if (io->status == JpegIoFinish && statusBefore == JpegIoFinish) {
                // A finish step that wrote nothing and did not end the stream would be called
                // for ever.
                XieFloElementError(flo, element, FloImplementation);
                return false;
            }
            // All rows are in, so the stream is steered to its trailer. The start and header
            // states are left alone because an image of height 0 gets here before its headers are
            // written, and these must still come first.
            if (io->status != JpegIoStart && io->status != JpegIoHeader)
                io->status = JpegIoFinish;
            continue;
        }
        // Neither a row nor a change of state came out of the call, so repeating it with the same
        // input would loop without end.
        if (io->status == statusBefore && taken == 0) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
        // Rows left over from the group, or a header step that used none, need another turn. The
        // group is then built afresh from nextRow.
        if (io->rowsAvailable > 0 || statusBefore == JpegIoStart || statusBefore == JpegIoHeader)
            continue;
        // Only now is the group used up, so the strips its row pointers led into can go.
        for (int index = 0; index < inputCount; ++index)
            XieReleaseInputStrips(flo, runtime, inputs[index]);
        // More rows may already be held behind the strip just used.
        if (input->line < input->endHeld)
            continue;
        return true;
    }
}

// A null `methods` marks a stream that was never bound, so a state that is cleared or only partly
// set up can be passed here.
void XieReleaseJpegEncoders(XieJpegEncodeState* state)
{
    for (XieJpegEncodeBand& band : state->bands)
        if (band.compressor.methods != nullptr)
            JpegReleaseCompressor(&band.compressor);
}

namespace {

// What one group of decoded rows still has to give each band.
struct DecodeTarget {
    XieBand* bands[3];
    int count;
};

// Records and sends DecodeNotify for a stream that could not be decoded.
void NotifyAborted(XiePhotoflo* flo, XieElement* element, const XieJpegDecodeState* state, const XieBand* output,
                   const XieJpegDecodeBand& band)
{
    if (!state->notify)
        return;
    std::uint8_t* packet = flo->eventPacket;
    // Clearing the whole packet first makes every byte not set below zero.
    std::memset(packet, 0, XiePacketSize);
    packet[0] = XieDecodeNotifyEvent;
    packet[1] = output->band;
    PutCard16(packet, 16, element->phototag);
    PutCard16(packet, 18, XieElementType(element));
    PutCard16(packet, 20, XieJpegBaseline);
    packet[22] = 1;
    PutCard32(packet, 24, output->format != nullptr ? output->format->width : 0);
    // Only whole groups are counted. With groups of 8, a stream that fails after three complete
    // groups and part of a fourth reports 24 rows.
    PutCard32(packet, 28, static_cast<std::uint32_t>(band.rowsCopied));
    XieSendFloEvent(flo);
}

// The decoded frame must be the image the element announced: its size by band, and one
// component per band it feeds.
bool FrameMatches(const JpegDecompressor& decompressor, const DecodeTarget& target, bool upsampled)
{
    // For a 640 by 480 image whose second and third components are halved both ways, upsampling
    // requires all three bands to be 640 by 480. Without it those two bands must be 320 by 240.
    // CopyRows relies on this match when it reads a row's width from each component.
    if (decompressor.componentCount != target.count)
        return false;
    for (int index = 0; index < target.count; ++index) {
        const XieBandFormat* format = target.bands[index]->format;
        const JpegComponent& component = decompressor.components[index];
        const auto width = static_cast<std::uint32_t>(upsampled ? decompressor.imageWidth : component.width);
        const auto height = static_cast<std::uint32_t>(upsampled ? decompressor.imageHeight : component.height);
        if (format == nullptr || format->width != width || format->height != height)
            return false;
    }
    return true;
}

// Copies what the bands' strips take of the ready group; true when all of it went.
bool CopyRows(XiePhotoflo* flo, XieElementRuntime* runtime, XieJpegDecodeBand& band, const DecodeTarget& target)
{
    const JpegDecompressor& decompressor = band.decompressor;
    bool complete = true;
    for (int index = 0; index < target.count; ++index) {
        XieBand* output = target.bands[index];
        // Upsampled components all have the same number of rows ready. Otherwise each has its own
        // count, such as 16 for the first and 8 for the others when they are halved vertically.
        const int ready = band.io.upsample ? band.io.rowsReady : decompressor.outputRowCount[index];
        const auto height = static_cast<int>(output->format->height);
        const auto bytes = std::min<std::size_t>(output->pitch, static_cast<std::size_t>(output->format->width));
        // The height limit drops rows the decoder made beyond the image: with 100 lines and groups
        // of 8, the last group gives only 4.
        while (band.groupCopied[index] < ready && static_cast<int>(output->line) < height) {
            std::uint8_t* line = XieGetLine(flo, runtime, output, false);
            if (line == nullptr) {
                // Only this band stops; the others still take what they can. groupCopied remembers
                // how far each one got, so a later call neither repeats nor loses a row.
                complete = false;
                break;
            }
            std::memcpy(line, decompressor.outputRows[index][band.groupCopied[index]], bytes);
            ++band.groupCopied[index];
            ++output->line;
            // The last strip may end the image before it is full, so reaching the height releases
            // it as well.
            if (output->line >= output->currentEnd || static_cast<int>(output->line) >= height)
                XieReleaseOutputStrips(flo, runtime, output);
        }
        if (band.groupCopied[index] < ready && static_cast<int>(output->line) < height)
            complete = false;
    }
    // The group is given up only when every band has its rows. Setting rowsReady to 0 is what lets
    // the run loop ask the decoder for more.
    if (complete) {
        band.rowsCopied += band.io.rowsReady;
        band.io.rowsReady = 0;
        for (int& copied : band.groupCopied)
            copied = 0;
    }
    return complete;
}

bool OutputsDone(const DecodeTarget& target)
{
    for (int index = 0; index < target.count; ++index)
        if (target.bands[index]->line < target.bands[index]->format->height)
            return false;
    return true;
}

// An empty final strip still tells the decoder that no more input will come.
const std::uint8_t NoBytes[1] = {0};

}  // namespace

bool XieSetUpJpegDecoder(XiePhotoflo* flo, XieElement* element, std::uint8_t dataClass, const std::uint8_t* parameters,
                         std::uint8_t notify)
{
    auto* state = static_cast<XieJpegDecodeState*>(element->runtime->privateArea);
    XieReleaseJpegDecoders(state);
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    // Only three bytes are read from the caller; the fourth stays 0 in the kept copy.
    std::uint8_t bytes[4] = {1, 1, 1, 0};
    if (parameters != nullptr)
        std::memcpy(bytes, parameters, 3);
    const int inputBands = element->inputs[0].bandCount == 3 ? 3 : 1;
    state->strip = JpegDecodeStrip;
    state->dataClass = dataClass;
    state->inputBands = static_cast<std::uint8_t>(inputBands);
    state->outputBands = element->outputBandCount;
    // Triple-band data arriving in a single stream has its three components spread over the output
    // bands. With three input bands, each stream feeds one.
    state->perBand = dataClass == XieTripleBandData && inputBands == 1 ? 1 : 0;
    state->bandOrderReversed = dataClass == XieTripleBandData && bytes[1] == 2 ? 1 : 0;
    state->notify = notify;
    std::memcpy(state->parameters, bytes, sizeof state->parameters);
    for (int index = 0; index < inputBands; ++index) {
        XieJpegDecodeBand& band = state->bands[index];
        JpegBindDecompressor(&band.decompressor, &band.methods, band.buffer);
        band.io.status = JpegDecodeStart;
        band.io.decompressor = &band.decompressor;
        band.io.upsample = bytes[2] != 0 ? 1 : 0;
        // The decoder starts without bytes, so the first run has to fetch a strip before it calls
        // the strip function.
        band.io.needInput = 1;
    }
    element->runtime->receptors[0].passOn = XieStreamBandMask(flo, element);
    return XieInitReceptors(flo, element, 0, 1) &&
           XieInitEmitter(flo, element, XieLinesPerStandardStrip(element->outputFormats[0].pitch), -1);
}

// Each turn first empties the ready group, then tests for the end, then fetches input if asked,
// and only then decodes. Returning true can also mean waiting: `io` and the band record hold the
// place for the next activation.
bool XieRunJpegDecoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieJpegDecodeState* state,
                       JpegDecodeIo* io, XieBand* input, XieBand* output, XieBand* second, XieBand* third)
{
    XieJpegDecodeBand* band = nullptr;
    // The caller passes only the io record, so the stream's own record is found by address. `io`
    // must therefore be the one inside `state->bands`; a copy of it is rejected with an error.
    for (XieJpegDecodeBand& candidate : state->bands)
        if (&candidate.io == io)
            band = &candidate;
    DecodeTarget target{{output, second, third}, second != nullptr && third != nullptr ? 3 : 1};
    if (band == nullptr || output == nullptr) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    if (OutputsDone(target) || (output->final && output->strips.first == nullptr && band->finished)) {
        SkipInput(flo, runtime, input);
        return true;
    }
    for (;;) {
        if (io->rowsReady > 0) {
            // The frame's size is known only once the decoder has read it from the stream, so it
            // is checked when the first rows appear, once per stream and before any row is copied.
            if (!band->frameChecked) {
                if (!FrameMatches(band->decompressor, target, io->upsample != 0)) {
                    XieFloElementError(flo, element, FloImplementation);
                    return false;
                }
                band->frameChecked = 1;
            }
            // When an output strip is lacking, rowsReady stays above 0, so the next activation
            // resumes with the same group before any more decoding.
            if (!CopyRows(flo, runtime, *band, target))
                return !XieFloHasError(flo);
            // The image counts as complete as soon as the bands are full. Whatever the stream
            // holds after its last needed row is skipped undecoded.
            if (OutputsDone(target)) {
                band->finished = 1;
                SkipInput(flo, runtime, input);
                return true;
            }
            continue;
        }
        // This comes after the copying so that a last group made in the same step as the end of
        // the stream still reaches the bands.
        if (io->status == JpegDecodeDone) {
            // The stream ended before the image did.
            NotifyAborted(flo, element, state, output, *band);
            XieFloValueError(flo, element, output->format->height);
            return false;
        }
        if (io->needInput) {
            if (XieLocateLines(flo, runtime, input, 1, false) != nullptr) {
                io->inputStart = input->currentLine;
                io->inputCursor = input->currentLine;
                io->inputLength = static_cast<std::int32_t>(input->currentEnd - input->line);
                // The input is final when the strip says so itself, or when the band is final and
                // this strip reaches the end of all it holds.
                io->inputFinal = input->current->final != 0 || (input->final && input->currentEnd >= input->endHeld);
                // The input line is not moved yet. The decoder reads straight from the strip,
                // possibly over several activations, so the strip must stay held until more input
                // is asked for.
                band->inputEnd = input->currentEnd;
            } else if (input->final && input->line >= input->endHeld && !io->inputEnded) {
                io->inputStart = NoBytes;
                io->inputCursor = NoBytes;
                io->inputLength = 0;
                io->inputFinal = 1;
                band->inputEnd = input->line;
            } else {
                // needInput stays set, so the next activation tries again for a strip.
                XieReleaseInputStrips(flo, runtime, input);
                return true;
            }
            ++io->stripsHandedIn;
            io->needInput = 0;
        }
        const int rows = state->strip(io);
        if (rows < 0) {
            NotifyAborted(flo, element, state, output, *band);
            XieFloValueError(flo, element, output->format->height);
            return false;
        }
        // A request for more means the decoder is through with the strip, so its bytes are counted
        // as consumed in one step and released.
        if (io->needInput) {
            input->line = band->inputEnd;
            XieReleaseInputStrips(flo, runtime, input);
            if (io->inputFinal) {
                // Everything came and the decoder still wants more: the stream is short.
                NotifyAborted(flo, element, state, output, *band);
                XieFloValueError(flo, element, output->format->height);
                return false;
            }
            continue;
        }
        // The decoder gave no rows, wants no input and has not ended; another call would find
        // everything unchanged and the loop would never finish.
        if (rows == 0 && io->status != JpegDecodeDone) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
    }
}

// As with the compressors, only streams that were bound are released, so set-up can call this on a
// zeroed state.
void XieReleaseJpegDecoders(XieJpegDecodeState* state)
{
    for (XieJpegDecodeBand& band : state->bands)
        if (band.decompressor.methods != nullptr)
            JpegReleaseDecompressor(&band.decompressor);
}
