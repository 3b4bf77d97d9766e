#pragma once

// The shell's texts by string id: from the resource library "ntfb.dlr" when it is loaded and
// has the string, else from the program's own table, else the literal given.

#include <string>

#include "win32/base/types.h"

[[nodiscard]] std::string ResourceText(win32::UINT id, const char* fallback);
