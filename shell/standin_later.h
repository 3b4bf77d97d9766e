#pragma once

// FIXME: stand-ins for shell services that are not written yet: side tools are only logged,
// there is no panning and no host chooser.

#include "win32/base/types.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND window);
void EndPan();
void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);
