/*
 * Owns the scratch GCs, the default stipple and the one-entry pixmap header cache of each screen.
 * MakeScratchGCs fills one slot per depth; BorrowScratchGC marks a matching slot as used and
 * resets it, or makes a GC for this one borrower, and ReturnScratchGC tells the two apart by
 * looking for the pointer in the slots. The scratchGCInUse mask is shared by them all, with one
 * value reserved to say that the slots hold nothing. MakeDefaultStipple borrows a GC itself, and
 * so needs no special setup of its own.
 */
#include "windowing/scratch.h"

#include "server/os/log.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/cursor.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

// All ones: no scratch GC may be handed out.
constexpr std::uint32_t ScratchNoneAvailable = ~std::uint32_t{0};

// Slot 0 serves depth 1 and the others follow the screen's depth list. Depths past the
// ScratchGCCount limit have no slot; BorrowScratchGC makes their GCs on demand.
int ScratchSlotCount(const ScreenRecord* screen)
{
    const int count = 1 + screen->depthCount;
    return count < ScratchGCCount ? count : ScratchGCCount;
}

void SetExposuresOff(GCRecord* gc)
{
    SetStyleField(gc, GraphicsExposuresShift, 0, 1);
}

}  // namespace

int dixDestroyPixmap(void* value, std::uint32_t)
{
    auto* pixmap = static_cast<PixmapRecord*>(value);
    const bool result = pixmap->drawable.screen->DestroyPixmap(pixmap);
    TraceLogF(TracePixmaps, "dixDestroyPixmap <%x> return %d\n",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pixmap)), result ? 1 : 0);
    return result ? 1 : 0;
}

void InstallPixmapResourceFunctions()
{
    if (resourceDeleteFuncs != nullptr)
        resourceDeleteFuncs[ResourceTypePixmap & resourceTypeMask] = dixDestroyPixmap;
}

GCRecord* MakeScratchGC(ScreenRecord* screen, int depth)
{
    GCRecord* gc = AllocGCRecord(screen);
    if (gc == nullptr)
        return nullptr;
    // The defaults of a new GC, but a pixel tile of 0, no stipple and serial number 0.
    InitGCDefaults(gc, screen, depth);
    // NextSerialNumber restarts at 1, not 0, so a GC with number 0 does not pass for one already
    // validated for a drawable.
    gc->serialNumber = 0;
    if (!screen->CreateGC(gc)) {
        (void)dixFreeGC(gc, 0);
        return nullptr;
    }
    return gc;
}

bool MakeScratchGCs(int screenIndex)
{
    ScreenRecord* screen = screenTable.screens[screenIndex];
    InstallPixmapResourceFunctions();
    InstallGCResourceFunctions();
    InstallCursorResourceFunctions();
    screen->scratchGCInUse = 0;
    const int slots = ScratchSlotCount(screen);
    for (int i = 0; i < slots; ++i) {
        const int depth = i == 0 ? 1 : screen->depths[i - 1].depth;
        GCRecord* gc = MakeScratchGC(screen, depth);
        if (gc == nullptr) {
            // Undoes the slots filled so far. The marker set afterwards sends later borrowers
            // straight to MakeScratchGC and keeps DropScratchGCs from freeing the slots a second
            // time.
            for (int j = 0; j < i; ++j) {
                (void)dixFreeGC(screen->scratchGCs[j], 0);
                screen->scratchGCs[j] = nullptr;
            }
            screen->scratchGCInUse = ScratchNoneAvailable;
            return false;
        }
        SetExposuresOff(gc);
        screen->scratchGCs[i] = gc;
    }
    return true;
}

void DropScratchGCs(int screenIndex)
{
    ScreenRecord* screen = screenTable.screens[screenIndex];
    if (screen->scratchGCInUse != ScratchNoneAvailable) {
        const int slots = ScratchSlotCount(screen);
        for (int i = 0; i < slots; ++i) {
            (void)dixFreeGC(screen->scratchGCs[i], 0);
            screen->scratchGCs[i] = nullptr;
        }
    }
    screen->scratchGCInUse = ScratchNoneAvailable;
}

GCRecord* BorrowScratchGC(int depth, ScreenRecord* screen)
{
    if (screen->scratchGCInUse != ScratchNoneAvailable) {
        const int slots = ScratchSlotCount(screen);
        for (int i = 0; i < slots; ++i) {
            GCRecord* gc = screen->scratchGCs[i];
            // Slot i owns bit i + 1: slot 0 sets 0x2, slot 2 sets 0x8. Bit 0 stays clear, so the
            // mask of borrowed slots cannot turn into ScratchNoneAvailable.
            const std::uint32_t bit = 1u << (i + 1);
            if (gc == nullptr || gc->depth != depth || (screen->scratchGCInUse & bit))
                continue;
            screen->scratchGCInUse |= bit;
            gc->function = GXcopy;
            gc->planeMask = ~std::uint32_t{0};
            gc->serialNumber = 0;
            gc->foreground = 0;
            gc->background = 1;
            gc->lineWidth = 0;
            SetStyleField(gc, LineStyleShift, LineSolid);
            SetStyleField(gc, CapStyleShift, CapButt);
            SetStyleField(gc, JoinStyleShift, JoinMiter);
            SetStyleField(gc, FillStyleShift, FillSolid);
            SetStyleField(gc, FillRuleShift, EvenOddRule, 1);
            SetStyleField(gc, ArcModeShift, ArcChord, 1);
            gc->tileStipXOrigin = gc->tileStipYOrigin = 0;
            SetStyleField(gc, SubwindowModeShift, ClipByChildren, 1);
            SetExposuresOff(gc);
            gc->clipXOrigin = gc->clipYOrigin = 0;
            // A clip is removed through the GC's own ChangeClip rather than by overwriting the
            // field, since the clip may hold data that has to be released.
            if (ClipKindOf(gc) != ClipKindNone)
                gc->functions->ChangeClip(gc, ClipKindNone, nullptr, 0);
            // The fields above were written directly, so every one is marked as changed; the next
            // validation must not rely on what the previous borrower had set.
            gc->changeMask = GCAllValues;
            return gc;
        }
    }
    // Reached when no slot has this depth, when the matching ones are all lent out, or when the
    // slots are empty.
    GCRecord* gc = MakeScratchGC(screen, depth);
    if (gc != nullptr)
        SetExposuresOff(gc);
    return gc;
}

void ReturnScratchGC(GCRecord* gc)
{
    ScreenRecord* screen = gc->screen;
    if (screen->scratchGCInUse != ScratchNoneAvailable) {
        const int slots = ScratchSlotCount(screen);
        for (int i = 0; i < slots; ++i) {
            // A GC found in a slot is kept and just loses its bit; one found in none was made for
            // a single borrower and is freed below.
            if (screen->scratchGCs[i] == gc) {
                screen->scratchGCInUse &= ~(1u << (i + 1));
                return;
            }
        }
    }
    (void)dixFreeGC(gc, 0);
}

bool MakeDefaultStipple(int screenIndex)
{
    ScreenRecord* screen = screenTable.screens[screenIndex];
    std::uint16_t width = 16;
    std::uint16_t height = 16;
    // The screen may replace the 16 x 16 proposal through the two pointers; the pixmap and the
    // fill both use what comes back.
    if (screen->QueryBestSize != nullptr)
        screen->QueryBestSize(2, &width, &height, screen);
    screen->defaultStipple = screen->CreatePixmap(screen, width, height, 1);
    if (screen->defaultStipple == nullptr)
        return false;
    GCRecord* gc = BorrowScratchGC(1, screen);
    if (gc == nullptr) {
        (void)screen->DestroyPixmap(screen->defaultStipple);
        screen->defaultStipple = nullptr;
        return false;
    }
    // Values follow the order of their mask bits, lowest first: function, foreground, fill style.
    // A foreground of 1 sets every bit of the stipple.
    const std::uint32_t values[3] = {GXcopy, 1, FillSolid};
    (void)dixChangeGCValues(gc, GCFunction | GCForeground | GCFillStyle, values);
    RevalidateGC(&screen->defaultStipple->drawable, gc);
    const RegionRectangle all{0, 0, width, height};
    gc->ops->PolyFillRectangle(&screen->defaultStipple->drawable, gc, 1, &all);
    ReturnScratchGC(gc);
    return true;
}

void DropDefaultStipple(int screenIndex)
{
    ScreenRecord* screen = screenTable.screens[screenIndex];
    if (screen->defaultStipple != nullptr)
        (void)screen->DestroyPixmap(screen->defaultStipple);
    screen->defaultStipple = nullptr;
}

bool ResetScratchPixmapSlot(int screenIndex)
{
    screenTable.screens[screenIndex]->scratchPixmap = nullptr;
    return true;
}

// The first header returned is kept in the empty slot; while the slot is taken, a further one is
// destroyed. Null is accepted and ignored.
void ReturnScratchPixmapHeader(PixmapRecord* pixmap)
{
    if (pixmap == nullptr)
        return;
    ScreenRecord* screen = pixmap->drawable.screen;
    if (screen->scratchPixmap != nullptr)
        (void)screen->DestroyPixmap(pixmap);
    else
        screen->scratchPixmap = pixmap;
}

void DropScratchPixmapSlot(int screenIndex)
{
    ScreenRecord* screen = screenTable.screens[screenIndex];
    PixmapRecord* held = screen->scratchPixmap;
    screen->scratchPixmap = nullptr;
    // With the slot empty, the header is released rather than stored again.
    if (held != nullptr)
        (void)screen->DestroyPixmap(held);
}
