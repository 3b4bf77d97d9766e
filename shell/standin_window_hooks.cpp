/*
 * Returns at once, leaving the main window as it was made.
 */
#include "shell/standin_window_hooks.h"

void CreateMenusAndScrollbars()
{
}
