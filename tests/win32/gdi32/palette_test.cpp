// Palettes: foreground realisation into the system palette under both system palette uses,
// background and memory-DC realisations, and snapshots seen through the system palette.

#include "gdi_test_support.h"

#include "win32/gdi32/gdi_objects.h"

namespace {

using namespace gdi_test;
using namespace win32;

// ASSERT macros need a void function, so this helper uses EXPECT. After a failed read the caller
// still gets 256 entries, zero-filled where nothing was written.
std::vector<PALETTEENTRY> SystemEntries(HDC dc)
{
    std::vector<PALETTEENTRY> entries(256);
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, entries.data()), 256u);
    return entries;
}

// Compares colour only. peFlags is ignored, so entries that differ just in their flags add nothing
// to an expected change count.
bool Same(const PALETTEENTRY& a, const PALETTEENTRY& b)
{
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// What a foreground realisation may do: copy logical entry i to system entry i inside
// [first, last], counting those that change.
UINT ExpectedChanges(const std::vector<PALETTEENTRY>& system, HPALETTE palette, int first, int last)
{
    std::vector<PALETTEENTRY> logical(256);
    GetPaletteEntries(palette, 0, 256, logical.data());
    UINT changes = 0;
    // Both ends are inclusive and the comparison goes index by index, with no search for the same
    // colour elsewhere: 10 to 245 allows at most 236 changes, 1 to 254 at most 254. The system
    // snapshot must be read before the realisation, or the differences to be counted are already
    // gone.
    for (int i = first; i <= last; ++i)
        changes += Same(system[static_cast<std::size_t>(i)], logical[static_cast<std::size_t>(i)]) ? 0 : 1;
    return changes;
}

class Palettes : public GdiTest {
protected:
    void SetUp() override
    {
        UseProfile(PixelFormat::Pal8, 16, 16);
        GdiTest::SetUp();
        screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        palette = MakeIdentityPalette();
    }
    void TearDown() override
    {
        // Deletion is refused while a palette is selected, so each test has to select the previous
        // or default palette back before it ends. The palette goes first here, while the screen DC
        // still exists.
        DeleteObject(palette);
        DeleteDC(screen);
        GdiTest::TearDown();
    }
    HDC screen = nullptr;
    HPALETTE palette = nullptr;
};

TEST_F(Palettes, ForegroundRealisationCopiesOnlyTheNonStaticEntries)
{
    const std::vector<PALETTEENTRY> before = SystemEntries(screen);
    HPALETTE old = SelectPalette(screen, palette, FALSE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    const UINT expected = ExpectedChanges(before, palette, 10, 245);
    EXPECT_EQ(RealizePalette(screen), expected);
    // Guards the comparison above: were the palette nearly equal to the system entries, a
    // realisation that did almost nothing would also match. Of the 236 writable entries more than
    // 200 must really differ.
    EXPECT_GT(expected, 200u);
    const std::vector<PALETTEENTRY> after = SystemEntries(screen);
    std::vector<PALETTEENTRY> logical(256);
    ASSERT_EQ(GetPaletteEntries(palette, 0, 256, logical.data()), 256u);
    for (int i = 0; i < 256; ++i) {
        const bool writable = i >= 10 && i <= 245;
        EXPECT_TRUE(Same(after[static_cast<std::size_t>(i)],
                         writable ? logical[static_cast<std::size_t>(i)] : before[static_cast<std::size_t>(i)]))
            << "entry " << i;
    }
    EXPECT_EQ(RealizePalette(screen), 0u) << "already realised";

    // A logical change reaches the screen at the next realisation, static entries excepted.
    const PALETTEENTRY changed[1] = {{1, 2, 3, 0}};
    EXPECT_EQ(SetPaletteEntries(palette, 100, 1, changed), 1u);
    // Entry 5 lies in the static range 0 to 9, so the logical palette accepts the change but the
    // next realisation passes it over. That is why the count below is 1 and not 2.
    EXPECT_EQ(SetPaletteEntries(palette, 5, 1, changed), 1u);
    EXPECT_EQ(SystemEntries(screen)[100].peRed, 100) << "not before the realisation";
    EXPECT_EQ(RealizePalette(screen), 1u);
    EXPECT_TRUE(Same(SystemEntries(screen)[100], changed[0]));
    // Makes the next realisation start afresh. It still counts 0, because the writable entries
    // already match and the differing entry 5 may not be written.
    EXPECT_TRUE(UnrealizeObject(palette));
    EXPECT_EQ(RealizePalette(screen), 0u) << "nothing left to change";
    SelectPalette(screen, old, FALSE);
}

TEST_F(Palettes, NoStaticUseOpensAllButBlackAndWhite)
{
    SelectPalette(screen, palette, FALSE);
    RealizePalette(screen);
    EXPECT_EQ(SetSystemPaletteUse(screen, SYSPAL_NOSTATIC), SYSPAL_STATIC);
    EXPECT_EQ(SetSystemPaletteUse(screen, SYSPAL_NOSTATIC), SYSPAL_NOSTATIC) << "a duplicate setting";
    EXPECT_EQ(GetSystemPaletteUse(screen), SYSPAL_NOSTATIC);
    // Taken after the switch to SYSPAL_NOSTATIC and before the realisation, so that the expected
    // count covers just what the wider range 1 to 254 lets through.
    const std::vector<PALETTEENTRY> before = SystemEntries(screen);
    UnrealizeObject(palette);
    EXPECT_EQ(RealizePalette(screen), ExpectedChanges(before, palette, 1, 254));
    const std::vector<PALETTEENTRY> after = SystemEntries(screen);
    EXPECT_TRUE(Same(after[0], PALETTEENTRY{0, 0, 0, 0}));
    EXPECT_TRUE(Same(after[255], PALETTEENTRY{255, 255, 255, 0}));
    EXPECT_EQ(after[1].peRed, 1);
    EXPECT_EQ(after[254].peRed, 254);
    // Back to static use: the static colours return.
    EXPECT_EQ(SetSystemPaletteUse(screen, SYSPAL_STATIC), SYSPAL_NOSTATIC);
    // The realisation had put red 1 here, so 128 can only come from the static colour being
    // restored by the change of use itself. No realisation runs in between.
    EXPECT_EQ(SystemEntries(screen)[1].peRed, 128);
    EXPECT_EQ(SystemEntries(screen)[254].peGreen, 255);
    SelectPalette(screen, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
}

TEST_F(Palettes, BackgroundAndMemoryRealisationsChangeNothing)
{
    const std::vector<PALETTEENTRY> before = SystemEntries(screen);
    // TRUE forces the palette into the background, so even this screen DC, which could otherwise
    // change the system palette, realises nothing.
    HPALETTE old = SelectPalette(screen, palette, TRUE);
    EXPECT_EQ(RealizePalette(screen), 0u);
    HDC memory = CreateCompatibleDC(screen);
    SelectPalette(memory, palette, FALSE);
    EXPECT_EQ(RealizePalette(memory), 0u);
    // A window DC reaches the system palette only when its application is active.
    HDC inactive = gdi::CreateWindowDC(POINT{0, 0}, gdi::ClipList{}, [](const gdi::DeviceContext&) { return false; });
    SelectPalette(inactive, palette, FALSE);
    EXPECT_EQ(RealizePalette(inactive), 0u);
    // Has to run before the active window DC realises below, since that call does change the
    // system palette.
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_TRUE(Same(SystemEntries(screen)[i], before[i])) << i;
    HDC active = gdi::CreateWindowDC(POINT{0, 0}, gdi::ClipList{}, [](const gdi::DeviceContext&) { return true; });
    SelectPalette(active, palette, FALSE);
    EXPECT_GT(RealizePalette(active), 0u);
    // The default palette handle obtained from the screen DC serves for these three as well. Each
    // DC lets go of the test palette before it is deleted, which leaves TearDown free to delete
    // the palette.
    for (HDC dc : {memory, inactive, active}) {
        SelectPalette(dc, old, FALSE);
        DeleteDC(dc);
    }
    SelectPalette(screen, old, FALSE);
}

TEST_F(Palettes, DeleteWhileSelectedIsRefused)
{
    HPALETTE old = SelectPalette(screen, palette, FALSE);
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(gdi::Misuse().refusedDeletes, 1u);
    SelectPalette(screen, old, FALSE);
    EXPECT_TRUE(DeleteObject(GetStockObject(DEFAULT_PALETTE))) << "stock: TRUE, nothing done";
    // A count of 0 with no buffer asks for the number of entries. The answer 20 also shows that
    // the stock palette outlived the DeleteObject call.
    EXPECT_EQ(GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 0, nullptr), 20u);
}

TEST_F(Palettes, SnapshotsShowPixelsThroughTheSystemPalette)
{
    HPALETTE old = SelectPalette(screen, palette, FALSE);
    ASSERT_TRUE(SetPixelV(screen, 3, 2, PALETTEINDEX(100)));
    EXPECT_EQ(desktop::SnapshotDevice(desktop::Framebuffer())[2 * 16 + 3], 100u);
    // The RGB snapshot has three bytes per pixel in rows of 16: pixel 3,2 is number 35, so its
    // red, green and blue sit at 105, 106 and 107.
    const std::size_t at = (2 * 16 + 3) * 3;
    EXPECT_EQ(desktop::SnapshotRgb(desktop::Framebuffer())[at + 1], 0) << "entry 100 is still black";
    // Nothing is drawn again after this call. The pixel keeps index 100 and changes colour only
    // because system entry 100 does.
    RealizePalette(screen);
    const std::vector<std::uint8_t> rgb = desktop::SnapshotRgb(desktop::Framebuffer());
    EXPECT_EQ(rgb[at], 100);
    EXPECT_EQ(rgb[at + 1], 155);
    // The cast keeps the low eight bits: 700 - 512 = 188.
    EXPECT_EQ(rgb[at + 2], static_cast<std::uint8_t>(700));
    SelectPalette(screen, old, FALSE);
}

TEST_F(Palettes, NonPaletteDisplaysHaveNoSystemPalette)
{
    UseProfile(PixelFormat::Xrgb32, 8, 8);
    HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    EXPECT_EQ(SetSystemPaletteUse(dc, SYSPAL_NOSTATIC), SYSPAL_ERROR);
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, nullptr), 0u);
    SelectPalette(dc, palette, FALSE);
    EXPECT_EQ(RealizePalette(dc), 0u);
    // PALETTEINDEX on a true-colour display takes the selected palette's entry.
    SetPixelV(dc, 0, 0, PALETTEINDEX(100));
    // Entry 100 is red 100, green 155, blue 188, which packs to 0x64, 0x9B, 0xBC. The colour is
    // resolved when the pixel is drawn, with no system palette involved.
    EXPECT_EQ(desktop::SnapshotDevice(desktop::Framebuffer())[0], 0x649BBCu);
    SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteDC(dc);
}

}  // namespace
