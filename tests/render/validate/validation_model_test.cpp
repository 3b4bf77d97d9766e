// Random window trees on a small screen, changed step by step through mapping, unmapping,
// restacking and the subwindow operations, against a painter's algorithm over single pixels:
// after every step each window's clip list, border clip and visibility, the painted and
// reported exposures, the visibility events, the serial numbers and the frame buffer must be
// what the pixels say. Crowded trees (well over a hundred siblings under one parent, tiled,
// overlapping, shaped, bordered, InputOnly) also check that marking finds exactly the windows
// a walk over every sibling finds, the walk that the shortcuts over many siblings spare.

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <random>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "render/expose/mi_expose.h"
#include "render/region/mi_region.h"
#include "render/validate/mi_validate.h"
#include "render/validate/region_boxes.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/render/validate/tree_driver.h"
#include "tests/testdev/test_generation.h"
#include "windowing/pixmap.h"
#include "tests/support/client_output.h"
#include "windowing/events.h"
#include "windowing/window.h"

namespace {

// Small enough to work out and compare all 6144 pixels after each step, and to make random windows
// overlap often.
constexpr int ScreenWidth = 96;
constexpr int ScreenHeight = 64;
using Pixels = std::bitset<ScreenWidth * ScreenHeight>;

// Turns a region into a set of screen pixels, so two regions compare equal however they are cut
// into boxes. Parts off the screen are dropped: without the clamp, x = -1 in row 3 would set pixel
// 287, the last of row 2. WithinScreen therefore checks the bounds separately.
Pixels PixelsOf(const RegionRecord* region)
{
    Pixels pixels;
    if (!miRgnNotEmpty(region))
        return pixels;
    const Box* boxes = RegionBoxArray(region);
    for (int i = 0; i < RegionBoxCount(region); ++i) {
        for (int y = std::max<int>(boxes[i].y1, 0); y < std::min<int>(boxes[i].y2, ScreenHeight); ++y)
            for (int x = std::max<int>(boxes[i].x1, 0); x < std::min<int>(boxes[i].x2, ScreenWidth); ++x)
                pixels.set(y * ScreenWidth + x);
    }
    return pixels;
}

// Looks at the extents alone, which enclose all the boxes, and so catches a clip that runs off the
// screen, which PixelsOf would cut away unseen. An empty region passes.
bool WithinScreen(const RegionRecord* region)
{
    if (!miRgnNotEmpty(region))
        return true;
    return region->extents.x1 >= 0 && region->extents.y1 >= 0 && region->extents.x2 <= ScreenWidth &&
           region->extents.y2 <= ScreenHeight;
}

// What a step painted, window by window, through the device's paint slots.
std::map<const WindowNode*, Pixels> paintedBackground;
// Kept apart from the background, because CheckStep compares the two with different regions. Both
// maps gather over one step and are emptied by RunSteps before the next.
std::map<const WindowNode*, Pixels> paintedBorder;
// The device's own paint functions, saved by SetUp. The recorders below call them and TearDown
// puts them back.
PaintWindowProc devicePaintBackground = nullptr;
PaintWindowProc devicePaintBorder = nullptr;

// Adds the region to the window's set, since one step may paint a window more than once, then lets
// the device paint it: the frame buffer is compared at the end of the step too.
void RecordBackground(WindowNode* window, RegionRecord* region, int what)
{
    paintedBackground[window] |= PixelsOf(region);
    devicePaintBackground(window, region, what);
}

void RecordBorder(WindowNode* window, RegionRecord* region, int what)
{
    paintedBorder[window] |= PixelsOf(region);
    devicePaintBorder(window, region, what);
}

// What the pixels say about a tree. A window that no pixel reaches has no entry in the maps, so
// readers have to ask with count before they use at.
struct Oracle {
    // The pixels that end inside the window, in none of its children and not in its border.
    std::map<const WindowNode*, Pixels> clip;
    // The pixels that reach the window at all, its border and those passed on to its children
    // included.
    std::map<const WindowNode*, Pixels> borderClip;
    std::vector<std::uint32_t> image;  // the pixel every screen position must show
};

// The background pixel at a screen position: the pixel, or the tile's (the root's 4 x 4
// tile) from the window's origin.
std::uint32_t BackgroundPixelAt(WindowNode* window, int x, int y)
{
    if (BackgroundKind(window) != BackgroundPixmap)
        return window->background.pixel;
    const PixmapRecord* tile = window->background.pixmap;
    // The remainder takes the sign of the left side in C++, so a position left of the origin needs
    // the second step: for -3 and a tile 4 wide, -3 % 4 is -3, plus 4 is 1.
    const int tx = ((x - window->drawable.x) % tile->drawable.width + tile->drawable.width) % tile->drawable.width;
    const int ty = ((y - window->drawable.y) % tile->drawable.height + tile->drawable.height) % tile->drawable.height;
    const auto* row = static_cast<const std::uint8_t*>(tile->bits) + static_cast<std::size_t>(ty) * tile->bytesPerRow;
    return testdev::ReadImagePixel(row, tile->drawable.bitsPerPixel, tx);
}

// Each pixel goes down from the root into the topmost viewable child whose border-size
// region holds it, until it lands in a window's border or in no child's.
Oracle Paint(WindowNode* root)
{
    Oracle oracle;
    oracle.image.assign(ScreenWidth * ScreenHeight, 0);
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            const int at = y * ScreenWidth + x;
            WindowNode* window = root;
            // The root takes in every pixel of the screen, so its border clip is the full screen.
            oracle.borderClip[root].set(at);
            bool border = false;
            // Goes down one level per round. It ends when no child takes the pixel or when the
            // pixel lands in a child's border, which has no children above it.
            for (bool descended = true; descended && !border;) {
                descended = false;
                // Children are linked from the top of the stack downwards, so the first one that
                // holds the pixel is the visible one and the walk can stop there.
                for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
                    if (!IsViewable(child) || !miRgnPointIn(&child->borderSize, x, y, nullptr))
                        continue;
                    oracle.borderClip[child].set(at);
                    window = child;
                    // Inside the border-size region but outside the window-size region means the
                    // pixel belongs to the border.
                    border = !miRgnPointIn(&child->windowSize, x, y, nullptr);
                    descended = true;
                    break;
                }
            }
            if (border) {
                oracle.image[at] = window->border.pixel;
            } else {
                oracle.clip[window].set(at);
                oracle.image[at] = BackgroundPixelAt(window, x, y);
            }
        }
    }
    return oracle;
}

// The visibility the border box and (for a shaped window) the shape give against the
// window's border clip.
std::uint32_t OracleVisibility(const WindowNode* window, const Pixels& universe)
{
    const int bw = window->borderWidth;
    const int x1 = window->drawable.x - bw;
    const int y1 = window->drawable.y - bw;
    const int x2 = window->drawable.x + window->drawable.width + bw;
    const int y2 = window->drawable.y + window->drawable.height + bw;
    // Counts the pixels of the border box that pass inShape, and those of them that are in the
    // universe. Pixels off the screen count in the total but never as inside: a 10 by 10 window
    // without border at x = -4 has at most 60 of 100 and is partially obscured.
    auto classify = [&](auto inShape) {
        std::int64_t total = 0;
        std::int64_t inside = 0;
        for (int y = y1; y < y2; ++y) {
            for (int x = x1; x < x2; ++x) {
                if (!inShape(x, y))
                    continue;
                ++total;
                if (x >= 0 && y >= 0 && x < ScreenWidth && y < ScreenHeight && universe.test(y * ScreenWidth + x))
                    ++inside;
            }
        }
        // Zero is tested first, so a shape without a single pixel in the border box comes out as
        // fully obscured, although inside equals total there too.
        return inside == 0       ? VisibilityFullyObscured
               : inside == total ? VisibilityUnobscured
                                 : VisibilityPartiallyObscured;
    };
    const std::uint32_t plain = classify([](int, int) { return true; });
    const RegionRecord* shape = BoundingShape(window);
    // The shape is asked only when the box is partly covered. A box that is wholly visible or
    // wholly hidden settles the answer for any shape in it.
    if (plain != VisibilityPartiallyObscured || shape == nullptr)
        return plain;
    // The shape is stored relative to the window, so the screen position is moved back by the
    // window's origin.
    return classify(
        [&](int x, int y) { return miRgnPointIn(shape, x - window->drawable.x, y - window->drawable.y, nullptr); });
}

// A window's state before a step. The two regions are copies made by RunSteps, which also destroys
// them; the struct itself frees nothing.
struct Before {
    RegionRecord* clip;
    RegionRecord* borderClip;
    std::uint32_t visibility;
    std::uint32_t serial;
};

// The test parameter is the seed of the random numbers, so a failing tree and its steps can be run
// again by choosing the same parameter.
class ValidationModel : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        client_ = generation_.AddClient(1);
        ScreenRecord* screen = generation_.Screen();
        // The device's functions have to be saved before the slots are overwritten, or the
        // recorders would have nothing to pass the painting on to.
        devicePaintBackground = screen->PaintBackground;
        devicePaintBorder = screen->PaintBorder;
        screen->PaintBackground = RecordBackground;
        screen->PaintBorder = RecordBorder;
        ovx::test::CollectClientOutput();
        // The root has to be the first entry: AnyWindow leaves it out by starting at index 1.
        windows_.push_back(generation_.Root());
        ASSERT_EQ(SelectWindowEvents(generation_.Root(), client_, ExposureMask | VisibilityChangeMask), 0);
    }
    // Runs while generation_ still holds the screen, as members are destroyed after TearDown. The
    // maps are emptied because their keys are windows of this generation, which mean nothing to
    // the next test.
    void TearDown() override
    {
        ScreenRecord* screen = generation_.Screen();
        screen->PaintBackground = devicePaintBackground;
        screen->PaintBorder = devicePaintBorder;
        paintedBackground.clear();
        paintedBorder.clear();
        ovx::test::StopCollectingClientOutput();
    }

    // Static because it is called while generation_ is being initialised, before the fixture is
    // complete.
    static testdev::Options ScreenOptions()
    {
        testdev::Options options;
        options.width = ScreenWidth;
        options.height = ScreenHeight;
        return options;
    }

    int Depth(const WindowNode* window) const
    {
        int depth = 0;
        for (; window->parent != nullptr; window = window->parent)
            ++depth;
        return depth;
    }

    // Builds a shape from one to three boxes that may stick out of the window or miss it. With
    // width 10 and border 2, x runs from -4 to 12, and a box at 12 starts just past the border
    // box. The caller owns the region.
    RegionRecord* RandomShape(int width, int height, int border)
    {
        std::uniform_int_distribution<int> boxes(1, 3);
        std::vector<RegionRectangle> rectangles;
        for (int n = boxes(random_); n > 0; --n) {
            std::uniform_int_distribution<int> xs(-border - 2, width + border);
            std::uniform_int_distribution<int> ys(-border - 2, height + border);
            const int x = xs(random_);
            const int y = ys(random_);
            std::uniform_int_distribution<int> sizes(1, std::max(width, height) + 2 * border);
            // Draws inside braces are made from left to right, so the width always takes the
            // earlier number of the sequence.
            rectangles.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                  static_cast<std::uint16_t>(sizes(random_)),
                                  static_cast<std::uint16_t>(sizes(random_))});
        }
        return generation_.Screen()->RgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), 0);
    }

    // Adds 1 to 30 windows, all unmapped, each under a random earlier one. An ASSERT in here ends
    // only this function, so the test has to ask HasFatalFailure afterwards.
    void BuildTree()
    {
        std::uniform_int_distribution<int> count(1, 30);
        const int windows = count(random_);
        for (int i = 0; i < windows; ++i) {
            std::vector<WindowNode*> parents;
            for (WindowNode* w : windows_) {
                // Lets the tree grow to four levels below the root. InputOnly windows cannot hold
                // InputOutput children, so they are left out. The root always qualifies, which
                // keeps the list from being empty.
                if (Depth(w) < 4 && w->drawable.windowClass == InputOutput)
                    parents.push_back(w);
            }
            WindowNode* parent = parents[std::uniform_int_distribution<std::size_t>(0, parents.size() - 1)(random_)];
            const bool inputOnly = std::uniform_int_distribution<int>(0, 7)(random_) == 0;
            // An InputOnly window must have no border, or its creation is refused.
            const int border = inputOnly ? 0 : std::uniform_int_distribution<int>(0, 3)(random_);
            const int width = std::uniform_int_distribution<int>(1, 40)(random_);
            const int height = std::uniform_int_distribution<int>(1, 30)(random_);
            // The range runs from 8 pixels before the parent's edge to 2 past its far side, so
            // some windows are cut off by the parent and some lie outside it.
            const int x = std::uniform_int_distribution<int>(-8, parent->drawable.width + 2)(random_);
            const int y = std::uniform_int_distribution<int>(-8, parent->drawable.height + 2)(random_);
            int error = -1;
            WindowNode* window = dixCreateWindow(client_->idBase | ++lastId_, parent, x, y,
                                                 static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                 static_cast<unsigned>(border), inputOnly ? InputOnly : CopyFromParent,
                                                 0, nullptr, 0, client_, 0, &error);
            ASSERT_NE(window, nullptr) << error;
            ASSERT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
            if (!inputOnly) {
                window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixel | BorderIsPixelFlag;
                // Colours follow from the id, so a pixel painted by the wrong window shows. Window
                // 3 has background 0x10015 and border 0x800027; the two ranges stay far apart for
                // the few windows made here.
                window->background.pixel = 0x10000u + lastId_ * 7;
                window->border.pixel = 0x800000u + lastId_ * 13;
                const int shape = std::uniform_int_distribution<int>(0, 7)(random_);
                // Of the eight values, 0 gives both shapes, 1 a bounding shape alone, 2 a clip
                // shape alone, and the other five none.
                if (shape <= 2) {
                    ASSERT_TRUE(EnsureWindowOptional(window));
                    if (shape <= 1)
                        window->optional->boundingShape = RandomShape(width, height, border);
                    if (shape == 0 || shape == 2)
                        window->optional->clipShape = RandomShape(width, height, 0);
                    // The size regions were computed before the shapes were set, so they are
                    // rebuilt here; Paint and validation both read them.
                    UpdateWindowSizeRegion(window);
                    UpdateBorderSizeRegion(window);
                }
            }
            // Two independent bits, so that all four mixes of interest occur, none included.
            const int mask = std::uniform_int_distribution<int>(0, 3)(random_);
            window->eventMask = (mask & 1 ? ExposureMask : 0) | (mask & 2 ? VisibilityChangeMask : 0);
            windows_.push_back(window);
        }
    }

    // Needs a second entry in windows_ when the root is excluded; BuildTree makes at least one
    // window, so the range is never empty.
    WindowNode* AnyWindow(bool withRoot)
    {
        const std::size_t first = withRoot ? 0 : 1;
        return windows_[std::uniform_int_distribution<std::size_t>(first, windows_.size() - 1)(random_)];
    }

    // One random step; after a circulation, answers the parent, whose clip list it leaves
    // alone.
    WindowNode* Step(const char** what)
    {
        // Of ten values, four map, two unmap, two restack, and one each maps or unmaps all
        // subwindows. Mapping has the larger share so that trees fill up.
        const int choice = std::uniform_int_distribution<int>(0, 9)(random_);
        // The root can be drawn for the subwindow operations alone; the others need a parent or
        // change the window's own mapping.
        WindowNode* window = AnyWindow(choice >= 8);
        if (choice <= 3) {
            *what = "map";
            treedriver::MapWindow(window);
        } else if (choice <= 5) {
            *what = "unmap";
            treedriver::UnmapWindow(window);
        } else if (choice <= 7) {
            // The null entry stands for the bottom of the stack, so there is a place to choose
            // even for an only child.
            std::vector<WindowNode*> places{nullptr};
            for (WindowNode* s = window->parent->firstChild; s != nullptr; s = s->nextSibling) {
                if (s != window)
                    places.push_back(s);
            }
            WindowNode* next = places[std::uniform_int_distribution<std::size_t>(0, places.size() - 1)(random_)];
            // Moving to the very bottom or in front of the first child is treated as a
            // circulation, with ValidateStack and the parent's clip untouched. A place between
            // siblings goes through ValidateOther.
            const bool circulate = next == nullptr || next == window->parent->firstChild;
            *what = circulate ? "circulate" : "restack";
            treedriver::Restack(window, next, circulate ? ValidateStack : ValidateOther);
            return circulate ? window->parent : nullptr;
        } else if (choice == 8) {
            *what = "map subwindows";
            treedriver::MapSubwindows(window);
        } else {
            *what = "unmap subwindows";
            treedriver::UnmapSubwindows(window);
        }
        return nullptr;
    }

    // Compares the tree after one step with a fresh Oracle, and what was painted and sent with the
    // difference from `before`. It has to run before the next step clears the events and the
    // painted sets.
    void CheckStep(const std::map<const WindowNode*, Before>& before, const WindowNode* stackedParent,
                   std::uint32_t stackedParentSerial)
    {
        const Oracle oracle = Paint(generation_.Root());
        std::map<std::uint32_t, std::vector<ovx::test::Event>> exposes;
        std::map<std::uint32_t, std::vector<ovx::test::Event>> visibilities;
        // Sorts the events by the window id at byte 4. The order within one window is kept,
        // because the Expose counts are checked against it.
        for (const ovx::test::Event& event : ovx::test::CollectedEvents(client_->index)) {
            std::uint32_t window = 0;
            std::memcpy(&window, event.data() + 4, sizeof window);
            if (event[0] == Expose)
                exposes[window].push_back(event);
            else if (event[0] == VisibilityNotify)
                visibilities[window].push_back(event);
        }
        for (WindowNode* window : windows_) {
            SCOPED_TRACE(window->drawable.id);
            const Before& old = before.at(window);
            ASSERT_EQ(window->validation, nullptr);
            // The structure of the regions is checked before their pixels, since PixelsOf relies
            // on sound box lists and would hide overlapping or badly ordered boxes.
            ASSERT_EQ(miRgnCheck(&window->clipList, RegionCheck::Valid), nullptr);
            ASSERT_EQ(miRgnCheck(&window->borderClip, RegionCheck::Valid), nullptr);
            ASSERT_TRUE(WithinScreen(&window->clipList));
            ASSERT_TRUE(WithinScreen(&window->borderClip));
            const Pixels clip = PixelsOf(&window->clipList);
            const Pixels borderClip = PixelsOf(&window->borderClip);
            const bool viewable = IsViewable(window);
            // A viewable window that is entirely covered has no entry in the oracle, and its clip
            // list must then be empty, like that of an unviewable one.
            ASSERT_EQ(clip, viewable && oracle.clip.count(window) ? oracle.clip.at(window) : Pixels{});
            ASSERT_EQ(borderClip,
                      viewable && oracle.borderClip.count(window) ? oracle.borderClip.at(window) : Pixels{});
            const std::uint32_t visibility = Visibility(window);
            // The root is left out: the comparison covers windows that have a parent.
            if (window->parent != nullptr) {
                ASSERT_EQ(visibility, viewable ? OracleVisibility(window, borderClip) : VisibilityNotViewable);
            }

            const Pixels oldClip = PixelsOf(old.clip);
            // Holds in one direction only. A changed clip list demands a new serial number, but a
            // new number without a change is accepted.
            if (clip != oldClip) {
                EXPECT_NE(window->drawable.serialNumber, old.serial);
            }

            // What became visible was painted and reported, and nothing else (but for the
            // bounding box that stands for a scattered exposure).
            if (window->drawable.windowClass == InputOutput) {
                RegionRecord* exposed = miRgnCreate(nullptr, 1);
                (void)miRgnSubtract(exposed, &window->clipList, old.clip);
                // Interest matters for painting as well as for events, because a scattered
                // exposure is collapsed only when the client is to be told about it.
                const bool interested = (ClientEventMask(window, client_) & ExposureMask) != 0;
                Pixels expectPainted = PixelsOf(exposed);
                if (interested && RegionBoxCount(exposed) > ExposeCollapseLimit) {
                    // Above the limit the exposure becomes its bounding box cut to the clip list,
                    // so pixels that were visible all along are painted again, but none outside
                    // the window's clip.
                    RegionRecord* box = miRgnCreate(miRgnExtents(exposed), 1);
                    (void)miRgnIntersect(box, box, &window->clipList);
                    expectPainted = PixelsOf(box);
                    miRgnDestroy(box);
                }
                EXPECT_EQ(paintedBackground[window], expectPainted);
                Pixels reported;
                const auto& events = exposes[window->drawable.id];
                for (std::size_t i = 0; i < events.size(); ++i) {
                    const std::uint8_t* e = events[i].data();
                    // The fields are copied out byte by byte because the event is a plain byte
                    // buffer: position at 8 and 10, size at 12 and 14, the count at 16.
                    std::int16_t ex, ey;
                    std::uint16_t ew, eh, count;
                    std::memcpy(&ex, e + 8, 2);
                    std::memcpy(&ey, e + 10, 2);
                    std::memcpy(&ew, e + 12, 2);
                    std::memcpy(&eh, e + 14, 2);
                    std::memcpy(&count, e + 16, 2);
                    // The count tells how many Expose events for this window still follow, so
                    // three events carry 2, 1 and 0.
                    EXPECT_EQ(count, events.size() - 1 - i);
                    // Event positions are relative to the window; adding its origin makes them
                    // comparable with the screen pixels of the exposed region.
                    const Box b = {static_cast<std::int16_t>(ex + window->drawable.x),
                                   static_cast<std::int16_t>(ey + window->drawable.y),
                                   static_cast<std::int16_t>(ex + window->drawable.x + ew),
                                   static_cast<std::int16_t>(ey + window->drawable.y + eh)};
                    RegionRecord* r = miRgnCreate(&b, 1);
                    reported |= PixelsOf(r);
                    miRgnDestroy(r);
                }
                // A collapsed exposure is checked by its number of events, a single one. Otherwise
                // the reported rectangles together must be exactly the exposed pixels, and an
                // empty exposure gives none.
                if (!interested)
                    EXPECT_TRUE(events.empty());
                else if (RegionBoxCount(exposed) > ExposeCollapseLimit)
                    EXPECT_EQ(events.size(), 1u);
                else
                    EXPECT_EQ(reported, PixelsOf(exposed));
                miRgnDestroy(exposed);

                // The newly visible border is what the border clip gained, less the window-size
                // region, which belongs to the inside.
                RegionRecord* border = miRgnCreate(nullptr, 1);
                (void)miRgnSubtract(border, &window->borderClip, old.borderClip);
                (void)miRgnSubtract(border, border, &window->windowSize);
                EXPECT_EQ(paintedBorder[window], PixelsOf(border));
                miRgnDestroy(border);
            }

            const auto& notified = visibilities[window->drawable.id];
            // Going out of view altogether sends no event, although the visibility changes to not
            // viewable.
            const bool changed = visibility != old.visibility && visibility != VisibilityNotViewable;
            if ((ClientEventMask(window, client_) & VisibilityChangeMask) != 0 && changed) {
                ASSERT_EQ(notified.size(), 1u);
                EXPECT_EQ(notified[0][8], visibility);
            } else {
                EXPECT_TRUE(notified.empty());
            }
        }
        if (stackedParent != nullptr) {
            EXPECT_EQ(stackedParent->drawable.serialNumber, stackedParentSerial);
        }
        // Reads the frame buffer back, so that painting with the wrong pixel, or an old picture
        // left behind, is found even when all the regions are right.
        for (int i = 0; i < ScreenWidth * ScreenHeight; ++i)
            ASSERT_EQ(testdev::FramePixel(i % ScreenWidth, i / ScreenWidth), oracle.image[i]) << "pixel " << i;
    }

    // Random steps, each checked against the pixels; `after` runs after each checked step.
    void RunSteps(int steps, const std::function<void()>& after = {})
    {
        for (int step = 0; step < steps; ++step) {
            std::map<const WindowNode*, Before> before;
            for (WindowNode* window : windows_) {
                // The clips are changed in place by the step, so the old ones have to be copied.
                RegionRecord* clip = miRgnCreate(nullptr, 1);
                RegionRecord* borderClip = miRgnCreate(nullptr, 1);
                (void)miRgnCopy(clip, &window->clipList);
                (void)miRgnCopy(borderClip, &window->borderClip);
                before[window] = Before{clip, borderClip, Visibility(window), window->drawable.serialNumber};
            }
            // Cleared right before the step, so that painting and events found afterwards belong
            // to this step alone.
            paintedBackground.clear();
            paintedBorder.clear();
            ovx::test::ClearClientOutput();
            // Counted after the snapshot copies are made and compared before CheckStep makes
            // regions of its own, so the difference is the step's alone.
            const int liveRegions = testdev::Device().liveRegions;
            const int initialisedRegions = testdev::Device().initialisedRegions;
            const char* what = "";
            // A circulation leaves the parent's clip list and serial number alone.
            WindowNode* stackedParent = nullptr;
            std::uint32_t stackedSerial = 0;
            stackedParent = Step(&what);
            // The trace comes after the step because Step is what sets the name shown in it.
            SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
            if (stackedParent != nullptr) {
                // Taken from the snapshot, not from the parent as it is now, which would always
                // agree with itself.
                stackedSerial = before.at(stackedParent).serial;
                EXPECT_EQ(PixelsOf(&stackedParent->clipList), PixelsOf(before.at(stackedParent).clip));
            }
            EXPECT_EQ(testdev::Device().liveRegions, liveRegions);
            EXPECT_EQ(testdev::Device().initialisedRegions, initialisedRegions);
            EXPECT_EQ(testdev::Device().staleHandleUses, 0);
            CheckStep(before, stackedParent, stackedSerial);
            // Freed before the failure test below, so the copies are given back even when the run
            // stops here.
            for (auto& [window, old] : before) {
                miRgnDestroy(old.clip);
                miRgnDestroy(old.borderClip);
            }
            if (HasFatalFailure())
                return;
            // A default-made function is empty and tests false, so plain runs skip it.
            if (after) {
                after();
                if (HasFatalFailure())
                    return;
            }
        }
    }

    testdev::Generation generation_{ScreenOptions()};
    ClientRecord* client_ = nullptr;
    // The windows in creation order, with the root at index 0. Unmapped windows stay in the list
    // and are checked as well.
    std::vector<WindowNode*> windows_;
    std::uint32_t lastId_ = 0;
    // Every random choice draws from this one engine, so adding or removing a draw changes all the
    // trees and steps that follow it.
    std::mt19937 random_{static_cast<std::uint32_t>(GetParam())};
};

TEST_P(ValidationModel, EveryStepMatchesThePixels)
{
    BuildTree();
    ASSERT_FALSE(HasFatalFailure());
    RunSteps(60);
}

// The end of the range is excluded: the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, ValidationModel, ::testing::Range(1, 41));

// Over a hundred children of one window, most of them small and tiled as a client lays out a
// grid (disjoint, in free cells), the rest overlapping them, larger, shaped, bordered or
// InputOnly, and a few of them with children of their own.
class CrowdedValidationModel : public ValidationModel {
protected:
    // Tries 150 children: about 70 in 100 go into the grid, 15 overlap it freely, a fifth of those
    // InputOnly, and 15 go under an earlier window. The parent is made and mapped first, so
    // mapping a child shows it at once.
    void BuildCrowd()
    {
        WindowNode* parent = Create(generation_.Root(), 2, 3, 90, 58, 1, false);
        ASSERT_NE(parent, nullptr);
        treedriver::MapWindow(parent);
        std::uniform_int_distribution<int> percent(0, 99);
        int cell = 0;
        for (int i = 0; i < 150; ++i) {
            const int kind = percent(random_);
            WindowNode* window = nullptr;
            if (kind < 70) {
                // Grid cells of 6 by 5 pixels, 15 to a row, some left free.
                cell += 1 + (percent(random_) < 20 ? 1 : 0);
                // Each window is 5 by 4 pixels in a cell of 6 by 5, so neighbours never touch.
                // Cell 16 lies at (6, 5). Fifteen columns fill the parent's width of 90, and after
                // eleven rows the cells start again at the top.
                window = Create(parent, (cell % 15) * 6, ((cell / 15) % 11) * 5, 5, 4, 0, false);
            } else if (kind < 85) {
                std::uniform_int_distribution<int> xs(-4, 88);
                std::uniform_int_distribution<int> ys(-4, 56);
                std::uniform_int_distribution<int> sizes(1, 18);
                window = Create(parent, xs(random_), ys(random_), sizes(random_), sizes(random_), percent(random_) % 3,
                                kind >= 82);
            } else {
                // A child of a window made before, so that marked subtrees are walked too.
                WindowNode* under =
                    windows_[std::uniform_int_distribution<std::size_t>(1, windows_.size() - 1)(random_)];
                // An InputOnly window cannot take such a child, so this round makes none and the
                // crowd may end below 150.
                if (under->drawable.windowClass != InputOutput)
                    continue;
                window = Create(under, percent(random_) % 8 - 2, percent(random_) % 8 - 2, 1 + percent(random_) % 6,
                                1 + percent(random_) % 6, percent(random_) % 2, false);
            }
            ASSERT_NE(window, nullptr);
            if (percent(random_) < 80)
                treedriver::MapWindow(window);
        }
    }

    // The windows marking must mark for `window` (its viewable subtree, the viewable windows
    // below it whose border-size regions meet its border box, with their subtrees by the same
    // test, and the parent), found by visiting every sibling.
    std::set<const WindowNode*> ExpectedMarks(WindowNode* window)
    {
        std::set<const WindowNode*> marks;
        std::vector<WindowNode*> pending{window};
        while (!pending.empty()) {
            WindowNode* w = pending.back();
            pending.pop_back();
            // An unviewable window has no viewable descendants, so its subtree is dropped with it.
            if (!IsViewable(w))
                continue;
            marks.insert(w);
            for (WindowNode* child = w->firstChild; child != nullptr; child = child->nextSibling)
                pending.push_back(child);
        }
        // The test uses the bounding box of the border-size region, so a shaped window also marks
        // siblings that meet only a gap in its shape.
        const Box box = *miRgnExtents(&window->borderSize);
        // The next siblings are the ones stacked below; those above are not affected and are not
        // visited.
        for (WindowNode* sibling = window->nextSibling; sibling != nullptr; sibling = sibling->nextSibling) {
            pending.push_back(sibling);
            while (!pending.empty()) {
                WindowNode* w = pending.back();
                pending.pop_back();
                // A window that misses the box drops out with its whole subtree, as its children
                // show only inside it.
                if (!IsViewable(w) || miRgnRectIn(&w->borderSize, &box) == RegionRectOut)
                    continue;
                marks.insert(w);
                for (WindowNode* child = w->firstChild; child != nullptr; child = child->nextSibling)
                    pending.push_back(child);
            }
        }
        if (window->parent != nullptr)
            marks.insert(window->parent);
        return marks;
    }

    // Marks for each viewable window in turn, as if it were about to change, and compares the
    // records found with ExpectedMarks. No validation follows, so the marks are taken off by hand.
    void CheckMarking()
    {
        for (WindowNode* window : windows_) {
            if (window->parent == nullptr || !IsViewable(window))
                continue;
            SCOPED_TRACE(window->drawable.id);
            const std::set<const WindowNode*> expected = ExpectedMarks(window);
            WindowNode* layer = nullptr;
            EXPECT_TRUE(generation_.Screen()->MarkOverlapped(window, window, &layer));
            // The layer that comes back must be the window itself.
            EXPECT_EQ(layer, window);
            std::set<const WindowNode*> marked;
            for (WindowNode* w : windows_) {
                if (w->validation != nullptr)
                    marked.insert(w);
                // Released for all windows before the comparison, so that neither the next round
                // nor a later step starts with marks left over, even if the ASSERT below fails.
                ReleaseValidation(w);
            }
            ASSERT_EQ(marked, expected);
        }
    }

private:
    // Reports failure with a null pointer, which the caller asserts on, because ASSERT can only be
    // used in functions that return nothing.
    WindowNode* Create(WindowNode* parent, int x, int y, int width, int height, int border, bool inputOnly)
    {
        int error = -1;
        WindowNode* window =
            dixCreateWindow(client_->idBase | ++lastId_, parent, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), static_cast<unsigned>(inputOnly ? 0 : border),
                            inputOnly ? InputOnly : CopyFromParent, 0, nullptr, 0, client_, 0, &error);
        if (window == nullptr || !AddResource(window->drawable.id, ResourceTypeWindow, window))
            return nullptr;
        if (!inputOnly) {
            window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixel | BorderIsPixelFlag;
            window->background.pixel = 0x10000u + lastId_ * 7;
            window->border.pixel = 0x800000u + lastId_ * 13;
            // About one InputOutput window in ten gets a bounding shape, which makes its
            // border-size region differ from its box and so tests marking on shapes.
            if (std::uniform_int_distribution<int>(0, 9)(random_) == 0 && EnsureWindowOptional(window)) {
                window->optional->boundingShape = RandomShape(width, height, border);
                UpdateWindowSizeRegion(window);
                UpdateBorderSizeRegion(window);
            }
        }
        // Every third id listens to both kinds of event, so the crowd mixes windows whose
        // exposures may collapse with windows whose exposures are painted as they are.
        window->eventMask = lastId_ % 3 == 0 ? ExposureMask | VisibilityChangeMask : 0;
        windows_.push_back(window);
        return window;
    }
};

// Marking is checked once on the fresh crowd and again after each of the 40 steps, when restacking
// and unmapping have changed the order and the viewable set.
TEST_P(CrowdedValidationModel, EveryStepMatchesThePixelsAndMarksWhatTheFullWalkMarks)
{
    BuildCrowd();
    ASSERT_FALSE(HasFatalFailure());
    CheckMarking();
    ASSERT_FALSE(HasFatalFailure());
    RunSteps(40, [this] { CheckMarking(); });
}

// Eight seeds, 1 to 8, fewer than for the small trees, since each step here checks well over a
// hundred windows and marks for every viewable one.
INSTANTIATE_TEST_SUITE_P(Seeds, CrowdedValidationModel, ::testing::Range(1, 9));

}  // namespace
