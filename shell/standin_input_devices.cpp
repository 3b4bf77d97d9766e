/*
 * Nothing is set up here, and both arguments are ignored.
 */
#include "shell/standin_input_devices.h"

void ntfbInitInputDevices(int, char**)
{
}
