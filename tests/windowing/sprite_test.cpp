// The pointer sprite on the test device: the window under the pointer, the crossing events a
// move sends (written from the protocol's description of EnterNotify and LeaveNotify), motion
// delivery, confinement to the screen and the row scan into a shape.

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "render/region/mi_region.h"
#include "server/screen.h"
#include "tests/windowing/event_fixture.h"
#include "windowing/cursor.h"
#include "windowing/sprite.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

// The cursor slots of the screen while a test runs: each call is logged with its arguments,
// and the bounds are the hot-spot box itself, as the pointer layer makes them.
std::vector<std::string> cursorLog;

void ConfineCursor(ScreenRecord*, const Box* box)
{
    cursorLog.push_back("ConfineCursor=" + std::to_string(box->x1) + "," + std::to_string(box->y1) + "," +
                        std::to_string(box->x2) + "," + std::to_string(box->y2));
}
void CursorBounds(ScreenRecord*, CursorRecord*, const Box* hotBox, Box* bounds)
{
    cursorLog.push_back("CursorBounds");
    *bounds = *hotBox;
}
bool DisplayCursorShape(ScreenRecord*, CursorRecord*)
{
    cursorLog.push_back("DisplayCursorShape");
    return true;
}
bool MoveCursorTo(ScreenRecord*, int x, int y, bool generateEvent)
{
    cursorLog.push_back("MoveCursorTo=" + std::to_string(x) + "," + std::to_string(y) + "," +
                        (generateEvent ? "1" : "0"));
    return true;
}

std::vector<std::string> LogOf(const std::string& line)
{
    std::vector<std::string> lines;
    for (const std::string& l : cursorLog) {
        if (l == line)
            lines.push_back(l);
    }
    return lines;
}

constexpr std::uint32_t EnterWindowMask = 0x10;
constexpr std::uint32_t LeaveWindowMask = 0x20;
constexpr std::uint32_t CrossingMasks = EnterWindowMask | LeaveWindowMask;

// One crossing event as a client reads it.
struct Crossing {
    int type;
    std::uint32_t window;
    int detail;
    std::uint32_t child;
    bool operator==(const Crossing&) const = default;
};

std::string Describe(const std::vector<Crossing>& events)
{
    std::string text;
    for (const Crossing& c : events)
        text += (c.type == EnterNotify   ? "Enter "
                 : c.type == LeaveNotify ? "Leave "
                                         : "Other ") +
                std::to_string(c.window) + " detail " + std::to_string(c.detail) + " child " +
                std::to_string(c.child) + "\n";
    return text;
}

class Sprite : public EventFixture {
protected:
    void SetUp() override
    {
        EventFixture::SetUp();
        pointer_.buttons = &buttons_;
        MakeCorePointer(&pointer_);
        keyboard_.keys = &keys_;
        MakeCoreKeyboard(&keyboard_);
        // A root cursor the test owns; its count is high enough that no release frees it.
        rootBits_.xhot = 1;
        rootCursor_ = {&rootBits_, 0, 0, 0, 0, 0, 0, 100, {}};
        ASSERT_TRUE(EnsureWindowOptional(Root()));
        Root()->optional->cursor = &rootCursor_;
        Root()->flags &= ~CursorIsNoneFlag;
        ScreenRecord* screen = generation_.Screen();
        saved_ = *screen;
        screen->ConfineCursor = ConfineCursor;
        screen->CursorBounds = CursorBounds;
        screen->DisplayCursorShape = DisplayCursorShape;
        screen->MoveCursorTo = MoveCursorTo;
        cursorLog.clear();
        InitSpriteOnRoot(Root());
    }

    void TearDown() override
    {
        ReleaseSpriteCursor();
        ScreenRecord* screen = generation_.Screen();
        screen->ConfineCursor = saved_.ConfineCursor;
        screen->CursorBounds = saved_.CursorBounds;
        screen->DisplayCursorShape = saved_.DisplayCursorShape;
        screen->MoveCursorTo = saved_.MoveCursorTo;
        if (Root()->optional != nullptr)
            Root()->optional->cursor = nullptr;
        EventFixture::TearDown();
    }

    WindowNode* Mapped(WindowNode* parent, int x, int y, unsigned width, unsigned height, unsigned border = 0)
    {
        WindowNode* window = MakeWindow(1, parent, x, y, width, height, border);
        if (window != nullptr) {
            EXPECT_EQ(dixMapWindow(window, clients_[1]), 0);
        }
        return window;
    }

    // A device motion to the root position, through the core pointer's input procedure.
    void MoveTo(int x, int y)
    {
        std::uint8_t event[32] = {};
        event[0] = MotionNotify;
        const std::uint32_t time = ClockNow.milliseconds + 1;
        std::memcpy(event + 4, &time, sizeof time);
        const auto rootX = static_cast<std::int16_t>(x);
        const auto rootY = static_cast<std::int16_t>(y);
        std::memcpy(event + 20, &rootX, 2);
        std::memcpy(event + 22, &rootY, 2);
        pointer_.currentInput(event, &pointer_, 1);
    }

    std::vector<Crossing> Crossings(const std::vector<Event>& events)
    {
        std::vector<Crossing> seen;
        for (const Event& e : events)
            seen.push_back({e[0], Card32(e.data(), 12), e[1], Card32(e.data(), 16)});
        return seen;
    }

    std::uint32_t Id(const WindowNode* window) const { return window->drawable.id; }

    ScreenRecord saved_{};
    CursorBitsRecord rootBits_{};
    CursorRecord rootCursor_{};
    InputDevice pointer_{};
    ButtonState buttons_{};
    InputDevice keyboard_{};
    KeyState keys_{};
};

TEST_F(Sprite, StartsAtTheCentreOfScreenZeroThroughTheCursorSlots)
{
    EXPECT_EQ(sprite.window, Root());
    EXPECT_EQ(PointerRootWindow(), Root());
    EXPECT_EQ(sprite.logical.x, 32);
    EXPECT_EQ(sprite.logical.y, 24);
    EXPECT_EQ(sprite.physical.screen, generation_.Screen());
    EXPECT_EQ(PointerCursor(), &rootCursor_);
    EXPECT_FALSE(SpriteIsConfined());
    EXPECT_EQ(cursorLog, (std::vector<std::string>{"CursorBounds", "ConfineCursor=0,0,64,48", "MoveCursorTo=32,24,0",
                                                   "DisplayCursorShape"}));
}

// Tree (screen 64 x 48): A (0,0 30x40) holds A1 (2,2 20x20) holding A11 (2,2 8x8, so 4..12
// on the screen); B (34,0 30x40) holds B1 (2,2 10x10, 36..46). Every window, the root too,
// selects EnterWindow and LeaveWindow for one client, which thus sees the whole sequence.
// Per the protocol a LeaveNotify names the child of the event window that held the pointer
// before the move, an EnterNotify the child that holds it after; windows of the path that the
// pointer passes virtually get Virtual (one of the two windows is an inferior of the other)
// or NonlinearVirtual details, the two ends Ancestor, Inferior or Nonlinear.
TEST_F(Sprite, CrossingEventsFollowTheTree)
{
    WindowNode* a = Mapped(Root(), 0, 0, 30, 40);
    WindowNode* a1 = Mapped(a, 2, 2, 20, 20);
    WindowNode* a11 = Mapped(a1, 2, 2, 8, 8);
    WindowNode* b = Mapped(Root(), 34, 0, 30, 40);
    WindowNode* b1 = Mapped(b, 2, 2, 10, 10);
    for (WindowNode* w : {Root(), a, a1, a11, b, b1})
        ASSERT_EQ(SelectWindowEvents(w, clients_[1], CrossingMasks), 0);
    const std::uint32_t root = Id(Root());

    struct Point {
        int x, y;
    };
    const Point inRoot{32, 44}, inA{25, 30}, inA1{18, 18}, inA11{6, 6}, inB{55, 30}, inB1{40, 5};
    constexpr int E = EnterNotify, L = LeaveNotify;
    struct Case {
        const char* name;
        Point from, to;
        std::vector<Crossing> expected;
    };
    const std::vector<Case> cases = {
        {"into a child", inA, inA1, {{L, Id(a), NotifyInferior, 0}, {E, Id(a1), NotifyAncestor, 0}}},
        {"out to the parent", inA1, inA, {{L, Id(a1), NotifyAncestor, 0}, {E, Id(a), NotifyInferior, 0}}},
        {"into a grandchild",
         inA,
         inA11,
         {{L, Id(a), NotifyInferior, 0}, {E, Id(a1), NotifyVirtual, Id(a11)}, {E, Id(a11), NotifyAncestor, 0}}},
        {"from the root down three levels",
         inRoot,
         inA11,
         {{L, root, NotifyInferior, 0},
          {E, Id(a), NotifyVirtual, Id(a1)},
          {E, Id(a1), NotifyVirtual, Id(a11)},
          {E, Id(a11), NotifyAncestor, 0}}},
        {"up to the root",
         inA11,
         inRoot,
         {{L, Id(a11), NotifyAncestor, 0},
          {L, Id(a1), NotifyVirtual, Id(a11)},
          {L, Id(a), NotifyVirtual, Id(a1)},
          {E, root, NotifyInferior, 0}}},
        {"between root children", inA, inB, {{L, Id(a), NotifyNonlinear, 0}, {E, Id(b), NotifyNonlinear, 0}}},
        {"across branches",
         inA11,
         inB1,
         {{L, Id(a11), NotifyNonlinear, 0},
          {L, Id(a1), NotifyNonlinearVirtual, Id(a11)},
          {L, Id(a), NotifyNonlinearVirtual, Id(a1)},
          {E, Id(b), NotifyNonlinearVirtual, Id(b1)},
          {E, Id(b1), NotifyNonlinear, 0}}},
        {"within one window", inA, {inA.x + 1, inA.y}, {}},
    };
    for (const Case& c : cases) {
        MoveTo(c.from.x, c.from.y);
        (void)TakeEvents(1);
        MoveTo(c.to.x, c.to.y);
        const std::vector<Crossing> seen = Crossings(TakeEvents(1));
        EXPECT_EQ(seen, c.expected) << c.name << ":\n" << Describe(seen);
    }
}

TEST_F(Sprite, ACrossingEventCarriesThePointerAndTheFocus)
{
    WindowNode* top = Mapped(Root(), 40, 28, 20, 15, 2);
    ASSERT_EQ(SelectWindowEvents(top, clients_[1], EnterWindowMask), 0);
    keys_.state = 0x1;  // Shift held
    ClockNow.milliseconds = 5000;
    MoveTo(41, 29);  // on the border
    const auto events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    EXPECT_EQ(e[0], EnterNotify);
    EXPECT_EQ(Card32(e.data(), 4), 5001u);  // the motion's own time
    EXPECT_EQ(Card32(e.data(), 8), Id(Root()));
    EXPECT_EQ(Card16(e.data(), 20), 41);
    EXPECT_EQ(Card16(e.data(), 22), 29);
    EXPECT_EQ(static_cast<std::int16_t>(Card16(e.data(), 24)), -1);  // from the inside corner
    EXPECT_EQ(static_cast<std::int16_t>(Card16(e.data(), 26)), -1);
    EXPECT_EQ(Card16(e.data(), 28), 0x1);
    EXPECT_EQ(e[30], NotifyNormal);
    EXPECT_EQ(e[31], 0x3);  // same screen, and the focus (PointerRoot) covers every window
}

// KeymapNotify follows an EnterNotify for the clients that selected KeymapState; its bytes are
// the key bits from key code 8 on.
TEST_F(Sprite, KeymapNotifyFollowsEnterNotify)
{
    WindowNode* left = Mapped(Root(), 0, 0, 20, 20);
    WindowNode* right = Mapped(Root(), 30, 0, 20, 20);
    ASSERT_EQ(SelectWindowEvents(left, clients_[1], CrossingMasks | KeymapStateMask), 0);
    ASSERT_EQ(SelectWindowEvents(right, clients_[2], EnterWindowMask | KeymapStateMask), 0);
    keys_.down[1] = 0x04;  // key code 10
    keys_.down[31] = 0x80;  // key code 255
    MoveTo(5, 5);
    MoveTo(35, 5);
    const auto first = TakeEvents(1);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0][0], EnterNotify);
    EXPECT_EQ(first[1][0], KeymapNotify);
    EXPECT_EQ(first[1][1], 0x04);
    EXPECT_EQ(first[1][31], 0x80);
    EXPECT_EQ(first[2][0], LeaveNotify);
    const auto second = TakeEvents(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0][0], EnterNotify);
    EXPECT_EQ(second[1][0], KeymapNotify);
}

TEST_F(Sprite, AMotionThatChangesThePointerWindowIsNotDelivered)
{
    WindowNode* window = Mapped(Root(), 10, 10, 20, 20);
    ASSERT_EQ(SelectWindowEvents(window, clients_[1], EnterWindowMask | PointerMotionMask), 0);
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[2], PointerMotionMask), 0);
    MoveTo(15, 15);
    auto events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], EnterNotify);
    EXPECT_TRUE(TakeEvents(2).empty());

    MoveTo(16, 17);
    events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], MotionNotify);
    EXPECT_EQ(Card32(events[0].data(), 12), Id(window));
    EXPECT_EQ(Card16(events[0].data(), 24), 6);
    EXPECT_EQ(Card16(events[0].data(), 26), 7);
    // The root's selection is below the window that took the event.
    EXPECT_TRUE(TakeEvents(2).empty());
}

TEST_F(Sprite, ThePointerStaysOnTheScreen)
{
    cursorLog.clear();
    MoveTo(100, -5);
    EXPECT_EQ(sprite.logical.x, 63);
    EXPECT_EQ(sprite.logical.y, 0);
    int x = 0;
    int y = 0;
    PointerPosition(&x, &y);
    EXPECT_EQ(x, 63);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(LogOf("MoveCursorTo=63,0,0").size(), 1u);
    MoveTo(10, 10);
    EXPECT_TRUE(LogOf("MoveCursorTo=10,10,0").empty());
}

// A window without the mapped flag hides its mapped subtree; a child outside its parent's
// border box is not found there either.
TEST_F(Sprite, UnmappedWindowsAreSkippedWithTheirSubtree)
{
    WindowNode* below = Mapped(Root(), 0, 0, 40, 40);
    WindowNode* hidden = MakeWindow(1, Root(), 0, 0, 40, 40);
    WindowNode* hiddenChild = Mapped(hidden, 0, 0, 20, 20);
    WindowNode* small = Mapped(below, 0, 0, 10, 10);
    WindowNode* outside = Mapped(small, 12, 0, 10, 10);
    ASSERT_TRUE(hidden != nullptr && hiddenChild != nullptr && outside != nullptr);
    EXPECT_TRUE(IsMapped(hiddenChild) && !IsMapped(hidden));
    MoveTo(5, 5);
    EXPECT_EQ(sprite.window, small);
    MoveTo(15, 5);
    EXPECT_EQ(sprite.window, below);
    EXPECT_EQ(spriteTrace.count, 2);

    // Mapping the hidden window puts its child under the pointer at once.
    ASSERT_EQ(dixMapWindow(hidden, clients_[1]), 0);
    EXPECT_EQ(sprite.window, hiddenChild);
    ASSERT_EQ(dixUnmapWindow(hidden, false), 0);
    EXPECT_EQ(sprite.window, below);
}

// A window that moves under the still pointer, or away from it, is entered and left.
TEST_F(Sprite, AWindowMovingUnderThePointerIsEnteredAndLeft)
{
    WindowNode* window = Mapped(Root(), 0, 0, 10, 10);
    ASSERT_EQ(SelectWindowEvents(window, clients_[1], CrossingMasks), 0);
    const std::uint32_t under[] = {28, 20};
    ASSERT_EQ(ConfigureWindow(window, 0x3, under, clients_[1]), 0);  // x and y
    EXPECT_EQ(sprite.window, window);
    auto events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], EnterNotify);
    EXPECT_EQ(events[0][1], NotifyAncestor);
    const std::uint32_t away[] = {0, 0};
    ASSERT_EQ(ConfigureWindow(window, 0x3, away, clients_[1]), 0);
    EXPECT_EQ(sprite.window, Root());
    events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], LeaveNotify);
}

TEST_F(Sprite, TheTraceGrowsPastThirtyTwoLevels)
{
    std::vector<WindowNode*> chain{Root()};
    for (int level = 0; level < 45; ++level)
        chain.push_back(Mapped(chain.back(), 1, 0, 60 - level, 40));
    MoveTo(50, 5);
    ASSERT_EQ(spriteTrace.count, 46);
    EXPECT_GE(spriteTrace.capacity, 46);
    for (int i = 0; i < 46; ++i)
        EXPECT_EQ(spriteTrace.windows[i], chain[i]) << i;
    EXPECT_EQ(sprite.window, chain.back());
    EXPECT_EQ(WindowAtPoint(5, 45), Root());
    EXPECT_EQ(spriteTrace.count, 1);
}

TEST_F(Sprite, TheCursorIsTheNearestOneUpTheTree)
{
    CursorBitsRecord bits[2] = {};
    bits[1].xhot = 3;
    // Counts high enough that nothing frees them while the test holds them.
    CursorRecord arrow{&bits[0], 0, 0, 0, 0, 0, 0, 100, {}};
    CursorRecord watch{&bits[1], 0, 0, 0, 0, 0, 0, 100, {}};
    CursorRecord watchToo{&bits[1], 0, 0, 0, 0, 0, 0, 100, {}};
    WindowNode* outer = Mapped(Root(), 0, 0, 30, 30);
    WindowNode* inner = Mapped(outer, 5, 5, 10, 10);
    ASSERT_NE(inner, nullptr);
    ASSERT_TRUE(EnsureWindowOptional(outer));
    outer->optional->cursor = &arrow;
    MoveTo(7, 7);
    EXPECT_EQ(PointerCursor(), &arrow);
    cursorLog.clear();
    outer->optional->cursor = &watch;
    WindowCursorChanged(outer);
    EXPECT_EQ(PointerCursor(), &watch);
    // A new hot spot reapplies the limits before the shape is shown.
    EXPECT_EQ(cursorLog, (std::vector<std::string>{"CursorBounds", "ConfineCursor=0,0,64,48", "DisplayCursorShape"}));
    // The same hot spot only shows the shape.
    cursorLog.clear();
    outer->optional->cursor = &watchToo;
    WindowCursorChanged(outer);
    EXPECT_EQ(PointerCursor(), &watchToo);
    EXPECT_EQ(cursorLog, (std::vector<std::string>{"DisplayCursorShape"}));
    MoveTo(50, 40);
    EXPECT_EQ(PointerCursor(), &rootCursor_);
    outer->optional->cursor = nullptr;
}

// The row scan into a shape against a pixel-by-pixel model of it: right along the row from
// x + 1, then left from x - 1; the rows below, starting at x; then the rows above; else the
// point stays.
TEST_F(Sprite, APointMovesIntoTheShapeByTheRowScan)
{
    ScreenRecord* screen = generation_.Screen();
    const std::vector<std::vector<RegionRectangle>> shapes = {
        {{10, 10, 5, 5}},
        {{10, 10, 4, 2}, {20, 10, 3, 6}, {12, 14, 2, 3}},
        {{0, 0, 2, 2}, {30, 30, 2, 2}},
        {},
    };
    for (const auto& rectangles : shapes) {
        RegionRecord* region = screen->RgnFromRects(static_cast<int>(rectangles.size()), rectangles.data(), 0);
        ASSERT_NE(region, nullptr);
        const auto inside = [&](int x, int y) {
            Box box{};
            return screen->RgnPointIn(region, x, y, &box);
        };
        const Box e = *screen->RgnExtents(region);
        const auto model = [&](int x, int y) -> std::pair<int, int> {
            if (inside(x, y))
                return {x, y};
            for (int row = y; row < e.y2; ++row) {
                for (int c = row == y ? x + 1 : x; c < e.x2; ++c)
                    if (inside(c, row))
                        return {c, row};
                for (int c = x - 1; c >= e.x1; --c)
                    if (inside(c, row))
                        return {c, row};
            }
            for (int row = y - 1; row >= e.y1; --row) {
                for (int c = x; c < e.x2; ++c)
                    if (inside(c, row))
                        return {c, row};
                for (int c = x - 1; c >= e.x1; --c)
                    if (inside(c, row))
                        return {c, row};
            }
            return {x, y};
        };
        for (int y = e.y1 - 2; y <= e.y2 + 2; ++y) {
            for (int x = e.x1 - 2; x <= e.x2 + 2; ++x) {
                int mx = x;
                int my = y;
                MovePointIntoShape(region, &mx, &my);
                EXPECT_EQ(std::make_pair(mx, my), model(x, y)) << "from " << x << "," << y;
            }
        }
        screen->RgnDestroy(region);
    }
}

// Until key and button processing exist, the core devices keep the clock from every event and
// drop everything but pointer motion.
TEST_F(Sprite, EveryDeviceEventMovesTheClock)
{
    WindowNode* window = Mapped(Root(), 0, 0, 64, 48);
    ASSERT_EQ(SelectWindowEvents(window, clients_[1], 0x3F7F), 0);
    (void)TakeEvents(1);
    ClockNow.milliseconds = 400000;
    for (int type : {2, 3, 4, 5}) {
        std::uint8_t event[32] = {};
        event[0] = static_cast<std::uint8_t>(type);
        const std::uint32_t time = ClockNow.milliseconds + 10;
        std::memcpy(event + 4, &time, sizeof time);
        InputDevice* device = type < 4 ? &keyboard_ : &pointer_;
        device->currentInput(event, device, 1);
        EXPECT_EQ(ClockNow.milliseconds, time) << type;
    }
    (void)TakeEvents(1);

    // A motion a little behind the clock takes the clock's time.
    std::uint8_t motion[32] = {};
    motion[0] = MotionNotify;
    const std::uint32_t behind = ClockNow.milliseconds - 300000;
    std::memcpy(motion + 4, &behind, sizeof behind);
    motion[20] = 3;
    pointer_.currentInput(motion, &pointer_, 1);
    const auto events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], MotionNotify);
    EXPECT_EQ(Card32(events[0].data(), 4), 400040u);
}

// Confining without events moves the device cursor and has the sprite follow at once, through
// a motion of its own.
TEST_F(Sprite, ConfiningWithoutEventsMovesTheSpriteAtOnce)
{
    WindowNode* window = Mapped(Root(), 4, 6, 10, 8, 1);
    ASSERT_EQ(SelectWindowEvents(window, clients_[1], EnterWindowMask), 0);
    cursorLog.clear();
    ConfineSpriteToWindow(window, false, true);
    EXPECT_EQ(cursorLog,
              (std::vector<std::string>{"CursorBounds", "ConfineCursor=4,6,16,16", "MoveCursorTo=15,15,0"}));
    EXPECT_TRUE(SpriteIsConfined());
    EXPECT_EQ(sprite.window, window);
    EXPECT_EQ(sprite.logical.x, 15);
    EXPECT_EQ(sprite.logical.y, 15);
    const auto events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], EnterNotify);
    // Further motion stays inside.
    MoveTo(0, 40);
    EXPECT_EQ(sprite.logical.x, 4);
    EXPECT_EQ(sprite.logical.y, 15);
}

TEST_F(Sprite, AGrabKeepsThePointerInItsConfineWindow)
{
    WindowNode* confine = Mapped(Root(), 5, 5, 10, 10);
    WindowNode* gone = MakeWindow(1, Root(), 100, 100, 10, 10);
    ASSERT_TRUE(confine != nullptr && gone != nullptr);
    GrabEntry grab{};
    grab.resourceId = clients_[1]->idBase;
    grab.window = confine;
    grab.confineWindow = confine;
    pointer_.grab = &grab;
    static int ended = 0;
    ended = 0;
    pointer_.deactivateGrab = [](InputDevice* device) {
        ++ended;
        device->grab = nullptr;
    };
    cursorLog.clear();
    ReconfineGrabCursor(confine);
    EXPECT_TRUE(SpriteIsConfined());
    // The pointer layer queues the motion to the nearest inside point.
    EXPECT_EQ(cursorLog,
              (std::vector<std::string>{"CursorBounds", "ConfineCursor=5,5,15,15", "MoveCursorTo=14,14,1"}));
    EXPECT_EQ(ended, 0);

    // A confine window that no longer shows anything ends the grab.
    grab.confineWindow = gone;
    ReconfineGrabCursor(confine);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(pointer_.grab, nullptr);
}

TEST_F(Sprite, TheLastCommonAncestorAndTheShownPoint)
{
    WindowNode* a = Mapped(Root(), 0, 0, 30, 30);
    WindowNode* a1 = Mapped(a, 0, 0, 10, 10);
    WindowNode* a2 = Mapped(a, 10, 0, 10, 10);
    WindowNode* a21 = Mapped(a2, 0, 0, 5, 5);
    EXPECT_EQ(NearestCommonAncestor(a1, a21), a);
    EXPECT_EQ(NearestCommonAncestor(a21, a1), a);
    EXPECT_EQ(NearestCommonAncestor(a, a21), Root());
    EXPECT_TRUE(WindowShowsPoint(a21, 12, 2));
    EXPECT_FALSE(WindowShowsPoint(a21, 2, 2));
    ASSERT_EQ(dixUnmapWindow(a, false), 0);
    EXPECT_FALSE(WindowShowsPoint(a21, 12, 2));
}

// The window under a point by the walk the protocol describes: the topmost mapped child whose
// border box (and bounding shape) holds the point, level by level.
WindowNode* WalkedWindowAt(WindowNode* root, int x, int y)
{
    WindowNode* found = root;
    for (WindowNode* w = root->firstChild; w != nullptr;) {
        const int b = w->borderWidth;
        Box box{};
        if (IsMapped(w) && x >= w->drawable.x - b && x < w->drawable.x + w->drawable.width + b &&
            y >= w->drawable.y - b && y < w->drawable.y + w->drawable.height + b &&
            (BoundingShape(w) == nullptr || miRgnPointIn(&w->borderSize, x, y, &box))) {
            found = w;
            w = w->firstChild;
        } else {
            w = w->nextSibling;
        }
    }
    return found;
}

// Windows mapped one by one among many siblings, over the pointer or away from it, nested,
// shaped or InputOnly, with unmaps, moves, restacks and pointer motion in between: after every
// step the pointer window is the one the whole walk finds.
TEST_F(Sprite, MappingAmongManySiblingsFindsWhatTheWholeWalkFinds)
{
    const int width = Root()->drawable.width;
    const int height = Root()->drawable.height;
    WindowNode* parent = Mapped(Root(), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    ASSERT_NE(parent, nullptr);
    std::mt19937 random(65);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<WindowNode*> windows;
    MoveTo(width / 2, height / 2);
    for (int step = 0; step < 600; ++step) {
        const int choice = below(14);
        if (choice < 7) {
            WindowNode* under = parent;
            if (below(6) == 0 && !windows.empty()) {
                WindowNode* candidate = windows[static_cast<std::size_t>(below(static_cast<int>(windows.size())))];
                if (candidate->drawable.windowClass == InputOutput)
                    under = candidate;
            }
            const bool inputOnly = below(8) == 0;
            const auto w = static_cast<unsigned>(1 + below(6));
            const auto h = static_cast<unsigned>(1 + below(6));
            // A third of them about the pointer, the rest anywhere in their parent.
            const bool nearPointer = below(3) == 0;
            const int x = nearPointer ? sprite.logical.x - under->drawable.x - below(7)
                                      : below(under->drawable.width + 4) - 2;
            const int y = nearPointer ? sprite.logical.y - under->drawable.y - below(7)
                                      : below(under->drawable.height + 4) - 2;
            WindowNode* window = MakeWindow(1, under, x, y, w, h, inputOnly ? 0 : static_cast<unsigned>(below(2)),
                                            inputOnly ? InputOnly : InputOutput);
            ASSERT_NE(window, nullptr);
            if (!inputOnly && below(5) == 0) {
                ASSERT_TRUE(EnsureWindowOptional(window));
                const RegionRectangle corner{0, 0, 1, 1};
                window->optional->boundingShape = generation_.Screen()->RgnFromRects(1, &corner, 0);
                UpdateWindowSizeRegion(window);
                UpdateBorderSizeRegion(window);
            }
            windows.push_back(window);
            if (below(8) != 0) {
                ASSERT_EQ(dixMapWindow(window, clients_[1]), 0);
            }
        } else if (choice < 9 && !windows.empty()) {
            ASSERT_EQ(dixMapWindow(windows[static_cast<std::size_t>(below(static_cast<int>(windows.size())))],
                                   clients_[1]),
                      0);
        } else if (choice == 9 && !windows.empty()) {
            ASSERT_EQ(dixUnmapWindow(windows[static_cast<std::size_t>(below(static_cast<int>(windows.size())))],
                                     false),
                      0);
        } else if (choice == 10 && !windows.empty()) {
            const std::uint32_t place[] = {static_cast<std::uint32_t>(below(width)),
                                           static_cast<std::uint32_t>(below(height))};
            ASSERT_EQ(ConfigureWindow(windows[static_cast<std::size_t>(below(static_cast<int>(windows.size())))], 0x3,
                                      place, clients_[1]),
                      0);
        } else if (choice == 11 && !windows.empty()) {
            const std::uint32_t stackMode[] = {static_cast<std::uint32_t>(below(2))};  // Above or Below
            ASSERT_EQ(ConfigureWindow(windows[static_cast<std::size_t>(below(static_cast<int>(windows.size())))], 0x40,
                                      stackMode, clients_[1]),
                      0);
        } else {
            MoveTo(below(width), below(height));
        }
        ASSERT_EQ(sprite.window, WalkedWindowAt(Root(), sprite.logical.x, sprite.logical.y)) << "step " << step;
    }
}

}  // namespace
