#include "server/os/signals.h"

#include <csignal>

#include "server/os/fatal_error.h"

namespace {

// Handlers only set the dispatch flags; the wait notices them when it next looks.
void OnHangUp(int)
{
    RequestReset();
}

void OnTerminate(int)
{
    RequestTerminate();
}

}  // namespace

SignalHandler SetSignalHandler(int signal, SignalHandler handler)
{
    return std::signal(signal, handler);
}

void InstallServerSignalHandlers()
{
    SetSignalHandler(SIGPIPE, SIG_IGN);
    SetSignalHandler(SIGHUP, OnHangUp);
    SetSignalHandler(SIGINT, OnTerminate);
    SetSignalHandler(SIGTERM, OnTerminate);
}
