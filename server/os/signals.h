#pragma once

// The runtime signals the server answers: hang-up asks for a reset, interrupt and terminate
// for the end, a broken pipe is ignored (a write to a closed client fails instead).

using SignalHandler = void (*)(int signal);

// Installs the handler through the runtime's signal function; answers the previous one.
SignalHandler SetSignalHandler(int signal, SignalHandler handler);
void InstallServerSignalHandlers();
