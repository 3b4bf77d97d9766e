/*
 * Resetting the statistics has no effect, as nothing is counted here.
 */
#include "shell/standin_side_tools_scrolling_chooser.h"

void ntfbResetFontStatistics()
{
}
