// The two levels of GC wrapping: every GC is cheap (its functions pass straight on), and a GC
// validated for a window with backing store is wrapped in full, with a second GC that draws
// the same into the backing pixmap.

#include "render/backing/backing_internal.h"
#include "render/screen/screen_wrap.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

// Changes copied to the backing GC: all but the tile and stipple origin, the subwindow mode,
// graphics exposures and the clip, which the backing GC keeps in the pixmap's terms.
constexpr std::uint32_t CopiedChanges = 0xFFF04FFF;
// Any of these bits makes miBSGCValidate build the backing clip again, even when the window's
// serial number has not moved.
constexpr std::uint32_t ClipChanges = GCSubwindowMode | GCClipXOrigin | GCClipYOrigin | GCClipMask;

// The slot's meaning follows the GC's state: the real function table while cheap, a
// BackingStoreGCPrivate while full, null once a destroy has begun. Returned by reference so that
// callers can also store through it.
void*& SlotOf(GCRecord* gc)
{
    return gc->privates[BackingStoreGCIndex];
}

bool HasSlot(const GCRecord* gc)
{
    return gc->privates != nullptr && BackingStoreGCIndex >= 0 && BackingStoreGCIndex < gc->screen->gcPrivateCount;
}

GCFunctionTable* RealFunctions(GCRecord* gc)
{
    // Holds only in the cheap state; in the full state the same slot points to a private, and this
    // cast would misread it.
    return static_cast<GCFunctionTable*>(SlotOf(gc));
}

// Cheap level: the real function table for the call, the cheap one after it.
class CheapCall {
public:
    explicit CheapCall(GCRecord* gc) : gc_(gc) { gc_->functions = RealFunctions(gc_); }
    ~CheapCall()
    {
        // Whatever table the device left in the GC is saved, not the one put in before the call,
        // because the call may have replaced it.
        SlotOf(gc_) = gc_->functions;
        gc_->functions = &BackingStoreCheapGCFunctions;
    }
    CheapCall(const CheapCall&) = delete;
    CheapCall& operator=(const CheapCall&) = delete;

private:
    GCRecord* gc_;
};

// Full level: both real tables for the call, kept with whatever the device changed, and the
// wrapper's tables after it.
class FullCall {
public:
    // The private is fetched once and written again in the destructor, so it must outlive the
    // call. That is why miBSGCValidate and miBSGCDestroy, which can free it, swap the tables by
    // hand.
    explicit FullCall(GCRecord* gc) : gc_(gc), priv_(static_cast<BackingStoreGCPrivate*>(SlotOf(gc)))
    {
        gc_->functions = priv_->wrappedFuncs;
        gc_->ops = priv_->wrappedOps;
    }
    ~FullCall()
    {
        priv_->wrappedFuncs = gc_->functions;
        priv_->wrappedOps = gc_->ops;
        gc_->functions = &BackingStoreGCFunctions;
        gc_->ops = &BackingStoreGCOps;
    }
    FullCall(const FullCall&) = delete;
    FullCall& operator=(const FullCall&) = delete;

private:
    GCRecord* gc_;
    BackingStoreGCPrivate* priv_;
};

// Back to the cheap state, from a private known to be the GC's.
void UnwrapWith(GCRecord* gc, BackingStoreGCPrivate* priv)
{
    // The slot goes back to holding the real function table, taken from the private and not from
    // gc->functions, which may be the wrapper's at this point. The private is freed last because
    // all three of its pointers are still read here.
    SlotOf(gc) = priv->wrappedFuncs;
    gc->functions = &BackingStoreCheapGCFunctions;
    gc->ops = priv->wrappedOps;
    if (priv->backingGC != nullptr)
        (void)dixFreeGC(priv->backingGC, 0);
    xfree(priv);
}

WindowBackingRecord* RecordOfDrawable(DrawableHeader* drawable)
{
    if (drawable->kind != DrawableWindow)
        return nullptr;
    return BackingRecordOf(reinterpret_cast<WindowNode*>(drawable));
}

// The point where a cheap GC can become full. The real table goes back first because
// miBSNewGCPrivate saves whatever gc->functions holds. If the drawable has no backing record or
// the private cannot be allocated, the GC is validated by the device alone and stays cheap.
void miBSCheapGCValidate(GCRecord* gc, std::uint32_t changes, DrawableHeader* drawable)
{
    gc->functions = RealFunctions(gc);
    if (RecordOfDrawable(drawable) != nullptr && miBSNewGCPrivate(gc)) {
        // The table is now the full wrapper's, so this call lands in miBSGCValidate. That either
        // keeps the GC full or unwraps it to cheap, and in both cases the slot is already right
        // and must not be touched here.
        gc->functions->Validate(gc, changes, drawable);
        return;
    }
    gc->functions->Validate(gc, changes, drawable);
    SlotOf(gc) = gc->functions;
    gc->functions = &BackingStoreCheapGCFunctions;
}

void miBSCheapGCChange(GCRecord* gc, std::uint32_t mask)
{
    CheapCall call(gc);
    gc->functions->Change(gc, mask);
}

void miBSCheapGCCopy(GCRecord* source, std::uint32_t mask, GCRecord* destination)
{
    // Only the destination is unwrapped, as it is the GC being changed; the source keeps its
    // wrapper.
    CheapCall call(destination);
    destination->functions->Copy(source, mask, destination);
}

void miBSCheapGCDestroy(GCRecord* gc)
{
    // No CheapCall here: its destructor would write to the GC after Destroy has run.
    gc->functions = RealFunctions(gc);
    SlotOf(gc) = nullptr;
    gc->functions->Destroy(gc);
}

void miBSCheapGCChangeClip(GCRecord* gc, int kind, void* value, int count)
{
    CheapCall call(gc);
    gc->functions->ChangeClip(gc, kind, value, count);
}

void miBSCheapGCDestroyClip(GCRecord* gc)
{
    CheapCall call(gc);
    gc->functions->DestroyClip(gc);
}

void miBSCheapGCCopyClip(GCRecord* destination, GCRecord* source)
{
    CheapCall call(destination);
    destination->functions->CopyClip(destination, source);
}

// The backing clip: what the GC may draw of the part the backing store keeps, in window
// coordinates. Null when it cannot be made.
RegionRecord* BackingClip(GCRecord* gc, WindowNode* window, WindowBackingRecord* record)
{
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* clip = nullptr;
    // The client's region is relative to the clip origin, so it is shifted into window coordinates
    // before being cut down to the saved region. Without a client region the whole saved region is
    // taken.
    if (ClipKindOf(gc) == ClipKindRegion && gc->clientClip != nullptr) {
        clip = TranslatedCopy(screen, static_cast<RegionRecord*>(gc->clientClip), gc->clipXOrigin, gc->clipYOrigin);
        if (clip != nullptr)
            (void)screen->RgnIntersect(clip, clip, &record->savedRegion);
    } else {
        clip = TranslatedCopy(screen, &record->savedRegion, 0, 0);
    }
    // With IncludeInferiors the GC also draws over children, so the area visible with children
    // ignored is taken out of the backing clip. That area is moved by the window's position first:
    // with the window at (100, 50), a box starting at (110, 60) starts at (10, 10).
    if (clip != nullptr && SubwindowModeOf(gc) == IncludeInferiors) {
        if (RegionRecord* visible = VisibleAreaIgnoringChildren(window)) {
            screen->RgnTranslate(visible, -window->drawable.x, -window->drawable.y);
            (void)screen->RgnSubtract(clip, clip, visible);
            screen->RgnDestroy(visible);
        }
    }
    return clip;
}

// Validates the device's side first, then decides whether the backing store takes part. If so, the
// backing GC is brought into line with this one and the wrapper's tables go back on; if not, the
// GC drops to cheap, already validated for the window.
void miBSGCValidate(GCRecord* gc, std::uint32_t changes, DrawableHeader* drawable)
{
    auto* priv = static_cast<BackingStoreGCPrivate*>(SlotOf(gc));
    WindowNode* window = drawable->kind == DrawableWindow ? reinterpret_cast<WindowNode*>(drawable) : nullptr;
    WindowBackingRecord* record = window != nullptr ? BackingRecordOf(window) : nullptr;
    bool noBacking = record == nullptr;

    gc->functions = priv->wrappedFuncs;
    gc->ops = priv->wrappedOps;
    gc->functions->Validate(gc, changes, drawable);
    // Validation may pick other tables, above all other ops, so both are saved again before
    // anything below can unwrap or rewrap the GC.
    priv->wrappedFuncs = gc->functions;
    priv->wrappedOps = gc->ops;

    ScreenRecord* screen = gc->screen;
    RegionRecord* clip = nullptr;
    if (record != nullptr &&
        (priv->guarantee == 1 || record->status == BSStatusNone || record->status == BSStatusFailed)) {
        // A clip is built only when the window's serial number or a clip value changed. Otherwise
        // it stays null and the backing GC keeps the one it was given earlier.
        noBacking = true;
    } else if (record != nullptr &&
               (window->drawable.serialNumber != priv->windowSerial || (changes & ClipChanges) != 0)) {
        bool empty = !screen->RgnNotEmpty(&record->savedRegion);
        if (!empty) {
            clip = BackingClip(gc, window, record);
            empty = clip == nullptr || !screen->RgnNotEmpty(clip);
        }
        // Also reached when the clip could not be made, so a failed allocation ends as drawing to
        // the window alone. The status is left as it is for a parentless window drawn with
        // IncludeInferiors.
        if (empty) {
            noBacking = true;
            // Drawing reached the screen: the visible contents are no longer the background.
            if (record->status == BSStatusBackground &&
                !(window->parent == nullptr && SubwindowModeOf(gc) == IncludeInferiors))
                record->status = BSStatusBackgroundDrawn;
        }
    }
    if (!noBacking) {
        if (record->pixmap == nullptr)
            miBSCreatePixmap(window, nullptr);
        // Fetched again so that the tests below see what miBSCreatePixmap left behind, including a
        // missing record or pixmap.
        record = BackingRecordOf(window);
        if (record == nullptr || record->pixmap == nullptr) {
            noBacking = true;
        } else if (priv->backingGC == nullptr) {
            const std::uint32_t off = 0;
            int error = 0;
            priv->backingGC = dixCreateGC(&record->pixmap->drawable, GCGraphicsExposures, &off, &error);
            if (priv->backingGC == nullptr)
                noBacking = true;
        }
    }
    // A new private starts with GCAllValues here, so the first pass copies every value
    // CopiedChanges allows and later passes copy just what changed.
    priv->pendingChanges |= changes;
    if (noBacking) {
        // The clip has not been handed to the backing GC yet, so it is still this function's to
        // destroy.
        if (clip != nullptr)
            screen->RgnDestroy(clip);
        UnwrapWith(gc, priv);
        return;
    }
    GCRecord* backing = priv->backingGC;
    if ((priv->pendingChanges & CopiedChanges) != 0)
        (void)dixCopyGC(gc, backing, priv->pendingChanges & CopiedChanges);
    // The pixmap's origin lies at (record->x, record->y) in the window, so origins shift by that
    // much to keep patterns aligned. With a tile origin of 8 and record->x of 20 the result is
    // -12, passed on as its unsigned 32-bit pattern.
    const int originX = gc->tileStipXOrigin - record->x;
    const int originY = gc->tileStipYOrigin - record->y;
    if (backing->tileStipXOrigin != originX || backing->tileStipYOrigin != originY) {
        const std::uint32_t origin[2] = {static_cast<std::uint32_t>(originX), static_cast<std::uint32_t>(originY)};
        (void)ApplyGCValues(backing, GCTileStipXOrigin | GCTileStipYOrigin, origin, GCValuesAreIds);
    }
    priv->pendingChanges = 0;
    if (clip != nullptr) {
        const std::uint32_t origin[2] = {static_cast<std::uint32_t>(-record->x),
                                         static_cast<std::uint32_t>(-record->y)};
        (void)ApplyGCValues(backing, GCClipXOrigin | GCClipYOrigin, origin, GCValuesAreIds);
        // The region stays in window coordinates and the origin set just above moves it into the
        // pixmap's. It belongs to the backing GC from here on and is not destroyed in this
        // function.
        backing->functions->ChangeClip(backing, ClipKindRegion, clip, 0);
        priv->windowSerial = window->drawable.serialNumber;
    }
    // Comes after the values, origins and clip are set, so that the backing GC is validated with
    // all of them in place.
    if (backing->serialNumber != record->pixmap->drawable.serialNumber)
        RevalidateGC(&record->pixmap->drawable, backing);
    if (ClipKindOf(backing) == ClipKindNone)
        ServerLogF("backing store clip list nil");
    gc->functions = &BackingStoreGCFunctions;
    gc->ops = &BackingStoreGCOps;
}

void miBSGCChange(GCRecord* gc, std::uint32_t mask)
{
    FullCall call(gc);
    gc->functions->Change(gc, mask);
}

void miBSGCCopy(GCRecord* source, std::uint32_t mask, GCRecord* destination)
{
    FullCall call(destination);
    destination->functions->Copy(source, mask, destination);
}

void miBSGCDestroy(GCRecord* gc)
{
    auto* priv = static_cast<BackingStoreGCPrivate*>(SlotOf(gc));
    gc->functions = priv->wrappedFuncs;
    gc->ops = priv->wrappedOps;
    if (priv->backingGC != nullptr)
        (void)dixFreeGC(priv->backingGC, 0);
    // The private is released and the slot cleared before the device's Destroy, which runs with
    // its own tables and ends the GC's life.
    SlotOf(gc) = nullptr;
    xfree(priv);
    gc->functions->Destroy(gc);
}

void miBSGCChangeClip(GCRecord* gc, int kind, void* value, int count)
{
    FullCall call(gc);
    gc->functions->ChangeClip(gc, kind, value, count);
}

void miBSGCDestroyClip(GCRecord* gc)
{
    FullCall call(gc);
    gc->functions->DestroyClip(gc);
}

void miBSGCCopyClip(GCRecord* destination, GCRecord* source)
{
    FullCall call(destination);
    destination->functions->CopyClip(destination, source);
}

}  // namespace

// The addresses of this table and the next double as state marks: miBSGCPrivateOf and
// miBSGuaranteeDrawing compare against them.
GCFunctionTable BackingStoreCheapGCFunctions = {miBSCheapGCValidate,   miBSCheapGCChange,
                                                miBSCheapGCCopy,       miBSCheapGCDestroy,
                                                miBSCheapGCChangeClip, miBSCheapGCDestroyClip,
                                                miBSCheapGCCopyClip,   0};
GCFunctionTable BackingStoreGCFunctions = {miBSGCValidate,   miBSGCChange,      miBSGCCopy,     miBSGCDestroy,
                                           miBSGCChangeClip, miBSGCDestroyClip, miBSGCCopyClip, 0};

bool miBSCreateGC(GCRecord* gc)
{
    ScreenRecord* screen = gc->screen;
    BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    const bool result = CallWrapped(screen->CreateGC, priv->CreateGC, &miBSCreateGC, gc);
    // Wrapping waits for the real CreateGC to succeed, since the table it installs is the one to
    // save. A GC without a slot is left unwrapped.
    if (result && HasSlot(gc)) {
        SlotOf(gc) = gc->functions;
        gc->functions = &BackingStoreCheapGCFunctions;
    }
    return result;
}

// Turns a GC into a full one. On entry gc->functions and gc->ops must be the real tables: they are
// saved as the wrapped ones, and saving a wrapper's table would make it call itself. On failure
// the GC is unchanged.
bool miBSNewGCPrivate(GCRecord* gc)
{
    if (!HasSlot(gc))
        return false;
    auto* priv = static_cast<BackingStoreGCPrivate*>(xalloc(sizeof(BackingStoreGCPrivate)));
    if (priv == nullptr)
        return false;
    priv->backingGC = nullptr;
    priv->guarantee = 0;
    priv->windowSerial = 0;
    priv->pendingChanges = GCAllValues;
    priv->wrappedOps = gc->ops;
    priv->wrappedFuncs = gc->functions;
    gc->functions = &BackingStoreGCFunctions;
    gc->ops = &BackingStoreGCOps;
    SlotOf(gc) = priv;
    return true;
}

void miBSUnwrapGC(GCRecord* gc)
{
    if (BackingStoreGCPrivate* priv = miBSGCPrivateOf(gc))
        UnwrapWith(gc, priv);
}

// Gives null for a cheap GC, and also inside a FullCall, when the real tables are in place.
BackingStoreGCPrivate* miBSGCPrivateOf(GCRecord* gc)
{
    // The tables tell the state: the slot of a cheap GC holds a function table, not a private.
    if (!HasSlot(gc) || SlotOf(gc) == nullptr)
        return nullptr;
    if (gc->functions == &BackingStoreGCFunctions || gc->ops == &BackingStoreGCOps)
        return static_cast<BackingStoreGCPrivate*>(SlotOf(gc));
    return nullptr;
}

void miBSGuaranteeDrawing(WindowNode* window, GCRecord* gc, int guarantee)
{
    if (window->backingStore == nullptr || !HasSlot(gc))
        return;
    if (SlotOf(gc) == nullptr && !miBSNewGCPrivate(gc))
        return;
    // A cheap GC has a filled slot but no private, so it leaves here with nothing recorded.
    if (gc->functions != &BackingStoreGCFunctions)
        return;
    auto* priv = static_cast<BackingStoreGCPrivate*>(SlotOf(gc));
    // A value other than 0 or 1 stays until the private is freed: after 2, a later 1 is ignored. A
    // stored 1 makes the next miBSGCValidate for a window with a backing record unwrap the GC.
    if (priv->guarantee == 0 || priv->guarantee == 1)
        priv->guarantee = guarantee;
}
