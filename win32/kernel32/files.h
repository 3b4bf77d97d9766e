#pragma once

// Files by handle, deletion, and temporary files, all through the path mapping of paths.h.

#include <string>

#include "win32/base/types.h"
#include "win32/kernel32/paths.h"

namespace win32 {

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Sharing modes are accepted and not enforced: this machine has no mandatory file locks.
HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                  LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                  HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL CloseHandle(HANDLE hObject);
BOOL DeleteFile(LPCSTR lpFileName);

// TMP, TEMP, TMPDIR, else "/tmp", with a final separator; the length, or the size needed.
DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer);

// "<path>\<prefix><hex>.tmp" (the first three prefix characters, the path's own separator).
// With uUnique 0 the file is created exclusively with mode 0600 and its number answered;
// otherwise only the name is formed. 0 on failure. The buffer holds MAX_PATH characters.
UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);

namespace kernel {

// Replaces the file (a path of this machine) with the text at once: written beside it, synced
// and renamed over it, so a reader sees the old content or the new, never a part. False with
// the last error set; the file is then unchanged.
[[nodiscard]] bool ReplaceFileContents(const std::string& path, const std::string& text, unsigned mode);

// What tells one content of a file from another: its path on this machine with every link
// resolved, its size and the time of its last write in nanoseconds.
struct FileIdentity {
    std::string canonicalPath;
    unsigned long long size = 0;
    long long writeTime = 0;
};
// The identity of a regular file (a Windows path, mapped); false with the last error set.
[[nodiscard]] bool IdentifyFile(LPCSTR path, FileIdentity& identity);

// The first bytes of a regular file, not through a link at its name; the count read, or -1
// with the last error set.
[[nodiscard]] long ReadFileStart(LPCSTR path, void* buffer, unsigned long count);

// A directory of the process's user alone: made with mode 0700, or, when it exists, accepted
// only as a directory (not a link) that the user owns, its mode then made 0700. False with the
// last error set otherwise.
[[nodiscard]] bool MakePrivateDirectory(LPCSTR path);

}  // namespace kernel

}  // namespace win32
