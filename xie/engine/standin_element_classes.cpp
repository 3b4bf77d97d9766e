/*
 * Builds a table of identical element classes whose prepare step records an error against the
 * element and fails.
 */
#include "xie/engine/standin_element_classes.h"

#include "xie/engine/xie_extension.h"

namespace {

bool PrepareNotYet(XiePhotoflo* flo, XieElement* element)
{
    XieFloElementError(flo, element, FloImplementation);
    return false;
}

constexpr XieElementClass StandIn{PrepareNotYet, nullptr};

}  // namespace

// Slots past the listed entries would hold null pointers, so the list must grow with
// XieElementTypeCount.
const XieElementClass XieStandInElementClasses[XieElementTypeCount + 1] = {
    StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn,
    StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn,
    StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn,
    StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn, StandIn,
};
