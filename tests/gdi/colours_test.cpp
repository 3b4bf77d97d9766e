// Colours: every pixel value drawn with the colour ntfbGetColor gives it lands as exactly
// that device pixel, on every profile and in windows and pixmaps alike; the palette of the
// 8-bit display; the walk that keeps palette entries apart; the live objects of generations.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gdi/device_caches.h"
#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/test_hooks.h"
#include "windowing/colormap.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

using gditest::DeviceGeneration;
using gditest::DeviceOptions;
using win32::desktop::PixelFormat;

// The depth does not follow from the pixel size: Rgb555 reports 16 with only 15 bits in use, and
// Xrgb32 and Rgb24 both report 24.
struct ColourProfile {
    PixelFormat format;
    int depth;
};

// GoogleTest finds this by argument lookup and prints the format's name for a failing parameter
// instead of its raw bytes.
void PrintTo(const ColourProfile& profile, std::ostream* out)
{
    *out << win32::desktop::FormatName(profile.format);
}

// Every pixel value of the depth; at 24 bits each channel swept on its own.
std::vector<std::uint32_t> PixelValues(const ColourProfile& profile)
{
    std::vector<std::uint32_t> values;
    // All 16.7 million values would take too long, so this gives 3 * 256 + 2 = 770: the ramps of
    // red, green and blue, white, and one value with three different channels.
    if (profile.depth == 24) {
        for (std::uint32_t shift : {16u, 8u, 0u})
            for (std::uint32_t v = 0; v < 256; ++v)
                values.push_back(v << shift);
        values.push_back(0xFFFFFF);
        values.push_back(0x123456);
        return values;
    }
    // 32768 values for Rgb555, whose top bit belongs to no channel, 65536 for Rgb565, 256 for the
    // palette display and 2 for mono.
    const std::uint32_t count = profile.format == PixelFormat::Rgb555 ? 1u << 15 : 1u << profile.depth;
    for (std::uint32_t v = 0; v < count; ++v)
        values.push_back(v);
    return values;
}

// What the drawing operations do with a pixel: its colour's brush, with the screen palette.
void FillPixel(DrawableHeader* drawable, win32::HDC context, int x, int y, std::uint32_t pixel)
{
    win32::HBRUSH brush = win32::CreateSolidBrush(ntfbGetColor(drawable, pixel));
    // The screen palette has to be selected while the brush is used, and the previous one goes
    // back before the caller releases its context.
    win32::HPALETTE previous = ntfbSetPalette(context, drawable);
    // A rectangle's right and bottom edges are exclusive, so this is a single pixel.
    const win32::RECT rect{x, y, x + 1, y + 1};
    win32::FillRect(context, &rect, brush);
    ntfbRestorePalette(context, previous);
    // The brush was passed to FillRect and never selected into the context, so it can be deleted
    // here.
    win32::DeleteObject(brush);
}

class ColourExactness : public ::testing::TestWithParam<ColourProfile> {};

// Value i goes to column i % 256 and row i / 256, in a pixmap and in the root window. The window
// is read back from the framebuffer after each fill, the pixmap once at the end.
TEST_P(ColourExactness, EveryPixelDrawsAsThatDevicePixel)
{
    const ColourProfile profile = GetParam();
    DeviceOptions options;
    options.format = profile.format;
    options.width = 256;
    options.height = 256;
    DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    // The values are made for the profile's depth and mean nothing on a screen of another one.
    ASSERT_EQ(screen->rootDepth, profile.depth);
    const std::vector<std::uint32_t> values = PixelValues(profile);
    // Rounded up to whole rows: 65536 values need 256, 770 need 4 and 2 need 1.
    const int rows = static_cast<int>((values.size() + 255) / 256);

    PixmapRecord* pixmap = ntfbCreatePixmap(screen, 256, rows, profile.depth);
    ASSERT_NE(pixmap, nullptr);
    win32::HDC pixmapContext = ntfbPixmapGetDC(pixmap);
    ASSERT_NE(pixmapContext, nullptr);
    DrawableHeader* window = WindowDrawable(generation.Root());
    win32::HDC windowContext = ntfbGetDrawableDC(window);
    ASSERT_NE(windowContext, nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int x = static_cast<int>(i % 256);
        const int y = static_cast<int>(i / 256);
        FillPixel(&pixmap->drawable, pixmapContext, x, y, values[i]);
        // Keeps the row inside the 256-pixel-high window. With at most 65536 values it changes
        // nothing.
        FillPixel(window, windowContext, x, y % 256, values[i]);
        const std::uint32_t onScreen = win32::desktop::Framebuffer().Pixel(x, y % 256);
        // Fatal, so a wrong conversion stops at the first bad value instead of reporting
        // thousands.
        ASSERT_EQ(onScreen, values[i]) << "window, pixel " << std::hex << values[i];
    }
    ntfbReleaseDrawableDC(window, windowContext);
    const std::vector<std::uint32_t> device = win32::gdi::BitmapSnapshotDevice(pixmap->bitmap);
    // Checked before the loop below indexes the snapshot.
    ASSERT_EQ(device.size(), static_cast<std::size_t>(256 * rows));
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(device[i], values[i]) << "pixmap, pixel " << std::hex << values[i];
    // The context is given back before the pixmap it draws into is destroyed.
    ntfbPixmapReleaseDC(pixmap);
    ntfbDestroyPixmap(pixmap);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ColourExactness,
                         ::testing::Values(ColourProfile{PixelFormat::Mono, 1}, ColourProfile{PixelFormat::Pal8, 8},
                                           ColourProfile{PixelFormat::Rgb565, 16},
                                           ColourProfile{PixelFormat::Rgb555, 16},
                                           ColourProfile{PixelFormat::Xrgb32, 24},
                                           ColourProfile{PixelFormat::Rgb24, 24}),
                         [](const ::testing::TestParamInfo<ColourProfile>& info) {
                             // The format's name becomes part of the test's name, which has to be
                             // unique in the suite, so a format can be listed only once.
                             return std::string(win32::desktop::FormatName(info.param.format));
                         });

// The expected bits per channel are those of the widest mask: 0x07E0 has six bits, while the three
// masks of Rgb555 have five.
TEST(PixelMasks, SixteenBitDisplaysAreMeasured)
{
    const struct {
        PixelFormat format;
        std::uint32_t red, green, blue;
        int bitsPerRgb;
    } cases[] = {
        {PixelFormat::Rgb565, 0xF800, 0x07E0, 0x001F, 6},
        {PixelFormat::Rgb555, 0x7C00, 0x03E0, 0x001F, 5},
    };
    for (const auto& c : cases) {
        DeviceOptions options;
        options.format = c.format;
        DeviceGeneration generation(options);
        ASSERT_TRUE(generation.Ok());
        const ScreenRecord* screen = generation.Screen();
        // Guards the access to the first visual.
        ASSERT_GE(screen->visualCount, 1);
        const VisualRecord& visual = screen->visuals[0];
        EXPECT_EQ(visual.redMask, c.red);
        EXPECT_EQ(visual.greenMask, c.green);
        EXPECT_EQ(visual.blueMask, c.blue);
        EXPECT_EQ(visual.bitsPerRgbValue, c.bitsPerRgb);
    }
}

TEST(UniqueColours, TheWalkMovesOffTakenEntriesButNotOffItsOwn)
{
    std::vector<win32::PALETTEENTRY> entries(4, win32::PALETTEENTRY{0, 0, 0, 0});
    entries[1] = {10, 20, 30, 0};
    entries[2] = {11, 21, 31, 0};
    win32::BYTE red = 10, green = 20, blue = 30;
    // The third argument is the entry being coloured, here 3. The colours of entries 1 and 2 are
    // taken, so the walk steps the three channels together from (10, 20, 30) past (11, 21, 31) to
    // (12, 22, 32).
    MakeColorUnique(entries.data(), 4, 3, nullptr, 0, &red, &green, &blue);
    EXPECT_EQ(red, 12);
    EXPECT_EQ(green, 22);
    EXPECT_EQ(blue, 32);
    // Its own entry is never in the way.
    red = 10, green = 20, blue = 30;
    // Now entry 1 is the one being coloured, and its own (10, 20, 30) does not count as taken.
    MakeColorUnique(entries.data(), 4, 1, nullptr, 0, &red, &green, &blue);
    EXPECT_EQ(red, 10);
    // A grey moves in red only, turning at the top.
    std::vector<win32::PALETTEENTRY> greys = {{254, 254, 254, 0}, {255, 254, 254, 0}};
    red = 254, green = 254, blue = 254;
    // With -1 no entry is exempt. Red 254 and 255 are both taken and 255 is the top, so the walk
    // turns and finds 253 below the start.
    MakeColorUnique(greys.data(), 2, -1, nullptr, 0, &red, &green, &blue);
    EXPECT_EQ(red, 253);
    EXPECT_EQ(green, 254);
    EXPECT_EQ(blue, 254);
}

TEST(UniqueColours, TheWalkEndsWithinItsBoundWhenEveryCandidateIsTaken)
{
    // Every red of the grey (x, 128, 128) is an entry or a saved static colour.
    std::vector<win32::PALETTEENTRY> entries(256);
    // The table fills all 256 reds of this grey.
    for (int i = 0; i < 256; ++i)
        entries[static_cast<std::size_t>(i)] = {static_cast<win32::BYTE>(i), 128, 128, 0};
    // Entry 77 is the one being coloured and would be free for it; the saved colour closes that
    // last gap.
    const win32::PALETTEENTRY saved[] = {{77, 128, 128, 0}};
    win32::BYTE red = 128, green = 128, blue = 128;
    // Returning at all is the point of the test. Red is left unchecked, as no value of it could be
    // unique; green and blue must not have moved.
    MakeColorUnique(entries.data(), 256, 77, saved, 1, &red, &green, &blue);
    EXPECT_EQ(green, 128);
    EXPECT_EQ(blue, 128);
}

TEST(PaletteDisplay, TheDefaultColormapOwnsTheScreenPaletteWithTheSystemColours)
{
    DeviceOptions options;
    options.format = PixelFormat::Pal8;
    DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    EXPECT_EQ(screen->blackPixel, 0u);
    EXPECT_EQ(screen->whitePixel, 255u);
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(screen->defaultColormap, ResourceTypeColormap));
    ASSERT_NE(colormap, nullptr);
    // Both the list of installed colormaps and the active Windows palette must point at the
    // default map; checking one would miss the other being stale.
    EXPECT_EQ(InstalledColormaps[0], colormap);
    auto* device = static_cast<ntfbColormapPalette*>(colormap->devicePrivate);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ActiveWindowsPalette, device->palette);
    // Every cached context draws through it.
    for (const DCCacheEntry& entry : DCCache)
        EXPECT_EQ(win32::GetCurrentObject(entry.deviceContext, win32::OBJ_PAL), device->palette);
    win32::PALETTEENTRY system[256];
    // A fresh display context, independent of the cached ones, reads the system palette the
    // colormap is compared with.
    win32::HDC desktop = win32::CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_EQ(win32::GetSystemPaletteEntries(desktop, 0, 256, system), 256u);
    win32::DeleteDC(desktop);
    // The static cells hold the system colours; the others are free and distinct in the palette.
    for (std::uint32_t pixel : {0u, 5u, 9u, 246u, 255u}) {
        RgbItem rgb{};
        ASSERT_EQ(QueryColors(colormap, 1, &pixel, &rgb), 0);
        // A colormap holds 16 bits a channel and a palette entry 8, so the byte is repeated: 255 *
        // 257 = 65535.
        EXPECT_EQ(rgb.red, system[pixel].peRed * 257) << pixel;
        EXPECT_EQ(rgb.green, system[pixel].peGreen * 257) << pixel;
        EXPECT_EQ(rgb.blue, system[pixel].peBlue * 257) << pixel;
    }
    const win32::PALETTEENTRY* entries = device->logPalette->palPalEntry;
    // Only neighbours are compared. The loop covers the free cells 10 to 245, and the last step
    // sets 245 against the static cell 246.
    for (int i = 10; i < 246; ++i)
        EXPECT_FALSE(entries[i].peRed == entries[i + 1].peRed && entries[i].peGreen == entries[i + 1].peGreen &&
                     entries[i].peBlue == entries[i + 1].peBlue)
            << i;
}

TEST(PaletteDisplay, UninstallingTheDefaultColormapLeavesNoneInstalled)
{
    DeviceOptions options;
    options.format = PixelFormat::Pal8;
    DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    // Room for one id is enough, since the call below must report exactly one installed map.
    std::uint32_t ids[1] = {};
    ASSERT_EQ(ntfbListInstalledColormaps(screen, ids), 1);
    EXPECT_EQ(ids[0], screen->defaultColormap);
    auto* colormap = static_cast<ColormapRecord*>(LookupResourceByType(screen->defaultColormap, ResourceTypeColormap));
    ASSERT_NE(colormap, nullptr);
    // Nothing replaces the default map when it goes itself, so both the list and the active
    // palette end up empty. A client's map behaves differently, as the next test shows.
    ntfbUninstallColormap(colormap);
    EXPECT_EQ(ntfbListInstalledColormaps(screen, ids), 0);
    EXPECT_EQ(ActiveWindowsPalette, nullptr);
    ntfbInstallColormap(colormap);
    EXPECT_EQ(ntfbListInstalledColormaps(screen, ids), 1);
}

TEST(PaletteDisplay, AClientMapUninstalledGivesWayToTheDefaultAndFreedLeavesNoContextHoldingIt)
{
    DeviceOptions options;
    options.format = PixelFormat::Pal8;
    DeviceGeneration generation(options);
    ASSERT_TRUE(generation.Ok());
    ScreenRecord* screen = generation.Screen();
    ClientRecord* client = generation.AddClient(1);
    auto* standard = static_cast<ColormapRecord*>(LookupResourceByType(screen->defaultColormap, ResourceTypeColormap));
    ASSERT_NE(standard, nullptr);
    const win32::HPALETTE standardPalette = static_cast<ntfbColormapPalette*>(standard->devicePrivate)->palette;
    // A client's ids carry its index above bit 22, so index 1 gives 0x400001. The map needs a
    // proper id because DeleteResource finds it by that below.
    const std::uint32_t id = client->index << 22 | 1;
    ColormapRecord* map = nullptr;
    ASSERT_EQ(CreateColormap(id, screen, &screen->visuals[0], &map, AllocNone, 1), 0);
    ASSERT_NE(map, nullptr);
    // The handle is copied out because the record does not outlive DeleteResource, while the value
    // is still needed for the comparison after it.
    const win32::HPALETTE mapPalette = static_cast<ntfbColormapPalette*>(map->devicePrivate)->palette;

    ntfbInstallColormap(map);
    EXPECT_EQ(ActiveWindowsPalette, mapPalette);
    ntfbUninstallColormap(map);
    EXPECT_EQ(InstalledColormaps[0], standard);
    EXPECT_EQ(ActiveWindowsPalette, standardPalette);
    // Checking the active palette alone would miss a cached context still holding the client's.
    for (const DCCacheEntry& entry : DCCache)
        EXPECT_EQ(win32::GetCurrentObject(entry.deviceContext, win32::OBJ_PAL), standardPalette);

    // Freed while installed: the default takes its place and no context keeps the freed one.
    ntfbInstallColormap(map);
    // `map` dangles from here on; only the saved handles are used.
    DeleteResource(id, 0);
    EXPECT_EQ(ActiveWindowsPalette, standardPalette);
    for (const DCCacheEntry& entry : DCCache)
        EXPECT_NE(win32::GetCurrentObject(entry.deviceContext, win32::OBJ_PAL), mapPalette);
}

// The defaulted comparison covers all four counts, so a leak of a single kind is enough to fail.
struct LiveCounts {
    int contexts, bitmaps, brushes, palettes;
    bool operator==(const LiveCounts&) const = default;
};

LiveCounts Live()
{
    using win32::gdi::LiveObjects;
    using win32::gdi::ObjectKind;
    return {LiveObjects(ObjectKind::Dc), LiveObjects(ObjectKind::Bitmap), LiveObjects(ObjectKind::Brush),
            LiveObjects(ObjectKind::Palette)};
}

// The counts are compared twice: the second generation must start with as many live objects as the
// first, and after both the counts must be back where they were.
TEST(Generations, EachLeavesTheLiveObjectsAsItFoundThem)
{
    for (PixelFormat format : {PixelFormat::Pal8, PixelFormat::Xrgb32}) {
        // Taken anew for each format, so one format's leftovers are not blamed on the next.
        const LiveCounts before = Live();
        std::vector<LiveCounts> started;
        for (int round = 0; round < 2; ++round) {
            DeviceOptions options;
            options.format = format;
            // Lives for one round and is destroyed at its end, before the second round starts and
            // before the last count is taken.
            DeviceGeneration generation(options);
            ASSERT_TRUE(generation.Ok());
            // Counted before the client adds anything, so the two rounds are compared like for
            // like.
            started.push_back(Live());
            ClientRecord* client = generation.AddClient(1);
            // A client's colormap and pixmaps, drawn into, left for the end of the generation.
            const std::uint32_t id = client->index << 22 | 1;
            VisualRecord* visual = &generation.Screen()->visuals[0];
            ASSERT_EQ(CreateColormap(id, generation.Screen(), visual, nullptr, AllocNone, 1), 0);
            for (int i = 0; i < 3; ++i) {
                PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), 8, 8, generation.Screen()->rootDepth);
                ASSERT_NE(pixmap, nullptr);
                ntfbPixmapGetDC(pixmap);
                ntfbPixmapReleaseDC(pixmap);
                // The colormap has `id` itself, so the pixmaps take the next three.
                pixmap->drawable.id = id + 1 + static_cast<std::uint32_t>(i);
                // The resource table holds the pixmap from here on. The test never destroys it, so
                // the end of the generation has to.
                ASSERT_TRUE(AddResource(pixmap->drawable.id, ResourceTypePixmap, pixmap));
            }
        }
        EXPECT_EQ(started[1], started[0]) << win32::desktop::FormatName(format);
        EXPECT_EQ(Live(), before) << win32::desktop::FormatName(format);
    }
}

}  // namespace
