#pragma once

// What the Windows side does when a property changes or goes: the first screen's root carries
// the clipboard bridge; in the multi-window modes a top-level's WM_NAME, WM_HINTS,
// WM_TRANSIENT_FOR and WM_PROTOCOLS shape its Windows window.

struct WindowNode;
struct WindowProperty;

// After every change of a property (a rename included). Runs inside the store that caused
// it; what it needs of the property it takes before anything else can store into it.
int ntfbPropertyChanged(WindowNode* window, WindowProperty* property);
// Before a deleted property is freed.
int ntfbPropertyDeleted(WindowNode* window, WindowProperty* property);

struct PropertyHookCounts {
    int changed;
    int deleted;
};
// Every call, for the tests to see each change, deletion and rename reach the Windows side.
extern PropertyHookCounts propertyHookCounts;
