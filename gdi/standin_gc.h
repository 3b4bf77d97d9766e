#pragma once

// FIXME: stand-in for the device layer's GC procedures, which are not written yet: a GC
// validates its composite clip and every drawing operation draws nothing.

struct GCRecord;

bool ntfbCreateGC(GCRecord* gc);
