/*
 * Guards that borrow a device context or change its colours, and two blits that pull planes out of
 * deep drawables. A guard undoes its changes in its destructor, so the block it lives in decides
 * when the context goes back. IsolatePlane first runs BlitPlanes, then matches colours under a
 * ContextColours guard.
 */
#include "gdi/image_staging.h"

#include "gdi/palettes.h"
#include "gdi/pens_brushes.h"
#include "gdi/pixmaps.h"
#include "gdi/region_cache.h"
#include "gdi/viewport.h"
#include "server/drawable.h"
#include "windowing/pixmap.h"

using namespace win32;

SourceContext::SourceContext(DrawableHeader* drawable) : drawable_(drawable), dc_(ntfbGetDrawableDC(drawable))
{
    if (dc_ == nullptr)
        return;
    if (drawable->kind == DrawableWindow) {
        const POINT viewport = ntfbDrawableViewport(drawable);
        viewportSet_ = SetViewportOrgEx(dc_, viewport.x, viewport.y, &previousViewport_) != FALSE;
    }
    if (ActiveWindowsPalette != nullptr && drawable->depth > 1)
        previousPalette_ = ntfbSetPalette(dc_, drawable);
}

SourceContext::~SourceContext()
{
    if (dc_ == nullptr) {
        // A pixmap counts its holder even when no context could be had.
        ntfbReleaseDrawableDC(drawable_, nullptr);
        return;
    }
    // The palette and viewport are put back while the context is still held; after the release it
    // is no longer ours to change.
    if (previousPalette_ != nullptr)
        ntfbRestorePalette(dc_, previousPalette_);
    if (viewportSet_)
        (void)SetViewportOrgEx(dc_, previousViewport_.x, previousViewport_.y, nullptr);
    ntfbReleaseDrawableDC(drawable_, dc_);
}

StagingContext::StagingContext(PixmapRecord* pixmap) : pixmap_(pixmap), dc_(ntfbPixmapGetDC(pixmap))
{
    if (dc_ == nullptr)
        return;
    ntfbSelectClipRegion(dc_, nullptr, &pixmap->drawable);
    if (ActiveWindowsPalette != nullptr && pixmap->drawable.depth > 1)
        previousPalette_ = ntfbSetPalette(dc_, &pixmap->drawable);
}

StagingContext::~StagingContext()
{
    if (previousPalette_ != nullptr)
        ntfbRestorePalette(dc_, previousPalette_);
    ntfbPixmapReleaseDC(pixmap_);
}

ContextColours::~ContextColours()
{
    if (textSet_)
        (void)SetTextColor(dc_, previousText_);
    if (backgroundSet_)
        (void)SetBkColor(dc_, previousBackground_);
}

void ContextColours::Text(COLORREF colour)
{
    const COLORREF previous = SetTextColor(dc_, colour);
    // Only the first change is remembered: after two calls the destructor still goes back to the
    // colour from before the first. CLR_INVALID means the call failed, which leaves nothing to
    // restore.
    if (!textSet_ && previous != CLR_INVALID) {
        previousText_ = previous;
        textSet_ = true;
    }
}

void ContextColours::Background(COLORREF colour)
{
    const COLORREF previous = SetBkColor(dc_, colour);
    if (!backgroundSet_ && previous != CLR_INVALID) {
        previousBackground_ = previous;
        backgroundSet_ = true;
    }
}

void BlitPlanes(HDC staging, PixmapRecord* stagingPixmap, HDC from, int fromX, int fromY, int width, int height,
                std::uint32_t planes)
{
    // MERGECOPY ANDs the source with the brush: with planes 0x04 a pixel 0x16 leaves 0x04 and a
    // pixel 0x12 leaves 0.
    HBRUSH brush = ntfbPixelBrush(&stagingPixmap->drawable, planes);
    HGDIOBJ previous = SelectObject(staging, brush);
    (void)BitBlt(staging, 0, 0, width, height, from, fromX, fromY, MERGECOPY);
    // The brush has to leave the context before it is released.
    if (previous != nullptr && previous != HGDI_ERROR)
        (void)SelectObject(staging, previous);
    ntfbReleasePixelBrush(brush);
}

void IsolatePlane(HDC staging, PixmapRecord* stagingPixmap, HDC from, int fromX, int fromY, int width, int height,
                  std::uint32_t plane, HDC bits)
{
    BlitPlanes(staging, stagingPixmap, from, fromX, fromY, width, height, plane);
    ContextColours colours(staging);
    // A blit from deep to 1-bit gives 1 where the pixel has the source context's background
    // colour, so that colour is set to the plane's own pixel.
    colours.Background(ntfbGetColor(&stagingPixmap->drawable, plane));
    (void)BitBlt(bits, 0, 0, width, height, staging, 0, 0, SRCCOPY);
}
