// Device contexts and objects: defaults, what selection and deletion allow, stale handles,
// counters, and the display's capabilities per profile.

#include "gdi_test_support.h"

namespace {

using namespace gdi_test;
using namespace win32;

// Adds nothing to GdiTest, whose TearDown compares live objects with the count at the start. Each
// test must therefore delete all it creates, even where deletion is not its subject.
class Objects : public GdiTest {};

TEST_F(Objects, NewMemoryDCHasTheDocumentedDefaults)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(GetROP2(dc), R2_COPYPEN);
    EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
    EXPECT_EQ(GetTextAlign(dc), TA_LEFT | TA_TOP);
    // Starts at 5,5 so that the zeros below prove the call wrote the point.
    POINT origin{5, 5};
    EXPECT_TRUE(GetViewportOrgEx(dc, &origin));
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), GetStockObject(DEFAULT_PALETTE));
    // Until a bitmap is selected, a memory DC holds a one-pixel monochrome one. Its depth is 1
    // whatever the profile, so drawing in colour needs a bitmap selected first.
    BITMAP bm{};
    GetObject(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
    DeleteDC(dc);
}

TEST_F(Objects, SettersAnswerThePreviousValueAndStateSurvivesBitmapSelection)
{
    UseProfile(PixelFormat::Rgb565);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SetTextColor(dc, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(SetBkColor(dc, RGB(4, 5, 6)), RGB(255, 255, 255));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetROP2(dc, R2_XORPEN), R2_COPYPEN);
    EXPECT_EQ(SetPolyFillMode(dc, WINDING), ALTERNATE);
    EXPECT_EQ(SetTextAlign(dc, TA_BASELINE), TA_LEFT | TA_TOP);
    // A rejected mix returns 0 and must leave the mode alone, which the R2_XORPEN check further
    // down confirms.
    EXPECT_EQ(SetROP2(dc, 0), 0) << "not a mix";
    // 16 bits to match the Rgb565 profile; a colour bitmap of another depth could not be selected
    // into this DC.
    HBITMAP hbm = CreateBitmap(4, 4, 1, 16, nullptr);
    HGDIOBJ old = SelectObject(dc, hbm);
    SelectObject(dc, old);
    // Selecting, restoring and selecting again gives the DC's state two chances to be reset by a
    // change of bitmap; the getters below must still see the values set above.
    SelectObject(dc, hbm);
    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
    EXPECT_EQ(GetBkColor(dc), RGB(4, 5, 6));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(GetROP2(dc), R2_XORPEN);
    EXPECT_EQ(GetPolyFillMode(dc), WINDING);
    SelectObject(dc, old);
    DeleteObject(hbm);
    DeleteDC(dc);
}

TEST_F(Objects, SelectionAndDeletionRules)
{
    UseProfile(PixelFormat::Pal8);
    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(9, 9, 9));
    HBRUSH brush = CreateSolidBrush(RGB(1, 1, 1));
    HBITMAP bitmap = CreateBitmap(3, 3, 1, 8, nullptr);
    // A monochrome bitmap fits a DC of any format, so it can take the place of the 8-bit one
    // below.
    HBITMAP mono = CreateBitmap(3, 3, 1, 1, nullptr);

    EXPECT_EQ(SelectObject(a, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(a, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(b, pen), GetStockObject(BLACK_PEN)) << "pens may sit in several DCs";
    HGDIOBJ defaultBitmap = SelectObject(a, bitmap);
    EXPECT_NE(defaultBitmap, nullptr);
    EXPECT_EQ(SelectObject(b, bitmap), nullptr) << "a bitmap sits in one DC at a time";
    // Returns the bitmap it displaces. From here bitmap is free to be deleted, while mono is held
    // by a.
    EXPECT_EQ(SelectObject(a, mono), bitmap);

    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_FALSE(DeleteObject(mono));
    // One for each refusal above: the pen, the brush and mono. The count starts from zero because
    // SetUp resets it.
    EXPECT_EQ(gdi::Misuse().refusedDeletes, 3u);
    EXPECT_TRUE(DeleteObject(bitmap)) << "no longer selected";
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock: TRUE, never deleted";
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);

    LOGPEN lp{};
    // The refused deletes must leave the objects whole, so their contents are read back after the
    // attempts.
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
    EXPECT_EQ(lp.lopnWidth.x, 2);
    EXPECT_EQ(lp.lopnColor, RGB(9, 9, 9));
    LOGBRUSH lb{};
    EXPECT_EQ(GetObject(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbColor, RGB(1, 1, 1));

    // DeleteDC lets go of everything selected into it.
    EXPECT_TRUE(DeleteDC(a));
    // The pen was selected into both DCs, so deleting a removes only one of its two holders.
    // Putting the stock pen back into b removes the other, and the delete then succeeds. The brush
    // and mono were held by a alone.
    EXPECT_FALSE(DeleteObject(pen)) << "still in b";
    SelectObject(b, GetStockObject(BLACK_PEN));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(mono));
    EXPECT_TRUE(DeleteDC(b));
}

TEST_F(Objects, StaleAndWrongHandlesGiveFailureValues)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    DeleteObject(brush);
    DeleteDC(dc);
    // Clears the counters after the valid deletes, so the total checked at the end comes only from
    // the calls below.
    gdi::ResetMisuse();
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
    EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), nullptr);
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_FALSE(PatBlt(dc, 0, 0, 1, 1, BLACKNESS));
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
    // Created only after the last use of dc, so the stale value cannot turn out to name this new
    // context.
    HDC live = CreateCompatibleDC(nullptr);
    EXPECT_EQ(FillRect(live, nullptr, brush), 0);
    const RECT r{0, 0, 1, 1};
    EXPECT_EQ(FillRect(live, &r, brush), 0) << "a deleted brush";
    std::uint8_t bytes[4];
    // The handle is live but of the wrong kind, so the lookup has to check the type as well as
    // whether the object exists.
    EXPECT_EQ(GetBitmapBits(reinterpret_cast<HBITMAP>(live), 4, bytes), 0) << "a DC is no bitmap";
    EXPECT_EQ(SelectObject(live, reinterpret_cast<HGDIOBJ>(std::uintptr_t{0x7FFFFFFF})), nullptr) << "forged";
    EXPECT_EQ(SelectObject(live, reinterpret_cast<HGDIOBJ>(~std::uintptr_t{0})), nullptr) << "beyond 31 bits";
    // Seven calls above use the deleted dc or brush, and more pass a bad handle alongside live. A
    // lower bound is used so the test does not fix how many entries each call records.
    EXPECT_GE(gdi::Misuse().staleHandles, 9u);
    DeleteDC(live);
}

TEST_F(Objects, LiveCountsAndCallCountsFollowCreationAndDeletion)
{
    UseProfile(PixelFormat::Xrgb32);
    // Taken as a baseline, since other pens may be alive already; only the difference of 9 belongs
    // to this test. The call counts can be compared outright because SetUp resets them.
    const int pens = gdi::LiveObjects(gdi::ObjectKind::Pen);
    std::vector<HPEN> made;
    for (int i = 0; i < 9; ++i)
        made.push_back(CreatePen(PS_SOLID, 1, RGB(i, 0, 0)));
    EXPECT_EQ(gdi::LiveObjects(gdi::ObjectKind::Pen), pens + 9);
    EXPECT_EQ(gdi::CallCount("CreatePen"), 9u);
    for (HPEN pen : made)
        DeleteObject(pen);
    EXPECT_EQ(gdi::LiveObjects(gdi::ObjectKind::Pen), pens);
    EXPECT_EQ(gdi::CallCount("DeleteObject"), 9u);
    // A function that has not been called reads as 0 rather than as an error.
    EXPECT_EQ(gdi::CallCount("SelectClipRgn"), 0u);
    gdi::ResetCallCounts();
    EXPECT_EQ(gdi::TotalCalls(), 0u);
}

TEST_F(Objects, DeviceCapsAnswerFromTheProfile)
{
    // colours is -1 for the formats deeper than 8 bits. On Pal8 it is 20, the same as the reserved
    // entries, although the palette itself has 256.
    struct Case {
        PixelFormat format;
        int bits, colours, reserved, palette, rasterPalette;
    };
    const Case cases[] = {
        {PixelFormat::Mono, 1, 2, 0, 0, 0},     {PixelFormat::Pal8, 8, 20, 20, 256, RC_PALETTE},
        {PixelFormat::Rgb565, 16, -1, 0, 0, 0}, {PixelFormat::Rgb555, 16, -1, 0, 0, 0},
        {PixelFormat::Rgb24, 24, -1, 0, 0, 0},  {PixelFormat::Xrgb32, 32, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desktop::FormatName(c.format));
        UseProfile(c.format, 1280, 1024);
        HDC dc = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bits);
        EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
        EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.colours);
        EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), c.reserved);
        EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.palette);
        // Masked to the palette bit, so other raster capabilities may be reported without failing
        // the test.
        EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, c.rasterPalette);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1280);
        // In millimetres, rounded to nearest: 1280 / 96 * 25.4 is 338.67, giving 339, and 1024 /
        // 96 * 25.4 is 270.93, giving 271. Cutting off the fraction would give 338 and 270.
        EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 339);  // 1280 / 96 inches
        EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), 271);
        DeleteDC(dc);
    }
}

}  // namespace
