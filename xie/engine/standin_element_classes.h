#pragma once

// Stand-in element classes by element type: every prepare records FloImplementation, and no
// class has a finish.

#include "xie/engine/xie_records.h"

// FIXME(#53): the classes of the import, process and export elements.
extern const XieElementClass XieStandInElementClasses[XieElementTypeCount + 1];
