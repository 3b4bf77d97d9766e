/*
 * Checks that each thread has its own last error, and that errno values turn into the matching
 * Win32 codes both when converted and when stored directly. Both tests end by setting the error
 * back to success, since later tests may run on the same thread.
 */
#include "win32/base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(LastError, IsKeptPerThread)
{
    win32::SetLastError(win32::ERROR_ACCESS_DENIED);
    std::thread other([] {
        EXPECT_EQ(win32::GetLastError(), win32::ERROR_SUCCESS);
        win32::SetLastError(win32::ERROR_INVALID_HANDLE);
    });
    // Joining first ensures the other thread has stored its error before this one is checked.
    other.join();
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_ACCESS_DENIED);
    win32::SetLastError(win32::ERROR_SUCCESS);
}

TEST(LastError, ErrnoMapsToTheWin32Codes)
{
    struct Case {
        int errnoValue;
        win32::DWORD expected;
    };
    // EACCES and EPERM share code 5, and a value outside the table becomes ERROR_INVALID_FUNCTION.
    constexpr Case cases[] = {
        {0, 0},
        {ENOENT, 2},
        {ENOTDIR, 3},
        {EACCES, 5},
        {EPERM, 5},
        {EBADF, 6},
        {ENOMEM, 8},
        {EINVAL, 87},
        {EEXIST, 183},
        {ENOSPC, 112},
        {EPIPE, 109},
        {ENAMETOOLONG, 206},
        {12345, win32::ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errnoValue);
        EXPECT_EQ(win32::Win32ErrorFromErrno(c.errnoValue), c.expected);
        win32::SetLastErrorFromErrno(c.errnoValue);
        EXPECT_EQ(win32::GetLastError(), c.expected);
    }
    win32::SetLastError(win32::ERROR_SUCCESS);
}

}  // namespace
