/*
 * Turns a force request into on or off by activate, then records the result in both variables.
 */
#include "windowing/standin_screen_saver.h"

#include "windowing/standin_save_sets.h"

bool screenSaverActive = false;

void SwitchScreenSaver(int mode, int activate)
{
    const int target = mode == ScreenSaverForce ? (activate != 0 ? ScreenSaverOn : ScreenSaverOff) : mode;
    ScreenSaverMode = target;
    screenSaverActive = target == ScreenSaverOn;
}
