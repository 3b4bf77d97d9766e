#pragma once

// Switches of the server core that the configuration sets at every generation.

extern bool BugCompatibility;
extern bool TerminateAtReset;
extern bool XTestDisabled;
