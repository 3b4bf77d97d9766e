#pragma once

// Graphics contexts: the record with its two tables of device procedures, creation with the
// protocol defaults, changing, copying, dashes, clip rectangles, revalidation and freeing.
// The device layer fills the tables through the screen's CreateGC.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "render/region/region.h"
#include "server/protocol/graphics.h"
#include "server/screen.h"
#include "server/slot_contract.h"
#include "win32/base/types.h"

struct DrawableHeader;
struct FontRecord;
struct GCFunctionTable;
struct GCDrawingOps;
struct PixmapRecord;

// Bit 31 of a GC's serial number: changed since its last validation.
constexpr std::uint32_t GCSerialChanged = 0x80000000;

// Client clip kinds: the first three as stored, the rectangle kinds as ChangeClip arguments.
constexpr int ClipKindNone = 0;
constexpr int ClipKindPixmap = 1;
constexpr int ClipKindRegion = 2;
constexpr int ClipKindUnsorted = 6;
constexpr int ClipKindYSorted = 10;
constexpr int ClipKindYXSorted = 14;
constexpr int ClipKindYXBanded = 18;

// Style bit fields.
constexpr int LineStyleShift = 0;
constexpr int CapStyleShift = 2;
constexpr int JoinStyleShift = 4;
constexpr int FillStyleShift = 6;
constexpr int FillRuleShift = 8;
constexpr int ArcModeShift = 9;
constexpr int SubwindowModeShift = 10;
constexpr int GraphicsExposuresShift = 11;
constexpr int ClipKindShift = 12;
constexpr int TranslateShift = 14;
constexpr int TileIsPixelShift = 15;

// Protocol shapes the drawing operations take.
struct GCSegment {
    std::int16_t x1;
    std::int16_t y1;
    std::int16_t x2;
    std::int16_t y2;
};
struct GCArc {
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::int16_t angle1;
    std::int16_t angle2;
};

union GCTileValue {
    std::uint32_t pixel;
    PixmapRecord* pixmap;
};

struct GCRecord {
    ScreenRecord* screen;
    std::uint8_t depth;
    std::uint8_t function;
    std::uint16_t lineWidth;
    std::uint16_t dashOffset;
    // Bytes in the dash list. Kept in 32 bits: an odd list of more than 32767 dashes is
    // stored twice over, which 16 bits cannot count.
    std::uint32_t dashCount;
    std::uint8_t* dashList;  // DefaultDashList or a private block
    std::uint32_t styleBits;
    std::uint32_t planeMask;
    std::uint32_t foreground;
    std::uint32_t background;
    // A pixel or a pixmap by the tile-is-pixel bit; neither (pixmap null, bit clear) only
    // while a new GC waits for its foreground.
    GCTileValue tile;
    PixmapRecord* stipple;
    std::int16_t tileStipXOrigin;
    std::int16_t tileStipYOrigin;
    FontRecord* font;  // holds one reference
    std::int16_t clipXOrigin;
    std::int16_t clipYOrigin;
    std::int16_t lastWindowX;  // kept by the device layer
    std::int16_t lastWindowY;
    void* clientClip;  // by the clip kind
    std::uint32_t changeMask;
    std::uint32_t serialNumber;
    win32::HBRUSH deviceBrush;
    GCFunctionTable* functions;
    GCDrawingOps* ops;
    void** privates;
};

struct GCFunctionTable {
    void (*Validate)(GCRecord* gc, std::uint32_t changes, DrawableHeader* drawable);
    void (*Change)(GCRecord* gc, std::uint32_t mask);
    void (*Copy)(GCRecord* source, std::uint32_t mask, GCRecord* destination);
    void (*Destroy)(GCRecord* gc);
    void (*ChangeClip)(GCRecord* gc, int kind, void* value, int count);
    void (*DestroyClip)(GCRecord* gc);
    void (*CopyClip)(GCRecord* destination, GCRecord* source);
    std::uintptr_t privateWord;
};

struct GCDrawingOps {
    void (*FillSpans)(DrawableHeader* drawable, GCRecord* gc, int count, const SpanPoint* points, const int* widths,
                      bool sorted);
    void (*SetSpans)(DrawableHeader* drawable, GCRecord* gc, const std::uint8_t* source, const SpanPoint* points,
                     const int* widths, int count, bool sorted);
    void (*PutImage)(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height,
                     int leftPad, int format, const std::uint8_t* bits);
    RegionRecord* (*CopyArea)(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX,
                              int sourceY, int width, int height, int destinationX, int destinationY);
    RegionRecord* (*CopyPlane)(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX,
                               int sourceY, int width, int height, int destinationX, int destinationY,
                               std::uint32_t plane);
    void (*PolyPoint)(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points);
    void (*PolyLine)(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points);
    void (*PolySegment)(DrawableHeader* drawable, GCRecord* gc, int count, const GCSegment* segments);
    void (*PolyRectangle)(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles);
    void (*PolyArc)(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs);
    void (*FillPoly)(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, const SpanPoint* points);
    void (*PolyFillRectangle)(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles);
    void (*PolyFillArc)(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs);
    int (*PolyText8)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* chars);
    int (*PolyText16)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* chars);
    void (*ImageText8)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint8_t* chars);
    void (*ImageText16)(DrawableHeader* drawable, GCRecord* gc, int x, int y, int count, const std::uint16_t* chars);
    void (*ImageGlyphs)(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                        void* glyphBase);
    void (*PolyGlyphs)(DrawableHeader* drawable, GCRecord* gc, int x, int y, unsigned count, void** glyphs,
                       void* glyphBase);
    void (*FillThroughBitmap)(GCRecord* gc, PixmapRecord* bitmap, DrawableHeader* drawable, int width, int height,
                              int x, int y);
    void (*LineHelper)();  // null in every table, never called
    std::uintptr_t privateWord;
};

// The contracts of the two tables, in table order (server/slot_contract.h): required slots are
// called without a look, optional ones may stay null. The check at the end of start-up
// refuses a screen whose GCs have a required slot empty.
#define OVX_GC_FUNCTION_SLOT(slot, need)                       \
    SlotContract                                               \
    {                                                          \
#slot, offsetof(GCFunctionTable, slot), SlotNeed::need \
    }
inline constexpr SlotContract GCFunctionContracts[] = {
    OVX_GC_FUNCTION_SLOT(Validate, Required),   OVX_GC_FUNCTION_SLOT(Change, Optional),
    OVX_GC_FUNCTION_SLOT(Copy, Optional),       OVX_GC_FUNCTION_SLOT(Destroy, Optional),
    OVX_GC_FUNCTION_SLOT(ChangeClip, Required), OVX_GC_FUNCTION_SLOT(DestroyClip, Required),
    OVX_GC_FUNCTION_SLOT(CopyClip, Required),
};
#undef OVX_GC_FUNCTION_SLOT
static_assert(ContractsCoverSlots(GCFunctionContracts, std::size(GCFunctionContracts),
                                  offsetof(GCFunctionTable, Validate), 7));
#define OVX_GC_OPERATION_SLOT(slot, need)                   \
    SlotContract                                            \
    {                                                       \
#slot, offsetof(GCDrawingOps, slot), SlotNeed::need \
    }
inline constexpr SlotContract GCOperationContracts[] = {
    OVX_GC_OPERATION_SLOT(FillSpans, Optional),     OVX_GC_OPERATION_SLOT(SetSpans, Optional),
    OVX_GC_OPERATION_SLOT(PutImage, Required),      OVX_GC_OPERATION_SLOT(CopyArea, Required),
    OVX_GC_OPERATION_SLOT(CopyPlane, Required),     OVX_GC_OPERATION_SLOT(PolyPoint, Required),
    OVX_GC_OPERATION_SLOT(PolyLine, Required),      OVX_GC_OPERATION_SLOT(PolySegment, Required),
    OVX_GC_OPERATION_SLOT(PolyRectangle, Required), OVX_GC_OPERATION_SLOT(PolyArc, Required),
    OVX_GC_OPERATION_SLOT(FillPoly, Required),      OVX_GC_OPERATION_SLOT(PolyFillRectangle, Required),
    OVX_GC_OPERATION_SLOT(PolyFillArc, Required),   OVX_GC_OPERATION_SLOT(PolyText8, Optional),
    OVX_GC_OPERATION_SLOT(PolyText16, Optional),    OVX_GC_OPERATION_SLOT(ImageText8, Optional),
    OVX_GC_OPERATION_SLOT(ImageText16, Optional),   OVX_GC_OPERATION_SLOT(ImageGlyphs, Optional),
    OVX_GC_OPERATION_SLOT(PolyGlyphs, Optional),    OVX_GC_OPERATION_SLOT(FillThroughBitmap, Optional),
    OVX_GC_OPERATION_SLOT(LineHelper, Optional),
};
#undef OVX_GC_OPERATION_SLOT
static_assert(ContractsCoverSlots(GCOperationContracts, std::size(GCOperationContracts),
                                  offsetof(GCDrawingOps, FillSpans), 21));

inline int StyleField(const GCRecord* gc, int shift, std::uint32_t width = 2)
{
    return static_cast<int>((gc->styleBits >> shift) & ((1u << width) - 1));
}
inline void SetStyleField(GCRecord* gc, int shift, std::uint32_t value, std::uint32_t width = 2)
{
    const std::uint32_t mask = ((1u << width) - 1) << shift;
    gc->styleBits = (gc->styleBits & ~mask) | ((value << shift) & mask);
}
inline int FillStyleOf(const GCRecord* gc)
{
    return StyleField(gc, FillStyleShift);
}
inline int ArcModeOf(const GCRecord* gc)
{
    return StyleField(gc, ArcModeShift, 1);
}
inline int SubwindowModeOf(const GCRecord* gc)
{
    return StyleField(gc, SubwindowModeShift, 1);
}
inline bool GraphicsExposuresOf(const GCRecord* gc)
{
    return StyleField(gc, GraphicsExposuresShift, 1) != 0;
}
inline int ClipKindOf(const GCRecord* gc)
{
    return StyleField(gc, ClipKindShift);
}
inline void SetClipKind(GCRecord* gc, int kind)
{
    SetStyleField(gc, ClipKindShift, static_cast<std::uint32_t>(kind));
}
inline bool TileIsPixel(const GCRecord* gc)
{
    return StyleField(gc, TileIsPixelShift, 1) != 0;
}
inline void SetTileIsPixel(GCRecord* gc, bool isPixel)
{
    SetStyleField(gc, TileIsPixelShift, isPixel ? 1 : 0, 1);
}

// Shared {4, 4}, never freed.
extern std::uint8_t DefaultDashList[2];

// Mode of ApplyGCValues: the values of tile, stipple, font and clip mask are resource ids, or
// pointers passed by server code.
constexpr int GCValuesAreIds = 0;
constexpr int GCValuesArePointers = 1;

// An uninitialised GC block of the screen's size with its privates laid out, or null.
[[nodiscard]] GCRecord* AllocGCRecord(ScreenRecord* screen);
// The protocol defaults of a new GC (pixel tile 0, no stipple, the default font with one more
// reference, every value changed, no tables); the serial number is the caller's.
void InitGCDefaults(GCRecord* gc, ScreenRecord* screen, int depth);
// The new GC or null with the X error in `error` (the bad value in pendingErrorValue).
[[nodiscard]] GCRecord* dixCreateGC(DrawableHeader* drawable, std::uint32_t mask, const std::uint32_t* values,
                                    int* error);
int dixChangeGCValues(GCRecord* gc, std::uint32_t mask, const std::uint32_t* values);
// Values are 32-bit words, or (mode pointers) pointer-sized words given as `pointers`.
int ApplyGCValues(GCRecord* gc, std::uint32_t mask, const std::uint32_t* values, int mode,
                  void* const* pointers = nullptr);
int dixCopyGC(GCRecord* source, GCRecord* destination, std::uint32_t mask);
// The delete function of GC resources; also frees scratch GCs. Answers 0.
int dixFreeGC(void* gc, std::uint32_t id);
void RevalidateGC(DrawableHeader* drawable, GCRecord* gc);
// Revalidates when the drawable's serial number differs from the GC's.
void ValidateGCFor(DrawableHeader* drawable, GCRecord* gc);
int dixSetDashes(GCRecord* gc, unsigned offset, unsigned count, const std::uint8_t* dashes);
int dixSetClipRectangles(GCRecord* gc, int x, int y, int count, const RegionRectangle* rectangles, int ordering);
// The client clip kind of the list in the protocol's ordering, or -1 when the list breaks it.
int ClassifyRectOrder(int count, const RegionRectangle* rectangles, int ordering);
[[nodiscard]] bool MakeSolidTileForGC(GCRecord* gc);
// Registers dixFreeGC as the delete function of GC resources (each generation).
void InstallGCResourceFunctions();
