/*
 * Holds the device table, value-initialised, and its set-up hook, null by default.
 */
#include "xie/engine/device_ops.h"

XieDeviceOps XieDevice{};
void (*XieDeviceSetUpHook)(XieDeviceOps* device) = nullptr;
