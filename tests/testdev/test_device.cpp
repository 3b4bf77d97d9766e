/*
 * A screen device for tests that keeps its frame buffer in memory and logs calls made to its
 * slots. One global State holds the options, the log, the names of slots told to fail and the
 * frame buffer. Reset stores the options; SetUpScreens fills the global screen table and registers
 * ScreenSetup, which allocates the frame buffer and fills the screen's slots with functions from
 * here and from the rendering layer. The log is then read through LogOf and pixels through
 * FramePixel. Reset has to come before SetUpScreens, since the set-up reads the options.
 */
#include "tests/testdev/test_device.h"

#include <cstdio>
#include <string>

#include "render/backing/backing_store.h"
#include "render/expose/mi_expose.h"
#include "render/gc/gc_clip.h"
#include "render/move/mi_move.h"
#include "render/region/region.h"
#include "render/screen/visuals.h"
#include "render/validate/mi_validate.h"
#include "server/os/memory.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/entry.h"
#include "tests/testdev/test_device_internal.h"
#include "windowing/pixmap.h"
#include "windowing/serial_number.h"
#include "windowing/window.h"

namespace testdev {

namespace {

State state;
// Set by MakeScreenResources and cleared by CloseScreen, which compares it with devicePrivate to
// tell whether that field holds a reference-counted pixmap or a plain block.
PixmapRecord* screenPixmap = nullptr;

// depth counts a pixel's significant bits and bitsPerPixel the room it takes, so depth 24 is
// stored in 32 bits. A paletteSize of 0 means no palette.
struct ProfileFacts {
    int depth;
    int bitsPerPixel;
    int paletteSize;
};

ProfileFacts FactsOf(Profile profile)
{
    switch (profile) {
    case Profile::Depth8Palette:
        return {8, 8, 256};
    case Profile::Depth8Static:
        return {8, 8, 0};
    case Profile::Depth16:
        return {16, 16, 0};
    case Profile::Depth24:
        return {24, 32, 0};
    case Profile::Depth32:
        return {32, 32, 0};
    }
    // Any value not listed above is treated as depth 24.
    return {24, 32, 0};
}

// Lower case, with no prefix or leading zeros: id 42 is logged as "2a". Eight digits at most, so
// 16 characters leave room for the terminating null.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Window slots: logged, and each can be told to fail.
bool WindowCreated(WindowNode* window)
{
    return !Fails("WindowCreated", window);
}
bool WindowDestroyed(WindowNode* window)
{
    return !Fails("WindowDestroyed", window);
}
bool WindowPositioned(WindowNode* window, int, int)
{
    return !Fails("WindowPositioned", window);
}
bool WindowAttributesChanged(WindowNode* window, std::uint32_t)
{
    return !Fails("WindowAttributesChanged", window);
}
bool WindowRealized(WindowNode* window)
{
    return !Fails("WindowRealized", window);
}
bool WindowUnrealized(WindowNode* window)
{
    return !Fails("WindowUnrealized", window);
}
void WindowReparented(WindowNode* window, WindowNode*)
{
    Record("WindowReparented", window);
}

PixmapRecord* CreatePixmap(ScreenRecord* screen, int width, int height, int depth)
{
    // Fails is tested first so that a call with a bad depth is logged too. The range check keeps
    // the index into BitsPerPixelByDepth between 1 and 32.
    if (Fails("CreatePixmap") || depth < 1 || depth > 32)
        return nullptr;
    PixmapRecord* pixmap = AllocMemoryPixmap(screen, width, height, depth, BitsPerPixelByDepth[depth]);
    if (pixmap == nullptr)
        return nullptr;
    ++state.livePixmaps;
    return pixmap;
}

bool DestroyPixmap(PixmapRecord* pixmap)
{
    if (pixmap == nullptr)
        return true;
    // Only the last reference frees the pixmap, and livePixmaps goes down only then, matching the
    // single step up in CreatePixmap.
    if (--pixmap->referenceCount > 0)
        return true;
    --state.livePixmaps;
    xfree(pixmap);
    return true;
}

// Releases devicePrivate and the visual and depth tables, then clears the pointers so that the
// screen does not refer to freed memory. ScreenSetup also calls it when one of its later steps
// fails, so such a set-up logs "ScreenClose" too.
bool CloseScreen(int, ScreenRecord* screen)
{
    Record("ScreenClose");
    // After MakeScreenResources the screen pixmap; before, the pixmap information.
    if (screen->devicePrivate != nullptr && screen->devicePrivate == screenPixmap)
        (void)screen->DestroyPixmap(screenPixmap);
    else
        xfree(screen->devicePrivate);
    screen->devicePrivate = nullptr;
    screenPixmap = nullptr;
    miFreeVisuals(screen->visuals, screen->depths, screen->depthCount);
    screen->visuals = nullptr;
    screen->depths = nullptr;
    return true;
}

bool MakeScreenResources(ScreenRecord* screen)
{
    if (!miMakeScreenResources(screen))
        return false;
    // devicePrivate is read only after miMakeScreenResources has succeeded. With a width of 0
    // screenPixmap is not set here, and CloseScreen then releases devicePrivate with xfree.
    if (state.options.width != 0)
        screenPixmap = static_cast<PixmapRecord*>(screen->devicePrivate);
    return true;
}

// Recording save-under slots, for the tests of when the core asks them.
bool SaveUnderChanging(WindowNode* window, WindowNode*)
{
    Record("SaveUnderChanging", window);
    return false;
}
void SaveUnderChanged(WindowNode* window, WindowNode*)
{
    Record("SaveUnderChanged", window);
}
// The geometry procedures are the rendering layer's, logged on the way in; a move also logs
// the validation kind it passes on.
void MoveWindowTo(WindowNode* window, int x, int y, WindowNode* nextSibling, int kind)
{
    Record("MoveWindowTo", window);
    // Extends the line Record has just added, so it must come before miMoveWindowTo, which may log
    // lines of its own through the slots. The result reads like "MoveWindowTo 2a 1".
    state.log.back() += " " + std::to_string(kind);
    miMoveWindowTo(window, x, y, nextSibling, kind);
}
void MoveResizeWindow(WindowNode* window, int x, int y, unsigned width, unsigned height, WindowNode* nextSibling)
{
    Record("MoveResizeWindow", window);
    miMoveResizeWindow(window, x, y, width, height, nextSibling);
}
void ShapeChanged(WindowNode* window)
{
    Record("ShapeChanged", window);
    miShapeChanged(window);
}
void BorderWidthChanged(WindowNode* window, unsigned width)
{
    Record("BorderWidthChanged", window);
    miBorderWidthChanged(window, width);
}
bool BlankScreen(ScreenRecord*, int)
{
    Record("BlankScreen");
    return false;
}
// The caller's buffer is left untouched.
void GetSpans(DrawableHeader*, int, const SpanPoint*, const int*, int, std::uint8_t*)
{
    Record("GetSpans");
}
// Font slots: logged with the screen index; "FontLoaded" fails on every screen, "FontLoaded 1"
// on screen 1 only.
bool FailsOnScreen(const std::string& slot, const ScreenRecord* screen)
{
    const std::string line = slot + " " + std::to_string(screen->index);
    state.log.push_back(line);
    return state.failing.count(slot) != 0 || state.failing.count(line) != 0;
}
bool FontLoaded(ScreenRecord* screen, FontRecord*)
{
    return !FailsOnScreen("FontLoaded", screen);
}
bool FontUnloaded(ScreenRecord* screen, FontRecord*)
{
    return !FailsOnScreen("FontUnloaded", screen);
}
// Cursor slots: logged with the screen index and failing like the font slots; a recolouring
// also says whether the cursor is shown.
bool CursorCreated(ScreenRecord* screen, CursorRecord*)
{
    return !FailsOnScreen("CursorCreated", screen);
}
bool CursorFreed(ScreenRecord* screen, CursorRecord*)
{
    return !FailsOnScreen("CursorFreed", screen);
}
// There is no result to fail with, so the line is pushed directly; it reads like "RecolorCursor 0
// shown".
void RecolorCursor(ScreenRecord* screen, CursorRecord*, bool displayed)
{
    state.log.push_back("RecolorCursor " + std::to_string(screen->index) + (displayed ? " shown" : " hidden"));
}
// Both wait slots do nothing and are not logged, so waiting leaves no trace for tests that compare
// the log.
void BeforeWait(int, void*, WaitDelay**, SocketSet*)
{
}
void AfterWait(int, void*, int, SocketSet*)
{
}

// Installs the bottom layer, including the plain CloseScreen, so it has to run before any layer
// that saves a slot and wraps it.
void FillDeviceSlots(ScreenRecord* screen)
{
    screen->ScreenClose = CloseScreen;
    screen->BlankScreen = BlankScreen;
    screen->GetSpans = GetSpans;
    screen->WindowCreated = WindowCreated;
    screen->WindowDestroyed = WindowDestroyed;
    screen->WindowPositioned = WindowPositioned;
    screen->WindowAttributesChanged = WindowAttributesChanged;
    screen->WindowRealized = WindowRealized;
    screen->WindowUnrealized = WindowUnrealized;
    screen->WindowReparented = WindowReparented;
    screen->CreatePixmap = CreatePixmap;
    screen->DestroyPixmap = DestroyPixmap;
    screen->FontLoaded = FontLoaded;
    screen->FontUnloaded = FontUnloaded;
    screen->CursorCreated = CursorCreated;
    screen->CursorFreed = CursorFreed;
    screen->RecolorCursor = RecolorCursor;
    screen->BeforeWait = BeforeWait;
    screen->AfterWait = AfterWait;
    FillDrawingSlots(screen);
    FillRegionSlots(screen);
}

// MakeScreenResources and the geometry functions installed here wrap the rendering layer's own.
// With recordSaveUnders the save-under pair replaces the layer's functions instead: calls are
// logged, nothing is passed on, and SaveUnderChanging answers false.
void FillRenderingSlots(ScreenRecord* screen)
{
    screen->ValidateTree = miRevalidateTree;
    screen->ExposeWindowRegion = miExposeWindowRegion;
    screen->ClearToBackground = miClearWindowArea;
    screen->SendGraphicsExposures = miSendGraphicsExposures;
    screen->MakeScreenResources = MakeScreenResources;
    screen->SetPixmapHeader = miSetPixmapHeader;
    screen->MarkForRevalidation = miMarkForRevalidation;
    screen->MarkOverlapped = miMarkOverlapped;
    if (state.options.recordSaveUnders) {
        screen->SaveUnderChanging = SaveUnderChanging;
        screen->SaveUnderChanged = SaveUnderChanged;
    } else {
        screen->SaveUnderChanging = miSaveUnderChanging;
        screen->SaveUnderChanged = miSaveUnderChanged;
    }
    screen->MoveWindowTo = MoveWindowTo;
    screen->MoveResizeWindow = MoveResizeWindow;
    screen->LayerWindow = miLayerWindow;
    screen->ExposeMarkedWindows = miExposeMarkedWindows;
    screen->ShapeChanged = ShapeChanged;
    screen->BorderWidthChanged = BorderWidthChanged;
    screen->MarkUnrealized = miMarkUnrealized;
}

void FillColormapAndBlankingSlots(ScreenRecord* screen)
{
    FillColormapSlots(screen);
}

}  // namespace

// Reset assigns into this same object, so a reference taken earlier stays valid and sees the new
// contents.
State& Device()
{
    return state;
}

// Log, failing slots, counters and frame buffer are replaced together. Pointers into the old frame
// buffer end with it, so no screen may still be using it.
void Reset(const Options& options)
{
    state = State{};
    state.options = options;
}

void Record(const std::string& slot, const WindowNode* window)
{
    state.log.push_back(window != nullptr ? slot + " " + Hex(window->drawable.id) : slot);
}

// Logs before it looks, so a call made to fail is in the log as well. The key is the bare slot
// name: a window slot fails for every window, not for one id.
bool Fails(const std::string& slot, const WindowNode* window)
{
    Record(slot, window);
    return state.failing.count(slot) != 0;
}

std::vector<std::string> LogOf(const std::string& slot)
{
    std::vector<std::string> lines;
    for (const std::string& line : state.log) {
        // The space after the name keeps out lines that merely begin alike: "FontLoaded 1" does
        // not find "FontLoaded 10", while "FontLoaded" finds both.
        if (line == slot || line.rfind(slot + " ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The global tables must be filled before RegisterScreen is handed ScreenSetup. Image byte order 1
// is most significant byte first in the X protocol, which is how ReadImagePixel reads; the
// scanline pad of 32 bits matches the row rounding in ScreenSetup.
int SetUpScreens()
{
    const ProfileFacts facts = FactsOf(state.options.profile);
    DisplayInfo.depth = facts.depth;
    DisplayInfo.sizePalette = facts.paletteSize;
    screenTable.imageByteOrder = 1;
    screenTable.bitmapScanlineUnit = 8;
    screenTable.bitmapScanlinePad = 32;
    screenTable.bitmapBitOrder = 1;
    screenTable.pixmapFormatCount = 2;
    screenTable.formats[0] = PixmapFormat{1, 1, 32};
    screenTable.formats[1] =
        PixmapFormat{static_cast<std::uint8_t>(facts.depth), static_cast<std::uint8_t>(facts.bitsPerPixel), 32};
    // The extra depth shares the main depth's bits per pixel. The count must rise to 3 along with
    // it, or the third entry would lie outside the counted formats.
    if (state.options.extraDepth != 0) {
        screenTable.formats[2] = PixmapFormat{static_cast<std::uint8_t>(state.options.extraDepth),
                                              static_cast<std::uint8_t>(facts.bitsPerPixel), 32};
        screenTable.pixmapFormatCount = 3;
    }
    return RegisterScreen(ScreenSetup, 0, nullptr);
}

bool ScreenSetup(int, ScreenRecord* screen, int, char**)
{
    const ProfileFacts facts = FactsOf(state.options.profile);
    const int width = state.options.width;
    const int height = state.options.height;
    state.screenBitsPerPixel = facts.bitsPerPixel;
    // Rows are rounded up to whole 32-bit units. At 16 bits and width 101, (1616 + 31) / 32 is 51
    // units, or 204 bytes for 202 bytes of pixels.
    state.frameBufferBytesPerRow = 4 * ((facts.bitsPerPixel * width + 31) / 32);
    // Sized and zeroed before its data pointer goes to miInitScreenPixmapInfo; assigning again
    // later could move the bytes.
    state.frameBuffer.assign(static_cast<std::size_t>(state.frameBufferBytesPerRow) * height, 0);

    // The device layer's order: its own slots, the visuals, the data fields, the rendering
    // layer's slots, the screen pixmap information, backing store, the colormap and blanking
    // slots, the pointer layer.
    FillDeviceSlots(screen);
    // Bit n - 1 stands for n bits per pixel: 8 gives 0x80 and 32 gives 0x80000000. The override
    // puts a test's own mask in its place, even 0.
    const std::uint32_t mask = state.options.overrideBitsPerPixelMask ? state.options.bitsPerPixelMask
                                                                      : 1u << (facts.bitsPerPixel - 1);
    // miSetupVisuals reports through int pointers while the screen's fields are narrower, so
    // locals take the values and are cast afterwards.
    int rootDepth = 0;
    int visualCount = 0;
    int depthCount = 0;
    if (!miSetupVisuals(&screen->visuals, &screen->depths, &visualCount, &depthCount, &rootDepth, &screen->rootVisual,
                        mask))
        return false;
    screen->visualCount = static_cast<std::int16_t>(visualCount);
    screen->depthCount = static_cast<std::int16_t>(depthCount);
    screen->rootDepth = static_cast<std::uint8_t>(rootDepth);
    screen->width = static_cast<std::int16_t>(width);
    screen->height = static_cast<std::int16_t>(height);
    // A pixel counts as 0.254 mm, that is 100 dots per inch: 1000 pixels give 254 mm, and 640 give
    // 162 after truncation.
    screen->widthMM = static_cast<std::int16_t>(width * 254 / 1000);
    screen->heightMM = static_cast<std::int16_t>(height * 254 / 1000);
    screen->defaultColormap = FakeClientID(0);
    screen->minInstalledColormaps = 1;
    screen->maxInstalledColormaps = 1;
    screen->backingStoreSupport = 2;
    screen->saveUnderSupport = 0;
    // Both pixels stay 0 while the layers are set up and get their final values at the end. Depth
    // 8 then gives a white of 0xFF and depth 24 one of 0xFFFFFF; depth 32 is handled apart because
    // shifting a 32-bit value by 32 is undefined.
    screen->whitePixel = 0;
    screen->blackPixel = 0;
    FillRenderingSlots(screen);
    if (!ReserveDrawPrivates(screen, nullptr, nullptr))
        return false;
    if (!miInitScreenPixmapInfo(screen, width, state.frameBuffer.data())) {
        CloseScreen(screen->index, screen);
        return false;
    }
    miInitBackingStore(screen, BackingProcedures());
    FillColormapAndBlankingSlots(screen);
    // The pointer layer comes last: it wraps ScreenClose over everything above.
    if (state.options.pointerLayer && !InitTestPointer(screen)) {
        // Calls the device's own function directly, whatever screen->ScreenClose points to by now.
        CloseScreen(screen->index, screen);
        return false;
    }

    // The device's screen set-up then sets the pixels of its default colormap.
    screen->whitePixel = rootDepth >= 32 ? 0xFFFFFFFFu : (1u << rootDepth) - 1;
    screen->blackPixel = 0;
    return true;
}

// CloseScreen has internal linkage, so this is how other files get its address, for instance to
// compare it with a screen's ScreenClose slot.
ScreenCloseProc DeviceScreenClose()
{
    return CloseScreen;
}

// x counts pixels, not bytes, and the most significant byte comes first: 12 34 56 78 reads as
// 0x12345678. Sizes other than 8 and 16 are read as 32. The top byte is widened to unsigned before
// its shift, since shifting an int by 24 could reach the sign bit.
std::uint32_t ReadImagePixel(const std::uint8_t* row, int bitsPerPixel, int x)
{
    switch (bitsPerPixel) {
    case 8:
        return row[x];
    case 16:
        return static_cast<std::uint32_t>(row[2 * x] << 8 | row[2 * x + 1]);
    default:
        return std::uint32_t{row[4 * x]} << 24 | row[4 * x + 1] << 16 | row[4 * x + 2] << 8 | row[4 * x + 3];
    }
}

// The inverse of ReadImagePixel. Bits of the pixel above the stored size are dropped: 0x12345 at
// 16 bits is stored as 23 45.
void WriteImagePixel(std::uint8_t* row, int bitsPerPixel, int x, std::uint32_t pixel)
{
    switch (bitsPerPixel) {
    case 8:
        row[x] = static_cast<std::uint8_t>(pixel);
        break;
    case 16:
        row[2 * x] = static_cast<std::uint8_t>(pixel >> 8);
        row[2 * x + 1] = static_cast<std::uint8_t>(pixel);
        break;
    default:
        for (int i = 0; i < 4; ++i)
            row[4 * x + i] = static_cast<std::uint8_t>(pixel >> (24 - 8 * i));
        break;
    }
}

// Needs the row size and bits per pixel that ScreenSetup stores. Coordinates are not checked and
// must lie within the width and height in the options.
std::uint32_t FramePixel(int x, int y)
{
    return ReadImagePixel(state.frameBuffer.data() + static_cast<std::size_t>(y) * state.frameBufferBytesPerRow,
                          state.screenBitsPerPixel, x);
}

// Writes straight into the buffer without going through a slot, so nothing is logged. The same
// limits on x and y hold as for FramePixel.
void SetFramePixel(int x, int y, std::uint32_t pixel)
{
    WriteImagePixel(state.frameBuffer.data() + static_cast<std::size_t>(y) * state.frameBufferBytesPerRow,
                    state.screenBitsPerPixel, x, pixel);
}

}  // namespace testdev
