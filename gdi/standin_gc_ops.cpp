// FIXME: stand-ins for the device layer's spans, images and copies, which are not
// written yet: they draw nothing, a copy exposes nothing.

#include "gdi/standin_gc_ops.h"

void ntfbFillSpans(DrawableHeader*, GCRecord*, int, const SpanPoint*, const int*, bool)
{
}

void ntfbSetSpans(DrawableHeader*, GCRecord*, const std::uint8_t*, const SpanPoint*, const int*, int, bool)
{
}

void ntfbPutImage(DrawableHeader*, GCRecord*, int, int, int, int, int, int, int, const std::uint8_t*)
{
}

RegionRecord* ntfbCopyArea(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int)
{
    return nullptr;
}

RegionRecord* ntfbCopyPlane(DrawableHeader*, DrawableHeader*, GCRecord*, int, int, int, int, int, int,
                            std::uint32_t)
{
    return nullptr;
}


