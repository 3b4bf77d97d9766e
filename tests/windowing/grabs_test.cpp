// Passive grabs: what a set of GrabKey, GrabButton and ungrab steps leaves each client
// holding, which grab a press activates, how active grabs deliver and end, and allocation
// failures in the middle of installing and removing.

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "tests/windowing/grab_fixture.h"
#include "windowing/window_map.h"

namespace {

// The random steps name only these four keys, so each of them can end up with its own coverage.
constexpr int KeyA = 38;
constexpr int KeyS = 39;
constexpr int KeyD = 40;
constexpr int KeyF = 41;
// Stands for every key (and 3 for every button) that no step names: all of them are covered
// alike.
constexpr int KeyOther = 52;
// No step names this modifier, so only a grab with AnyModifier covers it. It shows whether such a
// grab reaches states that nobody listed.
constexpr std::uint16_t ModifierOther = Mod1Mask;

const int NamedKeys[] = {KeyA, KeyS, KeyD, KeyF};
const int UniverseKeys[] = {KeyA, KeyS, KeyD, KeyF, KeyOther};
const int NamedButtons[] = {1, 2};
const int UniverseButtons[] = {1, 2, 3};
const std::uint16_t NamedModifiers[] = {0, ShiftMask, ControlMask, ShiftMask | ControlMask};
const std::uint16_t UniverseModifiers[] = {0, ShiftMask, ControlMask, ShiftMask | ControlMask, ModifierOther};

using Combination = std::pair<int, std::uint16_t>;  // key or button, modifier state
using Covered = std::set<Combination>;

// Each probe presses, notes the grab and releases again, so one probe leaves no grab behind to
// disturb the next. That lets a test ask about hundreds of combinations in a row without resetting
// anything.
class Grabs : public GrabFixture {
protected:
    // Press and release with the modifiers; the window and client of the grab the press
    // activated (null and 0 when none did).
    std::pair<WindowNode*, int> KeyActivates(int key, std::uint16_t modifiers)
    {
        SetModifiers(modifiers);
        Press(key);
        // Read between press and release, because the release clears the device's grab and with it
        // the only way to tell who was activated.
        std::pair<WindowNode*, int> seen{keyboard_->grab != nullptr ? keyboard_->grab->window : nullptr,
                                         GrabClient(keyboard_)};
        Release(key);
        EXPECT_EQ(keyboard_->grab, nullptr) << "the release of the activating key ends the grab";
        return seen;
    }
    std::pair<WindowNode*, int> ButtonActivates(int button, std::uint16_t modifiers)
    {
        SetModifiers(modifiers);
        PressButton(button);
        std::pair<WindowNode*, int> seen{pointer_->grab != nullptr ? pointer_->grab->window : nullptr,
                                         GrabClient(pointer_)};
        ReleaseButton(button);
        EXPECT_EQ(pointer_->grab, nullptr);
        return seen;
    }
};

// The brute-force model: what each client's grabs on each window stand for.
struct Model {
    // The flag in the key keeps button 1 apart from a key with the same number. A client that has
    // ungrabbed everything keeps an empty set here, which counts the same as no entry.
    std::map<std::tuple<bool, WindowNode*, int>, Covered> held;  // (keys, window, client)

    // Expands a request into the single combinations it stands for, with detail 0 matching every
    // key or button. For example, KeyA with AnyModifier gives 5 pairs, key 0 with ShiftMask also
    // gives 5, and key 0 with AnyModifier gives all 25 (15 for buttons). Grabbing and ungrabbing
    // then become plain set union and difference.
    static Covered Cover(bool keys, int detail, std::uint16_t modifiers)
    {
        Covered covered;
        for (int d : keys ? std::vector<int>(std::begin(UniverseKeys), std::end(UniverseKeys))
                          : std::vector<int>(std::begin(UniverseButtons), std::end(UniverseButtons))) {
            for (std::uint16_t m : UniverseModifiers) {
                if ((detail == 0 || detail == d) && (modifiers == AnyModifier || modifiers == m))
                    covered.insert({d, m});
            }
        }
        return covered;
    }

    // The client whose grab on the window covers the combination, or 0.
    int Holder(bool keys, WindowNode* window, Combination combination) const
    {
        // The order of the clients does not matter: the test adds a cover only when the other
        // client holds none of it, so at most one of them can hold a combination.
        for (int client : {1, 2}) {
            auto found = held.find({keys, window, client});
            if (found != held.end() && found->second.count(combination) != 0)
                return client;
        }
        return 0;
    }
};

// Windows from the root down to the window.
std::vector<WindowNode*> Chain(WindowNode* window)
{
    // Inserting each parent at the front turns the upward walk into root-first order, the order in
    // which the model looks for a grab.
    std::vector<WindowNode*> chain;
    for (WindowNode* w = window; w != nullptr; w = w->parent)
        chain.insert(chain.begin(), w);
    return chain;
}

TEST_F(Grabs, RandomStepsActivateWhatABruteForceModelPredicts)
{
    // Grabs are placed on the root and on three windows below it, so that one press can meet
    // candidates at several depths and the outermost has to win.
    WindowNode* windows[] = {Root(), a, a1, b};
    struct Place {
        Point point;
        WindowNode* window;
    };
    const Place places[] = {{InA1, a1}, {InB, b}, {InRoot, Root()}};
    WindowNode* const pointerRoot = FocusPointerRoot;
    WindowNode* const focuses[] = {FocusNone, pointerRoot, Root(), a, a1, b};
    Model model;
    int activations = 0;
    int refusals = 0;
    // The fixed seed makes a failing step repeatable. The generator's sequence is set by the C++
    // standard, and taking a remainder instead of using a library distribution keeps the picks the
    // same everywhere.
    std::mt19937 random(35);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 150; ++step) {
        const bool keys = pick(2) == 0;
        const int client = 1 + pick(2);
        WindowNode* window = windows[pick(4)];
        // One step in three or so asks for any key or button, and the next line does the same for
        // modifiers. Wide and narrow grabs therefore overlap often, which is what forces splits
        // and conflicts.
        const int detail = pick(3) == 0 ? 0 : keys ? NamedKeys[pick(4)] : NamedButtons[pick(2)];
        const std::uint16_t modifiers = pick(3) == 0 ? AnyModifier : NamedModifiers[pick(4)];
        const bool grab = pick(3) != 0;
        const Covered cover = Model::Cover(keys, detail, modifiers);
        const std::string what = "step " + std::to_string(step) + (grab ? " grab " : " ungrab ") +
                                 (keys ? "key " : "button ") + std::to_string(detail) + " modifiers " +
                                 std::to_string(modifiers) + " client " + std::to_string(client) + " window " +
                                 std::to_string(window->drawable.id);
        // This reference stays valid when the lookup of the other client below adds an entry,
        // since inserting into a std::map moves no existing element.
        Covered& mine = model.held[{keys, window, client}];
        if (grab) {
            // 3 - client turns 1 into 2 and 2 into 1. Only the other client's holdings can cause a
            // conflict; overlapping one's own earlier grab is allowed.
            const Covered& theirs = model.held[{keys, window, 3 - client}];
            bool overlaps = false;
            for (const Combination& combination : cover)
                overlaps = overlaps || theirs.count(combination) != 0;
            const int result = keys ? GrabKey(client, window, detail, modifiers)
                                    : GrabButton(client, window, detail, modifiers);
            // One shared combination is enough to refuse the whole request. The model then stays
            // unchanged, so the presses below would also reveal a refused grab that was partly
            // installed.
            ASSERT_EQ(result, overlaps ? BadAccess : Success) << what;
            refusals += overlaps ? 1 : 0;
            if (!overlaps)
                mine.insert(cover.begin(), cover.end());
        } else {
            // An ungrab must succeed even when the client holds nothing that it names, just as
            // erasing an absent combination from the set does nothing.
            ASSERT_TRUE(keys ? UngrabKey(client, window, detail, modifiers)
                             : UngrabButton(client, window, detail, modifiers))
                << what;
            for (const Combination& combination : cover)
                mine.erase(combination);
        }
        // After every step the whole behaviour is probed again, not just what the step touched. A
        // key step makes 3 places x 6 focuses x 25 combinations = 450 presses, a button step 3 x
        // 15 = 45.
        for (const Place& place : places) {
            MoveTo(place.point.x, place.point.y);
            ASSERT_EQ(sprite.window, place.window);
            const std::vector<WindowNode*> pointerChain = Chain(place.window);
            // The focus plays no part in button grabs, so buttons get a single pass, and the focus
            // is left as it is.
            for (WindowNode* focus : keys ? std::vector<WindowNode*>(std::begin(focuses), std::end(focuses))
                                          : std::vector<WindowNode*>{FocusNone}) {
                // Starts from the path root to pointer window, which is right for buttons, for a
                // focus that follows the pointer, and for a focus that is the pointer window or
                // one of its ancestors. The other cases replace it below.
                std::vector<WindowNode*> path = pointerChain;
                if (keys) {
                    // The two special focus values are not windows, so they are turned into the
                    // protocol's 0 and 1 before Id could be applied to them. The tests below rule
                    // them out in the same way before IsAncestorOf is reached.
                    ASSERT_EQ(SetFocus(focus == FocusNone ? 0u : focus == pointerRoot ? 1u : Id(focus)), 0);
                    // With the pointer in A1, a focus on A keeps the path root, A, A1, while a
                    // focus on B gives root, B and leaves the pointer's windows out. Without a
                    // focus there is no path, so no key grab can activate.
                    if (focus == FocusNone)
                        path.clear();
                    else if (focus != pointerRoot && focus != place.window && !IsAncestorOf(focus, place.window))
                        path = Chain(focus);
                }
                for (int d : keys ? std::vector<int>(std::begin(UniverseKeys), std::end(UniverseKeys))
                                  : std::vector<int>(std::begin(UniverseButtons), std::end(UniverseButtons))) {
                    for (std::uint16_t m : UniverseModifiers) {
                        std::pair<WindowNode*, int> expected{nullptr, 0};
                        for (WindowNode* w : path) {
                            // The first window on the path with a holder wins, so a grab on the
                            // root hides one for the same combination further down.
                            if (const int holder = model.Holder(keys, w, {d, m})) {
                                expected = {w, holder};
                                break;
                            }
                        }
                        const auto seen = keys ? KeyActivates(d, m) : ButtonActivates(d, m);
                        activations += seen.first != nullptr ? 1 : 0;
                        ASSERT_EQ(seen, expected)
                            << what << "; pressed " << d << " with " << m << " at " << Id(place.window) << " focus "
                            << reinterpret_cast<std::uintptr_t>(focus);
                    }
                }
            }
        }
        // Throws away what the presses delivered, so that events do not pile up over 150 steps.
        for (int i = 1; i <= 3; ++i)
            (void)TakeEvents(i);
    }
    // These two floors keep the test from passing emptily: if the steps seldom activated or
    // refused anything, agreement with the model would prove little.
    EXPECT_GT(activations, 100) << "the steps hardly grabbed anything";
    EXPECT_GT(refusals, 5) << "the steps hardly met a conflict";
}

// One combination cannot be cut out of an Any/Any grab with a single entry. Two are needed: KeyA
// with every modifier state but Shift, and every key but KeyA with every state.
TEST_F(Grabs, AnUngrabOfOneKeyWithShiftSplitsAnAnyKeyAnyModifierGrab)
{
    ASSERT_EQ(SetFocus(a1), 0);
    ASSERT_EQ(GrabKey(1, a, AnyKey, AnyModifier), Success);
    ASSERT_TRUE(UngrabKey(1, a, KeyA, ShiftMask));
    // The entry split off for KeyA comes first in the list, and the original grab, now with KeyA
    // excepted in its detail mask, comes second.
    const std::vector<GrabEntry*> grabs = PassiveGrabs(a);
    ASSERT_EQ(grabs.size(), 2u);
    EXPECT_EQ(grabs[0]->detail.exact, KeyA);
    EXPECT_EQ(grabs[0]->modifiers.exact, AnyModifier);
    ASSERT_NE(grabs[1]->detail.exceptionMask, nullptr);
    // The three presses check the hole itself, then the same key with another modifier, then
    // another key with the same modifier. Only the first may find nothing.
    EXPECT_EQ(KeyActivates(KeyA, ShiftMask), (std::pair<WindowNode*, int>{nullptr, 0}));
    EXPECT_EQ(KeyActivates(KeyA, ControlMask), (std::pair<WindowNode*, int>{a, 1}));
    EXPECT_EQ(KeyActivates(KeyS, ShiftMask), (std::pair<WindowNode*, int>{a, 1}));
}

// The ungrab may free the passive grab, masks and all, while the grab it started is active.
TEST_F(Grabs, AnActiveGrabOutlivesThePassiveGrabItCameFrom)
{
    ASSERT_EQ(SetFocus(a1), 0);
    ASSERT_EQ(GrabKey(1, a, AnyKey, AnyModifier), Success);
    ASSERT_TRUE(UngrabKey(1, a, KeyA, ShiftMask));
    // KeyS activates the entry that carries an exception mask, which is the case where a copied
    // mask pointer would be left dangling by the ungrab below.
    Press(KeyS);
    ASSERT_EQ(GrabClient(keyboard_), 1);
    // The device's active grab holds no mask pointers at all, so freeing the passive grab's masks
    // cannot affect it.
    EXPECT_EQ(keyboard_->grab->detail.exceptionMask, nullptr);
    EXPECT_EQ(keyboard_->grab->modifiers.exceptionMask, nullptr);
    ASSERT_TRUE(UngrabKey(1, a, AnyKey, AnyModifier));
    EXPECT_TRUE(PassiveGrabs(a).empty());
    // KeyD no longer has a passive grab, yet its press leaves the active grab in place. Releasing
    // KeyS, the key that started it, ends it even though KeyD is still down.
    Press(KeyD);
    EXPECT_EQ(GrabClient(keyboard_), 1);
    Release(KeyS);
    EXPECT_EQ(keyboard_->grab, nullptr);
}

TEST_F(Grabs, UngrabAnyButtonAnyModifierRemovesOnlyThatClientsGrabs)
{
    ASSERT_EQ(GrabButton(1, a, 1, 0), Success);
    ASSERT_EQ(GrabButton(1, a, AnyButton, ShiftMask), Success);
    // Client 2 has to pick a combination that client 1 does not hold. Button 2 with Control is
    // free, because client 1's any-button grab covers Shift alone; an overlap would give BadAccess
    // here.
    ASSERT_EQ(GrabButton(2, a, 2, ControlMask), Success);
    ASSERT_TRUE(UngrabButton(1, a, AnyButton, AnyModifier));
    const std::vector<GrabEntry*> left = PassiveGrabs(a);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ClientIndexOfId(left[0]->resourceId), 2);
}

// The protocol lets a new grab override the client's earlier one for the same combination; a
// window manager that grabs again at every focus change must not grow the list.
TEST_F(Grabs, ARepeatedGrabOfTheSameClientReplacesItsEarlierOne)
{
    // The first grab asks for presses only and the repeats for ButtonMasks, so the mask found at
    // the end shows that the newest request survived and not the first.
    ASSERT_EQ(GrabButton(1, a, 1, ShiftMask, nullptr, false, GrabModeAsync, ButtonPressMask), Success);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(GrabButton(1, a, 1, ShiftMask, nullptr, false, GrabModeAsync, ButtonMasks), Success);
    const std::vector<GrabEntry*> grabs = PassiveGrabs(a);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0]->eventMask, ButtonMasks);
    // The replacement still protects its combination from the other client, and the refused
    // request adds no entry to the list.
    EXPECT_EQ(GrabButton(2, a, 1, ShiftMask), BadAccess);
    EXPECT_EQ(PassiveGrabs(a).size(), 1u);
}

TEST_F(Grabs, AGrabWhoseConfineWindowIsUnmappedIsPassedOverForTheNext)
{
    // Both grabs cover button 1 and belong to one client. The confined one is preferred once it is
    // usable, so the first press tells them apart: no confine window means that the wider grab
    // took over.
    ASSERT_EQ(GrabButton(1, a, AnyButton, AnyModifier), Success);
    ASSERT_EQ(GrabButton(1, a, 1, AnyModifier, c), Success);
    PressButton(1);
    ASSERT_NE(pointer_->grab, nullptr);
    EXPECT_EQ(pointer_->grab->confineWindow, nullptr);
    ReleaseButton(1);
    // Mapping C is the only change between the two presses. The same button now activates the
    // confined grab, so being passed over did not remove it from the list.
    ASSERT_EQ(dixMapWindow(c, clients_[1]), 0);
    PressButton(1);
    ASSERT_NE(pointer_->grab, nullptr);
    EXPECT_EQ(pointer_->grab->confineWindow, c);
    ReleaseButton(1);
    EXPECT_EQ(pointer_->grab, nullptr);
}

TEST_F(Grabs, APressWhileAnotherButtonIsDownActivatesNothing)
{
    ASSERT_EQ(GrabButton(1, a, 1, AnyModifier), Success);
    // Nobody grabs button 2, so its press leaves the pointer free but with a button down. That
    // alone must keep the press of button 1 from activating its grab.
    PressButton(2);
    PressButton(1);
    EXPECT_EQ(pointer_->grab, nullptr);
    ReleaseButton(1);
    ReleaseButton(2);
    // With all buttons up again, the same press does activate, which shows that the grab itself
    // was in order all along.
    PressButton(1);
    EXPECT_EQ(GrabClient(pointer_), 1);
}

TEST_F(Grabs, KeyGrabsAreSoughtFromTheRootToTheFocusThenOnToThePointer)
{
    // The grab on the inner window is made first, so the result below cannot come from the order
    // of the requests; it comes from the walk, which meets A before A1.
    ASSERT_EQ(GrabKey(1, a1, KeyA, AnyModifier), Success);
    ASSERT_EQ(GrabKey(2, a, KeyA, AnyModifier), Success);
    ASSERT_EQ(SetFocus(a), 0);
    EXPECT_EQ(KeyActivates(KeyA, 0), (std::pair<WindowNode*, int>{a, 2}));
    ASSERT_TRUE(UngrabKey(2, a, KeyA, AnyModifier));
    EXPECT_EQ(KeyActivates(KeyA, 0), (std::pair<WindowNode*, int>{a1, 1})) << "below the focus, on to the pointer";
    ASSERT_EQ(SetFocus(b), 0);
    EXPECT_EQ(KeyActivates(KeyA, 0), (std::pair<WindowNode*, int>{nullptr, 0}));
    // Now the pointer and the focus are in separate branches. The grab on B is there to catch a
    // walk that wrongly goes on to the pointer window after reaching the focus.
    MoveTo(InB.x, InB.y);
    ASSERT_EQ(GrabKey(2, b, KeyA, AnyModifier), Success);
    ASSERT_EQ(SetFocus(a1), 0);
    EXPECT_EQ(KeyActivates(KeyA, 0), (std::pair<WindowNode*, int>{a1, 1})) << "the pointer lies outside the focus";
}

TEST_F(Grabs, TheReleaseOfTheActivatingKeyEndsTheGrabAnotherKeysDoesNot)
{
    ASSERT_EQ(SetFocus(a1), 0);
    ASSERT_EQ(GrabKey(1, a, KeyA, AnyModifier), Success);
    // Client 2 would hear these keys if there were no grab, so its empty queue at the end shows
    // that the grab diverts them.
    ASSERT_EQ(SelectWindowEvents(a1, clients_[2], KeyMasks), 0);
    Press(KeyA);
    Press(KeyS);
    Release(KeyS);
    EXPECT_EQ(GrabClient(keyboard_), 1);
    Release(KeyA);
    EXPECT_EQ(keyboard_->grab, nullptr);
    std::vector<int> seen;
    for (const Event& e : TakeEvents(1)) {
        // In a core key event, byte 0 is the type, byte 1 the key code, and bytes 12 to 15 the
        // event window.
        if (e[0] == KeyPress || e[0] == KeyRelease) {
            seen.push_back(e[0]);
            seen.push_back(e[1]);
            EXPECT_EQ(Card32(e.data(), 12), Id(a)) << "reported on the grab window";
        }
    }
    // The grab names KeyA only, but while it is active the holder also receives the press and
    // release of KeyS.
    EXPECT_EQ(seen, (std::vector<int>{KeyPress, KeyA, KeyPress, KeyS, KeyRelease, KeyS, KeyRelease, KeyA}));
    EXPECT_TRUE(TakeEvents(2).empty()) << "the focus window's own selector hears nothing under the grab";
}

TEST_F(Grabs, AnOwnerEventsGrabTriesTheClientsOwnSelectionsFirst)
{
    ASSERT_EQ(GrabButton(1, a, 1, AnyModifier, nullptr, true), Success);
    // The client selects releases but no presses on A1, so the two events take different ways: the
    // press is reported on the grab window A, the release on A1 through the client's own
    // selection.
    ASSERT_EQ(SelectWindowEvents(a1, clients_[1], ButtonReleaseMask), 0);
    PressButton(1);
    ReleaseButton(1);
    std::vector<std::pair<int, std::uint32_t>> seen;
    for (const Event& e : TakeEvents(1))
        if (e[0] == ButtonPress || e[0] == ButtonRelease)
            seen.push_back({e[0], Card32(e.data(), 12)});
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{{ButtonPress, Id(a)}, {ButtonRelease, Id(a1)}}));
    // Without owner events the grab window hears it.
    ASSERT_EQ(GrabButton(1, a, 1, AnyModifier), Success);
    PressButton(1);
    ReleaseButton(1);
    seen.clear();
    for (const Event& e : TakeEvents(1))
        if (e[0] == ButtonPress || e[0] == ButtonRelease)
            seen.push_back({e[0], Card32(e.data(), 12)});
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint32_t>>{{ButtonPress, Id(a)}, {ButtonRelease, Id(a)}}));
}

// The crossing events an ended pointer grab sends to client 1, which selects them on A1 and B.
class GrabEnds : public Grabs {
protected:
    // Setting up windows and selections may itself cause events, so the queue is emptied last and
    // each test starts with none.
    void SetUp() override
    {
        Grabs::SetUp();
        for (WindowNode* w : {a1, b})
            ASSERT_EQ(SelectWindowEvents(w, clients_[1], EnterWindowMask | LeaveWindowMask), 0);
        (void)TakeEvents(1);
    }
    std::vector<std::pair<int, int>> Crossings()  // type and mode
    {
        std::vector<std::pair<int, int>> seen;
        // Reading also empties the queue, so each call returns only the crossings since the
        // previous one. A test must therefore collect the grab's crossings before it ends the
        // grab.
        for (const Event& e : TakeEvents(1))
            if (e[0] == EnterNotify || e[0] == LeaveNotify)
                seen.push_back({e[0], e[30]});
        return seen;
    }
};

TEST_F(GrabEnds, UnmappingTheGrabWindowEndsTheGrabWithUngrabCrossings)
{
    GrabPointerActive(2, b, GrabModeAsync, GrabModeAsync);
    EXPECT_EQ(Crossings(), (std::vector<std::pair<int, int>>{{LeaveNotify, NotifyGrab}, {EnterNotify, NotifyGrab}}));
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(pointer_->grab, nullptr);
    // As if the pointer went from the grab window back to the pointer window.
    EXPECT_EQ(Crossings(),
              (std::vector<std::pair<int, int>>{{LeaveNotify, NotifyUngrab}, {EnterNotify, NotifyUngrab}}));
}

TEST_F(GrabEnds, UnmappingTheConfineWindowEndsTheGrab)
{
    // The grab window A stays mapped and only the confine window goes away, so the end of the grab
    // can be put down to the confinement alone.
    GrabPointerActive(2, a, GrabModeAsync, GrabModeAsync, ButtonMasks, b);
    EXPECT_EQ(pointer_->grab->confineWindow, b);
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(pointer_->grab, nullptr);
    EXPECT_FALSE(SpriteIsConfined());
}

TEST_F(GrabEnds, ClosingTheClientEndsItsGrabsAndThawsWhatTheyFroze)
{
    // The synchronous grab freezes the pointer. The keyboard grab that follows comes from the same
    // client, so it is accepted rather than answered with GrabFrozen.
    GrabPointerActive(2, a, GrabModeSync, GrabModeSync);
    ASSERT_EQ(GrabKeyboardActive(2, a, GrabModeAsync, GrabModeAsync), GrabSuccess);
    EXPECT_TRUE(pointer_->frozen);
    EXPECT_FALSE(keyboard_->frozen) << "the keyboard grab's asynchronous pointer mode drops nothing of the pointer's";
    // While the pointer is frozen, this motion is only queued. The sprite reaches B when the
    // client's grabs end and the queue is played back, which also leaves the queue empty.
    MoveTo(InB.x, InB.y);
    EndClientGrabs(clients_[2]);
    EXPECT_EQ(pointer_->grab, nullptr);
    EXPECT_EQ(keyboard_->grab, nullptr);
    EXPECT_FALSE(pointer_->frozen);
    EXPECT_EQ(sprite.window, b) << "the queued motion was replayed";
    EXPECT_EQ(frozenInput.head, nullptr);
}

TEST_F(GrabEnds, AKeyboardGrabIsToldWithGrabAndUngrabFocusEvents)
{
    ASSERT_EQ(SetFocus(a1), 0);
    ASSERT_EQ(SelectWindowEvents(a1, clients_[1], FocusChangeMask), 0);
    ASSERT_EQ(SelectWindowEvents(b, clients_[1], FocusChangeMask), 0);
    (void)TakeEvents(1);
    // Focus events carry their window at byte 4 and their mode at byte 8, unlike the crossing
    // events above with their mode at byte 30.
    const auto focusEvents = [&] {
        std::vector<std::tuple<int, std::uint32_t, int>> seen;  // type, window, mode
        for (const Event& e : TakeEvents(1))
            if (e[0] == FocusIn || e[0] == FocusOut)
                seen.emplace_back(e[0], Card32(e.data(), 4), e[8]);
        return seen;
    };
    // Client 2 takes the grab while client 1 watches, so the events tell how others see it: the
    // focus seems to move from A1 to B, and back when the grab ends, though nobody set it.
    ASSERT_EQ(GrabKeyboardActive(2, b, GrabModeAsync, GrabModeAsync), GrabSuccess);
    EXPECT_EQ(focusEvents(), (std::vector<std::tuple<int, std::uint32_t, int>>{{FocusOut, Id(a1), NotifyGrab},
                                                                               {FocusIn, Id(b), NotifyGrab}}));
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(keyboard_->grab, nullptr);
    EXPECT_EQ(focusEvents(), (std::vector<std::tuple<int, std::uint32_t, int>>{{FocusOut, Id(b), NotifyUngrab},
                                                                               {FocusIn, Id(a1), NotifyUngrab}}));
}

// GrabKeyboard's statuses, in the order they are checked.
TEST_F(Grabs, GrabCoreDeviceAnswersTheStatusesInOrder)
{
    int status = -1;
    // Malformed requests are answered with an error as the return value, and errorValue holds the
    // offending number, here the mode 2. Refusals further down return Success and put the reason
    // in status.
    EXPECT_EQ(GrabCoreDevice(clients_[1], keyboard_, 2, 0, Id(a), 0, 0, KeyMasks, &status), BadValue);
    EXPECT_EQ(clients_[1]->errorValue, 2u);
    EXPECT_EQ(GrabCoreDevice(clients_[1], keyboard_, 0, 0, Id(a), 3, 0, KeyMasks, &status), BadValue);
    EXPECT_EQ(GrabCoreDevice(clients_[1], keyboard_, 0, 0, Id(a) + 100, 0, 0, KeyMasks, &status), BadWindow);
    EXPECT_EQ(GrabKeyboardActive(1, c, GrabModeAsync, GrabModeAsync), GrabNotViewable);
    // Five seconds ahead of the server's clock is refused, as is a time before the current grab
    // further down. The accepted range lies between the two.
    EXPECT_EQ(GrabCoreDevice(clients_[1], keyboard_, 1, 1, Id(a), 0, ClockNow.milliseconds + 5000, KeyMasks, &status),
              Success);
    EXPECT_EQ(status, GrabInvalidTime);
    EXPECT_EQ(keyboard_->grab, nullptr);

    // Another client's synchronous pointer grab freezes the keyboard for everyone else.
    GrabPointerActive(2, b, GrabModeAsync, GrabModeSync);
    EXPECT_EQ(GrabKeyboardActive(1, a, GrabModeAsync, GrabModeAsync), GrabFrozen);
    EndClientGrabs(clients_[2]);
    EXPECT_EQ(GrabKeyboardActive(1, a, GrabModeAsync, GrabModeAsync), GrabSuccess);
    EXPECT_EQ(GrabKeyboardActive(2, b, GrabModeAsync, GrabModeAsync), AlreadyGrabbed);
    EXPECT_EQ(GrabClient(keyboard_), 1);
    // Copied before the next request, which is dated one millisecond earlier than this grab and
    // must lose to it even though the same client asks.
    const WideTimeStamp grabTime = keyboard_->grabTime;
    EXPECT_EQ(GrabCoreDevice(clients_[1], keyboard_, 1, 1, Id(a), 0, grabTime.milliseconds - 1, KeyMasks, &status),
              Success);
    EXPECT_EQ(status, GrabInvalidTime) << "earlier than the grab it would replace";
    EXPECT_EQ(GrabKeyboardActive(1, b, GrabModeAsync, GrabModeAsync), GrabSuccess) << "the holder grabs again";
    EXPECT_EQ(keyboard_->grab->window, b);
}

TEST_F(Grabs, DestroyingAWindowFreesItsPassiveGrabs)
{
    ASSERT_EQ(GrabKey(2, a1, KeyA, 0), Success);
    ASSERT_EQ(GrabButton(1, a1, 1, 0), Success);
    // The ids are noted first because the entries are freed along with the window. Afterwards they
    // can only be looked up by id, not through the old pointers.
    std::vector<std::uint32_t> ids;
    for (GrabEntry* g : PassiveGrabs(a1))
        ids.push_back(g->resourceId);
    DeleteResource(Id(a1), ResourceTypeNone);
    for (std::uint32_t id : ids)
        EXPECT_EQ(LookupResourceByType(id, ResourceTypePassiveGrab), nullptr);
}

// What a window's grab list holds, masks included.
std::vector<std::tuple<std::uint32_t, int, int, std::vector<std::uint32_t>, std::vector<std::uint32_t>>>
Snapshot(const std::vector<GrabEntry*>& grabs)
{
    // 8 words of 32 bits hold one bit for each of 256 details. An absent mask gives an empty
    // vector, so it does not compare equal to a mask of eight zero words.
    const auto bits = [](const std::uint32_t* mask) {
        return mask != nullptr ? std::vector<std::uint32_t>(mask, mask + 8) : std::vector<std::uint32_t>{};
    };
    // Values are copied instead of pointers, so a snapshot can still be compared after the entries
    // it came from have changed or been freed.
    std::vector<std::tuple<std::uint32_t, int, int, std::vector<std::uint32_t>, std::vector<std::uint32_t>>> shot;
    for (const GrabEntry* g : grabs)
        shot.emplace_back(g->resourceId, g->detail.exact, g->modifiers.exact, bits(g->detail.exceptionMask),
                          bits(g->modifiers.exceptionMask));
    return shot;
}

TEST_F(Grabs, AllocationFailuresLeaveTheWindowsGrabsAsTheyWere)
{
    struct Step {
        int key;
        std::uint16_t modifiers;
    };
    // Each ungrab changes masks, splits the Any grab or deletes grabs.
    const Step ungrabs[] = {{KeyD, ShiftMask},
                            {KeyD, AnyModifier},
                            {AnyKey, ShiftMask},
                            {KeyS, ShiftMask},
                            {AnyKey, AnyModifier}};
    // For KeyD with Shift, the Any/Any grab must be split. For any key with Shift, the KeyA grab
    // disappears whole and the wider ones get an exception. The last entry removes everything.
    for (const Step& ungrab : ungrabs) {
        // Clears what the previous round left, so each ungrab meets the same four overlapping
        // grabs. They can coexist because they belong to one client.
        ASSERT_TRUE(UngrabKey(1, a, AnyKey, AnyModifier));
        ASSERT_EQ(GrabKey(1, a, AnyKey, AnyModifier), Success);
        ASSERT_EQ(GrabKey(1, a, KeyA, ShiftMask), Success);
        ASSERT_EQ(GrabKey(1, a, AnyKey, ControlMask), Success);
        ASSERT_EQ(GrabKey(1, a, KeyS, AnyModifier), Success);
        bool succeeded = false;
        // Fails the first allocation, then the second, and so on. Once n exceeds the number of
        // allocations the removal makes, nothing fails and it succeeds. The limit of 100 only
        // stops a removal that never succeeds.
        for (int n = 1; !succeeded && n < 100; ++n) {
            const auto before = Snapshot(PassiveGrabs(a));
            // Built before the failure is armed, so that the count covers the allocations of the
            // removal alone.
            GrabEntry* grabTemplate = NewGrabRecord(1, keyboard_, a, 0, false, GrabModeAsync, GrabModeAsync, keyboard_,
                                                    ungrab.modifiers, KeyPress, ungrab.key, nullptr, nullptr);
            FailNthAllocation(n);
            succeeded = RemovePassiveGrab(grabTemplate);
            // Disarmed at once, so that a failure still pending cannot strike a later allocation.
            // The template remains the test's own and is freed whether or not the removal worked.
            FailNthAllocation(0);
            FreeGrabRecord(grabTemplate);
            if (!succeeded) {
                ASSERT_EQ(Snapshot(PassiveGrabs(a)), before) << "failure at allocation " << n;
            }
        }
        ASSERT_TRUE(succeeded);
    }
    // Installing: a failure leaves the list and the client's earlier grab as they were.
    ASSERT_EQ(GrabKey(1, b, KeyA, ShiftMask), Success);
    bool installed = false;
    for (int n = 1; !installed && n < 100; ++n) {
        const auto before = Snapshot(PassiveGrabs(b));
        // Same client, window and combination as the grab already there, so installing it means
        // both adding an entry and dropping the old one. A failure must not leave just one of
        // these done.
        GrabEntry* grab = NewGrabRecord(1, keyboard_, b, KeyPressMask, false, GrabModeAsync, GrabModeAsync, keyboard_,
                                        ShiftMask, KeyPress, KeyA, nullptr, nullptr);
        FailNthAllocation(n);
        const int result = InstallPassiveGrab(grab);
        FailNthAllocation(0);
        installed = result == Success;
        if (!installed) {
            ASSERT_EQ(result, BadAlloc);
            ASSERT_EQ(Snapshot(PassiveGrabs(b)), before) << "failure at allocation " << n;
        }
    }
    // One entry with the new record's event mask means that the old grab was replaced rather than
    // joined by a second.
    ASSERT_EQ(PassiveGrabs(b).size(), 1u);
    EXPECT_EQ(PassiveGrabs(b)[0]->eventMask, KeyPressMask);
}

}  // namespace
