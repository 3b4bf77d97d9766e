/*
 * Checks which visuals a screen offers, and which one its root uses, under different class-order
 * settings. The settings are globals that a test assigns before it builds a generation, because
 * the finished screen is what shows their effect. One test runs a table of profiles and settings,
 * one compares masks and colormap sizes, and one builds two generations in a row to see what the
 * first leaves behind. Depths name their visuals by id, so the checks go from a depth's id list
 * back to the visual record. The fixture puts the globals back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/screen/visuals.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "windowing/window.h"

namespace {

using testdev::Profile;

// The classes are in the order the depth must list its visuals, so a right set in the wrong order
// fails. An empty list means the depth is present but has no visuals.
struct DepthClasses {
    int depth;
    std::vector<int> classes;
};

// One combination of settings with the screen it must give. A defaultClass of -1 asks for no
// particular root class, and the root then takes the first visual of its depth. In cc4on24 the
// wish for TrueColor makes the root TC although DC is listed first.
struct VisualCase {
    const char* name;
    Profile profile;
    const char* visualOrder;
    bool allowDirectColor;
    int defaultClass;
    std::vector<DepthClasses> depths;
    int rootDepth;
    int rootClass;
};

// The values are the digits used in the order strings: "351240" reads PC, DC, GS, SC, TC, SG.
constexpr int SG = StaticGray, GS = GrayScale, SC = StaticColor, PC = PseudoColor, TC = TrueColor, DC = DirectColor;

// Repeat16 shows how a short string works: "33" overwrites two slots of the default table, giving
// PC, PC, GS, SC, TC, SG. DC has lost its slot and goes to the end, so depth 16 lists TC before
// DC, the reverse of direct16.
const VisualCase kVisualCases[] = {
    {"palette8", Profile::Depth8Palette, "351240", false, -1, {{1, {}}, {8, {PC, GS, SC, SG}}}, 8, PC},
    {"static8", Profile::Depth8Static, "351240", false, -1, {{1, {}}, {8, {SC, SG}}}, 8, SC},
    {"true16", Profile::Depth16, "351240", false, -1, {{1, {}}, {16, {TC}}}, 16, TC},
    {"direct16", Profile::Depth16, "351240", true, -1, {{1, {}}, {16, {DC, TC}}}, 16, DC},
    {"cc4on24", Profile::Depth24, "351240", true, TC, {{1, {}}, {24, {DC, TC}}}, 24, TC},
    {"reversed8", Profile::Depth8Palette, "543210", false, -1, {{1, {}}, {8, {PC, SC, GS, SG}}}, 8, PC},
    {"reversed16", Profile::Depth16, "543210", true, -1, {{1, {}}, {16, {DC, TC}}}, 16, DC},
    // Repeated or short settings: each class at most once, the missing ones in default order.
    {"repeat8", Profile::Depth8Palette, "33", false, -1, {{1, {}}, {8, {PC, GS, SC, SG}}}, 8, PC},
    {"repeat16", Profile::Depth16, "33", true, -1, {{1, {}}, {16, {TC, DC}}}, 16, TC},
    {"nonDigit8", Profile::Depth8Palette, "x", false, -1, {{1, {}}, {8, {SG, GS, SC, PC}}}, 8, SG},
    {"empty8", Profile::Depth8Palette, "", false, -1, {{1, {}}, {8, {PC, GS, SC, SG}}}, 8, PC},
    {"short16", Profile::Depth16, "35", true, -1, {{1, {}}, {16, {DC, TC}}}, 16, DC},
    // A wanted class that no depth has, and one out of range: the first depth with visuals.
    {"cc3on24", Profile::Depth24, "351240", false, PC, {{1, {}}, {24, {TC}}}, 24, TC},
    {"cc7", Profile::Depth24, "351240", false, 7, {{1, {}}, {24, {TC}}}, 24, TC},
    {"true32", Profile::Depth32, "351240", false, -1, {{1, {}}, {32, {TC}}}, 32, TC},
};

class Visuals : public ::testing::Test {
protected:
    // The settings outlive a generation, so without this a later test would start from the last
    // values used here. The table needs its own reset because a short order string replaces just
    // its leading entries.
    void TearDown() override
    {
        VisualOrder = "351240";
        AllowDirectColor = false;
        DefaultColorVisualClass = -1;
        std::copy(std::begin(kDefaultOrder), std::end(kDefaultOrder), visualClassOrder);
    }
    // The same order as "351240", written as class numbers for copying into the table.
    static constexpr int kDefaultOrder[6] = {PC, DC, GS, SC, TC, SG};
};

// Visual ids are not array positions, hence the search. The result points into the screen's own
// array, so it must not be used after the generation is gone; an unknown id gives null.
const VisualRecord* FindVisual(const ScreenRecord* screen, std::uint32_t id)
{
    for (int i = 0; i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId == id)
            return &screen->visuals[i];
    }
    return nullptr;
}

TEST_F(Visuals, DepthsClassesAndRootFollowTheSettings)
{
    for (const VisualCase& c : kVisualCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the default table, as after a "351240" generation.
        std::copy(std::begin(kDefaultOrder), std::end(kDefaultOrder), visualClassOrder);
        // All three settings must be in place before the generation below is constructed.
        VisualOrder = c.visualOrder;
        AllowDirectColor = c.allowDirectColor;
        DefaultColorVisualClass = c.defaultClass;
        testdev::Options options;
        options.profile = c.profile;
        testdev::Generation generation(options);
        ASSERT_TRUE(generation.Ok());
        const ScreenRecord* screen = generation.Screen();

        // Fatal on a mismatch, because the loop indexes c.depths with the screen's count.
        ASSERT_EQ(screen->depthCount, static_cast<int>(c.depths.size()));
        int visuals = 0;
        for (int d = 0; d < screen->depthCount; ++d) {
            const DepthRecord& depth = screen->depths[d];
            EXPECT_EQ(depth.depth, c.depths[d].depth);
            std::vector<int> classes;
            for (int v = 0; v < depth.visualCount; ++v) {
                const VisualRecord* visual = FindVisual(screen, depth.visualIds[v]);
                ASSERT_NE(visual, nullptr);
                // A visual listed under the wrong depth shows up here, even if its class is the
                // expected one.
                EXPECT_EQ(visual->planes, depth.depth);
                classes.push_back(visual->visualClass);
            }
            EXPECT_EQ(classes, c.depths[d].classes);
            visuals += depth.visualCount;
        }
        // The screen's total must equal the sum over the depths, so a visual record that no depth
        // lists is noticed.
        EXPECT_EQ(screen->visualCount, visuals);

        EXPECT_EQ(screen->rootDepth, c.rootDepth);
        const VisualRecord* root = FindVisual(screen, screen->rootVisual);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->visualClass, c.rootClass);
        // The root window keeps its own copy of depth and visual id, which must agree with the
        // screen's.
        EXPECT_EQ(generation.Root()->drawable.depth, c.rootDepth);
        EXPECT_EQ(generation.Root()->optional->visual, screen->rootVisual);
    }
}

TEST_F(Visuals, PixelFormatsOfTheDeepVisuals)
{
    // The offset is the position of the mask's lowest bit and the bits are its width: red 0xF800
    // starts at bit 11 and is 5 wide, green 0x07E0 is 6 wide. The 64 entries at depth 16 are 2 to
    // the power 6, from the widest channel. At depth 32 the 2048 entries do not follow from the
    // masks, which are 8 bits each.
    struct FormatCase {
        Profile profile;
        int entries;
        std::uint32_t red, green, blue;
        std::uint32_t redOffset, redBits, greenBits;
    };
    const FormatCase cases[] = {
        {Profile::Depth16, 64, 0xF800, 0x07E0, 0x001F, 11, 5, 6},
        {Profile::Depth24, 256, 0xFF0000, 0xFF00, 0xFF, 16, 8, 8},
        {Profile::Depth32, 2048, 0xFF0000, 0xFF00, 0xFF, 16, 8, 8},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.profile));
        testdev::Options options;
        options.profile = c.profile;
        testdev::Generation generation(options);
        ASSERT_TRUE(generation.Ok());
        const VisualRecord* visual = FindVisual(generation.Screen(), generation.Screen()->rootVisual);
        ASSERT_NE(visual, nullptr);
        EXPECT_EQ(visual->colormapEntries, c.entries);
        EXPECT_EQ(visual->redMask, c.red);
        EXPECT_EQ(visual->greenMask, c.green);
        EXPECT_EQ(visual->blueMask, c.blue);
        EXPECT_EQ(visual->redOffset, c.redOffset);
        EXPECT_EQ(visual->redBits, c.redBits);
        EXPECT_EQ(visual->greenBits, c.greenBits);
    }
    // The classes without channels carry no masks.
    testdev::Options options;
    options.profile = Profile::Depth8Palette;
    testdev::Generation generation(options);
    ASSERT_TRUE(generation.Ok());
    for (int i = 0; i < generation.Screen()->visualCount; ++i) {
        const VisualRecord& visual = generation.Screen()->visuals[i];
        EXPECT_EQ(visual.colormapEntries, 256);
        // Or-ing the fields gives zero just when each of them is zero.
        EXPECT_EQ(visual.redMask | visual.greenMask | visual.blueMask | visual.channelPrecision, 0u);
    }
}

TEST_F(Visuals, AShortSettingKeepsTheRestOfAnEarlierOne)
{
    VisualOrder = "012345";
    {
        // The inner scope ends this generation before the next one starts; what it leaves behind
        // is the table 0, 1, 2, 3, 4, 5.
        testdev::Generation generation;
        ASSERT_TRUE(generation.Ok());
    }
    VisualOrder = "4";
    testdev::Options options;
    options.profile = Profile::Depth8Palette;
    testdev::Generation generation(options);
    ASSERT_TRUE(generation.Ok());
    // The "4" replaces slot 0 alone. TC now stands twice and SG nowhere, which is why SG comes
    // last in the effective order.
    const int expected[6] = {TC, GS, SC, PC, TC, DC};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), visualClassOrder));
    // Effective order 4, 1, 2, 3, 5, 0 at depth 8: GrayScale, StaticColor, PseudoColor, StaticGray.
    const DepthRecord& depth8 = generation.Screen()->depths[1];
    // Must hold before entries 0 and 3 are read below.
    ASSERT_EQ(depth8.visualCount, 4);
    EXPECT_EQ(FindVisual(generation.Screen(), depth8.visualIds[0])->visualClass, GS);
    EXPECT_EQ(FindVisual(generation.Screen(), depth8.visualIds[3])->visualClass, SG);
}

}  // namespace
