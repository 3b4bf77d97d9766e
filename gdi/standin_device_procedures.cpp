/*
 * Accepts each font without exporting it, reports success when one is unloaded, and prints font
 * statistics that are fixed at zero.
 */
#include "gdi/standin_device_procedures.h"

#include "server/os/log.h"
#include "server/drawable.h"
#include "server/screen.h"

bool ntfbExportFont(ScreenRecord*, FontRecord*)
{
    return true;
}

bool ntfbUnloadWindowsFont(ScreenRecord*, FontRecord*)
{
    return true;
}

void ntfbFontStatistics()
{
    TraceLogF(TraceStatistics,
              "Font Statistics\nTotal Fonts Used:  %d\nMax Fonts Used:    %d\nFonts Still Used:  %d\n", 0, 0, 0);
}
