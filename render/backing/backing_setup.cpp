// The screen set-up of backing store and the wrappers of the screen procedures that create,
// change and destroy windows and close the screen.

#include "render/backing/backing_internal.h"
#include "render/screen/screen_wrap.h"
#include "server/os/memory.h"
#include "server/server_main.h"
#include "windowing/gc.h"
#include "windowing/serial_number.h"

// Puts backing store on a screen and takes it off again at close. miInitBackingStore obtains the
// private indexes once per server generation, keeps the screen's six wrapped procedures in a
// private record and fills six further slots. The wrappers reach that record through
// BackingScreenPrivateOf, pass the call down and then make or free the window's backing record.
// The region helpers at the end return new regions that the caller must destroy, or null when a
// region could not be made.
int BackingStoreScreenIndex = -1;
int BackingStoreGCIndex = -1;
// The server generation in which both indexes were obtained; a mismatch at set-up makes
// miInitBackingStore obtain new ones.
std::uint32_t BackingStoreGeneration = 0;

namespace {

bool miBSScreenClose(int index, ScreenRecord* screen);
bool miBSWindowAttributesChanged(WindowNode* window, std::uint32_t mask);
bool miBSWindowDestroyed(WindowNode* window);

bool miBSScreenClose(int index, ScreenRecord* screen)
{
    BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    if (priv == nullptr)
        return screen->ScreenClose != nullptr ? screen->ScreenClose(index, screen) : true;
    // All six: a next generation must start from the device's own table.
    screen->ScreenClose = priv->ScreenClose;
    screen->GetImage = priv->GetImage;
    screen->GetSpans = priv->GetSpans;
    screen->WindowAttributesChanged = priv->WindowAttributesChanged;
    screen->CreateGC = priv->CreateGC;
    screen->WindowDestroyed = priv->WindowDestroyed;
    // Cleared before the free, so that BackingScreenPrivateOf gives null from here on instead of a
    // dangling pointer.
    screen->privates[BackingStoreScreenIndex] = nullptr;
    xfree(priv);
    return screen->ScreenClose != nullptr ? screen->ScreenClose(index, screen) : true;
}

bool miBSWindowAttributesChanged(WindowNode* window, std::uint32_t mask)
{
    ScreenRecord* screen = window->drawable.screen;
    BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    const bool result = CallWrapped(screen->WindowAttributesChanged, priv->WindowAttributesChanged,
                                    &miBSWindowAttributesChanged, window, mask);
    // A refused change leaves the record as it was. The save-under flag counts as much as the
    // attribute: the save-under code sets or clears the flag and then calls with CWBackingStore,
    // so a covered window whose attribute is 0 still gets a record, and loses it once uncovered.
    if (result && (mask & CWBackingStore) != 0) {
        const unsigned attribute = BackingStoreAttribute(window);
        if (attribute == BackingStoreWhenMapped || attribute == BackingStoreAlways ||
            (window->flags & ServerSaveUnderFlag))
            miBSWindowRecordSetup(window);
        else
            miBSFreeWindowRecord(window);
    }
    return result;
}

bool miBSWindowDestroyed(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    BackingStoreScreenPrivate* priv = BackingScreenPrivateOf(screen);
    const bool result = CallWrapped(screen->WindowDestroyed, priv->WindowDestroyed, &miBSWindowDestroyed, window);
    // The record goes whatever the wrapped procedure answered.
    miBSFreeWindowRecord(window);
    return result;
}

}  // namespace

BackingStoreScreenPrivate* BackingScreenPrivateOf(const ScreenRecord* screen)
{
    if (BackingStoreScreenIndex < 0 || BackingStoreScreenIndex >= screenPrivateCount || screen->privates == nullptr)
        return nullptr;
    return static_cast<BackingStoreScreenPrivate*>(screen->privates[BackingStoreScreenIndex]);
}

void miInitBackingStore(ScreenRecord* screen, const DeviceBackingStoreTable* device)
{
    // All screens of a generation share one pair of indexes: the first screen obtains them, and
    // the next finds the generation equal and goes straight on.
    if (BackingStoreGeneration != serverGeneration || BackingStoreScreenIndex < 0 ||
        BackingStoreScreenIndex >= screenPrivateCount) {
        const int screenIndex = NewScreenPrivateIndex();
        // Returning before the globals change lets a later screen try again.
        if (screenIndex < 0)
            return;
        BackingStoreScreenIndex = screenIndex;
        BackingStoreGCIndex = NewGCPrivateIndex();
        BackingStoreGeneration = serverGeneration;
    }
    // Each step that can fail comes before the first WrapSlot, so an early return leaves the
    // screen's procedures as the device set them.
    if (screen->privates == nullptr || !ReserveGCPrivate(screen, BackingStoreGCIndex, 0))
        return;
    auto* priv = static_cast<BackingStoreScreenPrivate*>(xalloc(sizeof(BackingStoreScreenPrivate)));
    if (priv == nullptr)
        return;
    // Kept by pointer, so the device's table must outlive this record.
    priv->deviceProcedures = device;
    WrapSlot(screen->ScreenClose, priv->ScreenClose, &miBSScreenClose);
    WrapSlot(screen->GetImage, priv->GetImage, &miBSGetImage);
    WrapSlot(screen->GetSpans, priv->GetSpans, &miBSGetSpans);
    WrapSlot(screen->WindowAttributesChanged, priv->WindowAttributesChanged, &miBSWindowAttributesChanged);
    WrapSlot(screen->CreateGC, priv->CreateGC, &miBSCreateGC);
    WrapSlot(screen->WindowDestroyed, priv->WindowDestroyed, &miBSWindowDestroyed);
    // These six are plain assignments: unlike the wrapped ones, their earlier values are not kept.
    screen->SaveObscuredAreas = miBSSaveObscuredAreas;
    screen->RestoreExposedAreas = miBSRestoreExposedAreas;
    screen->ExposeCopiedArea = miBSExposeCopiedArea;
    screen->MoveBackingStore = miBSMoveBackingStore;
    screen->ClearBacking = miBSClearBacking;
    screen->GuaranteeDrawing = miBSGuaranteeDrawing;
    screen->privates[BackingStoreScreenIndex] = priv;
}

// A GC private remembers the serial number its backing clip was computed for, so a new number
// makes that clip count as stale.
void GiveNewSerialNumber(WindowNode* window)
{
    window->drawable.serialNumber = NextSerialNumber();
}

RegionRecord* TranslatedCopy(ScreenRecord* screen, const RegionRecord* region, int dx, int dy)
{
    RegionRecord* copy = screen->RgnCreate(nullptr, 1);
    if (copy == nullptr)
        return nullptr;
    if (!screen->RgnCopy(copy, region)) {
        screen->RgnDestroy(copy);
        return nullptr;
    }
    if (dx != 0 || dy != 0)
        screen->RgnTranslate(copy, dx, dy);
    return copy;
}

// The part of the window, in window coordinates, that lies inside its shapes but outside its clip
// list. A 100 by 80 window at (10, 20) visible only in screen columns 10 to 60 has a translated
// clip of 0 to 50, and the inverse leaves columns 50 to 100 over all 80 rows.
RegionRecord* NotVisiblePart(WindowNode* window)
{
    ScreenRecord* screen = window->drawable.screen;
    RegionRecord* part = TranslatedCopy(screen, &window->clipList, -window->drawable.x, -window->drawable.y);
    if (part == nullptr)
        return nullptr;
    // Box coordinates are 16 bits wide; the cap keeps a larger size from wrapping in the cast.
    const Box inside{0, 0, static_cast<std::int16_t>(std::min<int>(window->drawable.width, RegionCoordinateMax)),
                     static_cast<std::int16_t>(std::min<int>(window->drawable.height, RegionCoordinateMax))};
    (void)screen->RgnInverse(part, part, &inside);
    if (RegionRecord* bounding = BoundingShape(window))
        (void)screen->RgnIntersect(part, part, bounding);
    if (RegionRecord* clip = ClipShape(window))
        (void)screen->RgnIntersect(part, part, clip);
    return part;
}
