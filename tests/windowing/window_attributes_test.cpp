/*
 * Checks which window attribute changes are applied, which are refused and what the screen is told
 * about them. The fixture swaps the screen's WindowAttributesChanged hook for a recorder, so a
 * test can compare the mask the hook received with the mask it asked for. Other tests follow the
 * side effects: reference counts on pixmaps and cursors, border painting, ColormapNotify events
 * and the release of a window's optional record. Requests go through Change, as client 1 unless a
 * test says otherwise.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/protocol/errors.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "tests/testdev/test_device.h"
#include "tests/windowing/event_fixture.h"
#include "windowing/cursor.h"
#include "windowing/pixmap.h"
#include "tests/windowing/test_colormaps.h"
#include "windowing/window_attributes.h"

namespace {

// Kept outside the fixture because the hook is a plain function pointer and has no way to reach
// the test object. It outlives a single test, so SetUp empties it.
std::vector<std::uint32_t>& AppliedMasks()
{
    static std::vector<std::uint32_t> masks;
    return masks;
}

bool RecordAppliedMask(WindowNode*, std::uint32_t mask)
{
    AppliedMasks().push_back(mask);
    return true;
}

class WindowAttributes : public EventFixture {
protected:
    // The base set-up has to come first, since the screen is taken from its generation. The old
    // hook is saved before it is replaced so that TearDown can put it back.
    void SetUp() override
    {
        EventFixture::SetUp();
        screen_ = generation_.Screen();
        saved_ = screen_->WindowAttributesChanged;
        screen_->WindowAttributesChanged = RecordAppliedMask;
        AppliedMasks().clear();
    }
    void TearDown() override
    {
        screen_->WindowAttributesChanged = saved_;
        EventFixture::TearDown();
    }

    // The values follow the bits set in the mask, lowest bit first, one value for each bit. The
    // vector is taken by value so that a test can write a braced list and still hand over a
    // writable pointer.
    int Change(WindowNode* window, std::uint32_t mask, std::vector<std::uint32_t> values, int client = 1)
    {
        return dixChangeWindowAttributes(window, mask, values.data(), clients_[client]);
    }

    // A resource of the server client; the value must outlive the generation's resources.
    std::uint32_t AddServerResource(std::uint32_t type, void* value)
    {
        const std::uint32_t id = FakeClientID(0);
        EXPECT_TRUE(AddResource(id, type, value));
        return id;
    }

    ScreenRecord* screen_ = nullptr;
    WindowAttributesChangedProc saved_ = nullptr;
};

// The cases run in turn on one window, so what an early case sets is still there for the checks
// after the loop. A failing request keeps the attributes handled before the error, and the hook
// gets just those bits.
TEST_F(WindowAttributes, TheAppliedMaskHasTheSubstitutions)
{
    WindowNode* parent = MakeWindow(1, Root());
    WindowNode* window = MakeWindow(1, parent);
    PixmapRecord* pixmap = screen_->CreatePixmap(screen_, 4, 4, window->drawable.depth);
    ASSERT_NE(pixmap, nullptr);
    const std::uint32_t pixmapId = AddServerResource(ResourceTypePixmap, pixmap);
    // The single reference now belongs to the resource, which makes 1 the baseline for the counts
    // below.
    ASSERT_EQ(pixmap->referenceCount, 1);

    struct Case {
        const char* name;
        std::uint32_t mask;
        std::vector<std::uint32_t> values;
        int error;
        std::uint32_t applied;
    } const cases[] = {
        {"pixmap then pixel", CWBackPixmap | CWBackPixel, {pixmapId, 7}, 0, CWBackPixel},
        {"border copied from a pixel parent", CWBorderPixmap, {0}, 0, CWBorderPixel},
        {"border pixel then a bad gravity", CWBorderPixel | CWBitGravity, {3, 11}, BadValue, CWBorderPixel},
        {"a bit above the cursor", CWBitGravity | 0x8000, {1, 0}, BadValue, CWBitGravity},
        {"a missing pixmap", CWBackPixmap, {0x12345}, BadPixmap, 0},
        {"backing store 3", CWBackingStore, {3}, BadValue, 0},
        {"save-under 2", CWSaveUnder, {2}, BadValue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppliedMasks().clear();
        EXPECT_EQ(Change(window, c.mask, c.values), c.error);
        // The hook runs once even when the request fails at its first attribute; the mask is then
        // 0.
        ASSERT_EQ(AppliedMasks().size(), 1u);
        EXPECT_EQ(AppliedMasks()[0], c.applied);
    }
    // Left by the last case, whose refused save-under value was 2.
    EXPECT_EQ(clients_[1]->errorValue, 2u);
    // The pixmap went in and out again: only the resource holds it.
    EXPECT_EQ(pixmap->referenceCount, 1);
    EXPECT_EQ(BackgroundKind(window), BackgroundPixel);
    EXPECT_EQ(window->background.pixel, 7u);
    EXPECT_EQ(window->border.pixel, 3u);

    // The window takes a reference of its own beside the resource's, and gives it up when the
    // background changes to ParentRelative.
    ASSERT_EQ(Change(window, CWBackPixmap, {pixmapId}), 0);
    EXPECT_EQ(pixmap->referenceCount, 2);
    ASSERT_EQ(Change(window, CWBackPixmap, {1}), 0);  // ParentRelative
    EXPECT_EQ(BackgroundKind(window), BackgroundParentRelative);
    EXPECT_EQ(pixmap->referenceCount, 1);
    // Deleting the resource drops the last reference.
    const int pixmaps = testdev::Device().livePixmaps;
    DeleteResource(pixmapId, ResourceTypeNone);
    EXPECT_EQ(testdev::Device().livePixmaps, pixmaps - 1);

    clients_[1]->errorValue = 0;
    EXPECT_EQ(Change(window, 0x10000 | CWBitGravity, {1, 1}), BadValue);
    // The error value is the whole mask, 0x10000 + 0x10, and not just the unknown bit.
    EXPECT_EQ(clients_[1]->errorValue, 0x10010u);
}

// A paint attribute on an InputOnly window is refused before the hook is called, unlike the
// BadValue cases above, where the hook still runs. Attributes that need no painting go through.
TEST_F(WindowAttributes, AnInputOnlyWindowTakesNoPaint)
{
    WindowNode* window = MakeWindow(1, Root(), 0, 0, 10, 10, 0, InputOnly);
    EXPECT_EQ(Change(window, CWBackPixel, {5}), BadMatch);
    EXPECT_TRUE(AppliedMasks().empty());  // nothing was changed or reported
    EXPECT_EQ(Change(window, CWOverrideRedirect | CWEventMask, {1, 0x4}), 0);
    EXPECT_TRUE(window->flags & OverrideRedirectFlag);
    EXPECT_EQ(window->eventMask, 0x4u);
}

TEST_F(WindowAttributes, ABorderChangeRepaintsAViewableBorder)
{
    WindowNode* window = MakeWindow(1, Root(), 2, 2, 10, 10, 2);
    testdev::Device().log.clear();
    ASSERT_EQ(Change(window, CWBorderPixel, {1}), 0);
    EXPECT_TRUE(testdev::LogOf("PaintBorder").empty());  // not viewable
    // The flag is set by hand, without mapping the window, and is taken off again at the end of
    // the test.
    window->flags |= ViewableFlag;
    // The pixel is the same as before and the border is still painted, so the repaint does not
    // depend on the value being different.
    ASSERT_EQ(Change(window, CWBorderPixel, {1}), 0);
    EXPECT_EQ(testdev::LogOf("PaintBorder").size(), 1u);
    ASSERT_EQ(Change(window, CWBitGravity, {1}), 0);
    // The log was not cleared in between, so a count still at 1 means the gravity change painted
    // nothing.
    EXPECT_EQ(testdev::LogOf("PaintBorder").size(), 1u);
    window->flags &= ~ViewableFlag;
}

// A window needs an optional record for its cursor while that cursor differs from the parent's.
// Choosing the parent's cursor again frees the record and with it the reference to the old cursor.
TEST_F(WindowAttributes, TheParentsCursorFreesTheOptionalRecord)
{
    auto oneDot = [] {
        return dixCreateCursor(NewFullCursorMask(1, 1), NewFullCursorMask(1, 1), CursorMetrics{1, 1, 0, 0}, 0, 0, 0, 0,
                               0, 0);
    };
    CursorRecord* cursorA = oneDot();
    CursorRecord* cursorB = oneDot();
    ASSERT_NE(cursorA, nullptr);
    ASSERT_NE(cursorB, nullptr);
    const std::uint32_t a = AddServerResource(ResourceTypeCursor, cursorA);
    const std::uint32_t b = AddServerResource(ResourceTypeCursor, cursorB);
    WindowNode* parent = MakeWindow(1, Root());
    WindowNode* window = MakeWindow(1, parent);
    ASSERT_EQ(Change(parent, CWCursor, {a}), 0);
    ASSERT_NE(parent->optional, nullptr);
    EXPECT_EQ(window->optional, nullptr);  // the child shows the parent's cursor without a record

    ASSERT_EQ(Change(window, CWCursor, {b}), 0);
    ASSERT_NE(window->optional, nullptr);
    EXPECT_EQ(window->optional->cursor, cursorB);
    // One reference is the resource's and one is the window's.
    EXPECT_EQ(cursorB->referenceCount, 2);
    ASSERT_EQ(Change(window, CWCursor, {a}), 0);
    EXPECT_EQ(window->optional, nullptr);
    EXPECT_EQ(cursorB->referenceCount, 1);

    clients_[1]->errorValue = 0;
    EXPECT_EQ(Change(window, CWCursor, {0x999}), BadCursor);
    EXPECT_EQ(clients_[1]->errorValue, 0x999u);

    // None on a root means the root cursor.
    ASSERT_EQ(Change(Root(), CWCursor, {0}), 0);
    EXPECT_EQ(Root()->optional->cursor, rootCursor);
}

TEST_F(WindowAttributes, ColormapsMatchTheVisualAndAreAnnounced)
{
    const std::uint32_t rootVisual = screen_->rootVisual;
    const std::uint32_t secondId = FakeClientID(0);
    ASSERT_NE(MakeTestColormap(screen_, secondId, rootVisual), nullptr);
    // A colormap of a visual no window here has.
    const std::uint32_t otherId = FakeClientID(0);
    ColormapRecord* other = MakeTestColormap(screen_, otherId, rootVisual);
    ASSERT_NE(other, nullptr);
    // A copy with a different id stands in as the colormap's visual, which gives a mismatch
    // without needing a second real visual. The colormap points at this local until the end of the
    // test, where its own visual must be put back.
    VisualRecord otherVisual = *other->visual;
    otherVisual.visualId += 1000;
    VisualRecord* ownVisual = other->visual;
    other->visual = &otherVisual;
    WindowNode* inputOnly = MakeWindow(1, Root(), 0, 0, 10, 10, 0, InputOnly);
    WindowNode* window = MakeWindow(1, Root());
    WindowNode* child = MakeWindow(1, window);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], 0x800000), 0);

    EXPECT_EQ(Change(inputOnly, CWColormap, {0}), BadMatch);  // not an InputOnly attribute
    EXPECT_EQ(Change(window, CWColormap, {otherId}), BadMatch);
    EXPECT_EQ(Change(window, CWColormap, {0x4444}), BadColor);
    EXPECT_EQ(clients_[1]->errorValue, 0x4444u);
    // None of the refused requests sent an event to client 2.
    EXPECT_TRUE(TakeEvents(2).empty());

    ASSERT_EQ(Change(window, CWColormap, {secondId}), 0);
    EXPECT_EQ(EffectiveColormap(window), secondId);
    // The child keeps what it had.
    EXPECT_EQ(EffectiveColormap(child), screen_->defaultColormap);
    const auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], ColormapNotify);
    EXPECT_EQ(Card32(events[0].data(), 4), window->drawable.id);
    EXPECT_EQ(Card32(events[0].data(), 8), secondId);
    // Byte 12 tells that the colormap itself changed, as opposed to being installed or
    // uninstalled.
    EXPECT_EQ(events[0][12], 1);
    EXPECT_EQ(events[0][13], 0);  // not installed
    // The unused tail of the event must be zero, so that no stale bytes reach a client.
    for (int i = 14; i < 32; ++i)
        EXPECT_EQ(events[0][i], 0) << i;

    // The same colormap again announces nothing; back to the parent's, the child needs no record.
    ASSERT_EQ(Change(window, CWColormap, {secondId}), 0);
    EXPECT_TRUE(TakeEvents(2).empty());
    // Value 0 is CopyFromParent, which here resolves to the root's colormap. The child's colormap
    // then equals its parent's again.
    ASSERT_EQ(Change(window, CWColormap, {0}), 0);
    EXPECT_EQ(EffectiveColormap(window), screen_->defaultColormap);
    EXPECT_EQ(child->optional, nullptr);
    EXPECT_EQ(TakeEvents(2).size(), 1u);
    other->visual = ownVisual;
}

// The child is InputOnly like its parent, so the refusal comes from the child's own class and not
// from a look at the parent's colormap.
TEST_F(WindowAttributes, CopyFromParentUnderAnInputOnlyParentIsBadMatch)
{
    WindowNode* inputOnly = MakeWindow(1, Root(), 0, 0, 10, 10, 0, InputOnly);
    WindowNode* child = MakeWindow(1, inputOnly, 0, 0, 5, 5, 0, InputOnly);
    // The attribute is refused for InputOnly windows before its own checks run.
    EXPECT_EQ(Change(child, CWColormap, {0}), BadMatch);
}

}  // namespace
