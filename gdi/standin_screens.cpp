/*
 * Sets up a fixed 1280 by 1024 TrueColor screen that takes nothing from a real display.
 * ntfbSetUpScreens fills the format table and registers ntfbScreenSetup, which describes one depth
 * and one visual held in file-level records and fills the slots. Clipping, exposure and region
 * slots lead to the rendering layer's procedures, while painting and drawing slots lead to empty
 * functions. Pixmaps are real memory, counted by reference. ntfbSetUpScreens is also defined in
 * gdi/screen_setup.cpp, so a program can link only one of the two.
 */
#include "gdi/standin_screens.h"

#include "render/gc/gc_clip.h"
#include "render/expose/mi_expose.h"
#include "render/region/mi_region.h"
#include "render/validate/mi_validate.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/resource.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

constexpr int StringCannotAddScreen = 311;
constexpr int DotsPerInch = 100;

// One generation's depth and visual; remade at every screen set-up.
VisualRecord trueColorVisual = {};
// The screen keeps pointers to these records, so they live at file level and outlast
// ntfbScreenSetup; the depth in turn points to this id array.
std::uint32_t depth24VisualIds[1] = {};
DepthRecord depth24 = {};

// Frees nothing, because the depth and visual are static records that the next set-up overwrites.
bool ntfbCloseScreen(int, ScreenRecord*)
{
    return true;
}

void ntfbBeforeWait(int, void*, WaitDelay**, SocketSet*)
{
}

void ntfbAfterWait(int, void*, int, SocketSet*)
{
}

// Serves the four slots that take only a window: created, destroyed, realized and unrealized.
bool ntfbWindowAccepted(WindowNode*)
{
    return true;
}

bool ntfbWindowPositioned(WindowNode*, int, int)
{
    return true;
}

bool ntfbWindowAttributesChanged(WindowNode*, std::uint32_t)
{
    return true;
}

// Pixmaps hold their bits in memory; nothing is ever drawn into them.
PixmapRecord* ntfbCreatePixmap(ScreenRecord* screen, int width, int height, int depth)
{
    // Only the two depths announced in ntfbSetUpScreens are accepted, and others give null. Pixels
    // of depth 24 are stored in 32 bits, as their format says.
    if (depth != 1 && depth != 24)
        return nullptr;
    return AllocMemoryPixmap(screen, width, height, depth, depth == 1 ? 1 : 32);
}

bool ntfbDestroyPixmap(PixmapRecord* pixmap)
{
    // The memory goes when the last reference is dropped: a count of 2 becomes 1 and the pixmap
    // stays, and the next call frees it. Null is accepted.
    if (pixmap != nullptr && --pixmap->referenceCount <= 0)
        xfree(pixmap);
    return true;
}

void ntfbValidateGC(GCRecord* gc, std::uint32_t, DrawableHeader* drawable)
{
    // The change mask is ignored, so the clip is recomputed on every validation; no drawing
    // operation needs choosing, since they sit in one fixed table.
    miComputeGCClip(gc, drawable);
}

void ntfbChangeGC(GCRecord*, std::uint32_t)
{
}

void ntfbFillNothing(DrawableHeader*, GCRecord*, int, const RegionRectangle*)
{
}

// Filled by position, so the order must follow the members of GCFunctionTable.
GCFunctionTable ntfbGCFunctions = {ntfbValidateGC, ntfbChangeGC,   miCopyGCNoop,      monoDestroyGC,
                                   miSetGCClip,    miClearGCClip, miDuplicateGCClip, 0};

void ntfbPutNothing(DrawableHeader*, GCRecord*, int, int, int, int, int, int, int, const std::uint8_t*)
{
}

RegionRecord* ntfbCopyNothing(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int)
{
    return nullptr;
}

RegionRecord* ntfbCopyPlaneNothing(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int,
                                   std::uint32_t)
{
    return nullptr;
}

void ntfbPointsNothing(DrawableHeader*, GCRecord*, int, int, const SpanPoint*)
{
}

void ntfbSegmentsNothing(DrawableHeader*, GCRecord*, int, const GCSegment*)
{
}

void ntfbArcsNothing(DrawableHeader*, GCRecord*, int, const GCArc*)
{
}

void ntfbPolygonNothing(DrawableHeader*, GCRecord*, int, int, int, const SpanPoint*)
{
}

// Images read back as zeros.
void ntfbGetImage(DrawableHeader*, int, int, int width, int height, int format, std::uint32_t, std::uint8_t* destination)
{
    // Format 2 is ZPixmap in the X protocol and takes 32 bits a pixel here; other formats take
    // one. Rows are padded to 32 bits, so width 33 needs 132 bytes in format 2 and 8 bytes
    // otherwise. The destination must hold rowBytes times height.
    const int bitsPerPixel = format == 2 ? 32 : 1;
    const std::int64_t rowBytes = 4 * ((std::int64_t{bitsPerPixel} * width + 31) / 32);
    for (std::int64_t i = 0; i < rowBytes * height; ++i)
        destination[i] = 0;
}

// Every drawing operation the requests reach, doing nothing.
GCDrawingOps ntfbGCOps = [] {
    // The braces clear the table first, so an operation without an assignment below, such as
    // FillSpans or SetSpans, is null instead of garbage.
    GCDrawingOps ops{};
    ops.PolyFillRectangle = ntfbFillNothing;
    ops.PolyRectangle = ntfbFillNothing;
    ops.PutImage = ntfbPutNothing;
    ops.CopyArea = ntfbCopyNothing;
    ops.CopyPlane = ntfbCopyPlaneNothing;
    ops.PolyPoint = ntfbPointsNothing;
    ops.PolyLine = ntfbPointsNothing;
    ops.PolySegment = ntfbSegmentsNothing;
    ops.PolyArc = ntfbArcsNothing;
    ops.PolyFillArc = ntfbArcsNothing;
    ops.FillPoly = ntfbPolygonNothing;
    return ops;
}();

bool ntfbCreateGC(GCRecord* gc)
{
    // GCs share both tables, so a write to a table through one GC would change the others.
    gc->functions = &ntfbGCFunctions;
    gc->ops = &ntfbGCOps;
    return true;
}

// Nothing is drawn yet: painting is accepted and dropped.
void ntfbPaintWindow(WindowNode*, RegionRecord*, int)
{
}

// The rendering layer's clipping and exposure procedures, so that the window tree and the
// requests that reach them (ClearArea) find every slot they call filled.
void FillRenderingSlots(ScreenRecord* screen)
{
    screen->PaintBackground = ntfbPaintWindow;
    screen->PaintBorder = ntfbPaintWindow;
    screen->ValidateTree = miRevalidateTree;
    screen->ExposeWindowRegion = miExposeWindowRegion;
    screen->ClearToBackground = miClearWindowArea;
    screen->SendGraphicsExposures = miSendGraphicsExposures;
    screen->MarkForRevalidation = miMarkForRevalidation;
    screen->MarkOverlapped = miMarkOverlapped;
    screen->LayerWindow = miLayerWindow;
    screen->ExposeMarkedWindows = miExposeMarkedWindows;
    screen->MarkUnrealized = miMarkUnrealized;
}

// A record that lives inside another starts without a cached handle.
void ntfbRgnInit(RegionRecord* region, const Box* box, int sizeHint)
{
    region->gdiRegion = nullptr;
    miRgnInit(region, box, sizeHint);
}

// No GDI region is ever cached here, so the other region slots are the operations themselves.
void FillRegionSlots(ScreenRecord* screen)
{
    screen->RgnCreate = miRgnCreate;
    screen->RgnInit = ntfbRgnInit;
    screen->RgnCopy = miRgnCopy;
    screen->RgnDestroy = miRgnDestroy;
    screen->RgnUninit = miRgnUninit;
    screen->RgnIntersect = miRgnIntersect;
    screen->RgnUnion = miRgnUnion;
    screen->RgnSubtract = miRgnSubtract;
    screen->RgnInverse = miRgnInverse;
    screen->RgnReset = miRgnReset;
    screen->RgnTranslate = miRgnTranslate;
    screen->RgnRectIn = miRgnRectIn;
    screen->RgnPointIn = miRgnPointIn;
    screen->RgnNotEmpty = miRgnNotEmpty;
    screen->RgnEmpty = miRgnEmpty;
    screen->RgnExtents = miRgnExtents;
    screen->RgnAppend = miRgnAppend;
    screen->RgnValidate = miRgnValidate;
    screen->RgnFromRects = miRgnFromRects;
}

bool ntfbScreenSetup(int, ScreenRecord* screen, int, char**)
{
    screen->width = 1280;
    screen->height = 1024;
    // Millimetres at 100 dots per inch in whole numbers: 1280 * 254 / 1000 is 325 and 1024 * 254 /
    // 1000 is 260.
    screen->widthMM = static_cast<std::int16_t>(screen->width * 254 / (DotsPerInch * 10));
    screen->heightMM = static_cast<std::int16_t>(screen->height * 254 / (DotsPerInch * 10));

    // Starts from an empty record so that nothing from an earlier generation survives, then takes
    // a fresh id.
    trueColorVisual = VisualRecord{};
    trueColorVisual.visualId = FakeClientID(0);
    trueColorVisual.visualClass = TrueColor;
    trueColorVisual.bitsPerRgbValue = 8;
    trueColorVisual.colormapEntries = 256;
    trueColorVisual.planes = 24;
    trueColorVisual.redMask = 0xFF0000;
    trueColorVisual.greenMask = 0xFF00;
    trueColorVisual.blueMask = 0xFF;
    // Each offset is the position of its mask's lowest bit: in pixel 0x123456 green is (pixel &
    // 0xFF00) >> 8, or 0x34.
    trueColorVisual.redOffset = 16;
    trueColorVisual.greenOffset = 8;
    trueColorVisual.blueOffset = 0;
    trueColorVisual.redBits = trueColorVisual.greenBits = trueColorVisual.blueBits = 8;
    depth24VisualIds[0] = trueColorVisual.visualId;
    depth24 = DepthRecord{24, 1, depth24VisualIds};

    screen->depthCount = 1;
    screen->rootDepth = 24;
    screen->depths = &depth24;
    screen->rootVisual = trueColorVisual.visualId;
    screen->visualCount = 1;
    screen->visuals = &trueColorVisual;
    screen->defaultColormap = FakeClientID(0);
    screen->minInstalledColormaps = 1;
    screen->maxInstalledColormaps = 1;
    screen->backingStoreSupport = 2;
    screen->saveUnderSupport = 0;
    // All 24 colour bits are set for white; neither pixel needs allocating, because a TrueColor
    // pixel carries its own channels.
    screen->whitePixel = 0xFFFFFF;
    screen->blackPixel = 0;
    screen->ScreenClose = ntfbCloseScreen;
    screen->WindowCreated = ntfbWindowAccepted;
    screen->WindowDestroyed = ntfbWindowAccepted;
    screen->WindowPositioned = ntfbWindowPositioned;
    screen->WindowAttributesChanged = ntfbWindowAttributesChanged;
    screen->WindowRealized = ntfbWindowAccepted;
    screen->WindowUnrealized = ntfbWindowAccepted;
    FillRegionSlots(screen);
    screen->CreatePixmap = ntfbCreatePixmap;
    screen->DestroyPixmap = ntfbDestroyPixmap;
    screen->CreateGC = ntfbCreateGC;
    screen->GetImage = ntfbGetImage;
    // A failure here ends the set-up before the painting, exposure and waiting slots are filled,
    // so the record must not be used then.
    if (!ReserveDrawPrivates(screen, nullptr, nullptr))
        return false;
    FillRenderingSlots(screen);
    screen->BeforeWait = ntfbBeforeWait;
    screen->AfterWait = ntfbAfterWait;
    return true;
}

}  // namespace

void ntfbSetUpScreens(ScreenTable* table, int argc, char** argv)
{
    table->imageByteOrder = 1;
    table->bitmapScanlineUnit = 8;
    table->bitmapScanlinePad = 32;
    table->bitmapBitOrder = 1;
    table->pixmapFormatCount = 2;
    // These formats must agree with ntfbCreatePixmap: 1 bit a pixel for depth 1, 32 bits for depth
    // 24.
    table->formats[0] = PixmapFormat{1, 1, 32};
    table->formats[1] = PixmapFormat{24, 32, 32};
    if (RegisterScreen(ntfbScreenSetup, argc, argv) < 0)
        FatalErrorById(StringCannotAddScreen, 0);
}

// No scratch pixmap is kept here, so there is nothing to free.
void ntfbScratchPixmapFreeAll()
{
}

void ntfbPixmapStatistics()
{
    // The zeros are literals: nothing here counts pixmaps or device contexts.
    TraceLogF(TraceStatistics,
              "Pixmap Statistics\nTotal Pixmaps Used:    %d\nMax Pixmaps Used:      %d\nPixmaps Still Used:    %d\n\n"
              "Total DCs Used:        %d\nMax DCs Used:          %d\nDCs Still Used:        %d\n",
              0, 0, 0, 0, 0, 0);
}

void ntfbBitmapStatistics()
{
    TraceLogF(TraceStatistics,
              "Bitmap Statistics\nTotal Bitmaps Used:    %d\nMax Bitmaps Used:      %d\nBitmaps Still Used:    %d\n", 0, 0,
              0);
}

void ntfbFontStatistics()
{
    TraceLogF(TraceStatistics, "Font Statistics\nTotal Fonts Used:  %d\nMax Fonts Used:    %d\nFonts Still Used:  %d\n", 0,
              0, 0);
}
