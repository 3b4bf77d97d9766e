#pragma once

// What the test device's files share.

#include <string>

#include "render/backing/backing_store.h"
#include "server/screen.h"

namespace testdev {

void FillRegionSlots(ScreenRecord* screen);
void FillDrawingSlots(ScreenRecord* screen);
void FillColormapSlots(ScreenRecord* screen);
// The device half of backing store over the frame buffer.
const DeviceBackingStoreTable* BackingProcedures();
// The pointer layer over the device's recording sprite and pointer-screen procedures.
bool InitTestPointer(ScreenRecord* screen);
void Record(const std::string& slot, const WindowNode* window = nullptr);
// Records the call and answers whether the slot was told to fail.
bool Fails(const std::string& slot, const WindowNode* window = nullptr);

}  // namespace testdev
