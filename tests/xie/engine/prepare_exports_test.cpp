// Preparation and completion of the photo, drawable and resource exports in both byte orders:
// the errors of their checks with the value or tag they carry, the choice to hand encoded data
// through, the references the resource exports hold, and what their finishes store, or leave
// alone when the strips cannot be moved.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/client.h"
#include "server/protocol/wire.h"
#include "server/resource.h"
#include "server/swap.h"
#include "tests/xie/engine/element_flo.h"
#include "tests/xie/engine/xie_fixture.h"
#include "windowing/window.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"

namespace xietest {
namespace {

constexpr std::uint8_t MinorCreateLUT = 7;
constexpr std::uint8_t MinorCreatePhotomap = 9;
constexpr std::uint8_t MinorCreateROI = 12;

// Both forms describe one layout. The scanline pad is the fourth byte of the encode form but index
// 4 of the decode form, behind a zero byte. Tests change single bytes of this pair to make the
// encodings differ.
const Bytes SingleDecode{2, 2, 8, 0, 1, 0, 0, 0};
const Bytes SingleEncode{2, 2, 8, 1};

// One band of 16 x 4 pixels, each in a byte or, when deeper, in 32 bits.
Piece SinglePhoto(std::uint32_t levels = 256, const Bytes& decode = {})
{
    // An empty `decode` asks for the default, whose pixel stride in byte 2 grows from 8 to 32 bits
    // above 256 levels. Parameters given by the caller are used as they are, whatever the levels.
    Bytes parameters = decode.empty() ? SingleDecode : decode;
    if (decode.empty() && levels > 256)
        parameters[2] = 32;
    return {"ImportClientPhoto",
            {{"class", 1}, {"width0", 16}, {"height0", 4}, {"levels0", levels}, {"technique", 2}, {"lengthParams", 2}},
            parameters};
}

// `units` is the length of `parameters` in units of 4 bytes, so the 4 bytes of SingleEncode need
// 1. The two are passed separately and must be kept in step.
Piece ClientPhotoOut(std::uint32_t notify, std::uint16_t technique, std::uint16_t units, const Bytes& parameters)
{
    return {"ExportClientPhoto",
            {{"src", 1}, {"notify", notify}, {"technique", technique}, {"lengthParams", units}},
            parameters};
}

// `source` is the tag of the element feeding the export. It is 1 when the photo comes directly
// before and 2 when another element stands between them.
Piece PhotomapOut(std::uint32_t id, std::uint16_t technique, std::uint16_t units, const Bytes& parameters,
                  std::uint16_t source = 1)
{
    return {"ExportPhotomap",
            {{"src", source}, {"photomap", id}, {"technique", technique}, {"lengthParams", units}},
            parameters};
}

Piece ClientLUT(std::uint32_t length, std::uint32_t levels)
{
    return {"ImportClientLUT", {{"class", 1}, {"bandOrder", 1}, {"length0", length}, {"levels0", levels}}, {}};
}

// `start1` belongs to a band that the single-band LUTs of these tests do not have. It is there so
// that a start outside the used bands can be tested too.
Piece LUTOut(std::uint32_t id, bool merge, std::uint32_t start0, std::uint32_t start1 = 0)
{
    return {"ExportLUT",
            {{"src", 1}, {"merge", merge ? 1u : 0u}, {"lut", id}, {"start0", start0}, {"start1", start1}},
            {}};
}

class XiePrepareExports : public XieInProcess, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        FillRequestTables();
        XieInProcess::SetUp();
        // The baselines follow the base fixture's own set-up, so its allocations are not charged
        // to the test.
        allocations = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
    }

    void TearDown() override
    {
        // Locals of the test body, each ElementFlo among them, are already destroyed at this
        // point. Once the resources go too, a counter above its baseline means that something was
        // left behind.
        DeleteAllResources();
        EXPECT_EQ(XieAllocationCount, allocations);
        EXPECT_EQ(XieStripCount, strips);
        EXPECT_EQ(XieStripBytes, stripBytes);
        XieInProcess::TearDown();
    }

    ClientRecord* Who() const { return GetParam() ? swappedClient : client; }
    std::uint32_t Id(std::uint32_t n) const { return Who()->idBase | n; }

    // Sends the 8-byte create requests: major and minor opcode, a length of 2 units, and the new
    // resource's id.
    int Xie(std::uint8_t minor, std::uint32_t id)
    {
        Bytes bytes(8, 0);
        bytes[0] = major;
        bytes[1] = minor;
        PutCard16(bytes.data(), 2, 2);
        PutCard32(bytes.data(), 4, id);
        // The fields are written in the server's order and then swapped in place, which gives the
        // bytes a client of the other order would send. The two opcodes are single bytes and need
        // no swap.
        if (Who()->swapped) {
            SwapCard16At(bytes.data() + 2);
            SwapCard32At(bytes.data() + 4);
        }
        return Run(Who(), bytes);
    }

    // A core request of 32-bit and 16-bit fields behind the opcode, data byte and length.
    struct Put {
        int offset;
        int width;
        std::uint32_t value;
    };
    // The buffer starts as zeros, so fields that are not listed go out as 0. Every listed field
    // has to fit inside the 4 * `units` bytes.
    int Core(std::uint8_t opcode, std::uint8_t data, int units, const std::vector<Put>& fields)
    {
        Bytes bytes(4 * units, 0);
        bytes[0] = opcode;
        bytes[1] = data;
        PutCard16(bytes.data(), 2, static_cast<std::uint16_t>(units));
        if (Who()->swapped)
            SwapCard16At(bytes.data() + 2);
        for (const Put& put : fields) {
            if (put.width == 4) {
                PutCard32(bytes.data(), put.offset, put.value);
                if (Who()->swapped)
                    SwapCard32At(bytes.data() + put.offset);
            } else {
                PutCard16(bytes.data(), put.offset, static_cast<std::uint16_t>(put.value));
                if (Who()->swapped)
                    SwapCard16At(bytes.data() + put.offset);
            }
        }
        return Run(Who(), bytes);
    }

    std::uint32_t RootId() const { return generation.Root()->drawable.id; }

    // The cast is unchecked, so `Record` and `type` must name the same kind of resource.
    template <typename Record>
    Record* Lookup(std::uint32_t id, std::uint32_t type) const
    {
        return static_cast<Record*>(LookupResourceByType(id, type));
    }

    // A strip of `count` bytes of `value` owning its buffer, as an export collects them.
    static XieStrip* Bytes8(std::uint32_t first, std::uint32_t count, std::uint8_t value)
    {
        XieStrip* strip = XieAllocStrip(nullptr, nullptr, first, count, count, true);
        std::memset(strip->data, value, count);
        return strip;
    }

    std::int32_t allocations = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};

// Each refused element is the last of its list, so the expected tag is the number of pieces: 2 for
// the notify cases, 3 for the float source.
TEST_P(XiePrepareExports, ClientPhotoRefusals)
{
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::uint8_t code;
        std::uint32_t value;
    };
    // The other tests prepare with a notify of 1. Here 0 and 4 are refused, and the refused number
    // comes back as the error's value. For FloMatch the 0 is a filler that is not compared.
    const std::vector<Case> cases = {
        {"notify 4", {SinglePhoto(), ClientPhotoOut(4, 2, 1, SingleEncode)}, FloValue, 4},
        {"notify 0", {SinglePhoto(), ClientPhotoOut(0, 2, 1, SingleEncode)}, FloValue, 0},
        {"float source",
         {SinglePhoto(),
          {"Unconstrain", {{"src", 1}}, {}},
          {"ExportClientPhoto", {{"src", 2}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}}, SingleEncode}},
         FloMatch,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElementFlo e(Who(), c.pieces);
        EXPECT_FALSE(e.Prepare());
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.ErrorTag(), c.pieces.size());
        if (c.code == FloValue) {
            EXPECT_EQ(e.Value(), c.value);
        }
    }
    // A pixel stride of 4 bits cannot hold 8-bit pixels.
    ElementFlo refused(Who(), {SinglePhoto(), ClientPhotoOut(1, 2, 1, Bytes{2, 2, 4, 1})});
    EXPECT_FALSE(refused.Prepare());
    EXPECT_EQ(refused.Code(), FloTechnique);
    EXPECT_EQ(refused.TechniqueGroup(), XieEncodeGroup);
    // The packet repeats the refused request: technique 2 with 1 unit of parameters. It is read
    // without swapping for both clients, so it is still in the server's order here.
    EXPECT_EQ(GetCard16(refused.Flo()->errorPacket, 20), 2);
    EXPECT_EQ(GetCard16(refused.Flo()->errorPacket, 22), 1);
}

TEST_P(XiePrepareExports, TheSourcesEncodingPassesThroughOnlyWhenItIsTheOneAsked)
{
    struct Case {
        const char* what;
        Bytes decode;
        Bytes encode;
        bool through;
    };
    // Each refusal differs from the matching pair in one byte. The pad case shows that parameters
    // are compared and not their effect: 16 one-byte pixels fill 16 bytes a line whether the pad
    // is 1 or 4, yet the data is not handed through.
    const std::vector<Case> cases = {
        {"same", SingleDecode, SingleEncode, true},
        {"other pixel order", SingleDecode, Bytes{2, 1, 8, 1}, false},
        {"other scanline pad", SingleDecode, Bytes{2, 2, 8, 4}, false},
        {"other fill order", Bytes{1, 2, 8, 0, 1, 0, 0, 0}, SingleEncode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElementFlo e(Who(), {SinglePhoto(256, c.decode), ClientPhotoOut(1, 2, 1, c.encode)});
        // Differing encodings are no error. Preparation succeeds in every case, and only the form
        // in which the export wants its input changes.
        ASSERT_TRUE(e.Prepare());
        const XieElement* out = e.Tag(2);
        const auto* parsed = static_cast<const XieExportEncodeParameters*>(out->parsedParameters);
        EXPECT_EQ(parsed->passThrough, c.through ? 1 : 0);
        // The data arrives as the import received it, or as pixels.
        EXPECT_EQ(out->inputs[0].formats[0].dataClass, c.through ? XieStreamClass : XieByteClass);
        EXPECT_EQ(parsed->decodeParameters, nullptr) << "only the comparison needed them";
    }
}

TEST_P(XiePrepareExports, PhotomapExportsHoldTheirPhotomapAndPassSameEncodingsThrough)
{
    ASSERT_EQ(Xie(MinorCreatePhotomap, Id(1)), 0);
    auto* photomap = Lookup<XiePhotomap>(Id(1), XiePhotomapResourceType);
    {
        ElementFlo e(Who(), {SinglePhoto(), PhotomapOut(Id(1), 2, 1, SingleEncode)});
        ASSERT_TRUE(e.Prepare());
        // One reference belongs to the resource itself and one to the prepared export.
        EXPECT_EQ(photomap->referenceCount, 2u);
        const auto* parsed = static_cast<const XieExportEncodeParameters*>(e.Tag(2)->parsedParameters);
        EXPECT_EQ(parsed->passThrough, 1);
        EXPECT_EQ(parsed->decodeNumber, XieUncompressedSingle) << "what the photomap will record";
        // Prepared again, as a stored photoflo is run again: one reference still.
        e.Finish(false);
        ASSERT_TRUE(e.Prepare());
        EXPECT_EQ(photomap->referenceCount, 2u);
        e.Finish(false);
        EXPECT_EQ(photomap->referenceCount, 1u);
        EXPECT_EQ(photomap->bandCount, 0) << "a failed run stores nothing";
    }
    ElementFlo missing(Who(), {SinglePhoto(), PhotomapOut(Id(9), 2, 1, SingleEncode)});
    EXPECT_FALSE(missing.Prepare());
    EXPECT_EQ(missing.Code(), FloPhotomap);
    // The error names the id that could not be found.
    EXPECT_EQ(missing.Value(), Id(9));

    // The server's choice with no storage form offered.
    const XieDeviceOps saved = XieDevice;
    XieDevice.chooseExportEncoding = [](XiePhotoflo*, XieElement*) -> XiePrepareProc { return nullptr; };
    // Technique 1 without parameters leaves the encoding to the server. The hook answers with no
    // preparation procedure, which has to surface as a technique error.
    ElementFlo chosen(Who(), {SinglePhoto(), PhotomapOut(Id(1), 1, 0, {})});
    EXPECT_FALSE(chosen.Prepare());
    EXPECT_EQ(chosen.Code(), FloTechnique);
    EXPECT_EQ(chosen.TechniqueGroup(), XieEncodeGroup);
    EXPECT_EQ(GetCard16(chosen.Flo()->errorPacket, 20), XieEncodeServerChoice);
    EXPECT_EQ(photomap->referenceCount, 2u) << "held until the finish";
    chosen.Finish(false);
    XieDevice = saved;
    EXPECT_EQ(photomap->referenceCount, 1u);
}

TEST_P(XiePrepareExports, APhotomapFinishStoresTheStripsAndTheirDescription)
{
    ASSERT_EQ(Xie(MinorCreatePhotomap, Id(1)), 0);
    auto* photomap = Lookup<XiePhotomap>(Id(1), XiePhotomapResourceType);
    // The photo's 256 levels are constrained to 16, so a pixel fits in 4 bits. The export takes
    // its data from tag 2, the Constrain element.
    ElementFlo e(Who(), {SinglePhoto(),
                         {"Constrain", {{"src", 1}, {"levels0", 16}, {"technique", 4}}, {}},
                         PhotomapOut(Id(1), 2, 1, Bytes{2, 2, 4, 1}, 2)});
    ASSERT_TRUE(e.Prepare());
    XieElement* out = e.Tag(3);
    // Preparation moves no data, so the strip an executed export would have collected is put in by
    // hand. Its size fits the photo: 16 pixels of 4 bits are 8 bytes a line, and 4 lines make 32.
    XieAppendStrip(&out->outputStrips[0], Bytes8(0, 32, 0xA5));
    e.Finish(true);
    EXPECT_EQ(photomap->referenceCount, 1u);
    EXPECT_EQ(photomap->bandCount, 1);
    EXPECT_EQ(photomap->dataType, XieSingleBandData);
    EXPECT_EQ(photomap->dataClass, XieConstrained);
    EXPECT_EQ(photomap->decodeTechnique, XieUncompressedSingle);
    ASSERT_GE(photomap->decodeLength, 5);
    const auto* decode = static_cast<const std::uint8_t*>(photomap->decodeParameters);
    // The photomap records how to decode what it holds, not how it was encoded: {2, 2, 4, 1} has
    // become {2, 2, 4, 0, 1}, with the pad behind a zero byte.
    EXPECT_EQ(Bytes(decode, decode + 5), (Bytes{2, 2, 4, 0, 1}));
    EXPECT_EQ(photomap->formats[0].levels, 16u);
    ASSERT_NE(photomap->strips[0].first, nullptr);
    EXPECT_EQ(photomap->strips[0].first->data[31], 0xA5);
    EXPECT_EQ(photomap->strips[0].first->format, nullptr) << "the band's format went with the photoflo";
    // The strips were moved into the photomap and not copied, so the export has none left.
    EXPECT_TRUE(XieStripListEmpty(out->outputStrips[0]));
}

TEST_P(XiePrepareExports, APhotomapWhoseStripsCannotBeMovedKeepsItsContents)
{
    ASSERT_EQ(Xie(MinorCreatePhotomap, Id(1)), 0);
    auto* photomap = Lookup<XiePhotomap>(Id(1), XiePhotomapResourceType);
    {
        // Gives the photomap contents worth keeping: 16 x 4 pixels of a byte each, 64 bytes. The
        // scope ends this photoflo before the failing one is prepared.
        ElementFlo first(Who(), {SinglePhoto(), PhotomapOut(Id(1), 2, 1, SingleEncode)});
        ASSERT_TRUE(first.Prepare());
        XieAppendStrip(&first.Tag(2)->outputStrips[0], Bytes8(0, 64, 0x11));
        first.Finish(true);
    }
    ASSERT_EQ(photomap->bandCount, 1);
    const XieStrip* kept = photomap->strips[0].first;

    // Uses 2 levels and a 1-bit stride, so that a description stored too early would differ from
    // the one kept, which has 256 levels.
    ElementFlo second(Who(), {SinglePhoto(2), PhotomapOut(Id(1), 2, 1, Bytes{2, 2, 1, 1})});
    ASSERT_TRUE(second.Prepare());
    // A strip still shared elsewhere needs a copy of its own, and that copy fails.
    XieStrip* shared = Bytes8(0, 16, 0x22);
    // The clone goes to the export while the original stays with the test, so the bytes have two
    // users during the finish.
    XieStrip* clone = XieCloneStrip(nullptr, shared);
    XieAppendStrip(&second.Tag(2)->outputStrips[0], clone);
    // Armed directly before the finish, so that the first allocation the finish makes is the one
    // that fails. It is disarmed right after, before the checks run.
    FailNthAllocation(1);
    second.Finish(true);
    FailNthAllocation(0);
    EXPECT_EQ(second.Code(), FloAlloc);
    // The failure is charged to the export, tag 2, although it happens after preparation.
    EXPECT_EQ(second.ErrorTag(), 2);
    // Neither the strips nor their description may change: a photomap with new levels over old
    // bytes could not be decoded.
    EXPECT_EQ(photomap->strips[0].first, kept);
    EXPECT_EQ(photomap->formats[0].levels, 256u);
    EXPECT_EQ(photomap->referenceCount, 1u);
    // The test still owns the original strip and has to free it, or the counters in TearDown would
    // not match.
    XieFreeStrip(nullptr, shared);
}

TEST_P(XiePrepareExports, LUTExportChecks)
{
    ASSERT_EQ(Xie(MinorCreateLUT, Id(1)), 0);
    auto* lut = Lookup<XieLUT>(Id(1), XieLUTResourceType);
    // The LUT is described by hand and holds no entries. That is enough here, as these photoflos
    // are prepared but carry no data.
    lut->bandCount = 1;
    lut->length[0] = 256;
    lut->levels[0] = 256;
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::uint8_t code;
        std::uint32_t value;
    };
    // Against a LUT of 256 entries, 200 + 56 = 256 just fits and 200 + 100 = 300 does not. A start
    // of 0xFFFFFFF0 plus 100 wraps to 84 in 32 bits, which would look as if it fitted. Without a
    // merge a start other than 0 is refused, even for a band that is not used.
    const std::vector<Case> cases = {
        {"no merge", {ClientLUT(100, 256), LUTOut(Id(1), false, 0)}, 0, 0},
        {"no merge, a start of 5", {ClientLUT(100, 256), LUTOut(Id(1), false, 0, 5)}, FloValue, 5},
        {"merge fitting", {ClientLUT(56, 256), LUTOut(Id(1), true, 200)}, 0, 0},
        {"merge of 100 at 200 into 256", {ClientLUT(100, 256), LUTOut(Id(1), true, 200)}, FloMatch, 0},
        {"merge wrapping 32 bits", {ClientLUT(100, 256), LUTOut(Id(1), true, 0xFFFFFFF0u)}, FloMatch, 0},
        {"merge of other levels", {ClientLUT(10, 16), LUTOut(Id(1), true, 0)}, FloMatch, 0},
        {"no LUT", {ClientLUT(10, 256), LUTOut(Id(9), false, 0)}, FloLUT, Id(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElementFlo e(Who(), c.pieces);
        EXPECT_EQ(e.Prepare(), c.code == 0);
        EXPECT_EQ(e.Code(), c.code);
        if (c.code == FloValue || c.code == FloLUT) {
            EXPECT_EQ(e.Value(), c.value);
        }
    }
    // Pixels are no LUT: FloSource with the source's tag.
    ElementFlo pixels(Who(), {SinglePhoto(), {"ExportLUT", {{"src", 1}, {"lut", Id(1)}}, {}}});
    EXPECT_FALSE(pixels.Prepare());
    EXPECT_EQ(pixels.Code(), FloSource);
    EXPECT_EQ(pixels.ErrorTag(), 1);
    // The type follows the export and not the source: the same photo gives 37 under ExportROI.
    EXPECT_EQ(pixels.ErrorType(), 35);
    // The photoflos of the loop were not finished explicitly, so a count of 2 also shows that each
    // of them gave its reference back by the time it was destroyed.
    EXPECT_EQ(lut->referenceCount, 2u) << "held until the finish";
    pixels.Finish(false);
    EXPECT_EQ(lut->referenceCount, 1u);
}

TEST_P(XiePrepareExports, LUTFinishesReplaceOrMergeTheEntries)
{
    ASSERT_EQ(Xie(MinorCreateLUT, Id(1)), 0);
    auto* lut = Lookup<XieLUT>(Id(1), XieLUTResourceType);
    {
        // Without a merge the finish replaces the LUT's description along with its entries: 16
        // entries of 256 levels, all 0x01.
        ElementFlo fill(Who(), {ClientLUT(16, 256), LUTOut(Id(1), false, 0)});
        ASSERT_TRUE(fill.Prepare());
        XieAppendStrip(&fill.Tag(2)->outputStrips[0], Bytes8(0, 16, 0x01));
        fill.Finish(true);
    }
    ASSERT_EQ(lut->bandCount, 1);
    EXPECT_EQ(lut->length[0], 16u);
    EXPECT_EQ(lut->levels[0], 256u);

    // Another photoflo still reads the entries: the merge writes into a copy of its own.
    XieStrip* reader = XieCloneStrip(nullptr, lut->strips[0].first);
    {
        // The strip's four entries are numbered from 0, and the start of 10 moves them to 10
        // through 13. The rest of the LUT has to stay.
        ElementFlo merge(Who(), {ClientLUT(4, 256), LUTOut(Id(1), true, 10)});
        ASSERT_TRUE(merge.Prepare());
        XieAppendStrip(&merge.Tag(2)->outputStrips[0], Bytes8(0, 4, 0x7F));
        merge.Finish(true);
    }
    // Fetched after the finish, because the merge may have given the LUT another buffer.
    const std::uint8_t* entries = lut->strips[0].first->data;
    // The window from 8 to 15 shows two old entries on each side of the merged ones, so a start
    // that is off by one would be caught.
    EXPECT_EQ(Bytes(entries + 8, entries + 16), (Bytes{1, 1, 0x7F, 0x7F, 0x7F, 0x7F, 1, 1}));
    // Entry 12 lies inside the merged range, so a merge written into the shared bytes would show
    // here as 0x7F.
    EXPECT_EQ(reader->data[12], 0x01) << "what the other photoflo imported stays";
    XieFreeStrip(nullptr, reader);
}

TEST_P(XiePrepareExports, ROIExportsTakeRunsOnly)
{
    ASSERT_EQ(Xie(MinorCreateROI, Id(1)), 0);
    auto* roi = Lookup<XieROI>(Id(1), XieROIResourceType);
    // The tag in the error is that of the unsuitable source, 1, and not that of the export that
    // refused it.
    ElementFlo pixels(Who(), {SinglePhoto(), {"ExportROI", {{"src", 1}, {"roi", Id(1)}}, {}}});
    EXPECT_FALSE(pixels.Prepare());
    EXPECT_EQ(pixels.Code(), FloSource);
    EXPECT_EQ(pixels.ErrorTag(), 1);
    EXPECT_EQ(pixels.ErrorType(), 37);
    pixels.Finish(false);

    ElementFlo runs(Who(),
                    {{"ImportClientROI", {{"rectangles", 1}}, {}}, {"ExportROI", {{"src", 1}, {"roi", Id(1)}}, {}}});
    ASSERT_TRUE(runs.Prepare());
    EXPECT_EQ(roi->referenceCount, 2u);
    // No client data is sent, so the strip is supplied by hand and the finish only has to move it
    // into the ROI.
    XieAppendStrip(&runs.Tag(2)->outputStrips[0], Bytes8(0, 16, 0x33));
    runs.Finish(true);
    EXPECT_EQ(roi->referenceCount, 1u);
    ASSERT_NE(roi->strips.first, nullptr);
    EXPECT_EQ(roi->strips.first->data[15], 0x33);
}

TEST_P(XiePrepareExports, DrawableExportChecks)
{
    const std::uint8_t depth = generation.Root()->drawable.depth;
    const std::uint32_t window = Id(1);
    // CreateWindow with the root as parent, 16 x 4 pixels. Depth 0 copies the parent's depth, and
    // class 1 at offset 22 is InputOutput.
    ASSERT_EQ(Core(1, 0, 8, {{4, 4, window}, {8, 4, RootId()}, {16, 2, 16}, {18, 2, 4}, {22, 2, 1}}), 0);
    const std::uint32_t inputOnly = Id(2);
    // The same window with class 2, InputOnly, which has no pixels to draw into.
    ASSERT_EQ(Core(1, 0, 8, {{4, 4, inputOnly}, {8, 4, RootId()}, {16, 2, 16}, {18, 2, 4}, {22, 2, 2}}), 0);
    const std::uint32_t bitmap = Id(3);
    // CreatePixmap carries the depth in the data byte, so this pixmap has a single plane.
    ASSERT_EQ(Core(53, 1, 4, {{4, 4, bitmap}, {8, 4, RootId()}, {12, 2, 16}, {14, 2, 4}}), 0);
    const std::uint32_t gc = Id(4);
    // CreateGC ties the GC to the depth of the drawable it names: the root's here, 1 bit for the
    // next one.
    ASSERT_EQ(Core(55, 0, 4, {{4, 4, gc}, {8, 4, RootId()}}), 0);
    const std::uint32_t bitmapGC = Id(5);
    ASSERT_EQ(Core(55, 0, 4, {{4, 4, bitmapGC}, {8, 4, bitmap}}), 0);

    // A band fits a drawable when its levels need the drawable's depth, so depth 16 gives 65536.
    // From 24 bits on the count stays at 2 to the 24th, which also keeps the shift below the width
    // of the type.
    const std::uint32_t levels = depth >= 24 ? 16777216 : 1u << depth;
    struct Case {
        const char* what;
        const char* type;
        Piece source;
        std::uint32_t drawable;
        std::uint32_t gc;
        std::uint8_t code;
        std::uint32_t value;
    };
    // The mismatches rely on a root that is neither 1 nor 4 bits deep: bitmapGC has depth 1, and
    // 16 levels need 4 bits. A plane export takes 2 levels and refuses a band of bytes.
    const std::vector<Case> cases = {
        {"window", "ExportDrawable", SinglePhoto(levels), window, gc, 0, 0},
        {"no drawable", "ExportDrawable", SinglePhoto(levels), Id(9), gc, FloDrawable, Id(9)},
        {"no GC", "ExportDrawable", SinglePhoto(levels), window, Id(9), FloGC, Id(9)},
        {"input only", "ExportDrawable", SinglePhoto(levels), inputOnly, gc, FloMatch, 0},
        {"GC of another depth", "ExportDrawable", SinglePhoto(levels), window, bitmapGC, FloMatch, 0},
        {"band of another depth", "ExportDrawable", SinglePhoto(16), window, gc, FloMatch, 0},
        {"plane", "ExportDrawablePlane", SinglePhoto(2), bitmap, bitmapGC, 0, 0},
        {"plane of bytes", "ExportDrawablePlane", SinglePhoto(256), bitmap, bitmapGC, FloMatch, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElementFlo e(Who(), {c.source, {c.type, {{"src", 1}, {"drawable", c.drawable}, {"gc", c.gc}}, {}}});
        EXPECT_EQ(e.Prepare(), c.code == 0);
        EXPECT_EQ(e.Code(), c.code);
        if (c.code == FloDrawable || c.code == FloGC) {
            EXPECT_EQ(e.Value(), c.value);
            // For a bad id the client's own error value has to be set as well as the one in the
            // photoflo's error.
            EXPECT_EQ(Who()->errorValue, c.value);
        }
        // A refused element has no prepared output or record to look at.
        if (c.code != 0)
            continue;
        const XieBandFormat& out = e.Tag(2)->outputFormats[0];
        // Preparation keeps the drawable it looked up, so `record` points at the server's own
        // header and its id must be the one requested.
        const auto* drawable = static_cast<const DrawableHeader*>(
            static_cast<const XieRecordParameters*>(e.Tag(2)->parsedParameters)->record);
        ASSERT_NE(drawable, nullptr);
        EXPECT_EQ(drawable->id, c.drawable);
        // Made a std::string because comparing the two character pointers would compare addresses
        // and not text.
        if (std::string(c.type) == "ExportDrawable") {
            // The stride is the storage size of a pixel, which can exceed the depth: pixels of
            // depth 24 are often kept in 32 bits. The pitch must be a multiple of 32 bits, so each
            // line ends on a 4-byte boundary.
            EXPECT_EQ(out.stride, drawable->bitsPerPixel) << "the server's layout of the depth";
            EXPECT_EQ(out.pitch % 32, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, XiePrepareExports, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

}  // namespace
}  // namespace xietest
