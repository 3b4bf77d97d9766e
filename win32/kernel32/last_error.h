#pragma once

// The calling thread's last error code.
// FIXME: interim home until the platform base lands its own; the two functions move there
// unchanged (only this header and last_error.cpp go away).

#include "win32/base/types.h"

namespace win32 {

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

}  // namespace win32
