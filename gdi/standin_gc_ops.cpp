// FIXME: stand-in for the device layer's rectangle fills, which are not written yet: they draw
// nothing.

#include "gdi/standin_gc_ops.h"

void ntfbPolyFillRectangle(DrawableHeader*, GCRecord*, int, const RegionRectangle*)
{
}
