#pragma once

// FIXME: stand-in until the main window serves the exposure message (1495): a region that
// would be posted for exposing is deleted unposted, so nothing is exposed and nothing leaks.

#include "win32/base/types.h"

void PostExposeRegionMessage(win32::HWND window, win32::HRGN region);
