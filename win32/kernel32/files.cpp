/*
 * Carries out Win32-style file calls with POSIX descriptors. A caller's path first goes through
 * MapPathTo, except in ReplaceFileContents, which uses its path as given, and GetTempPath, which
 * only builds a string. CreateFile opens the descriptor and stores it in a kernel object, and
 * ReadFile and WriteFile find it again through the handle. The helpers in the kernel namespace
 * work from a path instead and close any descriptor they open before returning. System call
 * failures are turned into Win32 codes and left in the last error.
 */
#include "win32/kernel32/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/kernel_objects.h"

namespace win32 {

namespace {

// A missing file in a missing directory is "path not found", as Windows tells them apart.
DWORD OpenError(int errnoValue, const std::string& path)
{
    // ENOENT alone does not say which part is missing, so the parent is probed: for /a/b/c.txt, a
    // failed stat of /a/b gives ERROR_PATH_NOT_FOUND. A name directly under the root, or one
    // without a slash, has no parent to probe and counts as a missing file.
    if (errnoValue == ENOENT) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            struct ::stat info;
            if (::stat(path.substr(0, slash).c_str(), &info) != 0)
                return ERROR_PATH_NOT_FOUND;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    if (errnoValue == EEXIST)
        return ERROR_FILE_EXISTS;
    return Win32ErrorFromErrno(errnoValue);
}

}  // namespace

// Translates access and disposition into open flags, opens the file and wraps the descriptor in a
// kernel object. Failure is INVALID_HANDLE_VALUE, not null. The share mode, security attributes,
// file flags and template have no effect.
HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                  LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                  DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/)
{
    std::string path;
    if (!kernel::MapPathTo(lpFileName, path))
        return INVALID_HANDLE_VALUE;

    int flags = O_CLOEXEC;
    const bool reading = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool writing = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // The POSIX access modes are not bits to be combined, so reading plus writing needs O_RDWR.
    // With neither right requested, the file is opened read-only.
    flags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        // O_EXCL makes the existence check and the creation one step, so an existing file fails
        // with EEXIST, which OpenError reports as ERROR_FILE_EXISTS.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!writing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    // Must come before the open: once O_CREAT has run, the file exists either way and the last
    // error set at the end could not tell new from old.
    struct ::stat before;
    const bool existed = ::stat(path.c_str(), &before) == 0;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        SetLastError(OpenError(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct ::stat info;
    // POSIX lets a directory be opened for reading, so it has to be refused here, after the open.
    // Checking the descriptor rather than the path examines exactly what was opened.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    kernel::KernelObject object{kernel::ObjectKind::File};
    object.fd = fd;
    HANDLE handle = kernel::AddKernelObject(object);
    // The object did not take over the descriptor, so it is closed here or it would leak.
    if (handle == nullptr) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Windows reports an existing file opened by OPEN_ALWAYS or CREATE_ALWAYS this way.
    SetLastError((dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS) && existed
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              LPOVERLAPPED /*lpOverlapped*/)
{
    // Cleared before any check, so a failed call reports 0 bytes rather than leaving the caller's
    // old value.
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    kernel::KernelObject* file = kernel::FindKernelObject(hFile, kernel::ObjectKind::File);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One successful read is enough, so the count may be smaller than requested. At the end of the
    // file it is 0 and the call still returns TRUE; callers detect the end by the count. Only a
    // read interrupted by a signal is repeated.
    ssize_t count;
    do
        count = ::read(file->fd, lpBuffer, nNumberOfBytesToRead);
    while (count < 0 && errno == EINTR);
    if (count < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = static_cast<DWORD>(count);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten,
               LPOVERLAPPED /*lpOverlapped*/)
{
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    kernel::KernelObject* file = kernel::FindKernelObject(hFile, kernel::ObjectKind::File);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD written = 0;
    const char* bytes = static_cast<const char*>(lpBuffer);
    // A single write may accept only part of the data, so the loop goes on from the first
    // unwritten byte. If 100 bytes are asked for and 60 are taken, the next pass offers the
    // remaining 40. A request for 0 bytes skips the loop and succeeds.
    while (written < nNumberOfBytesToWrite) {
        const ssize_t count = ::write(file->fd, bytes + written, nNumberOfBytesToWrite - written);
        if (count < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk instead of being
        // retried forever. The bytes written before the failure are still reported to the caller.
        if (count <= 0) {
            SetLastError(Win32ErrorFromErrno(count < 0 ? errno : ENOSPC));
            if (lpNumberOfBytesWritten != nullptr)
                *lpNumberOfBytesWritten = written;
            return FALSE;
        }
        written += static_cast<DWORD>(count);
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = written;
    return TRUE;
}

namespace kernel {

// Fills in the resolved path, size and modification time of a regular file. Both stat and realpath
// follow symbolic links, so a link and its target give the same canonical path. The identity is
// changed only after every check has passed.
bool IdentifyFile(LPCSTR path, FileIdentity& identity)
{
    std::string mapped;
    if (path == nullptr || !MapPathTo(path, mapped))
        return false;
    struct ::stat info {};
    if (::stat(mapped.c_str(), &info) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // With a null second argument, realpath allocates the result with malloc, which is why it is
    // released with free after being copied.
    char* resolved = ::realpath(mapped.c_str(), nullptr);
    if (resolved == nullptr) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    identity.canonicalPath = resolved;
    std::free(resolved);
    identity.size = static_cast<unsigned long long>(info.st_size);
    // Seconds and nanoseconds are joined into one nanosecond count: 5 s and 20 ns give 5000000020.
    identity.writeTime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return true;
}

// Reads up to count bytes from the beginning of a regular file and returns how many it got, fewer
// when the file is shorter, or -1 on failure. The buffer must hold count bytes.
long ReadFileStart(LPCSTR path, void* buffer, unsigned long count)
{
    std::string mapped;
    if (path == nullptr || !MapPathTo(path, mapped))
        return -1;
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open
    // from waiting for a writer when the name is a FIFO, which the regular-file check below then
    // rejects.
    const int fd = ::open(mapped.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return -1;
    }
    struct ::stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    unsigned long done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            ::close(fd);
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<unsigned long>(got);
    }
    ::close(fd);
    return static_cast<long>(done);
}

bool MakePrivateDirectory(LPCSTR path)
{
    std::string mapped;
    if (path == nullptr || !MapPathTo(path, mapped))
        return false;
    // An existing entry is not an error yet; the checks below decide whether it is acceptable.
    if (::mkdir(mapped.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    // Whoever made it, it is used only as the user's own directory: a link, another user's
    // directory or anything else could hand what is written there to someone else.
    const int fd = ::open(mapped.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ELOOP || errno == ENOTDIR ? ERROR_DIRECTORY : Win32ErrorFromErrno(errno));
        return false;
    }
    // Owner and mode are read and changed through the descriptor, so they concern the directory
    // that was opened even if the name is replaced meanwhile. The mask 07777 includes the special
    // bits, so 01700 is also reset to 0700.
    struct ::stat info {};
    const bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    const bool privateMode = own && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!privateMode) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Writes the text to a temporary file beside the target and renames it over the target last, so a
// reader of the path sees the old contents or the complete new ones. On failure the target is left
// as it was and the temporary is removed.
bool ReplaceFileContents(const std::string& path, const std::string& text, unsigned mode)
{
    // Staying in the target's directory keeps both names on one file system, which rename
    // requires. The process id separates processes, but two threads replacing the same path would
    // share this name.
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            SetLastError(Win32ErrorFromErrno(count < 0 ? errno : ENOSPC));
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // The data is flushed before the rename, so the new name is not put in place ahead of its
    // contents.
    if (ok && ::fsync(fd) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        ok = false;
    }
    // The close runs even after an earlier failure, but its error is recorded only if nothing
    // failed before, which keeps the first cause.
    if (::close(fd) != 0 && ok) {
        SetLastError(Win32ErrorFromErrno(errno));
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

}  // namespace kernel

BOOL DeleteFile(LPCSTR lpFileName)
{
    std::string path;
    if (!kernel::MapPathTo(lpFileName, path))
        return FALSE;
    struct ::stat info;
    // Uses lstat, so a symbolic link to a directory is not taken for a directory: the link itself
    // is unlinked.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        SetLastError(OpenError(errno, path));
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer)
{
    const char* directory = nullptr;
    // The first variable that is set and not empty wins. Skipping empty ones also guarantees that
    // path.back() below has a character to read.
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            directory = value;
            break;
        }
    }
    std::string path = directory ? directory : "/tmp";
    if (path.back() != '/' && path.back() != '\\')
        path += path.find('\\') != std::string::npos ? '\\' : '/';
    // The two results differ by the terminator: "/tmp/" returns 5 when copied, but 6, the size
    // needed, when the buffer holds 5 or fewer. A caller detects a short buffer by a result above
    // its length.
    if (lpBuffer == nullptr || path.size() >= nBufferLength)
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(lpBuffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// With a nonzero uUnique, only forms the name, without creating or checking a file. With zero,
// searches for an unused number, creates the empty file and returns that number; 0 means failure.
// The output buffer must have room for MAX_PATH characters.
UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName)
{
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string directory(lpPathName[0] != '\0' ? lpPathName : ".");
    // The name joins with the separator the directory itself uses: a path of this machine
    // must not gain a backslash, which would become part of a file name here.
    const bool windowsStyle = directory.find('\\') != std::string::npos ||
                              (directory.size() >= 2 && directory[1] == ':');
    if (directory.back() != '/' && directory.back() != '\\')
        directory += windowsStyle ? '\\' : '/';
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
    if (prefix.find_first_of("/\\") != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // The 8 covers the longest tail, four hex digits plus ".tmp"; using >= leaves room for the
    // terminator within MAX_PATH.
    if (directory.size() + prefix.size() + 8 >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }

    auto formName = [&](unsigned number) {
        // Only the low 16 bits reach the name, so 0x12345 gives "2345.tmp", although the caller
        // gets the full number back.
        char tail[16];
        std::snprintf(tail, sizeof tail, "%X.tmp", number & 0xFFFF);
        return directory + prefix + tail;
    };

    if (uUnique != 0) {
        const std::string name = formName(uUnique);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }

    std::string mappedDirectory;
    if (!kernel::MapPathTo(directory.c_str(), mappedDirectory))
        return 0;
    struct ::stat info;
    if (::stat(mappedDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }

    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Time and process id spread the starting points: 70000 microseconds plus id 100 is 70100,
    // which wraps to 4564, or "11D4.tmp". The loop then tries each 16-bit value once, passing over
    // 0 because that result means failure.
    unsigned number = static_cast<unsigned>((now.tv_nsec / 1000 + ::getpid()) & 0xFFFF);
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt, number = (number + 1) & 0xFFFF) {
        if (number == 0)
            continue;
        const std::string name = formName(number);
        // The name was made here: it goes into the mapped directory as written.
        const std::string mapped = mappedDirectory + "/" + name.substr(directory.size());
        // O_EXCL claims the name in one step, so two callers cannot both receive it; a taken name
        // just moves the search on, while any other error ends it.
        const int fd = ::open(mapped.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            SetLastError(Win32ErrorFromErrno(errno));
            return 0;
        }
        // The mode is the file's whatever the process's creation mask says.
        ::fchmod(fd, 0600);
        ::close(fd);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return number;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

}  // namespace win32
