/*
 * Keeps one last-error code per thread, 0 until that thread sets one.
 */
#include "win32/kernel32/last_error.h"

namespace win32 {

namespace {
thread_local DWORD lastError = 0;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

}  // namespace win32
