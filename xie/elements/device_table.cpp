/*
 * Sets up the runtime selectors before handing out the two selection functions.
 */
#include "xie/elements/export_encoding.h"
#include "xie/elements/runtime_selection.h"
#include "xie/engine/device_ops.h"

XieDeviceOps XieDeviceOpsAtSetUp()
{
    XieInitRuntimeSelectors();
    return XieDeviceOps{XieSelectRuntimes, XieChooseExportEncoding};
}
