#pragma once

// Icons from resources: the program's own (compiled in from its resource file) and those of
// a resource module loaded from a file.

#include "win32/base/types.h"

namespace win32 {

// The icon named `lpIconName` of the module (null or the program's instance: the program's
// own), found without regard to case. Icons are shared: loading one again answers the same
// handle. Null for a missing icon (ERROR_RESOURCE_NAME_NOT_FOUND), an icon given by number
// (none are), or a module that is not loaded (ERROR_INVALID_HANDLE).
HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName);

}  // namespace win32
