// Colormaps on the test device: the default colormap of a generation, and the windows a
// freed colormap is taken out of.

#include <gtest/gtest.h>

#include <cstdint>

#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_generation.h"
#include "windowing/colormap.h"
#include "windowing/window.h"

namespace {

// Follows one colormap id through the records that carry it: the screen's defaultColormap, the
// resource table, the device's installedColormap and the ListInstalledColormaps hook. It then
// reads the two screen pixels back through QueryColors.
TEST(ColormapWindows, TheDefaultColormapOfAPaletteDisplay)
{
    testdev::Options options;
    options.profile = testdev::Profile::Depth8Palette;
    testdev::Generation generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(screen->defaultColormap, ResourceTypeColormap));
    ASSERT_NE(colormap, nullptr);
    // Equality rather than a bit test, so a further flag on the default colormap fails here too.
    EXPECT_EQ(colormap->flags, ColormapIsDefault);
    EXPECT_TRUE(IsDynamicClass(colormap->visualClass));
    EXPECT_EQ(testdev::Device().installedColormap, screen->defaultColormap);
    // Room for a single id, which is enough because the next check expects exactly one installed
    // colormap.
    std::uint32_t ids[1] = {};
    ASSERT_EQ(screen->ListInstalledColormaps(screen, ids), 1);
    EXPECT_EQ(ids[0], screen->defaultColormap);
    // White first, then black, each starting from the end the set-up gave it.
    EXPECT_EQ(screen->whitePixel, 255u);
    EXPECT_EQ(screen->blackPixel, 0u);
    ASSERT_EQ(testdev::Device().colorStores.size(), 2u);
    EXPECT_EQ(testdev::Device().colorStores[0].red, 0xFFFF);
    RgbItem colours[2] = {};
    // White is asked for first, so colours[0] answers for whitePixel and colours[1] for
    // blackPixel.
    const std::uint32_t pixels[2] = {screen->whitePixel, screen->blackPixel};
    ASSERT_EQ(QueryColors(colormap, 2, pixels, colours), 0);
    EXPECT_EQ(colours[0].blue, 0xFFFF);
    EXPECT_EQ(colours[1].green, 0);
}

// Builds a parent that names the colormap and a child that only inherits it, then frees the
// colormap and reads what each window resolves to.
TEST(ColormapWindows, FreeingAColormapTakesItOutOfTheWindowsThatNameIt)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    ClientRecord* client = generation.AddClient(1);
    ScreenRecord* screen = generation.Screen();
    ColormapRecord* colormap = nullptr;
    const std::uint32_t id = client->idBase | 1;
    VisualRecord* visual = nullptr;
    // CreateColormap takes the visual's record, while the screen stores only its id, so the record
    // is searched for.
    for (int i = 0; i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId == screen->rootVisual)
            visual = &screen->visuals[i];
    }
    ASSERT_NE(visual, nullptr);
    ASSERT_EQ(CreateColormap(id, screen, visual, &colormap, AllocNone, 1), 0);

    int error = 0;
    // One entry, matching the single bit set in the CWColormap mask.
    const std::uint32_t values[1] = {id};
    WindowNode* named = dixCreateWindow(client->idBase | 2, generation.Root(), 0, 0, 10, 10, 0, InputOutput,
                                        CWColormap, values, 0, client, 0, &error);
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(AddResource(named->drawable.id, ResourceTypeWindow, named));
    WindowNode* inheriting =
        dixCreateWindow(client->idBase | 3, named, 0, 0, 5, 5, 0, InputOutput, 0, nullptr, 0, client, 0, &error);
    ASSERT_NE(inheriting, nullptr);
    ASSERT_TRUE(AddResource(inheriting->drawable.id, ResourceTypeWindow, inheriting));
    ASSERT_EQ(EffectiveColormap(inheriting), id);
    // With no optional record the child has no colormap of its own, so the id it just reported
    // must have come from its parent.
    ASSERT_EQ(inheriting->optional, nullptr);

    DeleteResource(id, ResourceTypeNone);
    // The parent resolves to 0 and does not fall back to the root's colormap; the child follows it
    // without having been changed itself.
    EXPECT_EQ(EffectiveColormap(named), 0u);
    EXPECT_EQ(EffectiveColormap(inheriting), 0u);
    // The root names a different colormap and must keep it.
    EXPECT_EQ(EffectiveColormap(generation.Root()), screen->defaultColormap);
}

}  // namespace
