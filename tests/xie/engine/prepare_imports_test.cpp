// Preparation of the import elements in both byte orders: the formats each describes, the
// errors of its checks with the value they carry, and the references the resource imports
// take and their finishes drop, also when a stored photoflo is prepared again after the
// record went.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "server/client.h"
#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/support/xie_wire.h"
#include "tests/xie/engine/xie_fixture.h"
#include "windowing/window.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/resources.h"
#include "xie/engine/techniques.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

// Wraps one import element at a time in a small photoflo, built from request bytes in the client's
// own byte order, and calls the prepare and finish functions of its element class directly, so
// nothing is executed. The fixture sends real requests first, so the windows, pixmaps, LUTs,
// photomaps and ROIs that the elements name exist in the server. Each check then reads the
// photoflo's error packet, the formats on the element, or the reference count of the record. A
// finish must follow each prepare, even a refused one, because a refusal can leave a reference
// held.
struct Ordered : ovx::test::RawClient {
    explicit Ordered(char order) { SetByteOrder(order); }
};

// A photoflo of one element parsed from the client's bytes, prepared on demand and finished
// when it goes.
class OneElement {
public:
    // The bytes are copied into a member before the parse, so the pointer given to the parser
    // stays valid as long as the photoflo does. Slot 1 is used because elements are indexed by
    // phototag, which starts at 1. A parse that yields null leaves the object destructible as long
    // as Prepare is not called.
    OneElement(ClientRecord* who, const Bytes& element)
    {
        flo = XieAllocFlo(who, 1);
        bytes = element;
        flo->elements[1] = XieParseElement(flo, 1, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    // The finish has to come before the free, since it works on the element and the photoflo. A
    // test that already called Finish gets no second one here, because the flag is down by then.
    ~OneElement()
    {
        Finish(false);
        XieFreeFlo(flo);
    }
    XieElement* Element() const { return flo->elements[1]; }
    // Clearing the packet lets one object be prepared twice without the second result showing the
    // first error. The flag is raised before the call and not after a success, so that a refused
    // prepare is finished too; ImportLUT, for one, takes its reference and then refuses an
    // unfilled LUT.
    bool Prepare()
    {
        std::memset(flo->errorPacket, 0, sizeof flo->errorPacket);
        prepared = true;
        return Element()->elementClass->prepare(flo, Element());
    }
    // Does nothing unless a prepare ran since the last finish, which keeps a reference from being
    // dropped twice. The flag is tested first, so a null element is not touched when nothing was
    // prepared. A class may have no finish function at all.
    void Finish(bool ok)
    {
        if (prepared && Element()->elementClass->finish != nullptr)
            Element()->elementClass->finish(flo, Element(), ok);
        prepared = false;
    }
    // These accessors read the packet the same way for both clients and swap nothing. The tests
    // expect equal numbers from the native and the swapped client, so prepare must record its
    // errors unswapped.
    std::uint8_t Code() const { return XieFloErrorCode(flo); }
    std::uint16_t Tag() const { return GetCard16(flo->errorPacket, 16); }
    std::uint16_t Type() const { return GetCard16(flo->errorPacket, 18); }
    // The 32 bits at offset 20 depend on the error: the refused number for FloValue, the id for a
    // drawable, LUT, photomap or ROI that was not accepted.
    std::uint32_t Value() const { return GetCard32(flo->errorPacket, 20); }
    // For FloTechnique, the byte at offset 24 tells which group the refused technique belongs to.
    std::uint8_t TechniqueGroup() const { return flo->errorPacket[24]; }

private:
    XiePhotoflo* flo = nullptr;
    Bytes bytes;
    bool prepared = false;
};

class XiePrepareImports : public XieInProcess {
protected:
    // The core requests too, for the drawables to import.
    void SetUp() override
    {
        FillRequestTables();
        XieInProcess::SetUp();
    }

    std::uint32_t RootId() const { return generation.Root()->drawable.id; }

    // A core request of 32-bit and 16-bit fields after the opcode, the byte and the length.
    struct Put {
        // Counted in bytes from the start of the request, so the first field after the four header
        // bytes is at 4.
        int offset;
        // In bytes: 4 writes the whole value, anything else writes its low 16 bits.
        int width;
        std::uint32_t value;
    };
    // Units are four-byte words, so 8 units make a request of 32 bytes. Bytes that no field covers
    // stay zero. Offsets are not checked against the size, so the caller must give enough units
    // for its last field. The result is that of Run, which the tests compare with 0 for success.
    int Core(ClientRecord* who, std::uint8_t opcode, std::uint8_t data, int units, const std::vector<Put>& fields)
    {
        Bytes bytes(4 * units, 0);
        bytes[0] = opcode;
        bytes[1] = data;
        PutCard16(bytes.data(), 2, static_cast<std::uint16_t>(units));
        // Numbers are written in host order and then swapped in place for the swapped client, each
        // by its own width. The opcode and the data byte are single bytes and stay as they are.
        if (who->swapped)
            SwapCard16At(bytes.data() + 2);
        for (const Put& put : fields) {
            if (put.width == 4) {
                PutCard32(bytes.data(), put.offset, put.value);
                if (who->swapped)
                    SwapCard32At(bytes.data() + put.offset);
            } else {
                PutCard16(bytes.data(), put.offset, static_cast<std::uint16_t>(put.value));
                if (who->swapped)
                    SwapCard16At(bytes.data() + put.offset);
            }
        }
        return Run(who, bytes);
    }

    // The data byte, the visual and the value mask stay zero, so depth and visual are copied from
    // the parent and no attributes follow. Position and border width are zero as well. The class
    // is 1 for a window with output and 2 for an input-only one.
    int CreateWindow(ClientRecord* who, std::uint32_t id, std::uint32_t parent, std::uint16_t windowClass,
                     std::uint16_t width, std::uint16_t height)
    {
        return Core(who, 1, 0, 8, {{4, 4, id}, {8, 4, parent}, {16, 2, width}, {18, 2, height}, {22, 2, windowClass}});
    }
    int MapWindow(ClientRecord* who, std::uint32_t id) { return Core(who, 8, 0, 2, {{4, 4, id}}); }

    // The size of 40 by 30 is what the bounds cases of DrawableChecks count on, so changing it
    // here changes their expected errors. A failed request is reported but the id is still
    // returned.
    std::uint32_t Window(ClientRecord* who, std::uint32_t id, std::uint32_t parent, bool map)
    {
        EXPECT_EQ(CreateWindow(who, id, parent, 1, 40, 30), 0);
        if (map) {
            EXPECT_EQ(MapWindow(who, id), 0);
        }
        return id;
    }

    Bytes Element(ClientRecord* who, const std::string& name, const xie::Fields& fields, const Bytes& tail = {})
    {
        // X clients announce their byte order with 'B' for most significant byte first and 'l' for
        // least. Giving 'B' to the swapped client therefore supposes that the tests run on a
        // little-endian host.
        Ordered raw(who->swapped ? 'B' : 'l');
        return xie::Element(raw, name, fields, tail);
    }

    Bytes Words(ClientRecord* who, const std::vector<std::uint32_t>& words)
    {
        Ordered raw(who->swapped ? 'B' : 'l');
        return xie::Words(raw, words);
    }

    // An XIE request of two units naming an id (the Create requests of the resources).
    int Create(ClientRecord* who, std::uint8_t minor, std::uint32_t id)
    {
        // Destroy requests have the same shape, so the tests send those through here too, with the
        // minor opcode of the destroy. The length field is a plain 2 because the eight bytes are
        // two units.
        Bytes bytes(8, 0);
        bytes[0] = major;
        bytes[1] = minor;
        PutCard16(bytes.data(), 2, 2);
        PutCard32(bytes.data(), 4, id);
        if (who->swapped) {
            SwapCard16At(bytes.data() + 2);
            SwapCard32At(bytes.data() + 4);
        }
        return Run(who, bytes);
    }

    // ImportClientPhoto of one band through UncompressedSingle with 8 bits a pixel.
    Bytes SinglePhoto(ClientRecord* who, std::uint32_t levels)
    {
        // lengthParams counts four-byte units, so 2 stands for the eight bytes of the tail; a
        // longer parameter block needs both changed together. The same tail serves both byte
        // orders.
        return Element(
            who, "ImportClientPhoto",
            {{"class", 1}, {"width0", 16}, {"height0", 4}, {"levels0", levels}, {"technique", 2}, {"lengthParams", 2}},
            Bytes{1, 1, 32, 0, 1, 0, 0, 0});
    }
};

constexpr std::uint8_t MinorCreateLUT = 7;
constexpr std::uint8_t MinorDestroyLUT = 8;
constexpr std::uint8_t MinorCreatePhotomap = 9;
constexpr std::uint8_t MinorDestroyPhotomap = 10;
constexpr std::uint8_t MinorCreateROI = 12;

// A single band may have up to 2^24 levels, a band of a triple photo only 2^16. Too many levels is
// a FloMatch, while zero levels is a FloValue that carries the 0.
TEST_F(XiePrepareImports, ClientPhotoLevelsUpToTheirBandCountsLimit)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        {
            OneElement e(who, SinglePhoto(who, 16777216));
            // The code is an 8-bit integer, which a stream would print as a character, hence the
            // cast to int.
            ASSERT_TRUE(e.Prepare()) << int(e.Code());
            EXPECT_EQ(e.Element()->outputBandCount, 1);
            // 16777216 levels are the values 0 to 16777215, which fill exactly 24 bits. That is
            // more than a 16-bit pixel holds, so the output goes to the Quad class. The input
            // remains a stream, as the client sends encoded bytes.
            EXPECT_EQ(e.Element()->outputFormats[0].depth, 24);
            EXPECT_EQ(e.Element()->outputFormats[0].dataClass, XieQuadClass);
            EXPECT_EQ(e.Element()->inputs[0].formats[0].dataClass, XieStreamClass);
        }
        {
            OneElement e(who, SinglePhoto(who, 16777217));
            EXPECT_FALSE(e.Prepare());
            EXPECT_EQ(e.Code(), FloMatch);
            EXPECT_EQ(e.Type(), 2);
        }
        {
            OneElement e(who, SinglePhoto(who, 0));
            EXPECT_FALSE(e.Prepare());
            EXPECT_EQ(e.Code(), FloValue);
            EXPECT_EQ(e.Value(), 0u);
        }
        // Triple band, band-by-band: one band of 65537 levels is too many.
        for (std::uint32_t levels : {65536u, 65537u}) {
            // The odd count sits in the middle band while its neighbours have 256, so a check of
            // the first band alone would miss it. 65536 levels need 16 bits and still fit the Pair
            // class; 65537 need a 17th.
            OneElement e(who, Element(who, "ImportClientPhoto",
                                      {{"class", 2},
                                       {"width0", 8},
                                       {"width1", 8},
                                       {"width2", 8},
                                       {"height0", 2},
                                       {"height1", 2},
                                       {"height2", 2},
                                       {"levels0", 256},
                                       {"levels1", levels},
                                       {"levels2", 256},
                                       {"technique", 3},
                                       {"lengthParams", 4}},
                                      Bytes{0, 0, 0, 1, 8, 16, 8, 1, 1, 1, 1, 1, 2, 0, 0, 0}));
            const bool ok = e.Prepare();
            if (levels == 65536) {
                EXPECT_TRUE(ok) << int(e.Code());
                EXPECT_EQ(e.Element()->outputBandCount, 3);
                EXPECT_EQ(e.Element()->outputFormats[1].dataClass, XiePairClass);
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(e.Code(), FloMatch);
            }
        }
        {
            // Class 1 is a photo of one band and class 2 one of three, so 3 is the first number
            // past the valid ones, and the error carries it back.
            OneElement e(who, Element(who, "ImportClientPhoto",
                                      {{"class", 3},
                                       {"width0", 1},
                                       {"height0", 1},
                                       {"levels0", 2},
                                       {"technique", 2},
                                       {"lengthParams", 2}},
                                      Bytes{1, 1, 8, 0, 1, 0, 0, 0}));
            EXPECT_FALSE(e.Prepare());
            EXPECT_EQ(e.Code(), FloValue);
            EXPECT_EQ(e.Value(), 3u);
        }
        {
            // A fill order of 3: the decode technique refuses it.
            OneElement e(who, Element(who, "ImportClientPhoto",
                                      {{"class", 1},
                                       {"width0", 16},
                                       {"height0", 4},
                                       {"levels0", 256},
                                       {"technique", 2},
                                       {"lengthParams", 2}},
                                      Bytes{3, 1, 8, 0, 1, 0, 0, 0}));
            EXPECT_FALSE(e.Prepare());
            EXPECT_EQ(e.Code(), FloTechnique);
            EXPECT_EQ(e.TechniqueGroup(), XieDecodeGroup);
        }
    }
}

TEST_F(XiePrepareImports, ClientLUTChecksAndFormats)
{
    // A code of 0 means that prepare must succeed. The value is compared only for FloValue, so the
    // 0 beside a FloMatch says nothing about the packet.
    struct Case {
        const char* what;
        xie::Fields fields;
        std::uint8_t code;
        std::uint32_t value;
    };
    // Both limits are tried on each side: 16777216 entries pass and 16777217 are a FloValue with
    // the length in it. Levels fail with FloMatch instead. A single level is refused for a LUT of
    // one band but accepted as levels0 of a LUT of three bands, where each band may have up to
    // 65536.
    const Case cases[] = {
        {"one band", {{"class", 1}, {"bandOrder", 2}, {"length0", 256}, {"levels0", 16}}, 0, 0},
        {"band order 3", {{"class", 1}, {"bandOrder", 3}, {"length0", 256}, {"levels0", 16}}, FloValue, 3},
        {"class 4", {{"class", 4}, {"bandOrder", 1}, {"length0", 256}, {"levels0", 16}}, FloValue, 4},
        {"no length", {{"class", 1}, {"bandOrder", 1}, {"length0", 0}, {"levels0", 16}}, FloValue, 0},
        {"one level", {{"class", 1}, {"bandOrder", 1}, {"length0", 4}, {"levels0", 1}}, FloMatch, 0},
        {"most levels", {{"class", 1}, {"bandOrder", 1}, {"length0", 4}, {"levels0", 16777216}}, 0, 0},
        {"longest", {{"class", 1}, {"bandOrder", 1}, {"length0", 16777216}, {"levels0", 2}}, 0, 0},
        {"one entry past the most levels",
         {{"class", 1}, {"bandOrder", 1}, {"length0", 16777217}, {"levels0", 2}},
         FloValue,
         16777217},
        {"2^32 - 1 entries",
         {{"class", 1}, {"bandOrder", 1}, {"length0", 0xFFFFFFFF}, {"levels0", 2}},
         FloValue,
         0xFFFFFFFF},
        {"three bands",
         {{"class", 2},
          {"bandOrder", 1},
          {"length0", 4},
          {"length1", 8},
          {"length2", 2},
          {"levels0", 1},
          {"levels1", 65536},
          {"levels2", 3}},
         0,
         0},
        {"three bands, 65537 levels",
         {{"class", 2},
          {"bandOrder", 1},
          {"length0", 4},
          {"length1", 8},
          {"length2", 2},
          {"levels0", 1},
          {"levels1", 65537},
          {"levels2", 3}},
         FloMatch,
         0},
    };
    for (ClientRecord* who : {client, swappedClient}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (who->swapped ? " swapped" : " native"));
            OneElement e(who, Element(who, "ImportClientLUT", c.fields));
            ASSERT_NE(e.Element(), nullptr);
            const bool ok = e.Prepare();
            EXPECT_EQ(ok, c.code == 0);
            EXPECT_EQ(e.Code(), c.code);
            if (c.code == FloValue) {
                EXPECT_EQ(e.Value(), c.value);
            }
            if (!ok)
                continue;
            const XieElement* element = e.Element();
            const int bands = c.fields.at("class") == 1 ? 1 : 3;
            ASSERT_EQ(element->outputBandCount, bands);
            for (int band = 0; band < bands; ++band) {
                const XieBandFormat& out = element->outputFormats[band];
                EXPECT_EQ(out.dataClass, XieLutClass);
                EXPECT_EQ(out.band, band);
                // A LUT has no line of pixels, so its format reuses the fields: width carries the
                // band order and height the number of entries.
                EXPECT_EQ(out.width, c.fields.at("bandOrder"));
                EXPECT_EQ(out.height, c.fields.at("length" + std::to_string(band)));
                EXPECT_EQ(out.levels, c.fields.at("levels" + std::to_string(band)));
                // The pitch is eight bits for each entry whatever the levels: 256 entries give
                // 2048. The limit on the length keeps the product small enough for 32 bits, since
                // 16777216 entries give 134217728.
                EXPECT_EQ(out.pitch, out.height * 8);
                EXPECT_EQ(element->inputs[0].formats[band].dataClass, XieStreamClass);
            }
        }
    }
}

TEST_F(XiePrepareImports, ClientROIIsOneRunBand)
{
    OneElement e(client, Element(client, "ImportClientROI", {{"rectangles", 3}}));
    ASSERT_TRUE(e.Prepare());
    EXPECT_EQ(e.Element()->inputs[0].formats[0].dataClass, XieStreamClass);
    ASSERT_EQ(e.Element()->outputBandCount, 1);
    EXPECT_EQ(e.Element()->outputFormats[0].dataClass, XieRunClass);
}

TEST_F(XiePrepareImports, DrawableChecks)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        // The server accepts new ids only from the range given to a client, so each one is built
        // on that client's base. This also keeps the drawables of the two passes apart.
        const std::uint32_t base = who->idBase;
        const std::uint32_t mapped = Window(who, base | 1, RootId(), true);
        const std::uint32_t unmapped = Window(who, base | 2, RootId(), false);
        // This window is mapped itself but cannot be seen, since its parent is not mapped. It
        // shows that the check goes by viewability and not by the window's own map state.
        const std::uint32_t underUnmapped = Window(who, base | 3, unmapped, true);
        // Opcode 53 creates a pixmap, here of depth 1 and 33 by 5. The width is one more than a
        // 32-bit word, so that the padding of a bit line shows in the pitch.
        ASSERT_EQ(Core(who, 53, 1, 4, {{4, 4, base | 4}, {8, 4, RootId()}, {12, 2, 33}, {14, 2, 5}}), 0);
        const std::uint32_t bitmap = base | 4;
        ASSERT_EQ(CreateWindow(who, base | 5, RootId(), 2, 9, 9), 0);
        ASSERT_EQ(MapWindow(who, base | 5), 0);
        const std::uint32_t inputOnly = base | 5;
        const std::uint8_t depth = generation.Root()->drawable.depth;

        struct Case {
            const char* what;
            const char* type;
            xie::Fields fields;
            std::uint8_t code;
            std::uint32_t value;
        };
        // The bounds cases overshoot by one: 1 + 40 is 41 in a width of 40, and 29 + 2 is 31 in a
        // height of 30. The source position is signed 16 bits, so 0xFFFF is -1 and comes back
        // widened to 0xFFFFFFFF. A bit plane must be a single set bit within the depth, which
        // rules out 0, 3 and 1 << depth; the shift is avoided at depth 32, where it would be
        // undefined.
        const Case cases[] = {
            {"whole window", "ImportDrawable", {{"drawable", mapped}, {"width", 40}, {"height", 30}}, 0, 0},
            {"one past the width",
             "ImportDrawable",
             {{"drawable", mapped}, {"srcX", 1}, {"width", 40}, {"height", 30}},
             FloValue,
             40},
            {"one past the height",
             "ImportDrawable",
             {{"drawable", mapped}, {"srcY", 29}, {"width", 4}, {"height", 2}},
             FloValue,
             30},
            {"negative x",
             "ImportDrawable",
             {{"drawable", mapped}, {"srcX", 0xFFFF}, {"width", 4}, {"height", 2}},
             FloValue,
             0xFFFFFFFF},
            {"unmapped",
             "ImportDrawable",
             {{"drawable", unmapped}, {"width", 4}, {"height", 2}},
             FloDrawable,
             unmapped},
            {"mapped under an unmapped parent",
             "ImportDrawable",
             {{"drawable", underUnmapped}, {"width", 4}, {"height", 2}},
             FloDrawable,
             underUnmapped},
            {"input only",
             "ImportDrawable",
             {{"drawable", inputOnly}, {"width", 4}, {"height", 2}},
             FloDrawable,
             inputOnly},
            {"no drawable",
             "ImportDrawable",
             {{"drawable", base | 99}, {"width", 4}, {"height", 2}},
             FloDrawable,
             base | 99},
            {"bitmap", "ImportDrawable", {{"drawable", bitmap}, {"width", 33}, {"height", 5}}, 0, 0},
            {"plane 1 of a bitmap",
             "ImportDrawablePlane",
             {{"drawable", bitmap}, {"width", 33}, {"height", 5}, {"bitPlane", 1}},
             0,
             0},
            {"plane 2 of a bitmap",
             "ImportDrawablePlane",
             {{"drawable", bitmap}, {"width", 33}, {"height", 5}, {"bitPlane", 2}},
             FloValue,
             2},
            {"plane 3",
             "ImportDrawablePlane",
             {{"drawable", mapped}, {"width", 4}, {"height", 2}, {"bitPlane", 3}},
             FloValue,
             3},
            {"plane 0",
             "ImportDrawablePlane",
             {{"drawable", mapped}, {"width", 4}, {"height", 2}, {"bitPlane", 0}},
             FloValue,
             0},
            {"plane past the depth",
             "ImportDrawablePlane",
             {{"drawable", mapped}, {"width", 4}, {"height", 2}, {"bitPlane", depth >= 32 ? 0 : 1u << depth}},
             FloValue,
             depth >= 32 ? 0 : 1u << depth},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            OneElement e(who, Element(who, c.type, c.fields));
            ASSERT_NE(e.Element(), nullptr);
            const bool ok = e.Prepare();
            EXPECT_EQ(ok, c.code == 0);
            EXPECT_EQ(e.Code(), c.code);
            // Compared for the accepted cases too: Prepare cleared the packet, so the value has to
            // be still 0 after a success.
            EXPECT_EQ(e.Value(), c.value);
            if (!ok)
                continue;
            const XieElement* element = e.Element();
            const XieBandFormat& in = element->inputs[0].formats[0];
            const XieBandFormat& out = element->outputFormats[0];
            EXPECT_EQ(in.width, c.fields.at("width"));
            // Pitch and stride are in bits. An imported line must fill whole bytes and hold all
            // its pixels, but may be padded beyond them.
            EXPECT_EQ(in.pitch % 8, 0u);
            EXPECT_GE(in.pitch, in.stride * in.width);
            if (std::string(c.type) == "ImportDrawablePlane" || c.fields.at("drawable") == bitmap) {
                EXPECT_EQ(out.levels, 2u);
                EXPECT_EQ(out.dataClass, XieBitClass);
                // The cases that get here are 33 pixels wide, so 33 bits round up to two words of
                // 32.
                EXPECT_EQ(out.pitch, 64u) << "a Bit line in whole 32-bit words";
            } else {
                EXPECT_EQ(out.depth, depth);
            }
        }
    }
}

TEST_F(XiePrepareImports, ResourceImportsHoldTheirRecordUntilTheFinish)
{
    // Taken before the first record is made and compared at the end, once both resources are
    // destroyed and each photoflo is gone, so a reference that is never dropped shows up as a
    // surplus.
    const std::int32_t start = XieAllocationCount;
    const std::uint32_t lutId = client->idBase | 10;
    const std::uint32_t photomapId = client->idBase | 11;
    ASSERT_EQ(Create(client, MinorCreateLUT, lutId), 0);
    ASSERT_EQ(Create(client, MinorCreatePhotomap, photomapId), 0);
    // These plain pointers hold no reference of their own. They may be read only while the id or a
    // prepared element keeps the record alive.
    auto* lut = static_cast<XieLUT*>(LookupResourceByType(lutId, XieLUTResourceType));
    auto* photomap = static_cast<XiePhotomap*>(LookupResourceByType(photomapId, XiePhotomapResourceType));
    ASSERT_NE(lut, nullptr);
    ASSERT_NE(photomap, nullptr);
    {
        // Never filled: FloAccess, and the reference taken still goes at the finish.
        OneElement e(client, Element(client, "ImportLUT", {{"lut", lutId}}));
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), FloAccess);
        // One reference belongs to the id since the creation, the other was taken by the prepare
        // that failed. The end of the scope runs the finish and brings the count back to 1.
        EXPECT_EQ(lut->referenceCount, 2u);
    }
    EXPECT_EQ(lut->referenceCount, 1u);
    {
        OneElement e(client, Element(client, "ImportPhotomap", {{"photomap", photomapId}}));
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), FloAccess);
        // The element remembers its photomap even after the refusal, which is how the finish knows
        // what to release.
        EXPECT_EQ(XieImportedPhotomap(e.Element()), photomap);
    }
    EXPECT_EQ(photomap->referenceCount, 1u);

    // A LUT of one band, as an ExportLUT leaves it.
    lut->bandCount = 1;
    // The record is filled by hand because no photoflo is executed here. Prepare should hand on
    // the length of 256 as the height of the output and the 16 levels unchanged.
    lut->width[0] = 2;
    lut->length[0] = 256;
    lut->levels[0] = 16;
    {
        OneElement e(client, Element(client, "ImportLUT", {{"lut", lutId}}));
        ASSERT_TRUE(e.Prepare());
        ASSERT_EQ(e.Element()->outputBandCount, 1);
        EXPECT_EQ(e.Element()->outputFormats[0].dataClass, XieLutClass);
        EXPECT_EQ(e.Element()->outputFormats[0].height, 256u);
        EXPECT_EQ(e.Element()->outputFormats[0].levels, 16u);

        // Destroyed while the photoflo holds it: it lives until the finish lets go.
        ASSERT_EQ(Create(client, MinorDestroyLUT, lutId), 0);
        // The destroy removes the id at once and drops its reference, so the count goes from 2 to
        // 1. Reading the LUT on the next line is valid only because the element still holds it.
        EXPECT_EQ(LookupResourceByType(lutId, XieLUTResourceType), nullptr);
        EXPECT_EQ(lut->referenceCount, 1u);
        // This drops the last reference and frees the LUT, so the pointer must not be read from
        // here on.
        e.Finish(true);
        // Prepared again with the LUT gone: FloLUT, and nothing dropped twice.
        EXPECT_FALSE(e.Prepare());
        // The element kept only the id from its parse and looks it up afresh on each prepare. The
        // failed lookup still raises the flag, so the destructor calls finish again, and that call
        // must find nothing left to release.
        EXPECT_EQ(e.Code(), FloLUT);
        EXPECT_EQ(e.Value(), lutId);
    }
    {
        OneElement e(client, Element(client, "ImportPhotomap", {{"photomap", photomapId}}));
        // Only the id held the photomap at this point, so the destroy frees it. The element was
        // parsed earlier without complaint, as the lookup waits for the prepare.
        ASSERT_EQ(Create(client, MinorDestroyPhotomap, photomapId), 0);
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), FloPhotomap);
        EXPECT_EQ(e.Value(), photomapId);
        EXPECT_EQ(XieImportedPhotomap(e.Element()), nullptr);
    }
    EXPECT_EQ(XieAllocationCount, start);
}

TEST_F(XiePrepareImports, PhotomapFormatsBecomeTheOutputs)
{
    const std::uint32_t id = client->idBase | 12;
    ASSERT_EQ(Create(client, MinorCreatePhotomap, id), 0);
    auto* photomap = static_cast<XiePhotomap*>(LookupResourceByType(id, XiePhotomapResourceType));
    ASSERT_NE(photomap, nullptr);
    // Triple data stored interleaved in one band.
    photomap->dataType = XieTripleBandData;
    // One stored band with three formats is how interleaved triple data is described. Prepare must
    // take a single input band from it and still emit three separate ones.
    photomap->bandCount = 1;
    for (int band = 0; band < 3; ++band) {
        photomap->formats[band] = XieBandFormat{};
        photomap->formats[band].band = static_cast<std::uint8_t>(band);
        photomap->formats[band].interleave = 1;
        photomap->formats[band].width = 10;
        photomap->formats[band].height = 3;
        // The middle band gets 1024 levels, which need 10 bits and so the Pair class, while the
        // others fit a byte. That tells the bands apart in the outputs.
        photomap->formats[band].levels = band == 1 ? 1024 : 256;
    }
    OneElement e(client, Element(client, "ImportPhotomap", {{"photomap", id}}));
    ASSERT_TRUE(e.Prepare()) << int(e.Code());
    const XieElement* element = e.Element();
    EXPECT_EQ(element->inputs[0].bandCount, 1);
    ASSERT_EQ(element->outputBandCount, 3);
    EXPECT_EQ(element->outputFormats[1].dataClass, XiePairClass);
    EXPECT_EQ(element->outputFormats[1].interleave, 0);
    // Ten pixels of 8 bits are 80 bits, rounded up to three words of 32, which is 96.
    EXPECT_EQ(element->outputFormats[2].pitch, 96u);
    EXPECT_EQ(photomap->referenceCount, 2u);
}

TEST_F(XiePrepareImports, ROIWithoutDataIsRefusedBeforeAnyReference)
{
    const std::uint32_t id = client->idBase | 13;
    ASSERT_EQ(Create(client, MinorCreateROI, id), 0);
    auto* roi = static_cast<XieROI*>(LookupResourceByType(id, XieROIResourceType));
    ASSERT_NE(roi, nullptr);
    {
        OneElement e(client, Element(client, "ImportROI", {{"roi", id}}));
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), FloAccess);
        // Unlike an unfilled LUT, which is held until the finish, a ROI without data is refused
        // with its count untouched. The finish must then not drop anything for it.
        EXPECT_EQ(roi->referenceCount, 1u);
    }
    {
        // No resource has the next id, so the lookup itself fails and the error carries that id.
        OneElement e(client, Element(client, "ImportROI", {{"roi", id + 1}}));
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), FloROI);
        EXPECT_EQ(e.Value(), id + 1);
    }
}

}  // namespace
}  // namespace xietest
