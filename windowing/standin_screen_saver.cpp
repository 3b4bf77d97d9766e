#include "windowing/standin_screen_saver.h"

bool screenSaverActive = false;

void SwitchScreenSaver(bool on, int)
{
    screenSaverActive = on;
}
