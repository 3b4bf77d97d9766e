#pragma once

// The pieces images and copies are staged with: the context of a drawable read from, the
// context of a scratch pixmap written to, colours set for one blit, and the plane isolation by
// which a plane of a deep drawable becomes a 1-bit image.

#include <cstdint>

#include "win32/gdi32/gdi32.h"

struct DrawableHeader;
struct PixmapRecord;

// The context of a drawable that is only read: viewport for windows, palette for deep ones.
// A null context means: read nothing.
class SourceContext {
public:
    explicit SourceContext(DrawableHeader* drawable);
    ~SourceContext();
    SourceContext(const SourceContext&) = delete;
    SourceContext& operator=(const SourceContext&) = delete;
    [[nodiscard]] win32::HDC Dc() const { return dc_; }

private:
    DrawableHeader* drawable_;
    win32::HDC dc_;
    win32::HPALETTE previousPalette_ = nullptr;
    win32::POINT previousViewport_{0, 0};
    bool viewportSet_ = false;
};

// The context of a scratch pixmap, without the clip a cached context kept from its last pixmap.
// Give it back before the pixmap's bits are read.
class StagingContext {
public:
    explicit StagingContext(PixmapRecord* pixmap);
    ~StagingContext();
    StagingContext(const StagingContext&) = delete;
    StagingContext& operator=(const StagingContext&) = delete;
    [[nodiscard]] win32::HDC Dc() const { return dc_; }

private:
    PixmapRecord* pixmap_;
    win32::HDC dc_;
    win32::HPALETTE previousPalette_ = nullptr;
};

// Text and background colours of a context for a guard's life.
class ContextColours {
public:
    explicit ContextColours(win32::HDC dc) : dc_(dc) {}
    ~ContextColours();
    ContextColours(const ContextColours&) = delete;
    ContextColours& operator=(const ContextColours&) = delete;
    void Text(win32::COLORREF colour);
    void Background(win32::COLORREF colour);

private:
    win32::HDC dc_;
    win32::COLORREF previousText_ = 0;
    win32::COLORREF previousBackground_ = 0;
    bool textSet_ = false;
    bool backgroundSet_ = false;
};

// Copies width x height from (fromX, fromY) of `from` to (0, 0) of the staging pixmap's context
// with only the planes of `planes` kept, the others 0.
void BlitPlanes(win32::HDC staging, PixmapRecord* stagingPixmap, win32::HDC from, int fromX, int fromY, int width,
                int height, std::uint32_t planes);
// One plane into the 1-bit context `bits`: the area isolated in the staging context, whose
// pixels then carry either the plane's pixel or 0, and turned into 1 where they carry it.
void IsolatePlane(win32::HDC staging, PixmapRecord* stagingPixmap, win32::HDC from, int fromX, int fromY, int width,
                  int height, std::uint32_t plane, win32::HDC bits);
