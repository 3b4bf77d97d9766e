#pragma once

// Processes: CreateProcess runs the mapped program directly, never through a shell, with the
// arguments the run-time library's rules give for the command line, inheriting only
// descriptors 0 to 2; the layer reaps its children. Every call is recorded (for tests and the
// control channel); XSERVER_SPAWN=0 records and checks the program without running it.
// The program's own start: RunWinMain joins argv back into a command line and calls WinMain.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "win32/base/types.h"
#include "win32/kernel32/files.h"

namespace win32 {

struct STARTUPINFO {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFO = STARTUPINFO*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

// A missing program gives FALSE with ERROR_FILE_NOT_FOUND. lpEnvironment, when given, is a
// block of "name=value" texts each ended by a terminator and the block by one more.
BOOL CreateProcess(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                   LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                   LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFO lpStartupInfo,
                   LPPROCESS_INFORMATION lpProcessInformation);

// The whole command line of the process, program name first.
LPSTR GetCommandLine();

// Null names the program itself; otherwise a loaded module by its file name (modules.h).
HMODULE GetModuleHandle(LPCSTR lpModuleName);

// The program's path; XSERVER_PROGRAM_DIR, when set, is the directory "beside the program"
// instead of the program's real one. A short buffer gets the path cut to fit and
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

using WinMainProcedure = int (*)(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// What a run-time library's start-up does for a Windows program: the program's `main` calls
// this, which joins argv into the command line, calls WinMain with the program's instance, no
// previous instance, the line after the program name and SW_SHOWDEFAULT, and answers the exit
// status (WinMain's -1 becomes 255).
int RunWinMain(int argc, char** argv, WinMainProcedure winMain);

namespace kernel {

// The run-time library's rules: blanks separate, quotes group, 2n backslashes before a quote
// give n and the quote groups, 2n+1 give n and a literal quote, other backslashes are literal;
// the program name (first word) ends at a blank outside quotes and takes no escapes.
[[nodiscard]] std::vector<std::string> CommandLineToArguments(std::string_view commandLine);

// The inverse: a command line those rules split back into exactly these arguments.
[[nodiscard]] std::string ArgumentsToCommandLine(const std::vector<std::string>& arguments);

struct ProcessRecord {
    std::string applicationName;  // as given, empty when null
    std::string commandLine;
    std::string program;  // the mapped path, empty when it could not be mapped
    std::vector<std::string> arguments;
    pid_t pid = 0;  // 0 when nothing ran
    DWORD error = 0;  // 0 when the call succeeded
};

[[nodiscard]] const std::vector<ProcessRecord>& RecordedProcesses();
void ClearRecordedProcesses();

}  // namespace kernel

}  // namespace win32
