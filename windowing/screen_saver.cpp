/*
 * Switches the saver on and off for each screen, and makes and paints the window that covers a
 * screen that does not blank itself. SwitchScreenSaver works out the wanted state and calls
 * SwitchOn or SwitchOff for each screen; SwitchOn may call CreateSaverWindow, which maps the
 * window and, for the logo kind, has DrawSaverLogo paint it. Each screen's result stays in
 * ScreenSaverSlots, where SwitchOff reads how to undo it, while ScreenSaverMode holds the one
 * state common to all screens. A slot's windowId must be set before a window can be made for it.
 */
#include "windowing/screen_saver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/client.h"
#include "server/drawable.h"
#include "server/os/memory.h"
#include "server/protocol/graphics.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "windowing/colormap.h"
#include "windowing/cursor.h"
#include "windowing/gc.h"
#include "windowing/root_tile.h"
#include "windowing/scratch.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"
#include "windowing/window_map.h"

ScreenSaverSlot ScreenSaverSlots[3] = {};
int ScreenSaverMode = ScreenSaverOff;

namespace {

// The saver window reaches this far past the screen's top-left corner.
constexpr int SaverOverhang = 32;
// The smallest logo, and so the smallest screen side that has room for one.
constexpr int LogoMinimum = 32;
constexpr int CursorSide = 16;

ScreenRecord* ScreenAt(int index)
{
    return index >= 0 && index < screenTable.screenCount ? screenTable.screens[index] : nullptr;
}

// An invisible cursor as a server resource; 0 when none could be made.
std::uint32_t InvisibleCursorId()
{
    // Source and mask are all zero bits, and a zero mask bit leaves the screen pixel alone, so
    // nothing shows. The hot spot is the middle, 8, 8.
    const std::int64_t bytes = CursorBitmapBytes(CursorSide, CursorSide);
    auto* source = static_cast<std::uint8_t*>(xallocZeroed(bytes));
    auto* mask = static_cast<std::uint8_t*>(xallocZeroed(bytes));
    if (source == nullptr || mask == nullptr) {
        xfree(source);
        xfree(mask);
        return 0;
    }
    const CursorMetrics metrics = {CursorSide, CursorSide, CursorSide / 2, CursorSide / 2};
    CursorRecord* cursor = dixCreateCursor(source, mask, metrics, 0, 0, 0, 0, 0, 0);
    if (cursor == nullptr)
        return 0;
    const std::uint32_t id = FakeClientID(0);
    return AddResource(id, ResourceTypeCursor, cursor) ? id : 0;
}

void SwitchOff(ScreenRecord* screen, ScreenSaverSlot& slot)
{
    if (slot.state == SaverBlanked) {
        if (screen->BlankScreen != nullptr)
            (void)screen->BlankScreen(screen, 1);
    } else if (slot.window != nullptr) {
        // The slot is emptied before the deletion, so code that runs while the window goes away
        // finds no saver window here.
        slot.window = nullptr;
        DeleteResource(slot.windowId, 0);
    }
}

// With blanking preferred, the screen's own blanking is tried first, then a black window, and if
// that window fails the logo window. Where exposures are not allowed no window is tried at all,
// and failed blanking leaves the slot at SaverNotSaved.
void SwitchOn(ScreenRecord* screen, ScreenSaverSlot& slot)
{
    const int index = screen->index;
    bool decided = false;
    if (SaverPreferBlanking != 0) {
        if (screen->BlankScreen != nullptr && screen->BlankScreen(screen, 0)) {
            slot.state = SaverBlanked;
            decided = true;
        } else if (SaverAllowExposures == 0) {
            slot.state = SaverNotSaved;
            decided = true;
        } else if (CreateSaverWindow(index, SaverBlackWindow)) {
            slot.state = SaverBlackWindow;
            decided = true;
        }
    }
    if (decided)
        return;
    if (SaverAllowExposures == 0)
        slot.state = SaverNotSaved;
    else
        slot.state = CreateSaverWindow(index, SaverLogoWindow) ? SaverLogoWindow : SaverNotSaved;
}

void FillLogoPolygon(WindowNode* window, GCRecord* gc, const SpanPoint (&points)[4])
{
    RevalidateGC(&window->drawable, gc);
    gc->ops->FillPoly(&window->drawable, gc, Convex, CoordModeOrigin, 4, points);
}

}  // namespace

void SwitchScreenSaver(int mode, int activate)
{
    int target = mode;
    // A forced switch counts as input: the last input time moves to now, whichever way `activate`
    // turns the saver.
    if (mode == ScreenSaverForce) {
        RefreshClockNowIfIdle();
        LastInputTime = ClockNow;
        target = activate != 0 ? ScreenSaverOn : ScreenSaverOff;
    }
    for (int i = 0; i < screenTable.screenCount && i < MaxScreens; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen == nullptr)
            continue;
        // Placed before the comparison of modes, so a forced call reaches the screen even when the
        // saver is already in the wanted state.
        if (mode == ScreenSaverForce && screen->BlankScreen != nullptr)
            (void)screen->BlankScreen(screen, 2);
        if (target == ScreenSaverMode)
            continue;
        if (target == ScreenSaverOn)
            SwitchOn(screen, ScreenSaverSlots[i]);
        else
            SwitchOff(screen, ScreenSaverSlots[i]);
    }
    // Stored after the loop because each screen is compared with the old mode; storing it earlier
    // would make the later screens look already switched.
    ScreenSaverMode = target;
}

bool CreateSaverWindow(int screenIndex, int kind)
{
    ScreenRecord* screen = ScreenAt(screenIndex);
    WindowNode* root = rootWindows != nullptr && screen != nullptr ? rootWindows[screenIndex] : nullptr;
    if (root == nullptr)
        return false;
    ScreenSaverSlot& slot = ScreenSaverSlots[screenIndex];
    // The values must follow the order of their mask bits, lowest first: background,
    // override-redirect, cursor. At most three of the four places are filled.
    std::uint32_t mask = 0;
    std::uint32_t values[4] = {};
    int count = 0;
    if (kind == SaverLogoWindow && BackgroundKind(root) == BackgroundPixel) {
        mask |= CWBackPixel;
        values[count++] = root->background.pixel;
    } else if (kind == SaverLogoWindow) {
        // The window starts with no background pixmap; it gets its tile once it exists, before it
        // is mapped.
        mask |= CWBackPixmap;
        values[count++] = 0;
    } else {
        mask |= CWBackPixel;
        values[count++] = screen->blackPixel;
    }
    mask |= CWOverrideRedirect;
    values[count++] = 1;
    const std::uint32_t cursorId = InvisibleCursorId();
    if (cursorId != 0) {
        mask |= CWCursor;
        values[count++] = cursorId;
    }
    int error = 0;
    // On a 1024 x 768 screen the window is 1056 x 800 at -32, -32, so its right and bottom edges
    // meet the screen's.
    WindowNode* window = dixCreateWindow(slot.windowId, root, -SaverOverhang, -SaverOverhang,
                                         static_cast<unsigned>(screen->width + SaverOverhang),
                                         static_cast<unsigned>(screen->height + SaverOverhang), 0, InputOutput, mask,
                                         values, 0, serverClient, screen->rootVisual, &error);
    slot.window = window;
    if (cursorId != 0)
        DeleteResource(cursorId, 0);
    if (window == nullptr)
        return false;
    // A failed AddResource frees the window, whose release clears the slot.
    if (!AddResource(window->drawable.id, ResourceTypeWindow, window))
        return false;
    // CreateRootBackgroundTile writes the background straight into the window, so the screen has
    // to be told of the change separately.
    if (mask & CWBackPixmap) {
        CreateRootBackgroundTile(window);
        (void)screen->WindowAttributesChanged(window, CWBackPixmap);
    }
    (void)dixMapWindow(window, serverClient);
    if (kind == SaverLogoWindow && SaverLogoEnabled)
        DrawSaverLogo(window);
    return true;
}

bool PlaceSaverLogo(int screenWidth, int screenHeight, LogoSquare* square)
{
    const int d = std::min(screenWidth, screenHeight);
    // Without room for the smallest logo there is none: the size would divide by zero.
    if (d <= LogoMinimum)
        return false;
    const int s = std::rand();
    const int x0 = std::rand();
    const int y0 = std::rand();
    // On a 1024 x 768 screen d is 768, so the remainder plus 32 runs from 32 to 767, and clearing
    // the lowest bit makes it an even 32 to 766. The size stays below both sides, so the two
    // remainders that follow have a divisor above zero.
    square->size = ((s % (d - LogoMinimum)) + LogoMinimum) & ~1;
    square->left = x0 % (screenWidth - square->size);
    square->top = y0 % (screenHeight - square->size);
    return true;
}

void DrawSaverLogo(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    // The same test as in PlaceSaverLogo, which is why its answer can be ignored further down.
    if (std::min<int>(screen->width, screen->height) <= LogoMinimum)
        return;
    GCRecord* gc = BorrowScratchGC(screen->rootDepth, screen);
    if (gc == nullptr)
        return;
    // Remainders 0 to 17 give white, 18 to 99 black: a white logo about 18 times in 100.
    std::uint32_t logo = std::rand() % 100 > 17 ? screen->blackPixel : screen->whitePixel;
    const bool pixelBackground = BackgroundKind(window) == BackgroundPixel;
    if (pixelBackground) {
        const WindowInheritables* optional = AncestorWithOptional(window);
        auto* colormap =
            optional != nullptr
                ? static_cast<ColormapRecord*>(LookupResourceByType(optional->colormap, ResourceTypeColormap))
                : nullptr;
        // Pixel values can differ and still show the same colour, so the colours are compared
        // through the colormap; if they match, the logo takes the other of black and white.
        if (colormap != nullptr) {
            const std::uint32_t pixels[2] = {logo, window->background.pixel};
            RgbItem rgb[2] = {};
            if (QueryColors(colormap, 2, pixels, rgb) == 0 && rgb[0].red == rgb[1].red &&
                rgb[0].green == rgb[1].green && rgb[0].blue == rgb[1].blue)
                logo = logo == screen->blackPixel ? screen->whitePixel : screen->blackPixel;
        }
    }
    const auto useLogo = [&] {
        const std::uint32_t values[2] = {logo, FillSolid};
        (void)ApplyGCValues(gc, GCForeground | GCFillStyle, values, GCValuesArePointers);
    };
    const auto useBackground = [&] {
        if (pixelBackground) {
            const std::uint32_t values[2] = {window->background.pixel, FillSolid};
            (void)ApplyGCValues(gc, GCForeground | GCFillStyle, values, GCValuesArePointers);
        } else {
            // Values and pointers are matched by position: fill style, tile, then the two origins.
            // The tile goes in as a pointer, so its place among the numbers stays 0.
            const std::uint32_t values[4] = {FillTiled, 0, 0, 0};
            void* const pointers[4] = {nullptr, window->background.pixmap, nullptr, nullptr};
            (void)ApplyGCValues(gc, GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin, values,
                                GCValuesArePointers, pointers);
        }
    };

    LogoSquare square{};
    (void)PlaceSaverLogo(screen->width, screen->height, &square);
    const int m = square.size;
    // Screen coordinates to the window's, whose origin lies beyond the corner.
    const int left = square.left + SaverOverhang;
    const int top = square.top + SaverOverhang;
    // For a square of 110, thin is 10, gap 3, thick 23, half 11, hm 55 and q 27. The lower bound
    // keeps thin at 1 or more for small squares.
    const int thin = std::max(1, m / 11);
    const int gap = (thin + 3) / 4;
    const int thick = 2 * thin + gap;
    const int half = thick / 2;
    const int hm = m / 2;
    const int q = m / 4;
    const auto p = [&](int x, int y) {
        return SpanPoint{static_cast<std::int16_t>(left + x), static_cast<std::int16_t>(top + y)};
    };

    useLogo();
    // The shapes are painted over one another, so their order makes the picture. First comes a
    // stroke from the top right to the bottom left, as wide as two thin lines and the gap.
    FillLogoPolygon(window, gc, {p(m, 0), p(m - thick, 0), p(0, m), p(thick, m)});
    useBackground();
    // Cuts the right half off the stroke below the middle; the next polygon cuts the left half off
    // above it. What stays is one thin arm at each end, offset from each other.
    FillLogoPolygon(window, gc, {p(half, m), p(hm, hm), p(hm + thick - half, hm), p(thick, m)});
    FillLogoPolygon(window, gc, {p(m - half, 0), p(hm, hm), p(hm + half - thick, hm), p(m - thick, 0)});
    useLogo();
    FillLogoPolygon(window, gc, {p(0, 0), p(q, 0), p(m, m), p(m - q, m)});
    useBackground();
    // The broad stroke from top left to bottom right now covers the middle, so a narrow background
    // stripe is drawn last to part it from the thin arms.
    FillLogoPolygon(window, gc, {p(m - thin, 0), p(m - thin - gap, 0), p(thin, m), p(thin + gap, m)});
    ReturnScratchGC(gc);
}
