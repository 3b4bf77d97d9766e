#include "server/os/signals.h"

#include <csignal>

#include "server/os/fatal_error.h"
#include "win32/user32/messages.h"

namespace {

// Handlers only set the dispatch flags and end a wait in progress, which then looks at them.
void OnHangUp(int)
{
    RequestReset();
    win32::WakeMessageWait();
}

void OnTerminate(int)
{
    RequestTerminate();
    win32::WakeMessageWait();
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
