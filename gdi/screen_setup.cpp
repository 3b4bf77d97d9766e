/*
 * Builds the server's single screen record from the display's properties. ntfbSetUpScreens fills
 * the format table and registers ntfbScreenSetup, which derives the geometry in
 * ScreenDescriptions[0], lets ntfbScreenInit fill the slots and visuals, and then has
 * ntfbCreateDefColormap make the default colormap. That order matters, because the colormap step
 * reads the root visual, the reserved colormap id and the InstallColormap slot that ntfbScreenInit
 * has set. DisplayInfo must be filled in beforehand, since depth and sizes come from it.
 * ntfbScreenClose releases the visuals and the screen's pixmap.
 */
#include "gdi/screen_setup.h"

#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "gdi/cursors.h"
#include "gdi/font_export.h"
#include "gdi/gc_validate.h"
#include "gdi/images.h"
#include "gdi/region_cache.h"
#include "gdi/window_paint.h"
#include "render/backing/backing_store.h"
#include "render/expose/mi_expose.h"
#include "render/gc/gc_clip.h"
#include "render/move/mi_move.h"
#include "render/screen/visuals.h"
#include "render/validate/mi_validate.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/scrolling.h"
#include "shell/window_hooks.h"
#include "windowing/colormap.h"
#include "windowing/pixmap.h"

ScreenDescription ScreenDescriptions[3] = {};
int ScreenDescriptionCount = 1;

namespace {

constexpr int StringCannotAddScreen = 311;

void ntfbBeforeWait(int, void*, WaitDelay**, SocketSet*)
{
}

void ntfbAfterWait(int, void*, int, SocketSet*)
{
}

int BitsPerPixelOf(int depth)
{
    // The table has 33 entries, so depths 0 to 32 can index it and others give -1. A depth without
    // a pixel layout gives -1 too: 24 yields 32, while 5 yields -1.
    return depth >= 0 && depth <= 32 ? BitsPerPixelByDepth[depth] : -1;
}

// Step 3 of the screen's initialisation: the slots of the device's own procedures.
void FillDeviceSlots(ScreenRecord* screen)
{
    screen->QueryBestSize = ntfbQueryBestSize;
    screen->GetImage = ntfbGetImage;
    screen->GetSpans = ntfbGetSpans;
    screen->WindowCreated = CreateWindowHook;
    screen->WindowDestroyed = ntfbDestroyWindow;
    screen->WindowPositioned = PositionWindow;
    screen->WindowAttributesChanged = ChangeStackMode;
    screen->WindowRealized = MapWindowHook;
    screen->WindowUnrealized = UnmapWindowHook;
    screen->PaintBackground = ntfbPaintWindow;
    screen->PaintBorder = ntfbPaintWindow;
    screen->CopyWindowBits = ntfbCopyWindow;
    screen->CreatePixmap = ntfbCreatePixmap;
    screen->DestroyPixmap = ntfbDestroyPixmap;
    screen->FontLoaded = ntfbExportFont;
    screen->FontUnloaded = ntfbUnloadWindowsFont;
    screen->CreateGC = ntfbCreateGC;
    screen->ColormapCreated = ntfbInitializeColormap;
    screen->ColormapFreed = ntfbUninitializeColormap;
    screen->ResolveRGB = ntfbResolveRGB;
    screen->RgnFromBitmap = ntfbBitmapToRegion;
}

// Step 6: the rendering layer's procedures and the region wrappers.
void FillRenderingSlots(ScreenRecord* screen)
{
    // Null slots have no default behind them, so code that goes through PointerIgnoreBox,
    // SourceCheck, PostValidateTree or ClipChanged has to test them first.
    screen->PointerIgnoreBox = nullptr;
    screen->SourceCheck = nullptr;
    screen->ValidateTree = miRevalidateTree;
    screen->PostValidateTree = nullptr;
    screen->ExposeWindowRegion = miExposeWindowRegion;
    screen->ClearToBackground = miClearWindowArea;
    screen->ClipChanged = nullptr;
    ntfbFillRegionSlots(screen);
    screen->SendGraphicsExposures = miSendGraphicsExposures;
    screen->BeforeWait = ntfbBeforeWait;
    screen->AfterWait = ntfbAfterWait;
    screen->beforeWaitData = nullptr;
    screen->afterWaitData = nullptr;
    screen->MakeScreenResources = miMakeScreenResources;
    screen->SetPixmapHeader = miSetPixmapHeader;
    screen->MarkForRevalidation = miMarkForRevalidation;
    screen->MarkOverlapped = miMarkOverlapped;
    screen->SaveUnderChanging = miSaveUnderChanging;
    screen->SaveUnderChanged = miSaveUnderChanged;
    screen->MoveWindowTo = miMoveWindowTo;
    screen->MoveResizeWindow = miMoveResizeWindow;
    screen->LayerWindow = miLayerWindow;
    screen->ExposeMarkedWindows = miExposeMarkedWindows;
    screen->WindowReparented = ReparentWindowHook;
    screen->ShapeChanged = miShapeChanged;
    screen->BorderWidthChanged = miBorderWidthChanged;
    screen->MarkUnrealized = miMarkUnrealized;
}

// Step 10.
void FillColormapSlots(ScreenRecord* screen)
{
    screen->BlankScreen = ntfbBlankScreen;
    screen->InstallColormap = ntfbInstallColormap;
    screen->UninstallColormap = ntfbUninstallColormap;
    screen->ListInstalledColormaps = ntfbListInstalledColormaps;
    screen->StoreColorCells = ntfbStoreColors;
}

bool defaultsReset = false;

void ResetDescriptions()
{
    // Members go in declaration order, row bytes before height: 1280 pixels at 8 bits take 1280
    // bytes a row, already a multiple of 4.
    for (ScreenDescription& description : ScreenDescriptions)
        description = ScreenDescription{0, 1280, 1280, 1024, 8, 8, 1, 0};
    ScreenDescriptionCount = 1;
}

}  // namespace

void ntfbSetUpScreens(ScreenTable* table, int argc, char** argv)
{
    table->imageByteOrder = 1;
    table->bitmapScanlineUnit = 8;
    table->bitmapScanlinePad = 32;
    table->bitmapBitOrder = 1;
    table->formats[0] = PixmapFormat{1, 1, 32};
    // The protocol has one format per depth: a 1-bit display's own format is format 0.
    const int depth = DisplayInfo.depth;
    table->pixmapFormatCount = depth == 1 ? 1 : 2;
    // A depth with no known layout is announced with 0 bits, since a -1 stored in the byte would
    // read as 255; ntfbScreenSetup refuses such a depth. Depth 24 gives the format 24, 32, 32.
    if (depth != 1)
        table->formats[1] =
            PixmapFormat{static_cast<std::uint8_t>(depth),
                         static_cast<std::uint8_t>(BitsPerPixelOf(depth) > 0 ? BitsPerPixelOf(depth) : 0), 32};
    if (RegisterScreen(ntfbScreenSetup, argc, argv) == -1)
        FatalErrorById(StringCannotAddScreen, 0);
}

bool ntfbScreenSetup(int index, ScreenRecord* screen, int, char**)
{
    ScreenDescription& description = ScreenDescriptions[0];
    description.index = index;
    description.width = DisplayInfo.maxWidth;
    description.height = DisplayInfo.maxHeight;
    description.depth = DisplayInfo.depth;
    description.bitsPerPixel = BitsPerPixelOf(description.depth);
    // Rejecting these before the arithmetic keeps a -1 from the depth table out of the row size
    // and out of the division and shift in ntfbScreenInit.
    if (description.bitsPerPixel <= 0 || description.width <= 0 || description.height <= 0)
        return false;
    // Rows are rounded up to whole 32-bit units: 1281 pixels at 8 bits are 10248 bits, (10248 +
    // 31) / 32 is 321 units, so 1284 bytes. The product is taken in 64 bits so that it cannot
    // overflow before the narrowing.
    const std::int64_t rowBytes = (std::int64_t{description.bitsPerPixel} * description.width + 31) / 32 * 4;
    description.rowBytes = static_cast<std::int32_t>(rowBytes);
    description.blackPixel = 1;
    description.whitePixel = 0;
    if (!ntfbScreenInit(screen, description.width, description.height, description.rowBytes))
        return false;
    // These pixels are provisional: ntfbCreateDefColormap replaces them in the screen with the
    // ones AllocColor leaves, while the description keeps 1 and 0.
    screen->blackPixel = description.blackPixel;
    screen->whitePixel = description.whitePixel;
    // The result is held back, so the menus and scrollbars are created even if the colormap fails.
    const bool made = ntfbCreateDefColormap(screen);
    CreateMenusAndScrollbars();
    return made;
}

bool ntfbScreenInit(ScreenRecord* screen, int width, int height, int rowBytes)
{
    if (!ReserveDrawPrivates(screen, nullptr, nullptr))
        return false;
    screen->defaultColormap = FakeClientID(0);
    screen->whitePixel = 0;
    screen->blackPixel = 0;
    FillDeviceSlots(screen);
    const int bitsPerPixel = BitsPerPixelOf(DisplayInfo.depth);
    VisualRecord* visuals = nullptr;
    DepthRecord* depths = nullptr;
    int visualCount = 0;
    int depthCount = 0;
    int rootDepth = 0;
    std::uint32_t rootVisual = 0;
    // The last argument has one bit set, at the pixel width less one: 8 bits give 0x80 and 32 bits
    // give 0x80000000. A width below 1 would make the shift undefined, which ntfbScreenSetup has
    // ruled out.
    if (!miSetupVisuals(&visuals, &depths, &visualCount, &depthCount, &rootDepth, &rootVisual,
                        1u << (bitsPerPixel - 1)))
        return false;
    screen->width = static_cast<std::int16_t>(width);
    screen->height = static_cast<std::int16_t>(height);
    screen->widthMM = static_cast<std::int16_t>(DisplayInfo.widthInMM);
    screen->heightMM = static_cast<std::int16_t>(DisplayInfo.heightInMM);
    screen->depthCount = static_cast<std::int16_t>(depthCount);
    screen->rootDepth = static_cast<std::uint8_t>(rootDepth);
    screen->depths = depths;
    screen->rootVisual = rootVisual;
    screen->backingStoreSupport = 2;
    screen->saveUnderSupport = 0;
    screen->minInstalledColormaps = 1;
    screen->maxInstalledColormaps = 1;
    screen->visualCount = static_cast<std::int16_t>(visualCount);
    screen->visuals = visuals;
    FillRenderingSlots(screen);
    // The row width goes over in pixels; there is no frame buffer the server could address.
    if (!miInitScreenPixmapInfo(screen, rowBytes * 8 / bitsPerPixel, nullptr))
        return false;
    screen->ScreenClose = ntfbScreenClose;
    miInitBackingStore(screen, &DeviceBackingStoreProcedures);
    FillColormapSlots(screen);
    // The result is dropped, so a failing pointer set-up does not stop the screen.
    static_cast<void>(ntfbInitPointer(screen));
    return true;
}

bool ntfbCreateDefColormap(ScreenRecord* screen)
{
    TraceLogF(TraceColors, "ntfbCreateDefColormap: entry ---> \n");
    VisualRecord* visual = nullptr;
    for (int i = 0; i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId == screen->rootVisual)
            visual = &screen->visuals[i];
    }
    if (visual == nullptr)
        return false;
    ColormapRecord* colormap = nullptr;
    // Visual classes with an even number have fixed colours in the X protocol (TrueColor is 4),
    // and their colormap is created with all cells allocated; odd ones such as PseudoColor, 3,
    // start with none allocated so that clients can claim cells.
    const int alloc = (visual->visualClass & 1) == 0 ? AllocAll : AllocNone;
    if (CreateColormap(screen->defaultColormap, screen, visual, &colormap, alloc, 0) != 0 || colormap == nullptr)
        return false;
    const int rootDepth = screen->rootDepth;
    // All bits of the depth are set: depth 8 gives 255, depth 24 gives 0xFFFFFF. Shifting a 32-bit
    // value by 32 is undefined, so depth 32 has its own case.
    std::uint32_t whitePixel = rootDepth >= 32 ? 0xFFFFFFFFu : (1u << rootDepth) - 1;
    if (ServerConfig.ChangeWhitePixel != 0 && ServerConfig.PreserveSystemColors == 0)
        whitePixel = 1;
    std::uint32_t blackPixel = 0;
    std::uint16_t red = 0xFFFF, green = 0xFFFF, blue = 0xFFFF;
    if (AllocColor(colormap, &red, &green, &blue, &whitePixel, 0) != 0)
        return false;
    red = green = blue = 0;
    if (AllocColor(colormap, &red, &green, &blue, &blackPixel, 0) != 0)
        return false;
    // Stored only after both allocations have succeeded, so a failure leaves the screen's earlier
    // pixels in place.
    screen->whitePixel = whitePixel;
    screen->blackPixel = blackPixel;
    screen->InstallColormap(colormap);
    TraceLogF(TraceColors, "ntfbCreateDefColormap: return TRUE: exit <<<\n");
    return true;
}

// The flag is never cleared, so later calls, in a later generation too, keep what ntfbScreenSetup
// has written.
int ntfbSetDefaultScreens(int, char**, int)
{
    if (!defaultsReset) {
        defaultsReset = true;
        ResetDescriptions();
    }
    return 0;
}

void ntfbQueryBestSize(int sizeClass, std::uint16_t* width, std::uint16_t* height, ScreenRecord*)
{
    const auto maxWidth = static_cast<std::uint16_t>(DisplayInfo.maxCursorWidth);
    const auto maxHeight = static_cast<std::uint16_t>(DisplayInfo.maxCursorHeight);
    switch (sizeClass) {
    case CursorShape:
        // A cursor is only cut down, each side on its own: with a 32 by 32 limit, 64 by 16 becomes
        // 32 by 16.
        if (*width > maxWidth)
            *width = maxWidth;
        if (*height > maxHeight)
            *height = maxHeight;
        break;
    // Tiles and stipples get the cursor maximum whatever was asked, so 8 by 8 becomes 32 by 32
    // under the same limit.
    case TileShape:
    case StippleShape:
        *width = maxWidth;
        *height = maxHeight;
        break;
    default:
        break;
    }
}

bool ntfbBlankScreen(ScreenRecord*, int)
{
    return true;
}

// Takes the pixmap out of the record first and destroys it last through the DestroyPixmap slot,
// which must still be filled. A screen without a pixmap closes successfully.
bool ntfbScreenClose(int, ScreenRecord* screen)
{
    auto* pixmap = static_cast<PixmapRecord*>(screen->devicePrivate);
    screen->devicePrivate = nullptr;
    // The visual records are the generation's; the screen record goes next.
    miFreeVisuals(screen->visuals, screen->depths, screen->depthCount);
    // Cleared along with their counts so that no loop over the freed records can run; the depth
    // count had to stay until it was passed to miFreeVisuals.
    screen->visuals = nullptr;
    screen->depths = nullptr;
    screen->visualCount = 0;
    screen->depthCount = 0;
    return pixmap == nullptr || screen->DestroyPixmap(pixmap);
}
