/*
 * Defines the saver slots, empty at start, and the mode, initially off.
 */
#include "windowing/standin_save_sets.h"

ScreenSaverSlot ScreenSaverSlots[3] = {};
int ScreenSaverMode = 1;
