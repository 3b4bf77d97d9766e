// Backing store over the device layer: the device's save and restore copies and its drawing,
// read from the desktop and through GetImage.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/backing/backing_internal.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/display_info.h"
#include "tests/gdi/device_generation.h"
#include "tests/gdi/figure_support.h"
#include "win32/desktop/framebuffer.h"
#include "windowing/events.h"
#include "windowing/gc.h"
#include "windowing/window.h"
#include "windowing/window_attributes.h"
#include "windowing/window_map.h"

namespace {

using namespace figure_test;

constexpr int Width = 160;
constexpr int Height = 120;

// Keeps backing store enabled while an instance lives. The destructor sets NoBackingStore to true
// whatever it was before.
struct BackingStoreOn {
    BackingStoreOn() { NoBackingStore = false; }
    ~BackingStoreOn() { NoBackingStore = true; }
};

class DeviceBackingStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        gditest::DeviceOptions options;
        options.width = Width;
        options.height = Height;
        generation = std::make_unique<gditest::DeviceGeneration>(options);
        ASSERT_TRUE(generation->Ok());
        mainWindow = std::make_unique<MainWindow>();
        root = generation->Root();
        client = generation->AddClient(1);
    }
    // The main window goes first; the generation lives on until the fixture's members are
    // destroyed.
    void TearDown() override { mainWindow.reset(); }

    std::vector<std::uint32_t> Desktop() { return win32::desktop::SnapshotDevice(win32::desktop::Framebuffer()); }
    // Takes a new snapshot on every call, so it sees the latest drawing, with Width as the row
    // stride. The tests compare these values with one another, not with the pixel values they
    // drew.
    std::uint32_t DesktopAt(int x, int y) { return Desktop()[static_cast<std::size_t>(y) * Width + x]; }

    // Creates and maps a borderless child of the root, above its earlier siblings, so a later
    // window can cover an earlier one. backingStore is 0 for NotUseful, 1 for WhenMapped, 2 for
    // Always.
    WindowNode* Mapped(int x, int y, int width, int height, std::uint32_t background, std::uint32_t backingStore)
    {
        int error = 0;
        // Attribute values go in ascending order of their mask bits: CWBackPixel comes before
        // CWBackingStore.
        const std::uint32_t values[2] = {background, backingStore};
        WindowNode* window = dixCreateWindow(client->idBase | ++lastId, root, x, y, width, height, 0, 1,
                                             CWBackPixel | CWBackingStore, values, 0, client, 0, &error);
        EXPECT_NE(window, nullptr) << error;
        // A fatal assertion cannot be used in a function that returns a value, so callers assert
        // on the null themselves.
        if (window == nullptr)
            return nullptr;
        EXPECT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
        (void)dixMapWindow(window, client);
        return window;
    }

    void Fill(WindowNode* window, std::uint32_t pixel, const RegionRectangle& rectangle)
    {
        TestGC gc(&window->drawable);
        gc.Set(GXcopy, 0xFFFFFFFF, pixel, 0);
        gc.gc->ops->PolyFillRectangle(&window->drawable, gc.gc, 1, &rectangle);
    }

    std::uint32_t ImagePixel(WindowNode* window, int x, int y)
    {
        std::uint8_t bytes[4] = {};
        // Format 2 is ZPixmap. Unlike DesktopAt, this takes window coordinates and can read parts
        // that another window covers. The first byte is padding and is left out of the result.
        window->drawable.screen->GetImage(&window->drawable, x, y, 1, 1, 2, 0xFFFFFFFF, bytes);
        // The device's images are most significant byte first.
        return (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    }

    // Declared first, so the flag is set before SetUp builds the screen and changes back only
    // after the generation is destroyed.
    BackingStoreOn on;
    std::unique_ptr<gditest::DeviceGeneration> generation;
    std::unique_ptr<MainWindow> mainWindow;
    WindowNode* root = nullptr;
    ClientRecord* client = nullptr;
    std::uint32_t lastId = 0;
};

TEST_F(DeviceBackingStore, TheDeviceScreenOffersBackingStoreAndSaveUnders)
{
    // 2 is Always, the strongest level of support a screen can announce.
    EXPECT_EQ(generation->Screen()->backingStoreSupport, 2);
    EXPECT_EQ(generation->Screen()->saveUnderSupport, SaveUnderByBackingStore);
}

TEST_F(DeviceBackingStore, DrawingUnderACoverComesBackWhenItGoes)
{
    WindowNode* window = Mapped(20, 20, 80, 60, 0x000000, 2);
    ASSERT_NE(window, nullptr);
    Fill(window, 0xFF0000, {0, 0, 80, 60});
    // The window spans 20..99 by 20..79 on the desktop and the cover 60..139 by 40..99, so they
    // overlap in 60..99 by 40..79. (30, 30) stays visible; (90, 70) is covered.
    WindowNode* cover = Mapped(60, 40, 80, 60, 0x00FF00, 0);
    ASSERT_NE(cover, nullptr);
    const std::uint32_t red = DesktopAt(30, 30);
    const std::uint32_t green = DesktopAt(90, 70);
    ASSERT_NE(red, green);
    // Drawn while covered: only backing store gets it.
    Fill(window, 0x0000FF, {50, 30, 30, 30});
    EXPECT_EQ(DesktopAt(90, 70), green);
    EXPECT_EQ(ImagePixel(window, 70, 50), 0x0000FFu);
    // Window point (45, 25) is desktop (65, 45): covered, but outside the blue fill, which starts
    // at desktop (70, 50). Its red was painted before the cover came, so it must have been saved
    // at that moment.
    EXPECT_EQ(ImagePixel(window, 45, 25), 0xFF0000u);
    (void)dixUnmapWindow(cover, false);
    const std::uint32_t blue = DesktopAt(90, 70);
    EXPECT_NE(blue, green);
    EXPECT_NE(blue, red);
    EXPECT_EQ(DesktopAt(65, 45), red);
    EXPECT_EQ(DesktopAt(75, 55), blue);
}

TEST_F(DeviceBackingStore, ASaveUnderPopupGivesBackWhatItCovered)
{
    WindowNode* window = Mapped(20, 20, 80, 60, 0x000000, 0);
    ASSERT_NE(window, nullptr);
    // 0x8000 is ExposureMask.
    ASSERT_EQ(SelectWindowEvents(window, client, 0x8000), 0);
    Fill(window, 0xFF00FF, {0, 0, 80, 60});
    const std::uint32_t drawn = DesktopAt(60, 50);
    int error = 0;
    // Built by hand because Mapped sets CWBackingStore, while the popup needs CWSaveUnder.
    const std::uint32_t values[2] = {0x00FF00, 1};
    WindowNode* popup = dixCreateWindow(client->idBase | ++lastId, root, 40, 30, 40, 40, 0, 1,
                                        CWBackPixel | CWSaveUnder, values, 0, client, 0, &error);
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(AddResource(popup->drawable.id, ResourceTypeWindow, popup));
    ASSERT_EQ(dixMapWindow(popup, client), 0);
    EXPECT_NE(DesktopAt(60, 50), drawn);
    // The window asked for no backing store, so this record exists on account of the popup alone
    // and must be gone again once the popup is unmapped.
    EXPECT_NE(window->backingStore, nullptr);
    ASSERT_EQ(dixUnmapWindow(popup, false), 0);
    EXPECT_EQ(DesktopAt(60, 50), drawn);
    EXPECT_EQ(window->backingStore, nullptr);
}

TEST_F(DeviceBackingStore, CopyingABackgroundOnlySavedPartKeepsToThePlaneMask)
{
    // A WhenMapped window the record saw become viewable: its saved part is its background.
    WindowNode* window = Mapped(20, 20, 80, 60, 0xFFFFFF, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(Mapped(60, 40, 80, 60, 0x00FF00, 0), nullptr);
    const auto* record = static_cast<const WindowBackingRecord*>(window->backingStore);
    ASSERT_NE(record, nullptr);
    // Nothing has been drawn into the window, so its covered part is still plain background; the
    // copy below tests that path only while this status holds.
    ASSERT_EQ(record->status, BSStatusBackground);
    PixmapUnderTest pixmap(generation->Screen(), 80, 60, 24, 0);
    TestGC gc(&pixmap.pixmap->drawable);
    // The mask lets only the low eight planes through. The pixmap starts at 0, so white arrives as
    // 0x0000FF; an ignored mask would give 0xFFFFFF and a skipped part would stay 0.
    gc.Set(GXcopy, 0x0000FF, 0, 0);
    ValidateGCFor(&pixmap.pixmap->drawable, gc.gc);
    RegionRecord* exposed =
        gc.gc->ops->CopyArea(&window->drawable, &pixmap.pixmap->drawable, gc.gc, 0, 0, 80, 60, 0, 0);
    // CopyArea may return a region of exposed parts, which the caller has to destroy.
    if (exposed != nullptr)
        generation->Screen()->RgnDestroy(exposed);
    const std::vector<std::uint32_t> pixels = pixmap.Read();
    // Visible: the window's white through the mask; saved: the background through the mask too.
    EXPECT_EQ(pixels[10 * 80 + 10] & 0xFFFFFF, 0x0000FFu);
    // Window point (70, 50) is desktop (90, 70), under the cover, whereas (10, 10) above is
    // visible. The high byte is masked off because depth 24 does not use it.
    EXPECT_EQ(pixels[50 * 80 + 70] & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
