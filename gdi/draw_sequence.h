#pragma once

// The sequence every drawing operation of the device layer follows: the skip tests; the
// drawable's context with the viewport, the palette and the composite clip; the pen, brush and
// mix for the call; and the clean-up in reverse on every way out. A figure drawn under a
// partial plane mask goes through a scratch copy of the destination instead.

#include <cstdint>

#include "win32/gdi32/gdi32.h"

struct DrawableHeader;
struct GCRecord;
struct PixmapRecord;
struct RegionRecord;

// Every plane of a depth (all 32 bits at depth 32).
[[nodiscard]] std::uint32_t ntfbPlanesOfDepth(int depth);
// True when an operation draws nothing at all: a minimised window, an empty composite clip,
// no plane of the drawable's depth in the plane mask, or the noop function. Nothing is taken
// before these tests.
[[nodiscard]] bool ntfbSkipDrawing(DrawableHeader* drawable, GCRecord* gc);
[[nodiscard]] bool ntfbWritesAllPlanes(const DrawableHeader* drawable, const GCRecord* gc);

// The drawable's context for one operation. Drawing coordinates in it are root coordinates
// for windows and pixmap coordinates for pixmaps; the composite clip is selected. A null
// context (none could be had) means: draw nothing.
class DrawingContext {
public:
    DrawingContext(DrawableHeader* drawable, GCRecord* gc);
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    [[nodiscard]] win32::HDC Dc() const { return dc_; }
    [[nodiscard]] DrawableHeader* Drawable() const { return drawable_; }
    [[nodiscard]] GCRecord* Gc() const { return gc_; }
    [[nodiscard]] RegionRecord* Clip() const { return clip_; }

private:
    DrawableHeader* drawable_;
    GCRecord* gc_;
    RegionRecord* clip_ = nullptr;
    win32::HDC dc_ = nullptr;
    win32::HPALETTE previousPalette_ = nullptr;
    win32::POINT previousViewport_{0, 0};
    bool viewportSet_ = false;
};

// An object selected into a context for the guard's life; the previous one back at the end.
class SelectedObject {
public:
    SelectedObject(win32::HDC dc, win32::HGDIOBJ object);
    ~SelectedObject();
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    win32::HDC dc_;
    win32::HGDIOBJ previous_ = nullptr;
};

// The ROP2 mix for the guard's life.
class MixMode {
public:
    MixMode(win32::HDC dc, int rop2);
    ~MixMode();
    MixMode(const MixMode&) = delete;
    MixMode& operator=(const MixMode&) = delete;

private:
    win32::HDC dc_;
    int previous_ = 0;
};

// A pen from the cache for the guard's life.
class CachedPen {
public:
    CachedPen(int style, int width, win32::COLORREF color);
    ~CachedPen();
    CachedPen(const CachedPen&) = delete;
    CachedPen& operator=(const CachedPen&) = delete;
    [[nodiscard]] win32::HPEN Get() const { return pen_; }

private:
    win32::HPEN pen_;
};

// A solid brush from the cache for the guard's life.
class CachedBrush {
public:
    explicit CachedBrush(win32::COLORREF color);
    ~CachedBrush();
    CachedBrush(const CachedBrush&) = delete;
    CachedBrush& operator=(const CachedBrush&) = delete;
    [[nodiscard]] win32::HBRUSH Get() const { return brush_; }

private:
    win32::HBRUSH brush_;
};

// The box a figure may touch, in drawing coordinates, right and bottom exclusive.
struct FigureBounds {
    std::int64_t x1 = INT64_MAX;
    std::int64_t y1 = INT64_MAX;
    std::int64_t x2 = INT64_MIN;
    std::int64_t y2 = INT64_MIN;
    void Add(std::int64_t x, std::int64_t y);
    // Widens by `margin` on every side (a pen's reach).
    void Grow(std::int64_t margin);
};

// A figure under a partial plane mask: a scratch pixmap of the drawable's depth holding a copy
// of the destination under the figure's box (cut to the clip's extents), whose context draws
// in the destination's coordinates. At the end the copy goes back through the GC's plane-mask
// brush, so only the planes of the mask change. A null context means: draw nothing.
class PlaneMaskedFigure {
public:
    PlaneMaskedFigure(const DrawingContext& target, const FigureBounds& bounds);
    ~PlaneMaskedFigure();
    PlaneMaskedFigure(const PlaneMaskedFigure&) = delete;
    PlaneMaskedFigure& operator=(const PlaneMaskedFigure&) = delete;
    [[nodiscard]] win32::HDC Dc() const { return dc_; }

private:
    const DrawingContext& target_;
    PixmapRecord* scratch_ = nullptr;
    win32::HDC dc_ = nullptr;
    win32::HPALETTE previousPalette_ = nullptr;
    win32::POINT previousViewport_{0, 0};
    int x_ = 0;
    int y_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Draws a figure with the pen, the brush and the GC function's mix: straight into the
// destination when every plane is written, else through a plane-masked copy of its box.
template <class Draw>
void DrawFigure(const DrawingContext& target, const FigureBounds& bounds, win32::HGDIOBJ pen, win32::HGDIOBJ brush,
                int rop2, Draw draw)
{
    if (ntfbWritesAllPlanes(target.Drawable(), target.Gc())) {
        SelectedObject selectedPen(target.Dc(), pen);
        SelectedObject selectedBrush(target.Dc(), brush);
        MixMode mix(target.Dc(), rop2);
        draw(target.Dc());
        return;
    }
    PlaneMaskedFigure scratch(target, bounds);
    if (scratch.Dc() == nullptr)
        return;
    SelectedObject selectedPen(scratch.Dc(), pen);
    SelectedObject selectedBrush(scratch.Dc(), brush);
    MixMode mix(scratch.Dc(), rop2);
    draw(scratch.Dc());
}
