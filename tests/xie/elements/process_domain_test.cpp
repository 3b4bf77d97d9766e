// Process domains through the real scheduler: a probe element between harness sources (the
// image, and an ROI or a control plane) and a sink asks the domain iterators for the runs of
// every line, which are checked against a model of the domain's pixels.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/xie_wire.h"
#include "tests/xie/support/element_harness_fixture.h"
#include "xie/elements/bit_lines.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/process_domain.h"
#include "xie/elements/roi_data.h"
#include "xie/engine/strip_manager.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

// What the probe runs with and what it saw.
struct Probe {
    bool domain = false;
    bool replicate = false;  // each band waits on a replica of the domain band
    // Image position of the domain's origin: handed to the iterators by InitializeProbe and
    // subtracted again in Model::Inside, so both sides work from the same numbers.
    std::int32_t xOffset = 0;
    std::int32_t yOffset = 0;
    std::map<std::pair<int, std::uint32_t>, std::vector<std::int32_t>> runs;  // by band and line
    int activations = 0;
    bool waitedWhileMissed = false;  // the domain band took part in readiness though missed
    std::uint8_t missed = 0;  // bands marked missed
};
// Shared state, because the element's callbacks are plain functions that get no fixture. It has to
// be reset before each run and its offsets set before Start, and it is read once the run is over.
Probe probe;

bool CreateProbe(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, true, false);
}

bool InitializeProbe(XiePhotoflo* flo, XieElement* element)
{
    // Marks every band but the first as a replica of domain band 0. Three output bands give 7
    // without bit 0, which is 6: bands 1 and 2. This is in place before the receptors are
    // initialised below.
    if (probe.domain && probe.replicate)
        element->runtime->receptors[1].bands[0].replication =
            static_cast<std::uint8_t>(((1u << element->outputBandCount) - 1) & ~1u);
    // The steps run in this order and stop at the first failure. A 0 in place of the domain says
    // the element has none, and the iterators then give whole lines.
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1) &&
           XieInitProcessDomain(flo, element, probe.domain ? 2 : 0, probe.xOffset, probe.yOffset);
}

// Copies the image through; for every line the runs the domain gives are kept.
bool ActivateProbe(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ++probe.activations;
    if (probe.domain) {
        const XieReceptor& domain = runtime->receptors[1];
        // Looks for the case where no band needs the domain. Its receptor must then be inactive,
        // or the element would be held up by data that it will not read; an element without bands
        // does not count.
        bool allMissed = element->outputBandCount > 0;
        for (int b = 0; b < element->outputBandCount; ++b)
            allMissed = allMissed && runtime->outputs[b].domainMisses;
        if (allMissed && (domain.active & 1) != 0)
            probe.waitedWhileMissed = true;
    }
    for (int b = 0; b < element->outputBandCount; ++b) {
        XieBand* in = &runtime->receptors[0].bands[b];
        XieBand* out = &runtime->outputs[b];
        // Bands without their bit in `emitting` get no work in this activation.
        if ((runtime->emitting & (1u << b)) == 0)
            continue;
        // A band that the domain does not touch is copied through without asking for runs, so it
        // leaves its bit in `missed` and nothing in `runs`.
        if (out->domainMisses) {
            probe.missed |= static_cast<std::uint8_t>(1u << b);
            XieCopyBandThrough(flo, runtime, in);
            continue;
        }
        // A null line ends the loop for this activation. The position is kept in `in->line`, so
        // the next activation goes on from there.
        while (const std::uint8_t* from = XieGetLine(flo, runtime, in, false)) {
            // The iterators are given the output band, so its line has to match the input's before
            // the first run is requested.
            out->line = in->line;
            // When the runs of this line cannot be started, the loop ends before `in->line` moves,
            // so the line is not skipped and can be tried again.
            if (!runtime->firstRun(flo, element, out, true))
                break;
            std::vector<std::int32_t> line;
            // The bound keeps an iterator that never returns 0 from hanging the test.
            for (int guard = 0; guard < 1 << 20; ++guard) {
                const std::int32_t run = runtime->nextRun(flo, runtime, out);
                if (run == 0)
                    break;
                // The sign carries the meaning: a positive run is inside the domain, a negative
                // one outside, and 0 ends the line.
                line.push_back(run);
            }
            probe.runs[{b, in->line}] = line;
            std::uint8_t* to = XieGetLine(flo, runtime, out, false);
            if (to == nullptr)
                return false;
            // The shorter of the two pitches keeps the copy within both lines.
            std::memcpy(to, from, std::min(in->pitch, out->pitch));
            ++in->line;
        }
        // Both bands now stand at the first line not yet done, and the strips are released from
        // that position.
        out->line = in->line;
        XieReleaseInputStrips(flo, runtime, in);
        XieReleaseOutputStrips(flo, runtime, out);
    }
    // The run functions can signal trouble only by returning 0 or false, which the loops above
    // treat as an end. An error they recorded is therefore picked up here.
    return !XieFloHasError(flo);
}

// Clears the three things InitializeProbe set up: the domain state, the receptors and the emitter.
bool ResetProbe(XiePhotoflo*, XieElement* element)
{
    XieResetDomainState(element);
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// In the domain's own coordinates, before the offsets. The right and lower edges are exclusive: x
// 2 with width 3 covers 2, 3 and 4.
struct Rect {
    std::int32_t x, y, width, height;
};

// The domain as a model: a pixel of the image is inside when the domain has it at the pixel
// less the offsets.
struct Model {
    // Chooses which of the following fields count: `planeFormat` and `planeLines` when true,
    // `rects` when false.
    bool plane = false;
    std::vector<Rect> rects;
    XieBandFormat planeFormat{};
    Bytes planeLines;
    bool Inside(std::int64_t x, std::int64_t y) const
    {
        // Moves from image to domain coordinates. With an x offset of 5, image pixel 5 is domain
        // pixel 0. The offsets come from the global probe, so the model may be asked only while
        // those of the run are still set.
        x -= probe.xOffset;
        y -= probe.yOffset;
        if (plane) {
            // Positions off the plane are outside; testing this first also keeps negative values
            // away from the unsigned bit index.
            if (x < 0 || y < 0 || x >= planeFormat.width || y >= planeFormat.height)
                return false;
            return XieGetBit(planeLines.data() + static_cast<std::size_t>(y) * xiekit::LineBytes(planeFormat),
                             static_cast<std::uint32_t>(x));
        }
        // One hit is enough, so overlapping rectangles need no special care. The sums are made in
        // 64 bits and cannot overflow.
        for (const Rect& r : rects) {
            if (x >= r.x && x < std::int64_t{r.x} + r.width && y >= r.y && y < std::int64_t{r.y} + r.height)
                return true;
        }
        return false;
    }
};

// Turns rectangles into the byte block that an ROI source delivers: they are collected in a list,
// the list is banded into a region, and the region is written out. An empty vector is passed
// through the same steps.
Bytes RoiBlock(const std::vector<Rect>& rects)
{
    XieRoiBoxList list;
    for (const Rect& r : rects)
        EXPECT_TRUE(XieRoiAddRectangle(list, r.x, r.y, r.width, r.height));
    XieRoiRegion region;
    EXPECT_TRUE(XieRoiBandBoxes(list, region));
    // The block is sized from the finished region and has storage of its own, so the region and
    // the list can be freed before it is returned.
    Bytes block(XieRoiBlockBytes(region));
    XieRoiWriteBlock(region, block.data());
    XieRoiFreeRegion(region);
    XieRoiFreeBoxes(list);
    return block;
}

Bytes Image(const XieBandFormat& format)
{
    Bytes lines(std::size_t{xiekit::LineBytes(format)} * format.height);
    // The factor 31 is odd, so 256 consecutive bytes are all different and a shifted or repeated
    // line shows up when the output is compared.
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return lines;
}

// Run sends an image and an optional domain through the probe and checks that the image comes out
// whole. The runs stay in the global probe, where a test compares them with fixed lists or,
// through CheckAgainst, with a Model.
class ProcessDomains : public ElementHarness {
protected:
    void SetUp() override
    {
        ElementHarness::SetUp();
        // Clears what the previous test left; a test sets its offsets after this.
        probe = Probe{};
    }

    // Runs the probe over an image of `width` x `height` bytes with the domain (none when
    // `domain` has no bands), the sources sending `imageBatch` and `domainBatch` lines a time.
    void Run(ClientRecord* who, std::uint32_t width, std::uint32_t height, const xiekit::Source* domain,
             std::uint32_t imageBatch = 0, int bands = 1, const std::vector<std::uint32_t>& widths = {})
    {
        xiekit::Source image;
        image.linesPerActivation = imageBatch;
        for (int b = 0; b < bands; ++b) {
            // Bands without an entry in `widths` use the common width.
            const std::uint32_t w = b < static_cast<int>(widths.size()) ? widths[static_cast<std::size_t>(b)] : width;
            const XieBandFormat format = xiekit::PixelFormat(w, height, 256, b);
            image.bands.push_back(Band(format, Image(format)));
        }
        xiekit::Custom custom;
        custom.inputs = domain != nullptr ? 2 : 1;
        custom.ops = {CreateProbe, InitializeProbe, ActivateProbe, nullptr, ResetProbe, XieDestroyElementRuntime};
        // Set before Start, because InitializeProbe reads it to decide whether to set up a domain.
        probe.domain = domain != nullptr;
        // The sources take the first phototags, so the probe comes right after them: 3 with a
        // domain, 2 without. The custom operations are registered under that number.
        const std::uint16_t tag = domain != nullptr ? 3 : 2;
        customs = {{tag, custom}};
        std::vector<xiekit::Source> sources{image};
        std::vector<std::uint16_t> inputs{1};
        if (domain != nullptr) {
            sources.push_back(*domain);
            inputs.push_back(2);
        }
        ASSERT_EQ(Start(who, sources, xiekit::HarnessElement(27, inputs, who->swapped)), 0);
        EXPECT_EQ(FloCode(Answers(who)), 0);
        ASSERT_EQ(SinkOutput().bands.size(), static_cast<std::size_t>(bands));
        for (int b = 0; b < bands; ++b) {
            // The probe copies a line only after collecting its runs, so a complete image also
            // shows that every line was reached. Bands that the domain misses are held to the same
            // rule.
            EXPECT_EQ(SinkOutput().bands[b].data, image.bands[b].data) << "the image goes through, band " << b;
            EXPECT_TRUE(SinkOutput().bands[b].final);
        }
    }

    // Every line's runs: they add up to at most the width, and put each pixel where the model
    // has it (what no run covers is outside).
    void CheckAgainst(const Model& model, std::uint32_t width, std::uint32_t height, int band = 0)
    {
        for (std::uint32_t y = 0; y < height; ++y) {
            // Uses find because indexing the map would create an empty list, and a line never
            // visited would then pass wherever the model has nothing inside.
            auto found = probe.runs.find({band, y});
            ASSERT_NE(found, probe.runs.end()) << "line " << y;
            std::int64_t x = 0;
            for (const std::int32_t run : found->second) {
                ASSERT_NE(run, 0);
                // Widened before the sign is changed, so even the most negative run has a length.
                const std::int64_t length = run > 0 ? run : -std::int64_t{run};
                ASSERT_LE(x + length, width) << "line " << y;
                for (std::int64_t i = 0; i < length; ++i, ++x)
                    ASSERT_EQ(model.Inside(x, y), run > 0) << "pixel " << x << ", line " << y;
            }
            // The runs may stop short of the width; whatever they leave over has to be outside in
            // the model.
            for (; x < width; ++x)
                ASSERT_FALSE(model.Inside(x, y)) << "pixel " << x << " left out of line " << y;
        }
    }

    // Delivers the encoded block as the single band of a source, `batch` setting how much of it is
    // sent at a time. The caller fills the model's rectangles itself.
    static xiekit::Source RoiSource(const std::vector<Rect>& rects, std::uint32_t batch = 0)
    {
        const Bytes block = RoiBlock(rects);
        xiekit::Source source;
        source.bands.push_back(Band(xiekit::ByteFormat(XieRunClass, static_cast<std::uint32_t>(block.size())), block));
        source.linesPerActivation = batch;
        return source;
    }

    // Builds the source and fills the model from the same bits, so the two cannot disagree.
    // `set[y]` lists the pixels set in line y; each must be less than `width`. Lines without a
    // list stay clear, and lists past the height are ignored.
    static xiekit::Source PlaneSource(Model& model, std::uint32_t width, std::uint32_t height,
                                      const std::vector<std::vector<int>>& set, std::uint32_t batch = 0)
    {
        model.plane = true;
        model.planeFormat = xiekit::PixelFormat(width, height, 2);
        model.planeLines.assign(std::size_t{xiekit::LineBytes(model.planeFormat)} * height, 0);
        for (std::size_t y = 0; y < set.size() && y < height; ++y) {
            for (int x : set[y])
                XieSetBit(model.planeLines.data() + y * xiekit::LineBytes(model.planeFormat),
                          static_cast<std::uint32_t>(x), true);
        }
        xiekit::Source source;
        source.bands.push_back(Band(model.planeFormat, model.planeLines));
        source.linesPerActivation = batch;
        return source;
    }
};

TEST_F(ProcessDomains, WithoutADomainEachLineIsOneRunOfTheWidth)
{
    // Five lines sent two at a time, so the last batch is a short one.
    Run(client, 21, 5, nullptr, 2);
    for (std::uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(probe.runs[std::make_pair(0, y)], std::vector<std::int32_t>{21}) << "line " << y;
}

TEST_F(ProcessDomains, APlaneOutsideTheImageIsNeverWaitedForAndItsBandGoesThrough)
{
    struct Case {
        const char* what;
        std::int32_t x, y;
    };
    // Each offset places the 8 x 4 plane directly against one edge of the 12 x 6 image. Shifted by
    // -8 it covers columns -8 to -1, and at 12 it starts one past the last column, so an error of
    // one pixel would make them overlap.
    for (const Case& c : {Case{"left", -8, 0}, Case{"right", 12, 0}, Case{"above", 0, -4}, Case{"below", 0, 6}}) {
        SCOPED_TRACE(c.what);
        // `missed` and `runs` accumulate, so each position needs a clean probe.
        probe = Probe{};
        probe.xOffset = c.x;
        probe.yOffset = c.y;
        Model model;
        const xiekit::Source plane = PlaneSource(model, 8, 4, {{0, 1, 2}, {3}}, 1);
        Run(client, 12, 6, &plane, 2);
        // The value is a set of bits; 1 stands for band 0, the only one.
        EXPECT_EQ(probe.missed, 1) << "the band is passed on unprocessed";
        EXPECT_FALSE(probe.waitedWhileMissed);
        EXPECT_TRUE(probe.runs.empty());
    }
}

TEST_F(ProcessDomains, APlaneRightOfZeroStartsWithTheOffsetOutside)
{
    probe.xOffset = 5;
    Model model;
    const xiekit::Source plane = PlaneSource(model, 6, 2, {{0, 1, 2}, {1, 5}});
    Run(client, 16, 2, &plane);
    // Plane pixels 0 to 2 land on 5 to 7. The outside run after them joins the rest of the plane,
    // 8 to 10, with the image beyond it, 11 to 15, which makes 8.
    EXPECT_EQ(probe.runs[std::make_pair(0, 0u)], (std::vector<std::int32_t>{-5, 3, -8}));
    // Bits 1 and 5 move to 6 and 10: six outside, one in, three out, one in, and five left of the
    // 16.
    EXPECT_EQ(probe.runs[std::make_pair(0, 1u)], (std::vector<std::int32_t>{-6, 1, -3, 1, -5}));
    CheckAgainst(model, 16, 2);
}

TEST_F(ProcessDomains, PixelsBeyondANarrowPlanesRightEdgeAreOutside)
{
    Model model;
    const xiekit::Source plane = PlaneSource(model, 4, 3, {{0, 1, 2, 3}, {2, 3}, {}});
    Run(client, 10, 3, &plane);
    // The plane ends after pixel 3, and the other six pixels of the line form one outside run.
    EXPECT_EQ(probe.runs[std::make_pair(0, 0u)], (std::vector<std::int32_t>{4, -6}));
    EXPECT_EQ(probe.runs[std::make_pair(0, 1u)], (std::vector<std::int32_t>{-2, 2, -6}));
    // The four clear bits and the six pixels past the plane are reported as a single run, not as
    // two.
    EXPECT_EQ(probe.runs[std::make_pair(0, 2u)], (std::vector<std::int32_t>{-10}));
    CheckAgainst(model, 10, 3);
}

TEST_F(ProcessDomains, AnRoiLeftOfTheImageLeavesEveryLineOutside)
{
    probe.xOffset = -10;
    // The rectangles reach from 0 to 9, so an offset of -10 takes them to -10 to -1, just left of
    // the image. Unlike a plane in that position, the ROI still yields runs, one outside run for
    // each line.
    const xiekit::Source roi = RoiSource({{0, 0, 6, 3}, {4, 3, 6, 2}});
    Run(client, 9, 5, &roi);
    for (std::uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(probe.runs[std::make_pair(0, y)], std::vector<std::int32_t>{-9}) << "line " << y;
}

TEST_F(ProcessDomains, AnRoiRowOfTwoRectanglesAlternatesOutsideAndInside)
{
    const std::vector<Rect> rects{{2, 1, 3, 2}, {8, 1, 4, 2}};
    const xiekit::Source roi = RoiSource(rects);
    Run(client, 15, 4, &roi);
    // Lines above the first row and below the last are one outside run.
    EXPECT_EQ(probe.runs[std::make_pair(0, 0u)], std::vector<std::int32_t>{-15});
    // Two out, 2 to 4 in, three out, 8 to 11 in, three out: 15 pixels together. Both lines of the
    // row must give the same list.
    EXPECT_EQ(probe.runs[std::make_pair(0, 1u)], (std::vector<std::int32_t>{-2, 3, -3, 4, -3}));
    EXPECT_EQ(probe.runs[std::make_pair(0, 2u)], (std::vector<std::int32_t>{-2, 3, -3, 4, -3}));
    EXPECT_EQ(probe.runs[std::make_pair(0, 3u)], std::vector<std::int32_t>{-15});
    Model model;
    model.rects = rects;
    CheckAgainst(model, 15, 4);
}

// Random ROIs and planes, offsets left of, inside and beyond the image, both byte orders, the
// domain data arriving in strips of random sizes (an ROI block joined across them).
TEST_F(ProcessDomains, RandomDomainsAgreeWithThePixelModel)
{
    // The fixed seed makes every round repeatable, and SCOPED_TRACE names the round that failed.
    std::mt19937 random(8102);
    // Both ends are included: between(0, 3) gives one of four values.
    auto between = [&](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };
    for (int round = 0; round < 120; ++round) {
        // Byte order changes every second round and the kind of domain follows every third, so
        // both kinds meet both orders.
        ClientRecord* who = round % 2 == 0 ? client : swappedClient;
        const auto width = static_cast<std::uint32_t>(between(1, 90));
        const auto height = static_cast<std::uint32_t>(between(1, 30));
        probe = Probe{};
        probe.xOffset = between(-40, 100);
        probe.yOffset = between(-20, 35);
        Model model;
        xiekit::Source domain;
        const bool plane = round % 3 == 0;
        SCOPED_TRACE(std::string(plane ? "plane" : "roi") + " round " + std::to_string(round) + ", " +
                     std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(probe.xOffset) +
                     "," + std::to_string(probe.yOffset));
        if (plane) {
            const auto pw = static_cast<std::uint32_t>(between(1, 120));
            const auto ph = static_cast<std::uint32_t>(between(1, 40));
            std::vector<std::vector<int>> set(ph);
            // Compared with a draw from 0 to 3: density 0 leaves the plane empty, 2 sets about
            // half of it and 4 sets every pixel.
            const int density = between(0, 4);
            for (auto& line : set) {
                for (std::uint32_t x = 0; x < pw; ++x) {
                    if (between(0, 3) < density)
                        line.push_back(static_cast<int>(x));
                }
            }
            domain = PlaneSource(model, pw, ph, set, static_cast<std::uint32_t>(between(0, 5)));
        } else {
            // May be 0, which tests an ROI without rectangles.
            const int count = between(0, 6);
            for (int i = 0; i < count; ++i)
                model.rects.push_back({between(-60, 120), between(-30, 50), between(1, 70), between(1, 25)});
            // Blocks of a few bytes a strip make the iterator join them before reading.
            domain = RoiSource(model.rects, between(0, 1) == 0 ? 0 : static_cast<std::uint32_t>(between(1, 40)));
        }
        Run(who, width, height, &domain, static_cast<std::uint32_t>(between(0, 4)));
        // An ASSERT inside Run returns only from Run, so the loop has to check for it before it
        // uses the results.
        if (HasFatalFailure())
            return;
        if (probe.missed != 0) {
            // A plane that misses the band: every pixel is outside.
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x)
                    ASSERT_FALSE(model.Inside(x, y));
            // A missed band has no recorded runs, and CheckAgainst would fail on its first line.
            continue;
        }
        CheckAgainst(model, width, height);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(ProcessDomains, ThreeBandsEachGetTheDomainsRuns)
{
    probe.xOffset = 1;
    probe.yOffset = -1;
    Model model;
    const xiekit::Source plane = PlaneSource(model, 5, 4, {{0}, {1, 2}, {4}, {0, 1, 2, 3, 4}}, 1);
    Run(client, 7, 3, &plane, 1, 3);
    // All three bands read the one domain band here, without replicas, and each must get the full
    // set of runs.
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        CheckAgainst(model, 7, 3, b);
    }
}

TEST_F(ProcessDomains, ReplicatedDomainBandsWaitEachForTheirOwn)
{
    // Band 0 lies left of the plane, bands 1 and 2 under it: only band 0 is passed on, and
    // the others are fed the plane a line at a time.
    probe.replicate = true;
    probe.xOffset = 6;
    Model model;
    const xiekit::Source plane = PlaneSource(model, 8, 5, {{0, 7}, {1, 2, 3}, {}, {5}, {0, 1, 2, 3, 4, 5, 6, 7}}, 1);
    // The plane covers columns 6 to 13. Band 0, 4 wide, ends before it, while the bands of 20 and
    // 17 contain it completely.
    Run(client, 20, 5, &plane, 1, 3, {4, 20, 17});
    // Only bit 0 may be set; a bit for band 1 or 2 would mean that it was passed on unprocessed.
    EXPECT_EQ(probe.missed, 1);
    EXPECT_FALSE(probe.waitedWhileMissed);
    CheckAgainst(model, 20, 5, 1);
    CheckAgainst(model, 17, 5, 2);
    // The last plane line is full: six outside, eight inside and three left of the 17.
    EXPECT_EQ(probe.runs[std::make_pair(2, 4u)], (std::vector<std::int32_t>{-6, 8, -3}));
}

// The ROI a client sends through the server's own ImportClientROI: its block, larger than a
// strip, is read whole by the iterator.
TEST_F(ProcessDomains, AClientRoiLargerThanAStripIsReadWhole)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        probe = Probe{};
        // This test starts the photoflo itself instead of going through Run, so it has to set the
        // flag for InitializeProbe.
        probe.domain = true;
        probe.xOffset = -3;
        std::vector<Rect> rects;
        // Single pixels at 1, 3, 5 and so on up to 2399, with one-pixel gaps so that no two can
        // merge. This is what makes the block large.
        for (std::int32_t k = 0; k < 1200; ++k)
            rects.push_back({2 * k + 1, 1, 1, 1});
        // A second row, so the iterator also has to step from a very long row to a short one.
        rects.push_back({0, 2, 40, 1});
        std::vector<std::uint32_t> words;
        for (const Rect& r : rects) {
            // Four words for each rectangle, in the order x, y, width, height; the cast keeps the
            // bits of a signed value.
            for (std::int32_t v : {r.x, r.y, r.width, r.height})
                words.push_back(static_cast<std::uint32_t>(v));
        }
        ovx::test::RawClient raw;
        raw.SetByteOrder(who->swapped ? 'B' : 'l');
        const Bytes data = xie::Words(raw, words);
        const XieBandFormat format = xiekit::PixelFormat(2500, 4, 256);
        xiekit::Source image{{Band(format, Image(format))}};
        xiekit::Custom custom;
        custom.inputs = 2;
        custom.ops = {CreateProbe, InitializeProbe, ActivateProbe, nullptr, ResetProbe, XieDestroyElementRuntime};
        // With one source the probe is element 2. The ROI import is appended after the harness's
        // own elements and is element 4, as the probe's inputs below say.
        customs = {{2, custom}};
        const Bytes roi =
            xie::Element(raw, "ImportClientROI", {{"rectangles", static_cast<std::uint32_t>(rects.size())}});
        ASSERT_EQ(Start(who, {image}, xiekit::HarnessElement(27, {1, 4}, who->swapped), true, {roi}), 0);
        // The rectangles are client data, so they are sent to element 4 only once the photoflo has
        // started.
        ASSERT_EQ(Feed(data, true, 0, 4), 0);
        EXPECT_EQ(FloCode(Answers(who)), 0);
        ASSERT_EQ(SinkOutput().bands.size(), 1u);
        EXPECT_EQ(SinkOutput().bands[0].data, image.bands[0].data);
        Model model;
        model.rects = rects;
        CheckAgainst(model, 2500, 4);
        // Moved 3 left, the first rectangle lies off the line and the second starts it: 1199
        // inside runs, the outside ones between them and the rest of the line.
        EXPECT_EQ(probe.runs[std::make_pair(0, 1u)].size(), 1199u + 1198 + 1);
    }
}

TEST_F(ProcessDomains, NextRunWithoutRoiDataIsAnImplementationError)
{
    // An element that asks for runs before the ROI's data is at hand records the error.
    XiePhotoflo* flo = XieAllocFlo(client, 1);
    ASSERT_NE(flo, nullptr);
    // Value-initialised, so the runtime holds no ROI data. These structures live on the stack and
    // are not attached to the photoflo.
    XieElementRuntime runtime{};
    XieElement element{};
    std::uint8_t protocol[4] = {27, 0, 0, 0};
    element.protocolElement = protocol;
    element.phototag = 1;
    runtime.element = &element;
    XieBandFormat format = xiekit::PixelFormat(4, 1, 256);
    runtime.outputs[0].format = &format;
    // Called directly, without a first run. The 0 it returns is also what ends a normal line, so
    // only the error recorded on the photoflo tells the two apart.
    EXPECT_EQ(XieRoiNextRun(flo, &runtime, &runtime.outputs[0]), 0);
    EXPECT_EQ(XieFloErrorCode(flo), FloImplementation);
    XieFreeFlo(flo);
}

}  // namespace
}  // namespace xietest
