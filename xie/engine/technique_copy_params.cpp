/*
 * Checks the parameters sent with each technique of a photoflo element and turns them into a form
 * the server can use. A copy function first tests the length in units of 4 bytes, then reads
 * values from the client's bytes through ClientParameters, and separately swaps the multi-byte
 * fields of the element's copy in place. Decoded values go into a zeroed block that NewBlock hangs
 * on the element, except where the copied bytes themselves serve. Colour conversions also run the
 * copy function of a nested white adjustment or gamut technique through CopyNested. False means
 * the parameters are refused; when memory runs out the error is already recorded on the photoflo
 * and the result is true.
 */
#include <cmath>
#include <cstring>

#include "server/protocol/wire.h"
#include "server/swap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/technique_functions.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/xie_extension.h"

// The parser has copied the client's bytes into the element's own copy; a copy function reads
// the client's parameters in the client's order and turns the multi-byte fields of the copy
// into the server's order, so both orders leave the same element behind.

namespace {

// A read-only view of the client's parameters that owns nothing. Swapping happens as a value is
// read and leaves the bytes alone, so reads give the same result before or after the element's
// copy is converted.
struct ClientParameters {
    const std::uint8_t* bytes;
    bool swapped;

    // The index counts 4-byte words, not bytes: Word(6) reads bytes 24 to 27.
    std::uint32_t Word(int n) const
    {
        const std::uint32_t value = GetCard32(bytes, 4 * n);
        return swapped ? __builtin_bswap32(value) : value;
    }
    // Unlike Word and Float this takes a byte offset, because 16-bit fields come in pairs within
    // one word: Half(36) and Half(38) are the two halves of word 9.
    std::uint16_t Half(int offset) const
    {
        const std::uint16_t value = GetCard16(bytes, offset);
        return swapped ? static_cast<std::uint16_t>(__builtin_bswap16(value)) : value;
    }
    // The bits are put in server order as an integer before they are converted; converting first
    // would interpret the bytes of a swapped client in the wrong order.
    double Float(int n) const { return XieIeeeToDouble(Word(n)); }
};

// Asks for the client's byte order once, so that all reads through the returned view agree.
ClientParameters Read(const XiePhotoflo* flo, const std::uint8_t* parameters)
{
    return ClientParameters{parameters, XieFloClientSwapped(flo)};
}

// Swaps whole words of the copy in place over the half-open range fromByte to toByte: 0 to 36
// covers nine words, the last at byte 32. Each range must be passed only once, since a second swap
// restores the client's order. Pairs of 16-bit fields must stay out of the range, or the two
// fields would change places.
void WordsToServerOrder(const XiePhotoflo* flo, std::uint8_t* copy, int fromByte, int toByte)
{
    if (!XieFloClientSwapped(flo))
        return;
    // Testing offset + 4 keeps the last swap inside the range; a tail shorter than a word would be
    // left as it is.
    for (int offset = fromByte; offset + 4 <= toByte; offset += 4)
        SwapCard32At(copy + offset);
}

// For 16-bit fields, one call per field; the offset is in bytes from the start of the parameters.
void HalfToServerOrder(const XiePhotoflo* flo, std::uint8_t* copy, int offset)
{
    if (XieFloClientSwapped(flo))
        SwapCard16At(copy + offset);
}

// The technique-parameter block; null after recording FloAlloc.
template <typename Block>
Block* NewBlock(XiePhotoflo* flo, XieElement* element)
{
    // Zeroed memory matters to the callers: fields they skip, such as the constants of a
    // convolution without parameters, are then 0.
    auto* block = static_cast<Block*>(XieAllocateZeroed(sizeof(Block)));
    // The new block is obtained before the old one is released, so on failure the element still
    // holds the block it had. Callers return true after a null, because false would report bad
    // parameters on top of the recorded FloAlloc.
    if (block == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return nullptr;
    }
    // Replaces a block left by an earlier copy, so the element holds one block at a time.
    XieDeallocate(element->techniqueParameters);
    element->techniqueParameters = block;
    return block;
}

// For techniques whose copied bytes need no conversion and no block: the length is the whole
// check, and neither the element nor its copy is touched.
bool OnlyTheRule(const XieTechnique* technique, std::uint16_t units, bool defaulted)
{
    return XieTechniqueLengthFits(technique, units, defaulted);
}

// Only when no parameters at all come.
bool NoParameters(const XieTechnique* technique, std::uint16_t units, bool defaulted)
{
    return XieTechniqueLengthFits(technique, units, defaulted) && units == 0;
}

// A nested technique of a colour conversion: found (0 is the group's default) and its own
// rule kept, else FloTechnique with the nested group's code.
void CopyNested(XiePhotoflo* flo, XieElement* element, std::uint16_t group, std::uint16_t number, std::uint16_t units,
                const std::uint8_t* parameters, std::uint8_t* destination, const XieTechnique** found)
{
    // The lookup result is stored before the nested copy function runs, so the caller's pointer is
    // set even if that function then refuses the parameters, and is null when the number is
    // unknown.
    const XieTechnique* nested = XieFindTechnique(group, number);
    *found = nested;
    // The null test must come first, as the call goes through the technique found. Number 0 is
    // passed on as defaulted. Failure is recorded on the photoflo and not returned, which is why
    // the conversions still return true after it.
    if (nested == nullptr ||
        !nested->copyParameters(flo, element, nested, parameters, destination, units, number == 0))
        XieFloTechniqueError(flo, element, group, number, units);
}

// Three integers from bytes 0 to 11, then three floats from bytes 12 to 23. The copy is not
// swapped here; each caller does that with one range that also covers the fields following these.
void ReadLevelsAndLuma(const ClientParameters& in, XieColorConversionParameters* block)
{
    for (int i = 0; i < 3; ++i) {
        block->levels[i] = in.Word(i);
        block->luma[i] = in.Float(3 + i);
    }
}

// The gamut of a conversion to RGB: its number and length at `at`, its parameters (which no
// gamut technique takes) behind the fixed parameters.
void CopyGamut(XiePhotoflo* flo, XieElement* element, const ClientParameters& in, std::uint8_t* destination, int at,
               XieColorConversionParameters* block)
{
    // Both values come from the client's bytes, not from the copy, so swapping the copy afterwards
    // cannot disturb them.
    block->gamutNumber = in.Half(at);
    block->gamutUnits = in.Half(at + 2);
    HalfToServerOrder(flo, destination, at);
    HalfToServerOrder(flo, destination, at + 2);
    // Once an error stands, for instance from the white adjustment in CopyCie, the gamut is not
    // looked up and block->gamut keeps its zeroed value. The null pointers passed below mean that
    // a gamut's copy function must not touch parameters or destination.
    if (!XieFloHasError(flo))
        CopyNested(flo, element, XieGamutGroup, block->gamutNumber, block->gamutUnits, nullptr, nullptr,
                   &block->gamut);
}

// CIE conversions: the matrix, then the white adjustment (number and length at 36), its
// parameters from `whiteAt`; conversions to RGB also the gamut (number and length at 40).
bool CopyCie(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique, const std::uint8_t* parameters,
             std::uint8_t* destination, std::uint16_t units, bool defaulted, bool toRgb)
{
    // Shared by both CIE directions. False is possible only before the block is made and the copy
    // changed; later failures are recorded on the photoflo.
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    const ClientParameters in = Read(flo, parameters);
    // A conversion to RGB has four more fixed bytes, the gamut's number and length at 40 and 42,
    // which push the nested parameters from 40 to 44.
    const int whiteAt = toRgb ? 44 : 40;
    // The nested length is the client's own claim, so it is tested against the units really sent.
    // To RGB with three nested units needs 44 + 12 = 56 bytes, hence at least 14 units. The 64-bit
    // arithmetic matches the widths on both sides.
    const std::uint16_t whiteUnits = in.Half(38);
    // The nested block must lie within the parameters sent before any of it is read.
    if (whiteAt + 4 * std::int64_t{whiteUnits} > 4 * std::int64_t{units})
        return false;
    auto* block = NewBlock<XieColorConversionParameters>(flo, element);
    if (block == nullptr)
        return true;
    // Nine floats in the order sent, bytes 0 to 35.
    for (int i = 0; i < 9; ++i)
        block->matrix[i] = in.Float(i);
    block->whiteAdjustNumber = in.Half(36);
    block->whiteAdjustUnits = whiteUnits;
    // The word range stops at 36 because two 16-bit fields follow, which are swapped one by one.
    WordsToServerOrder(flo, destination, 0, 36);
    HalfToServerOrder(flo, destination, 36);
    HalfToServerOrder(flo, destination, 38);
    // The nested parameters are swapped as plain words, whichever white adjustment was named. The
    // range test above keeps this inside the copy.
    WordsToServerOrder(flo, destination, whiteAt, whiteAt + 4 * whiteUnits);
    // The nested function gets the client's bytes, not the copy just swapped, since it applies the
    // client's byte order itself. Its destination is the white point in the block, which stays
    // zero if the technique writes nothing.
    CopyNested(flo, element, XieWhiteAdjustGroup, block->whiteAdjustNumber, whiteUnits, parameters + whiteAt,
               reinterpret_cast<std::uint8_t*>(block->whitePoint), &block->whiteAdjust);
    // Comes last so that an error from the white adjustment is seen by CopyGamut and stops the
    // second lookup.
    if (toRgb)
        CopyGamut(flo, element, in, destination, 40, block);
    return true;
}

}  // namespace

// A single word is the only parameter. The block is made even when none is sent, with a value of
// 0.
bool XieColorAllocAllCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieAllocAllParameters>(flo, element);
    if (block == nullptr)
        return true;
    if (units != 0) {
        block->value = Read(flo, parameters).Word(0);
        WordsToServerOrder(flo, destination, 0, 4);
    }
    return true;
}

// Without parameters this succeeds and makes no block, so code using the element's technique
// parameters cannot take a clip-scale block for granted.
bool XieConstrainClipScaleCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                     const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                     bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    if (units == 0)
        return true;
    auto* block = NewBlock<XieClipScaleParameters>(flo, element);
    if (block == nullptr)
        return true;
    const ClientParameters in = Read(flo, parameters);
    // The client sends all three bands of one field before the next field: input low in words 0 to
    // 2, input high in 3 to 5, output low in 6 to 8, output high in 9 to 11. Band 1 thus takes
    // words 1, 4, 7 and 10. The inputs are floats, the outputs integers.
    for (int i = 0; i < 3; ++i) {
        block->inputLow[i] = in.Float(i);
        block->inputHigh[i] = in.Float(3 + i);
        block->outputLow[i] = in.Word(6 + i);
        block->outputHigh[i] = in.Word(9 + i);
    }
    // Twelve words, floats and integers alike, make 48 bytes.
    WordsToServerOrder(flo, destination, 0, 48);
    return true;
}

bool XieConstrainHardClipCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                    std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

// Its parameters have no gamut, so the white adjustment's own start at byte 40.
bool XieFromRGBCieCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted)
{
    return CopyCie(flo, element, technique, parameters, destination, units, defaulted, false);
}

// Carries a gamut as well, which moves the white adjustment's parameters to byte 44.
bool XieToRGBCieCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                           const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                           bool defaulted)
{
    return CopyCie(flo, element, technique, parameters, destination, units, defaulted, true);
}

bool XieFromRGBYCbCrCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                               const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                               bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieColorConversionParameters>(flo, element);
    if (block == nullptr)
        return true;
    const ClientParameters in = Read(flo, parameters);
    ReadLevelsAndLuma(in, block);
    // The bias follows levels and luma, in words 6 to 8; the nine words together are the 36 bytes
    // swapped below.
    for (int i = 0; i < 3; ++i)
        block->bias[i] = in.Float(6 + i);
    WordsToServerOrder(flo, destination, 0, 36);
    return true;
}

bool XieFromRGBYccCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieColorConversionParameters>(flo, element);
    if (block == nullptr)
        return true;
    const ClientParameters in = Read(flo, parameters);
    ReadLevelsAndLuma(in, block);
    // The same word is kept twice: as raw bits in server order and as a number. A client scale of
    // 1.0 gives the bits 0x3F800000 and the value 1.0.
    block->scaleBits = in.Word(6);
    block->scale = in.Float(6);
    WordsToServerOrder(flo, destination, 0, 28);
    return true;
}

// Has the layout of the conversion from RGB with the gamut's number and length appended at bytes
// 36 and 38.
bool XieToRGBYCbCrCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieColorConversionParameters>(flo, element);
    if (block == nullptr)
        return true;
    const ClientParameters in = Read(flo, parameters);
    ReadLevelsAndLuma(in, block);
    for (int i = 0; i < 3; ++i)
        block->bias[i] = in.Float(6 + i);
    // Must end at 36: CopyGamut swaps the two 16-bit fields that start there, and a word swap over
    // them would exchange number and length.
    WordsToServerOrder(flo, destination, 0, 36);
    CopyGamut(flo, element, in, destination, 36, block);
    return true;
}

// One scale word stands where YCbCr has three bias words, so the fixed part is 28 bytes and the
// gamut starts at 28 instead of 36.
bool XieToRGBYccCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                           const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                           bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieColorConversionParameters>(flo, element);
    if (block == nullptr)
        return true;
    const ClientParameters in = Read(flo, parameters);
    ReadLevelsAndLuma(in, block);
    // Word 6 is stored both as bits and as a number, as in the conversion from RGB.
    block->scaleBits = in.Word(6);
    block->scale = in.Float(6);
    WordsToServerOrder(flo, destination, 0, 28);
    CopyGamut(flo, element, in, destination, 28, block);
    return true;
}

// The block exists even without parameters and then holds three zero constants, so a user of it
// needs no separate case.
bool XieConvolveConstantCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                   const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                   bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieConvolveConstantParameters>(flo, element);
    if (block == nullptr)
        return true;
    if (units != 0) {
        const ClientParameters in = Read(flo, parameters);
        // The values are narrowed to float for storage, one for each of three bands.
        for (int i = 0; i < 3; ++i)
            block->constants[i] = static_cast<float>(in.Float(i));
        WordsToServerOrder(flo, destination, 0, 12);
    }
    return true;
}

// The decode techniques' parameters are all bytes: the copy the parser made is the copy.
bool XieDecodeUncompressedSingleCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique,
                                           const std::uint8_t*, std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodeUncompressedTripleCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique,
                                           const std::uint8_t*, std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodeG31DCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                             std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodeG32DCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                             std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodeG42DCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                             std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodeJpegBaselineCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                     std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodeTiff2CopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                              std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieDecodePackBitsCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                 std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

// Any parameters at all are refused, so there is nothing to swap or store.
bool XieDitherErrorDiffusionCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                       std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

// The element's copy has room for this byte behind its fixed fields even when none was sent.
bool XieDitherOrderedCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique,
                                const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    // The value stays in the element's copy and not in a block, with 4 standing in when none was
    // sent. A single byte has no byte order to convert.
    destination[0] = units == 0 ? 4 : parameters[0];
    return true;
}

bool XieEncodeUncompressedSingleCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique,
                                           const std::uint8_t*, std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieEncodeUncompressedTripleCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique,
                                           const std::uint8_t*, std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieEncodeG31DCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                             std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

// Only the word at bytes 4 to 7 depends on byte order; bytes 0 to 3 stay as the parser copied
// them. No block is made.
bool XieEncodeG32DCopyParams(XiePhotoflo* flo, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                             std::uint8_t* destination, std::uint16_t units, bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    WordsToServerOrder(flo, destination, 4, 8);  // the K factor
    return true;
}

bool XieEncodeG42DCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                             std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

// The three tables follow from byte 16; their lengths, each a multiple of 4, must keep them
// within the parameters sent before a table is read.
bool XieEncodeJpegBaselineCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                     const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                     bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    // All checks on the table lengths use the client's bytes and are done before the copy or the
    // element changes, so a refusal leaves both as they were.
    const ClientParameters in = Read(flo, parameters);
    std::uint16_t lengths[3];
    std::int64_t end = 16;
    for (int i = 0; i < 3; ++i) {
        // The lengths are 16-bit fields at bytes 8, 10 and 12, counted in bytes.
        lengths[i] = in.Half(8 + 2 * i);
        if (lengths[i] % 4 != 0)
            return false;
        end += lengths[i];
    }
    // Lengths of 64, 0 and 32 give an end of 16 + 96 = 112 bytes, so at least 28 units must have
    // been sent. More than needed is not refused here.
    if (end > 4 * std::int64_t{units})
        return false;
    for (int i = 0; i < 3; ++i)
        HalfToServerOrder(flo, destination, 8 + 2 * i);
    auto* block = NewBlock<XieJpegEncodeParameters>(flo, element);
    if (block == nullptr)
        return true;
    // The tables are not duplicated: the block points into the element's own copy, which must
    // therefore outlive the block and not be moved, and the pointers must not be freed on their
    // own. Pointing into the client's bytes instead would tie the block to the request.
    const std::uint8_t* table = destination + 16;
    for (int i = 0; i < 3; ++i) {
        block->lengths[i] = lengths[i];
        // A null pointer marks a table that was not sent. With lengths 64, 0 and 32 the pointers
        // are to byte 16, null and byte 80.
        block->tables[i] = lengths[i] == 0 ? nullptr : table;
        table += lengths[i];
    }
    return true;
}

bool XieEncodeTiff2CopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                              std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

bool XieEncodePackBitsCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                 std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return OnlyTheRule(technique, units, defaulted);
}

// CopyGamut reaches a gamut technique with null parameters and destination, so this function must
// judge by the length alone.
bool XieGamutCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*, std::uint8_t*,
                        std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

bool XieGeometryAntialiasCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                    std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

bool XieGeometryBilinearCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                   std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

bool XieGeometryGaussianCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                   const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                   bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    const ClientParameters in = Read(flo, parameters);
    // Bytes 0 and 1 hold radius and simple; the floats begin in the next word, at bytes 4 and 8.
    const double sigma = in.Float(1);
    const double normalize = in.Float(2);
    const std::uint8_t radius = parameters[0];
    // Radius and sigma must not be zero. The negated comparison refuses a normalize of zero or
    // less and also NaN, for which a plain normalize <= 0.0 would be false. Refusing here comes
    // before the copy is swapped or a block made.
    if (radius == 0 || sigma == 0.0 || !(normalize > 0.0))
        return false;
    // Starts at 4 so that the single bytes in the first word keep their places.
    WordsToServerOrder(flo, destination, 4, 12);
    auto* block = NewBlock<XieGeometryGaussianParameters>(flo, element);
    if (block == nullptr)
        return true;
    block->sigma = sigma;
    block->normalize = normalize;
    block->radius = radius;
    block->simple = parameters[1];
    return true;
}

// Named without parameters, as when defaulted, the modify value is 2.
bool XieGeometryNearestNeighborCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                          const std::uint8_t* parameters, std::uint8_t*, std::uint16_t units,
                                          bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    // The block is made in either case, so the modify value can be read from it without knowing
    // whether parameters came.
    auto* block = NewBlock<XieNearestNeighborParameters>(flo, element);
    if (block == nullptr)
        return true;
    // The first byte is read only if something was sent. The default goes into the block alone;
    // the element's copy is not changed.
    block->modify = units == 0 ? 2 : parameters[0];
    return true;
}

bool XieHistogramFlatCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

bool XieHistogramGaussianCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                    const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                    bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieHistogramGaussianParameters>(flo, element);
    if (block == nullptr)
        return true;
    // Two floats, mean then sigma, fill the 8 bytes swapped below.
    const ClientParameters in = Read(flo, parameters);
    block->mean = in.Float(0);
    block->sigma = in.Float(1);
    WordsToServerOrder(flo, destination, 0, 8);
    return true;
}

bool XieHistogramHyperbolicCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                      const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                      bool defaulted)
{
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    auto* block = NewBlock<XieHistogramHyperbolicParameters>(flo, element);
    if (block == nullptr)
        return true;
    // The float is in word 1, because the first word carries the shape in its byte 0.
    block->constant = Read(flo, parameters).Float(1);
    block->shape = parameters[0];
    // Leaves out the first word: swapping it would move the shape from byte 0 to byte 3 of the
    // copy.
    WordsToServerOrder(flo, destination, 4, 8);
    return true;
}

// Writes nothing to its destination, so a CIE conversion naming it keeps the zeros of its new
// block as white point.
bool XieWhiteAdjustNoneCopyParams(XiePhotoflo*, XieElement*, const XieTechnique* technique, const std::uint8_t*,
                                  std::uint8_t*, std::uint16_t units, bool defaulted)
{
    return NoParameters(technique, units, defaulted);
}

// The white point goes where the conversion that nests this technique keeps it.
bool XieWhiteAdjustCieLabShiftCopyParams(XiePhotoflo* flo, XieElement*, const XieTechnique* technique,
                                         const std::uint8_t* parameters, std::uint8_t* destination,
                                         std::uint16_t units, bool defaulted)
{
    // Called through CopyNested, with the client's unswapped bytes as parameters. The copy is not
    // converted here, as CopyCie has already swapped these words there.
    if (!XieTechniqueLengthFits(technique, units, defaulted))
        return false;
    const ClientParameters in = Read(flo, parameters);
    double white[3];
    for (int i = 0; i < 3; ++i)
        white[i] = in.Float(i);
    // The destination is no byte-for-byte copy of what was sent: three 4-byte floats come in and
    // three doubles go out, so it must have room for sizeof white, 24 bytes with 8-byte doubles.
    std::memcpy(destination, white, sizeof white);
    return true;
}
