// Photo imports of data that is not coded, from the client (ImportClientPhoto) and from a
// photomap (ImportPhotomap): one stream per band (Single: one band, or three stored by plane),
// three bands interleaved by pixel in one stream (Triple), or, when no consumer takes pixels,
// the data passed on as it is (PassThrough). One vector serves both elements; its initialize
// installs the activate routine of the element it finds.

#include <cstring>

#include "server/protocol/wire.h"
#include "xie/codecs/uncompressed_layout.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/import_support.h"
#include "xie/elements/photo_vectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/encoding_match.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

constexpr std::uint16_t UncompressedTriple = 3;

// Byte positions in the decode parameters.
constexpr int SingleFill = 0, SinglePixel = 1, SingleStride = 2, SingleLeftPad = 3, SinglePad = 4;
// The left pad, stride and scanline pad positions are bases for three bytes each, one per stream:
// the strides of streams 0, 1 and 2 lie at 4, 5 and 6. Fill order and pixel order are single bytes
// shared by the streams.
constexpr int TripleLeftPad = 0, TripleFill = 3, TripleStride = 4, TriplePixel = 7, TriplePad = 8,
              TripleBandOrder = 11;
constexpr int DecodeParameterBytes = 13;

// Layout and progress of one stream. When three bands are interleaved, record 0 alone carries the
// layout and the bit offset of the common stream, and records 1 and 2 are used just for their
// output.
struct BandRecord {
    XieSingleUnpacker routine;
    std::uint64_t pitchBits;  // one line of the stream, left pad and scanline pad included
    std::uint32_t width;
    std::uint32_t depth;
    std::uint32_t stride;
    std::uint8_t output;  // the output band this stream feeds
    std::uint8_t leftPad;
    std::uint8_t bitOffset;  // where the next line starts inside its first byte
    std::uint8_t unpack;  // a stored stream band some consumer takes as pixels
    std::uint8_t stored;  // a photomap band stored canonical: its strips go on as they are
};

// Lives in the runtime's private area from one start to the next. ClearPrivate frees the scratch
// pointers before anything here has been set, so a new area has to begin with null pointers.
struct PhotoPrivate {
    BandRecord bands[XieMaxBands];
    XieTripleUnpacker triple;
    std::uint32_t depths[XieMaxBands];  // of the fields, in stream order
    std::uint8_t* scratch[XieMaxBands];  // byte lines of 1-bit fields for the general routine
    std::uint16_t technique;
    std::uint8_t notify;
};

// What the element decodes: its own technique and parameters, or those its photomap keeps.
struct DecodeSource {
    std::uint16_t technique = 0;
    std::uint8_t parameters[DecodeParameterBytes] = {};
    bool notify = false;
    XiePhotomap* photomap = nullptr;
};

DecodeSource SourceOf(const XieElement* element)
{
    DecodeSource source;
    std::uint16_t length = 0;
    const std::uint8_t* parameters = XieGetDecodeTechnique(element, &source.technique, &length);
    // Parameters shorter than the buffer leave the remaining bytes zero, and longer ones are cut
    // at its size, so later reads by position stay inside the array.
    if (parameters != nullptr)
        std::memcpy(source.parameters, parameters, length < DecodeParameterBytes ? length : DecodeParameterBytes);
    if (XieElementType(element) == XieImportClientPhotoType) {
        source.notify = element->protocolElement[4] != 0;
    } else {
        source.photomap = XieImportedPhotomap(element);
        source.notify = element->protocolElement[8] != 0;
    }
    return source;
}

PhotoPrivate* PrivateOf(const XieElement* element)
{
    return static_cast<PhotoPrivate*>(element->runtime->privateArea);
}

bool IsPhotomap(const XieElement* element)
{
    return XieElementType(element) == XieImportPhotomapType;
}

// Bytes a routine writes into one canonical line.
std::uint64_t WrittenBytes(std::uint32_t depth, std::uint32_t width)
{
    // A width of 10 gives 2 bytes at depth 1, 10 bytes at depth 8, 20 bytes at depth 12 and 40
    // bytes above depth 16. Only depth 1 is packed; other depths take whole bytes for each pixel.
    if (depth == 1)
        return (std::uint64_t{width} + 7) / 8;
    if (depth <= 8)
        return width;
    if (depth <= 16)
        return std::uint64_t{width} * 2;
    return std::uint64_t{width} * 4;
}

// Maps a stream to the output band it feeds. With the interleaved technique and a band order other
// than least significant first, streams 0, 1, 2 feed outputs 2, 1, 0; otherwise the numbers are
// equal. Masks indexed by stream and masks indexed by output must therefore not be mixed.
std::uint8_t OutputOf(const DecodeSource& source, int stream)
{
    const bool reversed = source.technique == UncompressedTriple &&
                          source.parameters[TripleBandOrder] != XieLeastSignificantFirst;
    return static_cast<std::uint8_t>(reversed ? 2 - stream : stream);
}

// Returns false in every case, so that a caller can record the error and leave in one statement.
bool RefuseParameters(XiePhotoflo* flo, XieElement* element, const DecodeSource& source)
{
    XieFloTechniqueError(flo, element, XieDecodeGroup, source.technique, 0);
    return false;
}

// The routine of every stream band (Single); false with the error recorded.
bool ChooseSingle(XiePhotoflo* flo, XieElement* element, PhotoPrivate* p, const DecodeSource& source, int streams)
{
    // The interleaved technique can also reach this routine, for three bands stored by plane.
    // Stride and pads are then taken per stream, while the other technique has one set that all
    // its streams share.
    const bool triple = source.technique == UncompressedTriple;
    const std::uint8_t* q = source.parameters;
    const std::uint8_t fill = triple ? q[TripleFill] : q[SingleFill];
    const std::uint8_t pixel = triple ? q[TriplePixel] : q[SinglePixel];
    for (int i = 0; i < streams; ++i) {
        BandRecord& r = p->bands[i];
        // InitPhotomapSingle has already set the output of a stored band, and such a band needs no
        // routine because its strips are forwarded unchanged.
        if (r.stored)
            continue;
        r.output = OutputOf(source, i);
        // Width and depth belong to the output being fed, not to the output with the stream's own
        // number, which matters when the band order is reversed.
        const XieBandFormat& out = element->outputFormats[r.output];
        r.width = out.width;
        r.depth = out.depth;
        r.stride = triple ? q[TripleStride + i] : q[SingleStride];
        r.leftPad = triple ? q[TripleLeftPad + i] : q[SingleLeftPad];
        r.bitOffset = 0;
        const std::uint8_t pad = triple ? q[TriplePad + i] : q[SinglePad];
        r.pitchBits = XieLinePitchBits(r.width, r.stride, r.leftPad, pad);
        // The stride is the distance in bits from one pixel to the next, so it must hold the whole
        // field: depth 8 with stride 6 is refused as a parameter error. A layout that passes but
        // has no routine is reported as FloImplementation instead.
        if (r.stride < r.depth)
            return RefuseParameters(flo, element, source);
        r.routine = XieChooseSingleUnpacker(r.depth, r.stride, r.leftPad, fill, pixel);
        if (r.routine == nullptr) {
            XieFloElementError(flo, element, FloImplementation);
            return false;
        }
    }
    return true;
}

// The routines of three bands interleaved by pixel (Triple); false with the error recorded.
bool ChooseTriple(XiePhotoflo* flo, XieElement* element, PhotoPrivate* p, const DecodeSource& source)
{
    const std::uint8_t* q = source.parameters;
    for (int k = 0; k < XieMaxBands; ++k) {
        BandRecord& r = p->bands[k];
        r.output = OutputOf(source, k);
        // The unpacker meets the fields in stream order, so with reversed bands depths[0] is the
        // depth of output 2.
        p->depths[k] = element->outputFormats[r.output].depth;
    }
    BandRecord& first = p->bands[0];
    first.width = element->outputFormats[0].width;
    first.stride = q[TripleStride];
    first.leftPad = q[TripleLeftPad];
    first.bitOffset = 0;
    first.pitchBits = XieLinePitchBits(first.width, first.stride, first.leftPad, q[TriplePad]);
    // One stride covers a pixel of all three bands. Depths 5, 6 and 5 need 16 bits, so a stride of
    // 16 passes and 15 is refused.
    if (first.stride < p->depths[0] + p->depths[1] + p->depths[2])
        return RefuseParameters(flo, element, source);
    if (!XieChooseTripleUnpacker(p->depths, first.stride, first.leftPad, q[TripleFill], q[TriplePixel], p->triple)) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    // The scratch lines serve the general routine alone, so any other choice is complete at this
    // point.
    if (p->triple.general == nullptr)
        return true;
    for (int k = 0; k < XieMaxBands; ++k) {
        if (p->depths[k] != 1)
            continue;
        p->scratch[k] = static_cast<std::uint8_t*>(XieAllocate(std::int64_t{first.width} + 7));
        // Lines allocated before a failure stay in the private area, where the next start or a
        // reset frees them through ClearPrivate.
        if (p->scratch[k] == nullptr) {
            XieFloElementError(flo, element, FloAlloc);
            return false;
        }
    }
    return true;
}

// The data of a band ended before its image: DecodeNotify when asked, FloValue with the height.
bool EndedEarly(XiePhotoflo* flo, XieElement* element, std::uint8_t band, const XieBand* out)
{
    const PhotoPrivate* p = PrivateOf(element);
    // The event does not replace the error: it goes out first, with the count of finished lines,
    // and the element then fails whether or not the client asked for notification.
    if (p->notify)
        XieSendDecodeNotify(flo, element, band, p->technique, out->format->width, out->line);
    XieFloValueError(flo, element, out->format->height);
    return false;
}

// Stopped means no error, not that the image is complete: input or output space may have run out.
// The caller compares the output line with the height to tell these apart.
enum class Unpacked { Stopped, Failed };

// Unpacks the lines the held input and the output space allow of one stream band.
Unpacked UnpackStream(XiePhotoflo* flo, XieElementRuntime* runtime, BandRecord& r, XieBand* in, XieBand* out)
{
    const std::uint32_t height = out->format->height;
    const std::uint64_t written = WrittenBytes(r.depth, r.width);
    while (out->line < height) {
        // Lines need not start on a byte boundary. With a pitch of 13 bits, the first line needs 2
        // bytes and moves on by 1 with offset 5; the second spans 18 bits, needs 3 bytes and moves
        // on by 2 with offset 2. That makes 3 bytes and 2 bits, or 26 bits, for two lines.
        const std::uint64_t bits = r.pitchBits + r.bitOffset;
        const auto need = static_cast<std::uint32_t>((bits + 7) / 8);
        const std::uint8_t* source = XieLocateLines(flo, runtime, in, need, false);
        if (source == nullptr)
            break;
        std::uint8_t* line = XieGetLine(flo, runtime, out, false);
        // Neither the input position nor the bit offset has moved yet, so a later pass starts
        // again at this same line.
        if (line == nullptr)
            break;
        // The bits to skip are the line's own left pad plus the part of the first byte that
        // belongs to the line before.
        r.routine(source, line, r.width, std::uint32_t{r.leftPad} + r.bitOffset, r.depth, r.stride);
        // The output pitch can be wider than the bytes the routine writes; clearing the rest keeps
        // old buffer contents from going downstream.
        XieClearLineTail(line, written, out->pitch);
        r.bitOffset = static_cast<std::uint8_t>(bits % 8);
        // Whole bytes only: a byte shared with the next line stays held, since that line still has
        // to read its remaining bits.
        in->line += static_cast<std::uint32_t>(bits / 8);
        ++out->line;
        // A false result from the release is a failure only if an error was recorded as well;
        // without one the loop carries on.
        if (out->line >= out->currentEnd && !XieReleaseOutputStrips(flo, runtime, out) && XieFloHasError(flo))
            return Unpacked::Failed;
    }
    return XieFloHasError(flo) ? Unpacked::Failed : Unpacked::Stopped;
}

// After a pass over a stream band: ended early, or its consumed input released.
bool FinishStreamPass(XiePhotoflo* flo, XieElement* element, XieBand* in, XieBand* out, std::uint8_t reported,
                      bool client)
{
    XieElementRuntime* runtime = element->runtime;
    if (in->final && out->line < out->format->height)
        return EndedEarly(flo, element, reported, out);
    // Bytes after the last image line are skipped, so that the release below lets go of everything
    // still held.
    if (in->final)
        in->line = in->endHeld;
    XieReleaseInputStrips(flo, runtime, in);
    XieReleaseOutputStrips(flo, runtime, out);
    if (XieFloHasError(flo))
        return false;
    // Cloned photomap strips are all present from the start, so only client data has to wait for a
    // further delivery.
    if (client && !in->final)
        XieWaitForMoreInput(in);
    return true;
}

// The next of a canonical band's stored strips (cloned into the receptor, so that the photomap
// may change meanwhile) goes on as it is.
bool PassStoredStrip(XiePhotoflo* flo, XieElement* element, const BandRecord& r, XieBand* in)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* out = &runtime->outputs[r.output];
    // Nobody takes this output any more, so the strips are dropped, which is not an error.
    if ((runtime->emitting & (1u << r.output)) == 0) {
        XieConsumeAllInput(flo, runtime, in);
        return true;
    }
    XieStrip* strip = in->strips.first;
    if (strip == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    // Forwarding comes before the input position moves, because once the position is past the
    // strip's end the release may let the strip go.
    if (!XieForwardStrip(flo, runtime, out, strip))
        return false;
    in->line = static_cast<std::uint32_t>(XieStripEnd(strip));
    XieReleaseInputStrips(flo, runtime, in);
    return !XieFloHasError(flo);
}

// ---- Single -------------------------------------------------------------------------------

bool ActivateClientSingle(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PhotoPrivate* p = PrivateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int i = 0; i < receptor.input->bandCount; ++i) {
        // The scheduled mask is indexed by input stream, while the band reported on early end is
        // the output, and the two can differ.
        if ((runtime->scheduled & (1u << i)) == 0)
            continue;
        BandRecord& r = p->bands[i];
        XieBand* in = &receptor.bands[i];
        XieBand* out = &runtime->outputs[r.output];
        if (UnpackStream(flo, runtime, r, in, out) == Unpacked::Failed)
            return false;
        if (!FinishStreamPass(flo, element, in, out, r.output, true))
            return false;
    }
    return true;
}

// Treats each photomap band according to what InitPhotomapSingle decided: stored strips are
// forwarded, a stream without pixel consumers is released as it is, and the others are unpacked. A
// band to be unpacked whose output is no longer emitting is left untouched.
bool ActivatePhotomapSingle(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PhotoPrivate* p = PrivateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int i = 0; i < receptor.input->bandCount; ++i) {
        BandRecord& r = p->bands[i];
        XieBand* in = &receptor.bands[i];
        XieBand* out = &runtime->outputs[r.output];
        if (r.stored) {
            if (!PassStoredStrip(flo, element, r, in))
                return false;
        } else if (!r.unpack) {
            // Releasing the strips is all that is needed here: consumers of the encoded data
            // receive them through the pass-on mask.
            XieConsumeAllInput(flo, runtime, in);
        } else if ((runtime->emitting & (1u << r.output)) != 0) {
            if (UnpackStream(flo, runtime, r, in, out) == Unpacked::Failed)
                return false;
            if (!FinishStreamPass(flo, element, in, out, r.output, false))
                return false;
        }
    }
    return !XieFloHasError(flo);
}

// Client data has no stored bands, so every stream gets a routine, even one whose consumers all
// take it encoded.
bool InitClientSingle(XiePhotoflo* flo, XieElement* element, PhotoPrivate* p, const DecodeSource& source)
{
    XieElementRuntime* runtime = element->runtime;
    if (!ChooseSingle(flo, element, p, source, runtime->receptors[0].input->bandCount))
        return false;
    runtime->receptors[0].passOn = XieStreamBandMask(flo, element);
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

// Sorts the photomap's bands into stored and coded streams, chooses routines for the streams, then
// sets up the receptor and fills it with clones of the photomap's strips.
bool InitPhotomapSingle(XiePhotoflo* flo, XieElement* element, PhotoPrivate* p, const DecodeSource& source)
{
    XieElementRuntime* runtime = element->runtime;
    XiePhotomap* photomap = source.photomap;
    XieReceptor& receptor = runtime->receptors[0];
    const int bands = receptor.input->bandCount;
    const std::uint8_t pixels = XieCanonicalBandMask(flo, element);
    std::uint8_t streams = 0;
    std::uint8_t unpacked = 0;
    for (int i = 0; i < bands; ++i) {
        BandRecord& r = p->bands[i];
        if (photomap->formats[i].dataClass < XieCanonicalClassLimit) {
            r.output = static_cast<std::uint8_t>(i);
            r.stored = 1;
        } else {
            streams |= static_cast<std::uint8_t>(1u << i);
        }
    }
    // A photomap with canonical bands alone skips this, so its decode parameters are not checked.
    // With a mixture, ChooseSingle passes over the bands already marked stored.
    if (streams != 0 && !ChooseSingle(flo, element, p, source, bands))
        return false;
    // This has to be a second loop, because the output number of a stream band is known only after
    // ChooseSingle. The pixel mask is tested by output, while the unpacked mask is built by
    // stream.
    for (int i = 0; i < bands; ++i) {
        BandRecord& r = p->bands[i];
        if (!r.stored && (pixels & (1u << r.output)) != 0) {
            r.unpack = 1;
            unpacked |= static_cast<std::uint8_t>(1u << i);
        }
    }
    const auto all = static_cast<std::uint8_t>((1u << bands) - 1);
    // Stored bands are kept out of the pass-on mask because PassStoredStrip sends their strips on
    // itself.
    receptor.passOn = static_cast<std::uint8_t>(XieStreamBandMask(flo, element) & streams);
    // The last mask names the streams nobody wants as pixels: streams 7 with unpacked 2 gives 5,
    // so bands 0 and 2 are set up apart from band 1.
    if (!XieInitReceptor(flo, element, &receptor, 0, 1, all, static_cast<std::uint8_t>(streams & ~unpacked)))
        return false;
    for (int i = 0; i < bands; ++i) {
        // The clones go into the receptor's bands, so this must follow the receptor's
        // initialization.
        if (!XieCloneResourceStrips(flo, runtime, &receptor.bands[i], &photomap->strips[i]))
            return false;
    }
    return XieInitEmitter(flo, element, 0, -1);
}

// ---- Triple -------------------------------------------------------------------------------

Unpacked UnpackTriple(XiePhotoflo* flo, XieElementRuntime* runtime, PhotoPrivate* p, XieBand* in)
{
    BandRecord& r = p->bands[0];
    XieBand* outs[XieMaxBands];
    for (int k = 0; k < XieMaxBands; ++k)
        outs[k] = &runtime->outputs[p->bands[k].output];
    const std::uint32_t height = outs[0]->format->height;
    const bool general = p->triple.general != nullptr;
    while (outs[0]->line < height) {
        const std::uint64_t bits = r.pitchBits + (general ? r.bitOffset : 0);
        const auto need = static_cast<std::uint32_t>((bits + 7) / 8);
        const std::uint8_t* source = XieLocateLines(flo, runtime, in, need, false);
        if (source == nullptr)
            break;
        void* lines[XieMaxBands];
        bool room = true;
        for (int k = 0; k < XieMaxBands && room; ++k) {
            // Puts each output on the common line before asking for space, so the three fields of
            // a pixel land on the same row whatever line the band stood at.
            outs[k]->line = outs[0]->line;
            lines[k] = XieGetLine(flo, runtime, outs[k], false);
            room = lines[k] != nullptr;
        }
        // If any one output has no space, the whole line is given up for this pass. Nothing has
        // been consumed, so the next pass asks for all three lines again.
        if (!room)
            break;
        XieRunTripleUnpacker(p->triple, source, lines, r.width, std::uint32_t{r.leftPad} + r.bitOffset, p->depths,
                             r.stride, p->scratch);
        for (int k = 0; k < XieMaxBands; ++k)
            XieClearLineTail(static_cast<std::uint8_t*>(lines[k]), WrittenBytes(p->depths[k], r.width),
                             outs[k]->pitch);
        r.bitOffset = static_cast<std::uint8_t>(bits % 8);
        in->line += static_cast<std::uint32_t>(bits / 8);
        // Each output is advanced and released by its own strip boundary, since strips of the
        // three bands need not end at the same line.
        for (int k = 0; k < XieMaxBands; ++k) {
            ++outs[k]->line;
            if (outs[k]->line >= outs[k]->currentEnd && !XieReleaseOutputStrips(flo, runtime, outs[k]) &&
                XieFloHasError(flo))
                return Unpacked::Failed;
        }
    }
    return XieFloHasError(flo) ? Unpacked::Failed : Unpacked::Stopped;
}

bool ActivateTriple(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    PhotoPrivate* p = PrivateOf(element);
    XieBand* in = &runtime->receptors[0].bands[0];
    if (UnpackTriple(flo, runtime, p, in) == Unpacked::Failed)
        return false;
    // The output that paced the unpacking also decides whether the image is complete. An early end
    // is reported as band 0, since the single stream carries all three bands.
    XieBand* first = &runtime->outputs[p->bands[0].output];
    if (in->final && first->line < first->format->height)
        return EndedEarly(flo, element, 0, first);
    if (in->final)
        in->line = in->endHeld;
    XieReleaseInputStrips(flo, runtime, in);
    // The order of the outputs does not matter for the release, so they are taken by number and
    // not through the stream records.
    for (int k = 0; k < XieMaxBands; ++k)
        XieReleaseOutputStrips(flo, runtime, &runtime->outputs[k]);
    if (XieFloHasError(flo))
        return false;
    if (!IsPhotomap(element) && !in->final)
        XieWaitForMoreInput(in);
    return true;
}

// Both sources choose the same routines and differ only in input: client data arrives over time,
// while a photomap's strips are cloned here at once.
bool InitTriple(XiePhotoflo* flo, XieElement* element, PhotoPrivate* p, const DecodeSource& source)
{
    if (!ChooseTriple(flo, element, p, source))
        return false;
    XieElementRuntime* runtime = element->runtime;
    XieReceptor& receptor = runtime->receptors[0];
    if (source.photomap == nullptr) {
        receptor.passOn = XieStreamBandMask(flo, element);
        return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
    }
    // An interleaved photomap holds a single stream, so only bit 0 of the mask can apply and only
    // strip list 0 is cloned.
    receptor.passOn = static_cast<std::uint8_t>(XieStreamBandMask(flo, element) & 1);
    return XieInitReceptor(flo, element, &receptor, 0, 1, 1, 0) &&
           XieCloneResourceStrips(flo, runtime, &receptor.bands[0], &source.photomap->strips[0]) &&
           XieInitEmitter(flo, element, 0, -1);
}

// ---- The vectors' shared operations --------------------------------------------------------

bool CreateDecoding(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(PhotoPrivate), false, false);
}

// A new start forgets what the last one chose and kept.
void ClearPrivate(PhotoPrivate* p)
{
    // The scratch lines must be freed before the assignment below, which would overwrite their
    // only pointers.
    for (std::uint8_t*& scratch : p->scratch)
        scratch = static_cast<std::uint8_t*>(XieDeallocate(scratch));
    *p = PhotoPrivate{};
}

// Common start of both decoding vectors. The technique and the notify flag are copied into the
// private area because EndedEarly needs them during activation, when the source built here no
// longer exists.
bool StartDecoding(XiePhotoflo* flo, XieElement* element, PhotoPrivate*& p, DecodeSource& source)
{
    p = PrivateOf(element);
    ClearPrivate(p);
    source = SourceOf(element);
    if (IsPhotomap(element) && source.photomap == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    p->technique = source.technique;
    p->notify = source.notify ? 1 : 0;
    return true;
}

bool InitSingle(XiePhotoflo* flo, XieElement* element)
{
    PhotoPrivate* p = nullptr;
    DecodeSource source;
    if (!StartDecoding(flo, element, p, source))
        return false;
    if (IsPhotomap(element)) {
        // Replaces the routine in the element's own table, so later activations go straight to the
        // photomap version. The shared constant table is unchanged.
        element->ops.activate = ActivatePhotomapSingle;
        return InitPhotomapSingle(flo, element, p, source);
    }
    element->ops.activate = ActivateClientSingle;
    return InitClientSingle(flo, element, p, source);
}

bool InitTripleVector(XiePhotoflo* flo, XieElement* element)
{
    PhotoPrivate* p = nullptr;
    DecodeSource source;
    if (!StartDecoding(flo, element, p, source))
        return false;
    element->ops.activate = ActivateTriple;
    return InitTriple(flo, element, p, source);
}

// The table's initial entry, which picks by element type; InitSingle then installs the direct
// routine in its place.
bool ActivateSingle(XiePhotoflo* flo, XieElement* element)
{
    return IsPhotomap(element) ? ActivatePhotomapSingle(flo, element) : ActivateClientSingle(flo, element);
}

bool ResetDecoding(XiePhotoflo*, XieElement* element)
{
    // An element may be reset without a runtime or private area, and then there is nothing of its
    // own to free.
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        ClearPrivate(PrivateOf(element));
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool DestroyImport(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

// ---- PassThrough --------------------------------------------------------------------------

bool CreatePassThrough(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

// Sets up forwarding without decoding, so no technique or parameters are read. For client data
// just the receptor is prepared; a photomap also needs its strips cloned and the emitter started.
bool InitPassThrough(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieReceptor& receptor = runtime->receptors[0];
    const std::uint8_t streams = XieStreamBandMask(flo, element);
    if (!IsPhotomap(element)) {
        receptor.passOn = streams;
        return XieInitReceptors(flo, element, 0, 1);
    }
    auto* photomap = XieImportedPhotomap(element);
    if (photomap == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    const int bands = receptor.input->bandCount;
    const auto all = static_cast<std::uint8_t>((1u << bands) - 1);
    // Bands that are both wanted encoded and present: a stream mask of 5 with two bands (all is 3)
    // leaves 1. Only these are cloned below.
    const auto taken = static_cast<std::uint8_t>(streams & all);
    receptor.passOn = taken;
    if (!XieInitReceptor(flo, element, &receptor, 0, 1, taken, static_cast<std::uint8_t>(all & ~taken)))
        return false;
    for (int i = 0; i < bands; ++i) {
        if ((taken & (1u << i)) != 0 &&
            !XieCloneResourceStrips(flo, runtime, &receptor.bands[i], &photomap->strips[i]))
            return false;
    }
    return XieInitEmitter(flo, element, 0, -1);
}

// The released strips reach the consumers that take the data encoded through the pass-on mask.
bool ActivatePassThrough(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieReceptor& receptor = runtime->receptors[0];
    const bool photomap = IsPhotomap(element);
    for (int i = 0; i < receptor.input->bandCount; ++i) {
        XieBand* in = &receptor.bands[i];
        if ((receptor.passOn & (1u << i)) == 0)
            continue;
        if (!photomap) {
            XieConsumeAllInput(flo, runtime, in);
        } else if (in->strips.first != nullptr) {
            // A photomap band advances by one strip per activation, whereas client data is
            // released as far as it is held.
            in->line = static_cast<std::uint32_t>(XieStripEnd(in->strips.first));
            XieReleaseInputStrips(flo, runtime, in);
        }
        if (XieFloHasError(flo))
            return false;
    }
    if (photomap) {
        for (int n = 0; n < element->outputBandCount; ++n) {
            // An output stays open while its own input band still holds a strip. A number beyond
            // the input bands, or a band not passed on, can bring nothing more and is closed.
            const bool held = n < receptor.input->bandCount && (receptor.passOn & (1u << n)) != 0 &&
                              receptor.bands[n].strips.first != nullptr;
            if (!held)
                XieCloseOutputBand(flo, runtime, &runtime->outputs[n]);
        }
    }
    return true;
}

bool ResetPassThrough(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

}  // namespace

// The activate entry here is only the starting value, since InitSingle overwrites it in the
// element's copy.
const XieElementOps XieImportPhotoSingleOps{CreateDecoding, InitSingle,    ActivateSingle,
                                            nullptr,        ResetDecoding, DestroyImport};
const XieElementOps XieImportPhotoTripleOps{CreateDecoding, InitTripleVector, ActivateTriple,
                                            nullptr,        ResetDecoding,    DestroyImport};
const XieElementOps XieImportPhotoPassThroughOps{CreatePassThrough, InitPassThrough,  ActivatePassThrough,
                                                 nullptr,           ResetPassThrough, DestroyImport};
