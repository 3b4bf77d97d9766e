#include "server/os/fatal_error.h"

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
}

void RequestReset()
{
    yieldNow = 1;
    dispatchFlags = dispatchFlags | ResetRequested;
}
