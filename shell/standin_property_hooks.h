#pragma once

// FIXME(#45): stand-in for the multi-window shell's property hooks: nothing on the Windows
// side follows the properties. The calls are counted so that tests
// can see every change, deletion and rename reach the Windows side.

struct WindowNode;
struct WindowProperty;

// After every change of a property (a rename included).
int ntfbPropertyChanged(WindowNode* window, WindowProperty* property);
// Before a deleted property is freed.
int ntfbPropertyDeleted(WindowNode* window, WindowProperty* property);

struct PropertyHookCounts {
    int changed;
    int deleted;
};
extern PropertyHookCounts propertyHookCounts;
