// The keyboard focus: FocusIn and FocusOut as the protocol describes them for every kind of
// focus change, the request's time and argument rules, where key events go, and what a window
// that is unmapped or destroyed does to the focus.

#include <string>
#include <vector>

#include "server/protocol/errors.h"
#include "tests/windowing/device_fixture.h"

namespace {

constexpr std::uint32_t KeyPressMask = 0x1;

// One focus event as a client reads it.
struct Seen {
    int type;
    std::uint32_t window;
    int detail;
    int mode;
    bool operator==(const Seen&) const = default;
};

std::string Describe(const std::vector<Seen>& events)
{
    std::string text;
    for (const Seen& s : events)
        text += std::string(s.type == FocusIn    ? "In "
                            : s.type == FocusOut ? "Out "
                                                 : "Other ") +
                std::to_string(s.window) + " detail " + std::to_string(s.detail) + " mode " + std::to_string(s.mode) +
                "\n";
    return text;
}

// Tree (screen 64 x 48): A (0,0 30x40) holds A1 (2,2 20x20) holding A11 (2,2 8x8, so 4..12 on
// the screen); B (34,0 30x40) holds B1 (2,2 10x10, 36..46). Client 1 selects FocusChange on
// every window and the root, and so sees the whole sequence of a change.
class Focus : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        a = Mapped(Root(), 0, 0, 30, 40);
        a1 = Mapped(a, 2, 2, 20, 20);
        a11 = Mapped(a1, 2, 2, 8, 8);
        b = Mapped(Root(), 34, 0, 30, 40);
        b1 = Mapped(b, 2, 2, 10, 10);
        for (WindowNode* w : {Root(), a, a1, a11, b, b1})
            ASSERT_EQ(SelectWindowEvents(w, clients_[1], FocusChangeMask), 0);
        (void)TakeEvents(1);
    }

    std::vector<Seen> FocusEvents()
    {
        std::vector<Seen> seen;
        for (const Event& e : TakeEvents(1))
            seen.push_back({e[0], Card32(e.data(), 4), e[1], e[8]});
        return seen;
    }

    WindowNode* a = nullptr;
    WindowNode* a1 = nullptr;
    WindowNode* a11 = nullptr;
    WindowNode* b = nullptr;
    WindowNode* b1 = nullptr;
};

struct Point {
    int x, y;
};
constexpr Point InRoot{32, 44}, InA{25, 30}, InA1{18, 18}, InA11{6, 6}, InB1{40, 5};

// Written from the protocol's description of FocusIn and FocusOut: with the pointer in P, the
// windows between the focus and P that the focus covers get Pointer details; a change between
// windows is Ancestor/Virtual/Inferior along one line of the tree, else Nonlinear with
// NonlinearVirtual on the windows between the two and their common ancestor; None and
// PointerRoot are told on the root with details None and PointerRoot.
TEST_F(Focus, EventsFollowTheProtocolForEveryKindOfChange)
{
    const std::uint32_t root = Id(Root());
    constexpr int I = FocusIn, O = FocusOut;
    constexpr int Anc = NotifyAncestor, Vir = NotifyVirtual, Inf = NotifyInferior, Non = NotifyNonlinear,
                  NV = NotifyNonlinearVirtual, Ptr = NotifyPointer, PR = NotifyPointerRoot, No = NotifyDetailNone;
    struct Case {
        const char* name;
        Point pointer;
        std::uint32_t from;  // 0 None, 1 PointerRoot, else a window id
        std::uint32_t to;
        std::vector<Seen> expected;
    };
    const std::vector<Case> cases = {
        {"None to a child of the root holding the pointer",
         InA1,
         0,
         Id(a),
         {{O, root, No, 0}, {I, root, NV, 0}, {I, Id(a), Non, 0}, {I, Id(a1), Ptr, 0}}},
        {"None to a window below the pointer's window",
         InA1,
         0,
         Id(a11),
         {{O, root, No, 0}, {I, root, NV, 0}, {I, Id(a), NV, 0}, {I, Id(a1), NV, 0}, {I, Id(a11), Non, 0}}},
        {"None to the root", InA, 0, root, {{O, root, No, 0}, {I, root, Non, 0}, {I, Id(a), Ptr, 0}}},
        {"PointerRoot to a window holding the pointer",
         InA11,
         1,
         Id(a),
         {{O, Id(a11), Ptr, 0},
          {O, Id(a1), Ptr, 0},
          {O, Id(a), Ptr, 0},
          {O, root, Ptr, 0},
          {O, root, PR, 0},
          {I, root, NV, 0},
          {I, Id(a), Non, 0},
          {I, Id(a1), Ptr, 0},
          {I, Id(a11), Ptr, 0}}},
        {"a window to its ancestor, the pointer elsewhere",
         InB1,
         Id(a11),
         Id(a),
         {{O, Id(a11), Anc, 0}, {O, Id(a1), Vir, 0}, {I, Id(a), Inf, 0}}},
        {"a window to the root, the pointer in another branch",
         InB1,
         Id(a1),
         root,
         {{O, Id(a1), Anc, 0}, {O, Id(a), Vir, 0}, {I, root, Inf, 0}, {I, Id(b), Ptr, 0}, {I, Id(b1), Ptr, 0}}},
        {"a window to its ancestor with the pointer in the window",
         InA11,
         Id(a11),
         Id(a),
         {{O, Id(a11), Anc, 0}, {O, Id(a1), Vir, 0}, {I, Id(a), Inf, 0}}},
        {"a window to an inferior, the pointer in the window",
         InA,
         Id(a),
         Id(a11),
         {{O, Id(a), Inf, 0}, {I, Id(a1), Vir, 0}, {I, Id(a11), Anc, 0}}},
        {"the root to an inferior, the pointer in another branch",
         InB1,
         root,
         Id(a1),
         {{O, Id(b1), Ptr, 0}, {O, Id(b), Ptr, 0}, {O, root, Inf, 0}, {I, Id(a), Vir, 0}, {I, Id(a1), Anc, 0}}},
        {"a window to an inferior that holds the pointer",
         InA11,
         Id(a),
         Id(a1),
         {{O, Id(a), Inf, 0}, {I, Id(a1), Anc, 0}}},
        {"unrelated windows, the pointer in the first",
         InA11,
         Id(a11),
         Id(b1),
         {{O, Id(a11), Non, 0}, {O, Id(a1), NV, 0}, {O, Id(a), NV, 0}, {I, Id(b), NV, 0}, {I, Id(b1), Non, 0}}},
        {"unrelated windows, the pointer below the first",
         InA11,
         Id(a),
         Id(b1),
         {{O, Id(a11), Ptr, 0}, {O, Id(a1), Ptr, 0}, {O, Id(a), Non, 0}, {I, Id(b), NV, 0}, {I, Id(b1), Non, 0}}},
        {"unrelated windows, the pointer below the second",
         InB1,
         Id(a1),
         Id(b),
         {{O, Id(a1), Non, 0}, {O, Id(a), NV, 0}, {I, Id(b), Non, 0}, {I, Id(b1), Ptr, 0}}},
        {"a window to None, the pointer below it",
         InA11,
         Id(a1),
         0,
         {{O, Id(a11), Ptr, 0}, {O, Id(a1), Non, 0}, {O, Id(a), NV, 0}, {O, root, NV, 0}, {I, root, No, 0}}},
        {"a window to PointerRoot, the pointer elsewhere",
         InB1,
         Id(a1),
         1,
         {{O, Id(a1), Non, 0},
          {O, Id(a), NV, 0},
          {O, root, NV, 0},
          {I, root, PR, 0},
          {I, root, Ptr, 0},
          {I, Id(b), Ptr, 0},
          {I, Id(b1), Ptr, 0}}},
        {"PointerRoot to None",
         InB1,
         1,
         0,
         {{O, Id(b1), Ptr, 0}, {O, Id(b), Ptr, 0}, {O, root, Ptr, 0}, {O, root, PR, 0}, {I, root, No, 0}}},
        {"None to PointerRoot",
         InA1,
         0,
         1,
         {{O, root, No, 0}, {I, root, PR, 0}, {I, root, Ptr, 0}, {I, Id(a), Ptr, 0}, {I, Id(a1), Ptr, 0}}},
        {"PointerRoot with the pointer on the root to None",
         InRoot,
         1,
         0,
         {{O, root, Ptr, 0}, {O, root, PR, 0}, {I, root, No, 0}}},
        {"a window to itself", InA, Id(a), Id(a), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveTo(c.pointer.x, c.pointer.y);
        ASSERT_EQ(SetFocus(c.from), 0);
        (void)TakeEvents(1);
        ASSERT_EQ(SetFocus(c.to), 0);
        const std::vector<Seen> seen = FocusEvents();
        EXPECT_EQ(seen, c.expected) << "seen:\n" << Describe(seen) << "expected:\n" << Describe(c.expected);
    }
}

TEST_F(Focus, AKeymapStateSelectorGetsTheKeysDownAfterFocusIn)
{
    ASSERT_EQ(SetFocus(b), 0);
    ASSERT_EQ(SelectWindowEvents(a, clients_[2], FocusChangeMask | KeymapStateMask), 0);
    clients_[2]->sequence = 0x1234;
    Press(38);
    Press(66);
    (void)TakeEvents(1);
    ASSERT_EQ(SetFocus(a), 0);
    const std::vector<Event> events = TakeEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0][0], FocusIn);
    EXPECT_EQ(Card16(events[0].data(), 2), 0x1234);
    EXPECT_EQ(events[1][0], KeymapNotify);
    // Bytes 1 to 31 are the bits of keys 8 to 255; there is no sequence number.
    Event expected{};
    expected[0] = KeymapNotify;
    expected[38 / 8] = 1 << (38 % 8);
    expected[66 / 8] = 1 << (66 % 8);
    EXPECT_EQ(events[1], expected);
}

TEST_F(Focus, TheRequestKeepsItsTimeAndArgumentRules)
{
    const std::uint32_t now = ClockNow.milliseconds;
    ASSERT_EQ(SetFocus(Id(a), RevertToNone, now), 0);
    EXPECT_EQ(FocusWindow(), a);
    (void)TakeEvents(1);
    // Earlier than the last change, or later than the server's time: success, nothing changes.
    for (const std::uint32_t time : {now - 1, ClockNow.milliseconds + 1000}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(SetFocus(Id(b), RevertToParent, time), 0);
        EXPECT_EQ(FocusWindow(), a);
        EXPECT_EQ(keyboard_->focus->revert, RevertToNone);
        EXPECT_TRUE(TakeEvents(1).empty());
    }
    WindowNode* unmapped = MakeWindow(1, Root(), 0, 0, 5, 5);
    EXPECT_EQ(SetFocus(unmapped), BadMatch);
    EXPECT_EQ(SetFocus(0x4FFFFF), BadWindow);
    EXPECT_EQ(clients_[1]->errorValue, 0x4FFFFFu);
    EXPECT_EQ(SetFocus(Id(b), RevertToFollowKeyboard), BadValue);
    EXPECT_EQ(clients_[1]->errorValue, 3u);
    EXPECT_EQ(SetFocus(Id(b), 4), BadValue);
    EXPECT_EQ(FocusWindow(), a);
    // The shell follows Windows' activation as the server's client, reverting to the parent.
    EXPECT_EQ(dixSetInputFocus(serverClient, keyboard_, Id(b1), RevertToParent, 0, true), 0);
    EXPECT_EQ(FocusWindow(), b1);
    EXPECT_EQ(keyboard_->focus->revert, RevertToParent);
    // The trace holds the ancestors from the root down to the focus.
    ASSERT_EQ(keyboard_->focus->traceGood, 3);
    EXPECT_EQ(keyboard_->focus->trace[0], Root());
    EXPECT_EQ(keyboard_->focus->trace[1], b);
    EXPECT_EQ(keyboard_->focus->trace[2], b1);
    EXPECT_EQ(SetFocus(PointerRootId), 0);
    EXPECT_EQ(FocusWindow(), FocusPointerRoot);
    EXPECT_EQ(keyboard_->focus->traceGood, 0);
}

TEST_F(Focus, UnmappingTheFocusRevertsAsItsModeSays)
{
    const std::uint32_t root = Id(Root());
    MoveTo(InB1.x, InB1.y);
    // To the parent: the nearest ancestor still realized, and the mode becomes None.
    ASSERT_EQ(SetFocus(a11, RevertToParent), 0);
    (void)TakeEvents(1);
    ASSERT_EQ(dixUnmapWindow(a1, false), 0);
    EXPECT_EQ(FocusWindow(), a);
    EXPECT_EQ(keyboard_->focus->revert, RevertToNone);
    EXPECT_EQ(keyboard_->focus->traceGood, 2);
    EXPECT_EQ(FocusEvents(), (std::vector<Seen>{{FocusOut, Id(a11), NotifyAncestor, 0},
                                                {FocusOut, Id(a1), NotifyVirtual, 0},
                                                {FocusIn, Id(a), NotifyInferior, 0}}));
    // To None, then no further revert.
    ASSERT_EQ(dixUnmapWindow(a, false), 0);
    EXPECT_EQ(FocusWindow(), FocusNone);
    EXPECT_EQ(FocusEvents(), (std::vector<Seen>{{FocusOut, Id(a), NotifyNonlinear, 0},
                                                {FocusOut, root, NotifyNonlinearVirtual, 0},
                                                {FocusIn, root, NotifyDetailNone, 0}}));
    // To PointerRoot: FocusIn PointerRoot on the root, and Pointer down to the pointer window.
    MoveTo(InRoot.x, InRoot.y);
    ASSERT_EQ(SetFocus(b, RevertToPointerRoot), 0);
    (void)TakeEvents(1);
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(FocusWindow(), FocusPointerRoot);
    EXPECT_EQ(keyboard_->focus->traceGood, 0);
    EXPECT_EQ(FocusEvents(), (std::vector<Seen>{{FocusOut, Id(b), NotifyNonlinear, 0},
                                                {FocusOut, root, NotifyNonlinearVirtual, 0},
                                                {FocusIn, root, NotifyPointerRoot, 0},
                                                {FocusIn, root, NotifyPointer, 0}}));
}

// The grab procedures as a device's grab code will set them; each end is recorded.
std::vector<InputDevice*> endedGrabs;

void EndGrab(InputDevice* device)
{
    endedGrabs.push_back(device);
    device->grab = nullptr;
}

TEST_F(Focus, RemovalEndsTheGrabsOnTheWindowAndChangesUnderAGrabAreWhileGrabbed)
{
    endedGrabs.clear();
    keyboard_->grabCopy.window = b;
    keyboard_->grab = &keyboard_->grabCopy;
    keyboard_->deactivateGrab = EndGrab;
    pointer_->grabCopy.window = Root();
    pointer_->grabCopy.confineWindow = a1;
    pointer_->grab = &pointer_->grabCopy;
    pointer_->deactivateGrab = EndGrab;
    MoveTo(InRoot.x, InRoot.y);
    ASSERT_EQ(SetFocus(a11, RevertToParent), 0);
    for (const Seen& seen : FocusEvents())
        EXPECT_EQ(seen.mode, NotifyWhileGrabbed);
    // The pointer grab's confine window goes: the grab ends; the focus reverts while the
    // keyboard is still grabbed.
    ASSERT_EQ(dixUnmapWindow(a1, false), 0);
    EXPECT_EQ(endedGrabs, (std::vector<InputDevice*>{pointer_}));
    EXPECT_EQ(FocusWindow(), a);
    EXPECT_EQ(FocusEvents(), (std::vector<Seen>{{FocusOut, Id(a11), NotifyAncestor, NotifyWhileGrabbed},
                                                {FocusOut, Id(a1), NotifyVirtual, NotifyWhileGrabbed},
                                                {FocusIn, Id(a), NotifyInferior, NotifyWhileGrabbed}}));
    // The keyboard grab's window goes: that grab ends, before the focus is looked at.
    ASSERT_EQ(SetFocus(b1, RevertToParent), 0);
    (void)TakeEvents(1);
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(endedGrabs, (std::vector<InputDevice*>{pointer_, keyboard_}));
    EXPECT_EQ(FocusWindow(), Root());
    for (const Seen& seen : FocusEvents())
        EXPECT_EQ(seen.mode, NotifyNormal);
}

TEST_F(Focus, DestroyingAMappedAncestorOfTheFocusRevertsItFirst)
{
    ASSERT_EQ(SetFocus(a11, RevertToParent), 0);
    DeleteResource(Id(a), ResourceTypeNone);
    EXPECT_EQ(FocusWindow(), Root());
    EXPECT_EQ(keyboard_->focus->traceGood, 1);
    EXPECT_EQ(keyboard_->focus->trace[0], Root());
}

TEST_F(Focus, AFocusAHundredThousandLevelsDeepIsSetAndReverted)
{
    constexpr int Depth = 100000;
    // Each window gets a record of its own, as one with a property or a cursor would: the
    // inherited attributes are then found at the parent, not at the far-away root.
    WindowNode* top = MakeWindow(1, Root(), 0, 0, 4, 4);
    ASSERT_TRUE(EnsureWindowOptional(top));
    WindowNode* deepest = top;
    // Mapped bottom up, so that only mapping the top realizes the chain, in one walk.
    std::vector<WindowNode*> chain{top};
    for (int i = 1; i < Depth; ++i) {
        deepest = MakeWindow(1, deepest, 0, 0, 4, 4);
        ASSERT_NE(deepest, nullptr);
        ASSERT_TRUE(EnsureWindowOptional(deepest));
        chain.push_back(deepest);
    }
    for (auto at = chain.rbegin(); at != chain.rend(); ++at)
        ASSERT_EQ(dixMapWindow(*at, clients_[1]), 0);
    ASSERT_TRUE(IsRealized(deepest));
    MoveTo(InRoot.x, InRoot.y);
    ASSERT_EQ(SetFocus(deepest, RevertToParent), 0);
    EXPECT_EQ(keyboard_->focus->traceGood, Depth + 1);
    EXPECT_EQ(keyboard_->focus->trace[Depth], deepest);
    ASSERT_EQ(dixUnmapWindow(top, false), 0);
    EXPECT_EQ(FocusWindow(), Root());
    EXPECT_EQ(keyboard_->focus->traceGood, 1);
}

// Where a key goes without a grab, pressed and released over the windows of the tree.
TEST_F(Focus, KeysGoToTheFocusOrWhereThePointerIsInsideIt)
{
    for (WindowNode* w : {Root(), a, a1, a11, b, b1})
        ASSERT_EQ(SelectWindowEvents(w, clients_[1], 0), 0);
    struct Case {
        const char* name;
        std::uint32_t focus;
        Point pointer;
        std::vector<WindowNode*> selecting;  // client 2 selects KeyPress on these
        WindowNode* receiver;  // null: nobody gets the key
        std::uint32_t child;
    };
    const std::vector<Case> cases = {
        {"focus None", FocusNoneId, InA11, {Root(), a, a1, a11}, nullptr, 0},
        {"PointerRoot delivers from the pointer window", PointerRootId, InA11, {a}, a, Id(a1)},
        {"inside the focus the key propagates up to it", Id(a), InA11, {a1}, a1, Id(a11)},
        {"inside the focus and nobody below selects", Id(a), InA11, {a}, a, Id(a1)},
        {"no propagation past the focus", Id(a), InA11, {Root()}, nullptr, 0},
        {"outside the focus the focus gets it", Id(a), InB1, {a, b1}, a, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveTo(c.pointer.x, c.pointer.y);
        ASSERT_EQ(SetFocus(c.focus), 0);
        for (WindowNode* w : c.selecting)
            ASSERT_EQ(SelectWindowEvents(w, clients_[2], KeyPressMask), 0);
        Press(38);
        Release(38);
        const std::vector<Event> events = TakeEvents(2);
        if (c.receiver == nullptr) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0][0], KeyPress);
            EXPECT_EQ(events[0][1], 38);
            EXPECT_EQ(Card32(events[0].data(), 12), Id(c.receiver));
            EXPECT_EQ(Card32(events[0].data(), 16), c.child);
            EXPECT_EQ(static_cast<std::int16_t>(Card16(events[0].data(), 20)), c.pointer.x);
            EXPECT_EQ(static_cast<std::int16_t>(Card16(events[0].data(), 24)), c.pointer.x - c.receiver->drawable.x);
        }
        for (WindowNode* w : c.selecting)
            ASSERT_EQ(SelectWindowEvents(w, clients_[2], 0), 0);
    }
}

}  // namespace
