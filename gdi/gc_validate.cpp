#include "gdi/gc_validate.h"

#include "gdi/gc_private.h"
#include "gdi/pens_brushes.h"
#include "render/gc/gc_clip.h"
#include "server/drawable.h"
#include "windowing/gc.h"

GCFunctionTable ntfbGCFunctions = {ntfbValidateGC, ntfbChangeGC,  miCopyGCNoop,      ntfbDestroyGC,
                                   miSetGCClip,    miClearGCClip, miDuplicateGCClip, 0};

bool ntfbCreateGC(GCRecord* gc)
{
    gc->clientClip = nullptr;
    gc->functions = &ntfbGCFunctions;
    gc->ops = &ntfbGCOps;
    SetClipKind(gc, ClipKindNone);
    SetStyleField(gc, TranslateShift, 1, 1);
    gc->deviceBrush = ntfbStockWhiteBrush();
    if (ntfbGCPrivate* device = GCDrawPrivate(gc)) {
        device->function = gc->function;
        device->spare = 0;
        device->flags = GCPrivateCreated;
        device->rotatedPixmap = nullptr;
        device->compositeClip = nullptr;
    }
    return true;
}

void ntfbValidateGC(GCRecord* gc, std::uint32_t changes, DrawableHeader* drawable)
{
    constexpr std::uint32_t ClipChanges = GCSubwindowMode | GCClipXOrigin | GCClipYOrigin | GCClipMask;
    const bool serialAgrees = (gc->serialNumber & ~GCSerialChanged) == drawable->serialNumber;
    if ((changes & ClipChanges) != 0 || !serialAgrees)
        miComputeGCClip(gc, drawable);
    // The brush of the plane mask depends on the mask and the drawable's depth only. It is
    // made again only when it was let go: taking one at every validation would hold a cache
    // entry for good each time.
    if (gc->deviceBrush != nullptr && (changes & GCPlaneMask) == 0 && serialAgrees)
        return;
    if (gc->deviceBrush != nullptr)
        ntfbReleasePixelBrush(gc->deviceBrush);
    gc->deviceBrush = ntfbPixelBrush(drawable, gc->planeMask);
}

void ntfbChangeGC(GCRecord*, std::uint32_t)
{
}

void ntfbDestroyGC(GCRecord* gc)
{
    if (gc->deviceBrush != nullptr)
        ntfbReleasePixelBrush(gc->deviceBrush);
    gc->deviceBrush = nullptr;
    monoDestroyGC(gc);
}

RegionRecord* ntfbGCCompositeClip(GCRecord* gc)
{
    const ntfbGCPrivate* device = GCDrawPrivate(gc);
    return device != nullptr ? device->compositeClip : nullptr;
}
