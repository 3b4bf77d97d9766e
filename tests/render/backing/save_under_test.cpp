// Save-unders through backing store: which windows get the server save-under flag and a record
// while a save-under window covers them, and what they get back when it goes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/render/backing/backing_fixture.h"
#include "tests/testdev/test_device.h"
#include "tests/support/client_output.h"
#include "windowing/window_configure.h"

namespace {

// One ordinary window, below, is mapped without any backing store of its own. A record on it can
// therefore come only from a save-under popup covering it. The tests map, move and unmap popups,
// and watch the flag, the record and the attribute calls.
class SaveUnders : public ::testing::Test, protected backingtest::BackingScreen {
protected:
    SaveUnders() : BackingScreen(96, 64) {}
    void SetUp() override
    {
        ASSERT_TRUE(Start());
        // Globals that count across screens; a popup left mapped by another test would otherwise
        // make this one see save-unders.
        ViewableSaveUnderCount = 0;
        ViewableSaveUnderDelta = 0;
        below = Create(Root(), 10, 10, 40, 30, 0);
        ASSERT_EQ(dixMapWindow(below, Client()), 0);
        DrawAll();
    }
    void TearDown() override
    {
        ovx::test::ClearClientOutput();
        ViewableSaveUnderCount = 0;
        ViewableSaveUnderDelta = 0;
    }

    // Returned unmapped, so each test chooses the moment when the save-under takes effect.
    WindowNode* Popup(int x, int y)
    {
        WindowNode* popup = Create(Root(), x, y, 20, 20, 1);
        const std::uint32_t on = 1;
        EXPECT_EQ(dixChangeWindowAttributes(popup, CWSaveUnder, &on, Client()), 0);
        return popup;
    }

    std::size_t AttributeCalls(const WindowNode* window) const
    {
        char id[16];
        // The device log names windows by their id in hexadecimal, so the id is formatted the same
        // way and whole lines are compared; a shorter id cannot match within a longer one.
        std::snprintf(id, sizeof id, "%x", window->drawable.id);
        std::size_t count = 0;
        for (const std::string& line : testdev::LogOf("WindowAttributesChanged"))
            count += line == std::string("WindowAttributesChanged ") + id;
        return count;
    }

    WindowNode* below = nullptr;
};

TEST_F(SaveUnders, WithoutSaveUnderWindowsBothProceduresAnswerAtOnce)
{
    EXPECT_FALSE(Screen()->SaveUnderChanging(below, below->nextSibling));
    Screen()->SaveUnderChanged(below, below->nextSibling);
    EXPECT_EQ(below->flags & ServerSaveUnderFlag, 0u);
    EXPECT_EQ(below->backingStore, nullptr);
}

TEST_F(SaveUnders, APopupGivesTheWindowBelowARecordOnceAndTakesItAwayAgain)
{
    WindowNode* first = Popup(30, 20);
    // Drops the calls made while setting up, so that the count covers only what the popups cause.
    testdev::Device().log.clear();
    ASSERT_EQ(dixMapWindow(first, Client()), 0);
    EXPECT_NE(below->flags & ServerSaveUnderFlag, 0u);
    EXPECT_NE(below->backingStore, nullptr);
    EXPECT_EQ(AttributeCalls(below), 1u);
    WindowNode* second = Popup(15, 12);
    ASSERT_EQ(dixMapWindow(second, Client()), 0);
    // The window already has its record, so a second popup over it must not announce the change
    // again.
    EXPECT_EQ(AttributeCalls(below), 1u);
    ASSERT_EQ(dixUnmapWindow(second, false), 0);
    // The first popup still covers the window, so the record has to outlast the second.
    EXPECT_NE(below->backingStore, nullptr);
    ovx::test::ClearClientOutput();
    ASSERT_EQ(dixUnmapWindow(first, false), 0);
    EXPECT_EQ(below->flags & ServerSaveUnderFlag, 0u);
    EXPECT_EQ(below->backingStore, nullptr);
    // What the popup covered came back from backing store.
    EXPECT_TRUE(ExposedBoxes(below).empty());
    Redraw();
    CheckScreen();
}

TEST_F(SaveUnders, AWindowThatWantsNoExposuresNeverGetsTheFlag)
{
    // With no exposures selected, the client would not be asked to redraw, so saving the covered
    // part would gain it nothing.
    ASSERT_EQ(SelectWindowEvents(below, Client(), 0), 0);
    WindowNode* popup = Popup(30, 20);
    ASSERT_EQ(dixMapWindow(popup, Client()), 0);
    EXPECT_EQ(below->flags & ServerSaveUnderFlag, 0u);
    EXPECT_EQ(below->backingStore, nullptr);
}

TEST_F(SaveUnders, MovingThePopupAwayReleasesTheWindowItLeft)
{
    WindowNode* popup = Popup(30, 20);
    ASSERT_EQ(dixMapWindow(popup, Client()), 0);
    ASSERT_NE(below->backingStore, nullptr);
    // At x 70 the popup is clear of the window below, which ends at x 50. It stays mapped, so the
    // release has to come from the move alone.
    const std::uint32_t place[2] = {70, 40};
    ASSERT_EQ(ConfigureWindow(popup, CWX | CWY, place, Client()), 0);
    EXPECT_EQ(below->flags & ServerSaveUnderFlag, 0u);
    EXPECT_EQ(below->backingStore, nullptr);
    Redraw();
    CheckScreen();
}

}  // namespace
