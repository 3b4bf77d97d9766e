#include "gdi/abort_ddx.h"

#include "gdi/palettes.h"
#include "server/os/client_io.h"
#include "server/os/log.h"

void AbortDDX()
{
    // FIXME(#40): static colour writing is never enabled (PreserveSystemColors off belongs to the
    // palette displays), so there are no desktop colours or system palette use to put back.
    if (SystemColors.StaticColorsTaken)
        TraceLogF(TraceColors, "AbortDDX: system colors need tiding up\n");
    ShutdownConnections();
}
