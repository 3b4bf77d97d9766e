#pragma once

// Fatal errors and error boxes, by string-table id, and the two request flags that stand in
// for signals.

#include <csignal>

// Shows the formatted text of string `id` titled "Fatal Error", logs it and ends the server.
[[noreturn]] void FatalErrorById(int id, ...);
// The same box titled "Error"; the server goes on.
void ErrorBoxById(int id, ...);
[[noreturn]] void ExitAfterFatalError();

constexpr int ResetRequested = 1;
constexpr int TerminateRequested = 2;
constexpr int PriorityChanged = 4;

// Requests to the dispatch loop; set from signal handlers too, hence sig_atomic_t.
extern volatile std::sig_atomic_t dispatchFlags;
extern volatile std::sig_atomic_t yieldNow;

void RequestTerminate();
void RequestReset();
