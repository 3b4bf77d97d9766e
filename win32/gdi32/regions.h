#pragma once

// Regions and clipping as the server calls them: region objects (HRGN), the clip region of a
// device context, and painting a region, with Win32's names, signatures and values.

#include "win32/base/types.h"

namespace win32 {

constexpr int ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_ERROR = ERROR;

constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

// Swapped corners are ordered; a side of no extent gives an empty region. Coordinates are
// held to +-2^27, the layer's limit: beyond it the region is not made (null).
HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
HRGN CreateRectRgnIndirect(const RECT* lprect);
// The pixels Polygon fills with the same points and mode; under 3 points, empty.
HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode);
// The destination may be either source; RGN_COPY ignores hrgnSrc2. Answers the result's type,
// or ERROR with the destination left as it was.
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
int OffsetRgn(HRGN hrgn, int x, int y);
// The bounding box, all zero when empty; answers the type.
int GetRgnBox(HRGN hrgn, LPRECT lprc);
BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2);
BOOL PtInRegion(HRGN hrgn, int x, int y);
BOOL RectInRegion(HRGN hrgn, const RECT* lprect);

// The clip region, in device coordinates (the viewport does not move it). SelectClipRgn
// copies the region, so the caller may change or delete it at once; NULL removes the clip.
int SelectClipRgn(HDC hdc, HRGN hrgn);
// RGN_AND intersects with the current clip (none: the region itself); RGN_COPY replaces it
// (NULL removes it); the other modes combine likewise.
int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode);
// 1 and a copy of the clip in hrgn, 0 without a clip, -1 on error.
int GetClipRgn(HDC hdc, HRGN hrgn);

// The region in logical coordinates, filled with the current brush (PaintRgn) or the given
// one (FillRgn), through the ROP2 mix.
BOOL PaintRgn(HDC hdc, HRGN hrgn);
BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);

}  // namespace win32
