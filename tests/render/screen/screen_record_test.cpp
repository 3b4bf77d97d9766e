/*
 * Checks the screen record's rules on a test device: how pixmap headers are numbered and screen
 * rows padded, how layers wrap and unwrap procedure slots, and what a failed set-up leaves behind.
 * Each test builds a testdev::Generation, checks whether it came up, and works on its state until
 * the generation goes out of scope. The wrapper functions keep saved procedures and observations
 * in file-scope variables, because a slot is a plain function pointer with no room for state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/pointer/mi_pointer.h"
#include "render/screen/screen_wrap.h"
#include "render/screen/visuals.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"

namespace {

using testdev::Profile;

TEST(ScreenRecords, SerialNumbersWrapToOneAfterTheLast)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    PixmapRecord* pixmap = screen->CreatePixmap(screen, 1, 1, screen->rootDepth);
    ASSERT_NE(pixmap, nullptr);
    // Each miSetPixmapHeader call takes the next number, so the first gets MaxSerialNumber and the
    // second must wrap to 1, skipping 0. The source is set after CreatePixmap, so numbers used
    // there don't count.
    SerialNumberSource = MaxSerialNumber - 1;
    ASSERT_TRUE(miSetPixmapHeader(pixmap, 1, 1, screen->rootDepth, 32, 4, pixmap->bits));
    EXPECT_EQ(pixmap->drawable.serialNumber, MaxSerialNumber);
    ASSERT_TRUE(miSetPixmapHeader(pixmap, 1, 1, screen->rootDepth, 32, 4, pixmap->bits));
    EXPECT_EQ(pixmap->drawable.serialNumber, 1u);
    EXPECT_EQ(pixmap->referenceCount, 1);
    // A null pixmap must be refused with false.
    EXPECT_FALSE(miSetPixmapHeader(nullptr, 1, 1, 1, 1, 4, nullptr));
    EXPECT_TRUE(screen->DestroyPixmap(pixmap));
}

TEST(ScreenRecords, ScreenPixmapRowsArePaddedTo32Bits)
{
    struct RowCase {
        Profile profile;
        int width;
        int bitsPerPixel;
    };
    const RowCase cases[] = {
        {Profile::Depth8Palette, 37, 8},
        {Profile::Depth16, 37, 16},
        {Profile::Depth24, 37, 32},
        {Profile::Depth32, 3, 32},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.width * 100 + c.bitsPerPixel);
        testdev::Options options;
        options.profile = c.profile;
        options.width = c.width;
        testdev::Generation generation(options);
        ASSERT_TRUE(generation.Ok());
        const auto* pixmap = static_cast<const PixmapRecord*>(generation.Screen()->devicePrivate);
        ASSERT_NE(pixmap, nullptr);
        // The row's bits are rounded up to whole 32-bit words: 37 pixels of 8 bits are 296 bits,
        // and (296 + 31) / 32 is 10 words, or 40 bytes. At 16 bits per pixel, 592 bits take 19
        // words, or 76 bytes.
        EXPECT_EQ(pixmap->bytesPerRow, 4u * ((c.bitsPerPixel * c.width + 31) / 32));
        EXPECT_EQ(pixmap->drawable.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(pixmap->drawable.width, c.width);
        EXPECT_EQ(pixmap->drawable.depth, generation.Screen()->rootDepth);
        EXPECT_EQ(pixmap->bits, testdev::Device().frameBuffer.data());
    }
}

// Two layers wrapped around the device's close, as backing store and the pointer layer do.
std::vector<std::string> closes;
ScreenCloseProc savedByFirst = nullptr;
ScreenCloseProc savedBySecond = nullptr;

bool FirstLayerClose(int index, ScreenRecord* screen)
{
    closes.push_back("first");
    // The saved procedure goes back into the slot before the call below; otherwise the slot would
    // still hold this function, which would call itself without end.
    UnwrapSlot(screen->ScreenClose, savedByFirst);
    return screen->ScreenClose(index, screen);
}

bool SecondLayerClose(int index, ScreenRecord* screen)
{
    closes.push_back("second");
    UnwrapSlot(screen->ScreenClose, savedBySecond);
    return screen->ScreenClose(index, screen);
}

TEST(ScreenRecords, TheCloseChainPutsEachSavedSlotBack)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    // The backing-store and pointer layers wrap the device's close and unwrap themselves on
    // the way down too.
    const ScreenCloseProc device = testdev::DeviceScreenClose();
    WrapSlot(screen->ScreenClose, savedByFirst, FirstLayerClose);
    // Wrapped last, so it runs first, and the procedure it saves is FirstLayerClose.
    WrapSlot(screen->ScreenClose, savedBySecond, SecondLayerClose);
    closes.clear();
    testdev::Device().log.clear();
    EXPECT_TRUE(screen->ScreenClose(0, screen));
    EXPECT_EQ(closes, (std::vector<std::string>{"second", "first"}));
    // The slot ends at the device's own procedure only if each layer has put back what it saved.
    EXPECT_EQ(screen->ScreenClose, device);
    EXPECT_EQ(testdev::LogOf("ScreenClose").size(), 1u);  // the device's, last
    EXPECT_EQ(savedByFirst, nullptr);
    EXPECT_EQ(savedBySecond, nullptr);
    // The device closed already; the generation's end must not close it twice.
    screen->ScreenClose = nullptr;
}

// A wrapper that calls on with the wrapped procedure in the slot, and its own back after.
WindowPositionedProc savedPositioned = nullptr;
WindowPositionedProc seenDuringCall = nullptr;

bool CountingPositioned(WindowNode* window, int x, int y);

bool LowerPositioned(WindowNode*, int, int)
{
    // Records what the slot holds while the call is under way. It is read through screenTable,
    // since the test passes a null window.
    seenDuringCall = screenTable.screens[0]->WindowPositioned;
    return true;
}

bool CountingPositioned(WindowNode* window, int x, int y)
{
    ScreenRecord* screen = screenTable.screens[0];
    // CallWrapped puts the saved procedure into the slot, calls it and then puts
    // CountingPositioned back; the test below checks the slot during and after the call.
    return CallWrapped(screen->WindowPositioned, savedPositioned, CountingPositioned, window, x, y);
}

TEST(ScreenRecords, ACallThroughAWrapperSeesTheWrappedTable)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    // Replacing the slot outright keeps the null window away from the device's procedure;
    // LowerPositioned ignores its arguments.
    screen->WindowPositioned = LowerPositioned;
    WrapSlot(screen->WindowPositioned, savedPositioned, CountingPositioned);
    EXPECT_TRUE(screen->WindowPositioned(nullptr, 0, 0));
    EXPECT_EQ(seenDuringCall, LowerPositioned);
    EXPECT_EQ(screen->WindowPositioned, CountingPositioned);
    EXPECT_EQ(savedPositioned, LowerPositioned);
}

TEST(ScreenRecords, AFailedSetUpLeavesNoScreen)
{
    testdev::Options options;
    options.overrideBitsPerPixelMask = true;
    options.bitsPerPixelMask = 0;  // no format qualifies: no visual, no root
    {
        // The inner scope ends the generation before the live pixmaps and regions are counted, so
        // the counts cover its clean-up too.
        testdev::Generation generation(options);
        EXPECT_FALSE(generation.Ok());
        EXPECT_EQ(screenTable.screenCount, 0);
        EXPECT_EQ(screenTable.screens[0], nullptr);
    }
    EXPECT_EQ(testdev::Device().livePixmaps, 0);
    EXPECT_EQ(testdev::Device().liveRegions, 0);
}

TEST(ScreenRecords, TheDeviceFillsItsSlotsAndLeavesTheOptionalOnesEmpty)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    const ScreenRecord* screen = generation.Screen();
    EXPECT_EQ(screen->SourceCheck, nullptr);
    EXPECT_EQ(screen->PostValidateTree, nullptr);
    EXPECT_EQ(screen->ClipChanged, nullptr);
    // The slots have different function types, so each is cast to const void* to share one loop.
    for (const void* slot :
         {reinterpret_cast<const void*>(screen->ScreenClose), reinterpret_cast<const void*>(screen->WindowCreated),
          reinterpret_cast<const void*>(screen->CreatePixmap), reinterpret_cast<const void*>(screen->RgnCreate),
          reinterpret_cast<const void*>(screen->RgnFromRects),
          reinterpret_cast<const void*>(screen->MakeScreenResources),
          reinterpret_cast<const void*>(screen->SetPixmapHeader),
          reinterpret_cast<const void*>(screen->MarkUnrealized)})
        EXPECT_NE(slot, nullptr);
    EXPECT_EQ(screen->minInstalledColormaps, 1);
    EXPECT_EQ(screen->maxInstalledColormaps, 1);
    // BackingStoreMode 0, the default, offers none, whatever the device offered.
    EXPECT_EQ(screen->backingStoreSupport, 0);
    EXPECT_EQ(screen->saveUnderSupport, 0);
}

}  // namespace
