/*
 * Reports that no grab activates and that no events were delivered.
 */
#include "windowing/standin_grabs.h"

bool TryPassiveGrabs(InputDevice*, std::uint8_t*, int, int)
{
    return false;
}

int DeliverToGrab(std::uint8_t*, InputDevice*, bool, int)
{
    return 0;
}
