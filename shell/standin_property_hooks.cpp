/*
 * Each hook adds one to its own counter and returns 0, without reading its arguments.
 */
#include "shell/standin_property_hooks.h"

PropertyHookCounts propertyHookCounts = {0, 0};

int ntfbPropertyChanged(WindowNode*, WindowProperty*)
{
    ++propertyHookCounts.changed;
    return 0;
}

int ntfbPropertyDeleted(WindowNode*, WindowProperty*)
{
    ++propertyHookCounts.deleted;
    return 0;
}
