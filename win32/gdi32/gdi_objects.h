#pragma once

// The GDI objects behind the handles, for the layer's own files and for the parts of the
// layer built on this core (regions and lines, window device contexts, text). Other folders
// call gdi32.h only.

#include "win32/desktop/framebuffer.h"
#include "win32/desktop/surface.h"
#include "win32/gdi32/gdi32.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace win32::gdi {

using desktop::PixelFormat;
using desktop::Surface;

enum class ObjectKind : std::uint8_t { Dc, Bitmap, Pen, Brush, Palette, Font, Region, Count };

struct GdiObject {
    explicit GdiObject(ObjectKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    ObjectKind kind;
    bool stock = false;
    int selections = 0;  // device contexts that have it selected
    HGDIOBJ handle = nullptr;
};

struct DeviceContext;

struct BitmapObject : GdiObject {
    BitmapObject() : GdiObject(ObjectKind::Bitmap) {}
    Surface surface;
    DeviceContext* selectedIn = nullptr;  // a bitmap sits in one DC at a time
};

struct PenObject : GdiObject {
    PenObject() : GdiObject(ObjectKind::Pen) {}
    int style = PS_SOLID;
    int width = 0;
    COLORREF color = 0;
};

struct BrushObject : GdiObject {
    BrushObject() : GdiObject(ObjectKind::Brush) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
};

struct PaletteObject : GdiObject {
    PaletteObject() : GdiObject(ObjectKind::Palette) {}
    std::vector<PALETTEENTRY> entries;
    bool isDefault = false;  // DEFAULT_PALETTE: the 20 static colours at both ends
    std::uint64_t realizedSerial = 0;  // system palette serial after its last realisation, 0 none
};

class FontInstance;

struct FontObject : GdiObject {
    FontObject() : GdiObject(ObjectKind::Font) {}
    LOGFONT logFont{};
    // The face and size the mapper chose when the font was made (the stock font's on first
    // use); it keeps the face alive after its file is removed.
    std::shared_ptr<FontInstance> instance;
};

// Rectangles in y-x bands that do not overlap; `active` false means "no restriction".
struct ClipList {
    bool active = false;
    std::vector<RECT> rects;
};

enum class DcType : std::uint8_t {
    Memory,  // CreateCompatibleDC: draws into its selected bitmap
    Display,  // CreateDC("DISPLAY"): the whole framebuffer
    Information,  // CreateIC("DISPLAY"): queries only
    Window,  // a window's client area on the framebuffer
};

struct DeviceContext : GdiObject {
    DeviceContext() : GdiObject(ObjectKind::Dc) {}
    DcType type = DcType::Memory;
    Surface* surface = nullptr;  // the selected bitmap's, or the framebuffer
    POINT origin{0, 0};  // surface position of device (0, 0): a window's client corner
    POINT viewport{0, 0};  // device = logical + viewport
    POINT currentPosition{0, 0};

    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int polyFillMode = ALTERNATE;
    UINT textAlign = TA_LEFT | TA_TOP;

    BitmapObject* bitmap = nullptr;  // memory DCs only
    PenObject* pen = nullptr;
    BrushObject* brush = nullptr;
    FontObject* font = nullptr;
    PaletteObject* palette = nullptr;
    GdiObject* region = nullptr;  // kept by the region code for its own use
    bool paletteForcedBackground = false;

    ClipList clip;  // the DC's clip region, device coordinates
    ClipList visible;  // a window DC's visible region, surface coordinates
    // A window DC answers whether a foreground realisation may reach the system palette
    // (the window's application is active); null means only display DCs may.
    bool (*mayRealizeForeground)(const DeviceContext& dc) = nullptr;
};

// Handle look-ups: null for a null, stale or other-kind handle (a non-null miss is counted).
[[nodiscard]] GdiObject* LookupObject(HGDIOBJ handle);
[[nodiscard]] DeviceContext* LookupDC(HDC hdc);
[[nodiscard]] BitmapObject* LookupBitmap(HBITMAP hbm);
[[nodiscard]] PaletteObject* LookupPalette(HPALETTE hpal);
[[nodiscard]] BrushObject* LookupBrush(HBRUSH hbr);
[[nodiscard]] PenObject* LookupPen(HPEN hpen);

// Gives a new object a handle and counts it live; false (the object deleted) when the table
// is full.
[[nodiscard]] bool RegisterObject(GdiObject* object);
// Frees the handle and the object.
void DestroyObject(GdiObject* object);
// Frees the handle only: the object is no longer live, and its memory stays the caller's.
void RetireObject(GdiObject* object);

// The stock objects, made on first use.
[[nodiscard]] PaletteObject* DefaultPalette();
[[nodiscard]] GdiObject* StockObject(int index);

// Makes a window DC on the framebuffer for the window code: origin at the client corner and
// the visible region in surface coordinates. Null when the framebuffer cannot be had.
[[nodiscard]] HDC CreateWindowDC(POINT origin, ClipList visible, bool (*mayRealizeForeground)(const DeviceContext&));
// Deletes a DC that CreateWindowDC made; its handle is stale from then on.
void ReleaseWindowDC(DeviceContext* dc);

// Selection bookkeeping shared by the DC and object code: the defaults of a new DC, letting
// go of everything at DeleteDC, and the rules of putting a bitmap into a memory DC.
void AttachDefaults(DeviceContext& dc);
void DetachAll(DeviceContext& dc);
[[nodiscard]] bool SelectBitmapInto(DeviceContext& dc, BitmapObject* bitmap);

// ---- Colours (colour.cpp) --------------------------------------------------------------

// A COLORREF as the device pixel it becomes in a surface of `format` drawn through dc.
[[nodiscard]] std::uint32_t ResolveColor(const DeviceContext& dc, PixelFormat format, COLORREF color);
// The RGB colour a device pixel of `format` shows, seen through dc.
[[nodiscard]] desktop::Rgb PixelToRgb(const DeviceContext& dc, PixelFormat format, std::uint32_t pixel);
// Nearest entry by squared RGB distance, ties to the lowest index.
[[nodiscard]] int NearestEntry(const std::vector<PALETTEENTRY>& entries, COLORREF rgb);
// Luminance rule of the monochrome display.
[[nodiscard]] constexpr std::uint32_t MonoOf(int r, int g, int b)
{
    return (30 * r + 59 * g + 11 * b) / 100 >= 128 ? 1 : 0;
}

// ---- The clip stage and spans (raster.cpp) ---------------------------------------------

// Calls fn(RECT) for each part of `area` (surface coordinates, right/bottom exclusive) that
// passes the DC clip, the visible region and the surface bounds.
template <class Fn>
void ForEachClipRect(const DeviceContext& dc, const RECT& area, Fn&& fn);

// The bitwise raster operations on device pixel values.
[[nodiscard]] std::uint32_t ApplyRop3(std::uint8_t index, std::uint32_t p, std::uint32_t s, std::uint32_t d);
[[nodiscard]] std::uint32_t ApplyRop2(int rop2, std::uint32_t p, std::uint32_t d);

// Paints the pixel `value` over [x0, x1) of row y (device coordinates of dc) through the
// clip stage with the ROP2 mix: the primitive that lines, polygons and glyphs end in.
void PaintSpan(DeviceContext& dc, int y, int x0, int x1, std::uint32_t value, int rop2);
// The same for the rows y0 to y1 - 1 at once.
void PaintBox(DeviceContext& dc, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
              std::uint32_t value, int rop2);
// The same for every 1 bit of a 1-bit image (rows of `pitch` bytes, most significant bit
// first) whose top left pixel lands at (left, top): a glyph's ink.
void PaintBits(DeviceContext& dc, std::int64_t left, std::int64_t top, int width, int height, const std::uint8_t* bits,
               int pitch, std::uint32_t value, int rop2);

// ---- Implementation of the clip stage --------------------------------------------------

namespace detail {
// Inline: the clip walk asks it for every clip rectangle of every blit.
[[nodiscard]] inline bool Intersect(const RECT& a, const RECT& b, RECT* out)
{
    out->left = a.left > b.left ? a.left : b.left;
    out->top = a.top > b.top ? a.top : b.top;
    out->right = a.right < b.right ? a.right : b.right;
    out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    return out->left < out->right && out->top < out->bottom;
}
}  // namespace detail

template <class Fn>
void ForEachClipRect(const DeviceContext& dc, const RECT& area, Fn&& fn)
{
    if (dc.surface == nullptr || dc.surface->Empty())
        return;
    RECT bounded;
    if (!detail::Intersect(area, RECT{0, 0, dc.surface->Width(), dc.surface->Height()}, &bounded))
        return;
    auto visiblePart = [&](const RECT& r) {
        if (!dc.visible.active) {
            fn(r);
            return;
        }
        for (const RECT& v : dc.visible.rects) {
            RECT part;
            if (detail::Intersect(r, v, &part))
                fn(part);
        }
    };
    if (!dc.clip.active) {
        visiblePart(bounded);
        return;
    }
    // The clip's bands are ordered by top and so by bottom: the walk starts at the first band
    // that reaches the area, found by halving, and stops at the first band below it.
    const std::vector<RECT>& clip = dc.clip.rects;
    const auto first = std::partition_point(clip.begin(), clip.end(), [&](const RECT& c) {
        return std::int64_t{c.bottom} + dc.origin.y <= bounded.top;
    });
    for (auto at = first; at != clip.end() && std::int64_t{at->top} + dc.origin.y < bounded.bottom; ++at) {
        const RECT& c = *at;
        const RECT moved{c.left + dc.origin.x, c.top + dc.origin.y, c.right + dc.origin.x, c.bottom + dc.origin.y};
        RECT part;
        if (detail::Intersect(bounded, moved, &part))
            visiblePart(part);
    }
}

}  // namespace win32::gdi
