/*
 * Starts other programs and provides the program's own command line, path and entry. CreateProcess
 * appends a record, splits the command line, maps and checks the program, spawns it and answers
 * two kernel handles; its failures go through Fail, so that the record and the last error agree.
 * Spawned children sit in a fixed table of atomics shared with the SIGCHLD handler, which reaps
 * them. The command line lives in one static string, which RunWinMain fills from argv and
 * GetCommandLine otherwise builds on first use. CommandLineToArguments and ArgumentsToCommandLine
 * hold the quoting rules for the two directions.
 */
#include "win32/kernel32/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/kernel_objects.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/paths.h"

// POSIX leaves this declaration to the program. CreateProcess passes it on when the caller gives
// no environment block.
extern char** environ;

namespace win32 {

namespace {

// Only these two separate arguments; a line break stays part of the argument it stands in.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Children waiting to be reaped. The signal handler and the spawning code both claim entries
// by exchanging them, so each child is waited for exactly once.
constexpr int MaximumChildren = 256;
// Zero marks a free slot, which static initialization gives to the whole table.
std::atomic<pid_t> children[MaximumChildren];
struct sigaction previousChildAction;
bool reaperInstalled = false;

// Waits for each tracked pid by itself rather than for any child, so that children started by
// other code keep their exit status for that code. It runs both in the signal handler and in
// TrackChild, and therefore uses nothing but the atomics and waitpid.
void ReapChildren()
{
    for (auto& child : children) {
        const pid_t pid = child.load();
        if (pid <= 0)
            continue;
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        // A result of 0 means the child still runs and keeps its slot. ECHILD means there is no
        // such child left to wait for, so the slot is freed as well. The exchange clears the slot
        // only if it still holds this pid.
        if (result == pid || (result < 0 && errno == ECHILD)) {
            pid_t expected = pid;
            child.compare_exchange_strong(expected, 0);
        }
    }
}

void OnChildSignal(int signalNumber, siginfo_t* info, void* context)
{
    // The signal can arrive between a failed call and the reading of its errno in the interrupted
    // code, so the value is put back after waitpid may have changed it.
    const int savedErrno = errno;
    ReapChildren();
    errno = savedErrno;
    // The two handler fields may share storage, and SA_SIGINFO tells which one is meant. The
    // handler that was there before is called too, since installing this one replaced it.
    if ((previousChildAction.sa_flags & SA_SIGINFO) != 0 && previousChildAction.sa_sigaction != nullptr)
        previousChildAction.sa_sigaction(signalNumber, info, context);
    else if (previousChildAction.sa_handler != SIG_DFL && previousChildAction.sa_handler != SIG_IGN &&
             previousChildAction.sa_handler != nullptr)
        previousChildAction.sa_handler(signalNumber);
}

void InstallReaper()
{
    if (reaperInstalled)
        return;
    struct sigaction action {};
    action.sa_sigaction = OnChildSignal;
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR;
    // SA_NOCLDSTOP leaves out signals for children that merely stop.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    // When this fails the flag stays false, and the next spawn tries again.
    if (::sigaction(SIGCHLD, &action, &previousChildAction) == 0)
        reaperInstalled = true;
}

// Claims the first free slot by exchanging 0 for the pid; false when all 256 are taken, and the
// caller must then wait for the child itself.
bool TrackChild(pid_t pid)
{
    for (auto& child : children) {
        pid_t expected = 0;
        if (child.compare_exchange_strong(expected, pid)) {
            // The child may have ended before it was tracked; its signal found nothing then.
            ReapChildren();
            return true;
        }
    }
    return false;
}

// References to elements last only until the list next grows or is cleared.
std::vector<kernel::ProcessRecord>& Records()
{
    static std::vector<kernel::ProcessRecord> records;
    return records;
}

std::string& CommandLineText()
{
    static std::string text;
    return text;
}

std::string ProgramPath()
{
    char path[4096];
    // readlink writes no terminator, so one byte is kept back for it.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "xserver";
    path[length] = '\0';
    std::string result(path);
    const char* directory = std::getenv("XSERVER_PROGRAM_DIR");
    if (directory != nullptr && directory[0] != '\0') {
        const std::size_t slash = result.rfind('/');
        std::string moved(directory);
        if (moved.back() != '/')
            moved.push_back('/');
        // With "/usr/bin/app" and the setting "/opt/x" the answer is "/opt/x/app": only the
        // directory changes, the file name stays.
        result = moved + result.substr(slash + 1);
    }
    return result;
}

BOOL Fail(kernel::ProcessRecord& record, DWORD error)
{
    record.error = error;
    SetLastError(error);
    return FALSE;
}

}  // namespace

namespace kernel {

// A line that is empty or all blanks gives no arguments at all, not one empty program name;
// CreateProcess relies on this to detect a missing name.
std::vector<std::string> CommandLineToArguments(std::string_view line)
{
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    if (at >= line.size())
        return arguments;

    std::string program;
    bool quoted = false;
    // Quotes are dropped wherever they stand and backslashes are ordinary characters here, so
    // "C:\My App\a.exe" in quotes becomes one word with its backslashes intact. An unclosed quote
    // runs to the end of the line.
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
        if (line[at] == '"')
            quoted = !quoted;
        else
            program.push_back(line[at]);
        ++at;
    }
    arguments.push_back(std::move(program));

    for (;;) {
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at >= line.size())
            break;
        std::string argument;
        quoted = false;
        while (at < line.size() && (quoted || !IsBlank(line[at]))) {
            // The run is counted first, because its meaning depends on whether a quote follows it.
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                // Three backslashes and a quote give one backslash and a literal quote; two and a
                // quote give one backslash, and the quote is then handled as a grouping or doubled
                // one.
                if (backslashes % 2 == 1) {
                    argument.push_back('"');
                    ++at;
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    // A doubled quote inside quotes is a literal quote.
                    argument.push_back('"');
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
                continue;
            }
            // No quote follows, so the run is kept as it is, as in C:\dir\file.
            argument.append(backslashes, '\\');
            // The run may have ended at the end of the line or at a separating blank, so both are
            // tested again before a character is read.
            if (at >= line.size() || (!quoted && IsBlank(line[at])))
                break;
            argument.push_back(line[at++]);
        }
        // Pushed even when empty: a pair of quotes standing alone is an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string ArgumentsToCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (index > 0)
            line.push_back(' ');
        // An empty argument needs quotes, or it would vanish between the blanks. Backslashes alone
        // need none, as they are literal unless a quote follows.
        const bool plain = !argument.empty() && argument.find_first_of(" \t\"") == std::string::npos;
        if (index == 0 || plain) {
            // The program name takes no escapes; quotes only group it.
            const bool group = index == 0 && (argument.empty() || argument.find_first_of(" \t") != std::string::npos);
            if (group)
                line.push_back('"');
            line += argument;
            if (group)
                line.push_back('"');
            continue;
        }
        line.push_back('"');
        std::size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // Doubles the pending backslashes and adds one for the quote itself: one backslash
                // before a quote becomes three, which the splitter reads back as one and a literal
                // quote.
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line.push_back(c);
        }
        line.append(backslashes * 2, '\\');
        line.push_back('"');
    }
    return line;
}

const std::vector<ProcessRecord>& RecordedProcesses()
{
    return Records();
}

void ClearRecordedProcesses()
{
    Records().clear();
}

}  // namespace kernel

BOOL CreateProcess(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES /*lpProcessAttributes*/,
                   LPSECURITY_ATTRIBUTES /*lpThreadAttributes*/, BOOL /*bInheritHandles*/, DWORD /*dwCreationFlags*/,
                   LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFO /*lpStartupInfo*/,
                   LPPROCESS_INFORMATION lpProcessInformation)
{
    // Recorded before any check, so that refused calls appear in the list too.
    Records().emplace_back();
    kernel::ProcessRecord& record = Records().back();
    record.applicationName = lpApplicationName ? lpApplicationName : "";
    record.commandLine = lpCommandLine ? lpCommandLine : "";
    record.arguments = kernel::CommandLineToArguments(record.commandLine);
    if (lpProcessInformation == nullptr)
        return Fail(record, ERROR_INVALID_PARAMETER);
    *lpProcessInformation = PROCESS_INFORMATION{};

    // The application name decides which file runs, while the arguments still come from the
    // command line; the child's argv[0] can thus differ from the program.
    const std::string programName = lpApplicationName           ? std::string(lpApplicationName)
                                    : !record.arguments.empty() ? record.arguments.front()
                                                                : std::string();
    if (programName.empty())
        return Fail(record, ERROR_FILE_NOT_FOUND);
    if (record.arguments.empty())
        record.arguments.push_back(programName);
    // Apart from a network path, each mapping failure is reported as a missing file, an overlong
    // name included.
    if (!kernel::MapPathTo(programName.c_str(), record.program))
        return Fail(record, GetLastError() == ERROR_BAD_NETPATH ? ERROR_BAD_NETPATH : ERROR_FILE_NOT_FOUND);
    struct ::stat info;
    if (::stat(record.program.c_str(), &info) != 0)
        return Fail(record, errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
    // Directories and files without execute permission end here, also when spawning is turned off.
    if (!S_ISREG(info.st_mode) || ::access(record.program.c_str(), X_OK) != 0)
        return Fail(record, ERROR_ACCESS_DENIED);

    std::string directory;
    if (lpCurrentDirectory != nullptr && !kernel::MapPathTo(lpCurrentDirectory, directory))
        return Fail(record, ERROR_DIRECTORY);

    const char* spawnSetting = std::getenv("XSERVER_SPAWN");
    // Only the exact text "0" turns spawning off; an empty value does not.
    const bool spawn = spawnSetting == nullptr || std::strcmp(spawnSetting, "0") != 0;
    pid_t pid = 0;
    if (spawn) {
        std::vector<char*> argv;
        // These pointers lead into the record's own strings, which must stay unchanged until
        // posix_spawn returns.
        for (std::string& argument : record.arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (lpEnvironment != nullptr) {
            // Each step passes one text and its terminator, and an empty text ends the block. A
            // block with no texts gives the child an empty environment, not the server's.
            for (char* entry = static_cast<char*>(lpEnvironment); *entry != '\0'; entry += std::strlen(entry) + 1)
                envp.push_back(entry);
            envp.push_back(nullptr);
        }

        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return Fail(record, ERROR_NOT_ENOUGH_MEMORY);
        // Only the standard descriptors reach the child, whatever the server holds open.
        int status = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // The change of directory happens in the child alone; the server keeps its own.
        if (status == 0 && !directory.empty())
            status = posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        // Installed before the spawn, so that even a child that ends at once finds the handler in
        // place.
        InstallReaper();
        // posix_spawn returns its error number instead of setting errno, hence the mapping of
        // status below.
        if (status == 0)
            status = ::posix_spawn(&pid, record.program.c_str(), &actions, nullptr, argv.data(),
                                   lpEnvironment ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        if (status != 0)
            return Fail(record, status == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(status));
        if (!TrackChild(pid)) {
            // No room to track it: wait for it now rather than leave a zombie behind.
            int ignored = 0;
            ::waitpid(pid, &ignored, 0);
        }
        record.pid = pid;
    }

    // Both objects carry the same pid, which also serves as process and thread id; it is 0 when
    // nothing was spawned.
    kernel::KernelObject process{kernel::ObjectKind::Process};
    process.pid = pid;
    process.id = static_cast<DWORD>(pid);
    kernel::KernelObject thread = process;
    thread.kind = kernel::ObjectKind::Thread;
    HANDLE processHandle = kernel::AddKernelObject(process);
    // Not attempted without a process handle. If only the thread's fails, the process handle is
    // closed below, so the caller never gets half a pair.
    HANDLE threadHandle = processHandle ? kernel::AddKernelObject(thread) : nullptr;
    if (threadHandle == nullptr) {
        if (processHandle)
            CloseHandle(processHandle);
        return Fail(record, ERROR_NOT_ENOUGH_MEMORY);
    }
    lpProcessInformation->hProcess = processHandle;
    lpProcessInformation->hThread = threadHandle;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

LPSTR GetCommandLine()
{
    std::string& text = CommandLineText();
    // After RunWinMain the text is already there and is returned as it stands, edits included.
    // Otherwise /proc gives the arguments, each ended by a zero byte, and they are joined once.
    if (text.empty()) {
        std::vector<std::string> arguments;
        if (std::FILE* file = std::fopen("/proc/self/cmdline", "rb")) {
            std::string current;
            int c;
            while ((c = std::fgetc(file)) != EOF) {
                if (c == '\0') {
                    arguments.push_back(std::move(current));
                    current.clear();
                } else {
                    current.push_back(static_cast<char>(c));
                }
            }
            std::fclose(file);
        }
        text = kernel::ArgumentsToCommandLine(arguments);
    }
    return text.data();
}

DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if (hModule != nullptr && hModule != kernel::ProgramInstance()) {
        if (!kernel::IsLoadedModule(hModule)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string path = hModule == nullptr || hModule == kernel::ProgramInstance() ? ProgramPath()
                                                                                        : kernel::ModulePath(hModule);
    // A path of 20 characters with nSize 10 gives 9 characters and the terminator, and the answer
    // is 10, the buffer's size; a complete copy answers less than nSize.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

int RunWinMain(int argc, char** argv, WinMainProcedure winMain)
{
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index)
        arguments.emplace_back(argv[index] ? argv[index] : "");
    // Without any argument the program's path stands in, so that the command line still begins
    // with a name.
    if (arguments.empty())
        arguments.emplace_back(ProgramPath());
    std::string& text = CommandLineText();
    text = kernel::ArgumentsToCommandLine(arguments);

    // The line after the program name, in the same buffer, so that what WinMain edits in place
    // is what GetCommandLine shows.
    std::size_t at = 0;
    bool quoted = false;
    // Ends the program name by the same rule as CommandLineToArguments: in "/opt/my app/x" a b,
    // with the path quoted, the blank inside the quotes is passed and WinMain gets a b. With no
    // arguments it gets an empty text at the terminator.
    while (at < text.size() && (quoted || !IsBlank(text[at]))) {
        if (text[at] == '"')
            quoted = !quoted;
        ++at;
    }
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    constexpr int SW_SHOWDEFAULT = 10;
    const int result = winMain(GetModuleHandle(nullptr), nullptr, text.data() + at, SW_SHOWDEFAULT);
    // An exit status keeps only the low eight bits, so 256 becomes 0.
    return result & 0xFF;
}

}  // namespace win32
