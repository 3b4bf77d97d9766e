#include "xie/elements/runtime_selection.h"
#include "xie/elements/selectors.h"

// Element types whose runtimes this server lacks: each selector installs the vector that
// records FloImplementation for the element when the photoflo is set up.

// FIXME(#58): the ConvertToIndex runtime.
bool XieSelectConvertToIndexRuntime(XiePhotoflo* flo, XieElement* element)
{
    return XieInstallStandInRuntime(flo, element);
}
