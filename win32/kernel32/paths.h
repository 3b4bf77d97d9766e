#pragma once

// Windows paths on this machine. '\' and '/' both separate; "X:" names a drive whose root is a
// directory of the drive table; below a drive a component that does not exist as written is
// matched without regard to case; ".." stops at the drive's root; a path starting with a single
// '/' is already a path of this machine and passes unchanged; UNC paths ("\\host\share",
// "//host/share") are refused everywhere with ERROR_BAD_NETPATH, since nothing of this system
// reaches other machines' files.
//
// Settings: XSERVER_DRIVES ("C=/a;D=/b") names drive roots; a drive it does not name, and every
// drive when it is unset, is the data directory XSERVER_DATA_DIR (default
// "$XDG_DATA_HOME/xserver"). The Windows directory is "C:\WINDOWS".

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "win32/base/types.h"

namespace win32 {

constexpr DWORD MAX_PATH = 260;

// Layer addition for adapters that hand paths to libraries: writes the mapped path and answers
// its length; 0 with the last error set on failure; a short buffer answers the size needed
// (terminator included) and writes nothing.
DWORD MapPath(LPCSTR lpPath, LPSTR lpBuffer, DWORD nBufferLength);

// "C:\WINDOWS"; the length, or the size needed when the buffer is short.
UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize);

// The run-time library's file functions, through the same mapping. `_mkdir` creates one
// directory with the usual permissions.
std::FILE* fopen(const char* filename, const char* mode);
int stat(const char* path, struct ::stat* buffer);
int _mkdir(const char* dirname);

namespace kernel {

// The mapping for the layer's own functions: false with the last error set on failure.
[[nodiscard]] bool MapPathTo(const char* path, std::string& mapped);

// The directory every unlisted drive maps to.
[[nodiscard]] std::string DataDirectory();

// The Windows directory as a path of this machine.
[[nodiscard]] bool WindowsDirectoryPath(std::string& mapped);

// Creates the directory and its missing parents (mode 0755); false when one cannot be made.
[[nodiscard]] bool MakeDirectories(const std::string& path);

}  // namespace kernel

}  // namespace win32
