/*
 * Holds the tables of techniques an element can name, grouped by kind, and answers lookups and the
 * client's query from them. XieInitTechniques has to run first, because it fills in the name
 * lengths, reply sizes and default positions that both the lookup by number 0 and the query
 * handler read. The same tables then drive the parameter length check, since a found row carries
 * its own word count and flags. The rest converts 32-bit IEEE values from a client to doubles, in
 * either byte order.
 */
#include "xie/engine/techniques.h"

#include <cmath>
#include <cstring>

#include "extensions/request_conventions.h"
#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/technique_functions.h"

namespace {

// The same value goes into all rows and is sent unchanged in byte 4 of a query entry.
constexpr std::uint8_t Speed = 128;

// One row: name, no-parameters-needed, optional, exact, words, number, group, copy.
constexpr XieTechnique Row(const char* name, std::uint8_t none, std::uint8_t optional, std::uint8_t exact,
                           std::uint16_t words, std::uint16_t number, std::uint16_t group, XieCopyParamsProc copy,
                           XiePrepareTechniqueProc prepare)
{
    // The two zeros after Speed are nameLength and replyWords, which stay 0 until
    // XieInitTechniques computes them. The trailing nulls are the decode and encode prepare slots,
    // so a row built here must be prepared through `prepare`.
    return XieTechnique{Speed, 0,      0,     name, none,    optional, exact,
                        words, number, group, copy, prepare, nullptr,  nullptr};
}

// Decode rows fill prepareDecode and leave the other two prepare pointers null, because that
// function has a different signature. Both parameter flags are fixed at 0, so a decode technique
// cannot be named with its parameters left out.
constexpr XieTechnique DecodeRow(const char* name, std::uint8_t exact, std::uint16_t words, std::uint16_t number,
                                 XieCopyParamsProc copy, XiePrepareDecodeProc prepare)
{
    return XieTechnique{Speed,          0,    0,       name,    0,      0, exact, words, number,
                        XieDecodeGroup, copy, nullptr, prepare, nullptr};
}

// Same shape as DecodeRow, but the function lands in prepareEncode, the last field; the order of
// the nulls decides which slot is filled.
constexpr XieTechnique EncodeRow(const char* name, std::uint8_t exact, std::uint16_t words, std::uint16_t number,
                                 XieCopyParamsProc copy, XiePrepareEncodeProc prepare)
{
    return XieTechnique{Speed,          0,    0,       name,    0,      0, exact, words, number,
                        XieEncodeGroup, copy, nullptr, nullptr, prepare};
}

// The technique arrays are not const because XieInitTechniques writes into their rows.
XieTechnique ColorAllocTechniques[] = {
    Row("ALLOC-ALL", 0, 0, 1, 1, 2, XieColorAllocGroup, XieColorAllocAllCopyParams, XieColorAllocAllPrepare),
};

XieTechnique ConstrainTechniques[] = {
    Row("CLIP-SCALE", 1, 1, 1, 12, 2, XieConstrainGroup, XieConstrainClipScaleCopyParams,
        XieConstrainClipScalePrepare),
    Row("HARD-CLIP", 1, 1, 1, 0, 4, XieConstrainGroup, XieConstrainHardClipCopyParams, XieConstrainHardClipPrepare),
};

// For the two CIE rows the exact flag is 0, so 10 words is a minimum and longer parameters pass
// the length check. The YCbCr and YCC rows accept exactly 9 and 7 words.
XieTechnique FromRGBTechniques[] = {
    Row("CIELAB", 0, 0, 0, 10, 2, XieConvertFromRGBGroup, XieFromRGBCieCopyParams, XieFromRGBCiePrepare),
    Row("CIEXYZ", 0, 0, 0, 10, 4, XieConvertFromRGBGroup, XieFromRGBCieCopyParams, XieFromRGBCiePrepare),
    Row("YCbCr", 0, 0, 1, 9, 6, XieConvertFromRGBGroup, XieFromRGBYCbCrCopyParams, XieFromRGBYCbCrPrepare),
    Row("YCC", 0, 0, 1, 7, 8, XieConvertFromRGBGroup, XieFromRGBYccCopyParams, XieFromRGBYccPrepare),
};

XieTechnique ToRGBTechniques[] = {
    Row("CIELAB", 0, 0, 0, 11, 2, XieConvertToRGBGroup, XieToRGBCieCopyParams, XieToRGBCiePrepare),
    Row("CIEXYZ", 0, 0, 0, 11, 4, XieConvertToRGBGroup, XieToRGBCieCopyParams, XieToRGBCiePrepare),
    Row("YCbCr", 0, 0, 1, 10, 6, XieConvertToRGBGroup, XieToRGBYCbCrCopyParams, XieToRGBYCbCrPrepare),
    Row("YCC", 0, 0, 1, 8, 8, XieConvertToRGBGroup, XieToRGBYccCopyParams, XieToRGBYccPrepare),
};

XieTechnique ConvolveTechniques[] = {
    Row("CONSTANT", 0, 1, 1, 3, 2, XieConvolveGroup, XieConvolveConstantCopyParams, XieConvolveConstantPrepare),
};

// These numbers match those of the encode rows of the same name, but the word counts may differ:
// CCITT-G32D takes 1 word here and 2 for encoding.
XieTechnique DecodeTechniques[] = {
    DecodeRow("UNCOMPRESSED-SINGLE", 1, 2, 2, XieDecodeUncompressedSingleCopyParams,
              XieDecodeUncompressedSinglePrepare),
    DecodeRow("UNCOMPRESSED-TRIPLE", 1, 4, 3, XieDecodeUncompressedTripleCopyParams,
              XieDecodeUncompressedTriplePrepare),
    DecodeRow("CCITT-G31D", 1, 1, 4, XieDecodeG31DCopyParams, XieDecodeG31DPrepare),
    DecodeRow("CCITT-G32D", 1, 1, 6, XieDecodeG32DCopyParams, XieDecodeG32DPrepare),
    DecodeRow("CCITT-G42D", 1, 1, 8, XieDecodeG42DCopyParams, XieDecodeG42DPrepare),
    DecodeRow("JPEG-BASELINE", 0, 1, 10, XieDecodeJpegBaselineCopyParams, XieDecodeJpegBaselinePrepare),
    DecodeRow("TIFF-2", 1, 1, 14, XieDecodeTiff2CopyParams, XieDecodeTiff2Prepare),
    DecodeRow("TIFF-PACKBITS", 1, 1, 16, XieDecodePackBitsCopyParams, XieDecodePackBitsPrepare),
};

XieTechnique DitherTechniques[] = {
    Row("ERROR-DIFFUSION", 1, 1, 1, 1, 2, XieDitherGroup, XieDitherErrorDiffusionCopyParams,
        XieDitherErrorDiffusionPrepare),
    Row("ORDERED", 0, 1, 1, 1, 4, XieDitherGroup, XieDitherOrderedCopyParams, XieDitherOrderedPrepare),
};

XieTechnique EncodeTechniques[] = {
    EncodeRow("UNCOMPRESSED-SINGLE", 1, 1, 2, XieEncodeUncompressedSingleCopyParams,
              XieEncodeUncompressedSinglePrepare),
    EncodeRow("UNCOMPRESSED-TRIPLE", 1, 3, 3, XieEncodeUncompressedTripleCopyParams,
              XieEncodeUncompressedTriplePrepare),
    EncodeRow("CCITT-G31D", 1, 1, 4, XieEncodeG31DCopyParams, XieEncodeG31DPrepare),
    EncodeRow("CCITT-G32D", 1, 2, 6, XieEncodeG32DCopyParams, XieEncodeG32DPrepare),
    EncodeRow("CCITT-G42D", 1, 1, 8, XieEncodeG42DCopyParams, XieEncodeG42DPrepare),
    EncodeRow("JPEG-BASELINE", 0, 4, 10, XieEncodeJpegBaselineCopyParams, XieEncodeJpegBaselinePrepare),
    EncodeRow("TIFF-2", 1, 1, 14, XieEncodeTiff2CopyParams, XieEncodeTiff2Prepare),
    EncodeRow("TIFF-PACKBITS", 1, 1, 16, XieEncodePackBitsCopyParams, XieEncodePackBitsPrepare),
};

// Both rows take no parameters and share their functions, so the number alone tells them apart.
XieTechnique GamutTechniques[] = {
    Row("NONE", 1, 1, 1, 0, 1, XieGamutGroup, XieGamutCopyParams, XieGamutPrepare),
    Row("CLIP-RGB", 1, 1, 1, 0, 2, XieGamutGroup, XieGamutCopyParams, XieGamutPrepare),
};

XieTechnique GeometryTechniques[] = {
    Row("ANTIALIAS", 1, 1, 1, 0, 2, XieGeometryGroup, XieGeometryAntialiasCopyParams, XieGeometryAntialiasPrepare),
    Row("BILINEAR-INTERPOLATION", 1, 1, 1, 0, 8, XieGeometryGroup, XieGeometryBilinearCopyParams,
        XieGeometryBilinearPrepare),
    Row("GAUSSIAN", 0, 0, 1, 3, 10, XieGeometryGroup, XieGeometryGaussianCopyParams, XieGeometryGaussianPrepare),
    Row("NEAREST-NEIGHBOR", 0, 1, 1, 1, 12, XieGeometryGroup, XieGeometryNearestNeighborCopyParams,
        XieGeometryNearestNeighborPrepare),
};

XieTechnique HistogramTechniques[] = {
    Row("FLAT", 1, 1, 1, 0, 2, XieHistogramGroup, XieHistogramFlatCopyParams, XieHistogramFlatPrepare),
    Row("GAUSSIAN", 0, 0, 1, 2, 4, XieHistogramGroup, XieHistogramGaussianCopyParams, XieHistogramGaussianPrepare),
    Row("HYPERBOLIC", 0, 0, 1, 2, 6, XieHistogramGroup, XieHistogramHyperbolicCopyParams,
        XieHistogramHyperbolicPrepare),
};

XieTechnique WhiteAdjustTechniques[] = {
    Row("NONE", 1, 1, 1, 0, 1, XieWhiteAdjustGroup, XieWhiteAdjustNoneCopyParams, XieWhiteAdjustNonePrepare),
    Row("CIELAB-SHIFT", 0, 0, 1, 3, 2, XieWhiteAdjustGroup, XieWhiteAdjustCieLabShiftCopyParams,
        XieWhiteAdjustCieLabShiftPrepare),
};

// Taking the array by reference makes the count follow the rows, and passing a plain pointer fails
// to compile.
template <std::size_t N>
constexpr std::uint16_t CountOf(const XieTechnique (&)[N])
{
    return static_cast<std::uint16_t>(N);
}

// The third value is the default technique's number, not its position; 0 means the group has no
// default. Positions are looked up by XieInitTechniques, so rows may be reordered, but a default
// must keep naming an existing number.
XieTechniqueGroup Groups[] = {
    {XieColorAllocGroup, CountOf(ColorAllocTechniques), 2, 0, 0, ColorAllocTechniques},
    {XieConstrainGroup, CountOf(ConstrainTechniques), 0, 0, 0, ConstrainTechniques},
    {XieConvertFromRGBGroup, CountOf(FromRGBTechniques), 0, 0, 0, FromRGBTechniques},
    {XieConvertToRGBGroup, CountOf(ToRGBTechniques), 0, 0, 0, ToRGBTechniques},
    {XieConvolveGroup, CountOf(ConvolveTechniques), 2, 0, 0, ConvolveTechniques},
    {XieDecodeGroup, CountOf(DecodeTechniques), 0, 0, 0, DecodeTechniques},
    {XieDitherGroup, CountOf(DitherTechniques), 2, 0, 0, DitherTechniques},
    {XieEncodeGroup, CountOf(EncodeTechniques), 0, 0, 0, EncodeTechniques},
    {XieGamutGroup, CountOf(GamutTechniques), 1, 0, 0, GamutTechniques},
    {XieGeometryGroup, CountOf(GeometryTechniques), 12, 0, 0, GeometryTechniques},
    {XieHistogramGroup, CountOf(HistogramTechniques), 0, 0, 0, HistogramTechniques},
    {XieWhiteAdjustGroup, CountOf(WhiteAdjustTechniques), 1, 0, 0, WhiteAdjustTechniques},
};

constexpr std::uint16_t GroupCount = sizeof Groups / sizeof Groups[0];

// Linear search by code; the pointer returned is into Groups itself, which lets callers compare
// groups by address.
XieTechniqueGroup* FindGroup(std::uint16_t code)
{
    for (XieTechniqueGroup& group : Groups)
        if (group.code == code)
            return &group;
    return nullptr;
}

constexpr int EntryHeaderSize = 8;

// One QueryTechniques entry: the header, the name padded to 4 bytes.
std::uint8_t* PutEntry(std::uint8_t* at, const XieTechnique& technique, bool swapped)
{
    // The byte is 1 when parameters must be supplied: 1 for ALLOC-ALL, which has both flags 0, but
    // 0 for NEAREST-NEIGHBOR, whose parameters are optional.
    at[0] = technique.noParametersNeeded == 0 && technique.parametersOptional == 0 ? 1 : 0;
    at[1] = static_cast<std::uint8_t>(technique.group);
    PutCard16(at, 2, technique.number);
    // The number is the one field here wider than a byte, so it alone needs swapping for a client
    // of the other byte order.
    if (swapped)
        std::swap(at[2], at[3]);
    at[4] = technique.speed;
    at[5] = technique.nameLength;
    // The name is copied without a terminator; its length is in byte 5. The padding after it, like
    // bytes 6 and 7, is not written and relies on the buffer being zeroed beforehand.
    std::memcpy(at + EntryHeaderSize, technique.name, technique.nameLength);
    // Advances by the size computed at initialisation, so the entries exactly fill a buffer sized
    // from the same word counts.
    return at + std::size_t{technique.replyWords} * 4;
}

}  // namespace

XieTechniqueTable XieTechniques = {GroupCount, 0, 0, 0, 0, Groups};

bool XieInitTechniques()
{
    XieTechniqueTable& table = XieTechniques;
    // Totals are reset before being summed again, so a second call gives the same result instead
    // of doubling them.
    table.defaultCount = 0;
    table.techniqueCount = 0;
    table.replyWords = 0;
    table.defaultReplyWords = 0;
    bool complete = true;
    for (XieTechniqueGroup& group : Groups) {
        group.replyWords = 0;
        bool defaultFound = false;
        for (std::uint16_t i = 0; i < group.techniqueCount; ++i) {
            XieTechnique& technique = group.techniques[i];
            technique.nameLength = static_cast<std::uint8_t>(std::strlen(technique.name));
            // Header of 8 bytes plus the name, rounded up to whole words: ALLOC-ALL has 9 letters,
            // so (9 + 11) / 4 = 5 words, or 20 bytes for 17 used.
            technique.replyWords = static_cast<std::uint8_t>((technique.nameLength + 11) / 4);
            group.replyWords += technique.replyWords;
            // Numbers must be unique within a group: a repeated default number would be counted
            // twice here, while the query sends one entry per group.
            if (group.defaultNumber != 0 && technique.number == group.defaultNumber) {
                group.defaultIndex = i;
                defaultFound = true;
                ++table.defaultCount;
                table.defaultReplyWords += technique.replyWords;
            }
        }
        // A default that matches no row leaves defaultIndex as it was, so on a false result
        // lookups by number 0 cannot be relied on.
        if (group.defaultNumber != 0 && !defaultFound)
            complete = false;
        table.replyWords += group.replyWords;
        table.techniqueCount = static_cast<std::uint16_t>(table.techniqueCount + group.techniqueCount);
    }
    return complete;
}

const XieTechnique* XieFindTechnique(std::uint16_t groupCode, std::uint16_t number)
{
    const XieTechniqueGroup* group = FindGroup(groupCode);
    if (group == nullptr)
        return nullptr;
    // Number 0 relies on defaultIndex. For geometry the default 12 is at index 3; before
    // XieInitTechniques has run the index is still 0 and would pick ANTIALIAS.
    if (number == 0)
        return group->defaultNumber == 0 ? nullptr : &group->techniques[group->defaultIndex];
    for (std::uint16_t i = 0; i < group->techniqueCount; ++i)
        if (group->techniques[i].number == number)
            return &group->techniques[i];
    return nullptr;
}

// Sizes the list from the precomputed totals, then fills it with a loop that must select the same
// entries; a change to one selection needs the same change in the other, or the buffer is overrun
// or part of it stays empty.
int HandleXieQueryTechniques(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    // 0 asks for the defaults, 1 for all techniques, and other values are taken as a group code.
    // Group codes start at 2, so they cannot clash with the first two.
    const std::uint8_t selector = client->request[4];
    const XieTechniqueGroup* only = nullptr;
    std::uint32_t words = 0;
    std::uint16_t entries = 0;
    if (selector == 0) {
        words = XieTechniques.defaultReplyWords;
        entries = XieTechniques.defaultCount;
    } else if (selector == 1) {
        words = XieTechniques.replyWords;
        entries = XieTechniques.techniqueCount;
    } else {
        only = FindGroup(selector);
        if (only == nullptr) {
            client->errorValue = selector;
            return BadValue;
        }
        words = only->replyWords;
        entries = only->techniqueCount;
    }
    // Zeroed memory matters because PutEntry leaves the padding and two header bytes untouched,
    // and they are sent to the client.
    auto* list = words == 0 ? nullptr : static_cast<std::uint8_t*>(XieAllocateZeroed(std::int64_t{words} * 4));
    if (words != 0 && list == nullptr)
        return BadAlloc;
    std::uint8_t* at = list;
    for (const XieTechniqueGroup& group : Groups) {
        // `only` points into Groups, so comparing addresses is enough to pick out the requested
        // group.
        if (only != nullptr && &group != only)
            continue;
        if (selector == 0) {
            // Groups without a default are skipped, matching the totals, which count a group's
            // default only when its number is not 0.
            if (group.defaultNumber != 0)
                at = PutEntry(at, group.techniques[group.defaultIndex], client->swapped);
            continue;
        }
        for (std::uint16_t i = 0; i < group.techniqueCount; ++i)
            at = PutEntry(at, group.techniques[i], client->swapped);
    }
    // The fixed reply goes out before the list, and its length field is given `words`, the same
    // figure that sizes the bytes written after it.
    std::uint8_t reply[ReplySize] = {};
    BeginExtensionReply(reply, client, words);
    PutCard16(reply, 8, entries);
    SendExtensionReply(client, reply, {8}, {});
    WriteBytesToClient(client, static_cast<std::int32_t>(words * 4), list);
    XieDeallocate(list);
    return Success;
}

bool XieTechniqueLengthFits(const XieTechnique* technique, std::uint16_t units, bool defaulted)
{
    // A defaulted technique must come with no parameters, even where naming it requires some:
    // ALLOC-ALL needs 1 word when named but 0 as the default.
    if (defaulted)
        return units == 0;
    // Checked before the exact rule, so an optional technique accepts none or its full count:
    // CLIP-SCALE passes with 0 or 12 words and fails with 5.
    if (units == 0 && technique->parametersOptional != 0)
        return true;
    if (technique->exactLength != 0)
        return units == technique->parameterWords;
    return units >= technique->parameterWords;
}

double XieIeeeToDouble(std::uint32_t bits)
{
    // Masks off the sign, so negative zero also gives plain 0.0. Without this test a zero pattern
    // would come out as 2^-127, because the implicit leading 1 is added below.
    if ((bits & 0x7FFFFFFF) == 0)
        return 0.0;
    const double sign = (bits & 0x80000000) != 0 ? -1.0 : 1.0;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    // Divides the 23 fraction bits by 2^23, giving a value from 0 up to but not including 1.
    const double mantissa = static_cast<double>(bits & 0x7FFFFF) / 8388608.0;
    // 0xC0200000 has the sign set, exponent 128 and fraction 0.25, so it gives -1.25 * 2^1 = -2.5.
    // Exponent 255 gets no separate treatment and gives a finite number of 2^128 or more.
    return sign * std::ldexp(1.0 + mantissa, exponent - 127);
}

void XieIeeeArrayToDoubles(const std::uint8_t* values, double* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = XieIeeeToDouble(GetCard32(values, 4 * i));
}

// The bytes are reversed before decoding, since the sign and exponent must be in place first: a
// word read as 0x0000803F becomes 0x3F800000, which is 1.0.
void XieSwappedIeeeArrayToDoubles(const std::uint8_t* values, double* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = XieIeeeToDouble(__builtin_bswap32(GetCard32(values, 4 * i)));
}

bool XieFloClientSwapped(const XiePhotoflo* flo)
{
    // With no latest requester the answer is false, meaning values are taken in the server's own
    // byte order.
    return flo->latestRequester != nullptr && flo->latestRequester->swapped;
}
