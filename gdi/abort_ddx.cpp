#include "gdi/abort_ddx.h"

#include "gdi/palettes.h"
#include "server/os/client_io.h"
#include "server/os/log.h"

void AbortDDX()
{
    // FIXME: static colour writing is never enabled yet (PreserveSystemColors off comes with the
    // palette-display work), so there are no desktop colours or system palette use to put back.
    if (SystemColors.StaticColorsTaken)
        TraceLogF(TraceColors, "AbortDDX: system colors need tiding up\n");
    ShutdownConnections();
}
