// Random window trees on a 32-bit screen, changed step by step through every operation that
// moves, resizes, restacks, maps, reparents, re-borders or reshapes windows, with a virtual
// client redrawing what the Expose events report. After each step and its redrawing, every
// pixel of the screen must be what a painter's algorithm over the tree says, so a pixel the
// server copied to the wrong place, or left stale without reporting it, shows; so do wrong clip
// lists, leaked regions and left-over validation records.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "server/screen.h"
#include "tests/render/move/pixel_oracle.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

// Each test parameter seeds one random tree and one sequence of steps, so a failing case can be
// rerun alone by its seed. The tree and the expected contents live in the base: windows_ holds the
// root first, and contents_ must follow every shift of a window's pixels that the server makes
// without an Expose.
class MoveModel : public ::testing::TestWithParam<int>, protected pixeloracle::PixelScreen {
protected:
    MoveModel() : PixelScreen(96, 64) {}

    void SetUp() override { ASSERT_TRUE(Start()); }
    void TearDown() override { ovx::test::ClearClientOutput(); }

    void SetRandomGravities(WindowNode* window) { SetGravities(window, Pick(0u, 10u), Pick(0u, 10u)); }

    template <typename T>
    T Pick(T low, T high)
    {
        return std::uniform_int_distribution<T>(low, high)(random_);
    }
    // The root is entry 0, so leaving it out means starting at 1. That needs at least one other
    // window, which BuildTree provides.
    WindowNode* AnyWindow(bool withRoot) { return windows_[Pick<std::size_t>(withRoot ? 0 : 1, windows_.size() - 1)]; }

    static int Depth(const WindowNode* window)
    {
        int depth = 0;
        for (; window->parent != nullptr; window = window->parent)
            ++depth;
        return depth;
    }

    // One to three rectangles, relative to the window's inside, that may overlap and may stick out
    // beyond the border. With width 10 and border 3, x lies in -5..13 and the rectangle is 1 to 18
    // wide. The caller owns the region.
    RegionRecord* RandomShape(int width, int height, int border)
    {
        std::vector<RegionRectangle> rectangles;
        for (int n = Pick(1, 3); n > 0; --n)
            rectangles.push_back({static_cast<std::int16_t>(Pick(-border - 2, width + border)),
                                  static_cast<std::int16_t>(Pick(-border - 2, height + border)),
                                  static_cast<std::uint16_t>(Pick(1, width + 2 * border + 2)),
                                  static_cast<std::uint16_t>(Pick(1, height + 2 * border + 2))});
        return generation_.Screen()->RgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), 0);
    }

    // Parents are taken from depth 0 to 2, so new windows lie at most three levels below the root;
    // the root itself qualifies, so the list of parents is never empty. A failed ASSERT here
    // leaves only this function, and the test has to look for it afterwards.
    void BuildTree()
    {
        const int count = Pick(2, 16);
        for (int i = 0; i < count; ++i) {
            std::vector<WindowNode*> parents;
            for (WindowNode* w : windows_) {
                if (Depth(w) < 3)
                    parents.push_back(w);
            }
            WindowNode* parent = parents[Pick<std::size_t>(0, parents.size() - 1)];
            // A corner from -8 to two past the parent's size gives windows that are cut off by the
            // parent or lie wholly outside it.
            WindowNode* window = Create(parent, Pick(-8, parent->drawable.width + 2),
                                        Pick(-8, parent->drawable.height + 2), Pick(1, 40), Pick(1, 30), Pick(0, 3),
                                        Pick(0, 2) == 0);
            ASSERT_NE(window, nullptr);
            SetRandomGravities(window);
            if (Pick(0, 3) != 0)
                (void)dixMapWindow(window, nullptr);
        }
    }

    // The values must stand in the order of their mask bits, lowest first: x, y, width, height,
    // border width, sibling, stack mode.
    int Configure(WindowNode* window, std::uint32_t mask, std::vector<std::uint32_t> values)
    {
        return ConfigureWindow(window, mask, values.data(), client_);
    }

    // Makes one random change and returns its name for the failure trace. The results of the
    // requests are dropped on purpose: the check afterwards goes by the tree as it then stands, so
    // a refused request must leave a correct screen too.
    const char* Step()
    {
        ScreenRecord* screen = generation_.Screen();
        WindowNode* window = AnyWindow(false);
        switch (Pick(0, 13)) {
        case 0:
        case 1:
            (void)dixMapWindow(window, nullptr);
            return "map";
        case 2:
            (void)dixUnmapWindow(window, false);
            return "unmap";
        case 3:
            dixMapSubwindows(AnyWindow(true), nullptr);
            return "map subwindows";
        case 4:
            dixUnmapSubwindows(AnyWindow(true));
            return "unmap subwindows";
        case 5: {
            std::vector<WindowNode*> siblings;
            for (WindowNode* s = window->parent->firstChild; s != nullptr; s = s->nextSibling) {
                if (s != window)
                    siblings.push_back(s);
            }
            // The five stack modes of the protocol, Above (0) to Opposite (4).
            const std::uint32_t mode = Pick(0u, 4u);
            // Without siblings the first branch must be taken, since size() - 1 would wrap around
            // in the second.
            if (siblings.empty() || Pick(0, 1) == 0)
                (void)Configure(window, CWStackMode, {mode});
            else
                (void)Configure(window, CWSibling | CWStackMode,
                                {siblings[Pick<std::size_t>(0, siblings.size() - 1)]->drawable.id, mode});
            return "restack";
        }
        case 6:
            (void)dixCirculateWindow(AnyWindow(true), Pick(0, 1), client_);
            return "circulate";
        case 7: {
            // The new parent may be the window itself or one of its descendants, which the
            // protocol answers with an error.
            WindowNode* parent = AnyWindow(true);
            (void)dixReparentWindow(window, parent, Pick(-8, 50), Pick(-8, 40), client_);
            return "reparent";
        }
        case 8:
        case 9: {
            const int x = Pick(-10, 70);
            const int y = Pick(-10, 50);
            (void)Configure(window, CWX | CWY, {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
            return "move";
        }
        case 10:
        case 11: {
            SetRandomGravities(window);
            // The old geometry has to be read before the request, which overwrites it in the
            // drawable.
            const int oldX = window->drawable.x;
            const int oldY = window->drawable.y;
            const int oldWidth = window->drawable.width;
            const int oldHeight = window->drawable.height;
            const std::uint32_t width = Pick(1u, 45u);
            const std::uint32_t height = Pick(1u, 35u);
            if (Pick(0, 1) == 0) {
                (void)Configure(window, CWWidth | CWHeight, {width, height});
            } else {
                (void)Configure(window, CWX | CWY | CWWidth | CWHeight,
                                {static_cast<std::uint32_t>(Pick(-10, 60)), static_cast<std::uint32_t>(Pick(-10, 40)),
                                 width, height});
            }
            // Taken from the window and not from the requested size, so a request without effect
            // counts as no resize.
            const int dw = window->drawable.width - oldWidth;
            const int dh = window->drawable.height - oldHeight;
            // A plain move carries the contents along with the window's origin and needs no shift.
            // On a resize the bit gravity moves them inside the window: with gravity 5 (centre)
            // and a width going from 20 to 30, dw is 10 and offsetX grows by 5.
            if (dw != 0 || dh != 0) {
                int sx = 0;
                int sy = 0;
                GravityShift((window->flags & BitGravityMask) >> BitGravityShift, dw, dh, window->drawable.x - oldX,
                             window->drawable.y - oldY, &sx, &sy);
                contents_[window].offsetX += sx;
                contents_[window].offsetY += sy;
            }
            return "resize";
        }
        case 12: {
            const std::uint32_t border = Pick(0u, 4u);
            // A new border width alone keeps the outer corner, so the inside moves: with the
            // corner at 8, going from border 1 to 3 takes it from 9 to 11. The other way keeps the
            // inside: at 12 with a new border of 4, the corner is sent as 8.
            if (Pick(0, 1) == 0) {
                (void)Configure(window, CWBorderWidth, {border});
                return "border with a move";
            }
            // The corner moves against the border, so that the inside stays.
            const int x = window->drawable.x - window->parent->drawable.x - static_cast<int>(border);
            const int y = window->drawable.y - window->parent->drawable.y - static_cast<int>(border);
            (void)Configure(window, CWX | CWY | CWBorderWidth,
                            {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), border});
            return "border";
        }
        default: {
            if (!EnsureWindowOptional(window))
                return "no memory";
            WindowInheritables* optional = window->optional;
            // 0 sets and 1 removes the bounding shape, 2 sets and 3 removes the clip shape. The
            // clip shape is made with border 0, as it concerns only the inside.
            const int which = Pick(0, 3);
            if (which <= 1) {
                screen->RgnDestroy(optional->boundingShape);
                optional->boundingShape =
                    which == 0 ? RandomShape(window->drawable.width, window->drawable.height, window->borderWidth)
                               : nullptr;
            } else {
                screen->RgnDestroy(optional->clipShape);
                optional->clipShape = which == 2 ? RandomShape(window->drawable.width, window->drawable.height, 0)
                                                 : nullptr;
            }
            // Setting or removing a shape changes the number of live regions by itself. The count
            // is therefore taken again here, so that the test holds only ShapeChanged to leaving
            // it as it was.
            liveRegions_ = testdev::Device().liveRegions;
            screen->ShapeChanged(window);
            return "shape";
        }
        }
    }

    int liveRegions_ = 0;
    std::mt19937 random_{static_cast<std::uint32_t>(GetParam())};
};

TEST_P(MoveModel, EveryPixelShowsItsWindowsContents)
{
    BuildTree();
    ASSERT_FALSE(HasFatalFailure());
    // Everything is drawn once and the events of the building are thrown away, so the steps start
    // from a correct screen.
    DrawAll();
    ASSERT_NO_FATAL_FAILURE(CheckScreen());
    for (int step = 0; step < 80; ++step) {
        liveRegions_ = testdev::Device().liveRegions;
        const int initialised = testdev::Device().initialisedRegions;
        const char* what = Step();
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
        EXPECT_EQ(testdev::Device().liveRegions, liveRegions_);
        EXPECT_EQ(testdev::Device().initialisedRegions, initialised);
        // The exposed parts must be drawn before the check, which expects the client's pixels
        // everywhere. Redraw also empties the event list, so each step sees only its own
        // exposures.
        Redraw();
        ASSERT_NO_FATAL_FAILURE(CheckScreen());
        // The region counts are only EXPECTed, so the loop has to stop here; later steps would
        // merely repeat the first failure.
        if (HasFailure())
            return;
    }
}

// The end of the range is excluded: seeds 1 to 60.
INSTANTIATE_TEST_SUITE_P(Seeds, MoveModel, ::testing::Range(1, 61));

}  // namespace
