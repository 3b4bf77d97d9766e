#pragma once

// The device table of the image extension, filled when the extension is set up. The element
// runtimes fill it: they choose what runs each element.

#include "xie/engine/xie_records.h"

// The table's entries as this server has them.
XieDeviceOps XieDeviceOpsAtSetUp();

// Called with the table once it is filled, when not null: a test puts entries of its own in.
extern void (*XieDeviceSetUpHook)(XieDeviceOps* device);
