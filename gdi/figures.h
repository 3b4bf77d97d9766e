#pragma once

// Points, lines, rectangles, polygons and arcs: the GC drawing operations that map one X
// request onto GDI figures. Lines are solid pens of the line width; line style, dashes and
// joins are not applied, and the cap style matters only at segment ends.

struct DrawableHeader;
struct GCArc;
struct GCRecord;
struct GCSegment;
struct RegionRectangle;
struct SpanPoint;

void ntfbPolyPoint(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points);
void ntfbPolyLine(DrawableHeader* drawable, GCRecord* gc, int mode, int count, const SpanPoint* points);
void ntfbPolySegment(DrawableHeader* drawable, GCRecord* gc, int count, const GCSegment* segments);
void ntfbPolyRectangle(DrawableHeader* drawable, GCRecord* gc, int count, const RegionRectangle* rectangles);
void ntfbPolyArc(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs);
void ntfbFillPoly(DrawableHeader* drawable, GCRecord* gc, int shape, int mode, int count, const SpanPoint* points);
void ntfbPolyFillArc(DrawableHeader* drawable, GCRecord* gc, int count, const GCArc* arcs);
