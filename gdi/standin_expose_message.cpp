// FIXME: stand-in; see the header.

#include "gdi/standin_expose_message.h"

#include "win32/gdi32/gdi32.h"

void PostExposeRegionMessage(win32::HWND, win32::HRGN region)
{
    (void)win32::DeleteObject(region);
}
