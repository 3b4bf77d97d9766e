// The one-element harness itself: lines go from its sources through an element to its sink
// unchanged, in strips of the size asked, in both byte orders; a real element is parsed and
// prepared by the server and gets the runtime its type's selector chooses.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/xie_wire.h"
#include "tests/xie/support/element_harness_fixture.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/runtime_selection.h"
#include "xie/engine/strip_manager.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

// Runs a small element between the harness's sources and its sink and compares what arrives with
// what was sent, for a native and a byte-swapped client. The element's behaviour comes from a
// table of ops: the tests either put the table in `customs` under the element's phototag or have a
// runtime selector install it. In the activate ops, lines at hand are taken up first and strips
// released afterwards, and a flo error makes them return false. The copy also leaves strip counts
// in file-level arrays, which its initialize step clears and a test reads after the run.
struct Ordered : ovx::test::RawClient {
    explicit Ordered(const ClientRecord* who) { SetByteOrder(who->swapped ? 'B' : 'l'); }
};

// An element that copies every line of its first input's bands to its output, following the
// activate contract: lines through the strip manager, what is consumed released, output sent.
bool CreateCopy(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, true, false);
}

// Input strips the copy saw per band, counted once each.
std::uint32_t inputStrips[XieMaxBands];
// Per band, the line after the last strip counted. A strip still held at the next activation
// starts below it and is not counted twice.
std::uint64_t unseenFrom[XieMaxBands];

// The counters outlive a flo, so they are cleared here and each run counts from zero.
bool InitializeCopy(XiePhotoflo* flo, XieElement* element)
{
    for (int b = 0; b < XieMaxBands; ++b) {
        inputStrips[b] = 0;
        unseenFrom[b] = 0;
    }
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

// The lines the input band has at hand, copied to the output band and sent on.
bool CopyLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* in, XieBand* out)
{
    // The loop ends when the input has no further line at hand, which need not be the end of the
    // band. The output is set to the same line number before its line is asked for, so line n of
    // the input lands on line n of the output. A null output line stops the element with false.
    while (const std::uint8_t* from = XieGetLine(flo, runtime, in, false)) {
        out->line = in->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, false);
        if (to == nullptr)
            return false;
        // The shorter of the two pitches bounds the copy, so neither line is overrun.
        std::memcpy(to, from, std::min(in->pitch, out->pitch));
        ++in->line;
    }
    out->line = in->line;
    XieReleaseInputStrips(flo, runtime, in);
    XieReleaseOutputStrips(flo, runtime, out);
    return true;
}

// Strips are counted before CopyLines runs, because CopyLines releases the ones it has used up and
// they could no longer be seen in the list.
bool ActivateCopy(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    for (int b = 0; b < element->outputBandCount; ++b) {
        XieBand* in = &runtime->receptors[0].bands[b];
        XieBand* out = &runtime->outputs[b];
        for (const XieStrip* strip = in->strips.first; strip != nullptr; strip = strip->next) {
            if (strip->firstLine >= unseenFrom[b]) {
                ++inputStrips[b];
                unseenFrom[b] = XieStripEnd(strip);
            }
        }
        if (!CopyLines(flo, runtime, in, out))
            return false;
    }
    // Other inputs (a LUT) are read whole and let go.
    for (int i = 1; i < element->inputCount; ++i) {
        // Moving the line to the end of what is held marks everything as consumed without reading
        // it. Without this a second input, such as Point's LUT, would keep its strips.
        for (int b = 0; b < element->inputs[i].bandCount; ++b) {
            XieBand* band = &runtime->receptors[i].bands[b];
            band->line = band->endHeld;
            XieReleaseInputStrips(flo, runtime, band);
        }
    }
    return !XieFloHasError(flo);
}

// Undoes InitializeCopy: input side first, then output side. The import below shares it, since it
// sets up the same two sides.
bool ResetCopy(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

// The ops in order: create, initialize, activate, a slot left empty, reset, destroy. The table
// serves both as a custom element and as SelectCopy's choice.
constexpr XieElementOps CopyOps{CreateCopy, InitializeCopy, ActivateCopy,
                                nullptr,    ResetCopy,      XieDestroyElementRuntime};

// Stands in for a type's selector. It replaces the ops alone, so the formats that the real
// element's preparation set remain in force.
bool SelectCopy(XiePhotoflo*, XieElement* element)
{
    element->ops = CopyOps;
    return true;
}

// A pixel is (7x + 13y + seed) modulo the levels, so neighbouring pixels, lines and bands differ
// and a shifted or exchanged line shows up. With 256 levels and seed 3, pixel (2, 1) is 14 + 13 +
// 3 = 30.
Bytes Pattern(const XieBandFormat& format, std::uint32_t seed)
{
    Bytes lines(std::size_t{xiekit::LineBytes(format)} * format.height, 0);
    // For floats, or for 0 levels, top is 0xFFFFFFFF. Adding one to it would wrap to zero and make
    // the modulus below a division by zero, so that case divides by top itself.
    const std::uint32_t top = format.dataClass == XieFloatClass ? 0xFFFFFFFFu : format.levels - 1;
    for (std::uint32_t y = 0; y < format.height; ++y) {
        for (std::uint32_t x = 0; x < format.width; ++x) {
            const std::uint32_t value = (x * 7 + y * 13 + seed) % (top == 0xFFFFFFFFu ? 0xFFFFFFFFu : top + 1);
            xiekit::SetPixel(format, lines.data() + std::size_t{y} * xiekit::LineBytes(format), x, value);
        }
    }
    return lines;
}

// The selector table is global to the process. The fixture saves entry 27, Point's, when it is
// constructed and puts it back in TearDown, which also runs after a failed ASSERT, so no later
// test meets a replaced selector.
class ElementHarnessTest : public ElementHarness {
protected:
    void TearDown() override
    {
        XieRuntimeSelectors[27] = savedPoint;
        ElementHarness::TearDown();
    }
    XieSelectorProc savedPoint = XieRuntimeSelectors[27];
};

struct CopyCase {
    const char* what;
    std::vector<XieBandFormat> formats;
    // Lines the source sends at a time; with 0 the capacity of a strip decides.
    std::uint32_t linesPerActivation;
    std::uint32_t strips;  // expected per band, as the element receives them
};

// The expected strips are the height divided by the lines in a strip, rounded up: 40 lines at 27 a
// strip give 2, and 30 lines at 7 a time give 5. A line of 9000 bytes does not share a strip, so 3
// lines give 3.
TEST_F(ElementHarnessTest, LinesReachTheSinkUnchangedInTheStripsAsked)
{
    const std::vector<CopyCase> cases = {
        {"bits", {xiekit::PixelFormat(37, 5, 2)}, 0, 1},
        {"bytes, a strip holds 27 lines", {xiekit::PixelFormat(300, 40, 256)}, 0, 2},
        {"pairs, 7 lines at a time", {xiekit::PixelFormat(20, 30, 4096)}, 7, 5},
        {"quads, a line at a time", {xiekit::PixelFormat(9, 4, 1u << 20)}, 1, 4},
        {"three bands",
         {xiekit::PixelFormat(16, 6, 16, 0), xiekit::PixelFormat(16, 6, 2, 1), xiekit::PixelFormat(16, 6, 256, 2)},
         4,
         2},
        {"a line longer than a strip", {xiekit::PixelFormat(9000, 3, 256)}, 0, 3},
    };
    for (ClientRecord* who : {client, swappedClient}) {
        for (const CopyCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (who->swapped ? " swapped" : " native"));
            xiekit::Source source;
            source.linesPerActivation = c.linesPerActivation;
            // The band number is the seed, so two bands of equal format would still differ in
            // content.
            for (std::size_t b = 0; b < c.formats.size(); ++b)
                source.bands.push_back(Band(c.formats[b], Pattern(c.formats[b], static_cast<std::uint32_t>(b))));
            xiekit::Custom copy;
            copy.ops = CopyOps;
            // The single source takes phototag 1, which the element names as its input, and the
            // element itself takes 2, the key used here.
            customs = {{2, copy}};
            ASSERT_EQ(Start(who, {source}, xiekit::HarnessElement(28, {1}, who->swapped)), 0);
            EXPECT_EQ(FloCode(Answers(who)), 0);
            const xiekit::Sink& out = SinkOutput();
            ASSERT_EQ(out.bands.size(), c.formats.size());
            for (std::size_t b = 0; b < c.formats.size(); ++b) {
                EXPECT_EQ(out.bands[b].data, source.bands[b].data) << "band " << b;
                EXPECT_EQ(out.bands[b].lines, c.formats[b].height);
                EXPECT_EQ(inputStrips[b], c.strips);
                EXPECT_TRUE(out.bands[b].final);
            }
        }
    }
}

// A vector whose create refuses the element as a runtime this server lacked would.
bool CreateRefused(XiePhotoflo* flo, XieElement* element)
{
    // The error is recorded on the flo before false is returned, because the false by itself
    // carries no error code for the client.
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

// Only create is filled in. The test counts on the element being given up when create fails,
// before another op is needed.
bool SelectRefusingCreate(XiePhotoflo*, XieElement* element)
{
    element->ops = XieElementOps{CreateRefused, nullptr, nullptr, nullptr, nullptr, nullptr};
    return true;
}

// The same Point request is run twice with different selectors. The refusing one shows that the
// selector's choice is used and that the error names the element; the copying one shows that the
// preparation was Point's own.
TEST_F(ElementHarnessTest, ARealElementIsPreparedAndGetsItsSelectorsChoice)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        const XieBandFormat image = xiekit::PixelFormat(10, 4, 256);
        XieBandFormat lut = xiekit::ByteFormat(XieLutClass, 256);
        lut.levels = 256;
        xiekit::Source pixels{{Band(image, Pattern(image, 3))}};
        // All 256 entries are 1, so a real Point would turn every pixel into 1. Output equal to
        // the source pixels therefore proves that the copy ran in its place.
        xiekit::Source table{{Band(lut, Bytes(256, 1))}};
        const Bytes point = xie::Element(Ordered(who), "Point", {{"src", 1}, {"lut", 2}, {"bandMask", 1}});

        XieRuntimeSelectors[27] = SelectRefusingCreate;
        ASSERT_EQ(Start(who, {pixels, table}, point), 0);
        const std::vector<Bytes> answers = Answers(who);
        EXPECT_EQ(FloCode(answers), FloImplementation);
        for (const Bytes& answer : answers) {
            // A first byte of 0 marks an X error among the answers; events and replies are passed
            // over.
            if (answer[0] == 0) {
                EXPECT_EQ(Read16(who, answer, 16), ElementTag()) << "the element's phototag";
                EXPECT_EQ(Read16(who, answer, 18), 27) << "its type";
            }
        }

        XieRuntimeSelectors[27] = SelectCopy;
        ASSERT_EQ(Start(who, {pixels, table}, point), 0);
        EXPECT_EQ(FloCode(Answers(who)), 0);
        ASSERT_EQ(SinkOutput().bands.size(), 1u);
        EXPECT_EQ(SinkOutput().bands[0].format.levels, 256u) << "the output format Point's preparation set";
        EXPECT_EQ(SinkOutput().bands[0].data, pixels.bands[0].data);
    }
}

// An element that passes band 0 on unprocessed at its first activation, whatever has come of
// it by then, and copies any other band line by line.
bool ActivateThrough(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieReceptor& receptor = runtime->receptors[0];
    for (int b = 0; b < element->outputBandCount; ++b) {
        XieBand* in = &receptor.bands[b];
        // A band whose bypass bit is set or whose emitting bit is clear is left alone, so later
        // activations do not hand band 0 over again.
        if ((receptor.bypass & (1u << b)) != 0 || (runtime->emitting & (1u << b)) == 0)
            continue;
        if (b == 0)
            XieCopyBandThrough(flo, runtime, in);
        else if (!CopyLines(flo, runtime, in, &runtime->outputs[b]))
            return false;
    }
    return !XieFloHasError(flo);
}

TEST_F(ElementHarnessTest, ABandCopiedThroughPartWayArrivesWholeAndFinalOnlyAtItsEnd)
{
    // With 1 or 3 of the 9 lines sent at a time, band 0 is passed on while most of it is still to
    // come. In the two-band run the element also goes on being activated for band 1 after that.
    for (int bands : {1, 2}) {
        for (std::uint32_t batch : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << bands << " bands, " << batch << " lines a time");
            xiekit::Source source;
            source.linesPerActivation = batch;
            for (int b = 0; b < bands; ++b) {
                const XieBandFormat format = xiekit::PixelFormat(12, 9, 256, b);
                source.bands.push_back(Band(format, Pattern(format, static_cast<std::uint32_t>(b))));
            }
            xiekit::Custom through;
            through.ops = {CreateCopy, InitializeCopy, ActivateThrough, nullptr, ResetCopy, XieDestroyElementRuntime};
            customs = {{2, through}};
            ASSERT_EQ(Start(client, {source}, xiekit::HarnessElement(28, {1}, false)), 0);
            EXPECT_EQ(FloCode(Answers(client)), 0);
            ASSERT_EQ(SinkOutput().bands.size(), static_cast<std::size_t>(bands));
            for (int b = 0; b < bands; ++b) {
                EXPECT_EQ(SinkOutput().bands[b].data, source.bands[b].data) << "band " << b;
                EXPECT_EQ(SinkOutput().bands[b].lines, 9u);
                EXPECT_TRUE(SinkOutput().bands[b].final);
            }
        }
    }
}

// An import from the client of the test's own, fed through PutClientData: what it reblocks
// reaches the sink.
bool CreateImport(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitializeImport(XiePhotoflo* flo, XieElement* element)
{
    if (!XieInitReceptors(flo, element, 0, 1))
        return false;
    // Bit 0 stands for band 0. ActivateImport writes no output line, so it is this bit that lets
    // the client's bytes go on to the sink.
    element->runtime->receptors[0].passOn = 0x1;
    return XieInitEmitter(flo, element, 0, -1);
}

bool ActivateImport(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* band = &runtime->receptors[0].bands[0];
    band->line = band->endHeld;
    XieReleaseInputStrips(flo, runtime, band);
    // Final says that no more data will come, but strips may still be held. The output band is
    // closed only when both are settled.
    if (band->final && band->strips.first == nullptr)
        XieCloseOutputBand(flo, runtime, &runtime->outputs[0]);
    return !XieFloHasError(flo);
}

// Input and output share one stream format, as fits bytes that are passed on unchanged.
bool PrepareImport(XiePhotoflo*, XieElement* element)
{
    element->inputs[0].bandCount = 1;
    element->inputs[0].formats[0] = xiekit::ByteFormat(XieStreamClass, 0);
    element->outputBandCount = 1;
    element->outputFormats[0] = element->inputs[0].formats[0];
    return true;
}

TEST_F(ElementHarnessTest, AnImportFromTheClientIsFedThroughItsData)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        xiekit::Custom import;
        import.flags = XieElementImport | XieElementImportFromClient;
        import.prepare = PrepareImport;
        import.ops = {CreateImport, InitializeImport, ActivateImport, nullptr, ResetCopy, XieDestroyElementRuntime};
        customs = {{1, import}};
        // There are no sources, so the import itself is phototag 1.
        ASSERT_EQ(Start(who, {}, xiekit::HarnessElement(1, {}, who->swapped)), 0);
        // The data comes in two unequal parts, 3 bytes and then 5 with the final mark, and must
        // reach the sink as one run of 8 in order.
        ASSERT_EQ(Feed({1, 2, 3}, false), 0);
        ASSERT_EQ(Feed({4, 5, 6, 7, 8}, true), 0);
        EXPECT_EQ(FloCode(Answers(who)), 0);
        ASSERT_EQ(SinkOutput().bands.size(), 1u);
        EXPECT_EQ(SinkOutput().bands[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_TRUE(SinkOutput().bands[0].final);
    }
}

}  // namespace
}  // namespace xietest
