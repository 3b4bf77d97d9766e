// Element parsing over the 37 element types, in both byte orders: lengths, required sources,
// inputs, converted constants and technique parameters, and every size a client gives held
// against the element before it is read. Each element is parsed from a block of exactly its
// length, so that the sanitizer build sees any byte read past it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/wire.h"
#include "tests/support/xie_wire.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

namespace xie = ovx::test::xie;
using Bytes = std::vector<std::uint8_t>;

// A client used for its byte order alone: Put16, Put32, Words and Element write through it, least
// significant byte first for 'l' and most significant first for 'B'.
struct Ordered : ovx::test::RawClient {
    explicit Ordered(char order) { SetByteOrder(order); }
};

// One element parsed into a photoflo of one phototag.
class Parsed {
public:
    // With `failNth`, that allocation of the parse fails.
    Parsed(char order, const Bytes& element, int failNth = 0) : swapped(order == 'B')
    {
        // The parse learns from the flo's owner whether to swap. 'B' is the swapped order and 'l'
        // the host's own, as on a little-endian server.
        owner.swapped = swapped;
        // The flo is allocated before the failure is armed, so that `failNth` counts the parse's
        // own allocations: 1 is the element itself.
        flo = XieAllocFlo(&owner, 1);
        FailNthAllocation(failNth);
        // A block of exactly the element's size.
        size = element.size();
        // An empty element still gets one byte, so there is a real block to point at while the
        // size passed on stays 0.
        block = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
        std::memcpy(block.get(), element.data(), size);
        result = XieParseElement(flo, 1, block.get(), static_cast<std::int64_t>(size));
        // A failure still pending means the parse made fewer than `failNth` allocations and none
        // was refused. It has to be read before the next line disarms it.
        failed = failNth != 0 && !AllocationFailurePending();
        FailNthAllocation(0);
        // The flo takes the element over, so that XieFreeFlo in the destructor frees both. After a
        // refused parse the slot holds null.
        flo->elements[1] = result;
    }
    ~Parsed() { XieFreeFlo(flo); }

    XieElement* Element() const { return result; }
    bool AllocationFailed() const { return failed; }
    std::uint8_t Code() const { return XieFloErrorCode(flo); }
    std::uint16_t Tag() const { return GetCard16(flo->errorPacket, 16); }
    std::uint16_t Type() const { return GetCard16(flo->errorPacket, 18); }
    // Bytes 20 to 23 of the error packet are read in two ways: as one 32-bit value, or, for
    // FloTechnique, as the technique's number and its parameter length in units, with the group at
    // byte 24.
    std::uint32_t Value() const { return GetCard32(flo->errorPacket, 20); }
    std::uint16_t TechniqueNumber() const { return GetCard16(flo->errorPacket, 20); }
    std::uint16_t TechniqueUnits() const { return GetCard16(flo->errorPacket, 22); }
    std::uint8_t TechniqueGroup() const { return flo->errorPacket[24]; }
    // The element's copy of its protocol bytes.
    Bytes Copy() const
    {
        // The length is read in the host's order for both kinds of client, because the parse
        // converts its copy. A length of 3 units gives 12 bytes.
        const std::uint16_t units = GetCard16(result->protocolElement, 2);
        return Bytes(result->protocolElement, result->protocolElement + 4 * units);
    }

private:
    bool swapped;
    ClientRecord owner{};
    XiePhotoflo* flo = nullptr;
    std::unique_ptr<std::uint8_t[]> block;
    std::size_t size = 0;
    XieElement* result = nullptr;
    bool failed = false;
};

// The recipe for one element: fields not named stay zero, and `inputs` is the inputCount the parse
// is expected to give. `lengthParams` has to agree with the variable part, counted in four-byte
// units: 4 raw bytes and one word make 2.
struct Valid {
    const char* name;
    xie::Fields fields;
    // The variable part, as words in the client's order (floats given as their bits).
    std::vector<std::uint32_t> words;
    int inputs;
    // Bytes that stand before the words as they are, in either order.
    Bytes bytes = {};
};

// The bit pattern of 1.0, held as an integer so that it can stand in a field or a word and be
// swapped like one.
const std::uint32_t One = xie::FloatBits(1.0f);

// A valid element of every type, with the sources and techniques it needs.
const std::vector<Valid>& ValidElements()
{
    // The order is that of the type numbers, so position plus one is the type. Tests depend on it,
    // both in their running counters and where they pick an entry by index: [7] is ImportROI, [12]
    // Blend and [16] ConvertFromRGB. A new entry must keep to it.
    static const std::vector<Valid> elements = {
        {"ImportClientLUT", {}, {}, 1},
        {"ImportClientPhoto", {{"technique", 2}, {"lengthParams", 2}}, {}, 1, {1, 1, 8, 0, 1, 0, 0, 0}},
        {"ImportClientROI", {}, {}, 1},
        {"ImportDrawable", {{"drawable", 5}}, {}, 1},
        {"ImportDrawablePlane", {{"drawable", 5}}, {}, 1},
        {"ImportLUT", {}, {}, 1},
        {"ImportPhotomap", {}, {}, 1},
        {"ImportROI", {}, {}, 1},
        {"Arithmetic", {{"src1", 1}}, {}, 1},
        {"BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}, {}, 3},
        {"BandExtract", {{"src", 1}}, {}, 1},
        {"BandSelect", {{"src", 1}}, {}, 1},
        {"Blend", {{"src1", 1}}, {}, 1},
        {"Compare", {{"src1", 1}}, {}, 1},
        {"Constrain", {{"src", 1}, {"technique", 4}}, {}, 1},
        {"ConvertFromIndex", {{"src", 1}}, {}, 1},
        {"ConvertFromRGB",
         {{"src", 1}, {"technique", 6}, {"lengthParams", 9}},
         {256, 256, 256, One, One, One, 0, 0, 0},
         1},
        {"ConvertToIndex", {{"src", 1}}, {}, 1},
        {"ConvertToRGB",
         {{"src", 1}, {"technique", 8}, {"lengthParams", 8}},
         {256, 256, 256, One, One, One, One, 0},
         1},
        {"Convolve", {{"src", 1}, {"kernelSize", 3}}, {One, One, One, One, One, One, One, One, One}, 1},
        {"Dither", {{"src", 1}}, {}, 1},
        {"Geometry", {{"src", 1}}, {}, 1},
        {"Logical", {{"src1", 1}}, {}, 1},
        {"MatchHistogram", {{"src", 1}, {"technique", 2}}, {}, 1},
        {"Math", {{"src", 1}}, {}, 1},
        {"PasteUp", {{"numTiles", 2}}, {0x0001, 0, 0, 0x0002, 8, 8}, 2},
        {"Point", {{"src", 1}, {"lut", 2}}, {}, 2},
        {"Unconstrain", {{"src", 1}}, {}, 1},
        {"ExportClientHistogram", {{"src", 1}}, {}, 1},
        {"ExportClientLUT", {{"src", 1}}, {}, 1},
        {"ExportClientPhoto", {{"src", 1}, {"technique", 2}, {"lengthParams", 1}}, {}, 1, {1, 1, 8, 0}},
        {"ExportClientROI", {{"src", 1}}, {}, 1},
        {"ExportDrawable", {{"src", 1}}, {}, 1},
        {"ExportDrawablePlane", {{"src", 1}}, {}, 1},
        {"ExportLUT", {{"src", 1}}, {}, 1},
        {"ExportPhotomap", {{"src", 1}, {"technique", 1}}, {}, 1},
        {"ExportROI", {{"src", 1}}, {}, 1},
    };
    return elements;
}

Bytes Build(char order, const Valid& valid)
{
    const Ordered client(order);
    Bytes variable = valid.bytes;
    const Bytes words = xie::Words(client, valid.words);
    variable.insert(variable.end(), words.begin(), words.end());
    // PasteUp tiles: a 16-bit source then two pad bytes, in the client's order.
    if (std::string(valid.name) == "PasteUp") {
        // Plain words would misplace the source. Most significant byte first, the word 1 is 00 00
        // 00 01, and its first two bytes would read as source 0. So each group of three words
        // becomes a 12-byte tile with the source at byte 0 and the two values at 4 and 8; the
        // number of words must be a multiple of three.
        variable.clear();
        for (std::size_t i = 0; i < valid.words.size(); i += 3) {
            Bytes tile(12, 0);
            client.Put16(tile, 0, static_cast<std::uint16_t>(valid.words[i]));
            client.Put32(tile, 4, valid.words[i + 1]);
            client.Put32(tile, 8, valid.words[i + 2]);
            variable.insert(variable.end(), tile.begin(), tile.end());
        }
    }
    return xie::Element(client, valid.name, valid.fields, variable);
}

// The element with its length field set to `units` and its bytes cut or padded to match.
Bytes WithUnits(char order, Bytes element, std::uint16_t units)
{
    const Ordered client(order);
    // Block and length field are changed together, so a refusal comes from the length being wrong
    // for the type and not from a block too short for what it claims.
    element.resize(std::size_t{units} * 4, 0);
    client.Put16(element, 2, units);
    return element;
}

class ElementParsing : public testing::TestWithParam<char> {
protected:
    // The technique tables have to be set up before any element is parsed, since the parse looks
    // techniques up by number or default.
    void SetUp() override { ASSERT_TRUE(XieInitTechniques()); }
    // Disarms the failure even when an assertion ends a test early, so that it cannot strike in
    // the next one.
    void TearDown() override { FailNthAllocation(0); }
    char Order() const { return GetParam(); }
    Ordered Client() const { return Ordered(Order()); }
};

TEST_P(ElementParsing, EveryTypeParsesItsValidElement)
{
    // The loop takes the type from the position in the list, so a missing or extra entry is caught
    // here first.
    ASSERT_EQ(ValidElements().size(), 37u);
    std::uint16_t type = 0;
    for (const Valid& valid : ValidElements()) {
        ++type;
        SCOPED_TRACE(valid.name);
        const Parsed parsed(Order(), Build(Order(), valid));
        ASSERT_NE(parsed.Element(), nullptr);
        EXPECT_EQ(parsed.Code(), 0);
        EXPECT_EQ(XieElementType(parsed.Element()), type);
        EXPECT_EQ(parsed.Element()->phototag, 1);
        EXPECT_EQ(parsed.Element()->inputCount, valid.inputs);
        // Types 1 to 8 import, 9 to 28 process and 29 to 37 export. The low three bits of the
        // flags hold this kind: Unconstrain, type 28, is the last process element and
        // ExportClientHistogram, 29, the first export.
        const std::uint32_t kind = type <= 8 ? XieElementImport : type <= 28 ? XieElementProcess : XieElementExport;
        EXPECT_EQ(parsed.Element()->flags & 0x07, kind);
        // Exchange with the client has flags of its own, apart from the kind: the first three
        // imports take their data from the client, and types 29 to 32 send theirs to it.
        EXPECT_EQ((parsed.Element()->flags & XieElementImportFromClient) != 0, type <= 3);
        EXPECT_EQ((parsed.Element()->flags & XieElementExportToClient) != 0, type >= 29 && type <= 32);
        EXPECT_NE(parsed.Element()->elementClass, nullptr);
    }
}

TEST_P(ElementParsing, LengthsOffByOneUnitAreFloLength)
{
    std::uint16_t type = 0;
    for (const Valid& valid : ValidElements()) {
        ++type;
        SCOPED_TRACE(valid.name);
        const xie::Layout* layout = xie::ElementLayout(valid.name);
        const Bytes element = Build(Order(), valid);
        // The layout's units cover the fixed part alone. Taking one off therefore cuts into that
        // part even for ConvertFromRGB, whose nine words of parameters would otherwise make up the
        // length.
        const Parsed shorter(Order(), WithUnits(Order(), element, static_cast<std::uint16_t>(layout->units - 1)));
        EXPECT_EQ(shorter.Element(), nullptr);
        EXPECT_EQ(shorter.Code(), FloLength);
        EXPECT_EQ(shorter.Tag(), 1);
        EXPECT_EQ(shorter.Type(), type);
        // One unit too many is an error of length only where the size is fixed; elsewhere it could
        // be the start of a variable part.
        if (!layout->variable) {
            const Parsed longer(Order(), WithUnits(Order(), element, static_cast<std::uint16_t>(layout->units + 1)));
            EXPECT_EQ(longer.Element(), nullptr);
            EXPECT_EQ(longer.Code(), FloLength);
            EXPECT_EQ(longer.Type(), type);
        }
    }
    // An element longer than what holds it.
    Bytes cut = Build(Order(), ValidElements()[7]);
    // The length field keeps its full value while the block ends after the type and the length.
    // The parse has to compare the two before it reads further.
    cut.resize(4);
    const Parsed beyond(Order(), cut);
    EXPECT_EQ(beyond.Code(), FloLength);
}

TEST_P(ElementParsing, RequiredSourcesOfZeroAreFloSource)
{
    const std::vector<std::pair<std::string, std::string>> required = {
        {"Arithmetic", "src1"}, {"BandCombine", "src2"}, {"BandCombine", "src3"}, {"Blend", "src1"},
        {"Point", "lut"},       {"Convolve", "src"},     {"ExportROI", "src"},    {"PasteUp", "numTiles"},
    };
    for (const auto& [name, field] : required) {
        SCOPED_TRACE(name + " " + field);
        for (const Valid& valid : ValidElements()) {
            if (name != valid.name)
                continue;
            // A copy is changed, because the list is shared by all the tests. For PasteUp with
            // numTiles at 0 the two tiles still follow, 24 bytes in all, yet the answer is
            // FloSource and not FloLength: a count of zero tiles is taken as a missing source.
            Valid without = valid;
            without.fields[field] = 0;
            const Parsed parsed(Order(), Build(Order(), without));
            EXPECT_EQ(parsed.Element(), nullptr);
            EXPECT_EQ(parsed.Code(), FloSource);
            EXPECT_EQ(parsed.Type(), xie::ElementLayout(name)->code);
        }
    }
    // A tile without a source.
    const Parsed tile(Order(), Build(Order(), {"PasteUp", {{"numTiles", 2}}, {1, 0, 0, 0, 8, 8}, 2}));
    // The first tile names source 1 and the second source 0, so one missing source among several
    // is enough for a refusal.
    EXPECT_EQ(tile.Code(), FloSource);
}

TEST_P(ElementParsing, OptionalSourcesSetTheInputs)
{
    const Parsed blend(Order(), xie::Element(Client(), "Blend",
                                             {{"src1", 4}, {"src2", 5}, {"alpha", 6}, {"alphaConstant", One}}));
    ASSERT_NE(blend.Element(), nullptr);
    ASSERT_EQ(blend.Element()->inputCount, 3);
    EXPECT_EQ(blend.Element()->inputs[0].sourceTag, 4);
    EXPECT_EQ(blend.Element()->inputs[1].sourceTag, 5);
    EXPECT_EQ(blend.Element()->inputs[2].sourceTag, 6);
    const auto* parameters = static_cast<const XieBlendParameters*>(blend.Element()->parsedParameters);
    // Inputs are numbered in the order in which sources are present: src1 is 0, src2 is 1 and
    // alpha is 2. Input 0 is always the first source, which leaves 0 free to mean absent, as for
    // the domain here.
    EXPECT_EQ(parameters->alphaInput, 2);
    EXPECT_EQ(parameters->domainInput, 0);
    EXPECT_EQ(parameters->alphaConstant, 1.0);
    EXPECT_EQ(parameters->size, sizeof(XieBlendParameters));

    const Parsed domain(Order(), xie::Element(Client(), "Blend", {{"src1", 4}, {"domainTag", 7}}));
    // With src2 and alpha left out the domain moves up to input 1. Code that wants the domain must
    // go by domainInput and not by a fixed place.
    ASSERT_EQ(domain.Element()->inputCount, 2);
    EXPECT_EQ(domain.Element()->inputs[1].sourceTag, 7);
    EXPECT_EQ(static_cast<const XieBlendParameters*>(domain.Element()->parsedParameters)->domainInput, 1);

    // One source: its constants are converted.
    const Parsed arithmetic(Order(), xie::Element(Client(), "Arithmetic",
                                                  {{"src1", 2},
                                                   {"constant0", xie::FloatBits(0.5f)},
                                                   {"constant2", xie::FloatBits(-3.0f)}}));
    ASSERT_EQ(arithmetic.Element()->inputCount, 1);
    const auto* constants = static_cast<const XieDyadicParameters*>(arithmetic.Element()->parsedParameters);
    // Both 0.5 and -3.0 are exact as floats, so they can be compared for equality after
    // conversion. The constant between them was not sent and comes out as 0.
    EXPECT_EQ(constants->constants[0], 0.5);
    EXPECT_EQ(constants->constants[1], 0.0);
    EXPECT_EQ(constants->constants[2], -3.0);
    EXPECT_EQ(arithmetic.Element()->inputs[0].index, 0);

    const Parsed point(Order(), xie::Element(Client(), "Point", {{"src", 1}, {"lut", 2}, {"domainTag", 3}}));
    ASSERT_EQ(point.Element()->inputCount, 3);
    // The lookup table is a required input at 1, so Point's domain lands at 2, where a one-source
    // element would have it at 1.
    EXPECT_EQ(point.Element()->inputs[2].sourceTag, 3);
    EXPECT_EQ(point.Element()->inputs[2].index, 2);
}

TEST_P(ElementParsing, TechniquesTakeTheirDefaultsAndStoredValues)
{
    const Parsed dither(Order(), xie::Element(Client(), "Dither", {{"src", 1}}));
    // The technique field was left at 0, which asks for the server's default for this kind of
    // element.
    ASSERT_NE(dither.Element()->technique, nullptr);
    EXPECT_STREQ(dither.Element()->technique->name, "ERROR-DIFFUSION");

    const Parsed ordered(Order(), xie::Element(Client(), "Dither", {{"src", 1}, {"technique", 4}}));
    EXPECT_EQ(ordered.Code(), 0);
    EXPECT_EQ(ordered.Element()->protocolElement[24], 4) << "ORDERED without parameters";

    const Parsed geometry(Order(), xie::Element(Client(), "Geometry", {{"src", 1}, {"a", One}, {"d", One}}));
    ASSERT_NE(geometry.Element()->technique, nullptr);
    EXPECT_STREQ(geometry.Element()->technique->name, "NEAREST-NEIGHBOR");
    EXPECT_EQ(static_cast<const XieNearestNeighborParameters*>(geometry.Element()->techniqueParameters)->modify, 2u);
    const auto* coefficients = static_cast<const XieGeometryParameters*>(geometry.Element()->parsedParameters);
    // The fields a and d arrive as coefficients 0 and 3, the diagonal of the two by two matrix.
    EXPECT_EQ(coefficients->coefficients[0], 1.0);
    EXPECT_EQ(coefficients->coefficients[3], 1.0);
    // Named without parameters, as when defaulted.
    const Parsed named(Order(), xie::Element(Client(), "Geometry", {{"src", 1}, {"technique", 12}}));
    EXPECT_EQ(static_cast<const XieNearestNeighborParameters*>(named.Element()->techniqueParameters)->modify, 2u);

    const Parsed defaultedWithWord(Order(), xie::Element(Client(), "Geometry", {{"src", 1}, {"lengthParams", 1}},
                                                         xie::Words(Client(), {7})));
    // A technique error differs from one of length or source: the element comes back along with
    // the recorded error. Callers must look at the flo's error code, since a non-null result does
    // not mean success. Here the default technique, number 0, was given one word of parameters,
    // which it does not accept.
    ASSERT_NE(defaultedWithWord.Element(), nullptr) << "returned with its error";
    EXPECT_EQ(defaultedWithWord.Code(), FloTechnique);
    EXPECT_EQ(defaultedWithWord.TechniqueGroup(), 20);
    EXPECT_EQ(defaultedWithWord.TechniqueNumber(), 0);
    EXPECT_EQ(defaultedWithWord.TechniqueUnits(), 1);

    const Parsed even(Order(),
                      Build(Order(),
                            {"Convolve", {{"src", 1}, {"kernelSize", 4}}, std::vector<std::uint32_t>(16, One), 1}));
    // A kernel of 4 by 4 has all its 16 words, so the length is right and only the even size is at
    // fault. The kernel has been converted by then, down to its last entry, [15], but no technique
    // has been chosen.
    ASSERT_NE(even.Element(), nullptr);
    EXPECT_EQ(even.Code(), FloValue);
    EXPECT_EQ(even.Value(), 4u);
    EXPECT_EQ(even.Element()->technique, nullptr);
    EXPECT_EQ(static_cast<const XieConvolveParameters*>(even.Element()->parsedParameters)->kernel[15], 1.0f);

    const Parsed unknown(Order(), xie::Element(Client(), "Constrain", {{"src", 1}, {"technique", 3}}));
    EXPECT_EQ(unknown.Code(), FloTechnique);
    EXPECT_EQ(unknown.TechniqueGroup(), 4);
    EXPECT_EQ(unknown.TechniqueNumber(), 3);

    const Parsed serverChoice(Order(), xie::Element(Client(), "ExportPhotomap",
                                                    {{"src", 1}, {"technique", 1}, {"lengthParams", 2}},
                                                    xie::Words(Client(), {1, 2})));
    // The same technique parses without parameters in the list of valid elements; the two words
    // are what it refuses.
    EXPECT_EQ(serverChoice.Code(), FloTechnique);
    EXPECT_EQ(serverChoice.TechniqueGroup(), 16);

    const Parsed converted(Order(), Build(Order(), ValidElements()[16]));
    const auto* ycbcr = static_cast<const XieColorConversionParameters*>(converted.Element()->techniqueParameters);
    ASSERT_NE(ycbcr, nullptr);
    // The nine parameter words begin with three levels of 256, followed by ones for the luma, so
    // levels[2] is the third word.
    EXPECT_EQ(ycbcr->levels[2], 256u);
    EXPECT_EQ(ycbcr->luma[1], 1.0);
}

TEST_P(ElementParsing, SizesGivenByTheClientAreHeldAgainstTheElement)
{
    // Tiles, kernel and technique parameters that would pass the element's end.
    const Parsed tiles(Order(), Build(Order(), {"PasteUp", {{"numTiles", 3}}, {1, 0, 0, 2, 0, 0}, 3}));
    // Three tiles need 36 bytes, and the six words make two tiles, 24 bytes.
    EXPECT_EQ(tiles.Code(), FloLength);
    EXPECT_EQ(tiles.Type(), 26);
    const Parsed kernel(Order(),
                        Build(Order(),
                              {"Convolve", {{"src", 1}, {"kernelSize", 5}}, std::vector<std::uint32_t>(24, One), 1}));
    // A size of 5 calls for 25 words and 24 are there. The size is odd, so the missing word is the
    // sole reason for refusal.
    EXPECT_EQ(kernel.Code(), FloLength);
    const Parsed huge(Order(), xie::Element(Client(), "Convolve", {{"src", 1}, {"kernelSize", 255}}));
    // A kernel of 255 by 255 is 65025 words, or 260100 bytes, more than a 16-bit number can hold,
    // and not one of them was sent.
    EXPECT_EQ(huge.Code(), FloLength);
    const Parsed parameters(Order(),
                            xie::Element(Client(), "Dither", {{"src", 1}, {"technique", 4}, {"lengthParams", 2}},
                                         xie::Words(Client(), {4})));
    // Two units of parameters are announced and one is present.
    EXPECT_EQ(parameters.Code(), FloLength);
    EXPECT_EQ(parameters.Type(), 21);
    const Parsed afterKernel(
        Order(), Build(Order(), {"Convolve", {{"src", 1}, {"kernelSize", 1}, {"lengthParams", 3}}, {One, 0, 0}, 1}));
    // The kernel takes the first of the three words. Two are left for parameters said to be three
    // units long, so the space has to be counted from the kernel's end.
    EXPECT_EQ(afterKernel.Code(), FloLength);

    // JPEG tables whose lengths pass the parameters, or are not whole words.
    const Ordered client = Client();
    Bytes jpeg(16, 0);
    jpeg[0] = 1;
    // The first table claims 64 bytes, though the parameters are 16 bytes in all and end before
    // any table could start.
    client.Put16(jpeg, 8, 64);
    const Parsed tables(Order(), xie::Element(client, "ExportClientPhoto",
                                              {{"src", 1}, {"technique", 10}, {"lengthParams", 4}}, jpeg));
    EXPECT_EQ(tables.Code(), FloTechnique);
    EXPECT_EQ(tables.TechniqueGroup(), 16);
    EXPECT_EQ(tables.TechniqueNumber(), 10);
    EXPECT_EQ(tables.TechniqueUnits(), 4);
    // Six bytes would fit into the 8 that now follow the 16-byte head, so what is refused here is
    // a length that is not a multiple of four.
    client.Put16(jpeg, 8, 6);
    jpeg.resize(24, 0);
    const Parsed ragged(Order(), xie::Element(client, "ExportClientPhoto",
                                              {{"src", 1}, {"technique", 10}, {"lengthParams", 6}}, jpeg));
    EXPECT_EQ(ragged.Code(), FloTechnique);
    // Eight bytes fill the space exactly: 16 and 8 make the 24 bytes of 6 units.
    client.Put16(jpeg, 8, 8);
    const Parsed fits(Order(), xie::Element(client, "ExportClientPhoto",
                                            {{"src", 1}, {"technique", 10}, {"lengthParams", 6}}, jpeg));
    EXPECT_EQ(fits.Code(), 0);
    const auto* found = static_cast<const XieJpegEncodeParameters*>(fits.Element()->techniqueParameters);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->lengths[0], 8);
    // The table is not copied out: it points into the element's own copy, past 12 bytes of fixed
    // part and the 16-byte head, so it lives no longer than the element. A table of length 0 is
    // null.
    EXPECT_EQ(found->tables[0], fits.Element()->protocolElement + 12 + 16);
    EXPECT_EQ(found->tables[1], nullptr);

    // A CIE conversion whose white adjustment's parameters pass its own.
    Bytes cie = xie::Words(client, {One, 0, 0, 0, One, 0, 0, 0, One, 0});
    // The tenth word is really two 16-bit fields, the white adjustment's technique and its length,
    // so they are written one by one in the client's order. The adjustment claims 3 units after
    // the 10 already used, while lengthParams allows 10 in total.
    client.Put16(cie, 36, 2);
    client.Put16(cie, 38, 3);
    const Parsed white(Order(), xie::Element(client, "ConvertFromRGB",
                                             {{"src", 1}, {"technique", 2}, {"lengthParams", 10}}, cie));
    EXPECT_EQ(white.Code(), FloTechnique);
    // The error names the conversion, group 6 and technique 2 with its 10 units, and not the white
    // adjustment nested in it.
    EXPECT_EQ(white.TechniqueGroup(), 6);
    EXPECT_EQ(white.TechniqueNumber(), 2);
    EXPECT_EQ(white.TechniqueUnits(), 10);
    const Bytes shift = xie::Words(client, {xie::FloatBits(0.25f), One, One});
    // With the three words added the parameters come to 13 units, which is what the conversion and
    // its adjustment need together. The first of them is the white point's 0.25.
    cie.insert(cie.end(), shift.begin(), shift.end());
    const Parsed shifted(Order(), xie::Element(client, "ConvertFromRGB",
                                               {{"src", 1}, {"technique", 2}, {"lengthParams", 13}}, cie));
    EXPECT_EQ(shifted.Code(), 0);
    const auto* point = static_cast<const XieColorConversionParameters*>(shifted.Element()->techniqueParameters);
    EXPECT_EQ(point->whitePoint[0], 0.25);
    EXPECT_STREQ(point->whiteAdjust->name, "CIELAB-SHIFT");
}

TEST_P(ElementParsing, AllocationFailureIsFloAlloc)
{
    const std::int32_t before = XieAllocationCount;
    bool failedOnce = false;
    // The element, its copy, its parsed parameters.
    for (int nth = 1; nth <= 3; ++nth) {
        const Parsed parsed(Order(), Build(Order(), ValidElements()[12]), nth);
        // An allocation that was never reached cannot fail, so such a round is passed over.
        // `failedOnce` then makes sure that the loop has tested something.
        if (parsed.AllocationFailed()) {
            failedOnce = true;
            EXPECT_EQ(parsed.Code(), FloAlloc) << nth;
            EXPECT_EQ(parsed.Element(), nullptr);
        }
    }
    EXPECT_TRUE(failedOnce);
    {
        // A technique's block (after the element and its copy): the element is kept, with FloAlloc.
        const Parsed technique(Order(), Build(Order(), ValidElements()[16]), 3);
        EXPECT_TRUE(technique.AllocationFailed());
        EXPECT_EQ(technique.Code(), FloAlloc);
        EXPECT_NE(technique.Element(), nullptr);
    }
    // By now every Parsed has gone out of scope, the last one through the inner braces, and has
    // freed its flo. The count can return to its start only if the failed parses gave back what
    // they had already obtained.
    EXPECT_EQ(XieAllocationCount, before) << "nothing left behind";
}

TEST_P(ElementParsing, UnknownTypesAreFloElement)
{
    // The values lie just outside the valid range of 1 to 37 on either side, with the largest
    // 16-bit number as the extreme. Each element's length of 2 units agrees with its 8 bytes, so
    // the type alone is refused.
    for (const std::uint16_t type : {0, 38, 0xFFFF}) {
        Bytes element(8, 0);
        Client().Put16(element, 0, type);
        Client().Put16(element, 2, 2);
        const Parsed parsed(Order(), element);
        EXPECT_EQ(parsed.Code(), FloElement);
        EXPECT_EQ(parsed.Type(), type);
    }
}

// Elements whose every multi-byte field holds a value, so that both orders must agree.
TEST(ElementParsingOrders, TheOtherByteOrderGivesTheSameCopy)
{
    // This test stands outside the fixture, so it has to set the techniques up itself.
    ASSERT_TRUE(XieInitTechniques());
    std::vector<Valid> elements = ValidElements();
    // The value 0x01020304 has four different bytes, so a field left unswapped, or swapped in
    // halves, cannot pass unnoticed as it would with zero.
    elements.push_back({"Blend",
                        {{"src1", 1},
                         {"src2", 2},
                         {"alpha", 3},
                         {"domainX", 0x01020304},
                         {"domainY", 5},
                         {"domainTag", 4},
                         {"bandMask", 7},
                         {"constant0", One},
                         {"alphaConstant", One}},
                        {},
                        4});
    // Raw bytes come before the words here and in the next element: single-byte parameters must
    // stay as they are while the words beside them are swapped. Four bytes and two floats make the
    // 3 units of lengthParams.
    elements.push_back(
        {"Geometry",
         {{"src", 1}, {"width", 640}, {"height", 480}, {"a", One}, {"d", One}, {"technique", 10}, {"lengthParams", 3}},
         {xie::FloatBits(2.0f), One},
         1,
         {2, 1, 0, 0}});
    elements.push_back({"ExportPhotomap",
                        {{"src", 1}, {"photomap", 0x00400001}, {"technique", 6}, {"lengthParams", 2}},
                        {0x00000010},
                        1,
                        {1, 0, 0, 0}});
    for (const Valid& valid : elements) {
        SCOPED_TRACE(valid.name);
        const Parsed lsb('l', Build('l', valid));
        const Parsed msb('B', Build('B', valid));
        ASSERT_NE(lsb.Element(), nullptr);
        ASSERT_NE(msb.Element(), nullptr);
        EXPECT_EQ(lsb.Code(), 0);
        EXPECT_EQ(msb.Code(), 0);
        // The whole copy is compared, so a field that is never converted, or converted twice,
        // shows up even if no other test looks at it.
        EXPECT_EQ(lsb.Copy(), msb.Copy());
        ASSERT_EQ(lsb.Element()->inputCount, msb.Element()->inputCount);
        for (int i = 0; i < lsb.Element()->inputCount; ++i)
            EXPECT_EQ(lsb.Element()->inputs[i].sourceTag, msb.Element()->inputs[i].sourceTag);
        const void* a = lsb.Element()->parsedParameters;
        const void* b = msb.Element()->parsedParameters;
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a != nullptr && std::string(valid.name).rfind("Export", 0) != 0) {
            // The first four bytes of a parsed block are read as its size, which bounds the
            // comparison. Geometry is measured by its type instead, and exports are left out. A
            // new kind of parameter block has to begin with its size to be compared here.
            std::uint32_t size = 0;
            std::memcpy(&size, a, 4);
            EXPECT_EQ(std::memcmp(a, b, std::string(valid.name) == "Geometry" ? sizeof(XieGeometryParameters) : size),
                      0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ElementParsing, testing::Values('l', 'B'),
                         [](const testing::TestParamInfo<char>& info) {
                             // The names replace the raw characters in the test listing and may
                             // hold only letters, digits and underscores.
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
