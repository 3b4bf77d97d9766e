#pragma once

// Stand-ins for shell services: FIXME(#44) side tools are only logged and there is no
// panning.

#include "win32/base/types.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND window);
void EndPan();

// FIXME(#44) the scrollbars, FIXME(#41) the font statistics.
// The view becomes the given client size, scrolled to the root's origin.
void MoveScrollbars(int width, int height);
void ntfbResetFontStatistics();
