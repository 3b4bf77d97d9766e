// Preparation of the process elements: the formats arriving from their sources checked against
// what each does, copied into its inputs, its output formats computed, and its technique's
// prepare run.

#include <cstring>

#include "server/protocol/wire.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/colormap.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/resources.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// A range test on the class number, so it holds only while the canonical classes are numbered
// below the limit. Float data counts as canonical here: XiePrepareBandExtract makes this test
// first and then handles a float band.
bool Canonical(const XieBandFormat& format)
{
    return format.dataClass < XieCanonicalClassLimit;
}

// Marks the classes whose level count is part of the format. SecondSourceMatches compares levels
// only for these, and XiePrepareUnconstrain sets levels to 0 when it turns a band into float.
bool Constrained(const XieBandFormat& format)
{
    return format.dataClass < XieConstrainedClassLimit;
}

// Bit n of the mask stands for band n, so a mask of 0x5 selects bands 0 and 2 and leaves out band
// 1.
bool Selected(std::uint8_t mask, int band)
{
    return (mask & (1u << band)) != 0;
}

// Input `index` takes its source's output formats; an input without a source keeps none.
XieElementInput& Take(XieElement* element, int index)
{
    // The reference points into the element itself, so what is taken here is what later helpers
    // find in element->inputs. An input has to be taken before its formats are read, or they are
    // those of an earlier prepare.
    XieElementInput& input = element->inputs[index];
    if (input.source != nullptr) {
        input.bandCount = input.source->outputBandCount;
        std::memcpy(input.formats, input.source->outputFormats, sizeof input.formats);
    } else {
        // The formats array is left as it was, so only the count of 0 says that nothing in it is
        // valid. Loops over the bands then do nothing, and code that reads formats[0] directly has
        // to test bandCount first.
        input.bandCount = 0;
    }
    return input;
}

// Copies the whole format array whatever the band count. Callers use it as a starting point and
// then overwrite the fields their operation changes, so a band they leave alone keeps its input's
// size, levels and pitch.
void OutputsFrom(XieElement* element, const XieElementInput& input)
{
    element->outputBandCount = input.bandCount;
    std::memcpy(element->outputFormats, input.formats, sizeof element->outputFormats);
}

// The result is false in every case, so that a caller can record the error and leave in one return
// statement, or chain it behind a condition as SecondSourceMatches does.
bool Refuse(XiePhotoflo* flo, XieElement* element, std::uint8_t code)
{
    XieFloElementError(flo, element, code);
    return false;
}

// Output depths from the levels; a refusal that recorded nothing of its own is `code`.
bool SetDepthsOr(XiePhotoflo* flo, XieElement* element, std::uint8_t code)
{
    if (XieSetOutputDepths(element, flo))
        return true;
    // An error recorded while the depths were computed is the more exact one and must not be
    // replaced by the general code.
    if (!XieFloHasError(flo))
        XieFloElementError(flo, element, code);
    return false;
}

// Every band canonical, and none that the mask selects of class Bit.
bool CanonicalNoSelectedBit(const XieElementInput& input, std::uint8_t mask)
{
    for (int band = 0; band < input.bandCount; ++band) {
        if (!Canonical(input.formats[band]))
            return false;
        if (Selected(mask, band) && input.formats[band].dataClass == XieBitClass)
            return false;
    }
    return true;
}

bool AllCanonical(const XieElementInput& input)
{
    for (int band = 0; band < input.bandCount; ++band)
        if (!Canonical(input.formats[band]))
            return false;
    return true;
}

// The domain source is the last input; it must be one band of Bit or run data.
bool DomainCheck(XiePhotoflo* flo, XieElement* element, std::uint16_t domainTag)
{
    // A tag of 0 means that the element has no domain, and then its last input is an ordinary
    // source that must not be tested as one.
    if (domainTag == 0)
        return true;
    const XieElementInput& domain = Take(element, element->inputCount - 1);
    if (domain.bandCount != 1 ||
        (domain.formats[0].dataClass != XieBitClass && domain.formats[0].dataClass != XieRunClass)) {
        XieFloDomainError(flo, element, domainTag);
        return false;
    }
    return true;
}

// Source 2 (input 1) against source 1 over the bands that count.
bool SecondSourceMatches(XiePhotoflo* flo, XieElement* element, std::uint8_t counting, bool canonical)
{
    // Input 0 is read as it stands, so the caller must have taken it already; only input 1 is
    // taken here.
    const XieElementInput& first = element->inputs[0];
    const XieElementInput& second = Take(element, 1);
    // A difference in band count ends the check before the loop starts, so formats beyond the
    // shorter list are not compared. Width and height are not compared at all.
    bool ok = second.bandCount == first.bandCount;
    for (int band = 0; ok && band < first.bandCount; ++band) {
        if (!Selected(counting, band))
            continue;
        // Both bands need the same class, and for constrained classes also the same levels: 256
        // against 128 is refused. Bands outside those classes match on class alone. A band not in
        // `counting` may differ freely.
        const XieBandFormat& a = first.formats[band];
        const XieBandFormat& b = second.formats[band];
        if (canonical && (!Canonical(a) || !Canonical(b)))
            ok = false;
        else if (a.dataClass != b.dataClass || (Constrained(a) && a.levels != b.levels))
            ok = false;
    }
    return ok || Refuse(flo, element, FloMatch);
}

// Three bands of one width and height.
bool ThreeOfOneSize(const XieElementInput& input)
{
    if (input.bandCount != 3)
        return false;
    // Bands 1 and 2 are each compared with band 0, which is enough for all three to agree.
    for (int band = 1; band < 3; ++band)
        if (input.formats[band].width != input.formats[0].width ||
            input.formats[band].height != input.formats[0].height)
            return false;
    return true;
}

// Clearing the lowest set bit leaves 0 only when there was a single one: 8 & 7 is 0, but 6 & 5 is
// 4. Zero would pass that test too, so it is excluded by itself.
bool IsPowerOfTwo(std::uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Bits needed to count `size` values.
std::uint32_t BitsFor(std::uint64_t size)
{
    std::uint32_t bits = 0;
    // Rounds up to the next whole bit: 256 gives 8, 257 gives 9, and 0 or 1 give 0. The bound on
    // bits is tested first because a shift of a 64-bit value by 64 is undefined.
    while (bits < 64 && (std::uint64_t{1} << bits) < size)
        ++bits;
    return bits;
}

// With BitsFor this rounds a size up to a power of two: 200 entries need 8 bits, which gives 256
// levels. 64 bits or more give 0, since the shift would be undefined.
std::uint64_t LevelsOfBits(std::uint32_t bits)
{
    return bits >= 64 ? 0 : std::uint64_t{1} << bits;
}

// The technique's own prepare; a refusal that recorded nothing is FloTechnique with the
// element's technique fields.
bool PrepareTechnique(XiePhotoflo* flo, XieElement* element, std::uint16_t group, int numberAt)
{
    // Callers fill in the inputs and output formats before this call, so a technique's prepare can
    // read both. An element without a technique, or a technique without a prepare, passes.
    const XieTechnique* technique = element->technique;
    if (technique == nullptr || technique->prepare == nullptr || technique->prepare(flo, element))
        return true;
    if (!XieFloHasError(flo))
        XieFloTechniqueError(flo, element, group, GetCard16(element->protocolElement, numberAt),
                             GetCard16(element->protocolElement, numberAt + 2));
    return false;
}

// The channel facts of a colormap the index conversions keep.
struct ColormapFacts {
    // Numbered as in the X protocol, from 0 for StaticGray to 5 for DirectColor. The odd numbers
    // are the classes whose colormap cells can be written.
    std::int32_t visualClass;
    // Can be null, in which case the entries, masks and shifts stay 0.
    VisualRecord* visual;
    std::uint32_t entries;
    std::uint32_t masks[3];
    std::uint32_t shifts[3];
    // Number of pixel values the colormap covers. It is 64 bits wide because masks that fill 32
    // bits give a size of 2 to the power 32.
    std::uint64_t size;
};

// Position of the lowest set bit, so 0xFF00 gives 8. A mask of 0 is answered separately because
// __builtin_ctz is undefined for it.
std::uint32_t ShiftOf(std::uint32_t mask)
{
    return mask == 0 ? 0 : static_cast<std::uint32_t>(__builtin_ctz(mask));
}

ColormapFacts FactsOf(const ColormapRecord* colormap)
{
    // The empty braces zero every field, which the case of a colormap without a visual depends on.
    ColormapFacts facts{};
    facts.visualClass = colormap->visualClass;
    facts.visual = colormap->visual;
    if (facts.visual != nullptr) {
        // Going through 16 unsigned bits keeps a count above 32767 from being sign-extended into a
        // huge number should the field be a signed 16-bit one.
        facts.entries = static_cast<std::uint32_t>(static_cast<std::uint16_t>(facts.visual->colormapEntries));
        facts.masks[0] = facts.visual->redMask;
        facts.masks[1] = facts.visual->greenMask;
        facts.masks[2] = facts.visual->blueMask;
        for (int i = 0; i < 3; ++i)
            facts.shifts[i] = ShiftOf(facts.masks[i]);
    }
    // Classes below 4 index a single table, so the entry count is the size. For classes 4 and 5
    // the pixel is made of channel fields: masks 0xFF0000, 0xFF00 and 0xFF join to 0xFFFFFF and
    // give 0x1000000. The addition is done in 64 bits so that a full mask does not wrap to 0.
    facts.size = facts.visualClass < 4 ? facts.entries
                                       : std::uint64_t{facts.masks[0] | facts.masks[1] | facts.masks[2]} + 1;
    return facts;
}

}  // namespace

// Input 0 is taken first because the check of the second source compares against it. The output
// formats are written only after every check has passed, and they equal those of source 1.
bool XiePrepareArithmetic(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t mask = e[19];
    const XieElementInput& source = Take(element, 0);
    if (!CanonicalNoSelectedBit(source, mask))
        return Refuse(flo, element, FloMatch);
    // The field holds the tag of the second source, and 0 means there is none. The domain needs no
    // such adjustment, as DomainCheck finds it from the end of the inputs.
    const bool second = GetCard16(e, 6) != 0;
    if (second && !SecondSourceMatches(flo, element, mask, false))
        return false;
    if (!DomainCheck(flo, element, GetCard16(e, 16)))
        return false;
    const std::uint8_t op = e[18];
    if (op < 1 || op > 9) {
        XieFloOperatorError(flo, element, op);
        return false;
    }
    // These four operators cannot be combined with a second source; 1, 2, 3, 7 and 8 are accepted
    // with or without one.
    if (second && (op == 4 || op == 5 || op == 6 || op == 9))
        return Refuse(flo, element, FloSource);
    OutputsFrom(element, source);
    return true;
}

// Bitwise counterpart of XiePrepareArithmetic, with the same order of checks but stricter demands
// on the levels of the selected bands.
bool XiePrepareLogical(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t mask = e[19];
    const XieElementInput& source = Take(element, 0);
    if (source.bandCount == 0 || !Constrained(source.formats[0]))
        return Refuse(flo, element, FloMatch);
    // A bitwise result stays in range only when the levels are a power of two. With 256 levels any
    // mix of bits is at most 255, but with 200 levels 128 | 127 would give 255, which is no valid
    // value.
    for (int band = 0; band < source.bandCount; ++band)
        if (Selected(mask, band) && !IsPowerOfTwo(source.formats[band].levels))
            return Refuse(flo, element, FloMatch);
    if (GetCard16(e, 6) != 0 && !SecondSourceMatches(flo, element, mask, false))
        return false;
    if (!DomainCheck(flo, element, GetCard16(e, 16)))
        return false;
    // Sixteen operators, 0 to 15, one for each possible function of two bits.
    if (e[18] > 15) {
        XieFloOperatorError(flo, element, e[18]);
        return false;
    }
    OutputsFrom(element, source);
    return true;
}

// Has a single source, so input 1, if there is one, is the domain. The output formats are those of
// the source, bands outside the mask included.
bool XiePrepareMath(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const XieElementInput& source = Take(element, 0);
    if (!CanonicalNoSelectedBit(source, e[19]))
        return Refuse(flo, element, FloMatch);
    if (!DomainCheck(flo, element, GetCard16(e, 16)))
        return false;
    if (e[18] < 1 || e[18] > 6) {
        XieFloOperatorError(flo, element, e[18]);
        return false;
    }
    OutputsFrom(element, source);
    return true;
}

// The output is a bitmap: one band for each source band, or a single one when the bands are
// combined. Its formats are therefore built here and not copied from the source.
bool XiePrepareCompare(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t mask = e[32];
    const bool combine = e[19] != 0;
    const XieElementInput& source = Take(element, 0);
    const int bands = source.bandCount;
    // The mask narrows the checks only when three bands are combined. Otherwise 0x7 makes every
    // band count, since each of them gives an output of its own.
    const std::uint8_t counting = bands == 3 && combine ? mask : 0x7;
    for (int band = 0; band < bands; ++band)
        if (Selected(counting, band) && !Canonical(source.formats[band]))
            return Refuse(flo, element, FloMatch);
    if (GetCard16(e, 6) != 0 && !SecondSourceMatches(flo, element, counting, true))
        return false;
    if (!DomainCheck(flo, element, GetCard16(e, 16)))
        return false;
    // Without combining, the mask has to name every band present: for three bands (1 << 3) - 1 is
    // 0x7, so a mask of 0x3 is refused.
    if (!combine && bands > 1 && (mask & 0x7) != ((1u << bands) - 1))
        return Refuse(flo, element, FloMatch);
    if (combine && bands == 3 && Selected(mask, 0) && !ThreeOfOneSize(source))
        return Refuse(flo, element, FloMatch);
    const std::uint8_t op = e[18];
    if (op < 1 || op > 6) {
        XieFloOperatorError(flo, element, op);
        return false;
    }
    // Only operators 3 and 4 can join the results of several bands into one.
    if (combine && bands > 1 && op != 3 && op != 4)
        return Refuse(flo, element, FloMatch);
    // A single-band source gives one output whether or not it asks for combining. A combined
    // output takes its width and height from band 0.
    const int outputs = bands == 1 || combine ? 1 : bands;
    element->outputBandCount = static_cast<std::uint8_t>(outputs);
    for (int band = 0; band < outputs; ++band) {
        XieBandFormat& out = element->outputFormats[band];
        // Reset first so that no field keeps a value from an earlier prepare.
        out = XieBandFormat{};
        out.dataClass = XieBitClass;
        out.band = static_cast<std::uint8_t>(band);
        out.depth = 1;
        out.width = source.formats[band].width;
        out.height = source.formats[band].height;
        out.levels = 2;
        out.stride = 1;
        if (!XieLinePitch(flo, element, out.width, 1, 0, 32, &out.pitch))
            return false;
    }
    return true;
}

// The inputs are ordered source, optional second source, optional alpha plane, optional domain, so
// the place of the later ones depends on which of the earlier ones are present.
bool XiePrepareBlend(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const auto* parsed = static_cast<const XieBlendParameters*>(element->parsedParameters);
    const bool alphaPlane = GetCard16(e, 8) != 0;
    // The raw bits of the constant are kept only to report them in the value error.
    const std::uint32_t alphaBits = GetCard32(e, 36);
    const double alpha = parsed->alphaConstant;
    // Together with an alpha plane the constant must be above 0 and has no upper limit; alone it
    // must lie from 0 to 1. Both tests are written as negations so that a NaN, for which every
    // comparison is false, is refused as well.
    if (alphaPlane ? !(alpha > 0.0) : !(alpha >= 0.0 && alpha <= 1.0)) {
        XieFloValueError(flo, element, alphaBits);
        return false;
    }
    const std::uint8_t mask = e[22];
    const XieElementInput& source = Take(element, 0);
    if (!CanonicalNoSelectedBit(source, mask))
        return Refuse(flo, element, FloMatch);
    if (GetCard16(e, 6) != 0 && !SecondSourceMatches(flo, element, mask, false))
        return false;
    if (alphaPlane) {
        // The alpha plane follows the second source, so it moves up to input 1 when that source is
        // absent.
        const int index = GetCard16(e, 6) != 0 ? 2 : 1;
        const XieElementInput& plane = Take(element, index);
        if (!AllCanonical(plane))
            return Refuse(flo, element, FloMatch);
    }
    if (!DomainCheck(flo, element, GetCard16(e, 20)))
        return false;
    OutputsFrom(element, source);
    return true;
}

// Three shapes are accepted: three source bands looked up together in one table, one band looked
// up in three tables, and band by band. In each of them the output levels of a looked-up band are
// the levels of its table.
bool XiePreparePoint(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t mask = e[18];
    const std::uint16_t domainTag = GetCard16(e, 16);
    const XieElementInput& source = Take(element, 0);
    const XieElementInput& lut = Take(element, 1);
    // With a domain the band counts must agree, which rules out both shapes that change the number
    // of bands.
    if (domainTag != 0 && lut.bandCount != source.bandCount)
        return Refuse(flo, element, FloMatch);
    for (int band = 0; band < source.bandCount; ++band)
        if (!Constrained(source.formats[band]))
            return Refuse(flo, element, FloMatch);
    for (int band = 0; band < lut.bandCount; ++band)
        if (lut.formats[band].dataClass != XieLutClass)
            return Refuse(flo, element, FloMatch);
    // From here on formats[0] of both inputs holds valid data, which the branches below rely on.
    if (source.bandCount == 0 || lut.bandCount == 0)
        return Refuse(flo, element, FloMatch);
    if (!DomainCheck(flo, element, domainTag))
        return false;

    if (lut.bandCount == 1 && source.bandCount == 3) {
        // In 64 bits: three levels of up to 65536 each overflow 32.
        if (!ThreeOfOneSize(source))
            return Refuse(flo, element, FloMatch);
        // The height of a table is its number of entries, and one is needed for each combination
        // of the three bands. Levels of 8, 8 and 4 need a table of at least 256 entries.
        std::uint64_t product = 1;
        for (int band = 0; band < 3; ++band)
            product *= source.formats[band].levels;
        if ((mask & 0x7) != 0x7 || domainTag != 0 || lut.formats[0].height < product)
            return Refuse(flo, element, FloMatch);
        element->outputBandCount = 1;
        element->outputFormats[0] = source.formats[0];
        element->outputFormats[0].levels = lut.formats[0].levels;
    } else if (lut.bandCount == 3 && source.bandCount == 1) {
        if (domainTag != 0)
            return Refuse(flo, element, FloMatch);
        element->outputBandCount = 3;
        for (int band = 0; band < 3; ++band) {
            element->outputFormats[band] = source.formats[0];
            element->outputFormats[band].band = static_cast<std::uint8_t>(band);
            // A band outside the mask keeps the levels of the source, and its table is not checked
            // for height.
            if (Selected(mask, band)) {
                if (lut.formats[band].height < source.formats[0].levels)
                    return Refuse(flo, element, FloMatch);
                element->outputFormats[band].levels = lut.formats[band].levels;
            }
        }
    } else {
        if (lut.bandCount != source.bandCount || (source.bandCount != 1 && source.bandCount != 3))
            return Refuse(flo, element, FloImplementation);
        OutputsFrom(element, source);
        for (int band = 0; band < source.bandCount; ++band) {
            if (!Selected(mask, band))
                continue;
            // The table needs an entry for each source level: 256 levels with a table of 128
            // entries are refused. With a domain the levels must also stay the same, so that one
            // format fits the whole band.
            if (lut.formats[band].height < source.formats[band].levels ||
                (domainTag != 0 && lut.formats[band].levels != source.formats[band].levels))
                return Refuse(flo, element, FloMatch);
            element->outputFormats[band].levels = lut.formats[band].levels;
        }
    }
    // The levels may have changed above, so the depths copied from the source have to be computed
    // again.
    return SetDepthsOr(flo, element, FloMatch);
}

// DomainCheck takes its own input, so it can run before input 0 is taken. The 20 passed on is the
// offset of the technique number in the protocol element.
bool XiePrepareConvolve(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    if (!DomainCheck(flo, element, GetCard16(e, 16)))
        return false;
    const XieElementInput& source = Take(element, 0);
    if (!CanonicalNoSelectedBit(source, e[18]))
        return Refuse(flo, element, FloMatch);
    OutputsFrom(element, source);
    return PrepareTechnique(flo, element, XieConvolveGroup, 20);
}

// Limited to one constrained band that is not of class Bit. The output has the source's format, as
// only the distribution of values is to change.
bool XiePrepareMatchHistogram(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const XieElementInput& source = Take(element, 0);
    if (source.bandCount != 1 || !Constrained(source.formats[0]) || source.formats[0].dataClass == XieBitClass)
        return Refuse(flo, element, FloMatch);
    if (!DomainCheck(flo, element, GetCard16(e, 16)))
        return false;
    OutputsFrom(element, source);
    return PrepareTechnique(flo, element, XieHistogramGroup, 20);
}

// Lowers the levels of the selected bands. The outputs start as copies of the source, so the loop
// needs to touch only the bands in the mask.
bool XiePrepareDither(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t mask = e[6];
    const XieElementInput& source = Take(element, 0);
    OutputsFrom(element, source);
    for (int band = 0; band < source.bandCount; ++band) {
        if (!Selected(mask, band))
            continue;
        const XieBandFormat& in = source.formats[band];
        if (!Constrained(in) || in.dataClass == XieBitClass)
            return Refuse(flo, element, FloMatch);
        // The three wanted level counts lie at offsets 8, 12 and 16, one for each band, whether or
        // not the band is selected.
        const std::uint32_t levels = GetCard32(e, 8 + 4 * band);
        // Dithering can only keep or reduce the levels: 256 to 16 passes, 16 to 256 is a value
        // error. A count of 0 gets past this test and is left to the depth rule.
        if (levels > in.levels) {
            XieFloValueError(flo, element, levels);
            return false;
        }
        element->outputFormats[band].levels = levels;
    }
    if (!SetDepthsOr(flo, element, FloMatch))
        return false;
    return PrepareTechnique(flo, element, XieDitherGroup, 20);
}

// Turns any canonical data into bands with the level counts given in the request. There is no band
// mask, so every band is converted.
bool XiePrepareConstrain(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const XieElementInput& source = Take(element, 0);
    if (!AllCanonical(source))
        return Refuse(flo, element, FloImplementation);
    // A single band and the bands of a triple have separate limits on their levels.
    const std::uint32_t highest = source.bandCount == 1 ? XieMaxBandLevels : XieMaxTripleBandLevels;
    element->outputBandCount = source.bandCount;
    for (int band = 0; band < source.bandCount; ++band) {
        const std::uint32_t levels = GetCard32(e, 8 + 4 * band);
        if (levels > highest) {
            XieFloValueError(flo, element, levels);
            return false;
        }
        XieBandFormat& out = element->outputFormats[band];
        // Built afresh and not copied, so that the class, depth, stride and pitch of the input do
        // not carry over. Only the interleave and the size are kept.
        out = XieBandFormat{};
        out.band = static_cast<std::uint8_t>(band);
        out.interleave = source.formats[band].interleave;
        out.width = source.formats[band].width;
        out.height = source.formats[band].height;
        out.levels = levels;
    }
    if (!SetDepthsOr(flo, element, FloMatch))
        return false;
    return PrepareTechnique(flo, element, XieConstrainGroup, 20);
}

// Needs no technique: each band becomes 32-bit float of the same size. Levels are 0 because float
// data has no fixed number of them, and the pitch is computed again for the new stride.
bool XiePrepareUnconstrain(XiePhotoflo* flo, XieElement* element)
{
    const XieElementInput& source = Take(element, 0);
    if (!AllCanonical(source))
        return Refuse(flo, element, FloMatch);
    element->outputBandCount = source.bandCount;
    for (int band = 0; band < source.bandCount; ++band) {
        XieBandFormat& out = element->outputFormats[band];
        out = source.formats[band];
        out.dataClass = XieFloatClass;
        out.depth = 32;
        out.levels = 0;
        out.stride = 32;
        if (!XieLinePitch(flo, element, out.width, 32, 0, 1, &out.pitch))
            return false;
    }
    return true;
}

// Gives the selected bands the width and height of the request and leaves the others at the
// source's size.
bool XiePrepareGeometry(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t mask = e[6];
    auto* parsed = static_cast<XieGeometryParameters*>(element->parsedParameters);
    const XieElementInput& source = Take(element, 0);
    if (!AllCanonical(source))
        return Refuse(flo, element, FloMatch);
    OutputsFrom(element, source);
    const std::uint32_t width = GetCard32(e, 8);
    const std::uint32_t height = GetCard32(e, 12);
    for (int band = 0; band < source.bandCount; ++band) {
        // The flags tell the later stages which bands to transform. They are written for every
        // band of the source on each prepare, so a value from an earlier run does not survive.
        parsed->bandFlags[band] = 0;
        // The mask is ignored for a single-band source, whose only band is always transformed.
        if (source.bandCount != 1 && !Selected(mask, band))
            continue;
        parsed->bandFlags[band] = 1;
        XieBandFormat& out = element->outputFormats[band];
        out.width = width;
        out.height = height;
        // The pitch copied from the source belongs to the old width and would be wrong for the new
        // one; the stride does not change.
        if (!XieLinePitch(flo, element, width, out.stride, 0, 32, &out.pitch))
            return false;
    }
    return PrepareTechnique(flo, element, XieGeometryGroup, 52);
}

// Each input is a tile. All of them must share the sample format of the first, while their sizes
// may differ, and the output size comes from the request.
bool XiePreparePasteUp(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const XieElementInput& first = Take(element, 0);
    if (!AllCanonical(first))
        return Refuse(flo, element, FloMatch);
    for (int tile = 1; tile < element->inputCount; ++tile) {
        const XieElementInput& other = Take(element, tile);
        if (other.bandCount != first.bandCount)
            return Refuse(flo, element, FloMatch);
        for (int band = 0; band < first.bandCount; ++band) {
            const XieBandFormat& a = first.formats[band];
            const XieBandFormat& b = other.formats[band];
            // Width, height and pitch are left out on purpose of this comparison, as they depend
            // on the size of the tile.
            if (a.dataClass != b.dataClass || a.depth != b.depth || a.levels != b.levels || a.stride != b.stride)
                return Refuse(flo, element, FloMatch);
        }
    }
    OutputsFrom(element, first);
    const std::uint32_t width = GetCard32(e, 8);
    const std::uint32_t height = GetCard32(e, 12);
    for (int band = 0; band < first.bandCount; ++band) {
        XieBandFormat& out = element->outputFormats[band];
        out.width = width;
        out.height = height;
        if (!XieLinePitch(flo, element, width, out.stride, 0, 32, &out.pitch))
            return false;
    }
    return true;
}

// Passes one of three bands on unchanged, chosen by a number from 0 to 2.
bool XiePrepareBandSelect(XiePhotoflo* flo, XieElement* element)
{
    const XieElementInput& source = Take(element, 0);
    if (source.bandCount != 3 || !Canonical(source.formats[0]))
        return Refuse(flo, element, FloMatch);
    const std::uint8_t number = element->protocolElement[6];
    if (number > 2) {
        XieFloValueError(flo, element, number);
        return false;
    }
    element->outputBandCount = 1;
    element->outputFormats[0] = source.formats[number];
    // The chosen band is now the only one, so it is renumbered: picking band 2 still gives an
    // output whose band is 0.
    element->outputFormats[0].band = 0;
    return true;
}

// Makes one band out of three, which must therefore agree in size. The format starts as that of
// band 0.
bool XiePrepareBandExtract(XiePhotoflo* flo, XieElement* element)
{
    const XieElementInput& source = Take(element, 0);
    if (!ThreeOfOneSize(source) || !Canonical(source.formats[0]))
        return Refuse(flo, element, FloMatch);
    element->outputBandCount = 1;
    element->outputFormats[0] = source.formats[0];
    // Float output has no levels to set, so the count in the request is not read and the copied
    // format is already complete.
    if (source.formats[0].dataClass == XieFloatClass)
        return true;
    element->outputFormats[0].levels = GetCard32(element->protocolElement, 8);
    return SetDepthsOr(flo, element, FloMatch);
}

// The counterpart of XiePrepareBandSelect: three single-band sources become bands 0, 1 and 2 in
// the order of the inputs. Their sizes are not compared and may differ.
bool XiePrepareBandCombine(XiePhotoflo* flo, XieElement* element)
{
    int floats = 0;
    for (int index = 0; index < 3; ++index) {
        const XieElementInput& source = Take(element, index);
        if (source.bandCount != 1)
            return Refuse(flo, element, FloMatch);
        const XieBandFormat& format = source.formats[0];
        if (format.dataClass == XieFloatClass)
            ++floats;
        else if (!Constrained(format) || format.depth > 16)
            return Refuse(flo, element, FloMatch);
    }
    // Float and constrained bands cannot be mixed: the sources are either all float or all
    // constrained.
    if (floats != 0 && floats != 3)
        return Refuse(flo, element, FloMatch);
    element->outputBandCount = 3;
    for (int band = 0; band < 3; ++band) {
        element->outputFormats[band] = element->inputs[band].formats[0];
        // Each source numbers its only band by itself, so the copies have to be given their place
        // in the triple.
        element->outputFormats[band].band = static_cast<std::uint8_t>(band);
    }
    return true;
}

namespace {

// Shared by both directions, which differ only in the technique group. The output keeps the
// source's formats unless the technique's prepare changes them, and the technique number is at
// offset 8.
bool PrepareRgbConversion(XiePhotoflo* flo, XieElement* element, std::uint16_t group)
{
    const XieElementInput& source = Take(element, 0);
    if (!ThreeOfOneSize(source) || !Canonical(source.formats[0]))
        return Refuse(flo, element, FloMatch);
    OutputsFrom(element, source);
    return PrepareTechnique(flo, element, group, 8);
}

}  // namespace

bool XiePrepareConvertFromRGB(XiePhotoflo* flo, XieElement* element)
{
    return PrepareRgbConversion(flo, element, XieConvertFromRGBGroup);
}

bool XiePrepareConvertToRGB(XiePhotoflo* flo, XieElement* element)
{
    return PrepareRgbConversion(flo, element, XieConvertToRGBGroup);
}

// Turns colormap indexes into one or three bands of colour values. The facts of the colormap are
// stored in the parsed parameters, and the colormap is looked up again on each prepare because its
// ID may have come to name another resource or none.
bool XiePrepareConvertFromIndex(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    const std::uint8_t dataClass = e[6];
    const std::uint8_t precision = e[7];
    if (dataClass != XieSingleBandData && dataClass != XieTripleBandData) {
        XieFloValueError(flo, element, dataClass);
        return false;
    }
    if (precision < 1 || precision > 16) {
        XieFloValueError(flo, element, precision);
        return false;
    }
    const std::uint32_t id = GetCard32(e, 8);
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
    if (colormap == nullptr) {
        XieFloResourceError(flo, element, FloColormap, id);
        return false;
    }
    const ColormapFacts facts = FactsOf(colormap);
    const XieElementInput& source = Take(element, 0);
    // The source must have exactly the levels of the colormap's size rounded up to a power of two:
    // a colormap of 200 entries takes indexes with 256 levels and no other count.
    if (source.bandCount != 1 || !Constrained(source.formats[0]) ||
        source.formats[0].levels != LevelsOfBits(BitsFor(facts.size)))
        return Refuse(flo, element, FloMatch);
    auto* parsed = static_cast<XieConvertFromIndexParameters*>(element->parsedParameters);
    parsed->colormap = colormap;
    parsed->visualClass = facts.visualClass;
    parsed->visual = facts.visual;
    parsed->entries = facts.entries;
    std::memcpy(parsed->masks, facts.masks, sizeof parsed->masks);
    std::memcpy(parsed->shifts, facts.shifts, sizeof parsed->shifts);
    // Colours in X have 16 bits per channel, and shifting right by this amount leaves `precision`
    // bits. The range check above keeps it from 0 to 15: a precision of 8 gives a shift of 8, and
    // the bands get 1 << 8 = 256 levels.
    parsed->precisionShift = 16u - precision;
    const int bands = dataClass == XieSingleBandData ? 1 : 3;
    element->outputBandCount = static_cast<std::uint8_t>(bands);
    for (int band = 0; band < bands; ++band) {
        element->outputFormats[band] = source.formats[0];
        element->outputFormats[band].band = static_cast<std::uint8_t>(band);
        element->outputFormats[band].levels = std::uint32_t{1} << precision;
    }
    return SetDepthsOr(flo, element, FloMatch);
}

// Works out how many pixel values the colormap allows and, if a colour list is named, claims that
// list for the run. The claim is undone by XieFinishConvertToIndex, which finds the list through
// parsed->colorList.
bool XiePrepareConvertToIndex(XiePhotoflo* flo, XieElement* element)
{
    const std::uint8_t* e = element->protocolElement;
    auto* parsed = static_cast<XieConvertToIndexParameters*>(element->parsedParameters);
    // Cleared first: the list a stored photoflo held in an earlier run is not this run's.
    parsed->colorList = nullptr;
    const XieElementInput& source = Take(element, 0);
    const int bands = source.bandCount;
    // The band count is tested first, as formats[0] means nothing for an input without bands.
    if (bands == 0 || !Constrained(source.formats[0]))
        return Refuse(flo, element, FloMatch);
    if (bands == 3) {
        for (int band = 1; band < 3; ++band)
            if (!Constrained(source.formats[band]) || source.formats[band].width != source.formats[0].width ||
                source.formats[band].height != source.formats[0].height)
                return Refuse(flo, element, FloMatch);
    }
    element->outputBandCount = 1;
    element->outputFormats[0] = source.formats[0];

    const std::uint32_t listId = GetCard32(e, 12);
    XieColorList* list = nullptr;
    if (listId != 0) {
        list = XieLookupColorList(listId);
        if (list == nullptr) {
            XieFloResourceError(flo, element, FloColorList, listId);
            return false;
        }
        // A count of 1 means that nobody is using the list at the moment. Any other count is an
        // access error, so two elements cannot fill the same list at once.
        if (list->referenceCount != 1)
            return Refuse(flo, element, FloAccess);
        // The extra reference marks the list as in use. The pointer is stored right along with it
        // so that a refusal further down still leaves XieFinishConvertToIndex a way to drop the
        // reference.
        list->referenceCount = 2;
        parsed->colorList = list;
    }
    const std::uint32_t colormapId = GetCard32(e, 8);
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(colormapId, ResourceTypeColormap));
    if (colormap == nullptr) {
        XieFloResourceError(flo, element, FloColormap, colormapId);
        return false;
    }
    const ColormapFacts facts = FactsOf(colormap);
    parsed->colormap = colormap;
    parsed->visualClass = facts.visualClass;
    parsed->visual = facts.visual;
    parsed->entries = facts.entries;
    std::memcpy(parsed->masks, facts.masks, sizeof parsed->masks);
    std::memcpy(parsed->shifts, facts.shifts, sizeof parsed->shifts);
    parsed->oneBand = bands == 1;
    // The odd visual classes, 1, 3 and 5, have writable cells.
    parsed->dynamic = (facts.visualClass & 1) != 0;

    std::uint64_t channel[3] = {};
    // Only classes 2, 4 and 5 split a pixel into channel fields. Should one of their masks be 0,
    // the loop turns this off and the entry count is used instead.
    bool channels = facts.visualClass != 0 && facts.visualClass != 1 && facts.visualClass != 3;
    for (int i = 0; channels && i < 3; ++i) {
        // Gives the highest value of the channel, so a mask of 0xE0 with shift 5 gives 7. One is
        // added below to make it a count.
        channel[i] = facts.masks[i] >> facts.shifts[i];
        channels = channel[i] != 0;
    }
    std::uint64_t levels = 0;
    if (channels) {
        for (std::uint64_t& size : channel)
            ++size;
        // One band drives all three channels here, so for an even class they need the same number
        // of levels: 8, 8 and 8 pass, 8, 8 and 4 are refused.
        if (bands == 1 && (facts.visualClass % 2) == 0 && (channel[0] != channel[1] || channel[1] != channel[2]))
            return Refuse(flo, element, FloMatch);
        // With masks 0xE0, 0x1C and 0x03 the counts are 8, 8 and 4, which makes 256 levels. The
        // product is taken in 64 bits so that wide channels do not wrap.
        levels = channel[0] * channel[1] * channel[2];
    } else {
        levels = LevelsOfBits(BitsFor(facts.entries));
        // Classes 0 and 1 hold only greys, so three bands have no place in them.
        if (bands == 3 && (facts.visualClass == 0 || facts.visualClass == 1))
            return Refuse(flo, element, FloMatch);
    }
    // Past 32 bits no band can hold it; the depth rule refuses 0.
    element->outputFormats[0].levels = levels > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(levels);
    if (!SetDepthsOr(flo, element, FloMatch))
        return false;
    // Runs before the list's cells are touched below, so that the old cells are replaced only when
    // nothing is left that can refuse.
    if (!PrepareTechnique(flo, element, XieColorAllocGroup, 16))
        return false;
    if (list != nullptr) {
        // The old cells belong to the colormap the list names now, so they are given back before
        // the list takes on the new colormap, with no cells in it yet.
        XieFreeColorListCells(list, list->colormap);
        XieColorListTakeCells(list, flo->executingClient, colormapId, colormap, 0, nullptr);
    }
    return true;
}

// Ends what XiePrepareConvertToIndex began with the colour list. It reports success in every case,
// also when there is no list to release.
bool XieFinishConvertToIndex(XiePhotoflo* flo, XieElement* element, bool ok)
{
    auto* parsed = static_cast<XieConvertToIndexParameters*>(element->parsedParameters);
    XieColorList* list = parsed->colorList;
    if (list == nullptr)
        return true;
    // Cleared before the reference is dropped, so that a second call finds nothing and cannot drop
    // it twice.
    parsed->colorList = nullptr;
    // A count above 1 means that the list outlives this reference. Its cells are then given back
    // if the run failed or was aborted, or if the list recorded none; after a good run they stay
    // with the list.
    if (list->referenceCount > 1 && (!ok || (flo->flags & XieFloAborted) != 0 || list->cellCount == 0))
        XieFreeColorListCells(list, list->colormap);
    // Drops the reference that prepare added, which makes the list available to another run if it
    // still exists.
    XieDeleteColorList(list, 0);
    return true;
}
