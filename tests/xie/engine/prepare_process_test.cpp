// Preparation of the process elements over sources of given formats, in both byte orders: the
// checks of each element with the error and value they record, and the formats it emits.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/protocol/wire.h"
#include "tests/support/xie_wire.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/resources.h"
#include "xie/engine/techniques.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

// Feeds a parsed process or export element with sources that consist of little more than their
// output formats, then calls the prepare function of its class. A table gives the bands of the
// sources, the fields of the element and the expected error or outputs, and one loop runs it for
// both clients. The path is from a Band to a format, from there into the sources of a photoflo,
// and through the input pointers to the element under test, which comes last. A separate test
// covers a color list that is already in use.
struct Ordered : ovx::test::RawClient {
    explicit Ordered(char order) { SetByteOrder(order); }
};

// Bands of a source: class and levels, all of one size unless given.
struct Band {
    std::uint8_t dataClass;
    std::uint32_t levels;
    std::uint32_t width = 16;
    // For a LUT the height is the number of entries, so the LUT bands of the table give a width of
    // 1 and their length here.
    std::uint32_t height = 8;
};

XieBandFormat FormatOf(const Band& band, int number)
{
    XieBandFormat format{};
    format.dataClass = band.dataClass;
    format.band = static_cast<std::uint8_t>(number);
    format.width = band.width;
    format.height = band.height;
    format.levels = band.levels;
    // Float bands have no levels to derive a depth from and are given 0, so their depth is set to
    // 32 directly.
    format.depth = band.dataClass == XieFloatClass ? 32 : XieDepthOfLevels(band.levels);
    // Bits for each pixel. Whatever is not Bit, Byte or Pair falls through to 32, the LUT class
    // included.
    format.stride = band.dataClass == XieBitClass    ? 1
                    : band.dataClass == XieByteClass ? 8
                    : band.dataClass == XiePairClass ? 16
                                                     : 32;
    // Rounds the line up to whole 32-bit words: 16 bit pixels take 32 bits, 16 byte pixels exactly
    // 128.
    format.pitch = (format.stride * format.width + 31) / 32 * 32;
    return format;
}

// The element at phototag 1 + the sources, fed by stand-in sources at tags 1 to n.
class WithSources {
public:
    // Phototags follow the order of the list, so a case refers to its first source as 1 and the
    // second as 2. The element under test takes the last tag, which is how Element finds it. If
    // the parse fails its slot stays null and the caller has to check that before Prepare.
    WithSources(ClientRecord* who, const std::vector<std::vector<Band>>& sources, const Bytes& element)
    {
        const auto count = static_cast<std::uint16_t>(sources.size() + 1);
        flo = XieAllocFlo(who, count);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            XieElement* source = XieAllocElement(1, 8, 0);
            source->phototag = static_cast<std::uint16_t>(i + 1);
            source->outputBandCount = static_cast<std::uint8_t>(sources[i].size());
            for (std::size_t band = 0; band < sources[i].size(); ++band)
                source->outputFormats[band] = FormatOf(sources[i][band], static_cast<int>(band));
            flo->elements[i + 1] = source;
        }
        bytes = element;
        XieElement* parsed = XieParseElement(flo, count, bytes.data(), static_cast<std::int64_t>(bytes.size()));
        flo->elements[count] = parsed;
        if (parsed == nullptr)
            return;
        // Parsing leaves tags only, while the formats are reached through pointers, so the links
        // are made here before any prepare. Tag 0 means that the input is not used. It gets a null
        // source, as does a tag that is not below the element's own.
        for (int i = 0; i < parsed->inputCount; ++i) {
            const std::uint16_t tag = parsed->inputs[i].sourceTag;
            parsed->inputs[i].source = tag != 0 && tag < count ? flo->elements[tag] : nullptr;
        }
    }
    // The finish runs only after a prepare, successful or not, and before the photoflo is freed.
    // Without a prepare the element is not touched, so a failed parse is harmless here.
    ~WithSources()
    {
        if (prepared && Element()->elementClass->finish != nullptr)
            Element()->elementClass->finish(flo, Element(), false);
        XieFreeFlo(flo);
    }
    XieElement* Element() const { return flo->elements[flo->elementCount]; }
    // Meant to be called once for each object, as the error packet is not cleared first.
    bool Prepare()
    {
        prepared = true;
        return Element()->elementClass->prepare(flo, Element());
    }
    std::uint8_t Code() const { return XieFloErrorCode(flo); }
    std::uint32_t Value() const { return GetCard32(flo->errorPacket, 20); }
    std::uint16_t Tag() const { return GetCard16(flo->errorPacket, 16); }
    // FloDomain puts a 16-bit tag where other errors have their 32-bit value. Reading it as 32
    // bits would mix in the two bytes that follow.
    std::uint16_t DomainTag() const { return GetCard16(flo->errorPacket, 20); }

private:
    XiePhotoflo* flo = nullptr;
    Bytes bytes;
    bool prepared = false;
};

const Band Byte{XieByteClass, 256};
const Band Bit{XieBitClass, 2};
const Band Float{XieFloatClass, 0};
const Band Lut{XieLutClass, 256};

struct Case {
    const char* what;
    std::vector<std::vector<Band>> sources;
    const char* element;
    xie::Fields fields;
    std::uint8_t code;  // 0: prepared
    // For FloDomain this is the phototag of the domain. For the other errors it is the value in
    // the packet, so the default demands 0 from those that carry none.
    std::uint32_t value = 0;
    int outputs = -1;  // checked when not -1
    std::uint8_t outputClass = 0;  // checked when not 0
};

class XiePrepareProcess : public XieInProcess {};

TEST_F(XiePrepareProcess, ChecksAndOutputsTable)
{
    // A LUT needs an entry for each level of the band it is applied to: 255 entries are one short
    // for a band of 256 levels, and 256 are just enough.
    const Band Lut255{XieLutClass, 256, 1, 255};
    const Band Lut256{XieLutClass, 16, 1, 256};
    // One LUT over three combined bands needs the product of their levels: 256 * 256 * 256 is
    // 16777216 entries.
    const Band LutFull{XieLutClass, 256, 1, 16777216};
    // Three such bands multiply to 2^48, which becomes 0 in 32 bits. With the LUT of one entry
    // below, a check that let the product wrap would accept the case.
    const Band Levels65536{XiePairClass, 65536};
    const Band Lut1{XieLutClass, 256, 1, 1};
    const Band Levels200{XieByteClass, 200};
    const Band Byte16{XieByteClass, 16};
    // The exports try the end of the range: 200 + 100 is 300 and passes the 256 entries, 200 + 56
    // just fits, and 0xFFFFFF00 + 0x100 wraps to 0, so the sum must not be compared in 32 bits. A
    // compare of three bands without combine needs the full mask of 7. Combining them into one bit
    // band is refused for operator 1 and accepted for operator 4.
    const std::vector<Case> cases = {
        {"arithmetic add of two sources",
         {{Byte}, {Byte}},
         "Arithmetic",
         {{"src1", 1}, {"src2", 2}, {"operator", 1}, {"bandMask", 1}},
         0,
         0,
         1,
         XieByteClass},
        {"arithmetic multiply of two sources",
         {{Byte}, {Byte}},
         "Arithmetic",
         {{"src1", 1}, {"src2", 2}, {"operator", 4}, {"bandMask", 1}},
         FloSource},
        {"arithmetic multiply by a constant",
         {{Byte}},
         "Arithmetic",
         {{"src1", 1}, {"operator", 4}, {"bandMask", 1}},
         0},
        {"arithmetic operator 10",
         {{Byte}},
         "Arithmetic",
         {{"src1", 1}, {"operator", 10}, {"bandMask", 1}},
         FloOperator,
         10},
        {"arithmetic on a selected bit band",
         {{Bit}},
         "Arithmetic",
         {{"src1", 1}, {"operator", 1}, {"bandMask", 1}},
         FloMatch},
        {"arithmetic sources of other levels",
         {{Byte}, {Byte16}},
         "Arithmetic",
         {{"src1", 1}, {"src2", 2}, {"operator", 1}, {"bandMask", 1}},
         FloMatch},
        {"arithmetic with a byte domain",
         {{Byte}, {Byte}},
         "Arithmetic",
         {{"src1", 1}, {"domainTag", 2}, {"operator", 1}, {"bandMask", 1}},
         FloDomain,
         2},
        {"arithmetic with a bit domain",
         {{Byte}, {Bit}},
         "Arithmetic",
         {{"src1", 1}, {"domainTag", 2}, {"operator", 1}, {"bandMask", 1}},
         0},
        {"logical on 200 levels", {{Levels200}}, "Logical", {{"src1", 1}, {"operator", 3}, {"bandMask", 1}}, FloMatch},
        {"logical operator 16", {{Byte}}, "Logical", {{"src1", 1}, {"operator", 16}, {"bandMask", 1}}, FloOperator, 16},
        {"logical on bits", {{Bit}}, "Logical", {{"src1", 1}, {"operator", 6}, {"bandMask", 1}}, 0, 0, 1, XieBitClass},
        {"math on floats", {{Float}}, "Math", {{"src", 1}, {"operator", 2}, {"bandMask", 1}}, 0},
        {"math operator 7", {{Float}}, "Math", {{"src", 1}, {"operator", 7}, {"bandMask", 1}}, FloOperator, 7},
        {"compare of three without combine, mask 3",
         {{Byte, Byte, Byte}},
         "Compare",
         {{"src1", 1}, {"operator", 1}, {"bandMask", 3}},
         FloMatch},
        {"compare of three without combine, mask 7",
         {{Byte, Byte, Byte}},
         "Compare",
         {{"src1", 1}, {"operator", 1}, {"bandMask", 7}},
         0,
         0,
         3,
         XieBitClass},
        {"compare combined with operator 1",
         {{Byte, Byte, Byte}},
         "Compare",
         {{"src1", 1}, {"operator", 1}, {"combine", 1}, {"bandMask", 7}},
         FloMatch},
        {"compare combined with operator 4",
         {{Byte, Byte, Byte}},
         "Compare",
         {{"src1", 1}, {"operator", 4}, {"combine", 1}, {"bandMask", 7}},
         0,
         0,
         1,
         XieBitClass},
        {"blend without alpha plane at 1.5",
         {{Byte}},
         "Blend",
         {{"src1", 1}, {"alphaConstant", xie::FloatBits(1.5F)}, {"bandMask", 1}},
         FloValue,
         xie::FloatBits(1.5F)},
        {"blend without alpha plane at 0.5",
         {{Byte}},
         "Blend",
         {{"src1", 1}, {"alphaConstant", xie::FloatBits(0.5F)}, {"bandMask", 1}},
         0},
        {"blend with an alpha plane at 0",
         {{Byte}, {Byte}},
         "Blend",
         {{"src1", 1}, {"alpha", 2}, {"alphaConstant", 0}, {"bandMask", 1}},
         FloValue,
         0},
        {"blend with an alpha plane at 255",
         {{Byte}, {Byte}},
         "Blend",
         {{"src1", 1}, {"alpha", 2}, {"alphaConstant", xie::FloatBits(255.0F)}, {"bandMask", 1}},
         0},
        {"point of a one-band LUT of 255 on three byte bands",
         {{Byte, Byte, Byte}, {Lut255}},
         "Point",
         {{"src", 1}, {"lut", 2}, {"bandMask", 7}},
         FloMatch},
        {"point of a one-band LUT of 2^24 on three byte bands",
         {{Byte, Byte, Byte}, {LutFull}},
         "Point",
         {{"src", 1}, {"lut", 2}, {"bandMask", 7}},
         0,
         0,
         1},
        {"point of a one-band LUT on three bands of 65536 levels",
         {{Levels65536, Levels65536, Levels65536}, {Lut1}},
         "Point",
         {{"src", 1}, {"lut", 2}, {"bandMask", 7}},
         FloMatch},
        {"point of a short LUT", {{Byte}, {Lut255}}, "Point", {{"src", 1}, {"lut", 2}, {"bandMask", 1}}, FloMatch},
        {"point of a LUT",
         {{Byte}, {Lut256}},
         "Point",
         {{"src", 1}, {"lut", 2}, {"bandMask", 1}},
         0,
         0,
         1,
         XieByteClass},
        {"point on floats", {{Float}, {Lut}}, "Point", {{"src", 1}, {"lut", 2}, {"bandMask", 1}}, FloMatch},
        {"band select 3", {{Byte, Byte, Byte}}, "BandSelect", {{"src", 1}, {"bandNumber", 3}}, FloValue, 3},
        {"band select 2", {{Byte, Byte16, Levels200}}, "BandSelect", {{"src", 1}, {"bandNumber", 2}}, 0, 0, 1},
        {"band select of one band", {{Byte}}, "BandSelect", {{"src", 1}, {"bandNumber", 0}}, FloMatch},
        {"band combine", {{Byte}, {Byte16}, {Bit}}, "BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}, 0, 0, 3},
        {"band combine of floats and bytes",
         {{Byte}, {Float}, {Float}},
         "BandCombine",
         {{"src1", 1}, {"src2", 2}, {"src3", 3}},
         FloMatch},
        {"band extract", {{Byte, Byte, Byte}}, "BandExtract", {{"src", 1}, {"levels", 16}}, 0, 0, 1, XieByteClass},
        {"dither to more levels", {{Byte16}}, "Dither", {{"src", 1}, {"bandMask", 1}, {"levels0", 17}}, FloValue, 17},
        {"unconstrain", {{Byte, Byte, Byte}}, "Unconstrain", {{"src", 1}}, 0, 0, 3, XieFloatClass},
        {"unconstrain of a LUT", {{Lut}}, "Unconstrain", {{"src", 1}}, FloMatch},
        {"constrain of a LUT", {{Lut}}, "Constrain", {{"src", 1}, {"levels0", 16}}, FloImplementation},
        {"constrain to 2^24 + 1 levels",
         {{Float}},
         "Constrain",
         {{"src", 1}, {"levels0", 16777217}},
         FloValue,
         16777217},
        {"client LUT export of 100 entries at 200 from 256",
         {{Lut256}},
         "ExportClientLUT",
         {{"src", 1}, {"notify", 1}, {"bandOrder", 1}, {"start0", 200}, {"length0", 100}},
         FloMatch},
        {"client LUT export whose start + length wraps 32 bits",
         {{Lut256}},
         "ExportClientLUT",
         {{"src", 1}, {"notify", 1}, {"bandOrder", 1}, {"start0", 0xFFFFFF00}, {"length0", 0x100}},
         FloMatch},
        {"client LUT export of 56 entries at 200 from 256",
         {{Lut256}},
         "ExportClientLUT",
         {{"src", 1}, {"notify", 1}, {"bandOrder", 1}, {"start0", 200}, {"length0", 56}},
         0,
         0,
         1,
         XieLutClass},
        {"client LUT export with notify 4",
         {{Lut256}},
         "ExportClientLUT",
         {{"src", 1}, {"notify", 4}, {"bandOrder", 1}},
         FloValue,
         4},
        {"client LUT export of pixels",
         {{Byte}},
         "ExportClientLUT",
         {{"src", 1}, {"notify", 1}, {"bandOrder", 1}},
         FloSource},
        {"client ROI export of pixels", {{Byte}}, "ExportClientROI", {{"src", 1}, {"notify", 1}}, FloSource},
        {"client histogram of floats", {{Float}}, "ExportClientHistogram", {{"src", 1}, {"notify", 1}}, FloMatch},
        {"client histogram of bytes",
         {{Byte}},
         "ExportClientHistogram",
         {{"src", 1}, {"notify", 2}},
         0,
         0,
         1,
         XieStreamClass},
        {"paste-up of a LUT", {{Lut}}, "PasteUp", {{"numTiles", 1}, {"width", 4}, {"height", 4}}, FloMatch},
    };
    for (ClientRecord* who : {client, swappedClient}) {
        Ordered raw(who->swapped ? 'B' : 'l');
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (who->swapped ? " swapped" : " native"));
            Bytes tail;
            if (std::string(c.element) == "PasteUp") {
                // One tile takes twelve bytes after the fixed part. Its source tag is put through
                // the raw client, so the tail has to be built anew for each byte order.
                tail.assign(12, 0);
                raw.Put16(tail, 0, 1);  // the tile's source
            }
            WithSources e(who, c.sources, xie::Element(raw, c.element, c.fields, tail));
            ASSERT_NE(e.Element(), nullptr);
            const bool ok = e.Prepare();
            EXPECT_EQ(ok, c.code == 0);
            EXPECT_EQ(e.Code(), c.code);
            // The FloSource of an arithmetic element is left out here, as only for the exports
            // does the packet have to name the source, tag 1, in place of the element itself.
            if (c.code == FloSource && std::string(c.element).starts_with("Export")) {
                EXPECT_EQ(e.Tag(), 1) << "an export's FloSource names its source";
            }
            if (c.code == FloDomain) {
                EXPECT_EQ(e.DomainTag(), c.value);
            } else if (c.code != 0) {
                // This includes errors without a value of their own, such as FloMatch, which must
                // leave these four bytes zero.
                EXPECT_EQ(e.Value(), c.value);
            }
            if (!ok)
                continue;
            if (c.outputs >= 0) {
                EXPECT_EQ(e.Element()->outputBandCount, c.outputs);
            }
            // A class of 0 in the case ends the loop before its first pass, so those cases check
            // no more than the error and perhaps the number of bands.
            for (int band = 0; c.outputClass != 0 && band < e.Element()->outputBandCount; ++band) {
                EXPECT_EQ(e.Element()->outputFormats[band].dataClass, c.outputClass);
                // Pitch is in bits, and whole 32-bit words are demanded only of the classes below
                // the limit.
                if (c.outputClass < XieCanonicalClassLimit) {
                    EXPECT_EQ(e.Element()->outputFormats[band].pitch % 32, 0u);
                }
            }
        }
    }
}

TEST_F(XiePrepareProcess, AColorListInUseIsFloAccess)
{
    // Minor opcode 3 creates the color list, and the lookup below proves that it did. The request
    // is written in host order because only the native client sends it.
    const std::uint32_t id = client->idBase | 20;
    Bytes create(8, 0);
    create[0] = major;
    create[1] = 3;
    PutCard16(create.data(), 2, 2);
    PutCard32(create.data(), 4, id);
    ASSERT_EQ(Run(client, create), 0);
    XieColorList* list = XieLookupColorList(id);
    ASSERT_NE(list, nullptr);
    ++list->referenceCount;  // another element holds it
    Ordered raw('l');
    {
        // The inner scope makes the destructor, and with it the finish, run before the count is
        // checked.
        WithSources e(
            client, {{Byte}},
            xie::Element(raw, "ConvertToIndex",
                         {{"src", 1}, {"colormap", 1}, {"colorList", id}, {"technique", 0}, {"lengthParams", 0}}));
        ASSERT_NE(e.Element(), nullptr);
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), FloAccess);
    }
    // Two references are the one of the id and the one added above. The refused prepare must not
    // add a third, and the finish must not drop one that was never taken.
    EXPECT_EQ(list->referenceCount, 2u) << "a refused list keeps its count";
    // Gives back the reference added by hand, so that the id holds the only one again and the list
    // can go with it.
    --list->referenceCount;
}

}  // namespace
}  // namespace xietest
