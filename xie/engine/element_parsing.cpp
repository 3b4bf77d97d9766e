/*
 * Turns one element of a client's photoflo into an XieElement: a copy of its bytes, the tags of
 * its inputs and a block of converted parameters. XieParseElement orders the header and picks the
 * parser by type; Parse then takes the type's ElementRule, checks lengths and sources, allocates,
 * copies, swaps, fills the inputs, converts the floats and hands the technique's parameters to its
 * copy function. Length and source failures come before the allocation and return null. Later
 * failures are recorded on the photoflo while the element is still returned, so a non-null result
 * alone does not mean success.
 */
#include "xie/engine/element_parsing.h"

#include <cstring>
#include <vector>

#include "server/protocol/wire.h"
#include "server/swap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// A multi-byte field of an element: offset and width (2 or 4), turned around in the copy for
// a client of the other byte order.
struct Wide {
    // Counted in bytes from the start of the element, whose header takes offsets 0 to 3.
    std::uint8_t offset;
    std::uint8_t width;
};

// A source field: its offset, and whether the element needs it.
struct Source {
    // A tag of 0 there means no source: a required one then fails with FloSource, an optional one
    // gets no input.
    std::uint8_t offset;
    bool required;
};

// Byte offsets of the technique's 16-bit number, of its parameter length in 4-byte units, and of
// the parameters themselves.
struct TechniqueRule {
    std::uint16_t group;  // 0: the element has no technique
    std::uint8_t numberAt;
    std::uint8_t lengthAt;
    std::uint8_t parametersAt;  // 0: behind the Convolve kernel
};

// What the parser converts beyond the common steps.
enum class Extra : std::uint8_t {
    None,
    Dyadic,  // Arithmetic, Logical: constants with one source
    Compare,
    BandExtract,
    Blend,
    Convolve,
    Geometry,
    PasteUp,
    Record,  // a resource or drawable record, set when prepared
    ConvertFromIndex,
    ConvertToIndex,
    Encode,  // ExportClientPhoto, ExportPhotomap
};

// The size is in 4-byte units, header included: exact, or the least allowed when atLeast is set.
// It must cover every offset in wide, sources and technique, because Parse reads those fields
// after checking nothing but this size and the bytes available.
struct ElementRule {
    std::uint16_t units;
    bool atLeast;
    std::uint32_t flags;
    std::vector<Wide> wide;  // fixed fields and floats
    std::vector<Source> sources;  // in input order; empty: one input without a source
    TechniqueRule technique;
    Extra extra;
};

// Parse ORs these into the element's flags. The client variants keep the plain import or export
// flag, so a test for that one finds them too.
constexpr std::uint32_t Import = XieElementImport;
constexpr std::uint32_t ImportClient = XieElementImport | XieElementImportFromClient;
constexpr std::uint32_t Process = XieElementProcess;
constexpr std::uint32_t Export = XieElementExport;
constexpr std::uint32_t ExportClient = XieElementExport | XieElementExportToClient;

// Words(20, 3) gives 4-byte fields at 20, 24 and 28.
std::vector<Wide> Words(std::uint8_t from, int count)
{
    std::vector<Wide> words;
    for (int i = 0; i < count; ++i)
        words.push_back({static_cast<std::uint8_t>(from + 4 * i), 4});
    return words;
}

// The first list is taken by value, so extending it leaves the caller's own, such as DomainFields,
// unchanged.
std::vector<Wide> Join(std::vector<Wide> a, const std::vector<Wide>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The half word at 16 is the domain's source tag, which is why the rules using this list also name
// 16 as an optional source.
const std::vector<Wide> DomainFields = {{8, 4}, {12, 4}, {16, 2}};

// By element type; row 0 is unused.
const ElementRule& Rule(std::uint16_t type)
{
    // Built on the first call rather than at start-up, since the rows copy DomainFields, which has
    // to be initialised by then. The index is not checked here; XieParseElement has already
    // refused a type beyond the last row.
    static const ElementRule rules[XieElementTypeCount + 1] = {
        {},
        // 1 ImportClientLUT
        {8, false, ImportClient, Words(8, 6), {}, {}, Extra::None},
        // 2 ImportClientPhoto
        {12, true, ImportClient, Join(Words(8, 9), {{44, 2}, {46, 2}}), {}, {XieDecodeGroup, 44, 46, 48}, Extra::None},
        // 3 ImportClientROI
        {2, false, ImportClient, Words(4, 1), {}, {}, Extra::None},
        // 4 ImportDrawable
        {6, false, Import, {{4, 4}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 4}}, {}, {}, Extra::Record},
        // 5 ImportDrawablePlane
        {7, false, Import, {{4, 4}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 4}, {20, 4}}, {}, {}, Extra::Record},
        // 6 ImportLUT
        {2, false, Import, Words(4, 1), {}, {}, Extra::Record},
        // 7 ImportPhotomap
        {3, false, Import, Words(4, 1), {}, {}, Extra::Record},
        // 8 ImportROI
        {2, false, Import, Words(4, 1), {}, {}, Extra::Record},
        // 9 Arithmetic
        {8,
         false,
         Process,
         Join({{4, 2}, {6, 2}}, Join(DomainFields, Words(20, 3))),
         {{4, true}, {6, false}, {16, false}},
         {},
         Extra::Dyadic},
        // 10 BandCombine
        {3, false, Process, {{4, 2}, {6, 2}, {8, 2}}, {{4, true}, {6, true}, {8, true}}, {}, Extra::None},
        // 11 BandExtract
        {7, false, Process, Join({{4, 2}}, Words(8, 5)), {{4, true}}, {}, Extra::BandExtract},
        // 12 BandSelect
        {2, false, Process, {{4, 2}}, {{4, true}}, {}, Extra::None},
        // 13 Blend
        {10,
         false,
         Process,
         Join({{4, 2}, {6, 2}, {8, 2}, {12, 4}, {16, 4}, {20, 2}}, Words(24, 4)),
         {{4, true}, {6, false}, {8, false}, {20, false}},
         {},
         Extra::Blend},
        // 14 Compare
        {9,
         false,
         Process,
         Join({{4, 2}, {6, 2}}, Join(DomainFields, Words(20, 3))),
         {{4, true}, {6, false}, {16, false}},
         {},
         Extra::Compare},
        // 15 Constrain
        {6,
         true,
         Process,
         Join({{4, 2}}, Join(Words(8, 3), {{20, 2}, {22, 2}})),
         {{4, true}},
         {XieConstrainGroup, 20, 22, 24},
         Extra::None},
        // 16 ConvertFromIndex
        {3, true, Process, {{4, 2}, {8, 4}}, {{4, true}}, {}, Extra::ConvertFromIndex},
        // 17 ConvertFromRGB
        {3, true, Process, {{4, 2}, {8, 2}, {10, 2}}, {{4, true}}, {XieConvertFromRGBGroup, 8, 10, 12}, Extra::None},
        // 18 ConvertToIndex
        {5,
         true,
         Process,
         {{4, 2}, {8, 4}, {12, 4}, {16, 2}, {18, 2}},
         {{4, true}},
         {XieColorAllocGroup, 16, 18, 20},
         Extra::ConvertToIndex},
        // 19 ConvertToRGB
        {3, true, Process, {{4, 2}, {8, 2}, {10, 2}}, {{4, true}}, {XieConvertToRGBGroup, 8, 10, 12}, Extra::None},
        // 20 Convolve
        {6,
         true,
         Process,
         Join({{4, 2}}, Join(DomainFields, {{20, 2}, {22, 2}})),
         {{4, true}, {16, false}},
         {XieConvolveGroup, 20, 22, 0},
         Extra::Convolve},
        // 21 Dither
        {6,
         true,
         Process,
         Join({{4, 2}}, Join(Words(8, 3), {{20, 2}, {22, 2}})),
         {{4, true}},
         {XieDitherGroup, 20, 22, 24},
         Extra::None},
        // 22 Geometry
        {14,
         true,
         Process,
         Join({{4, 2}}, Join(Words(8, 11), {{52, 2}, {54, 2}})),
         {{4, true}},
         {XieGeometryGroup, 52, 54, 56},
         Extra::Geometry},
        // 23 Logical
        {8,
         false,
         Process,
         Join({{4, 2}, {6, 2}}, Join(DomainFields, Words(20, 3))),
         {{4, true}, {6, false}, {16, false}},
         {},
         Extra::Dyadic},
        // 24 MatchHistogram
        {6,
         true,
         Process,
         Join({{4, 2}}, Join(DomainFields, {{20, 2}, {22, 2}})),
         {{4, true}, {16, false}},
         {XieHistogramGroup, 20, 22, 24},
         Extra::None},
        // 25 Math
        {5, false, Process, Join({{4, 2}}, DomainFields), {{4, true}, {16, false}}, {}, Extra::None},
        // 26 PasteUp: the tiles are its inputs
        {7, true, Process, Join({{4, 2}}, Words(8, 5)), {}, {}, Extra::PasteUp},
        // 27 Point
        {5, false, Process, Join({{4, 2}, {6, 2}}, DomainFields), {{4, true}, {6, true}, {16, false}}, {}, Extra::None},
        // 28 Unconstrain
        {2, false, Process, {{4, 2}}, {{4, true}}, {}, Extra::None},
        // 29 ExportClientHistogram
        {5, false, ExportClient, Join({{4, 2}}, DomainFields), {{4, true}, {16, false}}, {}, Extra::None},
        // 30 ExportClientLUT
        {8, false, ExportClient, Join({{4, 2}}, Words(8, 6)), {{4, true}}, {}, Extra::None},
        // 31 ExportClientPhoto
        {3, true, ExportClient, {{4, 2}, {8, 2}, {10, 2}}, {{4, true}}, {XieEncodeGroup, 8, 10, 12}, Extra::Encode},
        // 32 ExportClientROI
        {2, true, ExportClient, {{4, 2}}, {{4, true}}, {}, Extra::None},
        // 33 ExportDrawable
        {5, false, Export, {{4, 2}, {6, 2}, {8, 2}, {12, 4}, {16, 4}}, {{4, true}}, {}, Extra::Record},
        // 34 ExportDrawablePlane
        {5, false, Export, {{4, 2}, {6, 2}, {8, 2}, {12, 4}, {16, 4}}, {{4, true}}, {}, Extra::Record},
        // 35 ExportLUT
        {6, false, Export, Join({{4, 2}}, Words(8, 4)), {{4, true}}, {}, Extra::Record},
        // 36 ExportPhotomap
        {4, true, Export, {{4, 2}, {8, 4}, {12, 2}, {14, 2}}, {{4, true}}, {XieEncodeGroup, 12, 14, 16}, Extra::Encode},
        // 37 ExportROI
        {3, false, Export, {{4, 2}, {8, 4}}, {{4, true}}, {}, Extra::Record},
    };
    return rules[type];
}

// The client's fields read in its order.
struct Reader {
    // These are the client's bytes, not the element's copy: SwapCopy turns that one, and reading
    // it through here would turn a field twice. The header at offsets 0 and 2 is already in the
    // server's order and must not be read through Half.
    const std::uint8_t* bytes;
    bool swapped;

    std::uint16_t Half(int offset) const
    {
        const std::uint16_t value = GetCard16(bytes, offset);
        return swapped ? static_cast<std::uint16_t>(__builtin_bswap16(value)) : value;
    }
    std::uint32_t Word(int offset) const
    {
        const std::uint32_t value = GetCard32(bytes, offset);
        return swapped ? __builtin_bswap32(value) : value;
    }
    // The four bytes are put in order as an integer first, and only then taken as the bits of a
    // float.
    double Float(int offset) const { return XieIeeeToDouble(Word(offset)); }
};

// Size of the block allocated with the element for its parsed parameters; 0 when the protocol copy
// is enough.
std::int64_t ParsedSize(Extra extra, int kernelValues)
{
    switch (extra) {
    case Extra::Dyadic:
    case Extra::Compare:
        return sizeof(XieDyadicParameters);
    case Extra::BandExtract:
        return sizeof(XieBandExtractParameters);
    case Extra::Blend:
        return sizeof(XieBlendParameters);
    case Extra::Convolve:
        // Four leading bytes, then 4 for each kernel value: a 3 by 3 kernel takes 4 + 36 = 40.
        return std::int64_t{4} + std::int64_t{4} * kernelValues;
    case Extra::Geometry:
        return sizeof(XieGeometryParameters);
    case Extra::PasteUp:
        return sizeof(XiePasteUpParameters);
    case Extra::Record:
        return sizeof(XieRecordParameters);
    case Extra::ConvertFromIndex:
        return sizeof(XieConvertFromIndexParameters);
    case Extra::ConvertToIndex:
        return sizeof(XieConvertToIndexParameters);
    case Extra::Encode:
        return sizeof(XieExportEncodeParameters);
    case Extra::None:
        break;
    }
    return 0;
}

// Where the technique's parameters start, and how many units they take.
struct TechniquePlace {
    // All three stay 0 for an element whose rule has no technique group.
    std::uint16_t number = 0;
    std::uint16_t units = 0;
    std::int64_t at = 0;
};

// The element's inputs: the sources given, in order (with the Blend and domain indices), or
// one per PasteUp tile.
int CountInputs(const ElementRule& rule, const Reader& in, std::uint16_t tiles)
{
    if (rule.extra == Extra::PasteUp)
        return tiles;
    // Imports list no sources but still get one input, whose tag FillInputs leaves as it was
    // allocated.
    if (rule.sources.empty())
        return 1;
    int count = 0;
    for (const Source& source : rule.sources)
        if (source.required || in.Half(source.offset) != 0)
            ++count;
    return count;
}

// Must skip the same sources as CountInputs, because the input array was allocated from that
// count; a different test here could write past its end.
void FillInputs(XieElement* element, const ElementRule& rule, const Reader& in)
{
    if (rule.extra == Extra::PasteUp) {
        // Each tile is a 12-byte record that begins with its source tag: the tags lie at 28, 40,
        // 52 and so on.
        for (int i = 0; i < element->inputCount; ++i)
            element->inputs[i].sourceTag = in.Half(28 + 12 * i);
        return;
    }
    int next = 0;
    for (const Source& source : rule.sources) {
        const std::uint16_t tag = in.Half(source.offset);
        if (!source.required && tag == 0)
            continue;
        element->inputs[next++].sourceTag = tag;
    }
}

// Puts the copy in the server's order for a swapped client. The header is left out because
// XieParseElement has turned it already, and single bytes need no turning. Technique parameters
// are not touched either: their copy function gets them in the client's order.
void SwapCopy(XieElement* element, const ElementRule& rule, std::int64_t kernelValues, std::uint16_t tiles)
{
    std::uint8_t* copy = element->protocolElement;
    for (const Wide& field : rule.wide) {
        if (field.width == 2)
            SwapCard16At(copy + field.offset);
        else
            SwapCard32At(copy + field.offset);
    }
    // Zero for everything but Convolve, as tiles is for everything but PasteUp, so these loops
    // then do nothing.
    for (std::int64_t i = 0; i < kernelValues; ++i)
        SwapCard32At(copy + 24 + 4 * i);
    for (int i = 0; i < tiles; ++i) {
        SwapCard16At(copy + 28 + 12 * i);
        SwapCard32At(copy + 32 + 12 * i);
        SwapCard32At(copy + 36 + 12 * i);
    }
}

// The floats and records of the element's parsed parameters.
void Convert(XiePhotoflo* flo, XieElement* element, const ElementRule& rule, const Reader& in, int kernelValues)
{
    void* block = element->parsedParameters;
    switch (rule.extra) {
    case Extra::Dyadic:
    case Extra::Compare:
        // Offset 6 is the second source. When one is given, the constants are not converted and
        // the block keeps its allocated contents.
        if (in.Half(6) == 0) {
            auto* parameters = static_cast<XieDyadicParameters*>(block);
            for (int i = 0; i < 3; ++i)
                parameters->constants[i] = in.Float(20 + 4 * i);
        }
        break;
    case Extra::BandExtract: {
        auto* parameters = static_cast<XieBandExtractParameters*>(block);
        for (int i = 0; i < 3; ++i)
            parameters->coefficients[i] = in.Float(16 + 4 * i);
        parameters->bias = in.Float(12);
        break;
    }
    case Extra::Blend: {
        auto* parameters = static_cast<XieBlendParameters*>(block);
        // Counts inputs in the order FillInputs places them, input 0 being the required source.
        // With alpha and domain but no second source, alpha is input 1 and the domain input 2;
        // with a second source they are 2 and 3. An absent alpha or domain leaves its index as
        // allocated.
        std::uint16_t next = 1;
        if (in.Half(6) != 0)
            ++next;
        else
            for (int i = 0; i < 3; ++i)
                parameters->constants[i] = in.Float(24 + 4 * i);
        if (in.Half(8) != 0)
            parameters->alphaInput = next++;
        if (in.Half(20) != 0)
            parameters->domainInput = next;
        parameters->alphaConstant = in.Float(36);
        break;
    }
    case Extra::Convolve: {
        auto* parameters = static_cast<XieConvolveParameters*>(block);
        // Stored as float, which matches the 4 bytes per value that ParsedSize counts.
        for (int i = 0; i < kernelValues; ++i)
            parameters->kernel[i] = static_cast<float>(in.Float(24 + 4 * i));
        break;
    }
    case Extra::Geometry: {
        auto* parameters = static_cast<XieGeometryParameters*>(block);
        for (int i = 0; i < 6; ++i)
            parameters->coefficients[i] = in.Float(16 + 4 * i);
        for (int i = 0; i < 3; ++i)
            parameters->constants[i] = in.Float(40 + 4 * i);
        break;
    }
    case Extra::PasteUp: {
        auto* parameters = static_cast<XiePasteUpParameters*>(block);
        for (int i = 0; i < 3; ++i)
            parameters->constants[i] = static_cast<float>(in.Float(16 + 4 * i));
        break;
    }
    // The record and index-conversion blocks are only sized here, not filled. The Encode block is
    // filled by CopyTechnique.
    default:
        break;
    }
    static_cast<void>(flo);
}

// Geometry passes with 14 units or more, Math with exactly 5.
bool LengthFits(const ElementRule& rule, std::uint16_t units)
{
    return rule.atLeast ? units >= rule.units : units == rule.units;
}

// The technique and its parameters, copied by the technique's function.
void CopyTechnique(XiePhotoflo* flo, XieElement* element, const ElementRule& rule, const std::uint8_t* raw,
                   const TechniquePlace& place)
{
    const std::uint16_t group = rule.technique.group;
    // The same offset in both buffers. The destination already holds the bytes from Parse's plain
    // copy, still in the client's order.
    std::uint8_t* destination = element->protocolElement + place.at;
    const std::uint8_t* parameters = raw + place.at;
    if (rule.extra == Extra::Encode) {
        // Filled before the technique is looked up, so both paths below leave it set. The pointer
        // leads into the element's own protocol copy and is good only as long as that is.
        auto* encode = static_cast<XieExportEncodeParameters*>(element->parsedParameters);
        encode->encodeNumber = place.number;
        encode->encodeLength = static_cast<std::uint16_t>(4 * place.units);
        encode->encodeParameters = destination;
        // Only ExportPhotomap, type 36, takes the server's choice here. It has no lookup, and
        // element->technique stays as allocated. ExportClientPhoto with the same number goes on to
        // the ordinary lookup.
        if (XieElementType(element) == 36 && place.number == XieEncodeServerChoice) {
            if (!XieEncodeServerChoiceCopyParams(flo, element, parameters, destination, place.units))
                XieFloTechniqueError(flo, element, group, place.number, place.units);
            return;
        }
    }
    const XieTechnique* technique = XieFindTechnique(group, place.number);
    if (technique == nullptr) {
        XieFloTechniqueError(flo, element, group, place.number, place.units);
        return;
    }
    element->technique = technique;
    // Number 0 is looked up like any other; the flag tells the copy function that the client named
    // no technique of its own.
    const bool defaulted = place.number == 0;
    // A copy function may record a more exact error itself. The general technique error is added
    // only when the photoflo has none yet.
    if (!technique->copyParameters(flo, element, technique, parameters, destination, place.units, defaulted) &&
        !XieFloHasError(flo))
        XieFloTechniqueError(flo, element, group, place.number, place.units);
}

// The common steps, for every element type.
XieElement* Parse(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* raw, std::int64_t available)
{
    // Read without the Reader, since XieParseElement has put both header fields in the server's
    // order.
    const std::uint16_t type = GetCard16(raw, 0);
    const std::uint16_t units = GetCard16(raw, 2);
    const ElementRule& rule = Rule(type);
    const std::int64_t bytes = std::int64_t{units} * 4;
    // The first test makes the fixed fields readable, the second keeps a claimed length from
    // reaching past the bytes that are there. No other field may be read before both have passed.
    if (!LengthFits(rule, units) || bytes > available) {
        XieFloError(flo, tag, type, FloLength);
        return nullptr;
    }
    const Reader in{raw, XieFloClientSwapped(flo)};
    // Checked before the allocation, while an error can still be reported with only the tag and
    // type.
    for (const Source& source : rule.sources) {
        if (source.required && in.Half(source.offset) == 0) {
            XieFloError(flo, tag, type, FloSource);
            return nullptr;
        }
    }
    // The variable parts must lie within the element before any of them is read.
    std::uint16_t tiles = 0;
    if (rule.extra == Extra::PasteUp) {
        tiles = in.Half(4);
        if (tiles == 0) {
            XieFloError(flo, tag, type, FloSource);
            return nullptr;
        }
        // The tile records start at 28, so two tiles need 28 + 24 = 52 bytes, or 13 units. Longer
        // elements pass.
        if (28 + std::int64_t{12} * tiles > bytes) {
            XieFloError(flo, tag, type, FloLength);
            return nullptr;
        }
        for (int i = 0; i < tiles; ++i) {
            if (in.Half(28 + 12 * i) == 0) {
                XieFloError(flo, tag, type, FloSource);
                return nullptr;
            }
        }
    }
    int kernelValues = 0;
    if (rule.extra == Extra::Convolve) {
        // The kernel's side is a single byte, so k * k is at most 255 * 255 = 65025 and fits an
        // int.
        const int k = raw[19];
        kernelValues = k * k;
        if (24 + std::int64_t{4} * kernelValues > bytes) {
            XieFloError(flo, tag, type, FloLength);
            return nullptr;
        }
    }
    TechniquePlace place;
    if (rule.technique.group != 0) {
        place.number = in.Half(rule.technique.numberAt);
        place.units = in.Half(rule.technique.lengthAt);
        // Convolve's parameters follow its kernel: for a side of 3 they start at 24 + 36 = 60.
        place.at = rule.technique.parametersAt != 0 ? rule.technique.parametersAt
                                                    : 24 + std::int64_t{4} * kernelValues;
        // With parameters at 60 and a length of 2 units, the element must have at least 68 bytes.
        if (place.at + std::int64_t{4} * place.units > bytes) {
            XieFloError(flo, tag, type, FloLength);
            return nullptr;
        }
    }

    const int inputs = CountInputs(rule, in, tiles);
    // The protocol copy gets XieElementCopyReserve bytes beyond the client's element, and the
    // parsed block is sized by the rule. Nothing has been allocated before this point, so the
    // returns above have nothing to free.
    XieElement* element = XieAllocElement(inputs, bytes + XieElementCopyReserve, ParsedSize(rule.extra, kernelValues));
    if (element == nullptr) {
        XieFloError(flo, tag, type, FloAlloc);
        return nullptr;
    }
    element->elementClass = &XieElementClasses[type];
    element->phototag = tag;
    element->flags |= rule.flags;
    std::memcpy(element->protocolElement, raw, static_cast<std::size_t>(bytes));
    // The reserve has no counterpart in the client's bytes, so it is cleared rather than copied.
    std::memset(element->protocolElement + bytes, 0, XieElementCopyReserve);
    // Only the copy is turned. FillInputs, Convert and CopyTechnique go on reading raw, which
    // keeps the client's order behind the header.
    if (in.swapped)
        SwapCopy(element, rule, kernelValues, tiles);
    FillInputs(element, rule, in);
    Convert(flo, element, rule, in, kernelValues);

    // An even side, 0 included, is a value error. It is reported only now because XieFloValueError
    // needs the element, which is returned with its technique never looked at.
    if (rule.extra == Extra::Convolve && raw[19] % 2 == 0) {
        XieFloValueError(flo, element, raw[19]);
        return element;
    }
    if (rule.technique.group != 0)
        CopyTechnique(flo, element, rule, raw, place);
    return element;
}

// Serves type 0, which has a row in the table but stands for no element.
XieElement* ParseBadElement(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* raw, std::int64_t)
{
    XieFloError(flo, tag, GetCard16(raw, 0), FloElement);
    return nullptr;
}

}  // namespace

// Accepts a length of 0 or 1 units; with 2 or more, CopyTechnique records a technique error.
// Nothing needs copying, since Parse has brought the bytes over already.
bool XieEncodeServerChoiceCopyParams(XiePhotoflo*, XieElement*, const std::uint8_t*, std::uint8_t*,
                                     std::uint16_t units)
{
    // The preference stays where the client put it, the first byte of the parameters.
    return units <= 1;
}

// Indexed by element type. An entry left out at the end would be null, and XieParseElement calls
// through the table without a test.
XieParseProc XieParseTable[XieElementTypeCount + 1] = {
    ParseBadElement, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse,
    Parse,           Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse,
    Parse,           Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse, Parse,
};

XieElement* XieParseElement(XiePhotoflo* flo, std::uint16_t tag, std::uint8_t* element, std::int64_t available)
{
    // The header must be there before its type can be read, so this error carries type 0.
    if (available < 4) {
        XieFloError(flo, tag, 0, FloLength);
        return nullptr;
    }
    if (XieFloClientSwapped(flo)) {
        // Turned in the caller's buffer, so a second call on the same bytes would turn them back.
        // Parse and SwapCopy both rely on this having been done once.
        SwapCard16At(element);
        SwapCard16At(element + 2);
    }
    const std::uint16_t type = GetCard16(element, 0);
    // Guards the parse table, the rules and the element classes, all indexed by this value. A type
    // equal to the count is valid, because the tables have one row more for type 0.
    if (type > XieElementTypeCount) {
        XieFloError(flo, tag, type, FloElement);
        return nullptr;
    }
    return XieParseTable[type](flo, tag, element, available);
}
