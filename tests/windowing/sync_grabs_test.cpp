// Synchronous grabs: devices frozen by a grab queue their events (motion compressed) while the
// physical pointer runs ahead, AllowEvents thaws them, lets one event through or replays the
// press that froze them, and a grab that ends thaws what it froze.

#include <vector>

#include "tests/windowing/grab_fixture.h"
#include "windowing/window_map.h"

namespace {

constexpr int KeyA = 38;

// Tests follow one pattern: a fixture client takes a synchronous grab, simulated input piles up
// behind it, Allow issues the client's AllowEvents action, and the test then checks device state,
// sprite, queue length and the events the client received. Grab setup can produce events of its
// own, so several tests drain the client with TakeEvents before making input.
class SyncGrabs : public GrabFixture {
protected:
    // Reads ClockNow at the call, so tests that aren't about time are not refused for a stale or
    // future timestamp.
    void Allow(int client, InputDevice* device, int action) { Allow(client, device, action, ClockNow); }
    void Allow(int client, InputDevice* device, int action, WideTimeStamp time)
    {
        ApplyAllowEvents(clients_[client], time, device, action);
    }

    // The device events a client read, by type (motion as MotionNotify).
    std::vector<int> DeviceEvents(int client)
    {
        // Reading consumes the client's events, so a second call reports just what arrived in
        // between. Crossing, focus and other types outside the KeyPress to MotionNotify range are
        // dropped, and lost to later calls too.
        std::vector<int> types;
        for (const Event& e : TakeEvents(client))
            if (e[0] >= KeyPress && e[0] <= MotionNotify)
                types.push_back(e[0]);
        return types;
    }

    static int QueuedRecords()
    {
        int count = 0;
        // One list serves keyboard and pointer together. The count is of records, not inputs: a
        // run of motion folded into one record counts once.
        for (QueuedInputEvent* q = frozenInput.head; q != nullptr; q = q->next)
            ++count;
        return count;
    }
};

TEST_F(SyncGrabs, ASynchronousPointerGrabFreezesAtOnceAndCompressesQueuedMotion)
{
    // The third argument is the pointer's mode and the fourth the keyboard's, which is why the
    // keyboard stays live here.
    GrabPointerActive(1, a, GrabModeSync, GrabModeAsync);
    EXPECT_EQ(pointer_->syncState, SyncFrozenNoEvent);
    EXPECT_TRUE(pointer_->frozen);
    EXPECT_FALSE(keyboard_->frozen);
    (void)TakeEvents(1);
    MoveTo(12, 12);
    MoveTo(14, 14);
    MoveTo(InB.x, InB.y);
    EXPECT_EQ(QueuedRecords(), 1) << "consecutive motion is one record";
    EXPECT_EQ(sprite.physical.x, InB.x);
    EXPECT_EQ(sprite.logical.x, InA1.x) << "the logical pointer waits for the replay";
    EXPECT_EQ(sprite.window, a1);
    PressButton(1);
    MoveTo(InB.x + 2, InB.y);
    // The merged motion, the press and the new motion. The press in between keeps the last move
    // from folding into the first record, which would put the press at the wrong position.
    EXPECT_EQ(QueuedRecords(), 3);
    EXPECT_TRUE(DeviceEvents(1).empty());
    Allow(1, pointer_, AllowThaw);
    EXPECT_FALSE(pointer_->frozen);
    EXPECT_EQ(QueuedRecords(), 0);
    EXPECT_EQ(sprite.logical.x, InB.x + 2);
    EXPECT_EQ(sprite.window, b);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{ButtonPress, MotionNotify}))
        << "the first motion only crossed into B";
}

// A click-to-focus window manager grabs the button synchronously on the frame, looks at the
// press and replays it to the application below.
TEST_F(SyncGrabs, ReplayPointerOffersTheSavedPressBelowTheGrabWindowOrDeliversIt)
{
    ASSERT_EQ(GrabButton(2, a, 1, AnyModifier, nullptr, false, GrabModeSync), Success);
    // a1 lies below a, so the press is client 1's to receive once client 2's grab on a is out of
    // the way.
    ASSERT_EQ(SelectWindowEvents(a1, clients_[1], ButtonMasks), 0);
    PressButton(1);
    EXPECT_EQ(GrabClient(pointer_), 2);
    EXPECT_EQ(pointer_->syncState, SyncFrozenWithEvent);
    ASSERT_EQ(pointer_->savedCount, 1);
    EXPECT_EQ(pointer_->savedEvents[0], ButtonPress);
    EXPECT_EQ(DeviceEvents(2), (std::vector<int>{ButtonPress}));
    Allow(2, pointer_, AllowReplay);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{ButtonPress})) << "delivered as if the grab had not been";
    EXPECT_EQ(GrabClient(pointer_), 1) << "the delivered press starts the automatic grab";
    EXPECT_FALSE(pointer_->frozen);
    // Ends the automatic grab, leaving the pointer ungrabbed for the second half.
    ReleaseButton(1);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{ButtonRelease}));
    EXPECT_TRUE(DeviceEvents(2).empty());

    // With a passive grab below the grab window, the replayed press activates it.
    ASSERT_EQ(GrabButton(3, a1, 1, AnyModifier), Success);
    PressButton(1);
    // Client 2 still wins although client 3 grabbed on a1, where the pointer is: passive grabs are
    // tried from the outer window inwards.
    EXPECT_EQ(GrabClient(pointer_), 2);
    (void)DeviceEvents(2);
    Allow(2, pointer_, AllowReplay);
    EXPECT_EQ(GrabClient(pointer_), 3);
    EXPECT_EQ(pointer_->grab->window, a1);
    EXPECT_EQ(DeviceEvents(3), (std::vector<int>{ButtonPress}));
    // Client 1 still selects button events on a1, but the activated grab takes the press before
    // ordinary delivery.
    EXPECT_TRUE(DeviceEvents(1).empty());
    ReleaseButton(1);
    EXPECT_EQ(pointer_->grab, nullptr);
}

TEST_F(SyncGrabs, SyncPointerLetsExactlyOneEventOtherThanMotionThrough)
{
    GrabPointerActive(1, a, GrabModeSync, GrabModeAsync);
    (void)TakeEvents(1);
    PressButton(1);
    MoveTo(12, 12);
    MoveTo(14, 14);
    ReleaseButton(1);
    PressButton(2);
    // Five inputs make four records: press, merged motion, release, press.
    ASSERT_EQ(QueuedRecords(), 4);
    Allow(1, pointer_, AllowFreezeNextEvent);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{ButtonPress}));
    EXPECT_EQ(pointer_->syncState, SyncFrozenWithEvent);
    EXPECT_EQ(pointer_->savedEvents[0], ButtonPress);
    // The replay passes the motion, stops at the release and freezes again, leaving the second
    // press queued.
    Allow(1, pointer_, AllowFreezeNextEvent);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{MotionNotify, ButtonRelease})) << "motion flows freely";
    EXPECT_EQ(pointer_->savedEvents[0], ButtonRelease);
    EXPECT_EQ(QueuedRecords(), 1);
    Allow(1, pointer_, AllowThaw);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{ButtonPress}));
    EXPECT_FALSE(pointer_->frozen);
}

TEST_F(SyncGrabs, SyncBothAndAsyncBothActOnBothDevices)
{
    ASSERT_EQ(SetFocus(a1), 0);
    GrabPointerActive(1, a, GrabModeSync, GrabModeSync);
    ASSERT_EQ(GrabKeyboardActive(1, a, GrabModeSync, GrabModeSync), GrabSuccess);
    EXPECT_TRUE(pointer_->frozen);
    EXPECT_TRUE(keyboard_->frozen);
    (void)TakeEvents(1);
    Press(KeyA);
    PressButton(1);
    Allow(1, pointer_, AllowFreezeAllNextEvent);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{KeyPress})) << "the first event freezes both again";
    // The key was queued first, so the keyboard holds the saved event while the pointer is frozen
    // without one.
    EXPECT_EQ(keyboard_->syncState, SyncFrozenWithEvent);
    EXPECT_EQ(pointer_->syncState, SyncFrozenNoEvent);
    EXPECT_EQ(QueuedRecords(), 1);
    Allow(1, keyboard_, AllowThawAll);
    EXPECT_EQ(DeviceEvents(1), (std::vector<int>{ButtonPress}));
    EXPECT_FALSE(pointer_->frozen);
    EXPECT_FALSE(keyboard_->frozen);
}

TEST_F(SyncGrabs, AsyncBothChangesNothingWhileThePointerItselfIsNotFrozen)
{
    GrabPointerActive(1, a, GrabModeAsync, GrabModeSync);
    EXPECT_FALSE(pointer_->frozen);
    EXPECT_TRUE(keyboard_->frozen) << "frozen by the pointer grab";
    Allow(1, pointer_, AllowThawAll);
    // Naming the keyboard, which is frozen, makes no difference: the action depends on the
    // pointer's state.
    Allow(1, keyboard_, AllowThawAll);
    EXPECT_TRUE(keyboard_->frozen);
    Allow(1, keyboard_, AllowThaw);
    EXPECT_FALSE(keyboard_->frozen) << "AsyncKeyboard drops the client's freezing grab";
}

TEST_F(SyncGrabs, AllowEventsOutsideTheGrabsTimeChangesNothing)
{
    Queue(MotionNotify, 0);  // moves the clock on
    GrabPointerActive(1, a, GrabModeSync, GrabModeAsync);
    const WideTimeStamp grabTime = pointer_->grabTime;
    // The accepted range runs from the grab time to the present. One millisecond before the grab
    // is refused, as is a second into the future, while the grab time itself is accepted at the
    // end.
    Allow(1, pointer_, AllowThaw, {grabTime.months, grabTime.milliseconds - 1});
    EXPECT_TRUE(pointer_->frozen);
    Allow(1, pointer_, AllowThaw, {ClockNow.months, ClockNow.milliseconds + 1000});
    EXPECT_TRUE(pointer_->frozen);
    // The timestamp is valid here, so the refusal comes from client 2 not owning the grab.
    Allow(2, pointer_, AllowThaw);
    EXPECT_TRUE(pointer_->frozen) << "another client's AllowEvents";
    Allow(1, pointer_, AllowThaw, grabTime);
    EXPECT_FALSE(pointer_->frozen);
}

TEST_F(SyncGrabs, AnEndedGrabThawsAndReplaysWhatItFroze)
{
    GrabPointerActive(2, b, GrabModeSync, GrabModeSync);
    EXPECT_TRUE(keyboard_->frozen);
    MoveTo(InA.x, InA.y);
    // Unmapping the grab window ends the grab without any AllowEvents, so this path has to thaw
    // both devices itself.
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(pointer_->grab, nullptr);
    EXPECT_FALSE(pointer_->frozen);
    EXPECT_FALSE(keyboard_->frozen);
    // The move into a was still queued when b was unmapped, so the sprite arriving there shows the
    // record was replayed rather than discarded.
    EXPECT_EQ(sprite.window, a);
    EXPECT_EQ(QueuedRecords(), 0);
}

TEST_F(SyncGrabs, ClosingTheDevicesFreesTheQueuedEvents)
{
    GrabPointerActive(1, a, GrabModeSync, GrabModeSync);
    Press(KeyA);
    PressButton(1);
    MoveTo(InB.x, InB.y);
    ASSERT_EQ(QueuedRecords(), 3);
    // Both devices are still frozen with a key, a press and a motion queued, so closing has to
    // empty the list without a thaw.
    CloseAllInputDevices();  // as the generation ends
    EXPECT_EQ(frozenInput.head, nullptr);
    EXPECT_FALSE(ReplayingFrozenEvents());
}

}  // namespace
