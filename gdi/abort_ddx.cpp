#include "gdi/abort_ddx.h"

#include "server/os/client_io.h"

// FIXME: the desktop's palette and colours are not changed by the device layer yet, so only
// the connections are left to close.
void AbortDDX()
{
    ShutdownConnections();
}
