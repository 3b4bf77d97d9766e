#include "gdi/abort_ddx.h"

// FIXME: empty until the device layer changes the desktop's palette and colours and the
// connection layer can be shut down; until then there is nothing to put back.
void AbortDDX()
{
}
