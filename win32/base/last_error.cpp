/*
 * Keeps the calling thread's last error code and translates errno values into such codes. A
 * failing call either stores a code directly or passes its errno through the table on the way to
 * the same variable. Reading the code does not clear it, so it stands until the next store on that
 * thread.
 */
#include "win32/base/errors.h"

#include <cerrno>

namespace win32 {

namespace {

// Per thread, as on Windows; the server has one thread, but a test's helper thread must not
// see the server's error.
thread_local DWORD lastError = ERROR_SUCCESS;

struct ErrnoMapping {
    int errnoValue;
    DWORD error;
};

// Several errno values share one code, so the translation cannot be reversed: EPERM, EACCES and
// EISDIR all become ERROR_ACCESS_DENIED.
constexpr ErrnoMapping errnoMappings[] = {
    {0, ERROR_SUCCESS},
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_INVALID_ADDRESS},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EPIPE, ERROR_BROKEN_PIPE},
    {EBUSY, ERROR_BUSY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
    {ETIMEDOUT, ERROR_TIMEOUT},
};

}  // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

DWORD Win32ErrorFromErrno(int errnoValue)
{
    for (const ErrnoMapping& mapping : errnoMappings) {
        if (mapping.errnoValue == errnoValue)
            return mapping.error;
    }
    // An errno value without an entry still yields a failure code.
    return ERROR_INVALID_FUNCTION;
}

// Takes the value as an argument, so a caller can save errno before cleanup calls overwrite it.
// Passing 0 stores ERROR_SUCCESS.
void SetLastErrorFromErrno(int errnoValue)
{
    SetLastError(Win32ErrorFromErrno(errnoValue));
}

}  // namespace win32
