/*
 * Checks technique parameters against an element's band formats and settles what the element takes
 * in and gives out. Conversions pull input 0's formats from the source, copy them to the outputs
 * and adjust them. Decoders save the decoded formats, turn the input into stream data and build
 * the outputs from the saved copy; encoders turn the outputs into stream data. XieSetOutputDepths
 * derives depth, class, stride and pitch from the levels, with line sizes from XieLinePitch.
 * Failure is a false return, sometimes with an error already set on the flo.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "xie/engine/counted_memory.h"
#include "xie/engine/technique_functions.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/xie_extension.h"

namespace {

// Serves fill, pixel and band orders alike, as each must be one of the same two values.
bool OrderValue(std::uint8_t value)
{
    return value == XieLeastSignificantFirst || value == XieMostSignificantFirst;
}

// Pads are counted in bytes; times 8 they give lines padded to 8, 16, 32, 64 or 128 bits.
bool PowerOfTwoUpTo16(std::uint8_t value)
{
    return value == 1 || value == 2 || value == 4 || value == 8 || value == 16;
}

// A pad of 0 means no rounding, because XieLinePitch rounds only when padBits is above 1. Only the
// single-band layouts take it; the triple ones call PowerOfTwoUpTo16 directly.
bool PadValue(std::uint8_t value)
{
    return value == 0 || PowerOfTwoUpTo16(value);
}

// Relies on the numbering of the classes: constrained ones have to stay below
// XieConstrainedClassLimit.
bool Constrained(const XieBandFormat& format)
{
    return format.dataClass < XieConstrainedClassLimit;
}

// The formats arriving on input 0 are the source's output formats.
void TakeSourceFormats(XieElement* element)
{
    XieElementInput& input = element->inputs[0];
    // An input without a source keeps the formats it has, and the caller goes on with those.
    if (input.source == nullptr)
        return;
    input.bandCount = input.source->outputBandCount;
    std::memcpy(input.formats, input.source->outputFormats, sizeof input.formats);
}

// Starts the outputs as a copy of input 0 for the callers to adjust. The copied stride and pitch
// hold only until a caller changes levels or class.
void OutputsAreInputs(XieElement* element)
{
    const XieElementInput& input = element->inputs[0];
    element->outputBandCount = input.bandCount;
    std::memcpy(element->outputFormats, input.formats, sizeof element->outputFormats);
}

// The cast is unchecked, so Block has to be the type stored for this technique. A missing block
// comes out as null, which callers test before reading.
template <typename Block>
const Block* Parameters(const XieElement* element)
{
    return static_cast<const Block*>(element->techniqueParameters);
}

// A nested technique's prepare, where it has one.
bool PrepareNested(XiePhotoflo* flo, XieElement* element, const XieTechnique* nested)
{
    // No nested technique, or one without a prepare function, counts as success. The nested call
    // gets the same element, with the formats as the outer technique left them.
    return nested == nullptr || nested->prepare == nullptr || nested->prepare(flo, element);
}

// A band that arrives as the client or a resource holds it.
void MakeStream(XieBandFormat& format, std::uint32_t stride, std::uint32_t pitch, std::uint8_t interleave)
{
    // Width, height, depth and levels stay as they were: they still describe the pixels, while
    // these four fields describe how the bytes are laid out.
    format.dataClass = XieStreamClass;
    format.interleave = interleave;
    format.stride = stride;
    format.pitch = pitch;
}

// The decoded bands are the encoded ones in canonical form.
bool DecodedOutputs(XiePhotoflo* flo, XieElement* element, const XieBandFormat* formats, int bands)
{
    element->outputBandCount = static_cast<std::uint8_t>(bands);
    for (int band = 0; band < bands; ++band) {
        element->outputFormats[band] = formats[band];
        // Decoded bands lie apart, and XieSetOutputDepths doesn't touch this field, so an
        // interleave mark has to be cleared here.
        element->outputFormats[band].interleave = 0;
    }
    if (XieSetOutputDepths(element, flo))
        return true;
    // XieLinePitch may already have reported the width. FloMatch covers the silent failures, such
    // as levels below 2 or too great a depth.
    if (!XieFloHasError(flo))
        XieFloElementError(flo, element, FloMatch);
    return false;
}

// Fill order in byte 0; the input band becomes stream data.
bool PrepareCodedDecode(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters)
{
    if (!OrderValue(parameters[0]))
        return false;
    XieElementInput& input = element->inputs[0];
    // The outputs are built from this copy, since the loop below turns the input's own formats
    // into stream ones.
    XieBandFormat decoded[XieMaxBands];
    std::memcpy(decoded, input.formats, sizeof decoded);
    for (int band = 0; band < input.bandCount; ++band)
        MakeStream(input.formats[band], input.formats[band].stride, input.formats[band].pitch, 0);
    return DecodedOutputs(flo, element, decoded, input.bandCount);
}

// Stride and pitch are kept, so no line size is computed and no flo is needed to report one that
// is too long.
bool PrepareCodedEncode(XieElement* element, const std::uint8_t* parameters)
{
    if (!OrderValue(parameters[0]))
        return false;
    XieBandFormat& format = element->outputFormats[0];
    MakeStream(format, format.stride, format.pitch, 0);
    return true;
}

// The conversions of the YCbCr and YCC kinds keep the source's formats; a constrained band
// takes the technique's levels.
bool PrepareLumaConversion(XiePhotoflo* flo, XieElement* element, bool ycc)
{
    const auto* block = Parameters<XieColorConversionParameters>(element);
    if (block == nullptr)
        return false;
    // The order matters: the outputs are copied from input 0, so it has to hold the source's
    // formats first.
    TakeSourceFormats(element);
    OutputsAreInputs(element);
    bool constrained = false;
    for (int band = 0; band < element->outputBandCount; ++band) {
        if (Constrained(element->outputFormats[band])) {
            // New levels make the copied depth, class, stride and pitch stale until
            // XieSetOutputDepths works them out again. With 256 levels, a band that came in as
            // 16-bit pairs becomes an 8-bit byte band.
            element->outputFormats[band].levels = block->levels[band];
            constrained = true;
        }
    }
    // The recalculation covers every output band, so an unconstrained band with levels of 0 beside
    // a constrained one fails here. With no constrained band the step is skipped and float formats
    // survive.
    if (constrained && !XieSetOutputDepths(element, flo)) {
        if (!XieFloHasError(flo))
            XieFloElementError(flo, element, FloMatch);
        return false;
    }
    // The negated comparison makes a NaN scale fail too. A scale of 0.001 passes, 0.0005 doesn't.
    if (ycc && !(block->scale >= 0.001)) {
        XieFloValueError(flo, element, block->scaleBits);
        return false;
    }
    return true;
}

std::uint8_t* NewDecodeBlock(XiePhotoflo* flo, XieElement* element, std::uint16_t bytes)
{
    // The zeroing matters: XieMakeEncodeParams leaves the left pads of the uncompressed layouts
    // unwritten and needs them to be 0.
    auto* block = static_cast<std::uint8_t*>(XieAllocateZeroed(bytes));
    if (block == nullptr)
        XieFloElementError(flo, element, FloAlloc);
    return block;
}

}  // namespace

// Gives the bits needed for the values 0 to levels - 1: 256 levels give 32 - clz(255) = 8, and 257
// give 9.
std::uint8_t XieDepthOfLevels(std::uint32_t levels)
{
    if (levels == 0)
        return 32;
    // One level is caught here as well, since __builtin_clz(0) is undefined.
    if (levels <= 2)
        return 1;
    return static_cast<std::uint8_t>(32 - __builtin_clz(levels - 1));
}

// Computes a line's length in bits: width times stride plus extraBits, rounded up to a multiple of
// padBits. Width 10, stride 4, 3 extra bits and 32-bit padding give 43, then 64. *pitch is written
// only on success.
bool XieLinePitch(XiePhotoflo* flo, const XieElement* element, std::uint32_t width, std::uint32_t stride,
                  std::uint32_t extraBits, std::uint32_t padBits, std::uint32_t* pitch)
{
    // Widening before the product keeps a large width and stride from wrapping round and slipping
    // under the limit below.
    std::uint64_t bits = std::uint64_t{width} * stride + extraBits;
    if (padBits > 1)
        bits = (bits + padBits - 1) / padBits * padBits;
    if (bits > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
        // With either pointer null the overflow is still refused, but no error is reported.
        if (flo != nullptr && element != nullptr)
            XieFloValueError(flo, element, width);
        return false;
    }
    *pitch = static_cast<std::uint32_t>(bits);
    return true;
}

// Gives each output band the canonical layout for its levels. 1000 levels need depth 10, so class
// XiePairClass and stride 16; a width of 10 then takes 160 bits, already a multiple of 32. On
// failure the bands before the failing one have been changed.
bool XieSetOutputDepths(XieElement* element, XiePhotoflo* flo)
{
    // A lone band may have up to 16777216 levels, one of several bands only 65536.
    const int limit = element->outputBandCount == 1 ? 24 : 16;
    for (int band = 0; band < element->outputBandCount; ++band) {
        XieBandFormat& format = element->outputFormats[band];
        // Float bands carry levels of 0 and are refused here, so XieFromRGBCiePrepare fills in its
        // formats without this function.
        if (format.levels < 2)
            return false;
        const std::uint8_t depth = XieDepthOfLevels(format.levels);
        if (depth > limit)
            return false;
        format.depth = depth;
        if (depth == 1) {
            format.dataClass = XieBitClass;
            format.stride = 1;
        } else if (depth <= 8) {
            format.dataClass = XieByteClass;
            format.stride = 8;
        } else if (depth <= 16) {
            format.dataClass = XiePairClass;
            format.stride = 16;
        } else {
            format.dataClass = XieQuadClass;
            format.stride = 32;
        }
        if (!XieLinePitch(flo, element, format.width, format.stride, 0, 32, &format.pitch))
            return false;
    }
    return true;
}

// Rearranges the parsed encode parameters into the layout that the decode prepare function of the
// same technique reads, and makes the result the element's decode parameters.
bool XieMakeEncodeParams(XiePhotoflo* flo, XieElement* element)
{
    auto* parsed = static_cast<XieExportEncodeParameters*>(element->parsedParameters);
    const std::uint8_t* e = parsed->encodeParameters;
    std::uint16_t bytes = 4;
    switch (parsed->encodeNumber) {
    case XieUncompressedSingle:
        bytes = 8;
        break;
    case XieUncompressedTriple:
        bytes = 16;
        break;
    case XieCcittG31D:
    case XieCcittG32D:
    case XieCcittG42D:
    case XieTiff2:
    case XieJpegBaseline:
    case XieTiffPackBits:
        break;
    // Other techniques stop here, before the allocation, so the default case of the second switch
    // is left with XieTiffPackBits alone.
    default:
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    std::uint8_t* d = NewDecodeBlock(flo, element, bytes);
    if (d == nullptr)
        return false;
    switch (parsed->encodeNumber) {
    case XieUncompressedSingle:
        d[0] = e[0];
        d[1] = e[1];
        d[2] = e[2];
        // The pad skips byte 3, the left pad in the decode layout, which stays 0 because encoded
        // lines have none.
        d[4] = e[3];
        break;
    case XieUncompressedTriple:
        // Fill order moves from byte 7 to 3, strides from 0-2 to 4-6 and scanline pads from 4-6 to
        // 8-10. Bytes 0-2, the left pads, stay 0.
        d[3] = e[7];
        d[4] = e[0];
        d[5] = e[1];
        d[6] = e[2];
        d[7] = e[3];
        d[8] = e[4];
        d[9] = e[5];
        d[10] = e[6];
        d[11] = e[8];
        d[12] = e[9];
        break;
    case XieCcittG31D:
    case XieCcittG32D:
        d[0] = e[0];
        d[1] = 1;
        d[2] = e[2];
        break;
    case XieCcittG42D:
    case XieTiff2:
        d[0] = e[0];
        d[1] = 1;
        // Taken from encode byte 1 here, but from encode byte 2 for G31D and G32D, so these cases
        // can't be merged.
        d[2] = e[1];
        break;
    case XieJpegBaseline:
        d[0] = e[0];
        d[1] = e[1];
        // Interleave 1 gives 1 here, interleave 2 gives 0.
        d[2] = e[0] == 1 ? 1 : 0;
        break;
    default:
        d[0] = e[0];
        d[1] = 1;
        break;
    }
    // The old block is freed only once the new one is complete, so a failed allocation leaves the
    // number, length and parameters as they were and still matching.
    XieDeallocate(parsed->decodeParameters);
    parsed->decodeNumber = parsed->encodeNumber;
    parsed->decodeLength = bytes;
    parsed->decodeParameters = d;
    return true;
}

bool XieColorAllocAllPrepare(XiePhotoflo*, XieElement* element)
{
    const auto* parsed = static_cast<const XieConvertToIndexParameters*>(element->parsedParameters);
    // Depends on ConvertToIndex having filled its parsed parameters already: a colour list and an
    // odd visual class are both required.
    if (parsed == nullptr || !parsed->dynamic || parsed->colorList == nullptr)
        return false;
    const XieElementInput& input = element->inputs[0];
    if (input.bandCount == 1)
        return input.formats[0].depth <= 16;
    int depths = 0;
    for (int band = 0; band < input.bandCount; ++band)
        depths += input.formats[band].depth;
    // Several bands are judged by the sum of their depths: 8 + 8 + 8 = 24 passes, 10 + 11 + 11 =
    // 32 doesn't.
    return depths < 32;
}

bool XieConstrainClipScalePrepare(XiePhotoflo*, XieElement* element)
{
    const auto* block = Parameters<XieClipScaleParameters>(element);
    if (block == nullptr)
        return false;
    for (int band = 0; band < element->outputBandCount && band < XieMaxBands; ++band) {
        // A NaN at either end counts as equal ends.
        if (!(block->inputLow[band] < block->inputHigh[band] || block->inputLow[band] > block->inputHigh[band]))
            return false;
        // Output ends are pixel values, so the highest one allowed is 255 for 256 levels. Unlike
        // the input ends, they may be equal.
        const std::uint32_t top = element->outputFormats[band].levels - 1;
        if (block->outputLow[band] > top || block->outputHigh[band] > top)
            return false;
    }
    return true;
}

bool XieConstrainHardClipPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieFromRGBCiePrepare(XiePhotoflo* flo, XieElement* element)
{
    const auto* block = Parameters<XieColorConversionParameters>(element);
    if (block == nullptr)
        return false;
    TakeSourceFormats(element);
    OutputsAreInputs(element);
    for (int band = 0; band < element->outputBandCount; ++band) {
        XieBandFormat& format = element->outputFormats[band];
        format.dataClass = XieFloatClass;
        format.depth = 32;
        // Levels of 0 go with depth 32, as in XieDepthOfLevels. Every field has to be set here,
        // since the copied ones describe the source's integer pixels.
        format.levels = 0;
        format.stride = 32;
        if (!XieLinePitch(flo, element, format.width, 32, 0, 1, &format.pitch))
            return false;
    }
    // Runs last, so the white adjustment sees the float outputs already in place.
    return PrepareNested(flo, element, block->whiteAdjust);
}

bool XieToRGBCiePrepare(XiePhotoflo* flo, XieElement* element)
{
    const auto* block = Parameters<XieColorConversionParameters>(element);
    if (block == nullptr)
        return false;
    TakeSourceFormats(element);
    // Checked after the formats are taken from the source, as the input's earlier ones may be out
    // of date. The outputs then stay float like the inputs.
    for (int band = 0; band < element->inputs[0].bandCount; ++band)
        if (element->inputs[0].formats[band].dataClass != XieFloatClass)
            return false;
    OutputsAreInputs(element);
    return PrepareNested(flo, element, block->whiteAdjust);
}

// Both directions of YCbCr and YCC share one routine; the flag only adds the scale check.
bool XieFromRGBYCbCrPrepare(XiePhotoflo* flo, XieElement* element)
{
    return PrepareLumaConversion(flo, element, false);
}

bool XieToRGBYCbCrPrepare(XiePhotoflo* flo, XieElement* element)
{
    return PrepareLumaConversion(flo, element, false);
}

bool XieFromRGBYccPrepare(XiePhotoflo* flo, XieElement* element)
{
    return PrepareLumaConversion(flo, element, true);
}

bool XieToRGBYccPrepare(XiePhotoflo* flo, XieElement* element)
{
    return PrepareLumaConversion(flo, element, true);
}

// Accepts whatever arrives and changes no format, as do the dither, gamut and geometry functions
// below.
bool XieConvolveConstantPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieDitherErrorDiffusionPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieDitherOrderedPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieGamutPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieGeometryAntialiasPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieGeometryBilinearPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieGeometryGaussianPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieGeometryNearestNeighborPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieHistogramFlatPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

bool XieHistogramGaussianPrepare(XiePhotoflo*, XieElement* element)
{
    const auto* block = Parameters<XieHistogramGaussianParameters>(element);
    // The comparison is false for a NaN, so that is refused along with 0 and negative values.
    return block != nullptr && block->sigma > 0.0;
}

bool XieHistogramHyperbolicPrepare(XiePhotoflo*, XieElement* element)
{
    const auto* block = Parameters<XieHistogramHyperbolicParameters>(element);
    // Constants of -2 and 0.5 pass; -1, -0.5, 0 and a NaN fail.
    return block != nullptr && (block->constant < -1.0 || block->constant > 0.0);
}

bool XieWhiteAdjustNonePrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

// Called through PrepareNested, a false here would fail the whole CIE conversion.
bool XieWhiteAdjustCieLabShiftPrepare(XiePhotoflo*, XieElement*)
{
    return true;
}

// Bytes: 0 fill order, 1 pixel order, 2 pixel stride, 3 left pad, 4 scanline pad.
bool XieDecodeUncompressedSinglePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                        const std::uint8_t* parameters)
{
    if (!OrderValue(parameters[0]) || !OrderValue(parameters[1]) || !PadValue(parameters[4]))
        return false;
    if (protocolElement[5] != XieSingleBandData)
        return false;
    XieElementInput& input = element->inputs[0];
    XieBandFormat& format = input.formats[0];
    // A stride shorter than the depth couldn't hold a pixel. A longer one is fine and leaves
    // unused bits.
    if (parameters[2] < format.depth)
        return false;
    const XieBandFormat decoded = format;
    std::uint32_t pitch = 0;
    const std::uint32_t padBits = 8u * parameters[4];
    // The left pad is part of the line and is added before rounding, so it can push a line into
    // the next padding unit.
    if (!XieLinePitch(flo, element, format.width, parameters[2], parameters[3], padBits, &pitch))
        return false;
    MakeStream(format, parameters[2], pitch, 0);
    input.bandCount = 1;
    return DecodedOutputs(flo, element, &decoded, 1);
}

// Bytes: 0-2 left pads, 3 fill order, 4-6 pixel strides, 7 pixel order, 8-10 scanline pads,
// 11 band order, 12 interleave.
bool XieDecodeUncompressedTriplePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                        const std::uint8_t* parameters)
{
    if (!OrderValue(parameters[3]) || !OrderValue(parameters[7]) || !OrderValue(parameters[11]))
        return false;
    if (protocolElement[5] != XieTripleBandData)
        return false;
    XieElementInput& input = element->inputs[0];
    XieBandFormat decoded[XieMaxBands];
    std::memcpy(decoded, input.formats, sizeof decoded);
    // Interleaved by pixel, the three samples share one stride, at byte 4. The bands must match in
    // size and their depths must fit together: three 8-bit bands need a stride of 24 or more. The
    // left pads aren't read.
    if (parameters[12] == 1) {
        int depths = 0;
        for (int band = 0; band < XieMaxBands; ++band) {
            if (decoded[band].width != decoded[0].width || decoded[band].height != decoded[0].height ||
                decoded[band].depth > 16)
                return false;
            depths += decoded[band].depth;
        }
        if (parameters[4] < depths || !PowerOfTwoUpTo16(parameters[8]))
            return false;
        std::uint32_t pitch = 0;
        if (!XieLinePitch(flo, element, decoded[0].width, parameters[4], 0, 8u * parameters[8], &pitch))
            return false;
        MakeStream(input.formats[0], parameters[4], pitch, 1);
        input.bandCount = 1;
    } else if (parameters[12] == 2) {
        // Stored by plane, each band has its own stride, left pad and scanline pad, and sizes may
        // differ. A failure at a later band leaves the earlier ones already turned into stream
        // data.
        for (int band = 0; band < XieMaxBands; ++band) {
            const std::uint8_t stride = parameters[4 + band];
            const std::uint8_t pad = parameters[8 + band];
            if (stride < decoded[band].depth || decoded[band].depth > 16 || !PowerOfTwoUpTo16(pad))
                return false;
            std::uint32_t pitch = 0;
            if (!XieLinePitch(flo, element, decoded[band].width, stride, parameters[band], 8u * pad, &pitch))
                return false;
            MakeStream(input.formats[band], stride, pitch, 0);
        }
        input.bandCount = 3;
    } else {
        return false;
    }
    return DecodedOutputs(flo, element, decoded, 3);
}

// The five coded decoders differ only in name at this step; their shared work is in
// PrepareCodedDecode.
bool XieDecodeG31DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, const std::uint8_t* parameters)
{
    return PrepareCodedDecode(flo, element, parameters);
}

bool XieDecodeG32DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, const std::uint8_t* parameters)
{
    return PrepareCodedDecode(flo, element, parameters);
}

bool XieDecodeG42DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, const std::uint8_t* parameters)
{
    return PrepareCodedDecode(flo, element, parameters);
}

bool XieDecodeTiff2Prepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t*, const std::uint8_t* parameters)
{
    return PrepareCodedDecode(flo, element, parameters);
}

bool XieDecodePackBitsPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t*,
                              const std::uint8_t* parameters)
{
    return PrepareCodedDecode(flo, element, parameters);
}

// Bytes: 0 interleave, 1 band order (three bands only).
bool XieDecodeJpegBaselinePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                  const std::uint8_t* parameters)
{
    XieElementInput& input = element->inputs[0];
    XieBandFormat decoded[XieMaxBands];
    std::memcpy(decoded, input.formats, sizeof decoded);
    // Anything but triple-band data counts as one band, and then neither parameter byte is
    // checked.
    const int bands = protocolElement[5] == XieTripleBandData ? 3 : 1;
    if (bands == 1) {
        MakeStream(input.formats[0], input.formats[0].stride, input.formats[0].pitch, 0);
        input.bandCount = 1;
    } else {
        if (!OrderValue(parameters[1]) || (parameters[0] != 1 && parameters[0] != 2))
            return false;
        const bool byPixel = parameters[0] == 1;
        // All three formats are marked as interleaved, though with pixel interleave only the first
        // is counted below.
        for (int band = 0; band < 3; ++band)
            MakeStream(input.formats[band], input.formats[band].stride, input.formats[band].pitch, byPixel ? 1 : 0);
        input.bandCount = byPixel ? 1 : 3;
    }
    return DecodedOutputs(flo, element, decoded, bands);
}

// Bytes: 0 fill order, 1 pixel order, 2 pixel stride, 3 scanline pad.
bool XieEncodeUncompressedSinglePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters)
{
    XieBandFormat& format = element->outputFormats[0];
    // The depth has to be known by now, as the stride is measured against it. A scanline pad of 0
    // is allowed and leaves the line unrounded.
    if (!OrderValue(parameters[0]) || !OrderValue(parameters[1]) || parameters[2] < format.depth ||
        !PadValue(parameters[3]))
        return false;
    std::uint32_t pitch = 0;
    if (!XieLinePitch(flo, element, format.width, parameters[2], 0, 8u * parameters[3], &pitch))
        return false;
    MakeStream(format, parameters[2], pitch, 0);
    return true;
}

// Bytes: 0-2 pixel strides, 3 pixel order, 4-6 scanline pads, 7 fill order, 8 band order,
// 9 interleave.
bool XieEncodeUncompressedTriplePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters)
{
    if (!OrderValue(parameters[3]) || !OrderValue(parameters[7]) || !OrderValue(parameters[8]))
        return false;
    XieBandFormat* formats = element->outputFormats;
    // One output band carries all three samples, so only the stride at byte 0 and the pad at byte
    // 4 apply. With depths of 5, 6 and 5 the stride must be at least 16.
    if (parameters[9] == 1) {
        int depths = 0;
        for (int band = 0; band < XieMaxBands; ++band) {
            if (formats[band].width != formats[0].width || formats[band].height != formats[0].height ||
                formats[band].depth > 16)
                return false;
            depths += formats[band].depth;
        }
        if (parameters[0] < depths || !PowerOfTwoUpTo16(parameters[4]))
            return false;
        std::uint32_t pitch = 0;
        if (!XieLinePitch(flo, element, formats[0].width, parameters[0], 0, 8u * parameters[4], &pitch))
            return false;
        MakeStream(formats[0], parameters[0], pitch, 1);
        element->outputBandCount = 1;
        return true;
    }
    if (parameters[9] != 2)
        return false;
    // The band count isn't changed here, because each plane stays an output band of its own.
    for (int band = 0; band < XieMaxBands; ++band) {
        const std::uint8_t stride = parameters[band];
        const std::uint8_t pad = parameters[4 + band];
        if (stride < formats[band].depth || formats[band].depth > 16 || !PowerOfTwoUpTo16(pad))
            return false;
        std::uint32_t pitch = 0;
        if (!XieLinePitch(flo, element, formats[band].width, stride, 0, 8u * pad, &pitch))
            return false;
        MakeStream(formats[band], stride, pitch, 0);
    }
    return true;
}

// The coded encoders, this one to PackBits, all leave their work to PrepareCodedEncode and set no
// error on the flo.
bool XieEncodeG31DPrepare(XiePhotoflo*, XieElement* element, const std::uint8_t* parameters)
{
    return PrepareCodedEncode(element, parameters);
}

bool XieEncodeG32DPrepare(XiePhotoflo*, XieElement* element, const std::uint8_t* parameters)
{
    return PrepareCodedEncode(element, parameters);
}

bool XieEncodeG42DPrepare(XiePhotoflo*, XieElement* element, const std::uint8_t* parameters)
{
    return PrepareCodedEncode(element, parameters);
}

bool XieEncodeTiff2Prepare(XiePhotoflo*, XieElement* element, const std::uint8_t* parameters)
{
    return PrepareCodedEncode(element, parameters);
}

bool XieEncodePackBitsPrepare(XiePhotoflo*, XieElement* element, const std::uint8_t* parameters)
{
    return PrepareCodedEncode(element, parameters);
}

// Bytes: 0 interleave, 1 band order (three bands only).
bool XieEncodeJpegBaselinePrepare(XiePhotoflo*, XieElement* element, const std::uint8_t* parameters)
{
    XieBandFormat* formats = element->outputFormats;
    // With another band count the parameter bytes aren't read, and only the last step applies.
    if (element->outputBandCount == 3) {
        if (!OrderValue(parameters[1]) || (parameters[0] != 1 && parameters[0] != 2))
            return false;
        if (parameters[0] == 1) {
            for (int band = 0; band < 3; ++band)
                formats[band].interleave = 1;
            MakeStream(formats[0], formats[0].stride, formats[0].pitch, 1);
            element->outputBandCount = 1;
            return true;
        }
        // Starts at band 1 because the line after this block handles band 0, for planes and for a
        // single band alike.
        for (int band = 1; band < 3; ++band)
            MakeStream(formats[band], formats[band].stride, formats[band].pitch, 0);
    }
    MakeStream(formats[0], formats[0].stride, formats[0].pitch, formats[0].interleave);
    return true;
}
