#pragma once

// The drawables and GCs that drawable imports and exports name, found through the executing
// client's cache of its last drawable and GC, as the core's drawing requests find theirs.

#include <cstdint>

#include "xie/engine/xie_records.h"

struct DrawableHeader;
struct GCRecord;

// The drawable and GC an export draws with, the GC validated for the drawable. False with
// FloAccess (the executing client is gone), FloDrawable or FloGC with the id, or FloMatch (an
// input-only window, a GC of another depth or screen) recorded; the failing id is left in the
// client's error value.
bool XieGetDrawableAndGC(XiePhotoflo* flo, XieElement* element, std::uint32_t drawableId, std::uint32_t gcId,
                         DrawableHeader** drawable, GCRecord** gc);

// The drawable an import reads from. Null, recording nothing, once the executing client is
// gone; null with FloDrawable (the id) or FloMatch (an input-only window) recorded otherwise.
DrawableHeader* XieLookupDrawable(XiePhotoflo* flo, XieElement* element, std::uint32_t drawableId);
