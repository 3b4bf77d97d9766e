/*
 * Checks how screens enter and leave screenTable and how private indices enlarge the records of
 * every screen. RegisterScreen calls a set-up function, here AcceptScreen or RefuseScreen, and
 * both count into initCalls. The Screens fixture empties the table and the index counters before
 * each test, since they are globals, and frees the registered screens afterwards.
 */
#include <gtest/gtest.h>

#include <array>

#include "server/drawable.h"
#include "server/screen.h"

namespace {

int initCalls = 0;

// Runs inside RegisterScreen, so its checks tell what must be filled in before set-up: the
// screen's own index and a scratchGCInUse with all 32 bits set.
bool AcceptScreen(int index, ScreenRecord* screen, int, char**)
{
    ++initCalls;
    EXPECT_EQ(screen->index, index);
    EXPECT_EQ(screen->scratchGCInUse, ~std::uint32_t{0});
    return true;
}

bool RefuseScreen(int, ScreenRecord*, int, char**)
{
    ++initCalls;
    return false;
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override
    {
        screenTable = ScreenTable{};
        screenPrivateCount = windowPrivateCount = gcPrivateCount = 0;
        rootWindows = roots.data();
        initCalls = 0;
    }
    void TearDown() override
    {
        // Frees from the last screen down, then empties the table so that no freed pointer
        // remains. rootWindows is cleared because the array it points to dies with the fixture.
        for (int i = screenTable.screenCount - 1; i >= 0; --i)
            FreeScreenRecord(screenTable.screens[i]);
        screenTable = ScreenTable{};
        screenPrivateCount = 0;
        rootWindows = nullptr;
    }
    std::array<WindowNode*, MaxScreens> roots{};
};

// A refused set-up gives its index back: 1 fails first and is then handed to the next screen. Four
// calls are three accepted and one refused.
TEST_F(Screens, AtMostThreeAndARefusedSetUpIsTakenBack)
{
    EXPECT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), 0);
    EXPECT_EQ(RegisterScreen(RefuseScreen, 0, nullptr), -1);
    EXPECT_EQ(screenTable.screenCount, 1);
    EXPECT_EQ(screenTable.screens[1], nullptr);
    EXPECT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), 1);
    EXPECT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), 2);
    EXPECT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), -1);
    EXPECT_EQ(screenTable.screenCount, 3);
    EXPECT_EQ(initCalls, 4);  // the fourth screen is refused before its set-up
}

TEST_F(Screens, NewScreenPrivateIndexGrowsEveryScreen)
{
    ASSERT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), 0);
    EXPECT_EQ(screenTable.screens[0]->privates, nullptr);
    EXPECT_EQ(NewScreenPrivateIndex(), 0);
    EXPECT_EQ(NewScreenPrivateIndex(), 1);
    // A marker that has to survive the next growth: index 2 enlarges the array, and old entries
    // must be carried over while new ones start as null.
    screenTable.screens[0]->privates[1] = &initCalls;
    // A screen registered after indices were handed out gets an array of that length at once, with
    // empty entries.
    ASSERT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), 1);
    ASSERT_NE(screenTable.screens[1]->privates, nullptr);
    EXPECT_EQ(screenTable.screens[1]->privates[1], nullptr);
    EXPECT_EQ(NewScreenPrivateIndex(), 2);
    EXPECT_EQ(screenTable.screens[0]->privates[1], &initCalls);
    EXPECT_EQ(screenTable.screens[0]->privates[2], nullptr);
    EXPECT_EQ(screenTable.screens[1]->privates[2], nullptr);
}

TEST_F(Screens, WindowAndGCPrivateIndicesCount)
{
    EXPECT_EQ(NewWindowPrivateIndex(), 0);
    EXPECT_EQ(NewWindowPrivateIndex(), 1);
    EXPECT_EQ(NewGCPrivateIndex(), 0);
}

TEST_F(Screens, ReservedPrivatesSizeTheRecord)
{
    constexpr std::int32_t pointer = sizeof(void*);
    struct Step {
        int index;
        std::uint32_t size;
        std::int32_t recordGrowth;  // since the step before
        std::int32_t count;
    };
    // Past the count: a pointer per new entry, then the size. Larger: the difference.
    // Smaller or equal: nothing.
    constexpr Step steps[] = {
        {0, 0, pointer, 1}, {2, 16, 2 * pointer + 16, 3}, {2, 24, 8, 3}, {2, 4, 0, 3}, {1, 8, 8, 3}, {0, 0, 0, 3},
    };
    ASSERT_EQ(RegisterScreen(AcceptScreen, 0, nullptr), 0);
    // Both rounds use the same screen, and the second starts from zero again only because windows
    // and GCs keep separate sizes and counts.
    for (bool gc : {false, true}) {
        ScreenRecord* screen = screenTable.screens[0];
        std::int32_t& recordSize = gc ? screen->gcRecordSize : screen->windowRecordSize;
        std::int32_t& count = gc ? screen->gcPrivateCount : screen->windowPrivateCount;
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message()
                         << (gc ? "GC" : "window") << " index " << step.index << " size " << step.size);
            const std::int32_t before = recordSize;
            EXPECT_TRUE(gc ? ReserveGCPrivate(screen, step.index, step.size)
                           : ReserveWindowPrivate(screen, step.index, step.size));
            EXPECT_EQ(recordSize - before, step.recordGrowth);
            EXPECT_EQ(count, step.count);
        }
        const std::uint32_t* sizes = gc ? screen->gcPrivateSizes : screen->windowPrivateSizes;
        // Each entry keeps the largest size ever asked for it.
        EXPECT_EQ(sizes[0], 0u);
        EXPECT_EQ(sizes[1], 8u);
        EXPECT_EQ(sizes[2], 24u);
    }
}

}  // namespace
