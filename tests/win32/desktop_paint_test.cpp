// What window DCs may touch, and what window changes and scrolling make invalid, checked
// pixel by pixel against the rectangles of the scene.

#include "tests/win32/window_recorder.h"
#include "win32/desktop/display_profile.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/foreign_windows.h"
#include "win32/user32/painting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace win32;
using ovx::test::MessageRecorder;

// Smaller than a real desktop, yet large enough to leave bare desktop around most scenes. The
// random test at the end selects a size of its own.
constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 240;
// Neither black nor white, the two colours the tests blit with, so a pixel still holding it was
// not reached by a blit.
constexpr std::uint32_t Marker = 0x123456;

// The profile and SetScreenSize must get the same numbers, since the expected rectangles are cut
// at this desktop's edges. With 32-bit pixels a colour reads back as 0xRRGGBB, so RGB(1, 2, 3) is
// 0x010203.
void UseScreen()
{
    desktop::DisplayProfile profile;
    profile.width = ScreenWidth;
    profile.height = ScreenHeight;
    profile.format = desktop::PixelFormat::Xrgb32;
    desktop::SelectDisplayProfile(profile);
    SetScreenSize(ScreenWidth, ScreenHeight);
}

// Half-open like GDI rectangles: right and bottom are outside. RECT{10, 10, 30, 20} holds x 10 to
// 29 and y 10 to 19, so rectangles that only touch share no pixel.
bool Inside(const RECT& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Every pixel a value of its own, so that a copy shows where it came from.
void FillDistinct()
{
    // The factor 1000 exceeds the screen width, so no two rows share a value, and the 1 keeps 0
    // unused. The largest, 239 * 1000 + 319 + 1 = 239320, fits in the 24 colour bits.
    desktop::Surface& screen = desktop::Framebuffer();
    for (int y = 0; y < screen.Height(); ++y)
        for (int x = 0; x < screen.Width(); ++x)
            screen.SetPixel(x, y, static_cast<std::uint32_t>(y * 1000 + x + 1));
}

// Writes to the surface itself and not through a DC, so no clip region holds it back and pixels
// under every window are reset too.
void FillMarker()
{
    desktop::Surface& screen = desktop::Framebuffer();
    for (int y = 0; y < screen.Height(); ++y)
        for (int x = 0; x < screen.Width(); ++x)
            screen.SetPixel(x, y, Marker);
}

// WS_POPUP without border or caption makes the client area equal to the window rectangle. The
// tests rely on it when they turn client into screen coordinates by adding x and y alone.
HWND Popup(MessageRecorder& recorder, int x, int y, int w, int h, DWORD extra = 0)
{
    return recorder.Create("popup", WS_POPUP | WS_VISIBLE | extra, 0, nullptr, x, y, w, h);
}

// The rectangle is in screen coordinates. Even without topmost the new window lands above the
// windows already there, which is how the tests cover part of a popup.
HWND Foreign(const RECT& rect, bool topmost = false, COLORREF color = RGB(160, 160, 160))
{
    ForeignWindowDescription description;
    description.className = "Other";
    description.rect = rect;
    description.topmost = topmost;
    description.color = color;
    return AddForeignWindow(description);
}

// The update region as a predicate over client pixels.
void ExpectUpdateIs(HWND hwnd, const std::function<bool(int, int)>& expected, int width, int height)
{
    // GetUpdateRgn writes into a region that must already exist, hence the empty one.
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    // FALSE asks for no erasing, so the check leaves the window's state as it was and can be
    // repeated. Only ERROR stops here: an empty update region gives NULLREGION and is still
    // compared pixel by pixel.
    ASSERT_NE(GetUpdateRgn(hwnd, update, FALSE), ERROR);
    int wrong = 0;
    // The margin of 5 pixels on each side catches a region that spills out of the client area.
    // Only mismatches advance the counter, and only the first five are reported, so one wrong
    // rectangle does not flood the log.
    for (int y = -5; y < height + 5; ++y)
        for (int x = -5; x < width + 5; ++x)
            if ((PtInRegion(update, x, y) != FALSE) != expected(x, y) && wrong++ < 5)
                ADD_FAILURE() << "update region wrong at client " << x << "," << y;
    DeleteObject(update);
}

TEST(WindowDC, TouchesOnlyWhatIsVisibleOfTheClientArea)
{
    UseScreen();
    MessageRecorder recorder;
    // Half off the desktop on the left, a child, a window above and a foreign one above all.
    const HWND window = Popup(recorder, -20, 10, 120, 100, WS_CLIPCHILDREN);
    // Created at client 30,10 of a window whose origin is -20,10, so on the screen it covers 10,20
    // to 40,50, the first entry of the hidden list.
    recorder.Create("child", WS_CHILD | WS_VISIBLE, 0, window, 30, 10, 30, 30);
    Popup(recorder, 60, 40, 50, 50);
    Foreign(RECT{0, 80, 30, 200}, true);
    // In screen coordinates: the child, which WS_CLIPCHILDREN cuts out, then the popup above, then
    // the foreign window. The last one reaches beyond the window, which does no harm to the check.
    const RECT hidden[] = {{10, 20, 40, 50}, {60, 40, 110, 90}, {0, 80, 30, 200}};
    FillMarker();

    const HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    // Far beyond the client area on every side: the clip, not the caller, keeps it in.
    EXPECT_TRUE(PatBlt(dc, -500, -500, 2000, 2000, WHITENESS));
    const desktop::Surface& screen = desktop::Framebuffer();
    int wrong = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            // The window's full rectangle. The loop starts at x 0, so the 20 columns left of the
            // desktop are never looked at.
            bool visible = Inside(RECT{-20, 10, 100, 110}, x, y);
            for (const RECT& r : hidden)
                visible = visible && !Inside(r, x, y);
            const std::uint32_t expected = visible ? 0xFFFFFF : Marker;
            if (screen.Pixel(x, y) != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }

    // The window goes while its DC is held: the DC draws nothing any more.
    ASSERT_TRUE(DestroyWindow(window));
    // Filled after the window is gone, so that anything repainted by its removal does not count as
    // drawing by the DC.
    FillMarker();
    // The blit still reports success: drawing that is clipped away entirely is no error.
    EXPECT_TRUE(PatBlt(dc, 0, 0, 100, 100, BLACKNESS));
    const std::vector<std::uint32_t> after = desktop::SnapshotDevice(screen);
    EXPECT_EQ(std::count(after.begin(), after.end(), Marker), static_cast<long>(after.size()));
    // The DC can be given back with the handle of the destroyed window, while that same handle no
    // longer yields a new DC.
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    EXPECT_EQ(GetDC(window), nullptr);
}

// Window DCs are handed out again after their release: each one starts as a new DC, whatever
// the one before was left with, and a released handle names nothing.
TEST(WindowDC, EachStartsWithTheDefaultsWhateverTheOneBeforeWasLeftWith)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = Popup(recorder, 10, 10, 100, 80);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(4, 5, 6));
    HRGN clip = CreateRectRgn(0, 0, 5, 5);
    // The first round sees a DC not yet altered by this test; the later ones can be handed a DC
    // that the round before left altered.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const HDC dc = GetDC(window);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
        EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
        EXPECT_EQ(GetBkMode(dc), OPAQUE);
        EXPECT_EQ(GetROP2(dc), R2_COPYPEN);
        EXPECT_EQ(GetPolyFillMode(dc), ALTERNATE);
        EXPECT_EQ(GetTextAlign(dc), static_cast<UINT>(TA_LEFT | TA_TOP));
        // Starts at -1,-1 so that a call which leaves the point untouched cannot pass for the
        // default origin 0,0.
        POINT viewport{-1, -1};
        ASSERT_TRUE(GetViewportOrgEx(dc, &viewport));
        EXPECT_EQ(viewport.x, 0);
        EXPECT_EQ(viewport.y, 0);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
        EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
        HRGN got = CreateRectRgn(0, 0, 0, 0);
        // 0 means that the DC has no clip region of its own; 1 would mean that one was selected.
        EXPECT_EQ(GetClipRgn(dc, got), 0);
        DeleteObject(got);
        // Without a clip of its own the DC reaches its whole client area.
        FillMarker();
        EXPECT_TRUE(PatBlt(dc, 0, 0, 100, 80, BLACKNESS));
        // Client 99,79, the last pixel inside, is screen 109,89. The next one diagonally, 110,90,
        // lies outside and must keep the marker.
        EXPECT_EQ(desktop::Framebuffer().Pixel(109, 89), 0u);
        EXPECT_EQ(desktop::Framebuffer().Pixel(110, 90), Marker);

        // From here on each attribute checked above is changed to something other than its
        // default. A new check above needs its counterpart here, or it proves nothing about reuse.
        SetTextColor(dc, RGB(9, 9, 9));
        SetBkColor(dc, RGB(8, 8, 8));
        SetBkMode(dc, TRANSPARENT);
        SetROP2(dc, R2_XORPEN);
        SetPolyFillMode(dc, WINDING);
        SetTextAlign(dc, TA_BASELINE);
        SetViewportOrgEx(dc, 7, 7, nullptr);
        // Brush and pen stay selected on purpose: the release itself has to let go of them.
        SelectObject(dc, brush);
        SelectObject(dc, pen);
        // The DC takes a copy of the region, so the same handle serves each round and is deleted
        // after the loop.
        SelectClipRgn(dc, clip);
        EXPECT_EQ(ReleaseDC(window, dc), 1);
        EXPECT_EQ(GetTextColor(dc), CLR_INVALID);
        // Released, the DC holds the objects no more.
        if (round == 5) {
            // Only in the last round, because the earlier ones still need both objects for the
            // next selection. Deleting them works only if no DC has them selected any more.
            EXPECT_TRUE(DeleteObject(brush));
            EXPECT_TRUE(DeleteObject(pen));
        }
    }
    DeleteObject(clip);
    DestroyWindow(window);
}

// Foreign rectangles are given on the screen and expected ones in the client area, 10 less in both
// directions: 50,50 to 100,80 becomes 40,40 to 90,70.
TEST(UpdateRegion, UncoveringQueuesPaintForExactlyWhatComesBack)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = Popup(recorder, 10, 10, 200, 150);
    const HWND first = Foreign(RECT{50, 50, 100, 80}, false, RGB(1, 2, 3));
    EXPECT_EQ(desktop::Framebuffer().Pixel(60, 60), 0x010203u);  // another program paints itself
    const HWND second = Foreign(RECT{150, 100, 180, 130});
    // Drops what creating and covering the window left to paint, so that the checks below see only
    // what the removals add.
    ValidateRect(window, nullptr);
    // Left unset on purpose: with nothing to paint GetUpdateRect returns FALSE and empties the
    // rectangle, which the check of right confirms.
    RECT none;
    EXPECT_FALSE(GetUpdateRect(window, &none, FALSE));
    EXPECT_EQ(none.right, 0);

    ASSERT_TRUE(RemoveForeignWindow(first));
    ExpectUpdateIs(
        window,
        [](int x, int y) {
            return Inside(RECT{40, 40, 90, 70}, x, y);
        },
        200, 150);
    ASSERT_TRUE(RemoveForeignWindow(second));
    // The first rectangle is still pending, as nothing has painted it. The second must be added to
    // it and not replace it.
    ExpectUpdateIs(
        window,
        [](int x, int y) {
            return Inside(RECT{40, 40, 90, 70}, x, y) || Inside(RECT{140, 90, 170, 120}, x, y);
        },
        200, 150);

    // A WM_PAINT left unvalidated comes again; once valid, no more.
    recorder.Override(WM_PAINT, [](const ovx::test::RecordedMessage&) { return 0; });
    for (int round = 0; round < 2; ++round) {
        MSG message;
        // PM_REMOVE does not get rid of a WM_PAINT: the message is made from the update region for
        // as long as that is not empty. The first message found has to be the paint, so nothing
        // else may be waiting.
        ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.message, WM_PAINT);
        EXPECT_EQ(message.hwnd, window);
        DispatchMessage(&message);
    }
    recorder.overrides.clear();
    MSG message;
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&message);  // DefWindowProc: BeginPaint and EndPaint validate
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
}

TEST(UpdateRegion, BeginPaintErasesWithTheClassBrushAndClipsToTheUpdate)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = Popup(recorder, 10, 10, 100, 80);
    // A class background may be a system colour index plus 1 in place of a brush handle; the 1
    // keeps index 0 apart from no brush at all.
    SetClassLong(window, GCL_HBRBACKGROUND, COLOR_WINDOW + 1);
    ValidateRect(window, nullptr);
    FillMarker();
    const RECT part{10, 10, 30, 20};
    // TRUE asks for the background to be erased, which happens later, in BeginPaint.
    InvalidateRect(window, &part, TRUE);
    RECT box;
    EXPECT_TRUE(GetUpdateRect(window, &box, FALSE));
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.bottom, 20);

    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(paint.fErase);  // DefWindowProc erased
    EXPECT_EQ(paint.rcPaint.right, 30);
    // Asks for the whole client area, but the DC is clipped to the update region, client 10,10 to
    // 30,20. Screen 25,25 is client 15,15 and turns black; screen 50,50 is client 40,40 and stays.
    PatBlt(dc, 0, 0, 100, 80, BLACKNESS);
    EndPaint(window, &paint);
    const desktop::Surface& screen = desktop::Framebuffer();
    EXPECT_EQ(screen.Pixel(25, 25), 0u);  // inside the update region
    EXPECT_EQ(screen.Pixel(50, 50), Marker);  // outside it
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));

    // Any rectangle is held to the client area.
    ValidateRect(window, nullptr);
    // Moving these edges to screen coordinates first would overflow, as INT32_MAX + 10 does not
    // fit, so the extremes test that they are cut to 100 by 80 without wrapping.
    const RECT huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_TRUE(InvalidateRect(window, &huge, FALSE));
    EXPECT_TRUE(GetUpdateRect(window, &box, FALSE));
    EXPECT_EQ(box.right, 100);
    EXPECT_EQ(box.bottom, 80);
    EXPECT_TRUE(ValidateRect(window, &huge));
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));

    // UpdateWindow paints at once.
    InvalidateRect(window, nullptr, FALSE);
    // Forgets the messages so far, so that the count below holds only the WM_PAINT that
    // UpdateWindow sends directly, without a message loop.
    recorder.Clear();
    EXPECT_TRUE(UpdateWindow(window));
    EXPECT_EQ(recorder.MessagesOf(window, {WM_PAINT}).size(), 1u);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));

    // A window that does not erase gets fErase TRUE.
    recorder.Override(WM_ERASEBKGND, [](const ovx::test::RecordedMessage&) { return 0; });
    InvalidateRect(window, nullptr, TRUE);
    BeginPaint(window, &paint);
    EXPECT_TRUE(paint.fErase);
    EndPaint(window, &paint);
}

// The name only labels failures; the flag decides whether part of the source pixels is hidden
// during the move.
struct MoveCase {
    const char* name;
    bool foreignOverOldPlace;
};

TEST(UpdateRegion, MoveCopiesWhatStaysVisibleAndInvalidatesTheRest)
{
    for (const MoveCase& c : {MoveCase{"half off the desktop", false}, MoveCase{"foreign over the old place", true}}) {
        SCOPED_TRACE(c.name);
        UseScreen();
        MessageRecorder recorder;
        // Client x 0 to 99 lies left of the desktop and has no pixels to copy. Only x 100 to 199
        // is on the screen, at 0 to 99.
        const HWND window = Popup(recorder, -100, 20, 200, 100);
        HWND foreign = nullptr;
        if (c.foreignOverOldPlace)
            foreign = Foreign(RECT{20, 20, 50, 70}, true);  // client 120..150 x 0..50
        FillDistinct();
        const std::vector<std::uint32_t> before = desktop::SnapshotDevice(desktop::Framebuffer());
        ValidateRect(window, nullptr);

        // Moves by 150 to the right and 10 down. The foreign window ends at screen x 50, just
        // where the new place begins, so it hides part of the source and nothing of the
        // destination.
        ASSERT_TRUE(MoveWindow(window, 50, 30, 200, 100, TRUE));
        auto hidden = [&](int x, int y) { return c.foreignOverOldPlace && Inside(RECT{120, 0, 150, 50}, x, y); };
        ExpectUpdateIs(
            window,
            [&](int x, int y) {
                // Two parts have to be painted anew: what was off the desktop and, in the second
                // case, what the foreign window covered.
                return Inside(RECT{0, 0, 200, 100}, x, y) && (x < 100 || hidden(x, y));
            },
            200, 100);
        const desktop::Surface& screen = desktop::Framebuffer();
        int wrong = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 100; x < 200; ++x) {
                if (hidden(x, y))
                    continue;
                // Client x, y was at screen x - 100, y + 20 before. Client 100,0 had the value
                // 20001 from screen 0,20, which must now be found at 150,30.
                const std::uint32_t old = before[static_cast<std::size_t>(y + 20) * ScreenWidth + (x - 100)];
                if (screen.Pixel(x + 50, y + 30) != old && wrong++ < 5)
                    ADD_FAILURE() << "not copied at client " << x << "," << y;
            }
        }
        if (foreign != nullptr)
            RemoveForeignWindow(foreign);
        DestroyWindow(window);
    }
}

TEST(UpdateRegion, ScrollMovesPixelsAndInvalidatesWhatReceivedNothing)
{
    struct ScrollCase {
        int dx, dy;
    };
    // One horizontal and one vertical scroll, with opposite signs, so that a swapped axis or a
    // reversed direction shows.
    for (const ScrollCase& c : {ScrollCase{-10, 0}, ScrollCase{0, 25}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        UseScreen();
        MessageRecorder recorder;
        const HWND window = Popup(recorder, 20, 20, 200, 150);
        const RECT covered{100, 60, 140, 100};  // client coordinates, under a foreign window
        const HWND foreign = Foreign(RECT{120, 80, 160, 120});
        ValidateRect(window, nullptr);
        // An area already waiting for paint. Its pixels move with the scroll, so the need to paint
        // them has to move as well.
        const RECT pending{50, 50, 60, 60};
        InvalidateRect(window, &pending, FALSE);
        FillDistinct();
        const std::vector<std::uint32_t> before = desktop::SnapshotDevice(desktop::Framebuffer());

        HRGN fresh = CreateRectRgn(0, 0, 0, 0);
        RECT freshBox;
        // With no scroll or clip rectangle the whole client area moves. The region returned holds
        // only what the scroll uncovered, not the area that was pending before.
        const int type = ScrollWindowEx(window, c.dx, c.dy, nullptr, nullptr, fresh, &freshBox, SW_INVALIDATE);
        // Two separate pieces in both cases. For -10,0 they are the strip x 190 to 199 and x 90 to
        // 99, y 60 to 99, whose source was covered. For 0,25 they are the strip y 0 to 24 and y
        // 100 to 124, x 100 to 139.
        EXPECT_EQ(type, COMPLEXREGION);

        auto visible = [&](int x, int y) { return Inside(RECT{0, 0, 200, 150}, x, y) && !Inside(covered, x, y); };
        // A pixel gets its content from x - dx, y - dy. If that place is outside the client area
        // or covered, there was nothing to copy.
        auto receivesNothing = [&](int x, int y) { return visible(x, y) && !visible(x - c.dx, y - c.dy); };
        const desktop::Surface& screen = desktop::Framebuffer();
        int wrong = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                if (!visible(x, y))
                    continue;
                if ((PtInRegion(fresh, x, y) != FALSE) != receivesNothing(x, y) && wrong++ < 5)
                    ADD_FAILURE() << "reported region wrong at " << x << "," << y;
                if (receivesNothing(x, y))
                    continue;
                // The 20s are the window's origin. With dx -10, client 0,0 takes what was at
                // client 10,0, screen 30,20, value 20031.
                const std::uint32_t old =
                    before[static_cast<std::size_t>(y - c.dy + 20) * ScreenWidth + (x - c.dx + 20)];
                if (screen.Pixel(x + 20, y + 20) != old && wrong++ < 5)
                    ADD_FAILURE() << "not moved at " << x << "," << y;
            }
        }
        // For -10,0 this is 40,50 to 50,60, for 0,25 it is 50,75 to 60,85. The old place is not
        // expected to stay invalid, since valid pixels have moved into it.
        const RECT carried{pending.left + c.dx, pending.top + c.dy, pending.right + c.dx, pending.bottom + c.dy};
        ExpectUpdateIs(
            window, [&](int x, int y) { return receivesNothing(x, y) || Inside(carried, x, y); }, 200, 150);
        DeleteObject(fresh);
        RemoveForeignWindow(foreign);
        DestroyWindow(window);
    }
}

TEST(SystemColors, BlackAndWhiteSchemeRoundTripsAndTellsTheWindows)
{
    UseScreen();
    MessageRecorder recorder;
    const HWND window = Popup(recorder, 10, 10, 50, 50);
    // Twenty-six desktop elements, three of them the same index twice.
    const INT elements[26] = {21, 15, 20, 22, 16, 10, 2,  12, 1, 15, 20, 16, 18,
                              9,  13, 14, 11, 3,  19, 24, 4,  7, 0,  5,  6,  8};
    // Matches the elements by position. Indices 15, 16 and 20 occur twice and have the same value
    // both times; otherwise the later entry would win and the check of the earlier one would fail.
    const bool white[26] = {true,  true, false, false, false, true,  true, true, true,  true, false, false, false,
                            false, true, false, true,  true,  false, true, true, false, true, true,  false, false};
    COLORREF saved[26], blackAndWhite[26];
    // All current colours are read before any is set, as they are needed to restore the scheme.
    for (int i = 0; i < 26; ++i) {
        saved[i] = GetSysColor(elements[i]);
        blackAndWhite[i] = white[i] ? RGB(255, 255, 255) : RGB(0, 0, 0);
    }
    // Entry 8 is system colour 1, the desktop background. It is white in the scheme, which the
    // pixel check outside the window relies on.
    EXPECT_EQ(saved[8], RGB(0, 128, 128));  // the classic desktop
    recorder.Clear();
    ASSERT_TRUE(SetSysColors(26, elements, blackAndWhite));
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(GetSysColor(elements[i]), blackAndWhite[i]) << i;
    EXPECT_EQ(desktop::Framebuffer().Pixel(300, 200), 0xFFFFFFu);  // the bare desktop repainted
    ASSERT_TRUE(SetSysColors(26, elements, saved));
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(GetSysColor(elements[i]), saved[i]) << i;
    // One message for each of the two successful calls, however many colours a call changes.
    EXPECT_EQ(recorder.MessagesOf(window, {WM_SYSCOLORCHANGE}).size(), 2u);

    // Index 1 is valid and 25 is not. The valid one comes first and would turn white, so its
    // unchanged colour shows that a refused call sets nothing at all.
    const INT outOfRange[2] = {1, 25};
    EXPECT_FALSE(SetSysColors(2, outOfRange, blackAndWhite));
    EXPECT_EQ(GetSysColor(1), saved[8]);
}

}  // namespace

namespace {

// Random stacks of windows, children and foreign windows: what a window DC paints must be,
// pixel for pixel, the client area less everything above it at every level.
TEST(WindowDC, RandomStacksAgreeWithAPixelOracle)
{
    // Crowded on purpose: tops up to 44 by 34 pixels on so small a desktop overlap often.
    constexpr int Width = 64, Height = 48;
    std::uint32_t seed = 12345;
    // Gives 0 to limit - 1 from a fixed seed. The unsigned product wraps by definition, and the
    // upper bits are taken because the low bits of such a generator repeat after few steps.
    auto next = [&](int limit) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(limit));
    };
    long paintedPixels = 0, coveredPixels = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        desktop::DisplayProfile profile;
        profile.width = Width;
        profile.height = Height;
        desktop::SelectDisplayProfile(profile);
        SetScreenSize(Width, Height);
        MessageRecorder recorder;
        // What the oracle knows of one window. The rectangle is not cut to the parent or the
        // desktop, and the parent is null for a top-level window.
        struct Placed {
            HWND hwnd;
            RECT rect;  // screen
            HWND parent;
            bool visible;
        };
        std::vector<Placed> placed;  // in creation order
        std::vector<HWND> foreign;
        for (int i = 0; i < 4; ++i) {
            // Only left and top are used. They start at -10, so some windows stick out over the
            // left or top edge of the desktop.
            const RECT r{next(Width) - 10, next(Height) - 10, 0, 0};
            const int w = 5 + next(40), h = 5 + next(30);
            const bool visible = next(4) != 0;
            const DWORD clip = next(2) ? WS_CLIPCHILDREN : 0;
            const HWND top =
                recorder.Create("top", WS_POPUP | clip | (visible ? WS_VISIBLE : 0), 0, nullptr, r.left, r.top, w, h);
            placed.push_back({top, RECT{r.left, r.top, r.left + w, r.top + h}, nullptr, visible});
            if (next(2)) {
                // The child starts inside its parent but may reach beyond it, so the oracle has to
                // cut it at the parent's rectangle.
                const int cx = next(w), cy = next(h), cw = 3 + next(20), ch = 3 + next(20);
                const HWND child = recorder.Create("child", WS_CHILD | WS_VISIBLE, 0, top, cx, cy, cw, ch);
                placed.push_back({child, RECT{r.left + cx, r.top + cy, r.left + cx + cw, r.top + cy + ch}, top, true});
            }
            // Added between the creations, so that windows created later can end up above a
            // foreign one that is not topmost.
            if (next(3) == 0) {
                const RECT f{next(Width), next(Height), 0, 0};
                foreign.push_back(
                    Foreign(RECT{f.left, f.top, f.left + 4 + next(20), f.top + 4 + next(20)}, next(2) != 0));
            }
        }
        // Every visible window and foreign window in Z order, children right after parents.
        auto shown = [&](const Placed& p) {
            if (!p.visible)
                return false;
            // A child with WS_VISIBLE is still not shown under a hidden parent. One level is
            // enough, as children here have none of their own.
            for (const Placed& q : placed)
                if (q.hwnd == p.parent && !q.visible)
                    return false;
            return true;
        };
        auto above = [&](HWND a, HWND b) {  // a is above b among siblings
            // Walks from b towards the top of the stack. It asks for the real order, since topmost
            // foreign windows do not keep to the order of creation.
            for (HWND h = GetWindow(b, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV))
                if (h == a)
                    return true;
            return false;
        };
        // Hidden windows take their turn as well: their DC must paint nothing.
        for (const Placed& target : placed) {
            desktop::Surface& screen = desktop::Framebuffer();
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    screen.SetPixel(x, y, Marker);
            const HDC dc = GetDC(target.hwnd);
            // Covers the desktop from any origin. A child starts at x 53 + 43 = 96 at most, and 96
            // - 100 is still left of the screen.
            PatBlt(dc, -100, -100, 300, 300, WHITENESS);
            ReleaseDC(target.hwnd, dc);
            const Placed* parent = nullptr;
            for (const Placed& q : placed)
                if (q.hwnd == target.parent)
                    parent = &q;
            int wrong = 0;
            for (int y = 0; y < Height; ++y) {
                for (int x = 0; x < Width; ++x) {
                    bool visible = shown(target) && Inside(target.rect, x, y) &&
                                   (parent == nullptr || Inside(parent->rect, x, y));
                    // For a child its parent's place in the stack decides what covers it from
                    // outside.
                    const HWND topLevel = parent != nullptr ? parent->hwnd : target.hwnd;
                    for (const Placed& other : placed) {
                        if (!visible || !shown(other) || !Inside(other.rect, x, y))
                            continue;
                        // Siblings above at either level, and children under WS_CLIPCHILDREN.
                        if (other.parent == target.parent && other.hwnd != target.hwnd &&
                            above(other.hwnd, target.hwnd))
                            visible = false;
                        // Concerns child targets only: a top-level window above the parent also
                        // covers the child. For top-level targets the sibling test has dealt with
                        // it.
                        if (other.parent == nullptr && parent != nullptr && above(other.hwnd, topLevel))
                            visible = false;
                        // Without WS_CLIPCHILDREN a window paints over its own children, so they
                        // take nothing away.
                        if (other.parent == target.hwnd && (GetWindowLong(target.hwnd, GWL_STYLE) & WS_CLIPCHILDREN))
                            visible = false;
                    }
                    for (HWND f : foreign) {
                        RECT fr;
                        GetWindowRect(f, &fr);
                        if (above(f, topLevel) && Inside(fr, x, y))
                            visible = false;
                    }
                    const bool painted = screen.Pixel(x, y) == 0xFFFFFF;
                    paintedPixels += painted ? 1 : 0;
                    // Counts unpainted pixels within the rectangle of a shown window, including
                    // those cut off by its parent.
                    coveredPixels += !painted && shown(target) && Inside(target.rect, x, y) ? 1 : 0;
                    // The pointer difference is the window's position in creation order, which
                    // together with the round finds the scene again.
                    if (painted != visible && wrong++ < 3)
                        ADD_FAILURE() << "window " << (&target - placed.data()) << " pixel " << x << "," << y;
                }
            }
        }
        // Foreign windows were not created through the recorder, so they are taken away here
        // before the next scene is built.
        for (HWND f : foreign)
            RemoveForeignWindow(f);
    }
    // The scenes really had both: painted pixels and pixels of a client area kept from it.
    EXPECT_GT(paintedPixels, 1000);
    EXPECT_GT(coveredPixels, 100);
}

}  // namespace
