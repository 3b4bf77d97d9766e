#pragma once

// FIXME: stand-in for the shell's keyboard and pointer devices, which are not written yet.

void ntfbInitInputDevices(int argc, char** argv);
