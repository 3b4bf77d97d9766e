// The edges of marking, revalidation and reporting, one case each where the random model
// would meet them only by chance.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/expose/mi_expose.h"
#include "render/region/mi_region.h"
#include "render/validate/mi_validate.h"
#include "tests/render/validate/tree_driver.h"
#include "tests/render/validate/tree_fixture.h"
#include "windowing/events.h"
#include "windowing/window.h"
#include "windowing/window_map.h"

namespace {

using treefixture::SentRect;

// Holds the marks in the order they were made. It lives at namespace scope because the screen's
// slot takes a plain function, which has no fixture to write to; TearDown empties it for the next
// test.
std::vector<WindowNode*> marked;

// Stands in for the screen's MarkForRevalidation slot: it notes the window and then passes it on
// to miMarkForRevalidation, so the operation under test still gets its real marks.
void RecordMark(WindowNode* window)
{
    marked.push_back(window);
    miMarkForRevalidation(window);
}

class ValidationEdges : public treefixture::TreeFixture {
protected:
    // Puts the real marking function back even when a test stopped early on an ASSERT while
    // RecordMark was installed, and does so before the base fixture takes the screen down.
    void TearDown() override
    {
        Screen()->MarkForRevalidation = miMarkForRevalidation;
        marked.clear();
        TreeFixture::TearDown();
    }

    // Filters the collected Expose events by window id and keeps their sending order, which the
    // comparisons need: the last number of a SentRect counts the events still to follow.
    std::vector<SentRect> ExposesOf(const WindowNode* window) const
    {
        std::vector<SentRect> rects;
        for (const SentRect& rect : Sent(Expose)) {
            if (rect.window == window->drawable.id)
                rects.push_back(rect);
        }
        return rects;
    }

    // Counts the VisibilityNotify events for the window by the id at byte 4, and writes the state
    // from byte 8 to `state`. With several events the last one wins; with none `state` keeps its
    // value, which is why callers start it at -1.
    static int VisibilityEvents(const WindowNode* window, int* state)
    {
        int count = 0;
        for (const ovx::test::Event& event : ovx::test::CollectedEvents(1)) {
            if (event[0] == VisibilityNotify && treefixture::Field32(event.data(), 4) == window->drawable.id) {
                ++count;
                *state = event[8];
            }
        }
        return count;
    }
};

TEST_F(ValidationEdges, MappingMarksTheOverlappedSiblingsAndTheParentAndUnmappingExposesWhatItUncovers)
{
    WindowNode* a = Create(Root(), 0, 0, 20, 20);
    WindowNode* b = Create(Root(), 50, 40, 10, 10);
    // c covers (10, 10) to (30, 30). It meets a in the square (10, 10) to (20, 20) and stays clear
    // of b, so b is the sibling that marking has to pass over.
    WindowNode* c = Create(Root(), 10, 10, 20, 20);
    treedriver::MapWindow(a);
    treedriver::MapWindow(b);
    Screen()->MarkForRevalidation = RecordMark;
    treedriver::MapWindow(c);
    // The order counts as well as the set: the mapped window first, then the sibling below that it
    // overlaps, then the parent.
    EXPECT_EQ(marked, (std::vector<WindowNode*>{c, a, Root()}));
    Screen()->MarkForRevalidation = miMarkForRevalidation;

    a->eventMask = ExposureMask;
    c->eventMask = ExposureMask;
    ASSERT_EQ(SelectWindowEvents(Root(), client_, ExposureMask), 0);
    // Drops the events that the three mappings sent, so that what follows holds the unmapping's
    // events alone.
    ovx::test::ClearClientOutput();
    treedriver::UnmapWindow(c);
    // The regained square is the overlap of a with c. a lies at the screen's origin, so its window
    // coordinates equal the screen's.
    EXPECT_EQ(ExposesOf(a), (std::vector<SentRect>{{a->drawable.id, 10, 10, 10, 10, 0}}));
    // c's 20 by 20 pixels less the square given to a leave an L for the root: 10 by 10 at (20, 10)
    // and 20 by 10 at (10, 20). The counts run down 1, 0.
    EXPECT_EQ(ExposesOf(Root()), (std::vector<SentRect>{{Root()->drawable.id, 20, 10, 10, 10, 1},
                                                        {Root()->drawable.id, 10, 20, 20, 10, 0}}));
    // The unmapped window is not reported and keeps neither clips nor a record.
    EXPECT_TRUE(ExposesOf(c).empty());
    EXPECT_TRUE(ExposesOf(b).empty());
    EXPECT_FALSE(miRgnNotEmpty(&c->clipList));
    EXPECT_FALSE(miRgnNotEmpty(&c->borderClip));
    EXPECT_EQ(c->validation, nullptr);
    EXPECT_EQ(Visibility(c), VisibilityNotViewable);
}

TEST_F(ValidationEdges, AMoveOfAFullyVisibleWindowOnlyTranslatesItsClips)
{
    WindowNode* window = Create(Root(), 10, 10, 20, 20, 2);
    WindowNode* child = Create(window, 3, 3, 5, 5);
    treedriver::MapWindow(child);
    treedriver::MapWindow(window);
    // Copies are needed because validation changes the clip lists inside the windows; these two
    // keep the state from before the move.
    RegionRecord* oldClip = miRgnCreate(nullptr, 1);
    RegionRecord* oldChildClip = miRgnCreate(nullptr, 1);
    (void)miRgnCopy(oldClip, &window->clipList);
    (void)miRgnCopy(oldChildClip, &child->clipList);
    const std::uint32_t serial = window->drawable.serialNumber;

    WindowNode* layer = nullptr;
    // Marking comes before the geometry changes, since it works from where the windows stand now.
    // The steps below then follow in a fixed order: move, recompute the size regions, validate,
    // expose.
    ASSERT_TRUE(Screen()->MarkOverlapped(window, window, &layer));
    // drawable.x and drawable.y are screen positions, so the child's change along with its
    // parent's. The origin below changes for the moved window alone, because the child keeps its
    // place inside it.
    for (WindowNode* w : {window, child}) {
        w->drawable.x += 5;
        w->drawable.y += 7;
    }
    window->originX += 5;
    window->originY += 7;
    // The size regions still describe the old position after the fields are changed by hand, and
    // validation reads them, so both windows need them rebuilt first.
    for (WindowNode* w : {window, child}) {
        UpdateWindowSizeRegion(w);
        UpdateBorderSizeRegion(w);
    }
    (void)Screen()->ValidateTree(Root(), window, ValidateMove);
    // Shifting the saved copies by the same (5, 7) gives the clips a pure translation must
    // produce, for the window and for its child.
    miRgnTranslate(oldClip, 5, 7);
    miRgnTranslate(oldChildClip, 5, 7);
    EXPECT_EQ(BoxesOf(&window->clipList), BoxesOf(oldClip));
    EXPECT_EQ(BoxesOf(&child->clipList), BoxesOf(oldChildClip));
    // The clip list keeps its shape but lies elsewhere, so the serial number still has to change.
    EXPECT_NE(window->drawable.serialNumber, serial);
    EXPECT_EQ(Visibility(window), VisibilityUnobscured);
    ASSERT_NE(ValidationOf(window), nullptr);
    // The records must be read here, between validation and exposure, because ExposeMarkedWindows
    // releases them. Both exposed regions are empty: this move uncovers no part of the window that
    // was hidden before.
    EXPECT_FALSE(miRgnNotEmpty(&ValidationOf(window)->exposed));
    EXPECT_FALSE(miRgnNotEmpty(&ValidationOf(window)->borderExposed));
    Screen()->ExposeMarkedWindows(Root());
    EXPECT_EQ(window->validation, nullptr);
    EXPECT_EQ(child->validation, nullptr);
    miRgnDestroy(oldClip);
    miRgnDestroy(oldChildClip);
}

TEST_F(ValidationEdges, VisibilityChangesAreNotifiedOnceAndAWindowComingIntoViewIsExposedWhole)
{
    WindowNode* below = Create(Root(), 10, 10, 10, 10);
    // The cover is created later and so is stacked above, and its 40 by 40 pixels hold the whole
    // of the lower window at (10, 10) to (20, 20).
    WindowNode* cover = Create(Root(), 0, 0, 40, 40);
    below->eventMask = ExposureMask | VisibilityChangeMask;
    treedriver::MapWindow(below);
    int state = -1;
    EXPECT_EQ(VisibilityEvents(below, &state), 1);
    // The states are compared as they travel in the event: 0 is unobscured, 1 partially obscured,
    // 2 fully obscured.
    EXPECT_EQ(state, 0);
    EXPECT_EQ(ExposesOf(below), (std::vector<SentRect>{{below->drawable.id, 0, 0, 10, 10, 0}}));

    ovx::test::ClearClientOutput();
    treedriver::MapWindow(cover);
    EXPECT_EQ(VisibilityEvents(below, &state), 1);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(Visibility(below), VisibilityFullyObscured);
    // Losing pixels is reported by the visibility event and never by an Expose.
    EXPECT_TRUE(ExposesOf(below).empty());

    // Back into view, part of it still covered: the whole visible part is exposed.
    ovx::test::ClearClientOutput();
    // The corner is mapped before the cover goes, so the lower window passes straight from fully
    // to partially obscured and gets one event. It hides (15, 15) to (20, 20), the lower right
    // quarter.
    WindowNode* corner = Create(Root(), 15, 15, 10, 10);
    treedriver::MapWindow(corner);
    treedriver::UnmapWindow(cover);
    EXPECT_EQ(VisibilityEvents(below, &state), 1);
    EXPECT_EQ(state, 1);
    // In window coordinates the visible L is the upper 10 by 5 band and the 5 by 5 square at its
    // lower left.
    EXPECT_EQ(ExposesOf(below),
              (std::vector<SentRect>{{below->drawable.id, 0, 0, 10, 5, 1}, {below->drawable.id, 0, 5, 5, 5, 0}}));
}

TEST_F(ValidationEdges, AShapeReachingPastTheBorderBoxLeavesAFullyVisibleWindowUnobscured)
{
    WindowNode* window = Create(Root(), 10, 10, 10, 10);
    ASSERT_TRUE(EnsureWindowOptional(window));
    // An L inside the box, and a box far outside it.
    const RegionRectangle shape[] = {{0, 0, 10, 5}, {0, 5, 5, 5}, {30, 30, 5, 5}};
    // The shape is given in window coordinates. Setting the field changes nothing by itself; the
    // two updates below carry it into the size regions.
    window->optional->boundingShape = Screen()->RgnFromRects(3, shape, 0);
    UpdateWindowSizeRegion(window);
    UpdateBorderSizeRegion(window);
    treedriver::MapWindow(window);
    // The L fills 75 of the 100 pixels of the border box, so the box alone would count as partly
    // obscured. The shape then decides: its L is wholly visible, and its third box, beyond the
    // border box, must not count.
    EXPECT_EQ(Visibility(window), VisibilityUnobscured);
}

// Runs miShapeRectIn on a table of shapes against one universe. A shape box first moves by (x, y),
// then is cut to `box`, and what is left is looked up in the universe.
TEST_F(ValidationEdges, ShapeRectTest)
{
    struct Case {
        // Goes into the trace, so a failure names its case.
        const char* name;
        std::vector<RegionRectangle> shape;
        Box box;
        // The offset from shape coordinates to those of the universe. In "moved out" the box (0,
        // 0) to (5, 5) lands on (25, 25) to (30, 30), past the universe's edge at 20.
        int x, y;
        int expected;
    };
    // The universe: (0, 0) to (20, 20).
    const Case cases[] = {
        {"one box in, one out", {{0, 0, 5, 5}, {30, 0, 5, 5}}, {0, 0, 40, 10}, 0, 0, RegionRectPart},
        {"all in", {{0, 0, 5, 5}, {10, 10, 5, 5}}, {0, 0, 40, 40}, 0, 0, RegionRectIn},
        {"all out", {{25, 25, 5, 5}}, {0, 0, 40, 40}, 0, 0, RegionRectOut},
        {"moved out", {{0, 0, 5, 5}}, {0, 0, 40, 40}, 25, 25, RegionRectOut},
        {"straddling", {{15, 15, 10, 10}}, {0, 0, 40, 40}, 0, 0, RegionRectPart},
        {"boxes beyond the box are ignored", {{0, 0, 5, 5}, {50, 50, 5, 5}}, {0, 0, 40, 40}, 0, 0, RegionRectIn},
        {"out, then beyond the box", {{25, 25, 5, 5}, {50, 50, 5, 5}}, {0, 0, 40, 40}, 0, 0, RegionRectOut},
    };
    const Box universeBox{0, 0, 20, 20};
    RegionRecord* universe = miRgnCreate(&universeBox, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shape is made for each case and destroyed in the same round, while the universe
        // serves them all.
        RegionRecord* shape = miRgnFromRects(static_cast<int>(c.shape.size()), c.shape.data(), 0);
        EXPECT_EQ(miShapeRectIn(Screen(), universe, shape, &c.box, c.x, c.y), c.expected);
        miRgnDestroy(shape);
    }
    miRgnDestroy(universe);
}

TEST_F(ValidationEdges, ACirculationLeavesTheParentAlone)
{
    WindowNode* a = Create(Root(), 0, 0, 20, 20);
    WindowNode* b = Create(Root(), 10, 10, 20, 20);
    treedriver::MapWindow(a);
    treedriver::MapWindow(b);
    // The root's serial number and clip list are saved before the restacking, to prove that
    // neither moved.
    const std::uint32_t serial = Root()->drawable.serialNumber;
    const std::vector<Box> rootClip = BoxesOf(&Root()->clipList);
    a->eventMask = ExposureMask;
    ovx::test::ClearClientOutput();
    // Putting a before the first child raises it to the top. The two windows together cover the
    // same pixels as before, so the parent's clip list cannot change, and ValidateStack says so.
    treedriver::Restack(a, Root()->firstChild, ValidateStack);
    EXPECT_EQ(Root()->firstChild, a);
    EXPECT_EQ(Root()->drawable.serialNumber, serial);
    EXPECT_EQ(BoxesOf(&Root()->clipList), rootClip);
    // The square (10, 10) to (20, 20) passes from b to a, so it is the one part of a that is newly
    // visible.
    EXPECT_EQ(ExposesOf(a), (std::vector<SentRect>{{a->drawable.id, 10, 10, 10, 10, 0}}));
}

// Nests 100000 windows of equal size. A walk that called itself once per level would need as many
// stack frames, so marking, validation, exposure and unmapping must go down and up by the tree's
// links.
TEST_F(ValidationEdges, AVeryDeepChainValidatesWithoutRecursion)
{
    constexpr int Depth = 100000;
    // Taken before the first window exists and compared at the end, while the windows still exist,
    // so regions that mapping or unmapping failed to give back would show up.
    const int liveRegions = testdev::Device().liveRegions;
    // Each window has a record of its own, so that making the next one looks no further
    // than its parent for what it inherits.
    WindowNode* top = Create(Root(), 4, 4, 8, 8);
    ASSERT_TRUE(EnsureWindowOptional(top));
    WindowNode* deepest = top;
    for (int i = 1; i < Depth; ++i) {
        deepest = Create(deepest, 0, 0, 8, 8);
        ASSERT_NE(deepest, nullptr);
        ASSERT_TRUE(EnsureWindowOptional(deepest));
        // The flag is set directly, so nothing is validated while the chain is built. Mapping the
        // top then makes the whole chain viewable in one step.
        deepest->flags |= MappedFlag;
    }
    treedriver::MapWindow(top);
    EXPECT_TRUE(IsViewable(deepest));
    // Boxes are given by their corners: 8 by 8 pixels at (4, 4) end at (12, 12). Every window is
    // filled by its child, so the pixels all fall to the deepest and the top keeps none.
    EXPECT_EQ(BoxesOf(&deepest->clipList), (std::vector<Box>{{4, 4, 12, 12}}));
    EXPECT_FALSE(miRgnNotEmpty(&top->clipList));
    EXPECT_EQ(Visibility(deepest), VisibilityUnobscured);
    treedriver::UnmapWindow(top);
    EXPECT_FALSE(miRgnNotEmpty(&deepest->clipList));
    EXPECT_EQ(deepest->validation, nullptr);
    EXPECT_EQ(testdev::Device().liveRegions, liveRegions);
}

TEST_F(ValidationEdges, TheUnmapMarkIsClearedAndNeverFreed)
{
    WindowNode* parent = Create(Root(), 0, 0, 40, 40);
    WindowNode* first = Create(parent, 0, 0, 10, 10);
    WindowNode* second = Create(parent, 5, 5, 10, 10);
    treedriver::MapWindow(first);
    treedriver::MapWindow(second);
    treedriver::MapWindow(parent);
    // Counted after the mapping, so equality at the end means the unmapping neither left an
    // initialised region behind nor took one down twice.
    const int initialised = testdev::Device().initialisedRegions;
    treedriver::UnmapSubwindows(parent);
    for (WindowNode* w : {parent, first, second})
        EXPECT_EQ(w->validation, nullptr);
    EXPECT_FALSE(miRgnNotEmpty(&first->borderClip));
    EXPECT_FALSE(miRgnNotEmpty(&second->borderClip));
    // With both children gone their pixels return to the parent, whose clip list is one box again.
    EXPECT_EQ(BoxesOf(&parent->clipList), (std::vector<Box>{{0, 0, 40, 40}}));
    EXPECT_EQ(testdev::Device().initialisedRegions, initialised);
}

TEST_F(ValidationEdges, AMarkedWindowThatStopsBeingViewableTakesItsSubtreeRecordsAlong)
{
    WindowNode* window = Create(Root(), 5, 5, 20, 20);
    WindowNode* child = Create(window, 2, 2, 5, 5);
    treedriver::MapWindow(child);
    treedriver::MapWindow(window);
    const int initialised = testdev::Device().initialisedRegions;
    WindowNode* layer = nullptr;
    ASSERT_TRUE(Screen()->MarkOverlapped(window, window, &layer));
    // The child has to carry a record of its own here, or the release checked at the end would
    // prove nothing.
    ASSERT_NE(child->validation, nullptr);
    // Unmapped on the way, as a configure does it: the marks stay.
    for (WindowNode* w : {window, child}) {
        w->flags &= ~(RealizedFlag | ViewableFlag);
        Screen()->MarkUnrealized(w, window, true);
    }
    // The child keeps its own MappedFlag. It is out of view only because its parent is, so its
    // record has to be found through the parent.
    window->flags &= ~MappedFlag;
    (void)Screen()->ValidateTree(Root(), window, ValidateOther);
    Screen()->ExposeMarkedWindows(Root());
    for (WindowNode* w : {Root(), window, child})
        EXPECT_EQ(w->validation, nullptr);
    EXPECT_EQ(testdev::Device().initialisedRegions, initialised);
}

// Revalidation under a parent of many children ends its walk at the last marked one only while
// no window is viewable without a visibility yet: one such child far below, made viewable
// behind marking's back, is still given its visibility when a window is mapped on top.
TEST_F(ValidationEdges, AViewableChildNeverMarkedIsObscuredHoweverFarBelowTheMappedOne)
{
    WindowNode* parent = Create(Root(), 0, 0, 90, 60);
    treedriver::MapWindow(parent);
    WindowNode* hidden = Create(parent, 2, 2, 4, 4);
    ASSERT_EQ(SelectWindowEvents(hidden, client_, VisibilityChangeMask), 0);
    // The 200 children form a grid of 20 columns and 10 rows, from (6, 2) to (85, 51) in the
    // parent. They touch neither the hidden window, which ends at x 6, nor the one mapped later at
    // (86, 55).
    for (int i = 0; i < 200; ++i)
        treedriver::MapWindow(Create(parent, (i % 20) * 4 + 6, (i / 20) * 5 + 2, 3, 4));
    hidden->flags |= MappedFlag;
    // Makes the window viewable without marking it, which leaves it with the visibility of an
    // unviewable window. The count asserted below tells revalidation that such a window exists.
    MarkSubtreeRealized(hidden);
    ASSERT_TRUE(IsViewable(hidden));
    ASSERT_EQ(Visibility(hidden), VisibilityNotViewable);
    ASSERT_GT(UnclippedViewableCount(), 0);
    ovx::test::ClearClientOutput();

    WindowNode* top = Create(parent, 86, 55, 3, 3);
    treedriver::MapWindow(top);
    EXPECT_EQ(Visibility(top), VisibilityUnobscured);
    // No window covers it on the screen. It is called obscured because it was never marked, so
    // this pass works out no clip for it.
    EXPECT_EQ(Visibility(hidden), VisibilityFullyObscured);
    int state = -1;
    EXPECT_EQ(VisibilityEvents(hidden, &state), 1);
    EXPECT_EQ(state, static_cast<int>(VisibilityFullyObscured));
    // The three counters steer the shortcuts of later passes, so a finished pass has to leave them
    // at zero.
    EXPECT_EQ(UnclippedViewableCount(), 0);
    EXPECT_EQ(parent->markedChildren, 0);
    EXPECT_EQ(MarkedWindowCount(), 0);
}

}  // namespace
