/*
 * Answers questions about the system from environment settings and the machine's own figures. The
 * version comes from a fixed table indexed by a setting, and memory figures come from sysinfo,
 * held in static variables for a short time. Environment lookups go through this namespace's
 * getenv, which falls back to ignoring case; the two XSERVER settings are read with the exact-case
 * std::getenv instead.
 */
#include "win32/kernel32/system_info.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <cstdint>
#include <sys/sysinfo.h>
#include <time.h>

#include "win32/kernel32/errors.h"

// Declared at global scope because inside the namespace it would name a different variable.
extern char** environ;

namespace win32 {

namespace {

struct PlatformVersion {
    const char* setting;
    DWORD platform;
    DWORD major;
    DWORD minor;
    DWORD build;
};

constexpr PlatformVersion Platforms[] = {
    {"nt", VER_PLATFORM_WIN32_NT, 4, 0, 1381},
    {"95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950},
    {"win32s", VER_PLATFORM_WIN32s, 3, 10, 0},
};

// The setting is read at each call and compared without regard to case. When it is unset or
// unknown, the first table entry is used, so the order of the table matters.
const PlatformVersion& CurrentPlatform()
{
    const char* setting = std::getenv("XSERVER_PLATFORM");
    if (setting != nullptr)
        for (const PlatformVersion& version : Platforms)
            if (::strcasecmp(setting, version.setting) == 0)
                return version;
    return Platforms[0];
}

}  // namespace

BOOL GetVersionEx(LPOSVERSIONINFO lpVersionInformation)
{
    // The caller must fill in the size beforehand; nothing is written to the record when it
    // differs.
    if (lpVersionInformation == nullptr || lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const PlatformVersion& version = CurrentPlatform();
    lpVersionInformation->dwMajorVersion = version.major;
    lpVersionInformation->dwMinorVersion = version.minor;
    lpVersionInformation->dwBuildNumber = version.build;
    lpVersionInformation->dwPlatformId = version.platform;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer)
{
    if (lpBuffer == nullptr)
        return;
    // The device layer asks before every pixmap it makes, many times a request for images in
    // strips: the machine's figures are read at most every 50 ms, which they hardly change in.
    static struct ::sysinfo info {
    };
    // A negative value means that nothing has been read yet, which forces the first call to read.
    static std::int64_t readAt = -1;
    struct ::timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nowMillis = std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
    if (readAt < 0 || nowMillis - readAt >= 50) {
        info = {};
        ::sysinfo(&info);
        readAt = nowMillis;
    }
    // sysinfo counts memory in blocks of this many bytes. A zero unit counts as 1, so the figures
    // do not all become 0.
    const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
    const unsigned long long totalPhysical = info.totalram * unit;
    const unsigned long long freePhysical = info.freeram * unit;
    const unsigned long long totalPage = (info.totalram + info.totalswap) * unit;
    unsigned long long freePage = (info.freeram + info.freeswap) * unit;
    if (const char* setting = std::getenv("XSERVER_PAGEFILE"); setting != nullptr && setting[0] != '\0') {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(setting, &end, 10);
        // The number must run to the end of the text: "4096k" is ignored and the machine's figure
        // stays.
        if (end != nullptr && *end == '\0')
            freePage = value;
    }
    lpBuffer->dwLength = sizeof(MEMORYSTATUS);
    // With 8 GB in total and 2 GB free, the free share is 25 and the load 75. A total of zero
    // answers 0 instead of dividing by it.
    lpBuffer->dwMemoryLoad = totalPhysical ? static_cast<DWORD>(100 - (freePhysical * 100) / totalPhysical) : 0;
    lpBuffer->dwTotalPhys = static_cast<SIZE_T>(totalPhysical);
    lpBuffer->dwAvailPhys = static_cast<SIZE_T>(freePhysical);
    // The setting may exceed the machine's total, so the total is raised to keep it from falling
    // below what is available.
    lpBuffer->dwTotalPageFile = static_cast<SIZE_T>(totalPage > freePage ? totalPage : freePage);
    lpBuffer->dwAvailPageFile = static_cast<SIZE_T>(freePage);
    // A 32-bit program's address space: 2 GB, with what the process uses taken as free.
    lpBuffer->dwTotalVirtual = static_cast<SIZE_T>(0x7FFE0000);
    lpBuffer->dwAvailVirtual = static_cast<SIZE_T>(0x7FFE0000);
}

char* getenv(const char* name)
{
    // A name with an equals sign could match part of a value: "A=B" would fit the entry "A=B=C".
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr)
        return nullptr;
    if (char* exact = std::getenv(name))
        return exact;
    const std::size_t length = std::strlen(name);
    // The character after the name must be the equals sign, or "PATH" would match "PATHEXT=". The
    // answer points into the environment itself, so the caller must not free it.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (::strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return nullptr;
}

DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize)
{
    const char* value = win32::getenv(lpName);
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::size_t length = std::strlen(value);
    // The terminator needs room too: "abc" with a size of 3 answers 4 and copies nothing, while a
    // size of 4 copies it and answers 3.
    if (lpBuffer == nullptr || length >= nSize)
        return static_cast<DWORD>(length + 1);
    std::memcpy(lpBuffer, value, length + 1);
    return static_cast<DWORD>(length);
}

}  // namespace win32
