#pragma once

// Stand-ins for shell services: FIXME(#44) side tools are only logged and there is no
// panning; FIXME(#39) there is no host chooser.

#include "win32/base/types.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND window);
void EndPan();
void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);

// FIXME(#39) the host chooser, FIXME(#44) the scrollbars.
struct sockaddr;
void CloseHostChooser();
void AddHostToChooser(const sockaddr* address, int addressLength, const char* authenticationName, const char* hostName,
                      int status);
// The chooser opened so far (empty ones included), for tests.
extern int hostChooserOpenings;
// The view becomes the given client size, scrolled to the root's origin.
void MoveScrollbars(int width, int height);
