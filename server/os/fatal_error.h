#pragma once

// Fatal errors and error boxes, by string-table id, and the two request flags that stand in
// for signals.

#include <csignal>

#include "win32/base/types.h"

// Shows the formatted text of string `id` titled "Fatal Error", logs it and ends the server.
// A missing string is replaced by a text that names its id.
[[noreturn]] void FatalErrorById(int id, ...);
// The same box titled "Error"; the server goes on.
void ErrorBoxById(int id, ...);
// The fatal box of a text formatted here rather than read from the string table: for faults of
// the program itself, which no translation of the resources needs to carry.
[[noreturn]] void FatalErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Lets the device layer restore the desktop, then exits with status 1, or aborts for a core
// dump when CoreDumpOnFatal is set.
[[noreturn]] void ExitAfterFatalError();

// Ends the process with the status before anything is torn down, as a refused command line
// does: what is still allocated is left to the process's end.
[[noreturn]] void EndProcessEarly(int status);

// The server option asking for a core dump on a fatal error.
extern bool CoreDumpOnFatal;

// The module whose string table the error boxes read: null, the program's own strings, until
// the shell chooses its resource library at start.
extern win32::HMODULE ResourceModule;

constexpr int ResetRequested = 1;
constexpr int TerminateRequested = 2;
constexpr int PriorityChanged = 4;

// Requests to the dispatch loop; set from signal handlers too, hence sig_atomic_t.
extern volatile std::sig_atomic_t dispatchFlags;
extern volatile std::sig_atomic_t yieldNow;

void RequestTerminate();
void RequestReset();
