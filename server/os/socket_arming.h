#pragma once

// Asks for notices of a socket's events as SocketNotifyMessage to a window; no events
// disarms it.

#include "server/os/socket_set.h"
#include "win32/base/types.h"

void ArmSocketNotification(win32::HWND window, SocketHandle socket, long events);
