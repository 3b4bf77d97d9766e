/*
 * Defines three server switches, all off until something sets them.
 */
#include "server/os/server_settings.h"

bool BugCompatibility = false;
bool TerminateAtReset = false;
bool XTestDisabled = false;
