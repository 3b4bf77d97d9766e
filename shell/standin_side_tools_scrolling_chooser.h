#pragma once

// Stand-ins for shell services: FIXME(#39) there is no host chooser.

#include "win32/base/types.h"

void HideHostChooser(int clientIndex);
void ShowHostChooser(int clientIndex);

// FIXME(#39) the host chooser, FIXME(#41) the font statistics.
struct sockaddr;
void CloseHostChooser();
void AddHostToChooser(const sockaddr* address, int addressLength, const char* authenticationName, const char* hostName,
                      int status);
// The chooser opened so far (empty ones included), for tests.
extern int hostChooserOpenings;
void ntfbResetFontStatistics();
