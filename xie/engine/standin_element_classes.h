#pragma once

// The element classes by element type until their prepare and finish functions exist: every
// prepare records FloImplementation.

#include "xie/engine/xie_records.h"

// FIXME(#53): the classes of the import, process and export elements.
extern const XieElementClass XieStandInElementClasses[XieElementTypeCount + 1];
