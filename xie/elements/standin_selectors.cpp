#include "xie/elements/runtime_selection.h"
#include "xie/elements/selectors.h"

// Element types whose runtimes this server lacks: each selector installs the vector that
// records FloImplementation for the element when the photoflo is set up.
