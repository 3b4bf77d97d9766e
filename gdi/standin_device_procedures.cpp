#include "gdi/standin_device_procedures.h"

#include "render/pointer/mi_pointer.h"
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
    TraceLogF(TraceStatistics, "Font Statistics\nTotal Fonts Used:  %d\nMax Fonts Used:    %d\nFonts Still Used:  %d\n", 0,
              0, 0);
}

namespace {

// The sprite as the cursors wave will make it: until then no cursor is shown and every one
// is accepted.
bool SpriteCursorAccepted(ScreenRecord*, CursorRecord*)
{
    return true;
}

bool SpriteShowNothing(ScreenRecord*, CursorRecord*, int, int)
{
    return true;
}

void SpriteMoveNothing(ScreenRecord*, int, int)
{
}

// One screen: the pointer never leaves it.
bool PointerLeftScreen(ScreenRecord**, int*, int*)
{
    return false;
}

void ScreenCrossing(ScreenRecord*, bool)
{
}

// FIXME(#40): only the X pointer moves; the Windows cursor stays.
void WarpPointer(ScreenRecord* screen, int x, int y)
{
    miWarpPointer(screen, x, y);
}

const SpriteProcedures ntfbSpriteProcedures = {SpriteCursorAccepted, SpriteCursorAccepted, SpriteShowNothing,
                                               SpriteMoveNothing};
const PointerScreenProcedures ntfbPointerScreenProcedures = {PointerLeftScreen, ScreenCrossing, WarpPointer, nullptr,
                                                             nullptr};

}  // namespace

bool ntfbInitPointer(ScreenRecord* screen)
{
    return miInitPointer(screen, &ntfbSpriteProcedures, &ntfbPointerScreenProcedures, false);
}
