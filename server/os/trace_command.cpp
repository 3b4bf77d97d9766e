/*
 * Keeps the id of one named window message, registered on first need and then answered from a
 * static.
 */
#include "server/os/trace_command.h"

#include "win32/user32/messages.h"

namespace {

unsigned traceCommandMessage = 0;

}  // namespace

unsigned RegisterTraceCommandMessage(win32::HWND window)
{
    // A failed registration leaves 0, so the next call tries again.
    if (traceCommandMessage == 0 && window != nullptr)
        traceCommandMessage = win32::RegisterWindowMessage("Dreln_Trace_Command");
    return traceCommandMessage;
}

unsigned TraceCommandMessageId()
{
    return traceCommandMessage;
}
