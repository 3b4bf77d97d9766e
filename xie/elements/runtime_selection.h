#pragma once

// Choosing the runtime vector of every element of a new or changed photoflo: one selector per
// element type, kept in a table filled at set-up so that a test can put its own in.

#include <cstdint>

#include "xie/engine/xie_records.h"

// Copies a whole vector into the element; false with a flo error recorded when none fits.
using XieSelectorProc = bool (*)(XiePhotoflo* flo, XieElement* element);

constexpr std::uint16_t XieLastElementType = 37;

// By element type; slot 0 is unused.
extern XieSelectorProc XieRuntimeSelectors[XieLastElementType + 1];

// Fills the table with this server's selectors.
void XieInitRuntimeSelectors();

// Installs the flo manager, then asks the selector of each element in execution order,
// stopping at the first that fails; FloElement for an element of an unknown type.
bool XieSelectRuntimes(XiePhotoflo* flo);
// The selector of one element's type; FloElement for a type that has none.
bool XieSelectElementRuntime(XiePhotoflo* flo, XieElement* element);
