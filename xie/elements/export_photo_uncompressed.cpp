// Photo exports of data that is not coded, to the client (ExportClientPhoto) and into a
// photomap (ExportPhotomap): one stream per band (Uncompressed: one band, or three stored by
// plane), three bands interleaved by pixel in one stream (ByPixel), or the source's encoded
// data handed on as it came (PassThrough). One vector serves both elements; initialize looks
// at the element it runs.

#include <algorithm>
#include <cstring>

#include "xie/codecs/uncompressed_layout.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/export_photo.h"
#include "xie/elements/export_support.h"
#include "xie/elements/photo_vectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Encode parameter bytes of UNCOMPRESSED-SINGLE and UNCOMPRESSED-TRIPLE.
constexpr int SingleFill = 0, SinglePixel = 1;
constexpr int TriplePixel = 3, TripleFill = 7, TripleBandOrder = 8;
// Where the scanline pads lie in the decode parameters a photomap records.
constexpr int SingleDecodePad = 4, TripleDecodePad = 8;
constexpr std::uint8_t CanonicalPad = 4;

// One state for two vectors. Uncompressed works with `bands` and `outputOf`, ByPixel with
// `inputOf` and `triple`; both use `finished`, ByPixel only its first entry.
struct PackState {
    XieExportBand bands[XieMaxBands];  // Uncompressed: by input band
    std::uint8_t outputOf[XieMaxBands];
    std::uint8_t inputOf[XieMaxBands];  // ByPixel: the input band of field k
    // Set just before the stream is finished, so a later activation returns early and does not end
    // the same stream twice.
    std::uint8_t finished[XieMaxBands];
    XieTriplePacker triple;  // ByPixel
};

PackState* StateOf(const XieElement* element)
{
    return static_cast<PackState*>(element->runtime->privateArea);
}

// The packers are set up only for these four classes; either initialize turns down an input band
// of another class with FloImplementation.
bool CanonicalPixels(std::uint8_t dataClass)
{
    return dataClass == XieBitClass || dataClass == XieByteClass || dataClass == XiePairClass ||
           dataClass == XieQuadClass;
}

bool CreatePacking(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(PackState), false, false);
}

bool CreateByPixel(XiePhotoflo* flo, XieElement* element)
{
    // All three bands of a pixel go out together.
    return XieCreateElementRuntime(flo, element, sizeof(PackState), false, !XieExportsToPhotomap(element));
}

// Both arrays are walked because reset serves both vectors. Initialize clears the whole state, so
// entries that a vector does not use hold null.
void FreeBuffers(PackState* state)
{
    for (XieExportBand& band : state->triple.bands)
        band.expanded = static_cast<std::uint8_t*>(XieDeallocate(band.expanded));
    for (XieExportBand& band : state->bands)
        band.expanded = static_cast<std::uint8_t*>(XieDeallocate(band.expanded));
}

bool ResetPacking(XiePhotoflo*, XieElement* element)
{
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        FreeBuffers(StateOf(element));
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// Yields false so that an initialize can record the error and fail in one return statement.
bool Unsupported(XiePhotoflo* flo, XieElement* element)
{
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

// A band the photomap keeps in canonical form records the layout it is held in: lines padded
// to 32 bits. The client's own pad would make the stored data look like its encoding.
void RecordCanonicalPad(XieElement* element, int band, bool triple)
{
    XieExportEncodeParameters* parsed = XieExportEncoding(element);
    // A triple has one pad byte per band, so band 1 writes byte 9; a single band writes byte 4.
    // Decode parameters too short to hold the byte are left as they are.
    const int at = triple ? TripleDecodePad + band : SingleDecodePad;
    if (parsed->decodeParameters != nullptr && at < parsed->decodeLength)
        parsed->decodeParameters[at] = CanonicalPad;
}

bool InitUncompressed(XiePhotoflo* flo, XieElement* element)
{
    // The clearing below forgets the `expanded` pointers, so a state that has been used must go
    // through ResetPacking, which frees them, before it is initialized again.
    PackState* state = StateOf(element);
    *state = PackState{};
    XieElementRuntime* runtime = element->runtime;
    XieReceptor* receptor = &runtime->receptors[0];
    const int bands = element->inputs[0].bandCount;
    const bool triple = bands == 3;
    // The two techniques lay out their bytes differently, so the band count decides which offsets
    // are read. XieEncodeByte gives 0 for a byte the client did not send.
    const std::uint8_t fill = XieEncodeByte(element, triple ? TripleFill : SingleFill);
    const std::uint8_t pixel = XieEncodeByte(element, triple ? TriplePixel : SinglePixel);
    const bool reversed = triple && XieEncodeByte(element, TripleBandOrder) == XieMostSignificantFirst;
    const bool photomap = XieExportsToPhotomap(element);
    std::uint8_t bypass = 0;
    for (int b = 0; b < bands; ++b) {
        const XieBandFormat& in = element->inputs[0].formats[b];
        // Reversal sends inputs 0, 1 and 2 to outputs 2, 1 and 0. The packing record stays indexed
        // by the input band, the format and stream by the output band.
        const int o = reversed ? 2 - b : b;
        state->outputOf[b] = static_cast<std::uint8_t>(o);
        XieBandFormat& out = element->outputFormats[o];
        if (!CanonicalPixels(in.dataClass))
            return Unsupported(flo, element);
        XieExportBand& record = state->bands[b];
        // A band kept as it is must land in its own band of the photomap.
        const bool keep = photomap && o == b;
        // With the order reversed only the middle band can be kept, as 2 - 1 is 1 while bands 0
        // and 2 change places.
        if (!XieChooseSinglePacker(record, in.depth, out.stride, fill, pixel, in.width, out.pitch, keep))
            return Unsupported(flo, element);
        record.band = static_cast<std::uint8_t>(b);
        // No routine means the band is not repacked. Its output takes over the input's format,
        // with only the band number set anew, and its bit in `bypass` lets the strips go through.
        if (record.routine == nullptr) {
            out = in;
            out.band = static_cast<std::uint8_t>(o);
            bypass = static_cast<std::uint8_t>(bypass | 1u << b);
            RecordCanonicalPad(element, b, triple);
        }
    }
    // PackBand needs lines of one band only, so the bands advance independently; InitByPixel sets
    // this to 1 instead.
    runtime->allBands = 0;
    if (!photomap)
        return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
    receptor->bypass = bypass;
    // True when no band needs packing: 1 for a single band, 7 for three. Only the receptor is set
    // up then, since no output band will be written here.
    if (bypass == (1u << bands) - 1)
        return XieInitReceptor(flo, element, receptor, 0, 1, 0, bypass);
    // Some bands are packed and others may pass through, so input and output bands are opened one
    // by one. The output is looked up through `outputOf`, as a reversed input 0 writes to output
    // 2.
    for (int b = 0; b < bands; ++b) {
        if ((bypass & (1u << b)) != 0)
            continue;
        if (!XieInitBand(flo, element, &receptor->bands[b], 0, 1, -1) ||
            !XieInitBand(flo, element, &runtime->outputs[state->outputOf[b]], 0, 0, -1))
            return false;
    }
    return true;
}

// The output band's last strip ends at its current position and goes to the element's list
// with the band's end.
bool FinishStream(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, XieExportBand& record)
{
    // Lines of an output stream are bytes. Bits left from the last packed line fill only part of a
    // byte, so one more byte is requested for them and the position moves by what the flush
    // returns.
    if (record.bitOffset != 0) {
        std::uint8_t* at = XieGetLines(flo, runtime, out, 1, false);
        if (at == nullptr)
            return false;
        out->line += XieFlushPackedBand(record, at);
    }
    XieStrip* last = out->strips.last;
    // Cuts the unused tail off the last strip. With a first line of 4096, a count of 4096 and a
    // position of 5000, 904 bytes stay, the last line becomes 4999 and the band's amount drops by
    // 3192. The minimum keeps the unsigned amount from wrapping below zero.
    if (last != nullptr && XieStripEnd(last) > out->line) {
        const std::uint32_t keep = out->line > last->firstLine ? out->line - last->firstLine : 0;
        out->amount -= std::min(out->amount, static_cast<std::uint32_t>(last->count) - keep);
        last->count = static_cast<std::int32_t>(keep);
        last->lastLine = last->firstLine + keep - 1;
        out->endHeld = out->line;
        // A strip with nothing written must not reach the list. The band's current pointers are
        // cleared before the strip is freed, or they would point into released memory.
        if (keep == 0) {
            XieUnlinkStrip(&out->strips, last);
            if (out->current == last) {
                out->current = nullptr;
                out->currentLine = nullptr;
            }
            XieFreeStrip(flo, last);
        }
    }
    // With no strip left there is nothing to carry the final mark, so the band is closed directly.
    if (out->strips.last == nullptr) {
        XieCloseOutputBand(flo, runtime, out);
        return !XieFloHasError(flo);
    }
    out->strips.last->final = 1;
    out->final = 1;
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

// Final alone is not enough, as strips may still wait to be read. Ask only after
// XieReleaseInputStrips has dropped the consumed ones.
bool InputOver(const XieBand* in)
{
    return in->final && in->strips.first == nullptr;
}

// Packs every line at hand of one input band into its output stream.
bool PackBand(XiePhotoflo* flo, XieElement* element, int b)
{
    PackState* state = StateOf(element);
    XieElementRuntime* runtime = element->runtime;
    XieExportBand& record = state->bands[b];
    XieBand* in = &runtime->receptors[0].bands[b];
    XieBand* out = &runtime->outputs[state->outputOf[b]];
    // A finished band, or one whose output is not being emitted, is no failure: the other bands
    // may still have work.
    if (state->finished[b] || (runtime->emitting & (1u << out->band)) == 0)
        return true;
    while (!XieFloHasError(flo)) {
        const std::uint8_t* line = XieLocateLines(flo, runtime, in, 1, false);
        // Null means either that no further line is at hand or that an error was recorded; the
        // check after the loop tells them apart.
        if (line == nullptr)
            break;
        // The pitch counts bits, and bits carried over from the previous line come on top. A pitch
        // of 20 with 4 carried bits needs 3 bytes; with 5 carried bits it needs 4.
        const auto bytes = static_cast<std::uint32_t>((record.pitch + record.bitOffset + 7) / 8);
        std::uint8_t* to = XieGetLines(flo, runtime, out, bytes, false);
        if (to == nullptr)
            break;
        // Advances by what the routine reports, not by the space requested, because a partly
        // filled last byte is continued by the next line.
        out->line += record.routine(line, to, record);
        ++in->line;
    }
    XieReleaseInputStrips(flo, runtime, in);
    if (XieFloHasError(flo))
        return false;
    if (InputOver(in)) {
        state->finished[b] = 1;
        return FinishStream(flo, runtime, out, record);
    }
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

bool ActivateUncompressed(XiePhotoflo* flo, XieElement* element)
{
    PackState* state = StateOf(element);
    XieElementRuntime* runtime = element->runtime;
    const bool photomap = XieExportsToPhotomap(element);
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        // Bands without a routine pass through and have nothing to pack. A photomap export also
        // skips bands that are not scheduled, while a client export tries each packed band.
        if (state->bands[b].routine == nullptr || (photomap && (runtime->scheduled & (1u << b)) == 0))
            continue;
        const int o = state->outputOf[b];
        const bool hadData = (element->exportBandsWithData & (1u << o)) != 0;
        const bool ok = PackBand(flo, element, b);
        // Comes before the failure check so that output produced ahead of an error is still
        // announced, under the number of the output band.
        if (!photomap)
            XieNotifyExportData(flo, element, o, hadData);
        if (!ok)
            return false;
    }
    return true;
}

bool InitByPixel(XiePhotoflo* flo, XieElement* element)
{
    PackState* state = StateOf(element);
    *state = PackState{};
    XieElementRuntime* runtime = element->runtime;
    if (element->inputs[0].bandCount != 3)
        return Unsupported(flo, element);
    const bool reversed = XieEncodeByte(element, TripleBandOrder) == XieMostSignificantFirst;
    std::uint32_t depths[3];
    // Fields are numbered in the order they are packed. When reversed, field 0 comes from band 2,
    // and `depths` follows the fields, not the bands.
    for (int k = 0; k < 3; ++k) {
        state->inputOf[k] = static_cast<std::uint8_t>(reversed ? 2 - k : k);
        const XieBandFormat& in = element->inputs[0].formats[state->inputOf[k]];
        if (!CanonicalPixels(in.dataClass))
            return Unsupported(flo, element);
        depths[k] = in.depth;
    }
    const XieBandFormat& out = element->outputFormats[0];
    // The width of the first field's band is used for all three.
    const std::uint32_t width = element->inputs[0].formats[state->inputOf[0]].width;
    if (!XieChooseTriplePacker(state->triple, depths, out.stride, XieEncodeByte(element, TripleFill),
                               XieEncodeByte(element, TriplePixel), width, out.pitch))
        return Unsupported(flo, element);
    // The general packer gets a buffer for each one-bit band, with a byte per pixel. The extra 7
    // cover a width rounded up to a multiple of 8: 13 pixels get 20 bytes, where 16 are enough.
    // The sum is taken in 64 bits so that a large width cannot wrap.
    if (state->triple.general != nullptr) {
        for (XieExportBand& band : state->triple.bands) {
            if (band.depth != 1)
                continue;
            band.expanded = static_cast<std::uint8_t*>(XieAllocate(std::int64_t{width} + 7));
            // Buffers already obtained for earlier bands stay in the state, and ResetPacking frees
            // them.
            if (band.expanded == nullptr) {
                XieFloElementError(flo, element, FloAlloc);
                return false;
            }
        }
    }
    // A pixel needs all three bands, so the element works on them together.
    runtime->allBands = 1;
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

bool ActivateByPixel(XiePhotoflo* flo, XieElement* element)
{
    PackState* state = StateOf(element);
    XieElementRuntime* runtime = element->runtime;
    XieBand* out = &runtime->outputs[0];
    XieBand* in[3];
    for (int k = 0; k < 3; ++k)
        in[k] = &runtime->receptors[0].bands[state->inputOf[k]];
    if (state->finished[0] || (runtime->emitting & 1u) == 0)
        return true;
    const bool hadData = (element->exportBandsWithData & 1u) != 0;
    // The first band's record stands for the whole stream: its pitch and carried bits size each
    // line, and FinishStream flushes from it.
    XieExportBand& first = state->triple.bands[0];
    while (!XieFloHasError(flo)) {
        const void* lines[3];
        bool all = true;
        // No band advances unless all three have the line. A line found in only one or two of them
        // is located again by a later activation.
        for (int k = 0; k < 3 && all; ++k) {
            lines[k] = XieLocateLines(flo, runtime, in[k], 1, false);
            all = lines[k] != nullptr;
        }
        if (!all)
            break;
        // Only the general packer carries bits between lines; the others write whole bytes, so a
        // pitch of 96 bits is simply 12 bytes.
        const auto bytes = static_cast<std::uint32_t>(
            state->triple.general != nullptr ? (first.pitch + first.bitOffset + 7) / 8 : first.pitch / 8);
        std::uint8_t* to = XieGetLines(flo, runtime, out, bytes, false);
        if (to == nullptr)
            break;
        out->line += XieRunTriplePacker(state->triple, lines, to);
        for (XieBand* band : in)
            ++band->line;
    }
    for (XieBand* band : in)
        XieReleaseInputStrips(flo, runtime, band);
    bool ok = !XieFloHasError(flo);
    // The stream ends only when all three inputs are used up. Until then the written strips are
    // released and the band stays open.
    if (ok && InputOver(in[0]) && InputOver(in[1]) && InputOver(in[2])) {
        state->finished[0] = 1;
        ok = FinishStream(flo, runtime, out, first);
    } else if (ok) {
        XieReleaseOutputStrips(flo, runtime, out);
        ok = !XieFloHasError(flo);
    }
    if (!XieExportsToPhotomap(element))
        XieNotifyExportData(flo, element, 0, hadData);
    return ok;
}

// A photomap only collects the encoded strips, so activation has work to do just for the client
// export.
bool InitPassThrough(XiePhotoflo* flo, XieElement* element)
{
    if (XieExportsToPhotomap(element))
        return XieInitCollectingExport(flo, element);
    return XieInitPlainExport(flo, element);
}

bool ActivatePassThrough(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    for (int b = 0; b < element->inputs[0].bandCount && b < element->outputBandCount; ++b) {
        if ((runtime->scheduled & (1u << b)) == 0)
            continue;
        XieBand* in = &runtime->receptors[0].bands[b];
        const bool hadData = (element->exportBandsWithData & (1u << b)) != 0;
        bool ok = true;
        // Asking for one line is enough to make its strip current, and the strip is then forwarded
        // whole. Consuming moves the position to the strip's end, so the next pass finds the
        // following strip. It is consumed even if forwarding failed, and the loop then stops.
        while (ok && XieLocateLines(flo, runtime, in, 1, false) != nullptr) {
            ok = XieForwardStrip(flo, runtime, &runtime->outputs[b], in->current);
            XieConsumeCurrentStrip(flo, runtime, in);
        }
        XieNotifyExportData(flo, element, b, hadData);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

// Missing parameters read as 0 too, so callers need no check of their own. Only the upper end is
// tested: `at` must not be negative.
std::uint8_t XieEncodeByte(const XieElement* element, int at)
{
    const XieExportEncodeParameters* parsed = XieExportEncoding(element);
    if (parsed == nullptr || parsed->encodeParameters == nullptr || at >= parsed->encodeLength)
        return 0;
    return parsed->encodeParameters[at];
}

const XieElementOps XieExportPhotoPassThroughOps{XieCreatePlainExport, InitPassThrough, ActivatePassThrough, nullptr,
                                                 XieResetPlainExport,  XieDestroyExport};
const XieElementOps XieExportPhotoUncompressedOps{CreatePacking, InitUncompressed, ActivateUncompressed,
                                                  nullptr,       ResetPacking,     XieDestroyExport};
// ByPixel can share ResetPacking because its private area is the same PackState.
const XieElementOps XieExportPhotoByPixelOps{CreateByPixel, InitByPixel,  ActivateByPixel,
                                             nullptr,       ResetPacking, XieDestroyExport};
