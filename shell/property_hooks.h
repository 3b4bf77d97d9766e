#pragma once

// What the Windows side does when a property changes or goes: the first screen's root carries
// the clipboard bridge. FIXME(#45): the top-level windows' branches of the multi-window modes
// are stand-ins that only count the calls, so that tests can see every change, deletion and
// rename reach the Windows side.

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
extern PropertyHookCounts propertyHookCounts;
