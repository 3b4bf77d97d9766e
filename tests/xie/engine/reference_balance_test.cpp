// The references a photoflo's elements take on LUTs, photomaps, ROIs and colour lists are all
// given back: after a run, after a failure at any element, after a stored photoflo's second
// run fails before an import was prepared again; a resource destroyed while a photoflo holds
// it lives until the photoflo lets go. The allocation counters end where they began.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/protocol/wire.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/os/wait.h"
#include "server/swap.h"
#include "tests/support/xie_wire.h"
#include "tests/xie/engine/element_flo.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

struct Ordered : ovx::test::RawClient {
    explicit Ordered(char order) { SetByteOrder(order); }
};

class XieReferenceBalance : public XieInProcess, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        XieInProcess::SetUp();
        allocations = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
        raw = std::make_unique<Ordered>(Who()->swapped ? 'B' : 'l');
        for (const auto& [request, id] : std::vector<std::pair<std::string, std::uint32_t>>{{"CreateLUT", Lut},
                                                                                            {"CreateLUT", LutOut},
                                                                                            {"CreatePhotomap", Map},
                                                                                            {"CreatePhotomap", MapOut},
                                                                                            {"CreateROI", Roi},
                                                                                            {"CreateROI", RoiOut},
                                                                                            {"CreateColorList", List}})
            ASSERT_EQ(Xie(request, {{"id", Id(id)}}), 0) << request;
        FillResources();
    }

    void TearDown() override
    {
        DeleteAllResources();
        EXPECT_EQ(XieAllocationCount, allocations);
        EXPECT_EQ(XieStripCount, strips);
        EXPECT_EQ(XieStripBytes, stripBytes);
        raw.reset();
        XieInProcess::TearDown();
    }

    static constexpr std::uint32_t Lut = 1, LutOut = 2, Map = 3, MapOut = 4, Roi = 5, RoiOut = 6, List = 7, FloId = 8;

    ClientRecord* Who() const { return GetParam() ? swappedClient : client; }
    std::uint32_t Id(std::uint32_t n) const { return Who()->idBase | n; }

    int Xie(const std::string& name, const xie::Fields& fields, const Bytes& tail = {})
    {
        Bytes bytes = xie::Request(*raw, major, name, fields, tail);
        const int status = Run(Who(), bytes);
        // A running photoflo goes on from the work queue between the clients' requests.
        for (int turn = 0; turn < 1000000 && !WorkQueueEmpty(); ++turn)
            RunWorkQueue();
        return status;
    }

    template <typename Record>
    Record* Lookup(std::uint32_t n, std::uint32_t type) const
    {
        return static_cast<Record*>(LookupResourceByType(Id(n), type));
    }

    static XieStrip* Data(std::uint32_t bytes)
    {
        XieStrip* strip = XieAllocStrip(nullptr, nullptr, 0, bytes, bytes, true);
        strip->final = 1;
        return strip;
    }

    // As an earlier photoflo would have left them: a LUT of 256 entries, a photomap of one
    // byte band, an ROI with its runs.
    void FillResources()
    {
        auto* lut = Lookup<XieLUT>(Lut, XieLUTResourceType);
        lut->bandCount = 1;
        lut->width[0] = 1;
        lut->length[0] = 256;
        lut->levels[0] = 256;
        XieAppendStrip(&lut->strips[0], Data(256));
        auto* photomap = Lookup<XiePhotomap>(Map, XiePhotomapResourceType);
        photomap->bandCount = 1;
        photomap->dataType = XieSingleBandData;
        photomap->dataClass = XieConstrained;
        photomap->formats[0] = XieBandFormat{XieStreamClass, 0, 0, 8, 16, 4, 256, 8, 128};
        photomap->decodeTechnique = 2;
        photomap->decodeLength = 8;
        photomap->decodeParameters = XieAllocateZeroed(8);
        XieAppendStrip(&photomap->strips[0], Data(64));
        XieAppendStrip(&Lookup<XieROI>(Roi, XieROIResourceType)->strips, Data(16));
    }

    // Every count back at the resource table's own reference.
    void ExpectOnlyTheTablesReferences(const std::string& when) const
    {
        EXPECT_EQ(Lookup<XieLUT>(Lut, XieLUTResourceType)->referenceCount, 1u) << when;
        EXPECT_EQ(Lookup<XieLUT>(LutOut, XieLUTResourceType)->referenceCount, 1u) << when;
        EXPECT_EQ(Lookup<XiePhotomap>(Map, XiePhotomapResourceType)->referenceCount, 1u) << when;
        EXPECT_EQ(Lookup<XiePhotomap>(MapOut, XiePhotomapResourceType)->referenceCount, 1u) << when;
        EXPECT_EQ(Lookup<XieROI>(Roi, XieROIResourceType)->referenceCount, 1u) << when;
        EXPECT_EQ(Lookup<XieROI>(RoiOut, XieROIResourceType)->referenceCount, 1u) << when;
        EXPECT_EQ(Lookup<XieColorList>(List, XieColorListResourceType)->referenceCount, 1u) << when;
    }

    // Every resource element once: imports of each resource, their exports, and a
    // ConvertToIndex holding the colour list. `broken` names the element given a missing
    // resource (or a bad field), 0 for none.
    Bytes Elements(int broken) const
    {
        auto id = [&](int tag, std::uint32_t n) { return tag == broken ? Id(60) : Id(n); };
        const std::uint32_t colormap = screenTable.screens[0]->defaultColormap;
        const std::vector<Bytes> elements = {
            xie::Element(*raw, "ImportLUT", {{"lut", id(1, Lut)}}),
            xie::Element(*raw, "ImportPhotomap", {{"photomap", id(2, Map)}}),
            xie::Element(*raw, "ImportROI", {{"roi", id(3, Roi)}}),
            xie::Element(*raw, "ExportLUT", {{"src", 1}, {"lut", id(4, LutOut)}}),
            xie::Element(*raw, "ExportPhotomap",
                         {{"src", 2}, {"photomap", id(5, MapOut)}, {"technique", 2}, {"lengthParams", 1}},
                         Bytes{2, 2, 8, 1}),
            xie::Element(*raw, "ExportROI", {{"src", 3}, {"roi", id(6, RoiOut)}}),
            xie::Element(*raw, "ExportClientHistogram", {{"src", 2}, {"notify", broken == 7 ? 0u : 1u}}),
            // Prepared last: on a static visual its technique refuses it once its references
            // are taken.
            xie::Element(*raw, "ConvertToIndex",
                         {{"src", 2},
                          {"notify", 1},
                          {"colormap", broken == 8 ? Id(60) : colormap},
                          {"colorList", Id(List)},
                          {"technique", 2},
                          {"lengthParams", 1}},
                         Bytes{0, 0, 0, 0}),
            xie::Element(*raw, "ExportClientHistogram", {{"src", 8}, {"notify", 1}}),
        };
        Bytes list;
        for (const Bytes& element : elements)
            list.insert(list.end(), element.begin(), element.end());
        return list;
    }
    static constexpr std::uint16_t ElementCount = 9;

    std::unique_ptr<Ordered> raw;
    std::int32_t allocations = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};

TEST_P(XieReferenceBalance, AFailureAtAnyElementGivesEveryReferenceBack)
{
    for (int broken = 0; broken < ElementCount; ++broken) {
        const std::string when = "failing at " + std::to_string(broken);
        ASSERT_EQ(Xie("CreatePhotoflo", {{"floId", Id(FloId)}, {"numElements", ElementCount}}, Elements(broken)), 0);
        Output(Who()).clear();
        EXPECT_EQ(Xie("ExecutePhotoflo", {{"floId", Id(FloId)}}), 0);
        const Bytes& answer = Output(Who());
        ASSERT_GE(answer.size(), 32u) << when;
        if (broken != 0) {
            EXPECT_EQ(raw->Get16(answer, 16), broken) << when << ": the element that failed";
        }
        ExpectOnlyTheTablesReferences(when);
        // Run again as it is stored: nothing taken twice, nothing dropped twice.
        EXPECT_EQ(Xie("ExecutePhotoflo", {{"floId", Id(FloId)}}), 0);
        ExpectOnlyTheTablesReferences(when + ", run again");
        ASSERT_EQ(Xie("DestroyPhotoflo", {{"floId", Id(FloId)}}), 0);
        Output(Who()).clear();
    }
}

TEST_P(XieReferenceBalance, ASecondRunFailingBeforeAnImportsPrepareDropsNothingOfTheFirst)
{
    // The ROI export comes first in execution order, the LUT import after it.
    const std::vector<Bytes> elements = {
        xie::Element(*raw, "ImportROI", {{"roi", Id(Roi)}}),
        xie::Element(*raw, "ExportROI", {{"src", 1}, {"roi", Id(RoiOut)}}),
        xie::Element(*raw, "ImportLUT", {{"lut", Id(Lut)}}),
        xie::Element(*raw, "ExportLUT", {{"src", 3}, {"lut", Id(LutOut)}}),
    };
    Bytes list;
    for (const Bytes& element : elements)
        list.insert(list.end(), element.begin(), element.end());
    ASSERT_EQ(Xie("CreatePhotoflo", {{"floId", Id(FloId)}, {"numElements", 4}}, list), 0);
    EXPECT_EQ(Xie("ExecutePhotoflo", {{"floId", Id(FloId)}}), 0);
    ExpectOnlyTheTablesReferences("first run");
    // The run ended well: the exports' resources hold what was imported.
    const auto* lutOut = Lookup<XieLUT>(LutOut, XieLUTResourceType);
    EXPECT_EQ(lutOut->bandCount, 1);
    EXPECT_EQ(lutOut->length[0], 256u);
    EXPECT_FALSE(XieStripListEmpty(lutOut->strips[0]));
    EXPECT_FALSE(XieStripListEmpty(Lookup<XieROI>(RoiOut, XieROIResourceType)->strips));
    ASSERT_EQ(Xie("DestroyROI", {{"id", Id(Roi)}}), 0);
    Output(Who()).clear();
    EXPECT_EQ(Xie("ExecutePhotoflo", {{"floId", Id(FloId)}}), 0);
    ASSERT_GE(Output(Who()).size(), 32u);
    EXPECT_EQ(raw->Get16(Output(Who()), 16), 1) << "the ROI import failed, the LUT import was never reached";
    EXPECT_EQ(Lookup<XieLUT>(Lut, XieLUTResourceType)->referenceCount, 1u);
    EXPECT_EQ(Lookup<XieLUT>(LutOut, XieLUTResourceType)->referenceCount, 1u);
    EXPECT_EQ(Lookup<XieROI>(RoiOut, XieROIResourceType)->referenceCount, 1u);
}

TEST_P(XieReferenceBalance, ARecordDestroyedWhileHeldLivesUntilTheFinish)
{
    ElementFlo flo(Who(), {{"ImportPhotomap", {{"photomap", Id(Map)}}, {}},
                           {"ExportClientHistogram", {{"src", 1}, {"notify", 1}}, {}}});
    ASSERT_TRUE(flo.Prepare());
    auto* photomap = Lookup<XiePhotomap>(Map, XiePhotomapResourceType);
    ASSERT_EQ(Xie("DestroyPhotomap", {{"id", Id(Map)}}), 0);
    EXPECT_EQ(Lookup<XiePhotomap>(Map, XiePhotomapResourceType), nullptr);
    // Still whole for the photoflo that imports it.
    EXPECT_EQ(photomap->referenceCount, 1u);
    EXPECT_EQ(photomap->bandCount, 1);
    ASSERT_NE(photomap->strips[0].first, nullptr);
    EXPECT_EQ(photomap->strips[0].first->count, 64);
    flo.Finish(true);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, XieReferenceBalance, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

}  // namespace
}  // namespace xietest
