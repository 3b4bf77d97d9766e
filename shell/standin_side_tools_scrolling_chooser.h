#pragma once

// FIXME: stand-ins for shell services that are not written yet: side tools are only logged,
// there is no panning and no host chooser.

#include "win32/base/types.h"

void LaunchSideTool(const char* tool, const char* arguments, win32::HWND window);
void EndPan();
void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);

// FIXME: the host chooser, scrollbars and the device layer's statistics are not written yet.
struct sockaddr;
void CloseHostChooser();
void AddHostToChooser(const sockaddr* address, int addressLength, const char* authenticationName,
                      const char* hostName, int status);
// The chooser opened so far (empty ones included), for tests.
extern int hostChooserOpenings;
// The view becomes the given client size, scrolled to the root's origin.
void MoveScrollbars(int width, int height);
void ntfbResetFontStatistics();
