#pragma once

// Version, memory status and the environment.
// XSERVER_PLATFORM chooses the platform GetVersionEx reports: "nt" (the default), "95" or
// "win32s". XSERVER_PAGEFILE, a number of bytes, is the available page file GlobalMemoryStatus
// reports; unset, it is the machine's free memory and swap.

#include "win32/base/types.h"

namespace win32 {

using SIZE_T = ULONG_PTR;

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFO = OSVERSIONINFO*;

// FALSE with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is the record's size.
BOOL GetVersionEx(LPOSVERSIONINFO lpVersionInformation);

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;

void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);

// The value of the variable, the exact name first, then one that differs only in case (as
// names are on Windows). Answers the length; a short buffer gets nothing and the size needed
// (terminator included); an unset variable 0 and ERROR_ENVVAR_NOT_FOUND.
DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);

// The run-time library's getenv with the same lookup.
char* getenv(const char* name);

}  // namespace win32
