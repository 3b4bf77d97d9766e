#include "server/os/fatal_error.h"

#include "win32/user32/messages.h"

#include <cstdio>
#include <cstdlib>

// Interim fatal path until the string table and message boxes are wired in.

volatile std::sig_atomic_t dispatchFlags = 0;
volatile std::sig_atomic_t yieldNow = 0;

void FatalErrorById(int id, ...)
{
    std::fprintf(stderr, "Fatal Error %d\n", id);
    ExitAfterFatalError();
}

void ErrorBoxById(int id, ...)
{
    std::fprintf(stderr, "Error %d\n", id);
}

void ExitAfterFatalError()
{
    std::fflush(stderr);
    std::exit(1);
}

void RequestTerminate()
{
    yieldNow = 1;
    dispatchFlags = dispatchFlags | TerminateRequested;
    win32::WakeMessageWait();  // the server may be asleep in the wait
}

void RequestReset()
{
    yieldNow = 1;
    dispatchFlags = dispatchFlags | ResetRequested;
    win32::WakeMessageWait();
}
