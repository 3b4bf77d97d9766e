/*
 * Accepts a window's cursor change and does nothing with it.
 */
#include "windowing/standin_cursor_references.h"

void WindowCursorChanged(WindowNode*)
{
}
