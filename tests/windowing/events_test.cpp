/*
 * Checks how events are selected, delivered, propagated, redirected and written to clients, judged
 * by return codes, shared tables and the bytes queued for a client. A typical test builds windows
 * for client 1, selects masks on them, calls one delivery function and then takes a client's
 * output, which empties the queue so that the next check sees only newer events. Events are raw
 * 32-byte arrays read at fixed offsets. The device tests add a pointer, a sprite and a recording
 * grab procedure on top of the shared fixture. Several tests depend on process-wide state such as
 * the swap table, the slot use counts and the motion hint window, so the order of steps inside a
 * test matters.
 */
#include <gtest/gtest.h>

#include "server/callback.h"
#include "server/dispatch.h"
#include "server/protocol/errors.h"
#include "tests/windowing/event_fixture.h"

namespace {

constexpr std::uint32_t KeyPressMask = 0x1;

using Events = EventFixture;

// A window without an optional record has no list to walk and counts as 0, so callers need no
// check of their own.
std::uint32_t OtherClientCount(WindowNode* window)
{
    std::uint32_t count = 0;
    for (EventSelection* s = window->optional ? window->optional->otherClients : nullptr; s; s = s->next)
        ++count;
    return count;
}

// ButtonPressMask may be held by one client per window, while KeyPressMask can be shared. The test
// passes the exclusive bit from client 1 to client 2 and checks after the handover that it binds
// the window's owner as much as anyone else.
TEST_F(Events, ExclusiveSelectionsAndInvalidMasks)
{
    WindowNode* window = MakeWindow(1, Root());
    ClientRecord* owner = clients_[1];
    ClientRecord* other = clients_[2];

    EXPECT_EQ(SelectWindowEvents(window, owner, ButtonPressMask), 0);
    // The mask mixes the exclusive bit with a shareable one. The request is refused whole, not
    // trimmed to the key bit that could have been granted.
    EXPECT_EQ(SelectWindowEvents(window, other, ButtonPressMask | KeyPressMask), BadAccess);
    EXPECT_EQ(ClientEventMask(window, other), 0u);  // the refusal selected nothing
    // The owner may replace its own exclusive selection.
    EXPECT_EQ(SelectWindowEvents(window, owner, ButtonPressMask | KeyPressMask), 0);

    // While another client holds it, the owner cannot take it back, nor can a third client.
    EXPECT_EQ(SelectWindowEvents(window, owner, KeyPressMask), 0);
    EXPECT_EQ(SelectWindowEvents(window, other, ButtonPressMask), 0);
    EXPECT_EQ(SelectWindowEvents(window, owner, ButtonPressMask), BadAccess);
    EXPECT_EQ(SelectWindowEvents(window, clients_[3], ButtonPressMask), BadAccess);
    EXPECT_EQ(SelectWindowEvents(window, other, ButtonPressMask | KeyPressMask), 0);  // its own again

    // Cleared first, so that the value read after the failing call must have come from that call.
    other->errorValue = 0;
    // 0x2000000 is bit 25, the first bit above the valid range 0x1FFFFFF.
    EXPECT_EQ(SelectWindowEvents(window, other, 0x2000000), BadValue);
    EXPECT_EQ(other->errorValue, 0x2000000u);
    EXPECT_EQ(SelectWindowEvents(window, other, 0x1FFFFFF & ~ButtonPressMask), 0);  // bit 24 is valid
}

// A selection by a client other than the owner is a resource with an id of its own. Dropping it
// has to undo three things together: the resource entry, the bit in the window's deliverable mask,
// and the optional record once that holds nothing more.
TEST_F(Events, DeselectingFreesTheRecordAtOnce)
{
    WindowNode* window = MakeWindow(1, Root());
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], KeyPressMask), 0);
    ASSERT_EQ(OtherClientCount(window), 1u);
    // The id is copied now because the record it is read from is gone after the deselection below.
    const std::uint32_t id = window->optional->otherClients->resourceId;
    // The id lies in the selecting client's range, not the window owner's, which ties the record
    // to the life of client 2. Looking it up yields the window the selection is on.
    EXPECT_EQ(ClientIndexOfId(id), 2);
    EXPECT_EQ(LookupResourceByType(id, ResourceTypeOtherClient), window);
    EXPECT_TRUE(window->deliverableEvents & KeyPressMask);

    EXPECT_EQ(SelectWindowEvents(window, clients_[2], 0), 0);
    EXPECT_EQ(LookupResourceByType(id, ResourceTypeOtherClient), nullptr);
    EXPECT_FALSE(window->deliverableEvents & KeyPressMask);
    EXPECT_EQ(window->optional, nullptr);  // nothing else kept it

    // A zero mask from a client without a record still makes one.
    EXPECT_EQ(SelectWindowEvents(window, clients_[3], 0), 0);
    EXPECT_EQ(OtherClientCount(window), 1u);
}

// Slots 1 to 7 hold distinct masks with a use count each. A mask that finds no free slot is kept
// in the window's optional record, and its slot number then reads 0. WindowDoNotPropagateMask
// gives the right mask in both cases.
TEST_F(Events, DoNotPropagateMasksShareSevenSlots)
{
    // Eight different masks, one more than there are slots, so the last window is forced into the
    // fallback.
    const std::uint32_t masks[8] = {0x1, 0x2, 0x4, 0x8, 0x40, 0x100, 0x200, 0x400};
    std::vector<WindowNode*> windows;
    for (int i = 0; i < 8; ++i) {
        WindowNode* window = MakeWindow(1, Root());
        windows.push_back(window);
        bool mayDrop = false;
        ASSERT_EQ(SetDoNotPropagateMask(window, clients_[1], masks[i], &mayDrop), 0);
        EXPECT_EQ(WindowDoNotPropagateMask(window), masks[i]);
    }
    for (int i = 0; i < 7; ++i) {
        // Slots are handed out in order of first use: masks[0] gets slot 1, masks[6] gets slot 7.
        // This holds only if no slot was in use when the test began.
        EXPECT_EQ(DoNotPropagateSlot(windows[i]), static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(NoPropagateUseCounts[i + 1], 1u);
    }
    EXPECT_EQ(DoNotPropagateSlot(windows[7]), 0u);
    ASSERT_NE(windows[7]->optional, nullptr);
    EXPECT_EQ(windows[7]->optional->doNotPropagateMask, 0x400u);

    // The same mask shares a slot; destroying a window gives its share back.
    WindowNode* sharing = MakeWindow(1, Root());
    bool mayDrop = false;
    ASSERT_EQ(SetDoNotPropagateMask(sharing, clients_[1], 0x4, &mayDrop), 0);
    // 0x4 is masks[2], which took slot 3, so the count there goes from 1 to 2 and drops back to 1
    // when this window is deleted.
    EXPECT_EQ(DoNotPropagateSlot(sharing), 3u);
    EXPECT_EQ(NoPropagateUseCounts[3], 2u);
    DeleteResource(sharing->drawable.id, ResourceTypeNone);
    EXPECT_EQ(NoPropagateUseCounts[3], 1u);

    clients_[1]->errorValue = 0;
    EXPECT_EQ(SetDoNotPropagateMask(windows[0], clients_[1], 0x80, &mayDrop), BadValue);
    EXPECT_EQ(clients_[1]->errorValue, 0x80u);
    EXPECT_EQ(WindowDoNotPropagateMask(windows[0]), 1u);  // unchanged
}

// A window's deliverable mask combines its own selections with what its ancestors would receive
// from it by propagation. Changing a do-not-propagate mask therefore has to recompute the whole
// subtree, not just the window it is set on.
TEST_F(Events, DoNotPropagateBlocksAParentsMotionFromTheDeliverableMask)
{
    WindowNode* parent = MakeWindow(1, Root());
    WindowNode* child = MakeWindow(1, parent);
    WindowNode* grandchild = MakeWindow(1, child);
    ASSERT_EQ(SelectWindowEvents(parent, clients_[2], PointerMotionMask | KeyPressMask | 0x20000), 0);
    EXPECT_EQ(grandchild->deliverableEvents & (PointerMotionMask | KeyPressMask), PointerMotionMask | KeyPressMask);
    EXPECT_FALSE(grandchild->deliverableEvents & 0x20000);  // structure events do not propagate
    bool mayDrop = false;
    ASSERT_EQ(SetDoNotPropagateMask(child, clients_[1], PointerMotionMask, &mayDrop), 0);
    EXPECT_EQ(child->deliverableEvents & (PointerMotionMask | KeyPressMask), KeyPressMask);
    // The grandchild has no blocking mask itself. It loses motion because its path to the parent
    // runs through the child.
    EXPECT_EQ(grandchild->deliverableEvents & (PointerMotionMask | KeyPressMask), KeyPressMask);
}

// A structure event goes to StructureNotify selectors on the window and SubstructureNotify
// selectors on its parent. ReparentNotify also goes to the old parent, which makes three
// deliveries here: two to client 2 and one to client 3.
TEST_F(Events, StructureEventsGoToTheWindowAndItsParents)
{
    WindowNode* oldParent = MakeWindow(1, Root());
    WindowNode* parent = MakeWindow(1, Root());
    WindowNode* window = MakeWindow(1, parent);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], StructureNotifyMask), 0);
    ASSERT_EQ(SelectWindowEvents(parent, clients_[2], SubstructureNotifyMask), 0);
    ASSERT_EQ(SelectWindowEvents(oldParent, clients_[3], SubstructureNotifyMask), 0);
    clients_[2]->sequence = 0x10007;

    Event reparent{};
    reparent[0] = ReparentNotify;
    // Only the window the event is about is filled in, at byte 8. The field at byte 4 is written
    // during delivery and differs per receiver, as the checks below show.
    std::memcpy(reparent.data() + 8, &window->drawable.id, 4);
    EXPECT_EQ(NotifyWindowClients(window, reparent.data(), 1, oldParent), 3);
    const auto two = TakeEvents(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(Card32(two[0].data(), 4), window->drawable.id);
    EXPECT_EQ(Card32(two[1].data(), 4), parent->drawable.id);
    EXPECT_EQ(Card16(two[0].data(), 2), 7u);  // the low 16 bits of the sequence
    const auto three = TakeEvents(3);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(Card32(three[0].data(), 4), oldParent->drawable.id);

    // Any other structure event goes twice; no old parent is told.
    Event configure{};
    configure[0] = 22;
    EXPECT_EQ(NotifyWindowClients(window, configure.data(), 1, oldParent), 2);
    EXPECT_EQ(TakeEvents(2).size(), 2u);
    EXPECT_TRUE(TakeEvents(3).empty());
}

// SubstructureNotify covers direct children only. Creating the inner window therefore tells the
// root's selector nothing, and its destruction is seen only through the selection made on its
// parent.
TEST_F(Events, CreateAndDestroyNotifyReachASubstructureSelector)
{
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[2], SubstructureNotifyMask), 0);
    WindowNode* top = MakeWindow(1, Root(), 1, 2, 30, 20, 3);
    WindowNode* inner = MakeWindow(1, top);
    (void)inner;
    auto created = TakeEvents(2);
    ASSERT_EQ(created.size(), 1u);  // only the root's children concern the root
    EXPECT_EQ(created[0][0], CreateNotify);
    EXPECT_EQ(Card32(created[0].data(), 4), Root()->drawable.id);
    EXPECT_EQ(Card32(created[0].data(), 8), top->drawable.id);
    // Byte 20 holds the border width, the last argument given to MakeWindow for this window.
    EXPECT_EQ(Card16(created[0].data(), 20), 3u);

    ASSERT_EQ(SelectWindowEvents(top, clients_[2], SubstructureNotifyMask), 0);
    // Both ids are copied before the deletion, since the windows cannot be read afterwards.
    const std::uint32_t innerId = inner->drawable.id;
    const std::uint32_t topId = top->drawable.id;
    DeleteResource(topId, ResourceTypeNone);
    const auto destroyed = TakeEvents(2);
    ASSERT_EQ(destroyed.size(), 2u);  // deepest first
    // The inner window goes while its parent still exists, so that parent's selection can still
    // receive the event. The parent's own event then goes to the root's selection.
    EXPECT_EQ(Card32(destroyed[0].data(), 8), innerId);
    EXPECT_EQ(Card32(destroyed[0].data(), 4), topId);
    EXPECT_EQ(Card32(destroyed[1].data(), 8), topId);
    EXPECT_EQ(Card32(destroyed[1].data(), 4), Root()->drawable.id);
}

// A core pointer with a valuator class, a sprite on the screen and an activate-grab procedure
// that records what it is given.
class DeviceEvents : public EventFixture {
protected:
    // The base set-up has to run first, because the screen used here comes from its generation.
    // The sprite must be on that screen for events to carry the same-screen flag and a child
    // window.
    void SetUp() override
    {
        EventFixture::SetUp();
        pointer_.valuators = &valuators_;
        pointer_.activateGrab = RecordGrab;
        inputDevices.corePointer = &pointer_;
        sprite.logical.screen = generation_.Screen();
        // The list is a function-level static and outlives a single test, so grabs recorded by an
        // earlier one have to be dropped.
        grabs().clear();
    }

    static std::vector<GrabEntry>& grabs()
    {
        static std::vector<GrabEntry> list;
        return list;
    }
    // Static, so that it can be stored as the device's plain function pointer. It copies the
    // entry, which lets the tests inspect a grab after the delivery has returned.
    static void RecordGrab(InputDevice*, GrabEntry* grab, std::uint32_t, std::uint32_t, bool fromPassive)
    {
        EXPECT_TRUE(fromPassive);
        grabs().push_back(*grab);
    }

    // Sets only the type and the root position, as signed 16-bit values at bytes 20 and 22. The
    // window, child and window-relative fields stay zero for the delivery code to fill.
    Event DeviceEvent(int type, int rootX, int rootY)
    {
        Event e{};
        e[0] = static_cast<std::uint8_t>(type);
        const auto x = static_cast<std::int16_t>(rootX);
        const auto y = static_cast<std::int16_t>(rootY);
        std::memcpy(e.data() + 20, &x, 2);
        std::memcpy(e.data() + 22, &y, 2);
        return e;
    }

    InputDevice pointer_{};
    ValuatorState valuators_{};
};

// Only the topmost window selects the key at first, so each case starts at the bottom window and
// must climb past the middle one to succeed. The return value is the number of deliveries, and 0
// covers all three ways the walk can end early.
TEST_F(DeviceEvents, PropagationEndsAtAStopWindowADoNotPropagateBitOrARefusal)
{
    WindowNode* top = MakeWindow(1, Root(), 5, 6, 40, 30);
    WindowNode* middle = MakeWindow(1, top, 2, 3, 20, 20);
    WindowNode* bottom = MakeWindow(1, middle, 1, 1, 10, 10);
    ASSERT_EQ(SelectWindowEvents(top, clients_[2], KeyPressMask), 0);

    Event e = DeviceEvent(KeyPress, 20, 21);
    EXPECT_EQ(PropagateDeviceEvent(bottom, e.data(), nullptr, nullptr, &pointer_, 1), 1);
    auto got = TakeEvents(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Card32(got[0].data(), 8), Root()->drawable.id);
    EXPECT_EQ(Card32(got[0].data(), 12), top->drawable.id);
    EXPECT_EQ(Card32(got[0].data(), 16), middle->drawable.id);  // the child on the way up
    // Positions sent to a client are relative to the receiving window, so the window's absolute
    // origin is subtracted from the root position.
    EXPECT_EQ(static_cast<std::int16_t>(Card16(got[0].data(), 24)), 20 - top->drawable.x);
    EXPECT_EQ(static_cast<std::int16_t>(Card16(got[0].data(), 26)), 21 - top->drawable.y);
    EXPECT_EQ(got[0][30], 1);

    e = DeviceEvent(KeyPress, 20, 21);
    // With the middle window as the stop window, the walk ends one level below the selection and
    // never reaches it.
    EXPECT_EQ(PropagateDeviceEvent(bottom, e.data(), nullptr, middle, &pointer_, 1), 0);
    EXPECT_TRUE(TakeEvents(2).empty());

    bool mayDrop = false;
    ASSERT_EQ(SetDoNotPropagateMask(middle, clients_[1], KeyPressMask, &mayDrop), 0);
    e = DeviceEvent(KeyPress, 20, 21);
    EXPECT_EQ(PropagateDeviceEvent(bottom, e.data(), nullptr, nullptr, &pointer_, 1), 0);
    EXPECT_TRUE(TakeEvents(2).empty());
    // The block is lifted so that the next result of 0 can only be due to the grab.
    ASSERT_EQ(SetDoNotPropagateMask(middle, clients_[1], 0, &mayDrop), 0);

    // Under another client's grab the selector refuses, and the walk ends there.
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[3], KeyPressMask), 0);
    GrabEntry grab{};
    // A grab names its client through a resource id. Any id in the client's range would do, and
    // the base of the range is the simplest.
    grab.resourceId = clients_[3]->idBase;
    e = DeviceEvent(KeyPress, 20, 21);
    // Client 3, which holds the grab, has selected the key on the root. It still gets nothing,
    // because the refusal at the window below ends the walk before the root is tried.
    EXPECT_EQ(PropagateDeviceEvent(bottom, e.data(), &grab, nullptr, &pointer_, 1), 0);
    EXPECT_TRUE(TakeEvents(2).empty());
    EXPECT_TRUE(TakeEvents(3).empty());
    e = DeviceEvent(KeyPress, 20, 21);
    // At this level a refusal is -1, distinct from 0 for no interested client. That difference
    // tells the walk whether to stop or go on to the parent.
    EXPECT_EQ(DeliverToWindowSelectors(top, e.data(), 1, KeyPressMask, &grab, 0), -1);
}

// With the hint bit, a client is sent one motion event and then no more for that window until the
// remembered hint window is cleared. The test covers what clears it: the client itself, a new hint
// selection, and the window's destruction.
TEST_F(DeviceEvents, MotionHintWritesOnceUntilTheHintIsForgotten)
{
    WindowNode* window = MakeWindow(1, Root(), 0, 0, 40, 30);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], PointerMotionMask | PointerMotionHintMask), 0);
    for (int i = 0; i < 3; ++i) {
        Event e = DeviceEvent(MotionNotify, 5 + i, 5);
        // The result is 1 for all three motions though only one is written: a suppressed motion
        // still counts as delivered, so the walk does not carry it on to the parent.
        EXPECT_EQ(PropagateDeviceEvent(window, e.data(), nullptr, nullptr, &pointer_, 1), 1);
    }
    auto got = TakeEvents(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][1], 1);  // NotifyHint
    EXPECT_EQ(MotionHintWindow(), window);

    ClearMotionHintFor(&pointer_, clients_[3]);  // not a hint selector here
    EXPECT_EQ(MotionHintWindow(), window);
    ClearMotionHintFor(&pointer_, clients_[2]);
    EXPECT_EQ(MotionHintWindow(), nullptr);
    Event e = DeviceEvent(MotionNotify, 9, 5);
    EXPECT_EQ(PropagateDeviceEvent(window, e.data(), nullptr, nullptr, &pointer_, 1), 1);
    EXPECT_EQ(TakeEvents(2).size(), 1u);

    // Without the hint bit every motion is written, detail Normal.
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], PointerMotionMask), 0);
    e = DeviceEvent(MotionNotify, 10, 5);
    // A nonzero detail is put in beforehand to show that delivery overwrites it with 0.
    e[1] = 7;
    EXPECT_EQ(PropagateDeviceEvent(window, e.data(), nullptr, nullptr, &pointer_, 1), 1);
    got = TakeEvents(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][1], 0);

    // A client newly asking for hints forgets the hint window, unless the pointer is grabbed.
    EXPECT_EQ(MotionHintWindow(), window);
    GrabEntry grab{};
    pointer_.grab = &grab;
    ASSERT_EQ(SelectWindowEvents(window, clients_[3], PointerMotionMask | PointerMotionHintMask), 0);
    EXPECT_EQ(MotionHintWindow(), window);
    pointer_.grab = nullptr;
    // The hint bit has to be dropped first. Only a request that adds it counts as newly asking,
    // and client 3 already holds it from the request made under the grab.
    ASSERT_EQ(SelectWindowEvents(window, clients_[3], PointerMotionMask), 0);
    ASSERT_EQ(SelectWindowEvents(window, clients_[3], PointerMotionMask | PointerMotionHintMask), 0);
    EXPECT_EQ(MotionHintWindow(), nullptr);
    e = DeviceEvent(MotionNotify, 11, 5);
    EXPECT_EQ(PropagateDeviceEvent(window, e.data(), nullptr, nullptr, &pointer_, 1), 2);

    // A destroyed hint window is forgotten.
    EXPECT_EQ(MotionHintWindow(), window);
    // The remembered window is a bare pointer, so it must be cleared with the window or later
    // motions would be compared with freed memory.
    DeleteResource(window->drawable.id, ResourceTypeNone);
    EXPECT_EQ(MotionHintWindow(), nullptr);
}

// A delivered button press starts an implicit grab. When several clients take the event, the grab
// goes to the last one that did, with that client's own mask.
TEST_F(DeviceEvents, AButtonPressGrabsForTheLastClientThatTookIt)
{
    WindowNode* window = MakeWindow(1, Root(), 0, 0, 40, 30);
    ASSERT_EQ(SelectWindowEvents(window, clients_[1], ButtonPressMask), 0);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], KeyPressMask), 0);  // no button bit
    // ButtonPressMask is already held by client 1, so client 3 takes bit 0x8 instead. Widening the
    // delivery filter to both bits then gives two takers for one press, while client 2 matches
    // neither.
    ASSERT_EQ(SelectWindowEvents(window, clients_[3], 0x8 | OwnerGrabButtonMask), 0);

    Event press = DeviceEvent(ButtonPress, 3, 3);
    EXPECT_EQ(DeliverToWindowSelectors(window, press.data(), 1, ButtonPressMask | 0x8, nullptr, 0), 2);
    ASSERT_EQ(grabs().size(), 1u);
    EXPECT_EQ(ClientIndexOfId(grabs()[0].resourceId), 3);
    EXPECT_EQ(grabs()[0].window, window);
    EXPECT_EQ(grabs()[0].eventMask, 0x8 | OwnerGrabButtonMask);
    // The owner-events flag follows from the OwnerGrabButtonMask bit in client 3's selection.
    EXPECT_EQ(grabs()[0].flags & (GrabOwnerEvents | GrabKeyboardAsync | GrabPointerAsync),
              GrabOwnerEvents | GrabKeyboardAsync | GrabPointerAsync);

    // A sent press, or one delivered under a grab, starts none.
    press = DeviceEvent(ButtonPress | SentEventBit, 3, 3);
    EXPECT_EQ(DeliverToWindowSelectors(window, press.data(), 1, ButtonPressMask, nullptr, 0), 1);
    GrabEntry grab{};
    // The grab belongs to client 1, the selector of the press, so the event is delivered and not
    // refused. The list of recorded grabs must still not grow.
    grab.resourceId = clients_[1]->idBase;
    press = DeviceEvent(ButtonPress, 3, 3);
    EXPECT_EQ(DeliverToWindowSelectors(window, press.data(), 1, ButtonPressMask, &grab, 0), 1);
    EXPECT_EQ(grabs().size(), 1u);
}

// With the last argument true, the child is looked up in the sprite's trace, which runs from the
// root down to the pointer window: it is the entry after the event window, or 0 when that window
// is the last one.
TEST_F(DeviceEvents, TheChildIsFoundOnThePointerTrace)
{
    WindowNode* top = MakeWindow(1, Root(), 0, 0, 40, 30);
    WindowNode* inner = MakeWindow(1, top, 1, 1, 10, 10);
    spriteTrace.windows[0] = Root();
    spriteTrace.windows[1] = top;
    spriteTrace.windows[2] = inner;
    spriteTrace.count = 3;
    Event e = DeviceEvent(KeyPress, 4, 4);
    FillEventWindowFields(e.data(), Root(), 0, true);
    EXPECT_EQ(Card32(e.data(), 16), top->drawable.id);
    FillEventWindowFields(e.data(), inner, 0, true);
    EXPECT_EQ(Card32(e.data(), 16), 0u);

    sprite.logical.screen = nullptr;  // the pointer on another screen
    // Child 5 is passed in explicitly, yet it comes out as 0: off the pointer's screen, both the
    // child and the same-screen flag are cleared.
    FillEventWindowFields(e.data(), top, 5, false);
    EXPECT_EQ(e[30], 0);
    EXPECT_EQ(Card32(e.data(), 16), 0u);
}

// The result tells the caller what to do with its request: 2 means nobody selected the redirect, 0
// that the selector is the requesting client itself, and 1 that the event was sent to another
// client. Only the last case writes anything, so client 2 ends up with one event.
TEST_F(Events, RedirectsGoToTheOneSelector)
{
    WindowNode* window = MakeWindow(1, Root());
    Event e{};
    e[0] = 20;  // MapRequest
    EXPECT_EQ(RedirectToSelector(window, e.data(), 1, 0x100000, clients_[1]), 2);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], 0x100000), 0);
    EXPECT_EQ(RedirectToSelector(window, e.data(), 1, 0x100000, clients_[2]), 0);
    EXPECT_EQ(RedirectToSelector(window, e.data(), 1, 0x100000, clients_[1]), 1);
    EXPECT_EQ(TakeEvents(2).size(), 1u);
}

TEST_F(Events, MappingNotifyGoesToEveryRunningClient)
{
    // A client that has not finished connecting must not receive events, so client 3 is expected
    // to stay silent.
    clients_[3]->state = ClientState::ClientAwaitingAuth;
    clients_[1]->sequence = 12;
    BroadcastMappingNotify(MappingKeyboard, 8, 248);
    const auto got = TakeEvents(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], MappingNotify);
    // The sequence number is filled in per receiver, here from client 1's own count.
    EXPECT_EQ(Card16(got[0].data(), 2), 12u);
    EXPECT_EQ(got[0][4], MappingKeyboard);
    EXPECT_EQ(got[0][5], 8);
    EXPECT_EQ(got[0][6], 248);
    EXPECT_EQ(TakeEvents(2).size(), 1u);
    EXPECT_TRUE(TakeEvents(3).empty());
    BroadcastMappingNotify(0, 8, 248);  // modifier mapping: no key range
    // The first key 8 was passed in, but for this kind of mapping the field is sent as 0.
    EXPECT_EQ(TakeEvents(1)[0][5], 0);
}

// A swapper that writes only the type and the swapped sequence.
void SwapTypeAndSequence(const void* from, void* to)
{
    const auto* in = static_cast<const std::uint8_t*>(from);
    auto* out = static_cast<std::uint8_t*>(to);
    // Byte 1 and bytes 4 to 31 are deliberately left alone, so the test can see what the output
    // buffer held before the swapper ran.
    out[0] = in[0];
    out[2] = in[3];
    out[3] = in[2];
}

// Adds up events, not calls: one call reporting three events raises it by 3.
int callbackRuns = 0;
void CountWrites(CallbackChain**, void* callData)
{
    auto* data = static_cast<EventWriteCallbackData*>(callData);
    callbackRuns += data->count;
}

// Three events go to a byte-swapped client, but only the one with a real swap procedure is sent.
// The other two are dropped one by one without holding it back.
TEST_F(Events, ASwappedClientMissesEventsNobodyCanSwap)
{
    // The table is global, so its contents are copied to be put back at the end of the test.
    const auto savedTable = std::to_array(eventSwapTable);
    eventSwapTable[2] = SwapTypeAndSequence;
    eventSwapTable[64] = SwapNotImplemented;
    CallbackChain chain{};
    chain.call = CountWrites;
    EventWriteCallbacks = &chain;
    callbackRuns = 0;
    clients_[2]->swapped = true;

    std::uint8_t events[3][32];
    // The filler makes leftovers visible: any byte copied from the input unswapped would show up
    // as 0xAB.
    std::memset(events, 0xAB, sizeof events);
    events[0][0] = 64;
    events[1][0] = 2;
    events[2][0] = 100;  // an empty slot
    // The sequence bytes 01 02 must arrive as 02 01.
    std::memcpy(&events[1][2], "\x01\x02", 2);
    WriteClientEvents(clients_[2], 3, events);
    const auto got = TakeEvents(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 2);
    EXPECT_EQ(got[0][2], 2);
    EXPECT_EQ(got[0][3], 1);
    // The swapper never wrote these bytes, so zeros here mean it was handed a cleared buffer.
    for (int i = 4; i < 32; ++i)
        EXPECT_EQ(got[0][i], 0) << i;
    // The callback sees the events as the caller gave them, including the two that are then
    // dropped.
    EXPECT_EQ(callbackRuns, 3);

    // A client of the server's order gets the bytes as they are.
    WriteClientEvents(clients_[1], 3, events);
    // No swap is needed, so the table is not consulted and all three events of 32 bytes arrive, 96
    // in total.
    EXPECT_EQ(TakeBytes(1).size(), 96u);

    // The chain is a local variable, so the global pointer has to be cleared before the test
    // returns.
    EventWriteCallbacks = nullptr;
    std::copy(savedTable.begin(), savedTable.end(), eventSwapTable);
}

// Freeing a client destroys its windows, and with them the selections other clients made there.
// Those records must also leave the other clients' resource tables, or freeing these clients later
// would reach windows that no longer exist.
TEST_F(Events, WindowsOthersSelectedOnGoBeforeTheirClients)
{
    WindowNode* top = MakeWindow(1, Root());
    WindowNode* child = MakeWindow(1, top);
    ASSERT_EQ(SelectWindowEvents(top, clients_[2], KeyPressMask), 0);
    ASSERT_EQ(SelectWindowEvents(child, clients_[2], KeyPressMask), 0);
    ASSERT_EQ(SelectWindowEvents(child, clients_[3], KeyPressMask), 0);
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[3], SubstructureNotifyMask), 0);
    // Client 2 has one record on each of the two windows. Client 3 also has two, but one of them
    // is on the root, which client 1 does not own.
    EXPECT_EQ(clientTable[2].elements, 2);
    FreeClientResources(clients_[1]);
    EXPECT_EQ(clientTable[1].elements, 0);
    EXPECT_EQ(clientTable[2].elements, 0);
    EXPECT_EQ(clientTable[3].elements, 1);  // the root's record stays
    // This time the selector goes and the window stays: the record is unlinked from the root and
    // the root's deliverable mask is recomputed without it.
    FreeClientResources(clients_[3]);
    EXPECT_EQ(Root()->optional->otherClients, nullptr);
    EXPECT_EQ(Root()->deliverableEvents, 0u);
}

}  // namespace
