#pragma once

// Stand-ins for shell and device services that the process entry and the main window
// procedure call: FIXME(#44) the menu commands (only the display number query, the
// configuration check, the clipboard's Edit commands and Exit are answered); FIXME(#41) the temporary
// Windows font files. Each does nothing unless said so.

#include "win32/base/types.h"

// The display number for 1480; Exit (30015) posts SC_CLOSE to the main window; anything else
// goes to DefWindowProc.
win32::LRESULT OnCommandMessage(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);

// The temporary Windows font files.
void ntfbTempFontListInit();
void ntfbTempFontListDelete();
