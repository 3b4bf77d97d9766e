/*
 * Turns a POSIX errno value into a Win32 error code through a single stateless switch.
 */
#include "win32/kernel32/errors.h"

#include <cerrno>

namespace win32 {

DWORD ErrorFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    // These causes share one code, so a caller cannot tell missing permission from a directory
    // opened for writing.
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    // Values without a case, such as EINVAL, land here, so a nonzero errno never reads as success.
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace win32
