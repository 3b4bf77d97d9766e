#include "gdi/standin_device_procedures.h"

#include <cstring>

#include "render/screen/visuals.h"
#include "server/os/log.h"
#include "server/drawable.h"
#include "server/screen.h"

void ntfbPaintWindow(WindowNode*, RegionRecord*, int)
{
}

void ntfbCopyWindow(WindowNode*, int, int, RegionRecord*)
{
}

void ntfbGetImage(DrawableHeader* drawable, int, int, int width, int height, int format, std::uint32_t,
                  std::uint8_t* destination)
{
    constexpr int ZPixmapFormat = 2;
    if (drawable == nullptr || destination == nullptr || width <= 0 || height <= 0)
        return;
    const int depth = drawable->depth;
    const int bitsPerPixel =
        format == ZPixmapFormat ? (depth >= 1 && depth <= 32 ? BitsPerPixelByDepth[depth] : -1) : 1;
    if (bitsPerPixel <= 0)
        return;
    const std::int64_t rowBytes = 4 * ((std::int64_t{bitsPerPixel} * width + 31) / 32);
    std::memset(destination, 0, static_cast<std::size_t>(rowBytes * height));
}

void ntfbGetSpans(DrawableHeader*, int, const SpanPoint*, const int*, int, std::uint8_t*)
{
}

namespace {

void SaveNothing(WindowNode*, RegionRecord*, int, int)
{
}

RegionRecord* RestoreNothing(WindowNode*, RegionRecord*)
{
    return nullptr;
}

void ExposeNothingCopied(DrawableHeader*, DrawableHeader*, GCRecord*, RegionRecord*, int, int, int, int,
                         std::uint32_t)
{
}

RegionRecord* MoveNothing(WindowNode*, int, int, RegionRecord*, int, int)
{
    return nullptr;
}

RegionRecord* ClearNothing(WindowNode*, int, int, int, int, bool)
{
    return nullptr;
}

void GuaranteeNothing(WindowNode*, GCRecord*, int)
{
}

}  // namespace

void ntfbFillBackingStoreSlots(ScreenRecord* screen)
{
    screen->SaveObscuredAreas = SaveNothing;
    screen->RestoreExposedAreas = RestoreNothing;
    screen->ExposeCopiedArea = ExposeNothingCopied;
    screen->MoveBackingStore = MoveNothing;
    screen->ClearBacking = ClearNothing;
    screen->GuaranteeDrawing = GuaranteeNothing;
}

bool ntfbExportFont(ScreenRecord*, FontRecord*)
{
    return true;
}

bool ntfbUnloadWindowsFont(ScreenRecord*, FontRecord*)
{
    return true;
}

void ntfbFontStatistics()
{
    TraceLogF(TraceStatistics, "Font Statistics\nTotal Fonts Used:  %d\nMax Fonts Used:    %d\nFonts Still Used:  %d\n", 0,
              0, 0);
}

bool ntfbInitPointer(ScreenRecord*)
{
    // FIXME: the pointer layer's miInitPointer is not on this branch yet. At merge this becomes
    // miInitPointer(screen, the sprite procedures {realize, unrealize, set and move cursor, each
    // doing nothing and answering TRUE}, the pointer-screen procedures {CursorOffScreen
    // answering FALSE, CrossScreen doing nothing, WarpCursor calling only miWarpPointer},
    // false), with its result answered.
    return true;
}
