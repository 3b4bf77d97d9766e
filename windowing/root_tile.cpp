/*
 * Paints a small two-colour tile through a scratch GC of the root's depth and hands the pixmap to
 * the window as its background. The order matters: make the pixmap, set and revalidate the GC,
 * draw, return the GC, then swap out the old background.
 */
#include "windowing/root_tile.h"

#include <cstdint>

#include "server/os/fatal_error.h"
#include "server/protocol/values.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/scratch.h"
#include "windowing/window.h"

namespace {

constexpr int StringNoRootTile = 286;
constexpr int TileSize = 4;

}  // namespace

void CreateRootBackgroundTile(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    const int depth = screen->rootDepth;
    PixmapRecord* tile = screen->CreatePixmap(screen, TileSize, TileSize, depth);
    GCRecord* gc = BorrowScratchGC(depth, screen);
    if (tile == nullptr || gc == nullptr)
        FatalErrorById(StringNoRootTile);
    const std::uint32_t values[2] = {screen->whitePixel, screen->blackPixel};
    (void)dixChangeGCValues(gc, GCForeground | GCBackground, values);
    RevalidateGC(&tile->drawable, gc);
    // Either bit order puts the white pixels at columns 3, 1, 2, 0 of the four rows.
    static constexpr std::uint8_t LsbFirst[TileSize] = {0x88, 0x22, 0x44, 0x11};
    static constexpr std::uint8_t MsbFirst[TileSize] = {0x11, 0x44, 0x22, 0x88};
    const std::uint8_t* pattern = screenTable.bitmapBitOrder == 0 ? LsbFirst : MsbFirst;
    std::uint8_t bits[TileSize * 4];
    // All four bytes of a row carry the same pattern byte, so the row reads alike in either byte
    // order; PutImage draws just the leftmost four columns of it.
    for (int row = 0; row < TileSize; ++row)
        for (int byte = 0; byte < 4; ++byte)
            bits[row * 4 + byte] = pattern[row];
    gc->ops->PutImage(&tile->drawable, gc, 1, 0, 0, TileSize, TileSize, 0, XYBitmap, bits);
    ReturnScratchGC(gc);
    // The pixmap field is read only when the flags say the background is a pixmap; a pixel
    // background has nothing to destroy.
    if (BackgroundKind(window) == BackgroundPixmap && window->background.pixmap != nullptr)
        (void)screen->DestroyPixmap(window->background.pixmap);
    window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixmap;
    window->background.pixmap = tile;
}
