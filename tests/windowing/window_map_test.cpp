/*
 * Maps and unmaps windows through the dix calls and checks three things together: the events other
 * clients receive, the mapped, realized and viewable states, and the clip lists that result.
 * Client 1 owns the windows while clients 2 and 3 select events on them. Reading a client's events
 * also empties its queue, so each check covers just what happened since the previous read, and an
 * event left unread would turn up in a later comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/windowing/event_fixture.h"
#include "windowing/window_map.h"

namespace {

class WindowMap : public EventFixture {
protected:
    // (event code, window id) of each event client `index` received, in order.
    std::vector<std::pair<int, std::uint32_t>> Received(int index)
    {
        // The mask drops the top bit of the code, which the X protocol sets on events made by
        // SendEvent. Map and unmap notifications hold the window they are about at byte 8; the
        // window the event was selected on comes before it, at byte 4.
        std::vector<std::pair<int, std::uint32_t>> seen;
        for (const Event& e : TakeEvents(index))
            seen.emplace_back(e[0] & 0x7F, Card32(e.data(), 8));
        return seen;
    }
};

using Seen = std::vector<std::pair<int, std::uint32_t>>;

TEST_F(WindowMap, MappingTwiceAndUnmappingTheRootSendNothing)
{
    WindowNode* window = MakeWindow(1, Root());
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[2], SubstructureNotifyMask), 0);
    EXPECT_EQ(dixMapWindow(window, clients_[1]), 0);
    EXPECT_EQ(Received(2), (Seen{{MapNotify, window->drawable.id}}));
    EXPECT_TRUE(IsViewable(window));
    // Mapping a mapped window succeeds without effect: the result is 0 and no second MapNotify
    // goes out.
    EXPECT_EQ(dixMapWindow(window, clients_[1]), 0);
    EXPECT_TRUE(Received(2).empty());

    // Unmapping the root also reports success, so only the unchanged flags show that the call did
    // nothing.
    const std::uint32_t rootFlags = Root()->flags;
    EXPECT_EQ(dixUnmapWindow(Root(), false), 0);
    EXPECT_EQ(Root()->flags, rootFlags);

    EXPECT_EQ(dixUnmapWindow(window, false), 0);
    // The raw events are read here instead of Received, because the from-configure byte at offset
    // 12 is needed too.
    const auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], UnmapNotify);
    EXPECT_EQ(events[0][12], 0);  // not from a configure
    EXPECT_FALSE(IsMapped(window) || IsRealized(window) || IsViewable(window));
    EXPECT_EQ(Visibility(window), VisibilityNotViewable);
    EXPECT_EQ(dixUnmapWindow(window, false), 0);
    EXPECT_TRUE(TakeEvents(2).empty());
}

TEST_F(WindowMap, RedirectionSparesTheSelectorAndOverrideRedirectWindows)
{
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[2], SubstructureRedirectMask), 0);
    WindowNode* managed = MakeWindow(1, Root());
    // The call returns 0 although the window stays unmapped: the map has been turned into a
    // MapRequest for the client that holds the redirect.
    EXPECT_EQ(dixMapWindow(managed, clients_[1]), 0);
    EXPECT_FALSE(IsMapped(managed));
    const auto requests = TakeEvents(2);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], MapRequest);
    EXPECT_EQ(Card32(requests[0].data(), 4), Root()->drawable.id);
    EXPECT_EQ(Card32(requests[0].data(), 8), managed->drawable.id);

    // The window manager's own MapWindow maps it.
    EXPECT_EQ(dixMapWindow(managed, clients_[2]), 0);
    EXPECT_TRUE(IsViewable(managed));
    // Client 2 selected only the redirect, so its own map brings it neither a MapRequest nor a
    // MapNotify.
    EXPECT_TRUE(TakeEvents(2).empty());

    WindowNode* popup = MakeWindow(1, Root());
    popup->flags |= OverrideRedirectFlag;
    // Client 2 would not hear of this map, so a third client listens on the popup itself to see
    // the MapNotify.
    ASSERT_EQ(SelectWindowEvents(popup, clients_[3], StructureNotifyMask), 0);
    EXPECT_EQ(dixMapWindow(popup, clients_[1]), 0);
    EXPECT_TRUE(IsViewable(popup));
    EXPECT_TRUE(TakeEvents(2).empty());
    const auto notify = TakeEvents(3);
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0][0], MapNotify);
    EXPECT_EQ(notify[0][12], 1);  // override-redirect
}

TEST_F(WindowMap, SubwindowsMapTopDownAndUnmapBottomUp)
{
    WindowNode* parent = MakeWindow(1, Root(), 0, 0, 40, 40);
    // Each new sibling is placed above the earlier ones, so creation order gives the stacking
    // order that the event lists below depend on.
    WindowNode* bottom = MakeWindow(1, parent, 0, 0, 20, 20);
    WindowNode* middle = MakeWindow(1, parent, 5, 5, 20, 20);
    WindowNode* top = MakeWindow(1, parent, 10, 10, 20, 20);
    ASSERT_EQ(dixMapWindow(parent, clients_[1]), 0);
    ASSERT_EQ(SelectWindowEvents(parent, clients_[2], SubstructureNotifyMask), 0);

    dixMapSubwindows(parent, clients_[1]);
    EXPECT_EQ(Received(2), (Seen{{MapNotify, top->drawable.id},
                                 {MapNotify, middle->drawable.id},
                                 {MapNotify, bottom->drawable.id}}));
    for (WindowNode* child : {bottom, middle, top})
        EXPECT_TRUE(IsViewable(child));
    // The top child covers the middle one's lower right part.
    EXPECT_EQ(top->clipList.extents.x1, 10);
    // The middle window spans 5 to 25 and the top one starts at 10, so the strip from 5 to 10
    // along its upper edge stays visible and y1 is 5.
    EXPECT_LT(middle->clipList.extents.y1, 10);

    dixUnmapSubwindows(parent);
    EXPECT_EQ(Received(2), (Seen{{UnmapNotify, bottom->drawable.id},
                                 {UnmapNotify, middle->drawable.id},
                                 {UnmapNotify, top->drawable.id}}));
    for (WindowNode* child : {bottom, middle, top}) {
        EXPECT_FALSE(IsMapped(child));
        // The validation record serves only while clips are being recomputed and must be gone once
        // the unmap is finished.
        EXPECT_EQ(child->validation, nullptr);
    }
    // The parent shows its whole inside again.
    EXPECT_EQ(parent->clipList.extents.x2 - parent->clipList.extents.x1, 40);
    EXPECT_EQ(parent->clipList.extents.y2 - parent->clipList.extents.y1, 40);
    // No child is mapped any more, so a second pass has nothing to report.
    dixUnmapSubwindows(parent);
    EXPECT_TRUE(Received(2).empty());
}

TEST_F(WindowMap, AChildOfAnUnmappedWindowIsRealizedWithItsParent)
{
    WindowNode* parent = MakeWindow(1, Root(), 2, 2, 30, 30);
    WindowNode* child = MakeWindow(1, parent, 1, 1, 10, 10);
    WindowNode* inputOnly = MakeWindow(1, parent, 0, 0, 5, 5, 0, InputOnly);
    ASSERT_EQ(SelectWindowEvents(child, clients_[2], StructureNotifyMask), 0);
    EXPECT_EQ(dixMapWindow(child, clients_[1]), 0);
    EXPECT_EQ(dixMapWindow(inputOnly, clients_[1]), 0);
    // The notification comes when the child is mapped, not when it becomes visible; its parent is
    // still unmapped here.
    EXPECT_EQ(Received(2), (Seen{{MapNotify, child->drawable.id}}));
    EXPECT_TRUE(IsMapped(child));
    EXPECT_FALSE(IsRealized(child));

    EXPECT_EQ(dixMapWindow(parent, clients_[1]), 0);
    EXPECT_TRUE(IsRealized(child) && IsViewable(child));
    EXPECT_TRUE(IsRealized(inputOnly));
    // An InputOnly window is realized along with its parent but does not count as viewable.
    EXPECT_FALSE(IsViewable(inputOnly));
    // The parent's inside is at 2 and the child's at 1 within it, so the clip starts at 3 and,
    // with width 10, ends at 13.
    EXPECT_EQ(child->clipList.extents.x1, 3);
    EXPECT_EQ(child->clipList.extents.x2, 13);

    // Unmapping the parent unrealizes the subtree but keeps the children mapped.
    EXPECT_EQ(dixUnmapWindow(parent, false), 0);
    EXPECT_TRUE(IsMapped(child));
    EXPECT_FALSE(IsRealized(child) || IsViewable(child));
    EXPECT_EQ(Visibility(child), VisibilityNotViewable);
    // The queue was last read before the parent was mapped, so this covers both changes of the
    // parent: neither sends the child's listener anything.
    EXPECT_TRUE(Received(2).empty());
}

TEST_F(WindowMap, SaveUnderCountFollowsViewability)
{
    WindowNode* parent = MakeWindow(1, Root());
    WindowNode* child = MakeWindow(1, parent);
    child->flags |= SaveUnderFlag;
    // The counter is global, so the checks are relative to its value at the start.
    const int before = ViewableSaveUnderDelta;
    ASSERT_EQ(dixMapWindow(child, clients_[1]), 0);
    // Mapping the child under an unmapped parent must not count yet. The count rises when the
    // parent's map makes the child viewable, and falls again with the parent's unmap although the
    // child stays mapped.
    EXPECT_EQ(ViewableSaveUnderDelta, before);
    ASSERT_EQ(dixMapWindow(parent, clients_[1]), 0);
    EXPECT_EQ(ViewableSaveUnderDelta, before + 1);
    ASSERT_EQ(dixUnmapWindow(parent, false), 0);
    EXPECT_EQ(ViewableSaveUnderDelta, before);
    // Without save-under support by backing store the save-under slots are never asked.
    EXPECT_TRUE(testdev::LogOf("SaveUnderChanging").empty());
}

}  // namespace
