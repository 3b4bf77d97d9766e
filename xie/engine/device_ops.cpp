#include "xie/engine/device_ops.h"

#include "xie/engine/flo_manager.h"
#include "xie/engine/xie_extension.h"

XieDeviceOps XieDevice{};
void (*XieDeviceSetUpHook)(XieDeviceOps* device) = nullptr;

namespace {

// FIXME(#53): the runtime selectors of the element types.
bool SelectRuntimesStandIn(XiePhotoflo* flo)
{
    XieInstallFloManager(flo);
    if (flo->executionFirst == nullptr)
        return true;
    XieFloElementError(flo, flo->executionFirst, FloImplementation);
    return false;
}

}  // namespace

XieDeviceOps XieDeviceOpsAtSetUp()
{
    return XieDeviceOps{SelectRuntimesStandIn};
}
