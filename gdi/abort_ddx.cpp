/*
 * Gives back the system palette and desktop colours if the server had taken the static ones, then
 * closes the connections in either case.
 */
#include "gdi/abort_ddx.h"

#include "gdi/palettes.h"
#include "gdi/system_colours.h"
#include "server/os/client_io.h"
#include "server/os/log.h"
#include "shell/display_info.h"
#include "win32/user32/painting.h"

using namespace win32;

void AbortDDX()
{
    if (SystemColors.StaticColorsTaken) {
        TraceLogF(TraceColors, "AbortDDX: system colors need tiding up\n");
        UnsetXSysPalColors();
        const HWND window = DisplayInfo.mainWindow;
        // A missing window and a failed GetDC both end as null, which skips only the palette
        // steps; the desktop colours are still restored.
        const HDC context = window != nullptr ? GetDC(window) : nullptr;
        if (context == nullptr) {
            TraceLogF(TraceColors, "AbortDDX: ERROR: unable to get window handle\n");
        } else {
            // The static use is set before the palette is realized, so that realizing works under
            // it.
            SetSystemPaletteUse(context, SYSPAL_STATIC);
            TraceLogF(TraceColors, "AbortDDX: SetSystemPaletteUse STATIC\n");
            if (ActiveWindowsPalette == nullptr)
                TraceLogF(TraceColors, "AbortDDX: ERROR: unable to get palette handle\n");
            else
                static_cast<void>(RealizeScreenPalette(context, "AbortDDX"));
            ReleaseDC(window, context);
        }
        RestoreMSSystemColors();
        // With the flag cleared, a second call goes straight to closing the connections.
        SystemColors.StaticColorsTaken = false;
    }
    ShutdownConnections();
}
