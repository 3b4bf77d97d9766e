/*
 * Describes a screen as plain data followed by a table of procedure pointers, through which
 * drawing, window, region, cursor and colormap work reaches the code behind that screen.
 * RegisterScreen hands a zeroed record to a ScreenInitProc, which can fill the slots, and
 * ScreenSlotContracts states which of them must be filled by the end of start-up. Layers add their
 * own storage in two steps: they take an index from a New...PrivateIndex function, then, for
 * windows and GCs, reserve bytes under it on each screen they serve. The table of screens and the
 * index counters are global state shared by all of these functions.
 */
#pragma once

// Screens of a generation: the screen record with its depths and visuals, the table of screens
// and image formats, their registration, and the private indices through which the layers
// reserve per-screen, per-window and per-GC areas.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "server/os/socket_set.h"
#include "server/protocol/values.h"
#include "server/slot_contract.h"

// Pointers to these types are all the header needs, so it can be included without the window and
// GC headers. Code that looks inside one of them has to include its definition itself.
struct GCRecord;
struct PixmapRecord;
struct ScreenRecord;
struct WaitDelay;

// One depth of a screen together with the ids of its visuals; visualIds has visualCount entries.
// The ids refer to VisualRecord entries rather than pointing at them, so a reader has to search
// the screen's visuals for a match.
struct DepthRecord {
    std::uint8_t depth;
    std::int16_t visualCount;
    std::uint32_t* visualIds;
};

struct VisualRecord {
    std::uint32_t visualId;
    // In the X numbering the odd classes (1 GrayScale, 3 PseudoColor, 5 DirectColor) have
    // colormaps whose cells clients can change, while the even ones (0 StaticGray, 2 StaticColor,
    // 4 TrueColor) have fixed colours.
    std::int16_t visualClass;  // 0 StaticGray ... 5 DirectColor
    std::int16_t bitsPerRgbValue;
    std::int16_t colormapEntries;
    std::int16_t planes;  // the depth
    // The masks have a meaning for TrueColor and DirectColor, where one pixel packs three separate
    // channel values. Each mask is then a single run of bits and no two overlap, as in 0xFF0000,
    // 0x00FF00 and 0x0000FF.
    std::uint32_t redMask;
    std::uint32_t greenMask;
    std::uint32_t blueMask;
    std::uint32_t redOffset;
    std::uint32_t greenOffset;
    std::uint32_t blueOffset;
    std::uint32_t redBits;
    std::uint32_t greenBits;
    std::uint32_t blueBits;
    std::uint32_t channelPrecision;
};

// Scratch GC i is tracked by bit i + 1 of scratchGCInUse, so nine of them take bits 1 to 9 and bit
// 0 stands for none. The 32-bit mask limits this count to 31.
constexpr int ScratchGCCount = 9;

struct ClientRecord;
struct ColormapRecord;
struct CursorRecord;
struct DrawableHeader;
struct FontRecord;
struct WindowNode;
struct RegionRecord;
struct RegionRectangle;
struct Box;

// A point of a span list.
struct SpanPoint {
    // Signed 16 bits, as for coordinates in X requests: values run from -32768 to 32767, so a
    // wider sum has to be clipped before it is stored here.
    std::int16_t x;
    std::int16_t y;
};

// One colour cell to store: pixel, the 16-bit channels, and which of them to write
// (bit 0 red, bit 1 green, bit 2 blue).
struct ColorItem {
    std::uint32_t pixel;
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
    // A value of 5 (bits 0 and 2) writes red and blue and leaves the cell's green as it was.
    std::uint8_t flags;
    // Brings the item to 12 bytes (4 + 6 + 1 + 1), the size of one item in the X StoreColors
    // request.
    std::uint8_t pad;
};

// The screen procedures, in table order. Null optional slots are tested by every caller.
using ScreenCloseProc = bool (*)(int index, ScreenRecord* screen);
using QueryBestSizeProc = void (*)(int sizeClass, std::uint16_t* width, std::uint16_t* height, ScreenRecord* screen);
using BlankScreenProc = bool (*)(ScreenRecord* screen, int on);
using GetImageProc = void (*)(DrawableHeader* drawable, int x, int y, int width, int height, int format,
                              std::uint32_t planeMask, std::uint8_t* destination);
using GetSpansProc = void (*)(DrawableHeader* drawable, int maxWidth, const SpanPoint* points, const int* widths,
                              int count, std::uint8_t* destination);
using PointerIgnoreBoxProc = void (*)(ScreenRecord* screen, const Box* box);
using SourceCheckProc = void (*)();
using WindowProc = bool (*)(WindowNode* window);
using WindowPositionedProc = bool (*)(WindowNode* window, int x, int y);
using WindowAttributesChangedProc = bool (*)(WindowNode* window, std::uint32_t mask);
using ValidateTreeProc = int (*)(WindowNode* parent, WindowNode* child, int kind);
using PostValidateTreeProc = void (*)(WindowNode* parent, WindowNode* child, int kind);
using ExposeWindowRegionProc = void (*)(WindowNode* window, RegionRecord* exposed, RegionRecord* otherExposed);
using PaintWindowProc = void (*)(WindowNode* window, RegionRecord* region, int what);
using CopyWindowBitsProc = void (*)(WindowNode* window, int oldX, int oldY, RegionRecord* oldRegion);
using ClearToBackgroundProc = void (*)(WindowNode* window, int x, int y, int width, int height, bool exposures);
using ClipChangedProc = void (*)(WindowNode* window, int dx, int dy);
using CreatePixmapProc = PixmapRecord* (*)(ScreenRecord* screen, int width, int height, int depth);
using DestroyPixmapProc = bool (*)(PixmapRecord* pixmap);
using SaveObscuredAreasProc = void (*)(WindowNode* window, RegionRecord* region, int dx, int dy);
using RestoreExposedAreasProc = RegionRecord* (*)(WindowNode* window, RegionRecord* exposed);
using ExposeCopiedAreaProc = void (*)(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc,
                                      RegionRecord* exposed, int sourceX, int sourceY, int destinationX,
                                      int destinationY, std::uint32_t plane);
using MoveBackingStoreProc = RegionRecord* (*)(WindowNode* window, int dx, int dy, RegionRecord* oldClip, int oldX,
                                               int oldY);
using ClearBackingProc = RegionRecord* (*)(WindowNode* window, int x, int y, int width, int height, bool exposures);
using GuaranteeDrawingProc = void (*)(WindowNode* window, GCRecord* gc, int guarantee);
using FontProc = bool (*)(ScreenRecord* screen, FontRecord* font);
using CursorBoxProc = void (*)(ScreenRecord* screen, const Box* box);
using CursorBoundsProc = void (*)(ScreenRecord* screen, CursorRecord* cursor, const Box* hotBox, Box* bounds);
using CursorProc = bool (*)(ScreenRecord* screen, CursorRecord* cursor);
using RecolorCursorProc = void (*)(ScreenRecord* screen, CursorRecord* cursor, bool displayed);
using MoveCursorToProc = bool (*)(ScreenRecord* screen, int x, int y, bool generateEvent);
using CreateGCProc = bool (*)(GCRecord* gc);
using ColormapCreatedProc = bool (*)(ColormapRecord* colormap);
using ColormapProc = void (*)(ColormapRecord* colormap);
using ListInstalledColormapsProc = int (*)(ScreenRecord* screen, std::uint32_t* ids);
using StoreColorCellsProc = void (*)(ColormapRecord* colormap, int count, ColorItem* items);
using ResolveRGBProc = void (*)(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual);
using RgnCreateProc = RegionRecord* (*)(const Box* box, int sizeHint);
using RgnInitProc = void (*)(RegionRecord* region, const Box* box, int sizeHint);
using RgnCopyProc = bool (*)(RegionRecord* destination, const RegionRecord* source);
using RgnDestroyProc = void (*)(RegionRecord* region);
using RgnBinaryProc = bool (*)(RegionRecord* result, const RegionRecord* region1, const RegionRecord* region2);
using RgnInverseProc = bool (*)(RegionRecord* result, const RegionRecord* region, const Box* box);
using RgnResetProc = void (*)(RegionRecord* region, const Box* box);
using RgnTranslateProc = void (*)(RegionRecord* region, int dx, int dy);
using RgnRectInProc = int (*)(const RegionRecord* region, const Box* box);
using RgnPointInProc = bool (*)(const RegionRecord* region, int x, int y, Box* found);
using RgnNotEmptyProc = bool (*)(const RegionRecord* region);
using RgnExtentsProc = Box* (*)(RegionRecord* region);
using RgnValidateProc = bool (*)(RegionRecord* region, bool* overlap);
using RgnFromBitmapProc = RegionRecord* (*)(PixmapRecord* bitmap);
using RgnFromRectsProc = RegionRecord* (*)(int count, const RegionRectangle* rectangles, int ordering);
using SendGraphicsExposuresProc = void (*)(ClientRecord* client, RegionRecord* region, std::uint32_t drawable,
                                           int majorOpcode, int minorOpcode);
using ScreenBeforeWaitProc = void (*)(int index, void* data, WaitDelay** timeout, SocketSet* readySockets);
using ScreenAfterWaitProc = void (*)(int index, void* data, int result, SocketSet* readySockets);
using MakeScreenResourcesProc = bool (*)(ScreenRecord* screen);
using SetPixmapHeaderProc = bool (*)(PixmapRecord* pixmap, int width, int height, int depth, int bitsPerPixel,
                                     int bytesPerRow, void* bits);
using MarkForRevalidationProc = void (*)(WindowNode* window);
using MarkOverlappedProc = bool (*)(WindowNode* window, WindowNode* first, WindowNode** layer);
using SaveUnderChangingProc = bool (*)(WindowNode* window, WindowNode* first);
using SaveUnderChangedProc = void (*)(WindowNode* window, WindowNode* first);
using MoveWindowToProc = void (*)(WindowNode* window, int x, int y, WindowNode* nextSibling, int kind);
using MoveResizeWindowProc = void (*)(WindowNode* window, int x, int y, unsigned width, unsigned height,
                                      WindowNode* nextSibling);
using LayerWindowProc = WindowNode* (*)(WindowNode* window);
using WindowOnlyProc = void (*)(WindowNode* window);
using WindowReparentedProc = void (*)(WindowNode* window, WindowNode* oldParent);
using BorderWidthChangedProc = void (*)(WindowNode* window, unsigned width);
using MarkUnrealizedProc = void (*)(WindowNode* window, WindowNode* start, bool fromConfigure);

// Since the record starts out zeroed, a slot that the init procedure leaves alone is null, which
// is what an optional slot means by absent. Fields above ScreenClose are ordinary data and can be
// rearranged; from ScreenClose on, order and size are fixed by the assertions below.
struct ScreenRecord {
    std::int32_t index;
    std::int16_t width;
    std::int16_t height;
    std::int16_t widthMM;
    std::int16_t heightMM;
    // Length of the depths array, as visualCount is the length of visuals.
    std::int16_t depthCount;
    std::uint8_t rootDepth;
    DepthRecord* depths;
    std::uint32_t rootVisual;
    std::uint32_t defaultColormap;
    std::int16_t minInstalledColormaps;
    std::int16_t maxInstalledColormaps;
    std::uint8_t backingStoreSupport;
    std::uint8_t saveUnderSupport;
    std::uint32_t whitePixel;
    std::uint32_t blackPixel;
    // RegisterScreen sets all bits, so each scratch GC counts as handed out until this mask is
    // cleared; none can be taken before they exist.
    std::uint32_t scratchGCInUse;  // bit i + 1 while scratch GC i is handed out
    GCRecord* scratchGCs[ScratchGCCount];
    PixmapRecord* defaultStipple;
    void* devicePrivate;
    std::int16_t visualCount;
    VisualRecord* visuals;
    // Length of windowPrivateSizes. It can be smaller than the global counter of the same name,
    // because it grows only when an index is reserved on this particular screen; compare an index
    // with this field before reading the size table.
    std::int32_t windowPrivateCount;
    // Bytes reserved for each window private index in addition to its pointer; 0 means that the
    // index has the pointer alone.
    std::uint32_t* windowPrivateSizes;
    // Bytes for one window with its private areas: the bare record, one pointer per size table
    // entry, and the sum of the entries. With 8-byte pointers and entries of 0 and 24 this is the
    // bare size + 16 + 24. ReserveWindowPrivate keeps the sum up to date, so the table must not be
    // changed without it.
    std::int32_t windowRecordSize;
    // The same bookkeeping for GCs, kept apart from that of windows: window index 0 and GC index 0
    // have nothing to do with each other.
    std::int32_t gcPrivateCount;
    std::uint32_t* gcPrivateSizes;
    std::int32_t gcRecordSize;

    // The 87 procedure and data slots, in table order; ScreenSlotContracts below marks each
    // required or optional.
    ScreenCloseProc ScreenClose;  // 1
    QueryBestSizeProc QueryBestSize;
    BlankScreenProc BlankScreen;
    GetImageProc GetImage;
    GetSpansProc GetSpans;  // 5
    PointerIgnoreBoxProc PointerIgnoreBox;
    SourceCheckProc SourceCheck;
    WindowProc WindowCreated;
    WindowProc WindowDestroyed;
    WindowPositionedProc WindowPositioned;  // 10
    WindowAttributesChangedProc WindowAttributesChanged;
    WindowProc WindowRealized;
    WindowProc WindowUnrealized;
    ValidateTreeProc ValidateTree;
    PostValidateTreeProc PostValidateTree;  // 15
    ExposeWindowRegionProc ExposeWindowRegion;
    // Both paint slots have one signature, so a single procedure can fill both and tell its calls
    // apart by the last argument.
    PaintWindowProc PaintBackground;
    PaintWindowProc PaintBorder;
    CopyWindowBitsProc CopyWindowBits;
    ClearToBackgroundProc ClearToBackground;  // 20
    ClipChangedProc ClipChanged;
    CreatePixmapProc CreatePixmap;
    DestroyPixmapProc DestroyPixmap;
    // From here to GuaranteeDrawing the six backing-store slots are all optional; a screen that
    // keeps no obscured contents can leave them null.
    SaveObscuredAreasProc SaveObscuredAreas;
    RestoreExposedAreasProc RestoreExposedAreas;  // 25
    ExposeCopiedAreaProc ExposeCopiedArea;
    MoveBackingStoreProc MoveBackingStore;
    ClearBackingProc ClearBacking;
    GuaranteeDrawingProc GuaranteeDrawing;
    // The nine font and cursor slots up to MoveCursorTo are all optional, so a new call through
    // one of them needs a null test first.
    FontProc FontLoaded;  // 30
    FontProc FontUnloaded;
    CursorBoxProc ConfineCursor;
    CursorBoundsProc CursorBounds;
    CursorProc DisplayCursorShape;
    CursorProc CursorCreated;  // 35
    CursorProc CursorFreed;
    RecolorCursorProc RecolorCursor;
    MoveCursorToProc MoveCursorTo;
    // Required, though it stands between two optional groups: a screen without it is refused at
    // start-up.
    CreateGCProc CreateGC;
    // The seven colormap slots from here to ResolveRGB are all optional.
    ColormapCreatedProc ColormapCreated;  // 40
    ColormapProc ColormapFreed;
    ColormapProc InstallColormap;
    ColormapProc UninstallColormap;
    // The signature carries no array length, so it is up to the caller to pass an array with
    // enough room for the ids.
    ListInstalledColormapsProc ListInstalledColormaps;
    StoreColorCellsProc StoreColorCells;  // 45
    ResolveRGBProc ResolveRGB;
    // Region arithmetic also goes through the screen, in the twenty slots from here to
    // RgnFromRects. RgnCreate returns a new region, whereas RgnInit sets up one whose storage the
    // caller already has.
    RgnCreateProc RgnCreate;
    RgnInitProc RgnInit;
    RgnCopyProc RgnCopy;
    RgnDestroyProc RgnDestroy;  // 50
    // RgnDestroy, RgnUninit and RgnEmpty share one procedure type, so the compiler accepts them in
    // each other's place; check by hand which one is assigned. The same holds for RgnIntersect,
    // RgnUnion and RgnSubtract, and for RgnCopy and RgnAppend.
    RgnDestroyProc RgnUninit;
    RgnBinaryProc RgnIntersect;
    RgnBinaryProc RgnUnion;
    RgnBinaryProc RgnSubtract;
    // The one optional region slot: unlike its neighbours it has to be tested before a call.
    RgnInverseProc RgnInverse;  // 55
    RgnResetProc RgnReset;
    RgnTranslateProc RgnTranslate;
    RgnRectInProc RgnRectIn;
    RgnPointInProc RgnPointIn;
    RgnNotEmptyProc RgnNotEmpty;  // 60
    RgnDestroyProc RgnEmpty;
    RgnExtentsProc RgnExtents;
    RgnCopyProc RgnAppend;
    RgnValidateProc RgnValidate;
    RgnFromBitmapProc RgnFromBitmap;  // 65
    RgnFromRectsProc RgnFromRects;
    SendGraphicsExposuresProc SendGraphicsExposures;
    ScreenBeforeWaitProc BeforeWait;
    ScreenAfterWaitProc AfterWait;
    // The wait data pointers, privates and scratchPixmap count as slots because they sit among the
    // procedures. Their Data mark in the contracts lets them stay null without the screen being
    // refused.
    void* beforeWaitData;  // 70
    void* afterWaitData;
    // Holds screenPrivateCount entries and is null while no index has been taken.
    // NewScreenPrivateIndex reallocates it, so fetch it from the record again after such a call
    // instead of keeping the array's address. New entries start as null.
    void** privates;  // one pointer per screen private index
    MakeScreenResourcesProc MakeScreenResources;
    SetPixmapHeaderProc SetPixmapHeader;
    PixmapRecord* scratchPixmap;  // 75
    // Of the twelve window tree slots from here to the end, MarkForRevalidation, MarkOverlapped,
    // LayerWindow, ExposeMarkedWindows and MarkUnrealized are required; the other seven are
    // optional.
    MarkForRevalidationProc MarkForRevalidation;
    MarkOverlappedProc MarkOverlapped;
    SaveUnderChangingProc SaveUnderChanging;
    SaveUnderChangedProc SaveUnderChanged;
    MoveWindowToProc MoveWindowTo;  // 80
    MoveResizeWindowProc MoveResizeWindow;
    LayerWindowProc LayerWindow;
    WindowOnlyProc ExposeMarkedWindows;
    WindowReparentedProc WindowReparented;
    WindowOnlyProc ShapeChanged;  // 85
    BorderWidthChangedProc BorderWidthChanged;
    // The end of the table, to which the distance check below is tied: 87 slots put the last one
    // 86 pointers after the first. A slot added behind this one would escape that check unless the
    // check is moved along with it.
    MarkUnrealizedProc MarkUnrealized;  // 87
};

// The slot table runs from ScreenClose to MarkUnrealized without gaps: 87 pointer-sized slots.
static_assert(offsetof(ScreenRecord, MarkUnrealized) - offsetof(ScreenRecord, ScreenClose) == 86 * sizeof(void*));

// The contract of every slot of the table, in table order. Required slots are called without
// a look; an optional one may stay null (its callers look first, or nothing calls it); data
// slots hold no procedure. The check at the end of start-up (server/slot_checks.h) refuses a
// screen with a required slot empty.
#define OVX_SCREEN_SLOT(slot, need)                         \
    SlotContract                                            \
    {                                                       \
#slot, offsetof(ScreenRecord, slot), SlotNeed::need \
    }
// Each entry holds the slot's name as text, its byte offset in the record and its need. Slot n
// lies n - 1 pointers after ScreenClose, so GetSpans, the fifth, is 32 bytes on with 8-byte
// pointers. A new slot needs a field, an entry at the same place here, and new values for the 86
// and 87 in the assertions.
inline constexpr SlotContract ScreenSlotContracts[] = {
    OVX_SCREEN_SLOT(ScreenClose, Optional),
    OVX_SCREEN_SLOT(QueryBestSize, Optional),
    OVX_SCREEN_SLOT(BlankScreen, Optional),
    OVX_SCREEN_SLOT(GetImage, Required),
    OVX_SCREEN_SLOT(GetSpans, Optional),
    OVX_SCREEN_SLOT(PointerIgnoreBox, Optional),
    OVX_SCREEN_SLOT(SourceCheck, Optional),
    OVX_SCREEN_SLOT(WindowCreated, Required),
    OVX_SCREEN_SLOT(WindowDestroyed, Required),
    OVX_SCREEN_SLOT(WindowPositioned, Required),
    OVX_SCREEN_SLOT(WindowAttributesChanged, Required),
    OVX_SCREEN_SLOT(WindowRealized, Required),
    OVX_SCREEN_SLOT(WindowUnrealized, Required),
    OVX_SCREEN_SLOT(ValidateTree, Required),
    OVX_SCREEN_SLOT(PostValidateTree, Optional),
    OVX_SCREEN_SLOT(ExposeWindowRegion, Required),
    OVX_SCREEN_SLOT(PaintBackground, Required),
    OVX_SCREEN_SLOT(PaintBorder, Required),
    OVX_SCREEN_SLOT(CopyWindowBits, Optional),
    OVX_SCREEN_SLOT(ClearToBackground, Required),
    OVX_SCREEN_SLOT(ClipChanged, Optional),
    OVX_SCREEN_SLOT(CreatePixmap, Required),
    OVX_SCREEN_SLOT(DestroyPixmap, Required),
    OVX_SCREEN_SLOT(SaveObscuredAreas, Optional),
    OVX_SCREEN_SLOT(RestoreExposedAreas, Optional),
    OVX_SCREEN_SLOT(ExposeCopiedArea, Optional),
    OVX_SCREEN_SLOT(MoveBackingStore, Optional),
    OVX_SCREEN_SLOT(ClearBacking, Optional),
    OVX_SCREEN_SLOT(GuaranteeDrawing, Optional),
    OVX_SCREEN_SLOT(FontLoaded, Optional),
    OVX_SCREEN_SLOT(FontUnloaded, Optional),
    OVX_SCREEN_SLOT(ConfineCursor, Optional),
    OVX_SCREEN_SLOT(CursorBounds, Optional),
    OVX_SCREEN_SLOT(DisplayCursorShape, Optional),
    OVX_SCREEN_SLOT(CursorCreated, Optional),
    OVX_SCREEN_SLOT(CursorFreed, Optional),
    OVX_SCREEN_SLOT(RecolorCursor, Optional),
    OVX_SCREEN_SLOT(MoveCursorTo, Optional),
    OVX_SCREEN_SLOT(CreateGC, Required),
    OVX_SCREEN_SLOT(ColormapCreated, Optional),
    OVX_SCREEN_SLOT(ColormapFreed, Optional),
    OVX_SCREEN_SLOT(InstallColormap, Optional),
    OVX_SCREEN_SLOT(UninstallColormap, Optional),
    OVX_SCREEN_SLOT(ListInstalledColormaps, Optional),
    OVX_SCREEN_SLOT(StoreColorCells, Optional),
    OVX_SCREEN_SLOT(ResolveRGB, Optional),
    OVX_SCREEN_SLOT(RgnCreate, Required),
    OVX_SCREEN_SLOT(RgnInit, Required),
    OVX_SCREEN_SLOT(RgnCopy, Required),
    OVX_SCREEN_SLOT(RgnDestroy, Required),
    OVX_SCREEN_SLOT(RgnUninit, Required),
    OVX_SCREEN_SLOT(RgnIntersect, Required),
    OVX_SCREEN_SLOT(RgnUnion, Required),
    OVX_SCREEN_SLOT(RgnSubtract, Required),
    OVX_SCREEN_SLOT(RgnInverse, Optional),
    OVX_SCREEN_SLOT(RgnReset, Required),
    OVX_SCREEN_SLOT(RgnTranslate, Required),
    OVX_SCREEN_SLOT(RgnRectIn, Required),
    OVX_SCREEN_SLOT(RgnPointIn, Required),
    OVX_SCREEN_SLOT(RgnNotEmpty, Required),
    OVX_SCREEN_SLOT(RgnEmpty, Required),
    OVX_SCREEN_SLOT(RgnExtents, Required),
    OVX_SCREEN_SLOT(RgnAppend, Required),
    OVX_SCREEN_SLOT(RgnValidate, Required),
    OVX_SCREEN_SLOT(RgnFromBitmap, Required),
    OVX_SCREEN_SLOT(RgnFromRects, Required),
    OVX_SCREEN_SLOT(SendGraphicsExposures, Optional),
    OVX_SCREEN_SLOT(BeforeWait, Optional),
    OVX_SCREEN_SLOT(AfterWait, Optional),
    OVX_SCREEN_SLOT(beforeWaitData, Data),
    OVX_SCREEN_SLOT(afterWaitData, Data),
    OVX_SCREEN_SLOT(privates, Data),
    OVX_SCREEN_SLOT(MakeScreenResources, Optional),
    OVX_SCREEN_SLOT(SetPixmapHeader, Required),
    OVX_SCREEN_SLOT(scratchPixmap, Data),
    OVX_SCREEN_SLOT(MarkForRevalidation, Required),
    OVX_SCREEN_SLOT(MarkOverlapped, Required),
    OVX_SCREEN_SLOT(SaveUnderChanging, Optional),
    OVX_SCREEN_SLOT(SaveUnderChanged, Optional),
    OVX_SCREEN_SLOT(MoveWindowTo, Optional),
    OVX_SCREEN_SLOT(MoveResizeWindow, Optional),
    OVX_SCREEN_SLOT(LayerWindow, Required),
    OVX_SCREEN_SLOT(ExposeMarkedWindows, Required),
    OVX_SCREEN_SLOT(WindowReparented, Optional),
    OVX_SCREEN_SLOT(ShapeChanged, Optional),
    OVX_SCREEN_SLOT(BorderWidthChanged, Optional),
    OVX_SCREEN_SLOT(MarkUnrealized, Required),
};
#undef OVX_SCREEN_SLOT
// Ties the list to the record at compile time, given the offset of the first slot and the number
// of slots, so that the two cannot drift apart unnoticed.
static_assert(ContractsCoverSlots(ScreenSlotContracts, std::size(ScreenSlotContracts),
                                  offsetof(ScreenRecord, ScreenClose), 87));

// Save-under support value that enables the save-under steps: save-unders done through
// backing store.
constexpr std::uint8_t SaveUnderByBackingStore = 0x40;

// Capacity of the formats array; pixmapFormatCount says how many entries are filled and must not
// go beyond this.
constexpr int MaxPixmapFormats = 8;

// How images of one depth are laid out: each pixel takes bitsPerPixel bits and each row is padded
// to a multiple of scanlinePad bits. With 8 bits per pixel and a pad of 32, a row of 5 pixels has
// 40 bits, is padded to 64 and takes 8 bytes.
struct PixmapFormat {
    std::uint8_t depth;
    std::uint8_t bitsPerPixel;
    std::uint8_t scanlinePad;
};

// The screens and image formats of the generation.
struct ScreenTable {
    // In X terms 0 is least significant first and 1 most significant first; bitmapBitOrder uses
    // the same two values.
    std::int32_t imageByteOrder;
    std::int32_t bitmapScanlineUnit;
    std::int32_t bitmapScanlinePad;
    std::int32_t bitmapBitOrder;
    std::int32_t pixmapFormatCount;
    PixmapFormat formats[MaxPixmapFormats];
    std::int32_t arraySize;  // always 3
    // Screens 0 to screenCount - 1 are registered without gaps, each at the position given by its
    // own index field. RegisterScreen adds at the end and lowers the count again when init
    // refuses, so loops need no null test.
    std::int32_t screenCount;
    ScreenRecord* screens[3];
};

extern ScreenTable screenTable;

// Counters of private indices, reset at each generation.
extern int screenPrivateCount;
// The next window index to hand out, common to all screens, so an index means the same layer on
// each of them.
extern int windowPrivateCount;
extern int gcPrivateCount;

using ScreenInitProc = bool (*)(int index, ScreenRecord* screen, int argc, char** argv);

// The new screen's index, or -1 (three screens already, no memory, or the init procedure
// refused, in which case the record is taken back).
int RegisterScreen(ScreenInitProc init, int argc, char** argv);
// Releases the record, its private pointer array and its two size tables. Depths, visuals, scratch
// GCs and whatever the private pointers refer to are left alone, as is the entry in screenTable,
// which the caller has to clear. Null is accepted.
void FreeScreenRecord(ScreenRecord* screen);

// -1 when a screen's private array could not grow; the count is then taken back.
int NewScreenPrivateIndex();
// Unlike NewScreenPrivateIndex this cannot run out of memory, as it only advances the counter. The
// index has no space on a screen until ReserveWindowPrivate is called for that screen, with size 0
// if a pointer is enough.
int NewWindowPrivateIndex();
int NewGCPrivateIndex();
// False when the screen's size table cannot grow.
[[nodiscard]] bool ReserveWindowPrivate(ScreenRecord* screen, int index, std::uint32_t size);
// As for windows, a negative index is refused, repeated calls keep the largest size asked for, and
// a failed growth leaves the table and record size as they were.
[[nodiscard]] bool ReserveGCPrivate(ScreenRecord* screen, int index, std::uint32_t size);

// Sizes of the bare window and GC records, before any private area.
extern std::int32_t bareWindowRecordSize;
// A variable rather than a sizeof, since the record types are incomplete in this header.
// RegisterScreen copies both sizes into the new screen as its starting point, so a later change
// does not reach screens already registered.
extern std::int32_t bareGCRecordSize;
