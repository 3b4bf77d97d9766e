// ConvertToIndex's channel walk on a DirectColor colormap (no display of the server offers
// one to a client): each channel value costs one allocation at most, and a pixel is the OR of
// its channels' bits, each from its own band only.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "server/screen.h"
#include "tests/support/xie_wire.h"
#include "tests/windowing/colormap_fixture.h"
#include "tests/xie/support/element_harness_fixture.h"
#include "windowing/colormap.h"
#include "xie/engine/resources.h"

namespace xietest {
namespace {

namespace xie = ovx::test::xie;

struct Ordered : ovx::test::RawClient {
    // Encoding follows the client under test: a swapped client writes in order B, most significant
    // byte first, and the other in order l.
    explicit Ordered(const ClientRecord* who) { SetByteOrder(who->swapped ? 'B' : 'l'); }
};

class ConvertToIndexElement : public ElementHarness {};

TEST_F(ConvertToIndexElement, TheChannelWalkGivesEachChannelItsOwnBits)
{
    // The colormap is given this visual's address, so the visual is static and stays valid after
    // the test body returns.
    static VisualRecord visual = colormap_test::MakeVisual(colormap_test::Direct565);
    constexpr std::uint32_t width = 11, height = 3;
    const std::uint32_t levels[3] = {32, 64, 32};
    // Whole bands at once, or a line an activation: the walk holds the lines until all came.
    for (const auto& [who, linesPerActivation] :
         std::vector<std::pair<ClientRecord*, std::uint32_t>>{{client, 0}, {swappedClient, 1}}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        const std::uint32_t colormapId = who->idBase | 0x60;
        const std::uint32_t listId = who->idBase | 0x61;
        ColormapRecord* colormap = nullptr;
        // AllocNone leaves the cells unallocated, so the walk has free ones to take.
        ASSERT_EQ(CreateColormap(colormapId, screenTable.screens[0], &visual, &colormap, AllocNone, who->index), 0);
        ASSERT_EQ(Run(who, Build(who, 3, 8, {{4, 4, listId}})), 0);

        // Red takes 4 values, green 6 and blue 2, each repeated.
        const std::uint32_t red[] = {0, 31, 7, 7, 12};
        const std::uint32_t green[] = {0, 63, 1, 2, 40, 41, 1};
        const std::uint32_t blue[] = {9, 30};
        xiekit::Source source;
        source.linesPerActivation = linesPerActivation;
        std::vector<std::array<std::uint32_t, 3>> pixels;
        for (int b = 0; b < 3; ++b) {
            const XieBandFormat format = xiekit::PixelFormat(width, height, levels[b], b);
            source.bands.push_back(Band(format, Bytes(std::size_t{xiekit::LineBytes(format)} * height)));
        }
        // The tables repeat with periods 5, 7 and 2, which share no factor, so the 33 pixels never
        // repeat a combination of table positions (that takes 70), and a channel value meets
        // different values in the other bands. That exposes a channel whose bits depend on another
        // band.
        for (std::uint32_t i = 0; i < width * height; ++i) {
            const std::array<std::uint32_t, 3> v = {red[i % 5], green[i % 7], blue[i % 2]};
            pixels.push_back(v);
            for (int b = 0; b < 3; ++b)
                xiekit::SetPixel(source.bands[b].format,
                                 source.bands[b].data.data() + (i / width) * xiekit::LineBytes(source.bands[b].format),
                                 i % width, v[b]);
        }
        // Fields and parameter words are both encoded through Ordered(who); they must agree with
        // the client's byte order, or a swapped request would be misread.
        const Bytes element = xie::Element(Ordered(who), "ConvertToIndex",
                                           {{"src", 1},
                                            {"notify", 1},
                                            {"colormap", colormapId},
                                            {"colorList", listId},
                                            {"technique", 2},
                                            {"lengthParams", 1}},
                                           xie::Words(Ordered(who), {0}));
        ASSERT_EQ(Start(who, {source}, element), 0);
        EXPECT_EQ(FloCode(Answers(who)), 0);
        const xiekit::Sink& out = SinkOutput();
        ASSERT_EQ(out.bands.size(), 1u);
        // Rows are read by raw offset below, so all three lines must be there first.
        ASSERT_EQ(out.bands[0].lines, height);
        const XieBandFormat& format = out.bands[0].format;

        const std::uint32_t masks[3] = {visual.redMask, visual.greenMask, visual.blueMask};
        std::map<std::uint32_t, std::uint32_t> channel[3];
        for (std::uint32_t i = 0; i < width * height; ++i) {
            const std::uint32_t pixel =
                xiekit::GetPixel(format, out.bands[0].data.data() + (i / width) * xiekit::LineBytes(format),
                                 i % width);
            std::uint32_t parts = 0;
            for (int b = 0; b < 3; ++b) {
                // The first pixel with a value records that channel's bits; emplace keeps the
                // record afterwards, so a later pixel with the same value must show the same bits.
                // Red 7 fills two table places and must still give one pattern.
                const auto [at, inserted] = channel[b].emplace(pixels[i][b], pixel & masks[b]);
                EXPECT_EQ(at->second, pixel & masks[b]) << "pixel " << i << " band " << b;
                parts |= pixel & masks[b];
            }
            // A bit set outside the three masks would make the pixel differ from the OR of its
            // parts.
            EXPECT_EQ(pixel, parts) << "pixel " << i;
        }
        for (int b = 0; b < 3; ++b) {
            std::set<std::uint32_t> distinct;
            for (const auto& [value, bits] : channel[b])
                distinct.insert(bits);
            // Two values sharing a pattern would shrink the set: red's 0, 7, 12 and 31 need four
            // different patterns.
            EXPECT_EQ(distinct.size(), channel[b].size()) << "band " << b << ": a value of its own each";
        }
        // The walk pairs the channels' values: as many colours as the band of most values.
        const XieColorList* list = XieLookupColorList(listId);
        ASSERT_NE(list, nullptr);
        // Red has 4 values, green 6 and blue 2: pairing them costs max(4, 6, 2) = 6 cells, not the
        // 12 that a cell per channel value would take.
        EXPECT_EQ(list->cellCount, 6u);
    }
}

}  // namespace
}  // namespace xietest
