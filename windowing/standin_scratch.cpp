/*
 * Reports success for each setup step without making anything, so dropping does nothing either.
 */
#include "windowing/standin_scratch.h"

bool ResetScratchPixmapSlot(int)
{
    return true;
}

bool MakeScratchGCs(int)
{
    return true;
}

bool MakeDefaultStipple(int)
{
    return true;
}

void DropScratchPixmapSlot(int)
{
}

void DropScratchGCs(int)
{
}

void DropDefaultStipple(int)
{
}
