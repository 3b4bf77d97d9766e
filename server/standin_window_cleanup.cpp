/*
 * Gives both clean-up calls empty bodies, so they change nothing.
 */
#include "server/standin_window_cleanup.h"

void RemoveAllWindowProperties(WindowNode*)
{
}

void ClearSelectionsOfWindow(WindowNode*)
{
}
