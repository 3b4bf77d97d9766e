#include "windowing/input_device.h"

InputDeviceLists inputDevices = {};
PointerSprite sprite = {};
SpriteTrace spriteTrace = {};

WindowNode* MotionHintWindow()
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer == nullptr || pointer->valuators == nullptr)
        return nullptr;
    return pointer->valuators->motionHintWindow;
}

void SetMotionHintWindow(WindowNode* window)
{
    InputDevice* pointer = inputDevices.corePointer;
    if (pointer != nullptr && pointer->valuators != nullptr)
        pointer->valuators->motionHintWindow = window;
}
