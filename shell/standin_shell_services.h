#pragma once

// Stand-ins for device services that the process entry calls: FIXME(#41) the temporary
// Windows font files. Each does nothing.

#include "win32/base/types.h"

// The temporary Windows font files.
void ntfbTempFontListInit();
void ntfbTempFontListDelete();
