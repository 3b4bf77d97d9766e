/*
 * Checks where the saver's logo is placed and what switching the saver on and off does to the
 * windows under the root. The logo tests call PlaceSaverLogo alone; the others drive
 * SwitchScreenSaver on a live generation and read the outcome from ScreenSaverMode and the first
 * of ScreenSaverSlots. The saver's preferences are globals, so the fixture saves them, sets known
 * values and restores them around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "server/protocol/values.h"
#include "tests/testdev/test_generation.h"
#include "windowing/screen_saver.h"
#include "windowing/window.h"

namespace {

TEST(SaverLogo, LiesInsideTheScreenEvenSizedAndAtLeast32)
{
    // rand is reseeded on each pass, so a failing placement can be repeated from the seed in the
    // trace.
    for (unsigned seed = 0; seed < 1000; ++seed) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        LogoSquare square{};
        ASSERT_TRUE(PlaceSaverLogo(640, 480, &square));
        EXPECT_EQ(square.size % 2, 0);
        EXPECT_GE(square.size, 32);
        EXPECT_GE(square.left, 0);
        EXPECT_GE(square.top, 0);
        EXPECT_LE(square.left + square.size, 640);
        EXPECT_LE(square.top + square.size, 480);
    }
}

TEST(SaverLogo, AScreenWithoutRoomForTheSmallestLogoHasNone)
{
    LogoSquare square{};
    // A side of exactly 32 is refused although the smallest logo is 32; 33 is accepted below. The
    // shorter side decides, so a width of 1000 does not make up for a height of 20.
    EXPECT_FALSE(PlaceSaverLogo(32, 32, &square));
    EXPECT_FALSE(PlaceSaverLogo(1000, 20, &square));
    std::srand(7);
    ASSERT_TRUE(PlaceSaverLogo(33, 33, &square));
    EXPECT_EQ(square.size, 32);
    EXPECT_EQ(square.left, 0);
    EXPECT_EQ(square.top, 0);
}

class ScreenSaver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        savedBlanking_ = SaverPreferBlanking;
        savedExposures_ = SaverAllowExposures;
        savedBlank_ = generation_.Screen()->BlankScreen;
        SaverPreferBlanking = 0;
        SaverAllowExposures = 1;
    }
    void TearDown() override
    {
        // The saver goes off before BlankScreen is put back, so the function a test installed is
        // still in place for the reset.
        if (ScreenSaverMode == ScreenSaverOn)
            SwitchScreenSaver(ScreenSaverForce, 0);
        generation_.Screen()->BlankScreen = savedBlank_;
        SaverPreferBlanking = savedBlanking_;
        SaverAllowExposures = savedExposures_;
    }

    testdev::Generation generation_;
    std::int32_t savedBlanking_ = 0;
    std::int32_t savedExposures_ = 0;
    BlankScreenProc savedBlank_ = nullptr;
};

TEST_F(ScreenSaver, ActivateCoversTheScreenAboveLaterWindowsAndResetRemovesIt)
{
    std::srand(1);
    SwitchScreenSaver(ScreenSaverForce, 1);
    EXPECT_EQ(ScreenSaverMode, ScreenSaverOn);
    WindowNode* saver = ScreenSaverSlots[0].window;
    ASSERT_NE(saver, nullptr);
    EXPECT_EQ(ScreenSaverSlots[0].state, SaverLogoWindow);
    // The window starts 32 left of the screen and is 32 wider, so its right edge, -32 + width +
    // 32, meets the screen's.
    EXPECT_EQ(saver->drawable.x, -32);
    EXPECT_EQ(saver->drawable.width, generation_.Screen()->width + 32);
    EXPECT_TRUE(IsRealized(saver));
    EXPECT_EQ(generation_.Root()->firstChild, saver);

    ClientRecord* client = generation_.AddClient(1);
    int error = -1;
    WindowNode* later = dixCreateWindow(client->idBase | 1, generation_.Root(), 0, 0, 10, 10, 0, CopyFromParent, 0,
                                        nullptr, 0, client, 0, &error);
    ASSERT_NE(later, nullptr);
    ASSERT_TRUE(AddResource(later->drawable.id, ResourceTypeWindow, later));
    EXPECT_EQ(generation_.Root()->firstChild, saver) << "new windows go below the saver";

    // Kept before the reset, to show that the resource itself is gone and not just the slot's
    // pointer.
    const std::uint32_t id = ScreenSaverSlots[0].windowId;
    SwitchScreenSaver(ScreenSaverForce, 0);
    EXPECT_EQ(ScreenSaverMode, ScreenSaverOff);
    EXPECT_EQ(ScreenSaverSlots[0].window, nullptr);
    EXPECT_EQ(LookupResourceByType(id, ResourceTypeWindow), nullptr);
    EXPECT_EQ(generation_.Root()->firstChild, later);
}

TEST_F(ScreenSaver, ResetWhileOffDoesNothing)
{
    SwitchScreenSaver(ScreenSaverForce, 0);
    EXPECT_EQ(ScreenSaverMode, ScreenSaverOff);
    EXPECT_EQ(ScreenSaverSlots[0].window, nullptr);
    EXPECT_EQ(generation_.Root()->firstChild, nullptr);
}

TEST_F(ScreenSaver, ActivateOnAScreenThatBlanksItselfShowsNoWindow)
{
    SaverPreferBlanking = 1;
    // Returning true tells the saver that the screen has blanked itself, so no window is needed.
    generation_.Screen()->BlankScreen = [](ScreenRecord*, int) { return true; };
    SwitchScreenSaver(ScreenSaverForce, 1);
    EXPECT_EQ(ScreenSaverMode, ScreenSaverOn);
    EXPECT_EQ(ScreenSaverSlots[0].state, SaverBlanked);
    EXPECT_EQ(ScreenSaverSlots[0].window, nullptr);
}

TEST_F(ScreenSaver, BlankingPreferredOnAScreenThatCannotBlankGivesABlackWindow)
{
    SaverPreferBlanking = 1;
    // Returning false makes the saver fall back to a window, plain black here instead of the logo
    // that SetUp's preferences give.
    generation_.Screen()->BlankScreen = [](ScreenRecord*, int) { return false; };
    SwitchScreenSaver(ScreenSaverForce, 1);
    EXPECT_EQ(ScreenSaverSlots[0].state, SaverBlackWindow);
    ASSERT_NE(ScreenSaverSlots[0].window, nullptr);
    EXPECT_EQ(ScreenSaverSlots[0].window->background.pixel, generation_.Screen()->blackPixel);
}

}  // namespace
