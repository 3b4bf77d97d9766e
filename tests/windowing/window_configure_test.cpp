/*
 * Checks how windows are moved, resized, restacked, circulated and reparented, and how children
 * follow a parent's new size. The fixture maps windows under the root, sends requests as client 1
 * and reads the result from three places: the test device's log of screen calls, the events queued
 * for the clients that selected them, and the root's list of children. Clients 2 and 3 act as
 * listeners or as the manager that requests are redirected to. TakeEvents drains a client's queue,
 * so a test that counts events has to take the earlier ones first.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/os/server_settings.h"
#include "server/protocol/errors.h"
#include "shell/config.h"
#include "tests/server/trace_capture.h"
#include "tests/testdev/test_device.h"
#include "tests/windowing/event_fixture.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

// Lower case without a prefix, the form in which the device log writes window ids. Eight digits
// and the terminator fit easily in the buffer.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

class Configure : public EventFixture {
protected:
    // A newly made window goes on top of its siblings, so windows mapped as a, b, c are stacked c,
    // b, a.
    WindowNode* Mapped(int x, int y, unsigned width, unsigned height, unsigned border = 0)
    {
        WindowNode* window = MakeWindow(1, Root(), x, y, width, height, border);
        EXPECT_EQ(dixMapWindow(window, clients_[1]), 0);
        return window;
    }

    // Clears the device log first, so a check afterwards sees the calls of this one request.
    // Queued events are left alone. As with attributes, the values follow the mask bits from the
    // lowest up.
    int Run(WindowNode* window, std::uint32_t mask, std::vector<std::uint32_t> values)
    {
        testdev::Device().log.clear();
        return ConfigureWindow(window, mask, values.data(), clients_[1]);
    }

    // Lists the root's children from top to bottom; firstChild is the topmost window.
    std::vector<WindowNode*> Stack() const
    {
        std::vector<WindowNode*> order;
        for (WindowNode* child = Root()->firstChild; child != nullptr; child = child->nextSibling)
            order.push_back(child);
        return order;
    }
};

// Bad values are reported even for the root, although a valid request on the root has no effect.
TEST_F(Configure, ValueErrorsComeBeforeAnyChangeEvenForTheRoot)
{
    WindowNode* window = Mapped(0, 0, 10, 10);
    WindowNode* inputOnly = MakeWindow(1, Root(), 0, 0, 5, 5, 0, InputOnly);
    struct Case {
        const char* name;
        WindowNode* window;
        std::uint32_t mask;
        std::vector<std::uint32_t> values;
        int error;
        std::uint32_t value;
    } const cases[] = {
        {"width 0 with a move", window, CWX | CWWidth, {5, 0}, BadValue, 0},
        {"height 0 of the root", Root(), CWHeight, {0}, BadValue, 0},
        {"stack mode 5", window, CWStackMode, {5}, BadValue, 5},
        {"missing sibling", window, CWSibling | CWStackMode, {0x7777, 0}, BadWindow, 0x7777},
        {"unknown bit", window, 0x80, {0}, BadValue, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no case expects, so a case with error value 0 passes only if the request
        // really wrote the 0.
        clients_[1]->errorValue = 0xDEAD;
        EXPECT_EQ(Run(c.window, c.mask, c.values), c.error);
        EXPECT_EQ(clients_[1]->errorValue, c.value);
    }
    // A sibling without a stack mode is a BadMatch, and so are a window named as its own sibling
    // and a border width on an InputOnly window.
    EXPECT_EQ(Run(window, CWSibling, {inputOnly->drawable.id}), BadMatch);
    EXPECT_EQ(Run(window, CWSibling | CWStackMode, {window->drawable.id, 0}), BadMatch);
    EXPECT_EQ(Run(inputOnly, CWBorderWidth, {1}), BadMatch);
    // The request succeeds, but no screen call follows: the root is neither moved, resized nor
    // restacked.
    EXPECT_EQ(Run(Root(), CWX | CWWidth | CWStackMode, {3, 20, 1}), 0);
    EXPECT_TRUE(testdev::Device().log.empty());
}

// The steps build on each other, so each request starts from the geometry the one before it left.
// The window begins at (10, 10), 20x20, with border 2.
TEST_F(Configure, EachKindOfChangeGoesToItsSlotWithOneNotify)
{
    WindowNode* window = Mapped(10, 10, 20, 20, 2);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], StructureNotifyMask), 0);
    const std::uint32_t id = window->drawable.id;
    // Same position and size: nothing.
    EXPECT_EQ(Run(window, CWX | CWY, {10, 10}), 0);
    EXPECT_EQ(Run(window, CWWidth, {20}), 0);
    EXPECT_TRUE(testdev::Device().log.empty());
    EXPECT_TRUE(TakeEvents(2).empty());

    EXPECT_EQ(Run(window, CWX, {15}), 0);
    // A plain move lets validation take the pure-move shortcut (kind 2).
    EXPECT_EQ(testdev::LogOf("MoveWindowTo"), std::vector<std::string>{"MoveWindowTo " + Hex(id) + " 2"});
    auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], ConfigureNotify);
    EXPECT_EQ(Card32(events[0].data(), 8), id);
    // Positions are signed 16-bit fields in the event, while the sizes further on are read
    // unsigned.
    EXPECT_EQ(static_cast<std::int16_t>(Card16(events[0].data(), 16)), 15);
    EXPECT_EQ(static_cast<std::int16_t>(Card16(events[0].data(), 18)), 10);
    EXPECT_EQ(Card16(events[0].data(), 20), 20u);
    EXPECT_EQ(Card16(events[0].data(), 24), 2u);

    EXPECT_EQ(Run(window, CWWidth | CWHeight, {30, 25}), 0);
    EXPECT_EQ(testdev::LogOf("MoveResizeWindow").size(), 1u);
    events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Card16(events[0].data(), 20), 30u);
    EXPECT_EQ(Card16(events[0].data(), 22), 25u);

    // The window is at (15, 10) with border 2: growing the border by 1 and the corner by -1
    // keeps the inside in place.
    EXPECT_EQ(Run(window, CWX | CWY | CWBorderWidth, {14, 9, 3}), 0);
    EXPECT_EQ(testdev::LogOf("BorderWidthChanged").size(), 1u);
    EXPECT_TRUE(testdev::LogOf("MoveWindowTo").empty());
    EXPECT_EQ(TakeEvents(2).size(), 1u);

    EXPECT_EQ(Run(window, CWBorderWidth, {4}), 0);
    EXPECT_EQ(window->borderWidth, 4u);
    // The corner stays, so the inside moves: a move of kind 0.
    EXPECT_EQ(testdev::LogOf("MoveWindowTo"), std::vector<std::string>{"MoveWindowTo " + Hex(id) + " 0"});
    // The drawable's position is that of the inside: the corner at 14 plus the border of 4, one
    // more than the 17 before.
    EXPECT_EQ(window->drawable.x, 14 + 4);
    EXPECT_EQ(TakeEvents(2).size(), 1u);
}

// Windows a and b overlap between 5 and 10 on both axes, which is what the conditional modes
// depend on. The order is carried from step to step.
TEST_F(Configure, StackModesGiveTheExpectedOrder)
{
    WindowNode* a = Mapped(0, 0, 10, 10);
    WindowNode* b = Mapped(5, 5, 10, 10);
    WindowNode* c = Mapped(40, 40, 5, 5);  // overlaps nobody
    ASSERT_EQ(Stack(), (std::vector<WindowNode*>{c, b, a}));
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[2], SubstructureNotifyMask), 0);

    // Without a sibling, Above means the top of the whole stack.
    EXPECT_EQ(Run(a, CWStackMode, {StackAbove}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));
    auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Card32(events[0].data(), 12), c->drawable.id);  // above sibling: the new next

    // Below a sibling that is directly above: no change, no event.
    EXPECT_EQ(Run(c, CWSibling | CWStackMode, {a->drawable.id, StackBelow}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));
    EXPECT_TRUE(TakeEvents(2).empty());

    // TopIf: b is overlapped by a, c by nobody.
    EXPECT_EQ(Run(c, CWStackMode, {StackTopIf}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));
    EXPECT_EQ(Run(b, CWStackMode, {StackTopIf}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{b, a, c}));
    // BottomIf and Opposite with a sibling.
    EXPECT_EQ(Run(b, CWSibling | CWStackMode, {a->drawable.id, StackBottomIf}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));
    // Now a covers b, so Opposite raises b to the top. Had b been covering a, it would have been
    // lowered.
    EXPECT_EQ(Run(b, CWSibling | CWStackMode, {a->drawable.id, StackOpposite}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{b, a, c}));
    EXPECT_EQ(Run(b, CWStackMode, {StackBelow}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));

    // TopIf on an unmapped window acts only with the compatibility setting.
    ASSERT_EQ(dixUnmapWindow(b, false), 0);
    EXPECT_EQ(Run(b, CWStackMode, {StackTopIf}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));
    // The setting is global and outlives the test, so it is switched back straight after the one
    // call that needs it.
    BugCompatibility = true;
    EXPECT_EQ(Run(b, CWStackMode, {StackTopIf}), 0);
    BugCompatibility = false;
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{b, a, c}));
}

TEST_F(Configure, NearTheCoordinateLimitTheBoxDoesNotWrap)
{
    WindowNode* low = Mapped(0, 0, 10, 10);
    WindowNode* high = Mapped(32760, 32760, 10, 10);
    ASSERT_EQ(Stack(), (std::vector<WindowNode*>{high, low}));
    // Moved to 32700 with a size of 200, the box ends past the limit; it still does not
    // overlap the window at the origin, so BottomIf keeps the order.
    EXPECT_EQ(Run(high, CWX | CWY | CWWidth | CWHeight | CWStackMode, {32700, 32700, 200, 200, StackBottomIf}), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{high, low}));
}

// The two redirections differ in reach. ResizeRedirect on the window holds back just the size,
// while SubstructureRedirect on the parent holds back the whole request.
TEST_F(Configure, RedirectionOfConfigureAndResize)
{
    WindowNode* window = Mapped(10, 10, 20, 20);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], ResizeRedirectMask), 0);
    EXPECT_EQ(Run(window, CWX | CWWidth, {12, 40}), 0);
    auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], ResizeRequest);
    // The event carries the width asked for, 40, and not the window's current 20.
    EXPECT_EQ(Card16(events[0].data(), 8), 40u);
    // The size stays, the move happens.
    EXPECT_EQ(testdev::LogOf("MoveWindowTo").size(), 1u);
    EXPECT_TRUE(testdev::LogOf("MoveResizeWindow").empty());

    ASSERT_EQ(SelectWindowEvents(Root(), clients_[3], SubstructureRedirectMask), 0);
    // The request comes from client 1 and the redirect is held by client 3, so client 3 gets a
    // ConfigureRequest and nothing is done.
    EXPECT_EQ(Run(window, CWY | CWStackMode, {3, StackBelow}), 0);
    events = TakeEvents(3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], ConfigureRequest);
    EXPECT_EQ(events[0][1], StackBelow);
    EXPECT_EQ(Card32(events[0].data(), 4), Root()->drawable.id);
    EXPECT_EQ(Card32(events[0].data(), 8), window->drawable.id);
    EXPECT_EQ(Card16(events[0].data(), 18), 3u);
    // The mask tells the manager which fields were asked for, here the y position and the stack
    // mode.
    EXPECT_EQ(Card16(events[0].data(), 26), CWY | CWStackMode);
    EXPECT_TRUE(testdev::Device().log.empty());
}

// The order starts as c, b, a, with b covering part of a. Window c touches neither of them, so
// circulating passes it over.
TEST_F(Configure, CirculateRaisesTheLowestCoveredAndLowersTheHighestCovering)
{
    WindowNode* a = Mapped(0, 0, 10, 10);
    WindowNode* b = Mapped(5, 5, 10, 10);
    WindowNode* c = Mapped(40, 40, 5, 5);
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[2], SubstructureNotifyMask), 0);
    EXPECT_EQ(dixCirculateWindow(Root(), RaiseLowest, clients_[1]), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{a, c, b}));
    auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], CirculateNotify);
    EXPECT_EQ(Card32(events[0].data(), 8), a->drawable.id);
    // Place 0 means the window went to the top.
    EXPECT_EQ(events[0][16], 0);
    // Window a is now on top and covers b, so it is the one lowered to the bottom.
    EXPECT_EQ(dixCirculateWindow(Root(), LowerHighest, clients_[1]), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{c, b, a}));
    EXPECT_EQ(TakeEvents(2).size(), 1u);

    // Redirected: the manager hears of it and the order stays.
    ASSERT_EQ(SelectWindowEvents(Root(), clients_[3], SubstructureRedirectMask), 0);
    // Window a is covered by b again and would be raised if the request were not redirected.
    EXPECT_EQ(dixCirculateWindow(Root(), RaiseLowest, clients_[1]), 0);
    EXPECT_EQ(Stack(), (std::vector<WindowNode*>{c, b, a}));
    events = TakeEvents(3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], CirculateRequest);
    EXPECT_TRUE(TakeEvents(2).empty());
}

// A mapped window is unmapped, moved to its new parent and mapped again, and a listener sees the
// three events in that order.
TEST_F(Configure, ReparentingAMappedWindow)
{
    WindowNode* host = Mapped(20, 20, 30, 30);
    WindowNode* window = Mapped(0, 0, 10, 10, 1);
    WindowNode* inner = MakeWindow(1, window, 2, 2, 4, 4);
    ASSERT_EQ(dixMapWindow(inner, clients_[1]), 0);
    // Into its own child: BadMatch, nothing changes.
    EXPECT_EQ(dixReparentWindow(window, inner, 0, 0, clients_[1]), BadMatch);
    EXPECT_EQ(window->parent, Root());

    ASSERT_EQ(SelectWindowEvents(window, clients_[2], StructureNotifyMask), 0);
    EXPECT_EQ(dixReparentWindow(window, host, 3, 4, clients_[1]), 0);
    const auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0][0], UnmapNotify);
    EXPECT_EQ(events[1][0], ReparentNotify);
    EXPECT_EQ(Card32(events[1].data(), 12), host->drawable.id);
    EXPECT_EQ(Card16(events[1].data(), 16), 3u);
    EXPECT_EQ(events[2][0], MapNotify);
    EXPECT_EQ(window->parent, host);
    // The window becomes the top child of its new parent.
    EXPECT_EQ(host->firstChild, window);
    // The host's inside starts at 20, the window's corner is at 3 and its border is 1, giving 24.
    // The inner window, at 2 within it, must follow to 26.
    EXPECT_EQ(window->drawable.x, 20 + 3 + 1);
    EXPECT_EQ(inner->drawable.x, 24 + 2);
    EXPECT_TRUE(IsViewable(window) && IsViewable(inner));
    // The clip list has to be computed for the new place too, not just the position.
    EXPECT_EQ(inner->clipList.extents.x1, 26);
}

// The parent becomes 3 narrower and 10 taller. South gravity follows the bottom edge and half of
// the width change, north gravity just half of the width change, and the third window keeps its
// place.
TEST_F(Configure, ChildGravity)
{
    WindowNode* parent = Mapped(0, 0, 40, 40);
    WindowNode* south = MakeWindow(1, parent, 10, 10, 5, 5, 2);
    WindowNode* north = MakeWindow(1, parent, 10, 10, 5, 5);
    WindowNode* unmoved = MakeWindow(1, parent, 10, 10, 5, 5);
    // The field is cleared before the new gravity goes in, because leftover bits would combine
    // with it into a different gravity.
    south->flags = (south->flags & ~WindowGravityMask) | (8u << WindowGravityShift);
    north->flags = (north->flags & ~WindowGravityMask) | (2u << WindowGravityShift);
    ASSERT_EQ(SelectWindowEvents(south, clients_[2], StructureNotifyMask), 0);
    ApplyChildGravity(parent, 0, 0, -3, 10);
    // An origin includes the border, so the window starts at 10 + 2 = 12.
    EXPECT_EQ(south->originY, 12 + 10);
    // Half of -3 is rounded towards zero, to -1; an arithmetic shift would give -2.
    EXPECT_EQ(south->originX, 12 - 1);
    EXPECT_EQ(north->originX, 10 - 1);
    EXPECT_EQ(north->originY, 10);
    EXPECT_EQ(unmoved->originX, 10);
    const auto events = TakeEvents(2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], GravityNotify);
    // The origin is now 22, and taking off the border of 2 gives the 20 that is sent.
    EXPECT_EQ(Card16(events[0].data(), 14), 20u);  // the outer corner
    // Near the limit the position clamps instead of wrapping.
    south->originY = 32760;
    // 32760 + 100 = 32860 would wrap to -32676 in 16 bits.
    ApplyChildGravity(parent, 0, 0, 0, 100);
    EXPECT_EQ(south->originY, 32767);
}

// The text has to match exactly, down to the blank before the newline, and there may be no second
// line. Height and y are not in the request, so the line shows the window's existing 20 and 10.
TEST_F(Configure, ConfigureNotifyTraceLine)
{
    WindowNode* below = Mapped(0, 0, 5, 5);
    WindowNode* window = Mapped(10, 10, 20, 20);
    ASSERT_EQ(SelectWindowEvents(window, clients_[2], StructureNotifyMask), 0);
    // The logging mode is global, so it is saved here and put back once the text has been
    // captured.
    const std::int32_t mode = ServerConfig.LoggingMode;
    ServerConfig.LoggingMode = 0x400;
    std::string text;
    {
        TraceCapture capture;
        // The position -4 travels as an unsigned 32-bit value and must come out negative again in
        // the trace.
        EXPECT_EQ(Run(window, CWX | CWWidth | CWBorderWidth | CWStackMode,
                      {static_cast<std::uint32_t>(-4), 30, 1, StackBelow}),
                  0);
        text = capture.Text();
    }
    ServerConfig.LoggingMode = mode;
    char expected[128];
    std::snprintf(expected, sizeof expected, "ConfigureNotify:  pWin %" PRIxPTR ", 30x20 -4+10 bw 1 \n",
                  reinterpret_cast<std::uintptr_t>(window));
    EXPECT_EQ(text, expected);
    (void)below;
}

}  // namespace
