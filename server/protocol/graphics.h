#pragma once

// The core protocol's graphics values: the GC's value mask and the values of its
// components, and the shapes and coordinate modes of the drawing requests.

#include <cstdint>

// The value mask of CreateGC, ChangeGC and CopyGC.
constexpr std::uint32_t GCFunction = 0x1;
constexpr std::uint32_t GCPlaneMask = 0x2;
constexpr std::uint32_t GCForeground = 0x4;
constexpr std::uint32_t GCBackground = 0x8;
constexpr std::uint32_t GCLineWidth = 0x10;
constexpr std::uint32_t GCLineStyle = 0x20;
constexpr std::uint32_t GCCapStyle = 0x40;
constexpr std::uint32_t GCJoinStyle = 0x80;
constexpr std::uint32_t GCFillStyle = 0x100;
constexpr std::uint32_t GCFillRule = 0x200;
constexpr std::uint32_t GCTile = 0x400;
constexpr std::uint32_t GCStipple = 0x800;
constexpr std::uint32_t GCTileStipXOrigin = 0x1000;
constexpr std::uint32_t GCTileStipYOrigin = 0x2000;
constexpr std::uint32_t GCFont = 0x4000;
constexpr std::uint32_t GCSubwindowMode = 0x8000;
constexpr std::uint32_t GCGraphicsExposures = 0x10000;
constexpr std::uint32_t GCClipXOrigin = 0x20000;
constexpr std::uint32_t GCClipYOrigin = 0x40000;
constexpr std::uint32_t GCClipMask = 0x80000;
constexpr std::uint32_t GCDashOffset = 0x100000;
constexpr std::uint32_t GCDashList = 0x200000;
constexpr std::uint32_t GCArcMode = 0x400000;
constexpr std::uint32_t GCAllValues = 0x7FFFFF;

// Raster operations: the function of source and destination a GC draws with.
constexpr std::uint8_t GXclear = 0;
constexpr std::uint8_t GXand = 1;
constexpr std::uint8_t GXandReverse = 2;
constexpr std::uint8_t GXcopy = 3;
constexpr std::uint8_t GXandInverted = 4;
constexpr std::uint8_t GXnoop = 5;
constexpr std::uint8_t GXxor = 6;
constexpr std::uint8_t GXor = 7;
constexpr std::uint8_t GXnor = 8;
constexpr std::uint8_t GXequiv = 9;
constexpr std::uint8_t GXinvert = 10;
constexpr std::uint8_t GXorReverse = 11;
constexpr std::uint8_t GXcopyInverted = 12;
constexpr std::uint8_t GXorInverted = 13;
constexpr std::uint8_t GXnand = 14;
constexpr std::uint8_t GXset = 15;

constexpr int LineSolid = 0;
constexpr int LineOnOffDash = 1;
constexpr int LineDoubleDash = 2;

constexpr int CapNotLast = 0;
constexpr int CapButt = 1;
constexpr int CapRound = 2;
constexpr int CapProjecting = 3;

constexpr int JoinMiter = 0;
constexpr int JoinRound = 1;
constexpr int JoinBevel = 2;

constexpr int FillSolid = 0;
constexpr int FillTiled = 1;
constexpr int FillStippled = 2;
constexpr int FillOpaqueStippled = 3;

constexpr int EvenOddRule = 0;
constexpr int WindingRule = 1;

constexpr int ClipByChildren = 0;
constexpr int IncludeInferiors = 1;

constexpr int ArcChord = 0;
constexpr int ArcPieSlice = 1;

// SetClipRectangles' ordering.
constexpr int Unsorted = 0;
constexpr int YSorted = 1;
constexpr int YXSorted = 2;
constexpr int YXBanded = 3;

// Coordinates relative to the origin or to the previous point.
constexpr int CoordModeOrigin = 0;
constexpr int CoordModePrevious = 1;

// FillPoly's shape.
constexpr int Complex = 0;
constexpr int Nonconvex = 1;
constexpr int Convex = 2;
