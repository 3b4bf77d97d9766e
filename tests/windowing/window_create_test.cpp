/*
 * Exercises dixCreateWindow directly on a test device whose screen offers a second deep depth. The
 * fixture brings up the server generation and one client, and its Create helper numbers, creates
 * and registers each window. The tests cover which requests are refused and with which error, what
 * a new window takes from its parent, and how a failure in the device's creation hook is undone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "tests/windowing/test_colormaps.h"
#include "windowing/window.h"

namespace {

// Shared by the device options and ExtraVisual, so the depth that is offered and the depth that is
// looked up cannot drift apart.
constexpr int ExtraDepth = 32;

class CreateWindow : public ::testing::Test {
protected:
    CreateWindow() : generation_(OptionsWithTwoDepths()) {}

    static testdev::Options OptionsWithTwoDepths()
    {
        testdev::Options options;
        options.profile = testdev::Profile::Depth24;
        options.extraDepth = ExtraDepth;
        return options;
    }

    void SetUp() override
    {
        // The generation is built in the constructor, where a fatal assertion cannot be used, so
        // its success is checked here. A failure skips the test body, which would otherwise run
        // with a null client_.
        ASSERT_TRUE(generation_.Ok());
        client_ = generation_.AddClient(1);
    }

    // The counter moves on even when the creation then fails, so no id is handed out twice. Ids
    // picked by hand, such as idBase | 0x1000, must stay above the counter's reach.
    std::uint32_t NextId() { return client_->idBase | ++lastId_; }

    // The visual of the second deep depth.
    std::uint32_t ExtraVisual() const
    {
        const ScreenRecord* screen = generation_.Screen();
        for (int d = 0; d < screen->depthCount; ++d) {
            if (screen->depths[d].depth == ExtraDepth)
                return screen->depths[d].visualIds[0];
        }
        return 0;
    }

    struct Request {
        WindowNode* parent;
        int windowClass;
        int depth;
        std::uint32_t visual;
        unsigned borderWidth;
        std::uint32_t mask;
        // One value per bit set in mask, lowest bit first: with CWBorderPixel | CWColormap,
        // values[0] is the border pixel and values[1] the colormap.
        std::uint32_t values[4];
    };

    WindowNode* Create(const Request& r, int* error)
    {
        WindowNode* window = dixCreateWindow(NextId(), r.parent, 2, 3, 10, 8, r.borderWidth, r.windowClass, r.mask,
                                             r.values, r.depth, client_, r.visual, error);
        // Entering the window in the resource table is left to the caller of dixCreateWindow.
        // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a
        // value.
        if (window != nullptr && !AddResource(window->drawable.id, ResourceTypeWindow, window))
            ADD_FAILURE() << "window not added";
        return window;
    }

    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    std::uint32_t lastId_ = 0;
};

TEST_F(CreateWindow, ErrorsComeInTheirOrder)
{
    WindowNode* root = generation_.Root();
    int error = -1;
    WindowNode* inputOnly = Create({root, InputOnly, 0, 0, 0, 0, {}}, &error);
    ASSERT_NE(inputOnly, nullptr);
    // A parent of the second depth whose colormap is None, as a freed colormap leaves it.
    const std::uint32_t extraColormapId = client_->idBase | 0x1000;
    ASSERT_NE(MakeTestColormap(generation_.Screen(), extraColormapId, ExtraVisual()), nullptr);
    WindowNode* noColormap =
        Create({root, InputOutput, ExtraDepth, ExtraVisual(), 0, CWBorderPixel | CWColormap, {0, extraColormapId}},
               &error);
    ASSERT_NE(noColormap, nullptr);
    // The colormap goes only once the window refers to it. The next assertion confirms that the
    // window now resolves to None, which the last row of the table relies on.
    DeleteResource(extraColormapId, ResourceTypeNone);
    ASSERT_EQ(EffectiveColormap(noColormap), 0u);

    struct ErrorCase {
        const char* name;
        Request request;
        int error;
    };
    // Rows about one rule satisfy its neighbours: depth 8 without a visual still brings a border
    // pixel and a colormap, so its BadMatch cannot come from the lack of either.
    const ErrorCase cases[] = {
        {"class 3", {root, 3, 0, 0, 0, 0, {}}, BadValue},
        {"InputOutput under InputOnly", {inputOnly, InputOutput, 0, 0, 0, 0, {}}, BadMatch},
        {"InputOnly with a border", {root, InputOnly, 0, 0, 1, 0, {}}, BadMatch},
        {"InputOnly with a depth", {root, InputOnly, 24, 0, 0, 0, {}}, BadMatch},
        {"a depth without the visual", {root, InputOutput, 8, 0, 0, CWBorderPixel | CWColormap, {0, 1}}, BadMatch},
        {"an unknown visual", {root, InputOutput, 0, 0x7777, 0, CWColormap, {1}}, BadMatch},
        {"another depth without a border",
         {root, InputOutput, ExtraDepth, ExtraVisual(), 0, CWColormap, {1}},
         BadMatch},
        {"another visual without a colormap",
         {root, InputOutput, ExtraDepth, ExtraVisual(), 0, CWBorderPixel, {0}},
         BadMatch},
        {"a parent colormap of None", {noColormap, CopyFromParent, 0, 0, 0, 0, {}}, BadMatch},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each row, like error below, so that no check can pass on what an earlier call
        // left behind.
        client_->errorValue = 0;
        error = -1;
        EXPECT_EQ(Create(c.request, &error), nullptr);
        EXPECT_EQ(error, c.error);
        // Only the class 3 row expects BadValue, so the 3 compared here is the offending class
        // itself.
        if (c.error == BadValue) {
            EXPECT_EQ(client_->errorValue, 3u);
        }
    }

    // InputOnly with depth and visual copied from a parent whose colormap is None is fine.
    error = -1;
    EXPECT_NE(Create({noColormap, InputOnly, 0, 0, 0, 0, {}}, &error), nullptr);
    EXPECT_EQ(error, 0);
}

TEST_F(CreateWindow, ANewWindowTakesItsParentsPlaceAndBorder)
{
    WindowNode* root = generation_.Root();
    int error = -1;
    // The border of 4 differs from the child's 1, so using the wrong window's border would show in
    // the positions below.
    WindowNode* parent = Create({root, InputOutput, 0, 0, 4, 0, {}}, &error);
    ASSERT_NE(parent, nullptr);
    WindowNode* window = Create({parent, CopyFromParent, 0, 0, 1, 0, {}}, &error);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->drawable.kind, DrawableWindow);
    EXPECT_EQ(window->drawable.depth, root->drawable.depth);
    EXPECT_EQ(window->drawable.bitsPerPixel, 32);
    EXPECT_EQ(window->originX, 3);  // x + border width
    EXPECT_EQ(window->originY, 4);
    // The drawable's position is absolute and marks the inside. With the root at 0,0 the parent's
    // inside is at 2 + 4, 3 + 4 = 6,7 and the child's at 6 + 3, 7 + 4 = 9,11.
    EXPECT_EQ(window->drawable.x, parent->drawable.x + 3);
    EXPECT_EQ(window->drawable.y, parent->drawable.y + 4);
    EXPECT_EQ(BackgroundKind(window), BackgroundNone);
    EXPECT_TRUE(BorderIsPixel(window));
    EXPECT_EQ(window->border.pixel, root->border.pixel);
    // The window asks for nothing of its own, so it gets no optional record and EffectiveVisual
    // has to arrive at the root's visual without one.
    EXPECT_EQ(window->optional, nullptr);
    EXPECT_EQ(EffectiveVisual(window), generation_.Screen()->rootVisual);
    EXPECT_EQ(Visibility(window), VisibilityNotViewable);
    EXPECT_FALSE(IsMapped(window));
    EXPECT_NE(window->drawable.serialNumber, parent->drawable.serialNumber);
    char id[16];
    // The log writes ids in hex; eight digits and the terminator fit in 16 bytes.
    std::snprintf(id, sizeof id, "%x", window->drawable.id);
    EXPECT_EQ(testdev::LogOf("WindowCreated").back(), std::string("WindowCreated ") + id);
    EXPECT_EQ(testdev::LogOf("WindowPositioned").back(), std::string("WindowPositioned ") + id);

    WindowNode* inputOnly = Create({parent, InputOnly, 0, 0, 0, 0, {}}, &error);
    ASSERT_NE(inputOnly, nullptr);
    EXPECT_EQ(inputOnly->drawable.kind, DrawableInputOnly);
    EXPECT_EQ(inputOnly->drawable.depth, 0);
    EXPECT_EQ(inputOnly->drawable.bitsPerPixel, 0);
}

TEST_F(CreateWindow, AFailingDeviceLeavesNothingBehind)
{
    WindowNode* root = generation_.Root();
    // Both ends of the child list are compared with this pointer afterwards, which works because
    // the root has at most one child here.
    WindowNode* top = root->firstChild;
    const int regions = testdev::Device().initialisedRegions;
    const int live = testdev::Device().liveRegions;
    testdev::Device().failing.insert("WindowCreated");
    int error = -1;
    EXPECT_EQ(Create({root, InputOutput, 0, 0, 2, 0, {}}, &error), nullptr);
    EXPECT_EQ(error, BadAlloc);
    EXPECT_EQ(root->firstChild, top);
    EXPECT_EQ(root->lastChild, top);
    EXPECT_EQ(testdev::Device().initialisedRegions, regions);
    EXPECT_EQ(testdev::Device().liveRegions, live);
    // The checks above are not fatal, so this is reached even if one fails, and teardown finds a
    // device whose creation hook works again.
    testdev::Device().failing.clear();
}

}  // namespace
