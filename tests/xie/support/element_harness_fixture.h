#pragma once

// A fixture that runs one element between test sources and a test sink, in process, through
// the requests a client sends (tests/xie/support/element_harness.h says what runs where).
//
//   class MyElement : public xietest::ElementHarness {};
//   TEST_F(MyElement, DoublesEveryPixel)
//   {
//       xiekit::Source source;
//       source.bands.push_back(Band(xiekit::PixelFormat(5, 3, 256), lines));
//       // Phototags: the sources 1.., the element under test next, the sink after it.
//       Start(client, {source}, MyElementBytes(client, /*source tag*/ 1));
//       EXPECT_EQ(FloCode(Answers(client)), 0);
//       const xiekit::Sink& out = SinkOutput();  // out.bands[0].data: its lines, in order
//   }
//
// An import from the client has no sources: Start(client, {}, bytes), then Feed(...) its data.
// An export has no sink: Start(client, sources, bytes, /*sink*/ false).

#include <utility>
#include <vector>

#include "tests/xie/engine/photoflo_fixture.h"
#include "tests/xie/support/element_harness.h"

namespace xietest {

class ElementHarness : public KitPhotoflos {
protected:
    void SetUp() override
    {
        KitPhotoflos::SetUp();
        xiekit::RemoveKit();
        xiekit::InstallHarness();
    }

    void TearDown() override
    {
        // The photoflos go while their planned elements are still known.
        DeleteAllResources();
        xiekit::RemoveHarness();
        KitPhotoflos::TearDown();
    }

    // A source band of the format with the lines (or bytes) given.
    static xiekit::SourceBand Band(const XieBandFormat& format, Bytes data = {})
    {
        return xiekit::SourceBand{format, std::move(data)};
    }

    std::uint16_t ElementTag() const { return elementTag; }
    std::uint16_t SinkTag() const { return static_cast<std::uint16_t>(elementTag + 1); }

    // Creates a photospace the first time, then executes an immediate photoflo of the sources
    // (phototags 1 to n), the element's bytes (n + 1, its sources naming those tags), unless
    // `sink` is false a sink (n + 2) that takes the element's output as it comes, and then the
    // `extra` elements. Elements of the test's own are planned in `customs` by phototag (the
    // element under test may be one). The answers stay for the test to read.
    int Start(ClientRecord* who, const std::vector<xiekit::Source>& sources, const Bytes& element, bool sink = true,
              const std::vector<Bytes>& extra = {})
    {
        runner = who;
        xiekit::ClearPlan();
        for (const auto& [tag, custom] : customs)
            xiekit::PlanElement(tag, custom);
        if (space == 0) {
            space = who->idBase | 0x53;
            if (CreatePhotospace(who, space) != 0)
                return -1;
        }
        ++floId;
        Bytes all;
        std::uint16_t tag = 0;
        for (const xiekit::Source& source : sources) {
            xiekit::PlanSource(++tag, source);
            const Bytes bytes = xiekit::HarnessElement(4, {}, who->swapped);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        elementTag = ++tag;
        all.insert(all.end(), element.begin(), element.end());
        if (sink) {
            xiekit::PlanSink(++tag);
            const Bytes bytes = xiekit::HarnessElement(37, {elementTag}, who->swapped);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        for (const Bytes& more : extra) {
            all.insert(all.end(), more.begin(), more.end());
            ++tag;
        }
        return Immediate(who, space, floId, tag, all);
    }

    // PutClientData to the element under test (or another phototag).
    int Feed(const Bytes& data, bool final, std::uint8_t band = 0, std::uint16_t tag = 0)
    {
        return Put(runner, space, floId, tag != 0 ? tag : elementTag, data, final, band);
    }

    // What the sink received in the last run.
    const xiekit::Sink& SinkOutput() const { return xiekit::HarnessSink(SinkTag()); }

    std::vector<std::pair<std::uint16_t, xiekit::Custom>> customs;
    std::uint32_t space = 0;
    std::uint32_t floId = 0;
    std::uint16_t elementTag = 0;
    ClientRecord* runner = nullptr;
};

}  // namespace xietest
