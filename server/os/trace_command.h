#pragma once

// The window message by which the trace library asks the server for a dump.

#include "win32/base/types.h"

// Registers "Dreln_Trace_Command" when none is registered yet and a window is given to
// receive it; answers the message id (0 while none is registered). RegisterWithTraceLibrary
// calls it on every identification.
unsigned RegisterTraceCommandMessage(win32::HWND window);
// The registered id, 0 until then.
unsigned TraceCommandMessageId();
