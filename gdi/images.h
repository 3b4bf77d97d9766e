#pragma once

// Client images in and out, and the blit every copy between drawables ends in. Images pass
// through scratch pixmaps (written and read with BitmapBits); the blit goes between device
// contexts, 1-bit and deep drawables meeting through the contexts' text and background
// colours. The span procedures are stubs.

#include <cstdint>

#include "server/protocol/values.h"

struct DrawableHeader;
struct GCRecord;
struct RegionRecord;
struct SpanPoint;

// Sizes of client images, in 64 bits whatever the width, height, pad and depth.
// One plane of an XYPixmap or an XYBitmap: rows of width + left pad bits, padded to 32.
[[nodiscard]] std::int64_t ImagePlaneBytes(std::int64_t width, std::int64_t leftPad, std::int64_t height);
// What GetImage writes for the plane mask: ZPixmap rows (or the one plane of a 1-bit drawable),
// or one plane per bit of the mask within the depth.
[[nodiscard]] std::int64_t GetImageBytes(int depth, int width, int height, int format, std::uint32_t planeMask);

// GC drawing operations.
void ntfbPutImage(DrawableHeader* drawable, GCRecord* gc, int depth, int x, int y, int width, int height, int leftPad,
                  int format, const std::uint8_t* bits);
void ntfbFillSpans(DrawableHeader* drawable, GCRecord* gc, int count, const SpanPoint* points, const int* widths,
                   bool sorted);
void ntfbSetSpans(DrawableHeader* drawable, GCRecord* gc, const std::uint8_t* source, const SpanPoint* points,
                  const int* widths, int count, bool sorted);

// The screen's GetImage: `buffer` receives exactly GetImageBytes; rows the device cannot read
// (no scratch pixmap, no context) are zeros.
void ntfbGetImage(DrawableHeader* drawable, int x, int y, int width, int height, int format, std::uint32_t planeMask,
                  std::uint8_t* buffer);
void ntfbGetSpans(DrawableHeader* drawable, int maxWidth, const SpanPoint* points, const int* widths, int count,
                  std::uint8_t* destination);

// How a 1-bit source meets a 1-bit destination: unchanged (CopyArea, ZPixmap images) or
// through the GC's foreground and background (XYBitmap images, CopyPlane).
enum class MonoToMono { Plain, GcColours };

// The one blit every path ends in: width x height from the source at (sourceX, sourceY) to the
// destination at (destinationX, destinationY), drawable-relative, through the destination's
// composite clip, the GC function and plane mask. A 1-bit source into a deep destination gives
// the foreground for 1 bits and the background for 0 bits; a deep source into a 1-bit one
// gives 1 where the source has the foreground's colour.
void ntfbCopyBitmapArea(DrawableHeader* source, DrawableHeader* destination, GCRecord* gc, int sourceX, int sourceY,
                        int width, int height, int destinationX, int destinationY,
                        MonoToMono monoToMono = MonoToMono::GcColours);
